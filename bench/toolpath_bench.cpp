// Toolpath drawing: toolpath_render of a 1,000,000-move toolpath (the
// compiled total of a large carving) beside a plain loop that sums the same
// moves' segment lengths, on the recording table (no GL) and into a real
// render model; then, with a GL context (under Xvfb: report only), the
// frame cost of drawing that model, and a playback frame's upload of the
// depth-map's 256 dirty cells one by one beside one full upload of the
// default 1024-pixel map.
#include "../tests/view/viewrecorder.h"
#include "benchgl.h"
#include "benchsetup.h"

#include "cam/cam.h"
#include "cam/compile.h"
#include "cam/simulate.h"
#include "cam/toolpath.h"
#include "sys/config.h"
#include "view/toolpathdraw.h"
#include "view/viewcalls.h"

#include "smoke.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

static bench_tables bench_toolpath_tables(false);

static const uint32_t bench_moves = bench_pick(1000000, 10000);

// Operation 0 with a slot of bench_moves one-point runs: a zigzag of cuts
// whose codes alternate (X and Y, then X, Y and Z), so no two runs merge.
static int bench_toolpath()
{
    static int slot = -1;
    if (slot >= 0)
        return slot;
    cfg_setbytes(0, cfg_defaults, cfg_size);
    slot = toolpath_new();
    if (slot < 0)
        return -1;
    toolpath &tp = toolpaths[slot];
    tp.sz_moves = bench_moves;
    tp.moves = (move *)sys_calloc(bench_moves, sizeof(move));
    tp.sz_parms = 3 * bench_moves;
    tp.parms = (float *)sys_calloc(3 * bench_moves, sizeof(float));
    for (uint32_t i = 0; i < bench_moves; i++) {
        const bool withz = i & 1;
        const uint32_t code = move_cut | move_x | move_y | (withz ? move_z : 0u);
        tp.moves[i] = move{move_feed, code, 1};
        tp.parms[tp.num_parms++] = (float)(i % 1000) * 0.01f;
        tp.parms[tp.num_parms++] = (float)(i / 1000) * 0.01f + (withz ? 0.005f : 0.0f);
        if (withz)
            tp.parms[tp.num_parms++] = -0.1f - 0.001f * (float)(i % 7);
    }
    tp.num_moves = bench_moves;
    tp.feeds = 1.0;
    cam_ops[0].type = 4;
    cam_ops[0].toolpath = slot;
    return slot;
}

// The floor: walk the same moves and sum their segment lengths.
static void BM_SumSegments(benchmark::State &state)
{
    const toolpath &tp = toolpaths[bench_toolpath()];
    double length = 0.0;
    for (auto _ : state) {
        float pos[3] = {0, 0, 0};
        double sum = 0.0;
        size_t at = 0;
        for (uint32_t m = 0; m < tp.num_moves; m++) {
            const move &mv = tp.moves[m];
            float before[3] = {pos[0], pos[1], pos[2]};
            for (int axis = 0, i = 0; axis < 3; axis++)
                if (mv.code & (1u << axis))
                    pos[axis] = tp.parms[at + i++];
            at += (size_t)move_pointfloats(mv.code);
            double dx = (double)pos[0] - before[0], dy = (double)pos[1] - before[1], dz = (double)pos[2] - before[2];
            sum += std::sqrt(dx * dx + dy * dy + dz * dz);
        }
        benchmark::DoNotOptimize(sum);
        length = sum;
    }
    bench_work(state, length);
    state.counters["us/move"] =
        benchmark::Counter(1e-6 * bench_moves, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// toolpath_render mode 3 with the recording table counting only: the cost
// of the walk and the vertex lists, without any model storage.
static void BM_Render_Recorder(benchmark::State &state)
{
    bench_toolpath();
    vrec.reset();
    vrec.counting = true;
    view_calls = &vrec_calls;
    const float start[3] = {0, 0, 0};
    for (auto _ : state) {
        float end[3];
        toolpath_render(end, 0, toolpath_movesmode, start);
        benchmark::DoNotOptimize(end);
    }
    state.counters["verts"] = benchmark::Counter((double)vrec.vertices, benchmark::Counter::kAvgIterations);
    bench_work(state, (double)vrec.vertices);
    state.counters["us/move"] =
        benchmark::Counter(1e-6 * bench_moves, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    view_calls = &view_realcalls;
}

// Into a real render model, uploaded at its end.
static int bench_model = -1;
static void BM_Render_Model(benchmark::State &state)
{
    if (!bench_startgl("toolpath_bench")) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    bench_toolpath();
    view_calls = &view_realcalls;
    const float start[3] = {0, 0, 0};
    uint32_t verts = 0;
    for (auto _ : state) {
        r_modelfree(bench_model);
        bench_model = r_modelnew();
        float end[3];
        toolpath_render(end, 0, toolpath_movesmode, start);
        verts = bench_model >= 0 ? r_models[bench_model].numverts : 0;
        r_modelend();
        glFinish();
    }
    state.counters["us/move"] =
        benchmark::Counter(1e-6 * bench_moves, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["bytes"] = (double)verts * sizeof(r_vertexdata);
    bench_work(state, verts);
}

// One frame's drawing of that model.
static void BM_DrawModel(benchmark::State &state)
{
    if (!bench_startgl("toolpath_bench") || bench_model < 0) {
        state.SkipWithError("no model");
        return;
    }
    glViewport(0, 0, 64, 64);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0.0, 10.0, 0.0, 10.0, -10.0, 10.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    for (auto _ : state) {
        r_modeldraw(bench_model);
        glFinish();
    }
    bench_work(state, bench_framework());
}

// The default depth-map and its cell grid (sim_cells x sim_cells).
static const int bench_mapsize = bench_pick(1024, 128);

static GLuint bench_maptexture(std::vector<float> &pixels)
{
    pixels.assign((size_t)bench_mapsize * bench_mapsize, 0.25f);
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE16, bench_mapsize, bench_mapsize, 0, GL_LUMINANCE, GL_FLOAT,
                 pixels.data());
    return t;
}

static void BM_Upload_Full(benchmark::State &state)
{
    if (!bench_startgl("toolpath_bench")) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    std::vector<float> pixels;
    GLuint t = bench_maptexture(pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    for (auto _ : state) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, bench_mapsize, bench_mapsize, GL_LUMINANCE, GL_FLOAT, pixels.data());
        glFinish();
    }
    bench_work(state, glGetError() == GL_NO_ERROR ? (double)pixels.size() : 0.0);
    glDeleteTextures(1, &t);
}

// Every one of the 256 cells dirty: the worst a playback frame uploads.
static void BM_Upload_256Cells(benchmark::State &state)
{
    if (!bench_startgl("toolpath_bench")) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    std::vector<float> pixels;
    GLuint t = bench_maptexture(pixels);
    const int cell = bench_mapsize / sim_cells;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, bench_mapsize);
    for (auto _ : state) {
        for (int cy = 0; cy < sim_cells; cy++)
            for (int cx = 0; cx < sim_cells; cx++)
                glTexSubImage2D(GL_TEXTURE_2D, 0, cx * cell, cy * cell, cell, cell, GL_LUMINANCE, GL_FLOAT,
                                pixels.data() + (size_t)cy * cell * bench_mapsize + (size_t)cx * cell);
        glFinish();
    }
    bench_work(state, glGetError() == GL_NO_ERROR ? (double)pixels.size() : 0.0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glDeleteTextures(1, &t);
}

BENCHMARK(BM_SumSegments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render_Recorder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render_Model)->Unit(benchmark::kMillisecond)->Iterations(bench_pick(3, 1));
BENCHMARK(BM_DrawModel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload_Full)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload_256Cells)->Unit(benchmark::kMillisecond);
