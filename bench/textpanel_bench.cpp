// One frame of the Edit Text panel on the recording table: scrolling one row
// a frame through 2,000 system fonts whose cache entries are claimed as
// rows come into view and are ready at once (the caching job's result
// stands in for the job), beside the same panel with an empty font list.
// Reports the time per frame and per visible font row.
#include "guiscene.h"
#include "mainwindow/textpanel.h"
#include "sys/frame.h"
#include "sys/thread.h"
#include "text/fontcache.h"
#include "text/sysfont.h"
#include "smoke.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

constexpr int textbench_fontcount = 2000;

static std::vector<sys_fontrecord> textbench_records;
static std::vector<int32_t> textbench_order;
static std::vector<std::string> textbench_names;

// The caching job's result at once: the entry claimed for the font is ready.
static int textbench_cachenow(const char *, void (*)(void *), void *argument)
{
    const int e = font_entry((int)(intptr_t)argument);
    if (e >= 0) {
        font_cacheslot[e].flags = font_cached;
        font_cacheslot[e].icon = 1;
        font_cacheslot[e].iconwidth = 120;
        font_cacheslot[e].iconheight = 24;
    }
    return 0;
}

static void textbench_makefonts(int n)
{
    textbench_records.assign((size_t)n, sys_fontrecord{});
    textbench_names.assign((size_t)n, std::string());
    textbench_order.assign((size_t)n + 1, 0);
    for (int &l : sys_fontletter)
        l = -1;
    for (int i = 0; i < n; i++) {
        const char letter = (char)('A' + i * 26 / n);
        textbench_names[i] = std::string(1, letter) + " Font Family " + std::to_string(i) + " Regular";
        textbench_records[i].name = textbench_names[i].data();
        textbench_records[i].path = textbench_names[i].data();
        textbench_order[i] = i;
        if (sys_fontletter[letter - 'A'] < 0)
            sys_fontletter[letter - 'A'] = i;
    }
    sys_fontlist = textbench_records.data();
    sys_fontorder = textbench_order.data();
    sys_fontcount = n;
    sys_fontdefault = n > 0 ? 0 : -1;
}

// The right column of the main window at 1280 x 800.
static void textbench_scene()
{
    gui_beginwindow(1, 920.0f, 40.0f, 360.0f, 720.0f, 1, nullptr);
    textpanel_draw();
    gui_endwindow();
}

static void BM_TextPanelFrame(benchmark::State &state)
{
    const int fonts = (int)state.range(0);
    harness_start();
    sys_drawable[0] = 1280;
    sys_drawable[1] = 800;
    font_initcache();
    textbench_makefonts(fonts);
    textpanel_queuejob = textbench_cachenow;
    textpanel_state = textpanel_staterecord{};
    harness_scene = textbench_scene;
    gui_elementhook = nullptr;
    harness_rec.counting = true;
    // The list's height in the 720-px column: five 30-px rows above it, the
    // two 23-px letter rows and "Done Editing" below.
    const textpanel_rowrange rows = textpanel_rows(720.0f - 6.0f * 30.0f - 2.0f * 23.0f, fonts, 0.0f);
    const float step = rows.range > 0 ? 1.0f / (float)rows.range : 0.0f;
    for (auto _ : state) {
        sys_framecount++;
        harness_frame();
        textpanel_state.scroll = textpanel_state.scroll + step > 1.0f ? 0.0f : textpanel_state.scroll + step;
    }
    const int shown = fonts > 0 ? rows.last - rows.first + 1 : 0;
    state.SetLabel(std::to_string(fonts) + " fonts, " + std::to_string(shown) + " rows shown");
    if (shown > 0)
        state.counters["rows"] = benchmark::Counter((double)shown, benchmark::Counter::kIsIterationInvariantRate |
                                                                       benchmark::Counter::kInvert);
    bench_work(state, (double)(harness_rec.primitivecalls + harness_rec.textcalls));
    harness_stop();
    textpanel_queuejob = sys_threadjob;
    font_initcache();
    sys_fontlist = nullptr;
    sys_fontorder = nullptr;
    sys_fontcount = 0;
}
BENCHMARK(BM_TextPanelFrame)->Arg(textbench_fontcount)->Arg(0)->Unit(benchmark::kMicrosecond);
