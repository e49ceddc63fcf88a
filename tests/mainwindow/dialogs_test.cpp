// The main window's dialogs, headless: one dialog a frame, in front of the
// main window; the shared position clamped back onto the screen (and the
// first dialog near the middle); the width
// written and the height kept; the placeholder's "Cancel"; and a click that
// opens a dialog clicking nothing in it.
#include "mainwindowfixture.h"

#include "cam/tool.h"
#include "gui/widgets/buttons.h"
#include "mainwindow/pathgenalong.h"
#include "mainwindow/toollib.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/tutorials.h"
#include "sys/config.h"

#include "testconfig.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Depth of the first recorded text, -1 when none.
float textdepth(const std::string &text)
{
    for (const rec_text &t : harness_rec.texts)
        if (t.text == text)
            return t.depth;
    return -1.0f;
}

gui_rect bodycell;
void recordbody()
{
    const gui_rect *top = gui_topsector();
    bodycell = top ? *top : gui_rect{};
}

void openerpanel()
{
    if (gui_button(4242, 0, 1, "open"))
        gui_setdialog(23);
}

// A body that opens another dialog, one the pass would test after it.
void switchingbody()
{
    gui_setdialog(20);
}

// Opens d in the state its openers leave and draws one frame.
bool opendialog(const dialogs_entry &d)
{
    // The tool library closes outside the tools and operations modes,
    // the operation type chooser outside the operations mode.
    projectmode = d.number == 16 ? 2 : d.number == 22 ? 3 : 1;
    // The selection dialogs close without area selection and a mask.
    const bool selection = d.number == 26 || d.number == 27;
    project_rastertool = selection ? 1 : -1;
    if (selection && !selectionmap)
        selectionmap = img_allocfloat("dialogs", 2, 2);
    // Upload Layer shares the selected raster-layer; the Character Map
    // types into the text-layer being edited.
    if (d.number == dialog_upload)
        MainWindow::selectlayer(MainWindow::rasterlayer(0.5f));
    if (d.number == dialog_charmap) {
        const int text = MainWindow::textlayer("Kerf", 0);
        MainWindow::selectlayer(text);
        project_textlayeredit = text;
    }
    gui_setdialog(d.number);
    pathgen_alongflag = d.number == dialog_alongpaths; // as its openers leave it
    harness_frame();
    return gui_dialogid == d.number;
}

} // namespace

TEST_F(MainWindow, EveryDialogNumberDrawsItsWindowInFront)
{
    for (int i = 0; i < dialogs_count; i++) {
        const dialogs_entry &d = dialogs_table[i];
        if (!opendialog(d))
            continue;
        std::vector<rec_element> in = inwindow(dialogs_windowbase + d.number);
        ASSERT_GE(in.size(), 2u) << d.number;
        EXPECT_EQ(in[0].id, dialogs_titlebase + d.number);
        if (!d.body)
            EXPECT_EQ(in[1].name, "dialog_cancel");
        int windows = 0;
        for (const dialogs_entry &other : std::vector<dialogs_entry>(dialogs_table, dialogs_table + dialogs_count))
            windows += !inwindow(dialogs_windowbase + other.number).empty();
        EXPECT_EQ(windows, 1) << d.number;
        // The title lies one depth level above the main window's panel title.
        const char *title = d.number == 16 ? "Project Tools" : d.number == 22 ? "Project Operations" : "Project Canvas";
        // Fit and Scale apply and stay open, the text window is read, the
        // settings are saved and the path generators generate: they close
        // with "Done".
        const bool done = d.number == 19 || d.number == 23 || d.number == 25 || d.number == 24 || (d.number >= 8 && d.number <= 13) ||
                          d.number == 15 || d.number == 17 || d.number == 18 || d.number == 21;
        const char *close = done ? "Done" : "Cancel";
        EXPECT_GT(textdepth(close), textdepth(title)) << d.number;
    }
}

// A number outside the table's range would give its body column the ids
// of another component: refused, and the table unchanged.
TEST_F(MainWindow, RegisteringRefusesNumbersOutsideTheTable)
{
    const int count = dialogs_count;
    for (const int32_t n : {(int32_t)dialog_none, (int32_t)-1, dialogs_numbers, (int32_t)1000}) {
        dialogs_entry d = {n, 300.0f, 0, "Out of range"};
        testlog_capture log;
        EXPECT_EQ(dialogs_register(d), 0) << n;
        EXPECT_TRUE(log.contains("dialogs_register:")) << n;
        EXPECT_EQ(dialogs_find(n), nullptr) << n;
    }
    EXPECT_EQ(dialogs_count, count);
}

TEST_F(MainWindow, OneDialogAFrameWhenABodySwitches)
{
    dialogs_find(23)->body = switchingbody;
    gui_setdialog(23);
    harness_frame();
    EXPECT_EQ(gui_dialogid, 20);
    EXPECT_FALSE(inwindow(dialogs_windowbase + 23).empty());
    EXPECT_TRUE(inwindow(dialogs_windowbase + 20).empty());
    harness_frame();
    EXPECT_FALSE(inwindow(dialogs_windowbase + 20).empty());
}

TEST_F(MainWindow, DialogPlacementClampsAndWritesTheWidth)
{
    struct Case {
        float x, y;
        int number;
        float ex, ey, width;
        float height = 333.0f; // as the window before it left gui_dialogsize
    };
    const Case cases[] = {
        {300, 100, 23, 300, 100, 500},
        // dragged off screen: back on it; in the frame that opens it, before
        // its height is measured, cut to end above the status strip
        {5000, 5000, 23, 780, 600, 500}, {1000, 100, 21, 720, 100, 560},
        // opened half over the left column: moved clear of it
        {100, 100, 23, 282, 100, 500},   {100, 100, 24, 282, 100, 450},   {250, 100, 21, 282, 100, 560},
        {-300, -50, 8, 2, 2, 375},       {0.5f, 1.0f, 9, 2, 2, 450},      {900, 100, 8, 900, 100, 375},
        // never placed: the first dialog opens near the middle of the screen
        {0, 0, 23, 390, 200, 500},
        // a tall height another window left (the menu that opened it) does
        // not lift a dialog whose own is not measured yet
        {300, 150, 23, 300, 150, 500, 766.0f},
    };
    dialogs_find(23)->body = recordbody;
    for (const Case &c : cases) {
        gui_setdialog(c.number);
        gui_dialogpos[0] = c.x;
        gui_dialogpos[1] = c.y;
        gui_dialogsize[1] = c.height;
        harness_frame();
        SCOPED_TRACE(std::to_string(c.number) + " at " + std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(gui_dialogpos[0], c.ex);
        EXPECT_EQ(gui_dialogpos[1], c.ey);
        EXPECT_EQ(gui_dialogsize[0], c.width);
        std::vector<rec_element> in = inwindow(dialogs_windowbase + c.number);
        ASSERT_FALSE(in.empty());
        float sp = (float)gui_spacing;
        EXPECT_EQ(in[0].rect.x, c.ex + sp);
        EXPECT_EQ(in[0].rect.y, c.ey + sp);
        EXPECT_EQ(in[0].rect.w, c.width - sp);
        if (c.number == 23 && c.ey + c.height <= 800.0f - mainwindow_statusheight) {
            // The window took the measured height as it stood.
            EXPECT_EQ(bodycell.y, c.ey + dialogs_titleheight);
            EXPECT_EQ(bodycell.h, c.height - dialogs_titleheight);
        }
    }
}

// A dialog that shows the right column's panel beside it (Upload Layer,
// Character Map) keeps clear of that column, and of the left one where the
// view between them is wide enough; where it is not, it covers the left
// column whole from the edge. Half over it, it cut "Raster-Layer Actions"
// to "Raste".
TEST_F(MainWindow, DialogsBesideTheRightColumnNeverCutTheLeftOne)
{
    struct Case {
        float screen, width, x, ex;
    };
    const Case cases[] = {
        {1280, 850, 300, 2},   // 640 between the columns: over the left column
        {1920, 850, 1000, 708}, // clear of the right column, left where it was
        {1920, 850, 100, 282},  // moved clear of the left column
        {1280, 600, 100, 282},  // fits between them
        {1280, 850, 2, 2},      // already over the left column whole
    };
    cfg_seti(cfg_leftpanelwidth, 280);
    cfg_seti(cfg_rightpanelwidth, 360);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.screen) + " " + std::to_string(c.width) + " at " + std::to_string(c.x));
        sys_drawable[0] = (int)c.screen;
        gui_dialogsize[0] = c.width;
        gui_dialogpos[0] = c.x;
        dialogs_clearright();
        EXPECT_EQ(gui_dialogpos[0], c.ex);
        const float x = gui_dialogpos[0], w = gui_dialogsize[0];
        EXPECT_LE(x + w, c.screen - 360.0f) << "over the right column";
        EXPECT_TRUE(x >= 280.0f || x <= 2.0f) << "half over the left column";
    }
}

// Every dialog has its body now; the placeholder is checked on one whose
// body is taken out for the test (the fixture puts it back).
TEST_F(MainWindow, PlaceholderCancelClosesAndMeasuresItsHeight)
{
    dialogs_find(23)->body = nullptr;
    gui_setdialog(23);
    harness_frame();
    EXPECT_EQ(gui_dialogsize[1], dialogs_titleheight + dialogs_rowheight);
    ASSERT_TRUE(harness_click("dialog_cancel"));
    EXPECT_EQ(gui_dialogid, 0);
    harness_frame();
    EXPECT_TRUE(inwindow(dialogs_windowbase + 23).empty());
}

TEST_F(MainWindow, OpeningClickClicksNothingInTheDialog)
{
    // The opener fills the canvas panel; the dialog's "Cancel" (the
    // placeholder's) comes to lie under the pointer that pressed it.
    dialogs_find(23)->body = nullptr;
    mainwindow_panels[panel_canvas] = openerpanel;
    gui_dialogpos[0] = 2.0f;
    gui_dialogpos[1] = 150.0f;
    harness_frame();
    harness_move(100, 150 + (int)dialogs_titleheight + 10);
    harness_frame();
    harness_press();
    harness_frame();
    harness_release();
    harness_frame();
    ASSERT_EQ(gui_dialogid, 23);
    EXPECT_EQ(gui_activeid, -1);
    harness_frames(3);
    const rec_element *cancel = harness_find("dialog_cancel");
    ASSERT_NE(cancel, nullptr);
    EXPECT_GE(100.0f, cancel->rect.x);
    EXPECT_GE(150.0f + dialogs_titleheight + 10.0f, cancel->rect.y);
    EXPECT_LE(150.0f + dialogs_titleheight + 10.0f, cancel->rect.y + cancel->rect.h);
    EXPECT_EQ(gui_dialogid, 23);
}

namespace {

// The elements shown of dialog number n (its window and its scrolled body)
// that lie outside the window or on the status strip at its foot.
std::string misplaced(int n)
{
    const int w = sys_drawable[0], foot = sys_drawable[1] - (int)mainwindow_statusheight;
    std::string bad;
    for (const rec_element &e : harness_elements) {
        if (e.window != dialogs_windowbase + n && e.window != dialogs_scrollbase + n)
            continue;
        if (e.rect.x < 0.0f || e.rect.y < 0.0f || e.rect.x + e.rect.w > (float)w || e.rect.y + e.rect.h > (float)foot)
            bad += e.name + " at " + std::to_string((int)e.rect.x) + "," + std::to_string((int)e.rect.y) + " " +
                   std::to_string((int)e.rect.w) + "x" + std::to_string((int)e.rect.h) + "\n";
    }
    return bad;
}

// The control that ends dialog n ("Cancel", "Done" or "Close"), as shown.
const rec_element *closer(int n)
{
    for (const rec_element &e : harness_elements)
        if ((e.window == dialogs_windowbase + n || e.window == dialogs_scrollbase + n) &&
            (e.name.ends_with("cancel") || e.name.ends_with("done") || e.name.ends_with("close")))
            return &e;
    return nullptr;
}

// A body of forty rows, taller than any window it opens in.
void tallbody()
{
    for (int r = 0; r < 40; r++) {
        gui_colsector(2, (double)dialogs_rowheight, 1.0);
        gui_elementid("tall%02d", r);
        gui_button(4300 + r, 0, 1, "row %d", r);
    }
}

} // namespace

// A dialog taller than the window ends above the status strip, wherever it
// was left, and scrolls the rest of its body: the strip's height is part of
// the room the window is cut to, not only of where its top may go.
TEST_F(MainWindow, ATallDialogEndsAboveTheStatusStrip)
{
    struct Case {
        int height;
        float y;
    } const cases[] = {{800, 100.0f}, {800, 700.0f}, {600, 2.0f}, {600, 500.0f}};
    dialogs_find(23)->body = tallbody;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + " px high, left at " + std::to_string((int)c.y));
        sys_drawable[1] = c.height;
        gui_setdialog(23);
        gui_dialogpos[0] = 300.0f;
        gui_dialogpos[1] = c.y;
        harness_frames(3);
        EXPECT_EQ(misplaced(23), "");
        EXPECT_TRUE(harness_present("tall00") || harness_present("tall01")) << "the body is shown";
        EXPECT_FALSE(harness_present("tall39")) << "the rest of the body scrolls";
        gui_setdialog(dialog_none);
        harness_frame();
    }
}

// Every dialog of the table, opened low and to the right at the smallest
// window and at a common one: each frame shows it inside the window and
// clear of the status strip, the wheel brings the control that ends it
// into view, and one Escape closes it without applying anything. Dialogs
// 850 px wide ran off an 800-px window, Export G-Code's buttons lay on the
// strip, and Escape left 16 of them open.
TEST_F(MainWindow, EveryDialogFitsTheWindowAndClosesOnEscape)
{
    constexpr int escape = 56;
    constexpr int notches = 40;
    for (const auto &[width, height] : {std::pair{800, 600}, std::pair{1280, 800}}) {
        sys_drawable[0] = width;
        sys_drawable[1] = height;
        for (int i = 0; i < dialogs_count; i++) {
            const dialogs_entry &d = dialogs_table[i];
            SCOPED_TRACE(std::string(d.title) + " at " + std::to_string(width) + "x" + std::to_string(height));
            gui_dialogpos[0] = (float)width - 300.0f;
            gui_dialogpos[1] = (float)height - 210.0f;
            ASSERT_TRUE(opendialog(d));
            harness_frames(2);
            ASSERT_EQ(gui_dialogid, d.number) << "open before Escape";
            std::string bad = misplaced(d.number);
            const rec_element *title = nullptr;
            for (const rec_element &e : harness_elements)
                if (e.id == dialogs_titlebase + d.number)
                    title = &e;
            ASSERT_NE(title, nullptr);
            harness_move((int)(title->rect.x + 0.5f * title->rect.w), (int)title->rect.y + 60);
            for (int notch = 0; notch < notches && !closer(d.number); notch++) {
                harness_wheel(-1);
                harness_frame();
                bad += misplaced(d.number);
            }
            EXPECT_EQ(bad, "") << "shown outside the window or on the status strip";
            EXPECT_NE(closer(d.number), nullptr) << "no Cancel or Done in reach";
            harness_press(escape);
            harness_frame();
            harness_release(escape);
            EXPECT_EQ(gui_dialogid, dialog_none) << "left open by Escape";
            harness_frame();
            gui_setdialog(dialog_none);
            project_textlayeredit = -1;
            project_selectedlayer = -1;
        }
    }
}

namespace {

// Every element of every dialog, in its window and its scrolled column, with
// where it lies.
std::string dialoglayout(int32_t n)
{
    std::string s;
    for (const rec_element &e : harness_elements)
        if (e.window == dialogs_windowbase + n || e.window == dialogs_scrollbase + n)
            s += e.name + " " + std::to_string(e.window) + " " + std::to_string(e.rect.x) + "," +
                 std::to_string(e.rect.y) + " " + std::to_string(e.rect.w) + "x" + std::to_string(e.rect.h) + "\n";
    return s;
}

// Draws frames frames of the open dialog n: empty when its elements stay
// where the first of them put them, else the frame that moved them and both
// layouts.
std::string unsettled(int32_t n, int frames)
{
    const std::string settled = dialoglayout(n);
    for (int frame = 1; frame <= frames; frame++) {
        harness_frame();
        const std::string now = dialoglayout(n);
        if (now != settled)
            return "changed " + std::to_string(frame) + " frames after it settled:\n" + now + "was:\n" + settled;
    }
    return "";
}

void closedialog()
{
    gui_setdialog(dialog_none);
    harness_frame();
    project_textlayeredit = -1;
    project_selectedlayer = -1;
}

// Opens dialog n as the first dialog of a run at width x height and lets it
// settle: no dialog placed yet, the height a fifth of the window's, as the
// program starts.
bool openfirst(int32_t n, int width, int height)
{
    sys_drawable[0] = width;
    sys_drawable[1] = height;
    gui_dialogpos[0] = gui_dialogpos[1] = 0.0f;
    gui_dialogsize[1] = 0.2f * (float)height;
    const dialogs_entry *d = dialogs_find(n);
    if (!d || !opendialog(*d))
        return false;
    harness_frames(3);
    return true;
}

// One click with the pointer held at x, y: it is not moved to where the
// control is drawn now, as a user's hand is not.
void clickat(int x, int y)
{
    harness_move(x, y);
    harness_frame();
    harness_press();
    harness_frame();
    harness_release();
    harness_frame();
}

constexpr std::pair<int, int> heldsizes[] = {{800, 600}, {1280, 800}, {1280, 781}};

} // namespace

// Every dialog settles on one layout and keeps it while nothing changes, at
// the smallest window and a common one, opened alone and after About and
// Interactive Tutorials: a body whose scroll bar came and went moved its
// controls by the bar's width between frames, and a click meant for one
// "minus" landed on a "plus", on another row or on nothing.
TEST_F(MainWindow, EveryDialogKeepsItsLayoutWhileNothingChanges)
{
    for (const auto &[width, height] : {std::pair{800, 600}, std::pair{1280, 800}}) {
        sys_drawable[0] = width;
        sys_drawable[1] = height;
        for (const bool after : {false, true})
            for (int i = 0; i < dialogs_count; i++) {
                const dialogs_entry &d = dialogs_table[i];
                SCOPED_TRACE(std::string(d.title) + " at " + std::to_string(width) + "x" + std::to_string(height) +
                             (after ? " after About and Interactive Tutorials" : ""));
                if (after) {
                    textwindow_about();
                    harness_frames(2);
                    gui_setdialog(dialog_tutorials);
                    harness_frames(2);
                }
                if (!opendialog(d))
                    continue;
                harness_frames(3);
                EXPECT_EQ(unsettled(d.number, 20), "");
                closedialog();
            }
    }
}

// Every dialog, Load Tool in both its modes, opened as the first of a run (a
// quarter of the way down the window) at client heights of every remainder
// by 4 keeps one layout. Its top was cut to the pixel and its height
// measured from the uncut top, so at three heights in four the body's
// scroll bar came and went every frame and moved the buttons under the
// pointer.
TEST_F(MainWindow, EveryDialogKeepsOneLayoutAtEveryWindowHeight)
{
    for (const int height : {600, 601, 781, 782, 783, 800, 801}) {
        for (int i = 0; i < dialogs_count; i++) {
            const dialogs_entry &d = dialogs_table[i];
            for (const int mode : {toollib_loadmode, toollib_savemode}) {
                if (mode == toollib_savemode && d.number != dialog_loadtool)
                    continue;
                toollib_state.mode = mode;
                SCOPED_TRACE(std::string(d.titlefn ? d.titlefn() : d.title) + " at 1280x" + std::to_string(height));
                if (!openfirst(d.number, 1280, height))
                    continue;
                EXPECT_EQ(unsettled(d.number, 10), "");
                closedialog();
            }
        }
    }
    toollib_state.mode = toollib_loadmode;
}

// Twenty clicks held on the middle of a "+" or "-" of a settings dialog
// change its own setting only, a step a click and never back, until its
// bound. At 1280 x 781 the controls moved between two layouts under the
// held pointer, and its clicks raised the Undo/Redo Buffer, lowered it or
// missed it.
TEST_F(MainWindow, PlusAndMinusChangeOnlyTheirOwnSetting)
{
    for (const auto &[width, height] : heldsizes) {
        for (const int32_t n : {(int32_t)dialog_viewsettings, (int32_t)dialog_camsettings}) {
            ASSERT_TRUE(openfirst(n, width, height));
            std::vector<rec_element> buttons;
            for (const rec_element &e : harness_elements)
                if (e.name.ends_with("_plus") || e.name.ends_with("_minus"))
                    buttons.push_back(e);
            EXPECT_GE(buttons.size(), 4u) << n;
            const std::vector<uint8_t> kept = testconfig_bytes();
            for (const rec_element &button : buttons) {
                SCOPED_TRACE(button.name + " at " + std::to_string(width) + "x" + std::to_string(height));
                const int x = (int)(button.rect.x + button.rect.w / 2), y = (int)(button.rect.y + button.rect.h / 2);
                std::vector<uint8_t> last = testconfig_bytes();
                int word = -1; // the one 4-byte setting the clicks change
                std::vector<std::vector<uint8_t>> seen{last};
                bool bound = false;
                for (int click = 1; click <= 20; click++) {
                    clickat(x, y);
                    const std::vector<uint8_t> now = testconfig_bytes();
                    std::vector<int> changed;
                    for (int b = 0; b < cfg_size; b++)
                        if (now[b] != last[b] && (changed.empty() || changed.back() != b / 4))
                            changed.push_back(b / 4);
                    if (changed.empty()) {
                        bound = true;
                    } else {
                        EXPECT_FALSE(bound) << "moved again after it stopped, at click " << click;
                        ASSERT_EQ(changed.size(), 1u) << "changed more than its own setting at click " << click;
                        if (word < 0)
                            word = changed[0];
                        EXPECT_EQ(changed[0], word) << "changed another setting at click " << click;
                        EXPECT_EQ(std::find(seen.begin(), seen.end(), now), seen.end())
                            << "went back to an earlier value at click " << click;
                        seen.push_back(now);
                    }
                    last = now;
                }
                EXPECT_GE(word, 0) << "never changed";
                cfg_setbytes(0, kept.data(), cfg_size);
                harness_frame();
            }
            gui_setdialog(dialog_none);
            harness_frame();
        }
    }
}

// Ten clicks held on one of Load Tool's move arrows swap its library entry
// with the neighbour each time, and nothing else: no project tool loaded,
// the dialog left open. Where the rows moved under the pointer, clicks
// moved a tool up four times and twice loaded a library tool, a different
// one each time, over project tool 2.
TEST_F(MainWindow, LoadToolsArrowsMoveOnlyTheirOwnEntry)
{
    struct Case {
        int position, arrow; // 1 up, 2 down
        int above;           // the library position it swaps with the one above it
    } const cases[] = {{3, 1, 3}, {5, 2, 6}};
    const std::vector<uint8_t> configured = testconfig_bytes();
    // The rows shown hold tools, so a click that missed its arrow would
    // load one.
    for (int slot = 0; slot < toollib_rows; slot++) {
        toollib_slot s = {{}, 1, 2, 1.5f, 0.125f * (float)(slot + 1), 0.5f, 0.0f, 0.0f};
        snprintf(s.name, sizeof(s.name), "library tool %d", slot + 1);
        toollib_write(slot, s);
    }
    toollib_state = {toollib_loadmode, 1, 1, 0.0f, 2}; // slot order, scrolled to the top
    for (const auto &[width, height] : heldsizes)
        for (const Case &c : cases) {
            SCOPED_TRACE("arrow " + std::to_string(c.arrow) + " of position " + std::to_string(c.position) + " at " +
                         std::to_string(width) + "x" + std::to_string(height));
            // As the tools panel opens it for project tool 2, in slot order.
            toollib_open(toollib_loadmode, 2);
            ASSERT_TRUE(openfirst(dialog_loadtool, width, height));
            std::vector<toollib_slot> library;
            for (int slot = 0; slot < cfg_toolcount; slot++)
                library.push_back(toollib_read(slot));
            ASSERT_NE(std::string(library[c.above - 1].name), library[c.above].name) << "a swap that shows";
            const std::vector<uint8_t> kept = testconfig_bytes();
            const uint8_t *toolbytes = (const uint8_t *)cam_tools;
            const std::vector<uint8_t> tools(toolbytes, toolbytes + sizeof(cam_tools));
            const int32_t id = toollib_rowid + 3 * c.position + c.arrow;
            const auto arrow = std::find_if(harness_elements.begin(), harness_elements.end(),
                                            [id](const rec_element &e) { return e.id == id; });
            ASSERT_NE(arrow, harness_elements.end());
            const int x = (int)(arrow->rect.x + arrow->rect.w / 2), y = (int)(arrow->rect.y + arrow->rect.h / 2);
            for (int click = 1; click <= 10; click++) {
                clickat(x, y);
                std::vector<toollib_slot> want = library;
                if (click % 2)
                    std::swap(want[c.above - 1], want[c.above]);
                for (int slot = 0; slot < cfg_toolcount; slot++) {
                    const toollib_slot now = toollib_read(slot);
                    ASSERT_EQ(memcmp(&want[slot], &now, sizeof(now)), 0)
                        << "library slot " << slot + 1 << " after click " << click;
                }
                ASSERT_EQ(gui_dialogid, dialog_loadtool) << "closed at click " << click;
                ASSERT_TRUE(std::equal(tools.begin(), tools.end(), toolbytes)) << "a project tool changed at click "
                                                                                << click;
            }
            cfg_setbytes(0, kept.data(), cfg_size);
            gui_setdialog(dialog_none);
            harness_frame();
        }
    toollib_state = {toollib_loadmode, 1, 1, 0.0f, 1};
    cfg_setbytes(0, configured.data(), cfg_size);
}

// Every label, button and read-out of every dialog fits the cell it is
// drawn in, in inches and in millimetres, at 1280 x 800 and at 800 x 600.
TEST_F(MainWindow, EveryDialogsTextsFitTheirCells)
{
    for (const int width : {1280, 800}) {
        sys_drawable[0] = width;
        sys_drawable[1] = width == 800 ? 600 : 800;
        for (const int units : {1, 2}) {
            project.units = units;
            for (int n = 0; n < dialogs_count; n++) {
                const dialogs_entry &d = dialogs_table[n];
                harness_cuts.clear();
                if (!opendialog(d))
                    continue;
                harness_frame();
                std::string cuts;
                for (const std::string &c : harness_cuts)
                    cuts += c + "\n";
                EXPECT_EQ(cuts, "") << d.title << " in " << project_unitnames[units];
            }
        }
    }
    harness_cuts.clear();
    project.units = 0;
}
