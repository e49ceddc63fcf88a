// Path editing in the view on a paths-layer of 10,000 knots (100 curves of
// 100), every curve selected, in a hidden window's OpenGL context: one
// frame's screen positions of the picking points (view_pathproject, through
// the real call table), the same with every knot selected (four points a
// knot), one rectangle selecting every node (press, Shift+Ctrl drag,
// release through view_editmouse), and path_draw of the same path finished
// on the GL as the anchor a frame already pays.
#include "benchgl.h"
#include "benchsetup.h"

#include "geom/path.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "geom/pathedit.h"
#include "geom/pathsel.h"
#include "project/editor.h"
#include "project/layer.h"
#include "project/project.h"
#include "project/transform.h"
#include "sys/config.h"
#include "sys/input.h"
#include "sys/main.h"
#include "view/knotedit.h"
#include "view/modes.h"
#include "view/mouse.h"
#include "view/pathproject.h"
#include "view/pathselect.h"
#include "view/viewcalls.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

static bench_tables bench_setup(false);

constexpr int bench_curves = 100;
constexpr int bench_percurve = 100;
static int bench_slot = -1;

// Wavy curves with handles off their points, across the layer.
static path *bench_path()
{
    path *p = path_new();
    for (int c = 0; c < bench_curves; c++) {
        const int d = path_newcurve(p);
        for (int k = 0; k < bench_percurve; k++) {
            const float x = -0.45f + 0.9f * (float)k / (float)bench_percurve;
            const float y = -0.45f + 0.9f * (float)c / (float)bench_curves + 0.002f * std::sin((float)k);
            const float v[3] = {x, y, 0.0f};
            const int n = path_prependknot(p, d, v);
            p->knots[n].h1[0] -= 0.002f;
            p->knots[n].h2[0] += 0.002f;
        }
    }
    return p;
}

// The layer in path editing, the window 1000 x 500 looking straight down at
// the 12 x 6 canvas, the matrices on the GL for the projection and the
// mouse's unprojection.
static bool bench_scene()
{
    if (!bench_startgl("pathedit_bench"))
        return false;
    if (bench_slot >= 0)
        return true;
    cfg_setbytes(0, cfg_defaults, cfg_size);
    const float size[3] = {12.0f, 6.0f, 1.0f};
    memcpy(project.size, size, sizeof(size));
    project.scale = 1.0f;
    project_rastertool = -1;
    project_textlayeredit = -1;
    bench_slot = project_layeralloc(layer_paths);
    if (bench_slot < 0)
        return false;
    project_layer &l = project.layers[bench_slot];
    const float pos[3] = {6.0f, 3.0f, 0.0f}, lsize[3] = {4.0f, 4.0f, 0.2f};
    memcpy(l.pos, pos, sizeof(pos));
    memcpy(l.size, lsize, sizeof(lsize));
    memcpy(layer_editor.pos, pos, sizeof(pos));
    memcpy(layer_editor.size, lsize, sizeof(lsize));
    layer_editor.rotation = 0.0f;
    l.data.pth = bench_path();
    project_selectedlayer = gui_selectedlayer = bench_slot;
    projectmode = 1;
    gui_hotid = gui_activeid = -1;
    sys_drawable[0] = 1000;
    sys_drawable[1] = 500;
    p_clearselection(l.data.pth);
    for (int c = l.data.pth->ctail; c != -1; c = l.data.pth->curves[c].next)
        path_selectcurve(l.data.pth, c);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0.0, 12.0, 0.0, 6.0, -10.0, 10.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    view_calls = &view_realcalls;
    return true;
}

static path *bench_pathof() { return project.layers[bench_slot].data.pth; }

static void BM_PathProject(benchmark::State &state)
{
    if (!bench_scene()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    p_clearselectedknots(bench_pathof());
    if (state.range(0))
        for (int c = bench_pathof()->ctail; c != -1; c = bench_pathof()->curves[c].next)
            p_selectcurveknots(bench_pathof(), c);
    for (auto _ : state)
        view_pathproject();
    state.counters["knots"] = (double)bench_pathof()->knum;
    state.counters["selected"] = (double)p_selknots.count;
    bench_work(state, (double)bench_pathof()->knum);
    p_clearselectedknots(bench_pathof());
}

static void bench_mouse(int x, int y, bool left, bool mods)
{
    memcpy(input_keyprev, input_keyframe, sizeof(input_keyframe));
    input_mouse[0] = x;
    input_mouse[1] = y;
    input_keyframe[key_mouseleft] = left;
    input_keyframe[key_shift] = input_keyframe[key_ctrl] = mods;
    view_mouse();
    view_editmouse();
}

// Press at the layer's corner, drag with Shift and Ctrl to the other
// corner, release: the node rectangle over the whole path.
static void BM_RectangleNodes(benchmark::State &state)
{
    if (!bench_scene()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        p_clearselectedknots(bench_pathof());
        bench_mouse(320, 420, false, false);
        bench_mouse(320, 420, true, false);
        state.ResumeTiming();
        bench_mouse(500, 250, true, true);
        bench_mouse(680, 80, true, true);
        bench_mouse(680, 80, false, true);
    }
    state.counters["selected"] = (double)p_selknots.count;
    bench_work(state, (double)p_selknots.count);
    bench_mouse(680, 80, false, false);
    p_clearselectedknots(bench_pathof());
}

static void BM_PathDraw(benchmark::State &state)
{
    if (!bench_scene()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    static const float colour[4] = {0.0f, 1.0f, 1.0f, 1.0f}, selected[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    for (auto _ : state) {
        path_draw(bench_pathof(), 1.0f, colour, selected);
        glFinish();
    }
    bench_work(state, bench_framework());
}

BENCHMARK(BM_PathDraw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PathProject)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RectangleNodes)->Unit(benchmark::kMicrosecond);
