// The tutorials dialog, the tutorial bar and the text windows in the main
// window without a window: scripts from a scratch folder, message boxes
// answered by the recording table, the start's project recorded. Also the
// scripts this program ships: each parses and names real element names.
#include "mainwindowfixture.h"
#include "testfolder.h"

#include "cam/export.h"
#include "gui/tutorial.h"
#include "mainwindow/menus.h"
#include "mainwindow/tutorials.h"
#include "project/project.h"
#include "sys/config.h"
#include "sys/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Points the tutorial loader at a scratch folder holding an index and three scripts. A script
// gives title, description and project (0 for none, else a file in the folder), then four tokens
// per step. The three files become dialog rows 01 to 03.
class Tutorials : public MainWindow {
public:
    testfolder dir{"tutorialsdialog"};
    std::string folder;
    // The project hook lambda captures nothing, so it records into this static list, which is
    // cleared in SetUp.
    static inline std::vector<std::string> projects;

    void SetUp() override
    {
        MainWindow::SetUp();
        folder = dir.path.string();
        // tut_folder keeps the pointer, so the string it points into must stay alive in the
        // fixture for the whole test.
        tut_folder = folder.c_str();
        tut_current = -1;
        projects.clear();
        // A start without a project file reaches the hook with a null path, recorded here as
        // "new".
        tut_projecthook = [](const char *path) { projects.push_back(path ? path : "new"); };
        tutorials_dialogstate = {-1, 0.0f};
        write("index.txt", "three.txt empty.txt eight.txt");
        // Tutorial 01 has 3 steps and a description spanning two lines. Tutorial 02 has none, so
        // it can never start. Tutorial 03 has 8 steps and names x.kfm.
        write("three.txt", "\"Three\" \"three steps\nof text\" 0" + steps(3));
        write("empty.txt", "\"Empty\" \"no steps\" 0");
        write("eight.txt", "\"Eight\" \"eight steps\" \"x.kfm\"" + steps(8));
    }
    void TearDown() override
    {
        // A running tutorial is stopped before its records are freed. The default folder "tuts" is
        // then restored for later suites.
        if (tut_current >= 0)
            tut_stop();
        tut_freerecords();
        tut_folder = "tuts";
        MainWindow::TearDown();
    }
    void write(const std::string &name, const std::string &text)
    {
        std::ofstream(dir.path / name, std::ios::binary) << text;
    }
    static std::string steps(int n)
    {
        std::string s;
        // Every step names projectmode_tools, an element that the window always lays out.
        for (int i = 0; i < n; i++)
            s += " \"Step " + std::to_string(i + 1) + "\" \"do this\" projectmode_tools 0";
        return s;
    }
    void opendialog()
    {
        menus_opentutorials();
        harness_frame();
    }
    static bool drawn(const std::string &text)
    {
        return std::any_of(harness_rec.texts.begin(), harness_rec.texts.end(),
                           [&](const rec_text &t) { return t.text == text; });
    }
    // Runs tutorial index at step, the dialog closed, a frame drawn.
    void running(int index, int step)
    {
        opendialog();
        // Answer 1 accepts the start question. gui_tutorialstep takes a 0-based index, so step 0
        // is drawn as "1 / 8".
        harness_rec.boxanswer = 1;
        gui_starttutorial(index);
        gui_tutorialstep(step);
        harness_frame();
    }
};

TEST_F(Tutorials, StartWaitsForASelectionWithSteps)
{
    opendialog();
    ASSERT_EQ(gui_dialogid, 28);
    EXPECT_TRUE(drawn("Select a tutorial to view its description.\nClick 'Start' to begin the selected tutorial."));
    EXPECT_FALSE(harness_present("tutorials_start"));
    EXPECT_TRUE(harness_present("tutorial03"));
    EXPECT_TRUE(drawn("03"));
    // The third row's step count column shows 8.
    EXPECT_TRUE(drawn("8")) << "the step count of the third";
    struct Case {
        const char *row;
        int selected, start;
        const char *description;
    };
    // Start is offered only for a selected tutorial with steps. A second click on the selected row
    // deselects it, and the row then shows no description.
    const Case cases[] = {
        {"tutorial01", 0, 1, "three steps\nof text"},
        {"tutorial02", 1, 0, "no steps"},
        {"tutorial02", -1, 0, nullptr}, // a click on the selected row deselects it
        {"tutorial03", 2, 1, "eight steps"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        ASSERT_TRUE(harness_click(c.row));
        harness_frame();
        EXPECT_EQ(tutorials_dialogstate.selected, c.selected);
        EXPECT_EQ(harness_present("tutorials_start"), c.start == 1);
        if (c.description) {
            EXPECT_TRUE(drawn(c.description));
        }
    }
    // Cancel closes dialog 28 and also forgets the selection.
    ASSERT_TRUE(harness_click("tutorials_cancel"));
    EXPECT_EQ(gui_dialogid, 0);
    EXPECT_EQ(tutorials_dialogstate.selected, -1);
}

TEST_F(Tutorials, StartAsksThenEntersTheCanvasMode)
{
    struct Case {
        const char *row;
        int answer;
        const char *project;
    };
    // Answer 0 starts nothing, so the dialog stays open and the mode stays 3. A yes records "new"
    // for a script without a project. For tutorial 03, a path starting with '/' is compared as the
    // script folder plus that path.
    const Case cases[] = {{"tutorial01", 0, nullptr}, {"tutorial01", 1, "new"}, {"tutorial03", 1, "/x.kfm"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.row) + " answer " + std::to_string(c.answer));
        // Mode 3 and side panel 6 are set first so that the yes cases show that the start itself
        // moves to mode 1 with panel 0.
        projectmode = 3;
        gui_sidepanel = 6;
        projects.clear();
        tutorials_dialogstate.selected = -1;
        opendialog();
        ASSERT_TRUE(harness_click(c.row));
        harness_frame();
        harness_rec.boxes.clear();
        harness_rec.boxanswer = c.answer;
        ASSERT_TRUE(harness_click("tutorials_start"));
        ASSERT_EQ(harness_rec.boxes.size(), 1u);
        EXPECT_EQ(harness_rec.boxes[0].substr(0, 15), "Start Tutorial|");
        if (!c.project) {
            EXPECT_EQ(tut_current, -1);
            EXPECT_EQ(gui_dialogid, 28);
            EXPECT_EQ(projectmode, 3);
            EXPECT_TRUE(projects.empty());
            continue;
        }
        EXPECT_EQ(tut_current, tutorials_dialogstate.selected);
        EXPECT_EQ(projectmode, 1);
        EXPECT_EQ(gui_sidepanel, 0);
        EXPECT_EQ(gui_dialogid, 0);
        EXPECT_EQ(tut_stepindex, 0);
        ASSERT_EQ(projects.size(), 1u);
        EXPECT_EQ(projects[0], c.project[0] == '/' ? folder + c.project : c.project);
        EXPECT_TRUE(log.contains("started tutorial["));
        // The started tutorial is stopped so that the next case starts from none running.
        tut_stop();
    }
}

// A tutorial's start replaces the project after its question: while
// another project would wait for running work, Start is a label, so that
// nobody agrees to lose the project and is then kept waiting.
TEST_F(Tutorials, StartIsALabelWhileAnotherProjectWouldWait)
{
    struct Case {
        const char *what;
        std::atomic<int32_t> &flag;
    };
    // Each case holds a reference to a live busy flag. It is raised for one frame, during which
    // Start must be a label, and then lowered.
    const Case cases[] = {{"an export", export_busy}, {"step images", project.ops[1].simbusy}};
    opendialog();
    ASSERT_TRUE(harness_click("tutorial01"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.flag = 1;
        harness_frame();
        EXPECT_FALSE(harness_present("tutorials_start"));
        c.flag = 0;
        harness_frame();
        EXPECT_TRUE(harness_present("tutorials_start"));
    }
}

TEST_F(Tutorials, EachOpeningReadsTheScriptsAgain)
{
    // The count is taken before opening. The first opening frees 0 records again; the second frees
    // the 3 just loaded. Both openings load 3, and the rewritten title shows that the file was
    // read again.
    const int freed = log.count("freed 0 tutorials"); // the fixture's own start frees the records once
    opendialog();
    gui_setdialog(0);
    write("three.txt", "\"Renamed\" \"D\" 0");
    opendialog();
    EXPECT_EQ(log.count("freed 0 tutorials"), freed + 1);
    EXPECT_EQ(log.count("freed 3 tutorials"), 1);
    EXPECT_EQ(log.count("...loaded 3 tutorials ("), 2);
    EXPECT_TRUE(drawn("Renamed"));
}

// The bar lies centred over the view area, 277 px above the bottom.
TEST_F(Tutorials, BarSitsOverTheViewArea)
{
    // With a 1600 by 900 drawable and panels of 280 and 360, the view area spans x from 280 to
    // 1240. The bar's top lies at 900 - 277 = 623, and 440 is the left edge of a bar centred in
    // that span.
    sys_drawable[0] = 1600;
    sys_drawable[1] = 900;
    cfg_seti(cfg_leftpanelwidth, 280);
    cfg_seti(cfg_rightpanelwidth, 360);
    running(2, 0);
    std::vector<rec_element> bar = inwindow(tutorials_barid);
    ASSERT_FALSE(bar.empty());
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (const rec_element &e : bar) {
        x0 = std::min(x0, e.rect.x);
        y0 = std::min(y0, e.rect.y);
        x1 = std::max(x1, e.rect.x + e.rect.w);
        y1 = std::max(y1, e.rect.y + e.rect.h);
    }
    // Elements sit inside the bar's frame by spacing, border and padding, plus 1 pixel of slack,
    // so their outer box may start up to that far in.
    const float inset = (float)(gui_spacing + gui_borderwidth + gui_padding) + 1.0f;
    EXPECT_GE(x0, 440.0f);
    EXPECT_LE(x0, 440.0f + inset);
    EXPECT_GE(y0, 623.0f);
    EXPECT_LE(y0, 623.0f + inset);
    EXPECT_LE(x1, 440.0f + tutorials_barwidth);
    EXPECT_LE(y1, 623.0f + tutorials_barheight);
    EXPECT_TRUE(drawn("Tutorial #03: Eight"));
    EXPECT_TRUE(drawn("[ Step 1 ]\n\ndo this"));
    EXPECT_TRUE(drawn("1 / 8"));
}

TEST_F(Tutorials, PrevAndNextStopAtTheEnds)
{
    struct Case {
        int from;
        const char *button;
        bool shift;
        int to;
    };
    // Steps are indices 0 to 7. Shift with Next jumps to the last step and Shift with Prev to the
    // first. Prev is absent at 0 and Next at 7, which the presence checks confirm for each result.
    const Case cases[] = {
        {0, "tutorial_next", false, 1}, {3, "tutorial_next", true, 7}, {6, "tutorial_prev", false, 5},
        {6, "tutorial_prev", true, 0},  {1, "tutorial_prev", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " " + c.button + (c.shift ? " with Shift" : ""));
        running(2, c.from);
        if (c.shift)
            harness_press(key_shift);
        ASSERT_TRUE(harness_click(c.button));
        if (c.shift)
            harness_release(key_shift);
        harness_frame();
        EXPECT_EQ(tut_stepindex, c.to);
        EXPECT_EQ(harness_present("tutorial_prev"), c.to > 0);
        EXPECT_EQ(harness_present("tutorial_next"), c.to < 7);
        EXPECT_TRUE(drawn(std::to_string(c.to + 1) + " / 8"));
        tut_stop();
    }
}

// Each of the bar's words has its pictogram before it, as a button and as
// the plain label it becomes at an end; Prev and Next had an empty space.
TEST_F(Tutorials, BarWordsHaveTheirPictograms)
{
    // Steps 0, 3 and 7 cover the first step, where Prev is a label, the middle, and the last step,
    // where Next is a label.
    for (int step : {0, 3, 7}) {
        SCOPED_TRACE(step);
        running(2, step);
        for (const char *word : {"Prev", "Next", "Done"}) {
            const harness_wordglyph g = harness_glyphbefore(word);
            ASSERT_NE(g.word, nullptr) << word;
            EXPECT_NE(g.glyph, nullptr) << word << " has no pictogram";
        }
        tut_stop();
    }
}

TEST_F(Tutorials, DoneAsksExceptOnTheLastStep)
{
    struct Case {
        int step, answer;
        bool asked, ends;
    };
    // On the last step (7) Done ends without asking. On step 3 it asks: answer 0 keeps tutorial 2
    // running, answer 1 ends it. After the end, the step texture is -1 and no bar is drawn.
    const Case cases[] = {{7, 0, false, true}, {3, 0, true, false}, {3, 1, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        running(2, c.step);
        harness_rec.boxes.clear();
        harness_rec.boxanswer = c.answer;
        ASSERT_TRUE(harness_click("tutorial_done"));
        EXPECT_EQ(harness_rec.boxes.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(harness_rec.boxes[0], "Interactive Tutorial|Are you sure you want to exit the tutorial?|2|5");
        }
        EXPECT_EQ(tut_current, c.ends ? -1 : 2);
        if (c.ends) {
            EXPECT_EQ(tut_steptexture, -1);
            harness_frame();
            EXPECT_TRUE(inwindow(tutorials_barid).empty()) << "no bar once the tutorial ended";
        } else {
            tut_stop();
        }
    }
    // Each case stops tutorial 2 once, by Done or by the explicit stop, so three stops are logged.
    EXPECT_EQ(log.count("stopping tutorial 2"), 3);
}

// The three openers, and what a scroll of 0 and of 1 shows.
TEST_F(Tutorials, TextWindowsScrollToTheirLastLineAndNoFurther)
{
    static const char *const fits[] = {"first", "second", "third"};
    struct Case {
        void (*open)();
        const char *title;
        int icon, count;
        float width, height;
    };
    // A count of 0 skips the line-count check, as for About. The Fits case builds its window
    // directly, with three lines that fit.
    const Case cases[] = {
        {textwindow_about, "About", 96, 0, 600.0f, 250.0f},
        {textwindow_pathsedit, "Edit Paths Help", 98, 31, 550.0f, 350.0f},
        {textwindow_manualbrush, "Manual Brush", 98, 10, 600.0f, 250.0f},
        {[] { textwindow_open("Fits", 98, fits, 3, 400.0f, 250.0f); }, "Fits", 98, 3, 400.0f, 250.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        c.open();
        EXPECT_EQ(gui_dialogid, 19);
        EXPECT_STREQ(textwindow.title, c.title);
        EXPECT_EQ(textwindow.icon, c.icon);
        if (c.count) {
            EXPECT_EQ(textwindow.count, c.count);
        }
        EXPECT_EQ(gui_dialogsize[0], c.width);
        harness_frame();
        harness_frame();
        EXPECT_TRUE(drawn(c.title));
        EXPECT_EQ(gui_dialogsize[1], c.height) << "the window keeps its opener's height";
        // Rows that fit equal the height less the title and 30 px, divided by the row height.
        // Scroll 0 shows rows 0 up to that count. Scroll 1 starts at max(0, count - visible), so
        // lines that all fit still start at row 0.
        const int visible = (int)((c.height - dialogs_titleheight - 30.0f) / textwindow_rowheight);
        for (float scroll : {0.0f, 1.0f}) {
            textwindow.scroll = scroll;
            harness_frame();
            const int first = scroll == 0.0f ? 0 : std::max(0, textwindow.count - visible);
            for (int i = 0; i < textwindow.count; i++) {
                const std::string line = textwindow.lines[i];
                // Empty lines are skipped because a drawn lone space cannot tell one line from
                // another. Each line is drawn after a leading space.
                if (line.empty())
                    continue;
                EXPECT_EQ(drawn(" " + line), i >= first && i < first + visible) << scroll << ": " << line;
            }
        }
        ASSERT_TRUE(harness_click("textwindow_done"));
        EXPECT_EQ(gui_dialogid, 0);
    }
}

// "About" thanks the libraries this build links, each with its role, and
// none it does not.
TEST_F(Tutorials, AboutNamesTheLinkedLibraries)
{
    int count = 0;
    const char *const *lines = textwindow_aboutlines(&count);
    std::vector<std::string> about(lines, lines + count);
    EXPECT_EQ(about[1].rfind(" Version:\tv1.86b", 0), 0u) << about[1];
    for (const char *library : {"SDL2", "SDL2_image", "FreeType", "libcurl", "zlib", "libpng", "cairo", "fontconfig",
                                "libxml2", "SVG++", "Font Awesome"}) {
        auto at = std::find(about.begin(), about.end(), std::string("\t") + library);
        ASSERT_NE(at, about.end()) << library;
        ASSERT_NE(at + 1, about.end());
        EXPECT_EQ(at[1].rfind("\t- ", 0), 0u) << library;
    }
    for (const std::string &line : about)
        for (const char *absent : {"NanoSVG", "MiniZ", "TinyExpr", "FiniteStateEntropy", "JPEG writer"}) {
            EXPECT_EQ(line.find(absent), std::string::npos) << line;
        }
}

// The shipped scripts, read from the source tree: no error entry, steps that
// name formatted elements, and the pictures and projects they name present.
TEST(ShippedTutorials, ParseAndNameRealElements)
{
    namespace fs = std::filesystem;
    // The scripts are read from the source tree, not the install. An entry with "( ERROR" in its
    // title marks a script that failed to parse.
    const std::string folder = (fs::path(KERFMILL_TESTS_DIR) / ".." / "data" / "tuts").string();
    testlog_capture log;
    tut_folder = folder.c_str();
    tut_freeall();
    ASSERT_GE(tut_count, 1);
    for (int i = 0; i < tut_count; i++) {
        const tut_script &s = tut_scripts[i];
        SCOPED_TRACE(s.name);
        EXPECT_EQ(std::string(s.name).find("( ERROR"), std::string::npos) << s.description;
        EXPECT_GT(s.stepcount, 0);
        if (s.project) {
            EXPECT_TRUE(fs::exists(fs::path(folder) / s.project)) << s.project;
        }
        for (int k = 0; k < s.stepcount; k++) {
            const tut_step &step = s.steps[k];
            ASSERT_NE(step.element, nullptr) << "step " << k + 1;
            // Every step must name an element with no '%' left in it and have both texts. Any
            // named picture or project must exist in the folder.
            EXPECT_EQ(std::string(step.element).find('%'), std::string::npos) << step.element;
            EXPECT_TRUE(step.text1 && step.text2) << "step " << k + 1;
            if (step.image) {
                EXPECT_TRUE(fs::exists(fs::path(folder) / step.image)) << step.image;
            }
        }
    }
    // Loading must log no failure. The records are freed and the default folder is restored so
    // that later tests read "tuts".
    EXPECT_FALSE(log.contains("...failed"));
    tut_freerecords();
    tut_folder = "tuts";
}

} // namespace
