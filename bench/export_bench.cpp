// The G-code export: one operation of 1,000,000 feed moves written combined
// (mode 3) on a 3 x 2 repetition grid through the export driver, beside the
// output engine alone (cnc_linear, as bench/cnc_bench.cpp drives it) on the
// same six copies of the same moves. Bytes per second of program written:
// the difference is what the driver and the operation writer cost.
#include "cam/cam.h"
#include "cam/cnc.h"
#include "cam/compile.h"
#include "cam/toolpath.h"
#include "gui/gui.h"
#include "mainwindow/gcodeexport.h"
#include "platform/seam.h"
#include "project/project.h"
#include "sys/config.h"
#include "sys/main.h"
#include "sys/mem.h"
#include "sys/var.h"

#include "benchsetup.h"
#include "benchtemp.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

constexpr uint32_t bench_moves = 1000000;
constexpr int bench_columns = 3, bench_rows = 2;
static const float bench_size[3] = {25.0f, 12.5f, 2.0f};

// The zig-zag raster of bench/cnc_bench.cpp: every move changes X and,
// every 100 moves, Y as well.
static void bench_point(uint32_t i, float pos[3])
{
    uint32_t row = i / 100, col = i % 100;
    pos[0] = (float)(row % 2 ? 99 - col : col) * 0.25f + 0.0005f * (float)(i % 7);
    pos[1] = (float)row * 0.125f;
    pos[2] = -1.5f;
}

// The post, the configuration and the variable table, once per benchmark.
static int bench_loadpost()
{
    cnc_init();
    gui_fileextensionvar = var_find("FileExtension");
    std::string here = __FILE__;
    std::string post = here.substr(0, here.rfind('/')) + "/../data/posts/GRBL (mm).txt";
    cfg_settext(cfg_postpath, post.c_str());
    return cnc_loadpost();
}

// Operation entry 0 with record 0 over one slot of the raster's moves.
static int bench_operation()
{
    int slot = toolpath_new();
    if (slot < 0)
        return 0;
    toolpath &tp = toolpaths[slot];
    tp.sz_moves = 1;
    tp.sz_parms = 3 * bench_moves;
    tp.moves = (move *)sys_calloc(1, sizeof(move));
    tp.parms = (float *)sys_calloc((int32_t)tp.sz_parms, sizeof(float));
    if (!tp.moves || !tp.parms)
        return 0;
    tp.moves[0] = {move_feed, move_x | move_y | move_z, bench_moves};
    tp.num_moves = 1;
    for (uint32_t i = 0; i < bench_moves; i++)
        bench_point(i, tp.parms + 3 * i);
    tp.num_parms = tp.sz_parms;
    camop &rec = cam_ops[0];
    rec.type = 1, rec.tool = 1, rec.speed = 12000, rec.coolant = 1;
    rec.engagefeed = 500, rec.feed = 1000, rec.toolpath = slot, rec.generating = 0;
    projop &e = project.ops[0];
    snprintf(e.name, sizeof(e.name), "Raster");
    e.camop = 0, e.tool = 1, e.include = 1;
    project.units = 2;
    for (int a = 0; a < 3; a++) {
        project.size[a] = bench_size[a];
        project.originoffset[a] = 0.0f;
    }
    return 1;
}

static void BM_ExportCombined(benchmark::State &state)
{
    bench_tables tables(false);
    sys_threadsstart(1);
    if (!bench_loadpost() || !bench_operation()) {
        state.SkipWithError("the post or the operation could not be made");
        return;
    }
    const std::string program = bench_temppath("export-bench.nc");
    snprintf(sys_configpath, sizeof(sys_configpath), "%s", bench_temppath("export-bench.cfg").c_str());
    setenv("KERFMILL_DIALOG_PATHS", program.c_str(), 1);
    plat_seamreset();
    cfg_seti(cfg_exportmode, 3);
    cfg_seti(cfg_exportopen, 0);
    cfg_seti(cfg_exportrepeatx, bench_columns);
    cfg_seti(cfg_exportrepeaty, bench_rows);
    cfg_setf(cfg_exportspacingx, 0.0f);
    cfg_setf(cfg_exportspacingy, 0.0f);
    int64_t bytes = 0;
    for (auto _ : state) {
        // The job writes the programs; the frames take the result.
        const int started = gcodeexport_run();
        int taken = 0;
        while (started && !(taken = gcodeexport_take()))
            SDL_Delay(1);
        if (taken != 1) {
            state.SkipWithError("the export failed");
            break;
        }
        FILE *f = fopen(program.c_str(), "rb");
        if (f) {
            fseek(f, 0, SEEK_END);
            bytes += ftell(f);
            fclose(f);
        }
    }
    toolpath_free(cam_ops[0].toolpath);
    cam_ops[0].type = 0;
    cam_ops[0].toolpath = -1;
    remove(program.c_str());
    remove(sys_configpath);
    bench_work(state, (double)bytes);
    state.SetBytesProcessed(bytes);
}
// The job writes on a worker while this thread only polls: its CPU time
// would give the throughput of the polling, so the export is timed by the
// wall clock.
BENCHMARK(BM_ExportCombined)->Unit(benchmark::kMillisecond)->UseRealTime();

// The engine alone on the same six copies, in the same serpentine order.
static void BM_CncLinearCopies(benchmark::State &state)
{
    bench_tables tables(false);
    if (!bench_loadpost()) {
        state.SkipWithError("the post did not load");
        return;
    }
    const std::string program = bench_temppath("cnc-copies.nc");
    int64_t bytes = 0;
    for (auto _ : state) {
        cnc_begin("bench", 2);
        for (int r = 0; r < bench_rows; r++)
            for (int k = 0; k < bench_columns; k++) {
                int column = r % 2 ? bench_columns - 1 - k : k;
                float dx = (float)column * bench_size[0], dy = (float)r * bench_size[1];
                for (uint32_t i = 0; i < bench_moves; i++) {
                    float pos[3];
                    bench_point(i, pos);
                    pos[0] += dx;
                    pos[1] += dy;
                    cnc_linear(pos, 1000);
                }
            }
        bytes += cnc_end(program.c_str());
    }
    remove(program.c_str());
    bench_work(state, (double)bytes);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_CncLinearCopies)->Unit(benchmark::kMillisecond);
