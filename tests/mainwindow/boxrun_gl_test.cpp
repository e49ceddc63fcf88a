// A message box in the real window, with no answering seam: a drawing that
// cannot be loaded (an empty DXF file) brings up one box. While it is open
// a file chooser is put across the program's window and taken away again,
// as one that came before the box would be: the window behind the box
// must show the program's picture again, not the chooser's leftover image
// nor black. Answered, the box is the only one.
#include "realwindow.h"

#include <gtest/gtest.h>

#include <spawn.h>

#include <optional>

namespace fs = std::filesystem;

constexpr double boxrun_startseconds = 120; // start-up under the sanitizers on a loaded machine
constexpr double boxrun_stepseconds = 90;
// Pixels whose channels differ by more than this count as different: the
// held picture is the program's own pixels, shown unscaled.
constexpr int boxrun_fuzz = 24;

static bool boxrun_inside(const realwindow_rect &r, int x, int y)
{
    return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

// Pixels of area, less the box and the part left out, that differ between
// two screenshots.
static long boxrun_differ(const rgbimage &a, const rgbimage &b, const realwindow_rect &area, const realwindow_rect &box,
                          const realwindow_rect &out = {})
{
    long n = 0;
    for (int y = std::max(area.y, 0); y < std::min(area.y + area.h, a.height); y++)
        for (int x = std::max(area.x, 0); x < std::min(area.x + area.w, a.width); x++) {
            if (boxrun_inside(box, x, y) || boxrun_inside(out, x, y))
                continue;
            const uint8_t *p = &a.rgb[3 * ((size_t)y * a.width + x)], *q = &b.rgb[3 * ((size_t)y * b.width + x)];
            for (int c = 0; c < 3; c++)
                if (std::abs(p[c] - q[c]) > boxrun_fuzz) {
                    n++;
                    break;
                }
        }
    return n;
}

static long boxrun_pixels(const realwindow_rect &area, const realwindow_rect &box)
{
    long n = 0;
    for (int y = area.y; y < area.y + area.h; y++)
        for (int x = area.x; x < area.x + area.w; x++)
            n += !boxrun_inside(box, x, y);
    return n;
}

// Takes screenshots into shot until done(shot) holds or seconds pass: the
// window behind a box is put up again by the program's own clock, which a
// loaded machine slows; the last screenshot is kept either way.
template <class Done>
static bool boxrun_shotuntil(realwindow &win, const std::filesystem::path &file, rgbimage &shot, double seconds,
                             Done done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (!win.screenshot(file, &shot))
            return false;
        if (done(shot) || std::chrono::steady_clock::now() > until)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// A file chooser of the test's own, in the background; its pid.
static pid_t boxrun_chooser(const char *title)
{
    std::vector<std::string> args = {"zenity", "--file-selection", std::string("--title=") + title};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// Opens Add Layer and rests the pointer on Load Vector, two frames drawn:
// its place, and the dialog's rectangle with its frame, which closes with
// the click (a box may come before or after a frame without it).
static std::optional<realwindow_element> boxrun_pointatload(realwindow &win, realwindow_rect &dialog)
{
    if (!win.element("canvas_addlayer", boxrun_startseconds) || !win.click("canvas_addlayer"))
        return std::nullopt;
    const auto load = win.atrest("addlayer_loadpaths", boxrun_stepseconds);
    if (!load || !win.moveto(load->cx(), load->cy()) || !win.pointerseen(load->cx(), load->cy(), 0) ||
        !win.waitframes(2))
        return std::nullopt;
    dialog = load->r;
    for (const realwindow_element &e : win.elements().items)
        if (e.window == load->window) {
            const int x1 = std::max(dialog.x + dialog.w, e.r.x + e.r.w), y1 = std::max(dialog.y + dialog.h, e.r.y + e.r.h);
            dialog.x = std::min(dialog.x, e.r.x), dialog.y = std::min(dialog.y, e.r.y);
            dialog.w = x1 - dialog.x, dialog.h = y1 - dialog.y;
        }
    dialog.x -= 4, dialog.y -= 4, dialog.w += 8, dialog.h += 8;
    return load;
}

TEST(BoxRun, WindowBehindABoxIsRedrawnAndAnEmptyDrawingAsksOnce)
{
    testfolder work{"boxrun"};
    const std::string empty = (work.path / "empty.dxf").string();
    std::ofstream(empty).close();
    realwindow_options opt;
    opt.msgboxanswers = nullptr;
    opt.dialogpaths = empty;
    realwindow win(opt);
    ASSERT_TRUE(win.started()) << win.why;
    realwindow_rect dialog;
    const auto load = boxrun_pointatload(win, dialog);
    ASSERT_TRUE(load) << win.why;
    rgbimage before, held, after;
    ASSERT_TRUE(win.screenshot(work.path / "before.png", &before)) << win.why;

    size_t from = win.log().size();
    ASSERT_TRUE(win.clickat(load->cx(), load->cy())) << win.why;
    realwindow_rect box;
    std::string boxid;
    ASSERT_TRUE(win.findwindow("Kerfmill", boxrun_stepseconds, box, &boxid)) << win.why << win.tail();
    // The box is mapped; the window behind it is put up again within a
    // tenth of a second, given a bound here for a loaded machine.
    const realwindow_rect screen = {0, 0, realwindow::width, realwindow::height};
    const long all = boxrun_pixels(screen, box);
    ASSERT_TRUE(boxrun_shotuntil(win, work.path / "held.png", held, boxrun_stepseconds, [&](const rgbimage &s) {
        return boxrun_differ(before, s, screen, box, dialog) < all / 20;
    })) << win.why;
    // The program's picture, not black: the window as it was before the
    // click, less the status line's news, the pressed button and the dialog.
    EXPECT_LT(boxrun_differ(before, held, screen, box, dialog), all / 20) << "see " << work.path;

    // A chooser across the window's left part, away from the box, then
    // gone: where it was the program's picture shows again.
    const pid_t chooser = boxrun_chooser("boxrun cover");
    ASSERT_GT(chooser, 0) << "zenity is needed";
    realwindow_rect cover;
    std::string coverid;
    const bool shown = win.findwindow("boxrun cover", 60, cover, &coverid);
    if (shown) {
        win.xdotool({"windowsize", "--sync", coverid, "420", "320"});
        win.xdotool({"windowmove", "--sync", coverid, "0", "40"});
        win.findwindow("boxrun cover", 5, cover);
        rgbimage covered;
        ASSERT_TRUE(boxrun_shotuntil(win, work.path / "covered.png", covered, boxrun_stepseconds,
                                     [&](const rgbimage &s) {
                                         return boxrun_differ(held, s, cover, box) > boxrun_pixels(cover, box) / 4;
                                     }))
            << win.why;
        EXPECT_GT(boxrun_differ(held, covered, cover, box), boxrun_pixels(cover, box) / 4)
            << "the chooser did not cover the window; see " << work.path;
    }
    kill(chooser, SIGTERM);
    EXPECT_NE(testchild_wait(chooser, 20), testchild_timedout);
    ASSERT_TRUE(shown) << win.why;
    ASSERT_TRUE(boxrun_shotuntil(win, work.path / "after.png", after, boxrun_stepseconds, [&](const rgbimage &s) {
        return boxrun_differ(held, s, screen, box) < all / 100;
    })) << win.why;
    // The chooser opens as large as it likes before it is made smaller:
    // the whole window is looked at.
    EXPECT_LT(boxrun_differ(held, after, screen, box), all / 100)
        << "the chooser's image stayed on the window; see " << work.path;

    // Return takes the box's OK; the program goes on, and no second box
    // follows for the same file.
    bool gone = false;
    for (int press = 0; press < 6 && !gone; press++) {
        ASSERT_TRUE(win.focus(boxid)) << win.why;
        ASSERT_TRUE(win.key("Return")) << win.why;
        realwindow_rect still;
        gone = !win.findwindow("Kerfmill", 3, still);
    }
    ASSERT_TRUE(gone) << "the box stayed open";
    ASSERT_TRUE(win.waitframes(4)) << win.why;
    realwindow_rect second;
    EXPECT_FALSE(win.findwindow("Error", 5, second)) << win.log().substr(from);
    const std::string log = win.log().substr(from);
    EXPECT_EQ(log.find("sys_messagebox \""), log.rfind("sys_messagebox \"")) << log;
    EXPECT_EQ(log.find("[ ERROR ]"), std::string::npos) << log;
    EXPECT_EQ(win.end(), 0);
    EXPECT_EQ(win.asanreport(), "");
}

// A real file chooser (zenity, no answering seam) open over the window: the
// window keeps answering its events, as the desktop asks of a window that
// is not hung, and where another window covered it and went, the
// program's picture shows again. Escape in the chooser cancels, and the
// program goes on.
TEST(BoxRun, TheWindowBehindAChooserAnswersAndIsRedrawn)
{
    testfolder work{"chooserrun"};
    realwindow_options opt;
    opt.env = {"KERFMILL_DIALOG_PATHS"};
    realwindow win(opt);
    ASSERT_TRUE(win.started()) << win.why;
    realwindow_rect dialog;
    const auto load = boxrun_pointatload(win, dialog);
    ASSERT_TRUE(load) << win.why;
    rgbimage before, after;
    ASSERT_TRUE(win.screenshot(work.path / "before.png", &before)) << win.why;

    const size_t from = win.log().size();
    // The chooser opens in the frame that takes the click: no frame after
    // it tells of the release until the chooser is gone.
    ASSERT_TRUE(win.clickforeign(load->cx(), load->cy())) << win.why;
    realwindow_rect chooser;
    std::string chooserid;
    ASSERT_TRUE(win.findwindow("Open Vector", boxrun_stepseconds, chooser, &chooserid)) << win.why << win.tail();
    // The chooser to the right, a window of the test's own across the left
    // part, then gone.
    win.xdotool({"windowsize", "--sync", chooserid, "560", "420"});
    win.xdotool({"windowmove", "--sync", chooserid, "700", "360"});
    win.findwindow("Open Vector", 5, chooser);
    const pid_t cover = boxrun_chooser("chooserrun cover");
    ASSERT_GT(cover, 0) << "zenity is needed";
    realwindow_rect covered;
    std::string coverid;
    const bool shown = win.findwindow("chooserrun cover", 60, covered, &coverid);
    if (shown) {
        win.xdotool({"windowsize", "--sync", coverid, "420", "320"});
        win.xdotool({"windowmove", "--sync", coverid, "0", "40"});
    }
    kill(cover, SIGTERM);
    EXPECT_NE(testchild_wait(cover, 20), testchild_timedout);
    ASSERT_TRUE(shown) << win.why;
    const realwindow_rect left = {0, 40, 420, 320};
    ASSERT_TRUE(boxrun_shotuntil(win, work.path / "after.png", after, boxrun_stepseconds, [&](const rgbimage &s) {
        return boxrun_differ(before, s, left, dialog) < boxrun_pixels(left, dialog) / 20;
    })) << win.why;
    EXPECT_LT(boxrun_differ(before, after, left, dialog), boxrun_pixels(left, dialog) / 20)
        << "the window was not drawn again behind the chooser; see " << work.path;

    bool gone = false;
    for (int press = 0; press < 6 && !gone; press++) {
        ASSERT_TRUE(win.focus(chooserid)) << win.why;
        ASSERT_TRUE(win.key("Escape")) << win.why;
        gone = win.waitlog("GetOpenFileName FAILED: 0x0", 5, from);
    }
    ASSERT_TRUE(gone) << "the chooser stayed open" << win.log().substr(from);
    ASSERT_TRUE(win.waitframes(4)) << win.why;
    EXPECT_EQ(win.log().substr(from).find("[ ERROR ]"), std::string::npos) << win.log().substr(from);
    EXPECT_EQ(win.end(), 0);
    EXPECT_EQ(win.asanreport(), "");
}
