// The window at its smallest and default size, 800 x 600, in one program
// start: each panel a user opens and every dialog of the dialog table is
// walked, its column scrolled with the wheel to its end where it runs
// taller than the window, and every element the program lists in any of
// those frames must lie inside the window and clear of the status strip;
// the controls that end each panel (Apply, Done) must turn up, and Done is
// clicked to show it works there; one Escape closes every dialog. The
// dialogs are walked at 1280 x 800 too.
#include "mainwindow/realwindow.h"
#include "mainwindow/roadsteps.h"
#include "mainwindow/runproject.h"

#include "cam/tool.h"
#include "gui/dialog.h"
#include "mainwindow/dialogs.h"
#include "mainwindow/mainwindow.h"
#include "project/project.h"
#include "project/projectfile.h"
#include "sys/config.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int small_w = 800, small_h = 600;
constexpr int small_wheels = 16; // wheel notches that reach the end of any panel

// The project of both suites (one raster-layer, one tool) and a window of
// width x height at the screen's corner, not maximised.
bool windowprepare(testfolder &files, realwindow_options &opt, int width, int height)
{
    const std::string file = (files.path / "small.kfm").string();
    testlog_capture quiet;
    runproject_reset();
    if (!cam_settool(1, "quarter flat", tool_cylinder, 1, 2, 0.25f, 1.0f, 0.0f, 1.5f, 20.0f) ||
        runproject_dome(48, 32, 0.5f, 0.0f, 6.0f, 4.0f, 4.0f, 4.0f, 0.5f) < 0 ||
        project_write(file.c_str(), nullptr) <= 0)
        return false;
    project_reset();
    opt.args = {file};
    opt.xvfbargs = {"-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24"};
    opt.configure = [width, height](std::vector<uint8_t> &rec) {
        const int32_t values[][2] = {{cfg_windowx, 0},
                                     {cfg_windowy, 0},
                                     {cfg_windowwidth, width},
                                     {cfg_windowheight, height},
                                     {cfg_windowmaximised, 0}};
        for (const auto &v : values)
            memcpy(rec.data() + v[0], &v[1], 4);
    };
    return true;
}

// The elements of a frame that lie outside a width x height window or on
// its status strip, one line each. Left out: the view's handles (window 0)
// and the strip's own cells, which start on it and fill its height.
std::string windowmisplaced(const realwindow_elements &e, int width, int height)
{
    const int foot = height - (int)mainwindow_statusheight;
    std::string bad;
    for (const realwindow_element &it : e.items) {
        if (it.window == 0 || it.r.w <= 0 || it.r.h <= 0)
            continue;
        if (it.r.y >= foot && it.r.y + it.r.h <= height && it.r.h >= (int)mainwindow_statusheight - 2)
            continue;
        if (it.r.x < 0 || it.r.y < 0 || it.r.x + it.r.w > width || it.r.y + it.r.h > foot)
            bad += it.name + " at " + std::to_string(it.r.x) + "," + std::to_string(it.r.y) + " " +
                   std::to_string(it.r.w) + "x" + std::to_string(it.r.h) + "\n";
    }
    return bad;
}

// The control that ends the open dialog ("Cancel", "Done", "Close").
const realwindow_element *dialogcloser(const realwindow_elements &e)
{
    for (const realwindow_element &it : e.items)
        if (it.window >= dialogs_windowbase && it.window < dialogs_windowbase + dialogs_numbers &&
            (it.name.ends_with("cancel") || it.name.ends_with("done") || it.name.ends_with("close")))
            return &it;
    for (const realwindow_element &it : e.items)
        if (it.window >= dialogs_scrollbase && it.window < dialogs_scrollbase + dialogs_numbers &&
            (it.name.ends_with("cancel") || it.name.ends_with("done") || it.name.ends_with("close")))
            return &it;
    return nullptr;
}

// The state each dialog's opener leaves: the tool library opens in the
// tools mode, the operation type chooser in the operations mode, and the
// rest in the canvas mode, Upload Layer and Trace with the raster-layer
// selected, which they work on, the others with no layer selected (Fit and
// Scale work on the canvas). The Character Map, the selection dialogs and Along
// Path(s) need a text being edited, an area selected or a paths-layer
// chosen to follow: they close at once without one, and are walked
// headless in that state (dialogs_test.cpp).
struct dialogwalk_case {
    int number;
    int mode;
    bool layer; // the raster-layer selected
    bool selfclosing;
};
dialogwalk_case dialogwalk_state(int number)
{
    const int mode = number == dialog_loadtool ? 2 : number == dialog_optype ? 3 : 1;
    const bool selfclosing = number == dialog_charmap || number == dialog_grow || number == dialog_feather ||
                             number == dialog_alongpaths;
    const bool layer = number == dialog_upload || number == dialog_trace;
    return {number, mode, layer, selfclosing};
}

// The rectangles of one window's elements, a line each, in call order.
std::string windowlayout(const realwindow_elements &e, int window)
{
    std::string out;
    for (const realwindow_element &it : e.items)
        if (it.window == window)
            out += it.name + " " + std::to_string(it.r.x) + " " + std::to_string(it.r.y) + " " +
                   std::to_string(it.r.w) + " " + std::to_string(it.r.h) + "\n";
    return out;
}

// Walks every dialog of the table in the program at width x height: opened
// by number through the element file's request, one layout in the frames
// it stands still, every frame inside the window above the strip while the
// wheel turns over it until the control that ends it shows, then one
// Escape closes it.
template <class Suite>
void dialogwalk(realwindow &w, int width, int height)
{
    static const char *const tabs[] = {"", "projectmode_canvas", "projectmode_tools", "projectmode_operations"};
    for (int i = 0; i < dialogs_count; i++) {
        const dialogs_entry &d = dialogs_table[i];
        const dialogwalk_case c = dialogwalk_state(d.number);
        SCOPED_TRACE(std::string(d.title) + " at " + std::to_string(width) + "x" + std::to_string(height));
        auto inmode = [&](const realwindow_elements &e) { return e.mode == c.mode; };
        if (!w.waitelements(inmode, 1))
            ASSERT_TRUE(Suite::clickuntil(tabs[c.mode], inmode)) << w.why;
        w.waitelements([](const realwindow_elements &) { return true; }, 1); // the state as it is now
        if (c.layer && !w.last.find("layer_name"))
            ASSERT_TRUE(Suite::clickuntil("layer00", [](const realwindow_elements &e) {
                return e.find("layer_name") != nullptr;
            })) << w.why;
        // Escape closes the layer's panel, which lets go of the layer. While
        // the canvas is composed again (Trace left) the panel waits and the
        // key goes by: it is pressed again, as a user would, a few times.
        auto panelgone = [](const realwindow_elements &e) { return e.find("layer_name") == nullptr; };
        for (int press = 0; press < 5 && !c.layer && w.last.find("layer_name"); press++) {
            ASSERT_TRUE(w.key("Escape")) << w.why;
            w.waitelements(panelgone, Suite::clickseconds / 5);
        }
        ASSERT_TRUE(c.layer || panelgone(w.last)) << "the layer's panel stayed open" << w.why;
        const size_t from = w.log().size();
        {
            std::ofstream request(w.elementpath().string() + ".dialog");
            request << d.number << "\n";
        }
        const std::string asked = "elements: dialog " + std::to_string(d.number) + " asked for, dialog ";
        ASSERT_TRUE(w.waitlog(asked, Suite::clickseconds, from)) << w.why;
        if (c.selfclosing) {
            EXPECT_TRUE(w.waitelements([](const realwindow_elements &e) { return e.dialog == 0; }, Suite::clickseconds))
                << w.why;
            continue;
        }
        EXPECT_NE(w.log().find(asked + std::to_string(d.number) + " open", from), std::string::npos)
            << "refused to open" << Suite::tail();
        ASSERT_TRUE(w.waitelements([&](const realwindow_elements &e) { return e.dialog == d.number; },
                                   Suite::clickseconds))
            << w.why;
        ASSERT_TRUE(w.waitframes(2)) << w.why;
        std::string bad;
        realwindow_elements e = w.elements();
        // A dialog placed at a fraction of a height that is no multiple of
        // four took two layouts in turn, and a held click met both.
        const int window = dialogs_windowbase + d.number;
        for (int frame = 0; frame < 2; frame++) {
            ASSERT_TRUE(w.waitframes(1)) << w.why;
            EXPECT_EQ(windowlayout(w.elements(), window), windowlayout(e, window)) << "the layout moved at rest";
        }
        bad += windowmisplaced(e, width, height);
        const realwindow_rect box = realwindow_windowbox(e, dialogs_windowbase + d.number, width, height);
        const int x = box.x + box.w / 2, y = box.y + std::min(box.h / 2, 120);
        for (int notch = 0; notch < 3 * small_wheels && !dialogcloser(e); notch++) {
            ASSERT_TRUE(w.moveto(x, y) && w.clickat(x, y, 5) && w.waitframes(2)) << w.why;
            e = w.elements();
            bad += windowmisplaced(e, width, height);
        }
        EXPECT_EQ(bad, "") << "elements outside the window or under the status strip";
        EXPECT_NE(dialogcloser(e), nullptr) << "no Cancel or Done in reach";
        ASSERT_TRUE(w.key("Escape")) << w.why;
        EXPECT_TRUE(w.waitelements([](const realwindow_elements &e) { return e.dialog == 0; }, Suite::clickseconds))
            << "left open by Escape";
        if (w.last.dialog != 0)
            return;
    }
}

class SmallWindow : public realwindow_suite<SmallWindow> {
public:
    static constexpr const char *folder = "smallwindow";
    static bool prepare(testfolder &files, realwindow_options &opt)
    {
        return windowprepare(files, opt, small_w, small_h);
    }
    static constexpr const char *readyline = "...loaded '";

    static std::string misplaced(const realwindow_elements &e) { return windowmisplaced(e, small_w, small_h); }

    // Checks the frames of the open panel or dialog while the wheel scrolls
    // the column under (x, y) to its end, collecting the names seen; true
    // once every wanted name was seen.
    static bool walk(int x, int y, const std::vector<std::string> &wanted, std::string &bad, std::set<std::string> &seen)
    {
        auto take = [&](const realwindow_elements &e) {
            bad += misplaced(e);
            for (const realwindow_element &it : e.items)
                seen.insert(it.name);
        };
        auto all = [&] {
            for (const std::string &name : wanted)
                if (!seen.count(name))
                    return false;
            return true;
        };
        if (!w->waitframes(2))
            return false;
        take(w->elements());
        for (int notch = 0; notch < small_wheels && !all(); notch++) {
            if (!w->moveto(x, y) || !w->clickat(x, y, 5) || !w->waitframes(2))
                return false;
            take(w->elements());
        }
        return all();
    }

    // The open panel of the right column: walked, then closed by its Done.
    static void panel(const std::vector<std::string> &wanted, const std::string &done)
    {
        std::string bad;
        std::set<std::string> seen;
        const bool found = walk(small_w - 150, 300, wanted, bad, seen);
        EXPECT_EQ(bad, "") << "elements outside the window or under the status strip";
        ASSERT_TRUE(found) << "not every control could be scrolled to" << tail();
        auto at = w->atrest(done);
        ASSERT_TRUE(at) << w->why;
        ASSERT_TRUE(clickuntil(done, [&](const realwindow_elements &e) { return !e.find(done); })) << w->why;
    }
    friend void dialogwalk<SmallWindow>(realwindow &, int, int);
};

TEST_F(SmallWindow, LayerEditorScrollsToApplyAndDone)
{
    ASSERT_TRUE(clickuntil("layer00", [](const realwindow_elements &e) { return e.find("layer_name") != nullptr; }))
        << w->why;
    panel({"layer_name", "layer_removebottom", "layer_apply", "layer_done"}, "layer_done");
}

TEST_F(SmallWindow, CanvasPanels)
{
    ASSERT_TRUE(clickuntil("canvas_properties", [](const realwindow_elements &e) {
        return e.find("canvas_resolution") != nullptr;
    })) << w->why;
    panel({"canvas_resolution", "canvas_done"}, "canvas_done");
    ASSERT_TRUE(clickuntil("canvas_appearance", [](const realwindow_elements &e) {
        return e.find("canvas_colors_done") != nullptr;
    })) << w->why;
    panel({"canvas_colors_done"}, "canvas_colors_done");
}

TEST_F(SmallWindow, EveryDialogFitsAndClosesOnEscape)
{
    dialogwalk<SmallWindow>(*w, small_w, small_h);
}

TEST_F(SmallWindow, ToolEditor)
{
    ASSERT_TRUE(clickuntil("projectmode_tools", [](const realwindow_elements &e) { return e.mode == 2; })) << w->why;
    ASSERT_TRUE(clickuntil("tool01", [](const realwindow_elements &e) { return e.find("tool_type") != nullptr; }))
        << w->why;
    panel({"tool_name", "tool_apply", "tool_done"}, "tool_done");
}

TEST_F(SmallWindow, OperationEditor)
{
    ASSERT_TRUE(clickuntil("projectmode_operations", [](const realwindow_elements &e) { return e.mode == 3; }))
        << w->why;
    ASSERT_TRUE(clickuntil("operations_newoperation",
                           [](const realwindow_elements &e) { return e.dialog == dialog_optype; }))
        << w->why;
    {
        std::string bad;
        std::set<std::string> seen;
        walk(small_w / 2, small_h / 2, {}, bad, seen);
        EXPECT_EQ(bad, "") << "the type chooser";
    }
    ASSERT_TRUE(roadsteps_choose(*w, 1, "optype_parallel")) << w->why << tail();
    panel({"op_name", "op_apply", "op_done"}, "op_done");
}

class WideWindow : public realwindow_suite<WideWindow> {
public:
    static constexpr const char *folder = "widewindow";
    // The client a 1280 x 800 screen leaves under a window manager's title
    // bar: a height no multiple of four.
    static bool prepare(testfolder &files, realwindow_options &opt) { return windowprepare(files, opt, 1280, 781); }
    static constexpr const char *readyline = "...loaded '";
    friend void dialogwalk<WideWindow>(realwindow &, int, int);
};

TEST_F(WideWindow, EveryDialogFitsAndClosesOnEscape)
{
    dialogwalk<WideWindow>(*w, 1280, 781);
}

} // namespace
