// The window at its smallest and default size, 800 x 600, in one program
// start: each panel and dialog a user opens is walked, its column scrolled
// with the wheel to its end where it runs taller than the window, and every
// element the program lists in any of those frames must lie inside the
// window and clear of the status strip; the controls that end each panel
// (Apply, Done) must turn up, and Done is clicked to show it works there.
#include "mainwindow/realwindow.h"
#include "mainwindow/roadsteps.h"
#include "mainwindow/runproject.h"

#include "cam/tool.h"
#include "gui/dialog.h"
#include "mainwindow/mainwindow.h"
#include "project/project.h"
#include "project/projectfile.h"
#include "sys/config.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int small_w = 800, small_h = 600;
constexpr int small_wheels = 16; // wheel notches that reach the end of any panel

class SmallWindow : public realwindow_suite<SmallWindow> {
public:
    static constexpr const char *folder = "smallwindow";
    static bool prepare(testfolder &files, realwindow_options &opt)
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
        opt.xvfbargs = {"-screen", "0", "800x600x24"};
        opt.configure = [](std::vector<uint8_t> &rec) {
            const int32_t values[][2] = {{cfg_windowx, 0},
                                         {cfg_windowy, 0},
                                         {cfg_windowwidth, small_w},
                                         {cfg_windowheight, small_h},
                                         {cfg_windowmaximised, 0}};
            for (const auto &v : values)
                memcpy(rec.data() + v[0], &v[1], 4);
        };
        return true;
    }
    static constexpr const char *readyline = "...loaded '";

    // The elements of a frame that lie outside the window or on the status
    // strip, one line each. Left out: the view's handles (window 0) and the
    // strip's own cells, which start on it and fill its height.
    static std::string misplaced(const realwindow_elements &e)
    {
        const int foot = small_h - (int)mainwindow_statusheight;
        std::string bad;
        for (const realwindow_element &it : e.items) {
            if (it.window == 0 || it.r.w <= 0 || it.r.h <= 0)
                continue;
            if (it.r.y >= foot && it.r.y + it.r.h <= small_h && it.r.h >= (int)mainwindow_statusheight - 2)
                continue;
            if (it.r.x < 0 || it.r.y < 0 || it.r.x + it.r.w > small_w || it.r.y + it.r.h > foot)
                bad += it.name + " at " + std::to_string(it.r.x) + "," + std::to_string(it.r.y) + " " +
                       std::to_string(it.r.w) + "x" + std::to_string(it.r.h) + "\n";
        }
        return bad;
    }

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

    // The open dialog: walked where it opened, then closed by Escape or,
    // for a dialog Escape leaves open, by its Cancel, Close or Done.
    static void opendialog(const std::string &what, int number)
    {
        ASSERT_TRUE(w->waitelements([&](const realwindow_elements &e) { return e.dialog == number; }, clickseconds))
            << what << ": " << w->why;
        std::string bad;
        std::set<std::string> seen;
        walk(small_w / 2, small_h / 2, {}, bad, seen);
        EXPECT_EQ(bad, "") << what << ": elements outside the window or under the status strip";
        ASSERT_TRUE(w->key("Escape")) << w->why;
        auto closed = [](const realwindow_elements &e) { return e.dialog == 0; };
        if (w->waitelements(closed, 5))
            return;
        std::string button;
        for (const realwindow_element &it : w->last.items)
            for (const char *end : {"cancel", "close", "done"})
                if (it.name.ends_with(end))
                    button = it.name;
        ASSERT_FALSE(button.empty()) << what << " has no way out";
        ASSERT_TRUE(clickuntil(button, closed)) << what << ": " << w->why;
    }
    static void menudialog(const std::string &menu, const std::string &item, int number)
    {
        ASSERT_TRUE(roadsteps_menu(*w, menu, item)) << w->why;
        opendialog(item, number);
    }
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

TEST_F(SmallWindow, Dialogs)
{
    menudialog("menu_config", "cfg_uisettings", dialog_uisettings);
    menudialog("menu_config", "cfg_viewsettings", dialog_viewsettings);
    menudialog("menu_config", "cfg_camsettings", dialog_camsettings);
    menudialog("menu_config", "cfg_simsettings", dialog_simsettings);
    menudialog("menu_config", "cfg_themes", dialog_themes);
    menudialog("menu_help", "help_tutorials", dialog_tutorials);
    for (const auto &[button, number] : {std::pair<const char *, int>{"canvas_addlayer", dialog_addlayer},
                                         {"canvas_fittolayers", dialog_fit}}) {
        ASSERT_TRUE(w->click(button)) << w->why;
        opendialog(button, number);
    }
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

} // namespace
