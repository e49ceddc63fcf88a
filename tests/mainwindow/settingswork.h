// Test helper: a user working the settings while jobs run, one element at a
// time in the headless harness: CNC/CAM Settings and View Settings (each
// knob and slider turned a notch, each switch flipped, then "Done"), and
// the Config menu (its switches and Default Configuration). A script is a
// cycle of steps; next() takes the next one, in the frames a user's turn or
// click takes. The grid's tile, which the menu's reset builds again, is
// not built: the harness has no GL.
#pragma once
#include "../gui/guiharness.h"
#include "gui/dialog.h"
#include "view/grid.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

struct settingswork {
    std::vector<std::function<void()>> steps;
    size_t at = 0;
    void (*savedgrid)() = view_gridrebuild;

    settingswork() { view_gridrebuild = [] {}; }
    ~settingswork() { view_gridrebuild = savedgrid; }
    settingswork(const settingswork &) = delete;
    settingswork &operator=(const settingswork &) = delete;

    void next()
    {
        steps[at % steps.size()]();
        at++;
    }
    // Whole cycles of the script taken so far.
    size_t rounds() const { return at / steps.size(); }

    // The Config menu's item, its list opened first.
    static void menu(const char *item)
    {
        harness_frame();
        if (!harness_present(item))
            harness_click("menu_config");
        EXPECT_TRUE(harness_click(item)) << item;
    }
    // A dialog of the Config menu, opened by its item when it is not up.
    static void open(int32_t dialog, const char *item)
    {
        if (gui_dialogid != dialog)
            menu(item);
    }
    // One notch of the wheel over the element, up on even rounds and down
    // on odd ones so that the values stay within their ranges.
    static std::function<void()> turn(settingswork &w, const char *name)
    {
        return [&w, name] {
            harness_frame();
            const rec_element *e = harness_find(name);
            ASSERT_NE(e, nullptr) << name;
            harness_move((int)(e->rect.x + e->rect.w / 2), (int)(e->rect.y + e->rect.h / 2));
            harness_frame();
            harness_wheel(w.rounds() % 2 ? -1 : 1);
            harness_frame();
        };
    }
    // A button, or a check box by its name without the "_enable" or
    // "_disable" its state adds.
    static std::function<void()> press(const char *name)
    {
        return [name] {
            harness_frame();
            for (const std::string n : {std::string(name), std::string(name) + "_enable", std::string(name) + "_disable"})
                if (harness_present(n)) {
                    harness_click(n);
                    return;
                }
            ADD_FAILURE() << "no element " << name;
        };
    }
    static std::function<void()> opening(int32_t dialog, const char *item)
    {
        return [dialog, item] { open(dialog, item); };
    }
    static std::function<void()> menuitem(const char *item)
    {
        return [item] { menu(item); };
    }

    // CNC/CAM Settings: every control but the units, which asks in a box.
    static void cam(settingswork &w)
    {
        w.steps.push_back(opening(dialog_camsettings, "cfg_camsettings"));
        for (const char *k : {"cam_canvasquality", "cam_canvasgeometry", "cam_simplify", "cam_minlength",
                              "cam_maxlength", "cam_trochoidstep", "cam_rapidspeed", "cam_rapidaccel",
                              "cam_dxftolerance", "cam_dxfautojoin"})
            w.steps.push_back(turn(w, k));
        for (const char *b : {"cam_canvasautoapply", "cam_supersampling_plus", "cam_undobuffer_plus",
                              "cam_physicalsvgunits", "cam_done"})
            w.steps.push_back(press(b));
    }
    // View Settings: every control but the colour choosers.
    static void view(settingswork &w)
    {
        w.steps.push_back(opening(dialog_viewsettings, "cfg_viewsettings"));
        for (const char *k : {"viewsettings_canvascurve", "viewsettings_simcurve", "viewsettings_lightyaw",
                              "viewsettings_lightpitch", "viewsettings_contrast", "viewsettings_gloss",
                              "viewsettings_fov", "viewsettings_framerate", "viewsettings_cpubudget"})
            w.steps.push_back(turn(w, k));
        for (const char *b : {"viewsettings_canvasswap", "viewsettings_simswap", "viewsettings_backgroundswap",
                              "viewsettings_boundaries_plus", "viewsettings_fastview", "viewsettings_antialiasing",
                              "viewsettings_texturefiltering", "viewsettings_boostcontrast",
                              "viewsettings_highquality", "viewsettings_autounhide", "viewsettings_pathoverlap",
                              "viewsettings_done"})
            w.steps.push_back(press(b));
    }
    // The Config menu's switches and its reset, answered Yes.
    static void config(settingswork &w)
    {
        for (const char *item : {"cfg_debuginfo", "cfg_gpuconvo", "cfg_autobackup", "cfg_defaults"})
            w.steps.push_back(menuitem(item));
    }
};
