// Apply's time on the main thread, from the click to the queued generator,
// on a 1024 x 1024 canvas with rest machining over three earlier
// operations whose cut depthmaps are current: the blend, the inversion and
// hash, the cutter's dilation and the record. Beside it one img_scalarconvo
// of the same map by the same profile, the part that should dominate.
#include "cambench.h"
#include "cam/cam.h"
#include "cam/generate.h"
#include "cam/profile.h"
#include "cam/simulate.h"
#include "cam/tool.h"
#include "img/convolve.h"
#include "mainwindow/opapply.h"
#include "mainwindow/opeditor.h"
#include "project/canvas.h"
#include "project/project.h"
#include "sys/config.h"
#include "sys/waits.h"
#include "view/modes.h"

#include "smoke.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {
static const int bench_side = bench_pick(1024, 256);
const float bench_size[3] = {12.0f, 12.0f, 0.5f}, bench_frac[3] = {0, 0, 1};

// A worker pool: the generators Apply queues run on it and are awaited
// outside the timing.
bench_tables bench_setup(true);

struct bench_scene {
    bench_scene()
    {
        cam_mutex = sys_createmutex();
        for (int i = 0; i < 3; i++) {
            project.size[i] = bench_size[i];
            project.originfrac[i] = bench_frac[i];
            project.originoffset[i] = -bench_frac[i] * bench_size[i];
        }
        project.aspect = 1.0f;
        project.units = 1, project.scale = 1.0f;
        sim_width = sim_height = bench_side;
        cfg_setf(cfg_canvasquality, 1.0f);
        cam_settool(1, "flat 1/4", tool_cylinder, 1, 2, 0.25f, 1.0f, 0.0f, 1.5f, 10.0f);
        project_canvas.img = bench_field("canvas", bench_side, 0.0f);
        for (projtool &t : project.tools)
            for (int32_t &o : t.ops)
                o = -1;
        // Three earlier operations with current cut depthmaps.
        for (int i = 0; i < 3; i++) {
            projop &e = project.ops[i];
            cam_ops[i].type = 1;
            e.camop = i;
            e.include = 1;
            e.created = e.simtime = 1.0f;
            e.simulation = bench_field("cut", bench_side, 0.7f * (float)(i + 1));
            snprintf(e.name, sizeof(e.name), "operation%02d", i + 1);
        }
    }
};
bench_scene bench_ready;

void bench_workingcopy()
{
    opeditor_record &r = opeditor;
    r = opeditor_record{};
    r.type = 1;
    r.coolant = 1;
    r.tool = 1;
    r.engagefeed = 20;
    r.feed = 60;
    r.speed = 12000;
    r.step = 1.0f;
    r.z_doc = 0.25f;
    r.z_max = 0.25f;
    r.z_safe = 0.1f;
    r.rest = 1;
    snprintf(r.name, sizeof(r.name), "operation04");
    gui_selectedop = 3;
}

void BM_Apply(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        bench_workingcopy();
        state.ResumeTiming();
        if (!project_operation()) {
            state.SkipWithError("Apply refused");
            return;
        }
        state.PauseTiming();
        camop &op = cam_ops[project.ops[3].camop];
        sys_waituntil([&] { return !op.generating.load(); }, 600.0, "BM_Apply");
        cam_generatingop = -1;
        bench_work(state, bench_toolpathhash(op.toolpath));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Apply)->Unit(benchmark::kMillisecond);

void BM_DilateRestMap(benchmark::State &state)
{
    image *map = bench_field("rest", bench_side, 0.3f);
    image *profile = cam_gentoolprofile(0, project.size, bench_side, project.size[2]);
    bench_dilate(state, map, profile);
    img_free(profile);
    img_free(map);
}
BENCHMARK(BM_DilateRestMap)->Unit(benchmark::kMillisecond);

} // namespace
