// The operations mode as a new user drives it, on an X server of the test's
// own. One start serves the first suite, whose tests run in order: a
// drawing is loaded as a paths-layer through Add Layer and tool 1 is made a
// cylinder; New Operation opens the Operation Type chooser, whose three
// categories match their goldens (operations_category1..3.png); each of the
// 17 types is chosen in turn for the one new operation (reused while it is
// not applied) and the editor's element names are those of its type; four
// editors match their goldens (operations_editor*.png). A second start opens
// a project of ten operations written by the program's own writer, with the
// largest editor (2D Profile Milling from a paths-layer) open, and no draw
// list overflows at 1280 x 800. Status texts are masked.
// KERFMILL_UPDATE_GOLDEN=1 writes the goldens from this run (look at them).
#include "mainwindow/realwindow.h"
#include "mainwindow/runproject.h"

#include "mainwindow/importfixtures.h"

#include "cam/cam.h"
#include "cam/tool.h"
#include "geom/path.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/opcodes.h"
#include "gui/dialog.h"
#include "mainwindow/operations.h"
#include "project/layer.h"
#include "project/project.h"
#include "project/projectfile.h"
#include "sys/config.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Seconds. Used only for the second test's wait for the "...loaded '" log line, since that window
// is started separately from the shared suite.
constexpr double ops_startseconds = 120; // start-up under the sanitizers on a loaded machine
// Timeout for waits that follow a step already confirmed: the chooser being present again, an
// element appearing and the editor names filling in.
constexpr double ops_stepseconds = 30;
constexpr double ops_clickseconds = 60; // a click's effect, a slow redraw included
constexpr double ops_screenseconds = 90; // a chooser click and the redraw after it, on two loaded cores
// The value that `e.open` takes while the list opened by the tool_type element is showing.
// `nth(ops_tooltypelist, 0)` uses it to pick that list's first entry.
constexpr int ops_tooltypelist = 12031;

// The status text blinks after each change, memory and frame rate move.
// The status line, and the Apply button, which glows while changes are
// unapplied with a brightness that follows the clock.
std::vector<realwindow_rect> ops_masks(const realwindow_elements &e)
{
    // Cast to int because the mask rectangles take integer pixels.
    const int status = (int)mainwindow_statusheight;
    // A full-width strip along the bottom edge. For example, with a window 800 tall and a status
    // height of 24, the strip is (0, 776, width, 24).
    std::vector<realwindow_rect> masks = {{0, realwindow::height - status, realwindow::width, status}};
    // The Apply button is masked only when the frame has it, so the chooser screens get the status
    // strip alone. It is grown by 3 pixels on every side to cover the glow around its edge. A
    // button at (100, 200) sized 80 x 20 gives the mask (97, 197, 86, 26).
    if (const realwindow_element *apply = e.find("op_apply"))
        masks.push_back({apply->r.x - 3, apply->r.y - 3, apply->r.w + 6, apply->r.h + 6});
    return masks;
}

// Goldens live under KERFMILL_TESTS_DIR/mainwindow. For example, "operations_category2" becomes
// .../mainwindow/operations_category2.png.
fs::path ops_golden(const std::string &name)
{
    return fs::path(KERFMILL_TESTS_DIR) / "mainwindow" / (name + ".png");
}

// The suite shares one window `w` across its tests, so each test starts from the state the
// previous one left. ChooserCategories and EachTypesEditorNames need the operations mode, the
// paths-layer and tool 1 that APathsLayerAndAToolFirst sets up.
class OperationsRealRun : public realwindow_suite<OperationsRealRun> {
public:
    // Name of the test folder the shared start works in.
    static constexpr const char *folder = "opsrealrun";
    // Runs before the shared window starts. It makes the loader fixtures in the test folder and
    // points the window's dialog paths at the made rects.svg, which the first test's Load Paths
    // then picks up. Returning true lets the start go ahead.
    static bool prepare(testfolder &files, realwindow_options &opt)
    {
        const std::string dir = files.path.string();
        // The fixture script is given the kind "svg", the output folder and "100" as its
        // arguments.
        fixtures_make(dir, {"svg", dir, "100"}, "loader_fixtures.py");
        opt.dialogpaths = dir + "/rects.svg";
        return true;
    }

protected:
    // Parks the pointer 240 pixels from the right edge and 17 above the bottom, away from the
    // chooser and editor elements. That point falls inside the masked status strip whenever the
    // strip is taller than 17.
    static bool rest() { return w->moveto(realwindow::width - 240, realwindow::height - 17); }
    // Opens the chooser from New Operation.
    static bool openchooser()
    {
        // The frame of the click names the dialog before it has drawn it.
        return clickuntil("operations_newoperation", [](const realwindow_elements &e) {
            // The cancel button's presence shows that the dialog's elements are laid out, not only
            // named.
            return e.dialog == dialog_optype && e.find("dialog_cancel");
        });
    }
    // Chooses type t in the open chooser, opening its category first.
    static bool choose(int t, const char *element)
    {
        // Finds the category that holds type t, whose tab may have to be opened first.
        const operations_category &c = operations_categories[operations_categoryof(t)];
        // Waits for a fresh chooser frame in `w->last` before looking for the category tab in it.
        if (!w->waitelements(
                [](const realwindow_elements &e) {
                    return e.dialog == dialog_optype && e.find("dialog_cancel");
                },
                ops_stepseconds))
            return false;
        // A category tab is found only while that category is closed, because the open one is a
        // label. So when the tab is missing, the type's element is already showing and this click
        // is skipped.
        if (w->last.find(c.name) &&
            !clickuntil(c.name, [&](const realwindow_elements &e) { return e.find(element) != nullptr; }))
            return false;
        // The chooser closing (dialog 0) is taken as the sign that the type was accepted.
        return clickuntil(element, [](const realwindow_elements &e) { return e.dialog == 0; });
    }
};

TEST_F(OperationsRealRun, APathsLayerAndAToolFirst)
{
    // Log length before the step, so the wait below matches only lines written after it.
    size_t from = w->log().size();
    // Retries the click until dialog 14 is reported open.
    ASSERT_TRUE(clickuntil("canvas_addlayer", [](const realwindow_elements &e) { return e.dialog == 14; }))
        << w->why;
    // A single click is enough here because success is judged by the log line below, which is
    // given up to 60 seconds.
    ASSERT_TRUE(w->click("addlayer_loadpaths")) << w->why;
    ASSERT_TRUE(w->waitlog(" paths-layer(s) (", 60, from)) << tail();
    // Tools mode is reported as mode 2.
    ASSERT_TRUE(clickuntil("projectmode_tools", [](const realwindow_elements &e) { return e.mode == 2; })) << w->why;
    // Opening tool 1 is confirmed by its tool_type field appearing.
    ASSERT_TRUE(clickuntil("tool01", [](const realwindow_elements &e) { return e.find("tool_type") != nullptr; }))
        << w->why;
    // The type list counts as open once `e.open` equals its id.
    ASSERT_TRUE(clickuntil("tool_type", [](const realwindow_elements &e) { return e.open == ops_tooltypelist; }))
        << w->why;
    // The first entry of the open type list. Apply later expects "tool1 type1" in the log.
    const realwindow_element *entry = w->last.nth(ops_tooltypelist, 0);
    ASSERT_NE(entry, nullptr);
    // Copied by value so the click retries below keep the entry's centre, whatever frames are read
    // into `w->last` later.
    const realwindow_element cylinder = *entry;
    // Clicks the entry's centre until no list is open (`open == -1`).
    ASSERT_TRUE(clickuntil([&] { return w->clickat(cylinder.cx(), cylinder.cy()); },
                           [](double seconds) {
                               return w->waitelements([](const realwindow_elements &e) { return e.open == -1; },
                                                      seconds);
                           }))
        << w->why;
    // Taken again so the settool line must come from this Apply, not from anything logged earlier.
    from = w->log().size();
    // Apply is retried until the log shows tool 1 set with type 1.
    ASSERT_TRUE(clickuntil([] { return w->click("tool_apply"); },
                           [&](double seconds) { return w->waitlog("cam_settool: tool1 type1", seconds, from); }))
        << w->why << tail();
    // Operations mode is reported as mode 3, the mode the following tests start in.
    ASSERT_TRUE(clickuntil("projectmode_operations", [](const realwindow_elements &e) { return e.mode == 3; }))
        << w->why;
}

TEST_F(OperationsRealRun, ChooserCategories)
{
    // Relies on the previous test having left the window in operations mode with no dialog open.
    ASSERT_TRUE(openchooser()) << w->why << tail();
    // Each category is opened in turn and compared with its golden, numbered c + 1.
    for (int c = 0; c < 3; c++) {
        SCOPED_TRACE(operations_categories[c].label);
        const char *name = operations_categories[c].name;
        // The category is clicked only while its tab exists. When the chooser first opens, one
        // category may already be open and so shows no tab.
        if (w->last.find(name))
            ASSERT_TRUE(clickuntil(name, [&](const realwindow_elements &e) { return e.find(name) == nullptr; }))
                << w->why;
        // The pointer is parked before the screenshot so no hover shows.
        ASSERT_TRUE(rest()) << w->why;
        // The open category is a label: its tab is gone from the file.
        ASSERT_TRUE(w->waitelements([&](const realwindow_elements &e) { return !e.find(name); }, ops_stepseconds))
            << w->why;
        // Masks are taken from the last frame read, so the Apply mask follows the button wherever
        // it sits.
        EXPECT_TRUE(w->matches(ops_golden("operations_category" + std::to_string(c + 1)), ops_masks(w->last),
                               ops_screenseconds))
            << w->why;
    }
    // Closing the chooser leaves the next test free to open it afresh from New Operation.
    ASSERT_TRUE(clickuntil("dialog_cancel", [](const realwindow_elements &e) { return e.dialog == 0; })) << w->why;
}

// The names under the editor: every named element of the main window in
// the right column (from the speed field's left edge), sorted.
std::string ops_editornames(const realwindow_elements &e)
{
    // The speed field anchors the editor's column. Without it the editor is not shown, and the
    // empty result keeps the caller's wait polling.
    const realwindow_element *speed = e.find("op_speed");
    if (!speed)
        return "";
    // The set sorts the names and drops duplicates, which gives the order of the expected strings.
    std::set<std::string> names;
    for (const realwindow_element &x : e.items)
        if (x.name != "-" && x.r.x >= speed->r.x - 2 && x.window == mainwindow_windowid)
            names.insert(x.name);
    std::string out;
    // Joins the names with single spaces: {"op_a", "op_b"} gives "op_a op_b".
    for (const std::string &n : names)
        out += (out.empty() ? "" : " ") + n;
    return out;
}

// One row of the type table: the type number, the chooser element that picks it, and the expected
// names.
struct ops_typecase {
    int type;
    const char *element;
    const char *names; // the editor's element names, sorted
};

// Chosen in array order, types 1 to 17. The type number also selects the category in choose.
const ops_typecase ops_types[] = {
    {1, "optype_parallel",
      "op_apply op_coolant op_cutangle op_cutangle_reset op_cutdepth op_dir op_done op_engage "
      "op_entry op_feed op_ignoretool op_layergroup1 op_layergroup2 op_layergroup3 "
      "op_layergroup4 op_layergroup5 op_layergroup6 op_layergroup7 op_layergroup8 op_layergroup9 "
      "op_loadtool op_maxdepth op_maxdepth_reset op_mindepth op_mindepth_reset op_name "
      "op_pad_enable op_rapidheight op_sort_enable op_speed op_stepover op_stepover_physical "
      "op_stock op_stock_reset op_tool op_type"},
    {2, "optype_chevron",
      "op_apply op_chev_height op_chev_width op_coolant op_cutangle op_cutangle_reset "
      "op_cutdepth op_dir op_done op_engage op_entry op_feed op_ignoretool op_layergroup1 "
      "op_layergroup2 op_layergroup3 op_layergroup4 op_layergroup5 op_layergroup6 op_layergroup7 "
      "op_layergroup8 op_layergroup9 op_link_enable op_loadtool op_maxdepth op_maxdepth_reset "
      "op_mindepth op_mindepth_reset op_name op_pad_enable op_rapidheight op_sort_enable "
      "op_speed op_stepover op_stepover_physical op_stock op_stock_reset op_tool op_type"},
    {3, "optype_spiral",
      "op_apply op_coolant op_cutdepth op_dir op_done op_engage op_entry op_feed op_ignoretool "
      "op_layergroup1 op_layergroup2 op_layergroup3 op_layergroup4 op_layergroup5 op_layergroup6 "
      "op_layergroup7 op_layergroup8 op_layergroup9 op_link_enable op_loadtool op_maxdepth "
      "op_maxdepth_reset op_mindepth op_mindepth_reset op_name op_pad_enable op_rapidheight "
      "op_sort_enable op_speed op_spiral_radius op_spiral_reset op_spiral_x op_spiral_x_reset "
      "op_spiral_y op_spiral_y_reset op_stepover op_stepover_physical op_stock op_stock_reset "
      "op_tool op_type"},
    {4, "optype_labyrinth",
      "op_apply op_coolant op_cutdepth op_dir op_done op_engage op_entry op_feed op_ignoretool "
      "op_layergroup1 op_layergroup2 op_layergroup3 op_layergroup4 op_layergroup5 op_layergroup6 "
      "op_layergroup7 op_layergroup8 op_layergroup9 op_link_enable op_loadtool op_maxdepth "
      "op_maxdepth_reset op_maze_mirror_180 op_maze_mirror_90 op_maze_mirror_x op_maze_mirror_y "
      "op_maze_variance op_mindepth op_mindepth_reset op_name op_pad_enable op_rapidheight "
      "op_sort_enable op_speed op_stepover op_stepover_physical op_stock op_stock_reset op_tool "
      "op_type"},
    {5, "optype_stipple",
      "op_apply op_coolant op_dir op_done op_engage op_entry op_feed op_ignoretool "
      "op_layergroup1 op_layergroup2 op_layergroup3 op_layergroup4 op_layergroup5 op_layergroup6 "
      "op_layergroup7 op_layergroup8 op_layergroup9 op_loadtool op_mindepth op_mindepth_reset "
      "op_name op_rapidheight op_sort_enable op_speed op_stepover op_stepover_physical "
      "op_stip1_advec op_stip1_advec_reset op_stip_maxdia op_stip_mindia op_tool op_type"},
    {6, "optype_medialaxis",
      "op_apply op_contour_z op_contour_z_reset op_contourinput op_coolant op_cutdepth "
      "op_depthoffset op_depthoffset_reset op_dir op_done op_edges_enable op_engage op_entry "
      "op_feed op_ignoretool op_invertcontour op_layergroup1 op_layergroup2 op_layergroup3 "
      "op_layergroup4 op_layergroup5 op_layergroup6 op_layergroup7 op_layergroup8 op_layergroup9 "
      "op_link_enable op_loadtool op_maxdepth op_maxdepth_reset op_mindepth op_mindepth_reset "
      "op_name op_offset op_offset_reset op_rapidheight op_sort_disable op_speed op_tool op_type"},
    {7, "optype_horzmill",
      "op_apply op_coolant op_cutdepth op_dir op_done op_engage op_entry op_feed op_ignoretool "
      "op_layergroup1 op_layergroup2 op_layergroup3 op_layergroup4 op_layergroup5 op_layergroup6 "
      "op_layergroup7 op_layergroup8 op_layergroup9 op_link_disable op_loadtool op_maxdepth "
      "op_maxdepth_reset op_mindepth op_mindepth_reset op_name op_pad_enable op_rapidheight "
      "op_smoothing op_sort_enable op_speed op_stepover op_stepover_physical op_stepover_zero "
      "op_stock op_stock_reset op_tool op_type"},
    {8, "optype_profile",
      "op_apply op_contour_z op_contour_z_reset op_contourinput op_coolant op_cutdepth op_dir "
      "op_done op_edges_enable op_engage op_entry op_feed op_ignoretool op_invertcontour "
      "op_layergroup1 op_layergroup2 op_layergroup3 op_layergroup4 op_layergroup5 op_layergroup6 "
      "op_layergroup7 op_layergroup8 op_layergroup9 op_link_enable op_loadtool op_maxdepth "
      "op_maxdepth_reset op_mindepth op_mindepth_reset op_name op_offset op_offset_reset "
      "op_offset_toolrad op_outlinemode op_prof_tabs_reset op_prof_tabs_spacing op_prof_width "
      "op_prof_width_reset op_rapidheight op_sort_enable op_speed op_stepover "
      "op_stepover_physical op_tool op_type"},
    {9, "optype_conformal",
      "op_apply op_conf_perturb op_conf_smoothing op_coolant op_cutangle op_cutangle_reset "
      "op_cutdepth op_dir op_done op_engage op_entry op_feed op_ignoretool op_layergroup1 "
      "op_layergroup2 op_layergroup3 op_layergroup4 op_layergroup5 op_layergroup6 op_layergroup7 "
      "op_layergroup8 op_layergroup9 op_link_enable op_loadtool op_maxdepth op_maxdepth_reset "
      "op_mindepth op_mindepth_reset op_name op_pad_enable op_rapidheight op_sort_enable "
      "op_speed op_stepover op_stepover_physical op_stock op_stock_reset op_tool op_type"},
    {10, "optype_offset",
      "op_apply op_contour_z op_contour_z_reset op_contourinput op_coolant op_cutdepth op_dir "
      "op_done op_engage op_entry op_feed op_ignoretool op_invertcontour op_layergroup1 "
      "op_layergroup2 op_layergroup3 op_layergroup4 op_layergroup5 op_layergroup6 op_layergroup7 "
      "op_layergroup8 op_layergroup9 op_link_enable op_loadtool op_maxdepth op_maxdepth_reset "
      "op_mindepth op_mindepth_reset op_name op_offset op_offset_reset op_pad_enable "
      "op_rapidheight op_smoothing op_sort_enable op_speed op_stepover op_stepover_physical "
      "op_tool op_type"},
    {11, "optype_stipple2",
      "op_apply op_coolant op_dir op_done op_engage op_entry op_feed op_ignoretool "
      "op_layergroup1 op_layergroup2 op_layergroup3 op_layergroup4 op_layergroup5 op_layergroup6 "
      "op_layergroup7 op_layergroup8 op_layergroup9 op_loadtool op_mindepth op_mindepth_reset "
      "op_name op_rapidheight op_sort_enable op_speed op_stip2_dark op_stip2_light "
      "op_stip2_thresh op_stip_maxdia op_stip_mindia op_tool op_type"},
    {12, "optype_paths",
      "op_apply op_coolant op_cutdepth op_dir op_done op_engage op_entry op_feed op_ignoretool "
      "op_layergroup1 op_layergroup2 op_layergroup3 op_layergroup4 op_layergroup5 op_layergroup6 "
      "op_layergroup7 op_layergroup8 op_layergroup9 op_link_enable op_loadtool op_maxdepth "
      "op_maxdepth_reset op_mindepth op_mindepth_reset op_name op_pad_enable op_pathslayer "
      "op_pcut_followcanvas op_rapidheight op_sort_enable op_speed op_stock op_stock_reset "
      "op_tool op_type"},
    {13, "optype_tess",
      "op_apply op_coolant op_cutdepth op_dir op_done op_engage op_entry op_feed op_ignoretool "
      "op_layergroup1 op_layergroup2 op_layergroup3 op_layergroup4 op_layergroup5 op_layergroup6 "
      "op_layergroup7 op_layergroup8 op_layergroup9 op_link_enable op_loadtool op_maxdepth "
      "op_maxdepth_reset op_mindepth op_mindepth_reset op_name op_pad_enable op_rapidheight "
      "op_sort_enable op_speed op_stock op_stock_reset op_tess_cols op_tess_cuts op_tess_gap "
      "op_tess_nopartials op_tess_rows op_tess_shape op_tool op_type"},
    {14, "optype_troch",
      "op_apply op_coolant op_cutdepth op_dir op_done op_engage op_entry op_feed op_ignoretool "
      "op_layergroup1 op_layergroup2 op_layergroup3 op_layergroup4 op_layergroup5 op_layergroup6 "
      "op_layergroup7 op_layergroup8 op_layergroup9 op_link_enable op_loadtool op_maxdepth "
      "op_maxdepth_reset op_mindepth op_mindepth_reset op_name op_pad_enable op_rapidheight "
      "op_sort_enable op_speed op_stepover op_stepover_physical op_stock op_stock_reset op_tool "
      "op_type"},
    {15, "optype_troch2",
      "op_apply op_contour_z op_contour_z_reset op_contourinput op_coolant op_cutdepth op_dir "
      "op_done op_engage op_entry op_feed op_ignoretool op_invertcontour op_layergroup1 "
      "op_layergroup2 op_layergroup3 op_layergroup4 op_layergroup5 op_layergroup6 op_layergroup7 "
      "op_layergroup8 op_layergroup9 op_link_enable op_loadtool op_maxdepth op_maxdepth_reset "
      "op_mindepth op_mindepth_reset op_name op_offset op_offset_reset op_pad_enable "
      "op_rapidheight op_sort_enable op_speed op_stepover op_stepover_physical op_tool op_type"},
    {16, "optype_holedrill",
      "op_apply op_contour_z op_contour_z_reset op_contourinput op_coolant op_cutdepth "
      "op_diametererror op_dir op_done op_engage op_entry op_feed op_ignoretool op_layergroup1 "
      "op_layergroup2 op_layergroup3 op_layergroup4 op_layergroup5 op_layergroup6 op_layergroup7 "
      "op_layergroup8 op_layergroup9 op_loadtool op_maxdepth op_maxdepth_reset op_mindepth "
      "op_mindepth_reset op_name op_rapidheight op_retract_disable op_sort_enable "
      "op_speed op_tool op_type"},
    {17, "optype_fillet",
      "op_apply op_contour_z op_contour_z_reset op_contourinput op_coolant op_dir op_done "
      "op_engage op_entry op_feed op_ignoretool op_invertcontour op_layergroup1 op_layergroup2 "
      "op_layergroup3 op_layergroup4 op_layergroup5 op_layergroup6 op_layergroup7 op_layergroup8 "
      "op_layergroup9 op_link_enable op_loadtool op_maxdepth op_maxdepth_reset op_mindepth "
      "op_mindepth_reset op_name op_offset op_offset_reset op_rapidheight op_sort_enable "
      "op_speed op_stepover op_stepover_physical op_tool op_type"},
};

// Each type chosen in turn by New Operation: the entry is not applied, so
// New Operation takes it again. The editor shows the type's rows only.
TEST_F(OperationsRealRun, EachTypesEditorNames)
{
    for (const ops_typecase &c : ops_types) {
        SCOPED_TRACE(c.element);
        ASSERT_TRUE(openchooser()) << w->why << tail();
        // On a failed choice, the window's running state and any sanitizer report are added to the
        // message.
        ASSERT_TRUE(choose(c.type, c.element)) << w->why << " running " << w->running() << w->asanreport();
        ASSERT_TRUE(rest()) << w->why;
        std::string names;
        // The wait's result is ignored. If it times out, names keeps the last value read, possibly
        // empty, and the comparison below reports it.
        w->waitelements(
            [&](const realwindow_elements &e) {
                names = ops_editornames(e);
                return !names.empty();
            },
            ops_stepseconds);
        // With KERFMILL_PRINT_NAMES set, prints each type's names in the form the table above
        // uses.
        if (getenv("KERFMILL_PRINT_NAMES"))
            fprintf(stderr, "NAMES %d \"%s\"\n", c.type, names.c_str());
        EXPECT_EQ(names, c.names);
        // Only four of the editors are compared with goldens.
        if (c.type == 1 || c.type == 8 || c.type == 13 || c.type == 16)
            EXPECT_TRUE(w->matches(ops_golden("operations_editor" + std::to_string(c.type)), ops_masks(w->last),
                                   ops_screenseconds))
                << w->why;
    }
}

// A project of ten operations written by the program's own writer: tool 1,
// a paths-layer with a rectangle, and 2D Profile Milling from that layer
// with tabs first, then nine others.
bool ops_writeproject(const std::string &file)
{
    // Clears the in-process state before the project is built by hand.
    runproject_reset();
    // A false return from cam_settool ends the build with no file written.
    if (!cam_settool(1, "quarter flat", tool_cylinder, 1, 2, 0.25f, 1.0f, 0.0f, 1.5f, 20.0f))
        return false;
    // A negative slot means no layer could be allocated.
    const int slot = project_layeralloc(layer_paths);
    if (slot < 0)
        return false;
    project_layer &l = project.layers[slot];
    l.groups = 1;
    l.aspect = 1.0f;
    l.size[0] = l.size[1] = 4.0f;
    l.data.pth = path_new();
    // The rectangle is a square of side 1 centred on the origin, made from one curve of four knots
    // that is then closed.
    const int c = path_newcurve(l.data.pth);
    const float corners[4][3] = {{-0.5f, -0.5f, 0}, {-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}};
    for (const float *p : corners)
        path_prependknot(l.data.pth, c, p);
    l.data.pth->curves[c].closed = 1;
    // Bounds are computed after the knots are in, so they cover the square.
    layer_bounds(slot);
    // Profile milling comes first so that operation01 is the largest editor. The other nine add
    // further rows of different types.
    const int types[10] = {8, 1, 2, 3, 10, 13, 16, 6, 7, 17};
    for (int i = 0; i < 10; i++) {
        projop &e = project.ops[i];
        // snprintf cuts the long name to fit `e.name`. The first becomes "operation01 with a long
        // descriptive name".
        snprintf(e.name, sizeof(e.name), "operation%02d with a long descriptive name", i + 1);
        // Project entry i refers to `cam_ops[i]`, which is filled in next.
        e.camop = i;
        e.tool = 1;
        e.include = e.show = 1;
        camop &r = cam_ops[i];
        r.type = types[i];
        r.tool = 1;
        r.feed = 40, r.engagefeed = 20, r.speed = 12000;
        r.step = 0.05f, r.z_doc = 0.125f, r.z_max = 0.25f, r.z_safe = 0.1f;
        // The operations are written with a toolpath index of -1.
        r.toolpath = -1;
    }
    camop &profile = cam_ops[0];
    profile.flags = 0x0200 | 0x0010;
    // `aux[0]` holds the paths-layer's uid through opcodes_float, tying the profile to that layer.
    profile.aux[0] = opcodes_float(l.uid);
    // Each aux word packs two 16-bit codes: width in the low half and spacing in the high half.
    // The cast to uint32_t comes before the shift by 16.
    profile.aux[1] = opcodes_float((uint32_t)opcodes_encode(opcodes_width, 0.5f, 1.0f) |
                                   (uint32_t)opcodes_encode(opcodes_spacing, 3.0f, 1.0f) << 16);
    // Length is packed in the low half and height in the high half, the same way.
    profile.aux[2] = opcodes_float((uint32_t)opcodes_encode(opcodes_length, 0.5f, 1.0f) |
                                   (uint32_t)opcodes_encode(opcodes_height, 0.125f, 1.0f) << 16);
    // Only a positive result from project_write counts as written.
    bool written = project_write(file.c_str(), nullptr) > 0;
    // Types are zeroed and the project reset after writing, so this process holds no project while
    // the window runs its own from the file.
    for (int i = 0; i < 10; i++)
        cam_ops[i].type = 0;
    project_reset();
    return written;
}

// The largest editor open over ten rows: no draw list overflows.
TEST(OperationsRun, TenOperationsAndTheLargestEditorDrawWithoutOverflow)
{
    // A folder of its own, apart from the shared suite's start.
    testfolder work{"opsrun10"};
    const std::string file = (work.path / "ten.kfm").string();
    {
        // Keeps the writer's log out of the output, showing it only if writing fails.
        testlog_capture quiet;
        ASSERT_TRUE(ops_writeproject(file)) << quiet.text();
    }
    realwindow_options opt;
    // The window is started on the written file as its argument.
    opt.args = {file};
    realwindow win(opt);
    ASSERT_TRUE(win.started()) << win.why;
    // On failure, the whole log is printed to show how far loading got.
    ASSERT_TRUE(win.waitlog("...loaded '", ops_startseconds)) << win.why << "\n" << win.log();
    ASSERT_TRUE(win.element("projectmode_operations", ops_stepseconds)) << win.why;
    ASSERT_TRUE(win.click("projectmode_operations")) << win.why;
    ASSERT_TRUE(win.waitelements([](const realwindow_elements &e) { return e.mode == 3; }, ops_clickseconds))
        << win.why;
    // Clicks only if operation01 exists; otherwise the assertion fails with the reason.
    ASSERT_TRUE(win.element("operation01") && win.click("operation01")) << win.why;
    // The tab fields appear only for the profile operation written with its aux and flags, so
    // their presence shows the written settings were read back.
    ASSERT_TRUE(win.waitelements([](const realwindow_elements &e) { return e.find("op_prof_tabs_height"); },
                                 ops_clickseconds))
        << "the profile editor with its tab fields: " << win.why << win.tail();
    // The last row must still be named with the editor open.
    ASSERT_TRUE(win.element("operation10")) << win.why;
    ASSERT_TRUE(win.element("op_pathslayer")) << "the paths-layer picker: " << win.why;
    // The GL extension list names an overflow query: only the program's own
    // overflow lines count.
    std::istringstream lines(win.log());
    // Every log line is checked. A line mentioning overflow passes only when it also contains
    // "GL_".
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.find("overflow") == std::string::npos || line.find("GL_") != std::string::npos) << line;
    // The window must exit with status 0.
    EXPECT_EQ(win.end(), 0);
    // An empty sanitizer report is required.
    EXPECT_EQ(win.asanreport(), "");
}

} // namespace
