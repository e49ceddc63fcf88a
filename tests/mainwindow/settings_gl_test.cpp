// The settings and text editing in the real window, driven as a user would:
// "Small View Buttons" switched on in UI Settings is still on after the
// program is started again (the toolbar's buttons in the 21-px strip); the
// "Dark Interface" theme paints the window as its golden shows; and a new
// text-layer gets an "A" from the Character Map, whose picture is compared
// with its golden, and keeps it in the project saved with Ctrl+S.
#include "mainwindow/realwindow.h"
#include "mainwindow/runproject.h"

#include "project/project.h"
#include "project/projectfile.h"
#include "sys/mem.h"
#include "testlog.h"
#include "text/fontcache.h"
#include "text/sysfont.h"
#include "text/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr double settingsrun_startseconds = 120; // start-up under the sanitizers on a loaded machine
constexpr double settingsrun_stepseconds = 60;

// The text of the first text-layer of a saved project, read in this process.
std::string settingsrun_savedtext(const std::string &file)
{
    testlog_capture quiet;
    runproject_prepareload();
    // The project carries its font as a data font, which needs a font table
    // and cache entries; this process has no system fonts.
    sys_fontlist = (sys_fontrecord *)sys_calloc(sys_maxfontfiles, (int32_t)sizeof(sys_fontrecord));
    sys_fontcount = font_systemcount = 0;
    font_initcache();
    std::string text = "(not loaded)";
    if (sys_fontlist && project_load(file.c_str(), 1) == 1) {
        text = "(no text-layer)";
        for (const project_layer &l : project.layers)
            if (l.type == layer_text && l.data.text >= 0 && l.data.text < text_maxobjects) {
                text = text_objects[l.data.text].text;
                break;
            }
    }
    project_reset();
    font_freedata();
    sys_free(sys_fontlist);
    sys_fontlist = nullptr;
    return text == "(not loaded)" ? text + quiet.text() : text;
}

// The toolbar's buttons and the height of the tallest.
int settingsrun_toolbarheight(realwindow &w)
{
    int tallest = 0;
    for (const char *name : {"project_new", "project_open", "project_save", "view_home"}) {
        const auto e = w.element(name);
        if (!e)
            return -1;
        tallest = std::max(tallest, e->r.h);
    }
    return tallest;
}

// Opens a menu and clicks its item; the head is clicked again when a slow
// frame let the first click pass before the menu was drawn.
bool settingsrun_menuitem(realwindow &w, const char *head, const char *item)
{
    for (int tries = 0; tries < 3; tries++)
        if (w.click(head) && w.element(item, 10))
            return w.click(item);
    return false;
}

} // namespace

TEST(SettingsRun, SmallButtonsThemeAndCharacterMap)
{
    namespace fs = std::filesystem;
    testfolder work{"settingsrun"};
    std::vector<uint8_t> saved;
    {
        realwindow first;
        ASSERT_TRUE(first.started()) << first.why;
        ASSERT_TRUE(first.element("canvas_addlayer", settingsrun_startseconds)) << first.why << first.tail();
        EXPECT_GT(settingsrun_toolbarheight(first), 21) << "the big buttons first";
        ASSERT_TRUE(settingsrun_menuitem(first, "menu_config", "cfg_uisettings")) << first.why;
        ASSERT_TRUE(first.click("uisettings_smallviewbuttons_enable")) << first.why;
        ASSERT_TRUE(first.element("uisettings_smallviewbuttons_disable")) << first.why;
        size_t from = first.log().size();
        ASSERT_TRUE(first.click("uisettings_done")) << first.why;
        ASSERT_TRUE(first.waitlog("...saved configuration", settingsrun_stepseconds, from)) << first.tail();
        EXPECT_EQ(first.end(), 0);
        EXPECT_EQ(first.asanreport(), "");
        std::ifstream in(first.userfolder() / "config.dat", std::ios::binary);
        saved.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_EQ(saved.size(), (size_t)cfg_size);
    }
    const std::string project = (work.path / "lettering.kfm").string();
    realwindow_options opt;
    opt.dialogpaths = project;
    opt.configure = [&](std::vector<uint8_t> &record) { record = saved; };
    realwindow w(opt);
    ASSERT_TRUE(w.started()) << w.why;
    ASSERT_TRUE(w.element("canvas_addlayer", settingsrun_startseconds)) << w.why << w.tail();
    EXPECT_LE(settingsrun_toolbarheight(w), 21) << "still small after the restart";

    // The theme: the whole window but the view area and the status strip.
    ASSERT_TRUE(settingsrun_menuitem(w, "menu_config", "cfg_themes")) << w.why;
    ASSERT_TRUE(w.click("themes_dark")) << w.why;
    size_t from = w.log().size();
    ASSERT_TRUE(w.click("themes_done")) << w.why;
    ASSERT_TRUE(w.waitlog("...saved configuration", settingsrun_stepseconds, from)) << w.tail();
    const int strip = realwindow::height - 34;
    const int left = 281, right = realwindow::width - 360;
    const std::vector<realwindow_rect> viewmasks = {{left, 60, right - left, strip - 60},
                                                    {0, strip, realwindow::width, 34}};
    const fs::path goldens = fs::path(KERFMILL_TESTS_DIR) / "mainwindow";
    EXPECT_TRUE(w.matches(goldens / "settings_dark.png", viewmasks, 60)) << w.why;

    // A text-layer, its editing and the Character Map.
    ASSERT_TRUE(settingsrun_menuitem(w, "canvas_addlayer", "addlayer_newtext")) << w.why;
    ASSERT_TRUE(w.element("textlayer_edit_enable", 90)) << "the fonts are indexed: " << w.why << w.tail();
    ASSERT_TRUE(w.click("textlayer_edit_enable")) << w.why;
    from = w.log().size();
    ASSERT_TRUE(w.click("text_charmap")) << w.why;
    ASSERT_TRUE(w.waitlog("...generated charmap", settingsrun_stepseconds, from)) << w.tail();
    // "A" lies below the rows an 800-row screen shows: the wheel over the
    // scroll bar brings it up a notch at a time, each notch taken by a frame
    // before the next, and its cell is clicked once it has come to rest.
    const auto bar = w.element("charmap_scroll");
    ASSERT_TRUE(bar) << w.why;
    // The first cell shown tells how far the map is scrolled: each notch is
    // waited for until the map has moved, so the picture ends at the same
    // place in every run.
    auto firstcell = [](const realwindow_elements &e) {
        for (const realwindow_element &it : e.items)
            if (it.name.size() == 10 && it.name.starts_with("charmap_"))
                return it.name;
        return std::string();
    };
    for (int notch = 0; notch < 12 && !w.element("charmap_41", 0); notch++) {
        const std::string shown = firstcell(w.last);
        ASSERT_TRUE(w.clickat(bar->cx(), bar->cy(), 5)) << w.why;
        ASSERT_TRUE(w.waitelements([&](const realwindow_elements &e) { return firstcell(e) != shown; },
                                   settingsrun_stepseconds))
            << w.why;
    }
    ASSERT_TRUE(w.atrest("charmap_41", settingsrun_stepseconds)) << w.why;
    from = w.log().size();
    ASSERT_TRUE(w.click("charmap_41")) << w.why;
    ASSERT_TRUE(w.waitlog("charmapbutton[33]", settingsrun_stepseconds, from)) << w.tail();
    // The dialog only: everything around its window is masked, the caret
    // with the view.
    const auto done = w.element("charmap_done");
    ASSERT_TRUE(done) << w.why;
    const int x0 = done->r.x - 4, x1 = bar->r.x + bar->r.w + 4;
    const int y0 = bar->r.y - 40, y1 = done->r.y + done->r.h + 4;
    const std::vector<realwindow_rect> dialogmasks = {{0, 0, realwindow::width, y0},
                                                      {0, y1, realwindow::width, realwindow::height - y1},
                                                      {0, y0, x0, y1 - y0},
                                                      {x1, y0, realwindow::width - x1, y1 - y0}};
    EXPECT_TRUE(w.matches(goldens / "settings_charmap.png", dialogmasks, 60)) << w.why;

    ASSERT_TRUE(w.click("text_done")) << w.why;
    ASSERT_TRUE(w.element("textlayer_edit_enable", settingsrun_stepseconds)) << w.why;
    // Saved by the toolbar's button: on a loaded X server a Ctrl+S sent by
    // xdotool can be lost, where the harness makes sure a click is taken.
    from = w.log().size();
    ASSERT_TRUE(w.click("project_save")) << w.why;
    ASSERT_TRUE(w.waitlog("...saved project", settingsrun_stepseconds, from)) << w.tail();
    EXPECT_EQ(w.end(), 0);
    EXPECT_EQ(w.asanreport(), "");
    const std::string text = settingsrun_savedtext(project);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), 'A') << text;
}
