// Tutorials without a window: the index and scripts read from a scratch
// folder (what ends a list, what an error entry says, the capacities), the
// clamped step change, the element match, a reload under a running tutorial
// and the start with its box and hooks.
#include "guiharness.h"
#include "testfolder.h"
#include "testlog.h"

#include "gui/dialog.h"
#include "sys/mem.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Fixture that sets the scratch folder as tut_folder with no tutorial running; TearDown also
// clears both hooks and the dialog id so one test cannot leave them for the next.
struct TutorialFiles : testing::Test {
    testfolder dir{"tutorials"};
    std::string folder;
    testlog_capture log;

    void SetUp() override
    {
        harness_start();
        folder = dir.path.string();
        tut_folder = folder.c_str();
        tut_current = -1;
        tut_stepindex = 0;
    }
    void TearDown() override
    {
        tut_current = -1;
        tut_freerecords();
        tut_folder = "tuts";
        tut_enterhook = nullptr;
        tut_projecthook = nullptr;
        gui_dialogid = 0;
        harness_stop();
    }
    // Binary mode keeps the CR and LF bytes of the broken-script cases exactly as written, so the
    // reader's line counting sees them unchanged.
    void write(const std::string &name, const std::string &text)
    {
        std::ofstream(dir.path / name, std::ios::binary) << text;
    }
    // A script of n steps, each naming element "e<i>" and no image.
    static std::string steps(int n)
    {
        // The header is name, description and 0 for no project; each step is two quoted texts, a
        // bare element token e<i> and 0 for no image.
        std::string s = "\"Steps\" \"many steps\" 0\n";
        for (int i = 0; i < n; i++)
            s += "\"t" + std::to_string(i) + "\" \"u\" e" + std::to_string(i) + " 0\n";
        return s;
    }
    void load()
    {
        // Freeing first makes each load start from empty records rather than adding to the
        // previous case's.
        tut_freerecords();
        tut_loadall();
    }
};

TEST_F(TutorialFiles, IndexEndsAtTheFirstTokenThatIsNotText)
{
    write("a.txt", "\"A\" \"first\" 0");
    write("b.txt", "\"B\" \"second\" 0");
    write("c.txt", "\"C\" \"third\" 0");
    // The comment line is skipped, the quoted "a.txt" and the bare b.txt are both read, and the
    // number 7 ends the list, so c.txt is never loaded: two scripts.
    write("index.txt", "// the scripts\n\"a.txt\" b.txt 7 \"c.txt\"\n");
    load();
    ASSERT_EQ(tut_count, 2);
    EXPECT_STREQ(tut_scripts[0].name, "A");
    EXPECT_STREQ(tut_scripts[1].description, "second");
    EXPECT_TRUE(log.contains("...indexed 2 tutorial scripts"));
    EXPECT_TRUE(log.contains("...loaded 2 tutorials ("));
    // Loading alone sets no step count; that belongs to a running tutorial.
    EXPECT_EQ(tut_stepcount, 0);
}

TEST_F(TutorialFiles, MissingIndexIsAnErrorAndNoTutorials)
{
    load();
    EXPECT_EQ(tut_count, 0);
    // With no index.txt the script array stays null, not an empty allocation.
    EXPECT_EQ(tut_scripts, nullptr);
    EXPECT_TRUE(log.contains("[ ERROR ] Failed to load tutorial script index!"));
}

TEST_F(TutorialFiles, ScriptFields)
{
    struct Step {
        const char *text1, *text2, *element, *image;
    };
    struct Case {
        const char *what, *text, *project;
        std::vector<Step> steps;
    };
    // A number in the project slot means no project; a number in the image slot is consumed, so
    // the next step starts at "u1"; 0 as element gives null; a malformed step stops the reader,
    // keeping only the complete steps before it; a step cut off by the end of file keeps its texts
    // with null element and image.
    const Case cases[] = {
        {"a number for the project", "\"N\" \"D\" 5 \"t1\" \"t2\" e1 \"i.png\"", nullptr,
         {{"t1", "t2", "e1", "i.png"}}},
        {"a number for the image is used up", "\"N\" \"D\" \"p.kfm\" \"t1\" \"t2\" e1 3 \"u1\" \"u2\" e2 \"j.png\"",
         "p.kfm", {{"t1", "t2", "e1", nullptr}, {"u1", "u2", "e2", "j.png"}}},
        {"an empty element", "\"N\" \"D\" 0 \"t1\" \"t2\" 0 0", nullptr, {{"t1", "t2", nullptr, nullptr}}},
        {"an unterminated quote", "\"N\" \"D\" 0 \"a\" \"b\" e1 0 \"c\" \"d\" e2 \"open", nullptr,
         {{"a", "b", "e1", nullptr}}},
        {"a stray '#' where a step starts", "\"N\" \"D\" 0 \"a\" \"b\" e1 0 # \"c\" \"d\" e2 0", nullptr,
         {{"a", "b", "e1", nullptr}}},
        {"an unknown character inside a step", "\"N\" \"D\" 0 \"a\" \"b\" e1 0 \"c\" \x01 e2 0", nullptr,
         {{"a", "b", "e1", nullptr}}},
        {"an unknown character for the project", "\"N\" \"D\" \x01 \"a\" \"b\" e1 0", nullptr, {}},
        {"the file ends inside a step", "\"N\" \"D\" 0 \"a\" \"b\"", nullptr, {{"a", "b", nullptr, nullptr}}},
    };
    write("index.txt", "s.txt");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write("s.txt", c.text);
        load();
        // Each case rewrites s.txt and reloads, so the single index entry always yields one
        // script.
        ASSERT_EQ(tut_count, 1);
        const tut_script &s = tut_scripts[0];
        EXPECT_STREQ(s.name, "N");
        EXPECT_STREQ(s.description, "D");
        EXPECT_STREQ(s.project, c.project);
        ASSERT_EQ(s.stepcount, (int)c.steps.size());
        for (size_t i = 0; i < c.steps.size(); i++) {
            EXPECT_STREQ(s.steps[i].text1, c.steps[i].text1);
            EXPECT_STREQ(s.steps[i].text2, c.steps[i].text2);
            EXPECT_STREQ(s.steps[i].element, c.steps[i].element);
            EXPECT_STREQ(s.steps[i].image, c.steps[i].image);
        }
        EXPECT_TRUE(log.contains("...parsed " + std::to_string(c.steps.size()) + " steps (s.txt)"));
    }
}

TEST_F(TutorialFiles, BrokenScriptsBecomeErrorEntries)
{
    struct Case {
        const char *file, *text, *name, *description, *logline;
    };
    // CR LF and LF CR each end one line.
    const Case cases[] = {
        {"missing.txt", nullptr, "( ERROR: missing.txt )", "failed to load\n\"missing.txt\"",
         "...failed to load tutorial (missing.txt)"},
        {"name.txt", "\r\n\n\r5 \"D\"", "( ERROR: name.txt )", "failed to parse name\n\"name.txt\":03",
         "...failed to parse tutorial name (name.txt:03)"},
        {"description.txt", "\"Name\"\n\r\r\n\n#", "( ERROR: description.txt )",
         "failed to parse description\n\"description.txt\":04",
         "...failed to parse tutorial description (description.txt:04)"},
    };
    std::string index;
    for (const Case &c : cases) {
        if (c.text)
            write(c.file, c.text);
        index += std::string("\"") + c.file + "\" ";
    }
    write("good.txt", "\"Good\" \"fine\" 0 \"a\" \"b\" e 0");
    write("index.txt", index + "\"good.txt\"");
    load();
    // Each broken script keeps its slot as an error entry with no steps, and the scripts after it
    // still load, so good.txt is the fourth.
    ASSERT_EQ(tut_count, 4);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(cases[i].file);
        EXPECT_STREQ(tut_scripts[i].name, cases[i].name);
        EXPECT_STREQ(tut_scripts[i].description, cases[i].description);
        EXPECT_EQ(tut_scripts[i].stepcount, 0);
        EXPECT_TRUE(log.contains(cases[i].logline));
    }
    EXPECT_STREQ(tut_scripts[3].name, "Good");
    EXPECT_EQ(tut_scripts[3].stepcount, 1);
}

// The records hold 100 scripts and 256 steps: more is logged once and left.
TEST_F(TutorialFiles, CapacitiesStopTheReader)
{
    // 200 index entries of a 300-step script: the reader keeps 100 scripts of 256 steps each, logs
    // the index overflow once and the step overflow once per kept script, 100 times.
    write("big.txt", steps(300));
    std::string index;
    for (int i = 0; i < 200; i++)
        index += "big.txt ";
    write("index.txt", index);
    load();
    ASSERT_EQ(tut_count, 100);
    EXPECT_EQ(log.count("...tutorial index holds more than 100 scripts"), 1);
    for (int i = 0; i < tut_count; i++)
        ASSERT_EQ(tut_scripts[i].stepcount, 256) << i;
    EXPECT_STREQ(tut_scripts[0].steps[255].element, "e255");
    EXPECT_EQ(log.count("...big.txt: steps beyond 256 ignored"), 100);
}

TEST_F(TutorialFiles, StepIsHeldToTheScript)
{
    write("s.txt", steps(5));
    write("index.txt", "s.txt");
    load();
    tut_current = 0;
    tut_stepcount = 5;
    struct Case {
        int asked, shown;
    };
    // -3 is held to 0, and both 999 and 5 to 4, the last of five steps; the log shows the step
    // counted from 1.
    const Case cases[] = {{-3, 0}, {2, 2}, {999, 4}, {5, 4}};
    for (const Case &c : cases) {
        gui_tutorialstep(c.asked);
        EXPECT_EQ(tut_stepindex, c.shown) << c.asked;
        EXPECT_TRUE(log.contains("tutorial step " + std::to_string(c.shown + 1) + "/5")) << c.asked;
    }
    EXPECT_EQ(tut_steptexture, -1) << "steps without image make no texture";
}

// A step names the formatted element; its pattern matches nothing. Without
// the test registry a name is formatted only when its literal start agrees
// with the step's element: the same matches either way.
TEST_F(TutorialFiles, StepNamesTheFormattedElement)
{
    struct Case {
        const char *element;
        int matches;
    };
    // Only the formatted name "op01_exclude" and the literal "tool_apply" match; the raw pattern,
    // another width or case, a prefix, a longer name and an empty element match nothing.
    const Case cases[] = {{"op%02d_exclude", 0}, {"op01_exclude", 1}, {"op1_exclude", 0}, {"OP01_EXCLUDE", 0},
                          {"op01_exclud", 0},    {"tool_apply", 1},   {"tool_app", 0},    {"tool_applyx", 0},
                          {"", 0}};
    write("index.txt", "s.txt");
    // Element 5 is named from the pattern with the argument 1 and element 6 with a plain literal,
    // both in one row.
    harness_scene = [] {
        gui_beginwindow(1, 0, 0, 800, 600, 1, nullptr);
        gui_rowsector(3, 100.0, 100.0, 1.0);
        gui_elementid("op%02d_exclude", 1);
        gui_element(5, {0, 0, 100, 20}, 0);
        gui_popframe(0);
        gui_elementid("tool_apply");
        gui_element(6, {100, 0, 100, 20}, 0);
        gui_popframe(0);
        gui_endwindow();
    };
    // Each case runs once with harness_hook set as gui_elementhook and once without it, expecting
    // the same counts both times.
    for (bool registry : {true, false}) {
        gui_elementhook = registry ? harness_hook : nullptr;
        for (const Case &c : cases) {
            write("s.txt", std::string("\"N\" \"D\" 0 \"a\" \"b\" \"") + c.element + "\" 0");
            load();
            tut_current = 0;
            tut_stepcount = 1;
            gui_tutorialstep(0);
            // A frame draws the scene, so the step's element is checked against each named element
            // and counted in tut_highlightseen.
            harness_frame();
            EXPECT_EQ(tut_highlightseen, c.matches) << c.element << (registry ? " with" : " without") << " registry";
        }
    }
}

TEST_F(TutorialFiles, EachReloadReadsTheScriptsAgain)
{
    write("index.txt", "s.txt");
    write("s.txt", "\"Before\" \"D\" 0");
    // tut_freeall frees the current records and then reads the index and scripts again: the first
    // call frees 0 tutorials, the second frees 1 with its 0 steps, and each loads one.
    tut_freeall();
    EXPECT_STREQ(tut_scripts[0].name, "Before");
    write("s.txt", "\"After\" \"D\" 0");
    tut_freeall();
    EXPECT_STREQ(tut_scripts[0].name, "After");
    EXPECT_EQ(log.count("freed 0 tutorials"), 1);
    EXPECT_EQ(log.count("freed 1 tutorials"), 1);
    EXPECT_EQ(log.count("...freed 0 steps (tutorial 00)"), 1);
    EXPECT_EQ(log.count("...loaded 1 tutorials ("), 2);
}

// A reload that takes the running tutorial's script or steps away ends it
// or holds its step to what is left.
TEST_F(TutorialFiles, ReloadUnderARunningTutorial)
{
    struct Case {
        const char *what;
        int scripts, steps, running, step;
        int ends, shown;
    };
    // One script left makes the running index 1 out of range, and a script with 0 steps cannot
    // hold it, so both end the tutorial; with 5 steps, step 8 is held to 4; with 10 steps it stays
    // at 8.
    const Case cases[] = {
        {"the script is gone", 1, 5, 1, 0, 1, 0},
        {"the script lost its steps", 3, 0, 1, 0, 1, 0},
        {"fewer steps", 3, 5, 1, 8, 0, 4},
        {"as many steps", 3, 10, 1, 8, 0, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string index;
        for (int i = 0; i < 3; i++) {
            write("s" + std::to_string(i) + ".txt", steps(10));
            index += "s" + std::to_string(i) + ".txt ";
        }
        write("index.txt", index);
        tut_freeall();
        tut_current = c.running;
        tut_stepcount = 10;
        gui_tutorialstep(c.step);
        index.clear();
        for (int i = 0; i < c.scripts; i++) {
            write("s" + std::to_string(i) + ".txt", steps(c.steps));
            index += "s" + std::to_string(i) + ".txt ";
        }
        write("index.txt", index);
        // Only the log written by this reload is searched, so a "stopping tutorial" line from an
        // earlier case cannot satisfy the check.
        const size_t before = log.text().size();
        tut_freeall();
        const std::string after = log.text().substr(before);
        if (c.ends) {
            EXPECT_EQ(tut_current, -1);
            EXPECT_EQ(tut_stepindex, 0);
            EXPECT_NE(after.find("stopping tutorial " + std::to_string(c.running)), std::string::npos);
        } else {
            EXPECT_EQ(tut_current, c.running);
            EXPECT_EQ(tut_stepcount, c.steps);
            EXPECT_EQ(tut_stepindex, c.shown);
        }
        // Clearing the running index keeps the next case's first reload from acting on this case's
        // tutorial.
        tut_current = -1;
    }
}

// Fixture that records the hook calls in order, loads plain.txt (two steps, no project) and
// project.txt (one step, x.kfm), and sets dialog id 28 so a start can be seen clearing it.
struct TutorialStart : TutorialFiles {
    // Static, because the hooks are captureless lambdas and cannot reach the fixture object.
    static inline std::vector<std::string> calls;
    void SetUp() override
    {
        TutorialFiles::SetUp();
        calls.clear();
        tut_enterhook = [] { calls.push_back("enter"); };
        tut_projecthook = [](const char *path) { calls.push_back(path ? std::string("load ") + path : "new"); };
        write("index.txt", "plain.txt project.txt");
        write("plain.txt", "\"Plain\" \"D\" 0 \"a\" \"b\" e1 0 \"c\" \"d\" e2 0");
        write("project.txt", "\"Project\" \"D\" \"x.kfm\" \"a\" \"b\" e1 0");
        tut_freeall();
        gui_dialogid = 28;
    }
};

TEST_F(TutorialStart, YesStartsAtStepOneWithItsProject)
{
    struct Case {
        int index;
        std::string project;
        int steps;
    };
    // The project hook gets the tutorial folder joined with the script's project name; a script
    // without one calls it with a null path, recorded as "new".
    const Case cases[] = {{0, "new", 2}, {1, "load " + folder + "/x.kfm", 1}};
    for (const Case &c : cases) {
        calls.clear();
        gui_dialogid = 28;
        gui_highlightrect = {1, 1, 1, 1};
        tut_stepindex = 7;
        harness_rec.boxes.clear();
        // The harness answers the confirmation box with 1, taken as yes.
        harness_rec.boxanswer = 1;
        gui_starttutorial(c.index);
        ASSERT_EQ(harness_rec.boxes.size(), 1u);
        EXPECT_EQ(harness_rec.boxes[0],
                  "Start Tutorial|Starting a tutorial will discard the current project. Are you sure?|2|5");
        EXPECT_EQ(tut_current, c.index);
        EXPECT_EQ(tut_stepindex, 0);
        EXPECT_EQ(tut_stepcount, c.steps);
        EXPECT_EQ(gui_highlightrect.w, 0.0f);
        EXPECT_EQ(gui_dialogid, 0);
        // The enter hook runs before the project hook.
        EXPECT_EQ(calls, (std::vector<std::string>{"enter", c.project}));
        EXPECT_TRUE(log.contains("started tutorial[" + std::to_string(c.index) + "] \"" +
                                 tut_scripts[c.index].name + "\" steps:" + std::to_string(c.steps)));
        // Stopping here makes the next case start with no tutorial running.
        tut_stop();
    }
}

TEST_F(TutorialStart, NoOrABadIndexChangesNothing)
{
    struct Case {
        int answer, index;
        const char *error;
    };
    // Answer 0 declines; indices 2 and -1 lie outside the two scripts and log an error; in every
    // case no tutorial starts, no hook runs and the dialog id stays 28.
    const Case cases[] = {{0, 0, nullptr}, {1, 2, "gui_starttutorial: out of range tutorial index=2"},
                          {1, -1, "gui_starttutorial: out of range tutorial index=-1"}};
    for (const Case &c : cases) {
        harness_rec.boxanswer = c.answer;
        gui_starttutorial(c.index);
        EXPECT_EQ(tut_current, -1) << c.index;
        EXPECT_EQ(gui_dialogid, 28) << c.index;
        EXPECT_TRUE(calls.empty()) << c.index;
        if (c.error) {
            EXPECT_TRUE(log.contains(std::string("[ ERROR ] ") + c.error));
        }
    }
    EXPECT_FALSE(log.contains("started tutorial"));
}

TEST_F(TutorialStart, StopEndsAndForgetsTheStep)
{
    harness_rec.boxanswer = 1;
    gui_starttutorial(0);
    gui_tutorialstep(1);
    // tut_hit is set by hand so the test can see tut_stop clear it.
    tut_hit = 1;
    tut_stop();
    EXPECT_EQ(tut_current, -1);
    EXPECT_EQ(tut_stepindex, 0);
    EXPECT_EQ(tut_hit, 0);
    EXPECT_EQ(tut_steptexture, -1);
    EXPECT_TRUE(log.contains("stopping tutorial 0"));
}

} // namespace
