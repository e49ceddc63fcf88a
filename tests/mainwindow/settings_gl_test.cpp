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

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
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

// The colour that fills most of a rectangle of the screen.
std::array<int, 3> settingsrun_fill(const rgbimage &img, const realwindow_rect &r)
{
    std::map<std::array<int, 3>, int> counts;
    for (int y = r.y; y < r.y + r.h; y++)
        for (int x = r.x; x < r.x + r.w; x++) {
            const uint8_t *p = &img.rgb[((size_t)y * img.width + x) * 3];
            counts[{p[0], p[1], p[2]}]++;
        }
    std::array<int, 3> best = {};
    int most = 0;
    for (const auto &[rgb, n] : counts)
        if (n > most)
            best = rgb, most = n;
    return best;
}

double settingsrun_distance(const uint8_t *p, const std::array<int, 3> &c)
{
    return std::hypot(p[0] - c[0], p[1] - c[1], p[2] - c[2]);
}

// The rows a drop-down head's text inks: pixels at least half as far from
// the box's fill as the farthest one, right of the arrow, which takes a
// square of the head's height.
struct settingsrun_ink {
    int top = -1, bottom = -1;
};
settingsrun_ink settingsrun_headink(const rgbimage &img, const realwindow_rect &head)
{
    const realwindow_rect text = {head.x + head.h, head.y, head.w - head.h, head.h};
    const std::array<int, 3> fill = settingsrun_fill(img, text);
    double far = 0.0;
    for (int y = text.y; y < text.y + text.h; y++)
        for (int x = text.x; x < text.x + text.w; x++)
            far = std::max(far, settingsrun_distance(&img.rgb[((size_t)y * img.width + x) * 3], fill));
    settingsrun_ink ink;
    for (int y = text.y; y < text.y + text.h; y++)
        for (int x = text.x; x < text.x + text.w; x++)
            if (settingsrun_distance(&img.rgb[((size_t)y * img.width + x) * 3], fill) >= far / 2.0) {
                ink.top = ink.top < 0 ? y : ink.top;
                ink.bottom = y;
            }
    return ink;
}

// How far a pixel lies from the colours between a and b, the blends of a
// glyph's ink over its background.
double settingsrun_offblend(const uint8_t *p, const std::array<int, 3> &a, const std::array<int, 3> &b)
{
    double ab[3], ap[3], len2 = 0.0, dot = 0.0;
    for (int i = 0; i < 3; i++) {
        ab[i] = b[i] - a[i];
        ap[i] = p[i] - a[i];
        len2 += ab[i] * ab[i];
        dot += ab[i] * ap[i];
    }
    const double t = len2 > 0.0 ? std::clamp(dot / len2, 0.0, 1.0) : 0.0;
    return std::hypot(ap[0] - t * ab[0], ap[1] - t * ab[1], ap[2] - t * ab[2]);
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
        // The menu heads' descenders ("g", "p") are whole: they reach below
        // the baseline of "File" by a fifth of its height at least, where
        // the padded area cut them at a pixel.
        rgbimage screen;
        ASSERT_TRUE(first.screenshot(work.at("menus.png"), &screen)) << first.why;
        const auto file = first.element("menu_file");
        ASSERT_TRUE(file) << first.why;
        const settingsrun_ink plain = settingsrun_headink(screen, file->r);
        ASSERT_GE(plain.top, 0) << "no text in the File head";
        for (const char *name : {"menu_config", "menu_help"}) {
            const auto head = first.element(name);
            ASSERT_TRUE(head) << first.why;
            const settingsrun_ink ink = settingsrun_headink(screen, head->r);
            EXPECT_GE((ink.bottom - plain.bottom) * 5, plain.bottom - plain.top + 1) << name;
        }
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
    // The map stays left of the right column, whose Edit Text panel it
    // works with.
    const auto column = w.element("text_done");
    ASSERT_TRUE(column) << w.why;
    EXPECT_LE(bar->r.x + bar->r.w, column->r.x);
    // A glyph is drawn in the text colour on its cell's own colour: every
    // pixel of the cell is a blend of the two, where a glyph on an opaque
    // black box of its own has pixels far off them. The pointer is moved
    // off the map first, so the cell is neither lit nor under a tooltip.
    ASSERT_TRUE(w.moveto(realwindow::width / 2, realwindow::height - 17)) << w.why;
    ASSERT_TRUE(w.waitframes(3)) << w.why;
    const auto cell = w.element("charmap_42");
    ASSERT_TRUE(cell) << w.why;
    rgbimage screen;
    ASSERT_TRUE(w.screenshot(work.at("charmap.png"), &screen)) << w.why;
    const realwindow_rect inner = {cell->r.x + 1, cell->r.y + 1, cell->r.w - 2, cell->r.h - 2};
    const std::array<int, 3> fill = settingsrun_fill(screen, inner);
    std::array<int, 3> ink = fill;
    double far = 0.0, off = 0.0;
    for (int y = inner.y; y < inner.y + inner.h; y++)
        for (int x = inner.x; x < inner.x + inner.w; x++) {
            const uint8_t *p = &screen.rgb[((size_t)y * screen.width + x) * 3];
            if (settingsrun_distance(p, fill) > far)
                far = settingsrun_distance(p, fill), ink = {p[0], p[1], p[2]};
        }
    for (int y = inner.y; y < inner.y + inner.h; y++)
        for (int x = inner.x; x < inner.x + inner.w; x++)
            off = std::max(off, settingsrun_offblend(&screen.rgb[((size_t)y * screen.width + x) * 3], fill, ink));
    EXPECT_GT(far, 100.0) << "no glyph in the cell of B";
    EXPECT_LE(off, 6.0) << "pixels of the cell of B are neither its colour, the ink nor a blend of them";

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
