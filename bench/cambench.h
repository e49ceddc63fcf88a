// Benchmark set-up shared by the generator benchmarks: the CAM globals of
// an inch project, a canvas made from a field and a hash of a toolpath.
#pragma once
#include "benchsetup.h"
#include "cam/cam.h"
#include "cam/compile.h"
#include "cam/engage.h"
#include "cam/generate.h"
#include "cam/tool.h"
#include "cam/toolpath.h"
#include "img/image.h"
#include "platform/memadvice.h"
#include "project/project.h"
#include "sys/thread.h"

#include <cstdio>
#include <string>

// The CAM mutex, an inch project with the default tool table, ramps at the
// tools' 20 degrees and simplification at 50 %; the benchmark sets tool 1.
static inline void bench_caminches()
{
    if (cam_mutex < 0)
        cam_mutex = sys_createmutex();
    project.units = 1;
    cam_settooldefaults();
    engage_slope = 0.36397023f; // ramps at the tool's 20 degrees
    cam_maxdot = 0.99846f;      // simplify 50 %
    cam_minlen = 0.001f;
    cam_maxlen = 0.25f;
}

// field (freed here) as the canvas, side x side x depth inches, its top at
// z = 0.
static inline void bench_usecanvas(image *field, float side, float depth)
{
    const float size[3] = {side, side, depth}, frac[3] = {0, 0, 1};
    img_setrefimage(field, size, frac, 1.0f, 0, 0.0);
    img_free(field);
}

// Drops the canvas bench_usecanvas set.
// The process's resident megabytes once the run's memory is handed back as
// an idle program hands it back: what the user keeps paying for after it.
static inline double bench_idleresident()
{
    sys_memtrim();
    return (double)plat_residentbytes() / 1048576.0;
}

static inline void bench_dropcanvas()
{
    const float none[3] = {1, 1, 1};
    img_setrefimage(nullptr, none, none, 1.0f, 0, 0.0);
}

// Runs generator gen on op with the log written to the file at logpath (for
// the benchmark to read its stages from), the log restored after: the
// seconds of the run.
static inline double bench_runlogged(camop_generator gen, camop *op, const std::string &logpath)
{
    const int saved = sys_logfile;
    sys_logfile = file_open(logpath.c_str(), "wt");
    const double t0 = sys_seconds();
    gen(op);
    const double seconds = sys_seconds() - t0;
    file_close(sys_logfile);
    sys_logfile = saved;
    return seconds;
}

// The drilling operation the drilling benchmarks run with tool 1 (a 1/8
// inch drill): holes within 0.05 of a diameter of it, 0.25 inch pecks down
// to 0.3 inch in 0.1 inch levels, 0.02 inch of stock left.
static inline void bench_drillop(camop &op)
{
    op.dir = 0, op.entry = 0, op.flags = 0, op.z_min = 0.0f, op.cont = nullptr;
    op.type = 16, op.tool = 1, op.feed = 30, op.engagefeed = 20;
    op.aux[0] = 0.25f, op.aux[1] = 0.05f, op.z_max = 0.3f, op.z_doc = 0.1f, op.z_safe = 0.1f, op.stock = 0.02f;
    op.toolpath = -1, op.generating = 1;
    op.time = (float)sys_seconds();
}

// FNV-1a of the toolpath's vertices and moves, 52 bits so that a counter
// shows it exactly: a faster generator must cut the same path. 0 for no
// toolpath.
static inline double bench_toolpathhash(int slot)
{
    if (slot < 0 || !toolpaths[slot].verts)
        return 0;
    const toolpath &t = toolpaths[slot];
    uint64_t hash = 14695981039346656037ull;
    auto add = [&](const void *p, size_t n) {
        for (size_t i = 0; i < n; i++)
            hash = (hash ^ ((const unsigned char *)p)[i]) * 1099511628211ull;
    };
    add(t.verts, (size_t)t.num_verts * 3 * sizeof(float));
    add(t.moves, (size_t)t.num_moves * sizeof(move));
    return (double)(hash >> 12);
}

// Prints the toolpath's hash with its size, so that runs of two builds can
// show they planned the same cuts.
static inline void bench_printhash(const char *what, int slot)
{
    if (slot < 0 || !toolpaths[slot].verts)
        return;
    std::fprintf(stderr, "%s: %u paths, %u vertices, hash %.0f\n", what, toolpaths[slot].num_paths,
                 toolpaths[slot].num_verts, bench_toolpathhash(slot));
}
