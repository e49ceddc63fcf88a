// The operations panel and the Operation Type chooser in the real main
// window (headless harness): New Operation with its two boxes, the rows an
// entry shows and the moves each row offers, toggles and removal, names cut
// to their cell, selection with its layer group, and the chooser's
// categories, Cancel and its closing when the mode changes; simulation
// mode's list of the same entries.
#include "cam/tool.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/opapply.h"
#include "mainwindow/opcodes.h"
#include "mainwindow/opeditor.h"
#include "mainwindow/operations.h"
#include "project/busy.h"
#include "shellscene.h"
#include "sys/config.h"
#include "testconfig.h"
#include "view/simview.h"
#include "testops.h"

namespace {

// Fixture for the operations-panel tests. Each test starts with the operations panel placed in the
// main window, every operation record cleared, tool and layer group reset, message boxes answered
// Yes, canvas requests zeroed and one frame drawn so that elements exist to click. The config
// bytes are snapshotted first so that tests may change settings freely.
class Operations : public ShellScene {
protected:
    // Whole config image taken in SetUp; TearDown writes it back only when it has exactly cfg_size
    // bytes, so a short snapshot is never written over the live config.
    std::vector<uint8_t> savedcfg;
    void SetUp() override
    {
        ShellScene::SetUp();
        savedcfg = testconfig_bytes();
        // Without this assignment the frames would not draw the panel, and none of the operation
        // elements would exist.
        mainwindow_panels[panel_operations] = operations_panel;
        cam_settooldefaults();
        clearops();
        opeditor_tool = 0;
        // This is the mode LeavingOperationsModeClosesTheChooser leaves by switching to 2, so
        // every test starts in it.
        projectmode = 3;
        project_layergroup = 0;
        harness_rec.boxes.clear();
        // Boxes answer 1 unless a test says otherwise; TogglesStampTheChangeAndRemovalAsksFirst
        // sets 0 to take the No path of the removal question.
        harness_rec.boxanswer = 1;
        // Zeroes the request counters so that the counts checked later come only from the test's
        // own clicks.
        resetrequests();
        harness_frame();
    }
    void TearDown() override
    {
        clearops();
        cam_settooldefaults();
        opeditor_tool = 0;
        project_layergroup = 0;
        // Guards against a snapshot of the wrong size so that a partial image is never copied into
        // the config.
        if (savedcfg.size() == (size_t)cfg_size)
            cfg_setbytes(0, savedcfg.data(), cfg_size);
        ShellScene::TearDown();
    }
    // Empties all cam_maxprojectops project entries and sets each cam record's type to 0, so no
    // entry from an earlier test or case survives.
    static void clearops()
    {
        for (int i = 0; i < cam_maxprojectops; i++) {
            testops_clear(project.ops[i]);
            cam_ops[i].type = 0;
        }
    }
    // Clears the canvas job's request, rebuild and group fields and the redraw flag; the group
    // tests read these to tell whether a composition was asked for.
    static void resetrequests()
    {
        project_canvasjob.requested = 0;
        project_canvasjob.rebuildmodels = 0;
        project_canvasjob.group = 0;
        view_redraw = 0;
    }
    // n operations in use, entry i on record i, Parallel Carving.
    static void useops(int n, int type = 1)
    {
        for (int i = 0; i < n; i++) {
            projop &e = project.ops[i];
            snprintf(e.name, sizeof(e.name), "op %d", i + 1);
            // Links entry i to cam record i; removal shows the link cut, with the freed slot's
            // camop becoming -1.
            e.camop = i;
            // Both flags start on, so the first exclude and show/hide clicks each turn one to 0.
            e.include = e.show = 1;
            cam_ops[i].type = type;
        }
    }
    // Defines tool n as a flat cylinder whose sizes follow its units: units 1 takes 0.25 and 2.0,
    // any other unit 6.0 and 50.0. The flute length is passed through unchanged, for example 25
    // for the metric tool in the depth tests.
    static void definetool(int n, int units = 1, float flute = 1.0f)
    {
        ASSERT_TRUE(cam_settool(n, "flat", tool_cylinder, units, 2, units == 1 ? 0.25f : 6.0f, flute, 0.0f,
                                units == 1 ? 2.0f : 50.0f, 20.0f));
    }
    // A recorded box is its caption, then '|', then its body; the text before the first '|' is
    // kept, or the whole string when there is no '|'.
    static std::vector<std::string> boxcaptions()
    {
        std::vector<std::string> out;
        for (const std::string &b : harness_rec.boxes)
            out.push_back(b.substr(0, b.find('|')));
        return out;
    }
};

TEST_F(Operations, EmptyProjectShowsTheEmptyList)
{
    // With no entries in use, only the New Operation button and the empty-list text are shown;
    // there is no row element.
    EXPECT_TRUE(harness_present("operations_newoperation"));
    EXPECT_TRUE(drawn("( No Project Operations )"));
    EXPECT_FALSE(harness_present("operation01"));
}

TEST_F(Operations, TenOperationsInUseShowTheMaximumBoxAndChangeNothing)
{
    definetool(1);
    // Ten entries fill the list, so New Operation refuses with a box and leaves the selection, the
    // dialog and the unapplied flag as they were.
    useops(10);
    gui_selectedop = 3;
    harness_frame();
    ASSERT_EQ(harness_click("operations_newoperation"), 1);
    harness_frame();
    EXPECT_EQ(boxcaptions(), std::vector<std::string>{"Kerfmill"});
    EXPECT_NE(harness_rec.boxes[0].find("maximum allowed number of operations"), std::string::npos);
    EXPECT_EQ(gui_selectedop, 3);
    EXPECT_EQ(gui_dialogid, 0);
    EXPECT_EQ(gui_unappliedchanges, 0);
}

TEST_F(Operations, NoToolsShowsTheBoxAndTheNewOperationGoesOn)
{
    // No tool is defined, so a box warns, yet the entry is still made in slot 2, named by its
    // 1-based number in two digits ("operation03"), and the chooser opens.
    useops(2);
    harness_frame();
    ASSERT_EQ(harness_click("operations_newoperation"), 1);
    harness_frame();
    EXPECT_EQ(boxcaptions(), std::vector<std::string>{"New Operation"});
    EXPECT_EQ(gui_selectedop, 2);
    EXPECT_STREQ(project.ops[2].name, "operation03");
    EXPECT_EQ(gui_dialogid, dialog_optype);
    EXPECT_EQ(gui_unappliedchanges, 1);
}

// The new entry shows a row while it is selected; Cancel with no type
// chosen clears the selection, and the entry, never applied, shows none.
TEST_F(Operations, ANewOperationNeverAppliedLeavesNoRow)
{
    definetool(1);
    useops(1);
    harness_frame();
    ASSERT_EQ(harness_click("operations_newoperation"), 1);
    harness_frame();
    EXPECT_TRUE(harness_present("dialog_cancel"));
    EXPECT_TRUE(drawn("operation02")) << "the selected new entry has its row";
    EXPECT_FALSE(drawn("None Options:")) << "no type is called None";
    EXPECT_TRUE(drawn(opapply_notypeheading));
    // Switches a type without a type does not offer still show their box.
    for (const char *word : {"Link Cuts", "Rest-Machining"}) {
        const harness_wordglyph g = harness_glyphbefore(word);
        ASSERT_NE(g.word, nullptr) << word;
        EXPECT_TRUE(g.glyph && (g.glyph->text == "{" || g.glyph->text == "z")) << word << " has no check box glyph";
    }
    ASSERT_EQ(harness_click("dialog_cancel"), 1);
    harness_frame();
    // Cancel without a type resets the selection to -1 and closes the dialog, and the unapplied
    // entry's row is gone.
    EXPECT_EQ(gui_selectedop, -1);
    EXPECT_EQ(gui_dialogid, 0);
    EXPECT_FALSE(drawn("operation02"));
    EXPECT_TRUE(harness_present("operation01"));
}

TEST_F(Operations, MovesOfferedByPlaceAndSwapWithTheSelection)
{
    // Each case gives the number of entries in use, the selected row, and whether its up and down
    // buttons should exist: the first row has no up, the last has no down, and a single row has
    // neither.
    struct Case {
        int used, selected;
        bool up, down;
    } const cases[] = {
        {3, 0, false, true}, {3, 1, true, true}, {3, 2, true, false}, {10, 9, true, false}, {1, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.used << " used, row " << c.selected + 1);
        clearops();
        useops(c.used);
        gui_selectedop = c.selected;
        harness_frame();
        char up[32], down[32];
        // Names are "op", the 1-based row in two digits, then the move; selected 1 gives
        // "op02_moveup".
        snprintf(up, sizeof(up), "op%02d_moveup", c.selected + 1);
        snprintf(down, sizeof(down), "op%02d_movedown", c.selected + 1);
        EXPECT_EQ(harness_present(up), c.up);
        EXPECT_EQ(harness_present(down), c.down);
        // Marks record 0 as generating. While it does, both moves and New Operation vanish but
        // removal stays. The reset to -1 below lets the next case start idle.
        cam_generatingop = 0;
        harness_frame();
        EXPECT_FALSE(harness_present(up)) << "no moves while an operation generates";
        EXPECT_FALSE(harness_present(down));
        EXPECT_FALSE(harness_present("operations_newoperation"));
        EXPECT_TRUE(harness_present("op01_remove")) << "removal stays";
        cam_generatingop = -1;
    }
    clearops();
    useops(3);
    gui_selectedop = 1;
    harness_frame();
    // Moving row 2 up swaps records 0 and 1, and the selection follows the entry from 1 to 0.
    ASSERT_EQ(harness_click("op02_moveup"), 1);
    EXPECT_EQ(gui_selectedop, 0);
    EXPECT_STREQ(project.ops[0].name, "op 2");
    EXPECT_STREQ(project.ops[1].name, "op 1");
    harness_frame();
    // Moving it back down restores the first order, and the selection follows again to 1.
    ASSERT_EQ(harness_click("op01_movedown"), 1);
    EXPECT_EQ(gui_selectedop, 1);
    EXPECT_STREQ(project.ops[0].name, "op 1");
}

TEST_F(Operations, TogglesStampTheChangeAndRemovalAsksFirst)
{
    useops(2);
    harness_frame();
    // Exclude clears include and marks the project unsaved; marking it saved next lets the
    // show/hide stamp be seen on its own.
    ASSERT_EQ(harness_click("op02_exclude"), 1);
    EXPECT_EQ(project.ops[1].include, 0u);
    EXPECT_TRUE(project_unsaved());
    project_marksaved();
    ASSERT_EQ(harness_click("op02_showhide"), 1);
    EXPECT_EQ(project.ops[1].show, 0u);
    EXPECT_TRUE(project_unsaved());
    // Hiding also asks for a redraw, since the shown paths change.
    EXPECT_EQ(view_redraw, 1);

    // Answering No to the removal question leaves entry 0 linked to its cam record.
    harness_rec.boxanswer = 0;
    ASSERT_EQ(harness_click("op01_remove"), 1);
    EXPECT_EQ(boxcaptions(), std::vector<std::string>{"Kerfmill"});
    EXPECT_EQ(project.ops[0].camop, 0) << "No keeps the operation";
    harness_rec.boxanswer = 1;
    gui_selectedop = 0;
    harness_frame();
    // Answering Yes removes entry 0: "op 2" moves up into slot 0, the selection is cleared, and
    // the emptied slot 1 is unlinked with camop -1.
    ASSERT_EQ(harness_click("op01_remove"), 1);
    EXPECT_EQ(gui_selectedop, -1);
    EXPECT_STREQ(project.ops[0].name, "op 2") << "the list stays packed";
    EXPECT_EQ(project.ops[1].camop, -1);
}

TEST_F(Operations, LongNamesAreCutWithDots)
{
    useops(1);
    // A 60-character name, far wider than the row cell, so it must be cut on screen while the
    // stored name stays whole.
    const std::string name(60, 'W');
    snprintf(project.ops[0].name, sizeof(project.ops[0].name), "%s", name.c_str());
    harness_frame();
    const rec_element *cell = harness_find("operation01");
    ASSERT_NE(cell, nullptr);
    bool cut = false;
    for (const rec_text &t : harness_rec.texts)
        if (t.text.size() > 3 && t.text.compare(t.text.size() - 3, 3, "...") == 0 && t.text[0] == 'W') {
            cut = true;
            // At 7 px a character the cut text must fit the cell; a 200 px cell, for example,
            // admits at most 28 characters, dots included.
            EXPECT_LE((float)t.text.size() * 7.0f, cell->rect.w) << t.text;
        }
    EXPECT_TRUE(cut);
    EXPECT_EQ(std::string(project.ops[0].name), name);
}

TEST_F(Operations, SelectingAnotherGroupsOperationSwitchesTheGroup)
{
    useops(2);
    // Entry 0 keeps group 0, which is the shown group; entry 1 sits in group 4.
    project.ops[1].group = 4;
    harness_frame();
    ASSERT_EQ(harness_click("operation01"), 1);
    EXPECT_EQ(gui_selectedop, 0);
    EXPECT_EQ(status(), "...selected operation #01");
    // Selecting an entry of the group already shown asks for nothing.
    EXPECT_EQ(project_canvasjob.requested.load(), 0u) << "same group: no composition";
    harness_frame();
    ASSERT_EQ(harness_click("operation02"), 1);
    EXPECT_EQ(gui_selectedop, 1);
    EXPECT_EQ(project_layergroup, 4);
    // Selecting the group-4 entry switches the shown group and requests one composition of group 4
    // without rebuilding models.
    EXPECT_EQ(project_canvasjob.requested.load(), 1u);
    EXPECT_EQ(project_canvasjob.group.load(), 4u);
    EXPECT_EQ(project_canvasjob.rebuildmodels.load(), 0u);
}

// A selection made while the layers are in use shows its group once they
// are free, unless the user has moved on from that operation meanwhile.
TEST_F(Operations, AGroupDeferredWhileTheLayersAreBusyIsShownWhenTheyFree)
{
    // Each case runs an action while the layers are held, then gives the group expected once they
    // are freed and the number of compositions requested.
    struct Case {
        const char *name;
        void (*meanwhile)(); // while the layers are still in use
        int32_t group;       // shown once they are free
        uint32_t requests;
    } const cases[] = {
        {"nothing else happens", [] {}, 4, 1},
        {"back to an operation of the shown group", [] { ASSERT_EQ(harness_click("operation01"), 1); }, 0, 0},
        {"the operation deselected", [] { operations_deselect(); }, 0, 0},
        {"a third operation's group", [] { ASSERT_EQ(harness_click("operation03"), 1); }, 6, 1},
    };
    useops(3);
    project.ops[1].group = 4;
    project.ops[2].group = 6;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        project_layergroup = 0;
        operations_deselect();
        harness_frame();
        resetrequests();
        // Holding the layers for composing makes the group switch from the click wait.
        ASSERT_TRUE(project_claim(owner_compose));
        ASSERT_EQ(harness_click("operation02"), 1);
        EXPECT_EQ(gui_selectedop, 1);
        // Three frames show that the switch keeps waiting while the claim stands, not just for one
        // frame.
        for (int f = 0; f < 3; f++)
            harness_frame();
        EXPECT_EQ(project_layergroup, 0) << "the layers are in use";
        EXPECT_EQ(project_canvasjob.requested.load(), 0u);
        harness_frame();
        c.meanwhile();
        harness_frame();
        // Two frames after the release give the waiting switch time to run.
        project_release(owner_compose);
        harness_frame();
        harness_frame();
        EXPECT_EQ(project_layergroup, c.group);
        EXPECT_EQ(project_canvasjob.requested.load(), c.requests);
        if (c.requests)
            EXPECT_EQ(project_canvasjob.group.load(), (uint32_t)c.group);
    }
    project_release(owner_compose);
}

TEST_F(Operations, TheToolRule)
{
    // The rule: the remembered tool is used if it is defined; otherwise the lowest-numbered
    // defined tool is used. With {3, 7} defined and 1 remembered, the result is 3.
    struct Case {
        const char *name;
        std::vector<int> defined;
        int remembered, expected;
    } const cases[] = {
        {"remembered and defined", {2, 5}, 5, 5},
        {"remembered undefined: first defined", {3, 7}, 1, 3},
        {"only tool 10 defined", {10}, 4, 10},
    };
    for (const Case &c : cases) {
        // Clears the tools of the previous case so that only this case's tools count.
        cam_settooldefaults();
        for (int n : c.defined)
            definetool(n);
        EXPECT_EQ(operations_newtool(c.remembered), c.expected) << c.name;
    }
}

// A metric tool in an inch project: its 25 mm flute is 0.984 inch, on the
// 0.001-inch step; the maximum depth stops at the canvas depth.
TEST_F(Operations, NewDepthsClampToTheToolAndTheCanvas)
{
    project.units = 1;
    definetool(1, 2, 25.0f);
    EXPECT_FLOAT_EQ(operations_newcutdepth(1, 2.0f), 0.984f);
    EXPECT_FLOAT_EQ(operations_newcutdepth(1, 0.5f), 0.5f);
    // An inch tool with a 1.0 flute caps a 1.25 depth to 1.0; a depth under the cap, like 0.5
    // above, is kept.
    definetool(2, 1, 1.0f);
    EXPECT_FLOAT_EQ(operations_newcutdepth(2, 1.25f), 1.0f);
    project.size[2] = 0.75f;
    // With the canvas 0.75 deep, a 2.0 maximum is cut to 0.75, while 0.5 stays.
    EXPECT_FLOAT_EQ(operations_newmaxdepth(2.0f), 0.75f);
    EXPECT_FLOAT_EQ(operations_newmaxdepth(0.5f), 0.5f);
}

TEST_F(Operations, ChooserCategoriesHoldTheirTypesAndTheChosenIsALabel)
{
    definetool(1);
    ASSERT_EQ(harness_click("operations_newoperation"), 1);
    harness_frame();
    ASSERT_EQ(gui_dialogid, dialog_optype);
    struct Case {
        const char *tab;
        std::vector<std::string> names;
    } const cases[] = {
        {"opcategory_contouring",
         {"optype_parallel", "optype_chevron", "optype_spiral", "optype_labyrinth", "optype_conformal",
          "optype_tess", "optype_paths"}},
        {"opcategory_milling", {"optype_offset", "optype_horzmill", "optype_troch2", "optype_troch", "optype_profile"}},
        {"opcategory_specialty",
         {"optype_medialaxis", "optype_stipple", "optype_stipple2", "optype_holedrill", "optype_fillet"}},
    };
    for (const Case &c : cases) {
        // The open category draws as a label, not a button, so only the closed tabs are clicked.
        if (harness_present(c.tab))
            ASSERT_EQ(harness_click(c.tab), 1) << c.tab;
        harness_frame();
        EXPECT_FALSE(harness_present(c.tab)) << "the open category is a label";
        std::vector<std::string> names;
        // Collects the chooser window's type buttons in the order they are drawn, then compares
        // them with the category's list.
        for (const rec_element &e : inwindow(dialogs_windowbase + dialog_optype))
            if (e.name.rfind("optype_", 0) == 0)
                names.push_back(e.name);
        EXPECT_EQ(names, c.names) << c.tab;
    }
    bool subtitled = false;
    for (const rec_text &t : harness_rec.texts)
        subtitled = subtitled || t.text.find("( V-Carving/B-Carving )") != std::string::npos;
    EXPECT_TRUE(subtitled) << "the subtitle under the type's name";
}

// Whether a recorded text shows whole inside its clip: the harness's fonts
// advance 7 px a character, and a text of several lines is as wide as its
// widest.
bool wholeinclip(const rec_text &t)
{
    // The width is the longest line; "ab\ncde" is 3 characters, so 21 px. Letting from reach
    // size() also measures the part after the last newline; a trailing newline adds an empty line
    // of width 0.
    size_t widest = 0, from = 0;
    while (from <= t.text.size()) {
        size_t end = t.text.find('\n', from);
        if (end == std::string::npos)
            end = t.text.size();
        widest = std::max(widest, end - from);
        from = end + 1;
    }
    // Fails when no clip is set; otherwise the text must start at or after the clip's left edge
    // and end at or before its right edge.
    return t.scissoron && t.x >= t.scissor[0] && t.x + 7 * (int)widest <= t.scissor[0] + t.scissor[2];
}

bool overlaps(const gui_rect &a, const gui_rect &b)
{
    // Strict comparisons, so rectangles that only touch do not overlap: one at x 0 with width 10
    // and one at x 10 share no pixel.
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The chooser is opened from the editor and never hides one of its rows,
// whatever the window's size and wherever the last dialog was left; it
// stays whole above the status line, and every type's name and subtitle
// show whole in their cells.
TEST_F(Operations, ChooserOpensBesideTheEditorWithEveryNameWhole)
{
    definetool(1);
    // Cases vary the window size, the last dialog position, including spots near the edges, and
    // the right column's width; a 500 px column on an 800 px window leaves room for one column of
    // types only.
    struct Case {
        int w, h;
        float x, y; // where the last dialog was left
        int panel;  // the right column's width
    } const cases[] = {
        {1280, 800, 390, 200, 360}, {1280, 800, 1000, 650, 360}, {1024, 768, 262, 192, 360},
        {1024, 768, 600, 500, 360}, {800, 600, 150, 150, 360},   {800, 600, 2, 420, 360},
        // room for one column of types only
        {800, 600, 300, 100, 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " from " << c.x << "," << c.y << ", column "
                                        << c.panel);
        // Applied before New Operation, so the chooser places itself against this window and this
        // last position.
        cfg_seti(cfg_rightpanelwidth, c.panel);
        sys_drawable[0] = c.w;
        sys_drawable[1] = c.h;
        gui_dialogpos[0] = c.x;
        gui_dialogpos[1] = c.y;
        harness_frame();
        ASSERT_EQ(harness_click("operations_newoperation"), 1);
        // Two frames let the chooser settle its size and position before they are read.
        harness_frames(2);
        ASSERT_EQ(gui_dialogid, dialog_optype);
        for (const operations_category &k : operations_categories) {
            SCOPED_TRACE(k.label);
            if (harness_present(k.name))
                ASSERT_EQ(harness_click(k.name), 1);
            harness_frames(2);
            // The chooser must lie inside the window and above the status line.
            const gui_rect chooser = {gui_dialogpos[0], gui_dialogpos[1], gui_dialogsize[0], gui_dialogsize[1]};
            EXPECT_GE(chooser.x, 0.0f);
            EXPECT_GE(chooser.y, 0.0f);
            EXPECT_LE(chooser.x + chooser.w, (float)c.w);
            EXPECT_LE(chooser.y + chooser.h, (float)c.h - mainwindow_statusheight);
            // The editor's elements are named "op_"; more than 20 of them proves the editor is
            // open, and none may lie under the chooser.
            int editorrows = 0;
            for (const rec_element &e : inwindow(mainwindow_windowid)) {
                if (e.name.rfind("op_", 0) != 0)
                    continue;
                editorrows++;
                EXPECT_FALSE(overlaps(chooser, e.rect)) << e.name << " at " << e.rect.x << "," << e.rect.y;
            }
            EXPECT_GT(editorrows, 20) << "the editor is open beside the chooser";
            // The category's types end at a zero entry.
            for (const int *t = k.types; *t; t++) {
                const std::string name = camop_typenames[*t];
                const rec_text *shown = nullptr;
                for (const rec_text &x : harness_rec.texts)
                    if (x.text.substr(0, x.text.find('\n')) == name)
                        shown = &x;
                ASSERT_NE(shown, nullptr) << name;
                EXPECT_TRUE(wholeinclip(*shown)) << shown->text << " at " << shown->x << " clipped at "
                                                 << shown->scissor[0] + shown->scissor[2];
            }
        }
        ASSERT_EQ(harness_click("dialog_cancel"), 1);
        harness_frame();
        ASSERT_EQ(gui_dialogid, 0);
    }
}

TEST_F(Operations, LeavingOperationsModeClosesTheChooser)
{
    definetool(1);
    ASSERT_EQ(harness_click("operations_newoperation"), 1);
    harness_frame();
    ASSERT_EQ(gui_dialogid, dialog_optype);
    // Switching mode closes the chooser and clears the selection of the unapplied entry.
    projectmode = 2;
    harness_frame();
    EXPECT_EQ(gui_dialogid, 0);
    EXPECT_EQ(gui_selectedop, -1);
}

// New Operation loads the remembered defaults with the tool and depth
// rules; choosing a type loads that type's remembered AUX values.
TEST_F(Operations, NewOperationLoadsTheDefaultsAndATypeItsValues)
{
    // A metric tool 2 with a 25 flute, a canvas 0.5 deep, and remembered values that the rules
    // must override: tool 7 is undefined, and both depths of 2.0 are too large.
    definetool(2, 2, 25.0f);
    project.size[2] = 0.5f;
    project_layergroup = 3;
    cfg_seti(cfg_optool, 7);
    cfg_seti(cfg_opfeed, 55);
    cfg_setf(cfg_opdoc, 2.0f);
    cfg_setf(cfg_opmaxdepth, 2.0f);
    cfg_setf(cfg_opstock, 0.3f);
    const float spiral[3] = {0.25f, -0.125f, 1.5f};
    for (int k = 0; k < 3; k++)
        cfg_setf(cfg_opvalues + 4 * (cfg_opcount * k + 3 - 1), spiral[k]);
    ASSERT_EQ(harness_click("operations_newoperation"), 1);
    // The new entry is slot 0, so it is named "operation01"; its type stays 0 until one is chosen.
    EXPECT_STREQ(opeditor.name, "operation01");
    EXPECT_EQ(opeditor.type, 0);
    EXPECT_EQ(opeditor.group, 3);
    EXPECT_EQ(opeditor.feed, 55);
    EXPECT_EQ(opeditor.tool, 2) << "tool 7 is not defined";
    EXPECT_FLOAT_EQ(opeditor.z_doc, 0.984f) << "the 25 mm flute in inches";
    EXPECT_FLOAT_EQ(opeditor.z_max, 0.5f) << "the canvas depth";
    EXPECT_FLOAT_EQ(opeditor.stock, 0.0f);
    EXPECT_STREQ(opeditor.text[opeditor_feedtext], "55");
    EXPECT_EQ(opeditor.isnew, 1);
    harness_frame();
    // Choosing Spiral closes the chooser, sets the type and loaded type to 3, clears isnew, and
    // loads the three spiral words set above.
    ASSERT_EQ(harness_click("optype_spiral"), 1);
    EXPECT_EQ(gui_dialogid, 0);
    EXPECT_EQ(opeditor.type, 3);
    EXPECT_EQ(opeditor.loadedtype, 3);
    EXPECT_EQ(opeditor.isnew, 0);
    for (int k = 0; k < 3; k++)
        EXPECT_FLOAT_EQ(opeditor_auxf(opeditor, k), spiral[k]) << k;
    EXPECT_EQ(gui_selectedop, 0) << "a chosen type keeps the new operation";
    harness_frame();
    EXPECT_TRUE(drawn("Spiral Carving Options:"));
}

TEST_F(Operations, SelectLoadsTheRecordIntoTheEditor)
{
    // Two entries of type 8; record 1 is given its own values to check that they reach the editor.
    useops(2, 8);
    project.ops[1].group = 0;
    snprintf(project.ops[1].name, sizeof(project.ops[1].name), "outline");
    camop &r = cam_ops[1];
    r.feed = 44, r.speed = 9000, r.tool = 1, r.z_doc = 0.2f;
    // These flags are expected to load as outline, invert and contour mode 1 below.
    r.flags = 0x0010 | 0x0200 | 0x0800;
    // aux[0] carries a paths-layer uid as raw bits, so it is compared as an integer rather than as
    // a float.
    r.aux[0] = opcodes_float(0x7FC00001u);
    // The paths-layer it names: a lost one would be forgotten by the editor.
    const int slot = project_layeralloc(layer_paths);
    ASSERT_GE(slot, 0);
    // Gives a live paths-layer the uid that aux[0] names, so the editor finds it and raises no
    // box.
    project.layers[slot].uid = 0x7FC00001u;
    project.layers[slot].groups = 1;
    harness_frame();
    ASSERT_EQ(harness_click("operation02"), 1);
    EXPECT_STREQ(opeditor.name, "outline");
    EXPECT_EQ(opeditor.type, 8);
    EXPECT_EQ(opeditor.loadedtype, 8);
    EXPECT_EQ(opeditor.feed, 44);
    EXPECT_EQ(opeditor.outline, 1);
    EXPECT_EQ(opeditor.invert, 1);
    EXPECT_EQ(opeditor.contourmode, 1);
    EXPECT_EQ(opeditor.aux[0], 0x7FC00001u) << "a uid's bits, not a number";
    EXPECT_STREQ(opeditor.text[opeditor_speedtext], "9000");
    // Loading a record counts as no change, so nothing is unapplied.
    EXPECT_EQ(gui_unappliedchanges, 0);
    EXPECT_TRUE(harness_rec.boxes.empty()) << harness_rec.boxes[0];
    // Zeroes the fields set on cam record 1 and frees the layer, so later tests do not inherit
    // them.
    r.feed = r.speed = r.tool = 0, r.z_doc = 0.0f, r.flags = 0, r.aux[0] = 0.0f;
    project_layerfree(slot);
}

} // namespace
