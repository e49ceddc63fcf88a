// The tools mode on the real main window: the editor's derived and clamped
// values, Apply's raised total length, remembered defaults and refusals of
// tools no generator can cut with, the library load, remove and clear, the
// discard question, and the buttons that turn to labels while a job runs.
#include "cam/tool.h"
#include "mainwindow/opeditor.h"
#include "mainwindow/toollib.h"
#include "mainwindow/tools.h"
#include "shellscene.h"

#include <cmath>
#include <limits>

namespace {

class Tools : public ShellScene {
protected:
    void SetUp() override
    {
        ShellScene::SetUp();
        // Each test starts from the tool defaults, with no tool in the operation editor and
        // project mode 2, the mode the real-window suite reaches through projectmode_tools.
        cam_settooldefaults();
        opeditor_tool = 0;
        projectmode = 2;
        // Boxes are cleared so that tests counting message boxes see only their own. The frame
        // lays out the window so that harness_click can find the tool rows.
        harness_rec.boxes.clear();
        harness_frame();
    }
    void TearDown() override
    {
        // Apply hands the applied tool to the operation editor (opeditor_tool becomes 1), so it is
        // put back to 0 here as well as in SetUp.
        opeditor_tool = 0;
        ShellScene::TearDown();
    }
    static void typeinto(const char *field, const char *text) { ShellScene::typeinto(field, text, tools_textmax); }
    // Tool 1 selected and set to the type, its editor fields shown.
    static void edit(int type)
    {
        // A fatal assertion in this void helper returns only from edit, not from the calling test,
        // so the caller goes on even after a failed click.
        ASSERT_EQ(harness_click("tool01"), 1);
        tools_settype(type);
        harness_frame();
    }
    // Searches the texts recorded by the frames drawn so far, so a label counts only once a frame
    // has drawn it.
    bool shownlabel(const std::string &text) const
    {
        for (const rec_text &t : harness_rec.texts)
            if (t.text == text)
                return true;
        return false;
    }
};

TEST_F(Tools, VBitFluteLengthFollowsDiameterAndAngle)
{
    // A V-bit of diameter 0.25 at 90 degrees is expected to get flute length 0.125. The check
    // covers the stored float, its formatted text and the drawn label. No flute length field may
    // be offered, since the editor derives that value.
    edit(tool_vbit);
    typeinto("tool_bitdiameter", "0.25");
    typeinto("tool_bitangle", "90");
    EXPECT_FLOAT_EQ(tools_edit.flutelength, 0.125f);
    EXPECT_STREQ(tools_texts.flute, "0.125");
    EXPECT_TRUE(shownlabel("Flute Length: 0.125\"")) << "the read-out follows every frame";
    EXPECT_FALSE(harness_present("tool_flutelength")) << "a V-bit's flute length is not typed";
}

TEST_F(Tools, CornerRadiusStaysWithinHalfTheDiameter)
{
    struct Case {
        const char *diameter, *radius;
        float expected;
    };
    // With diameter 0.25 the radius bound is 0.125. Typing 0.5 gives 0.125 and typing -0.5 gives
    // -0.125, so the clamp bounds the size and keeps the sign. Typing 0.1 lies within the bound
    // and is kept. For a cylinder, tools_edit.value holds the corner radius.
    const Case cases[] = {{"0.25", "0.5", 0.125f}, {"0.25", "-0.5", -0.125f}, {"0.25", "0.1", 0.1f}};
    edit(tool_cylinder);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.radius);
        typeinto("tool_flutediameter", c.diameter);
        typeinto("tool_cornerradius", c.radius);
        EXPECT_FLOAT_EQ(tools_edit.value, c.expected);
    }
    // The radius left by the last case is 0.1. A new diameter of 0.1 halves the bound to 0.05, so
    // a change of diameter clamps the stored radius again, not only a typed radius.
    typeinto("tool_flutediameter", "0.1");
    EXPECT_FLOAT_EQ(tools_edit.value, 0.05f) << "a smaller diameter clamps the radius again";
}

TEST_F(Tools, AngleFieldsKeepTheirRanges)
{
    struct Case {
        int type;
        const char *field, *typed;
        float expected;
    };
    // Each case types a value past one end: a bit angle of 5 rises to 10 and 175 falls to 170, a
    // taper angle of 95 falls to 90 and -3 rises to 0. The same range holds for both tapered
    // types.
    const Case cases[] = {
        {tool_vbit, "tool_bitangle", "5", 10.0f},      {tool_vbit, "tool_bitangle", "175", 170.0f},
        {tool_tapered, "tool_taperangle", "95", 90.0f}, {tool_taperball, "tool_taperangle", "-3", 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.typed);
        // Each case starts again from tool 1 before its type is set, so the angle from the
        // previous case does not carry over.
        tools_select(1);
        edit(c.type);
        typeinto(c.field, c.typed);
        EXPECT_FLOAT_EQ(tools_edit.value, c.expected);
    }
}

TEST_F(Tools, ApplyRaisesTheTotalLengthAndSetsTheTool)
{
    edit(tool_cylinder);
    // The flute length of 2 exceeds the total length of 1. Apply raises the total to 2, both in
    // cam_tools and in the formatted text "2.0", and remembers the type and the raised total as
    // defaults.
    typeinto("tool_flutediameter", "0.25");
    typeinto("tool_flutelength", "2");
    typeinto("tool_totallength", "1");
    // Typing alone leaves the changes pending; only a successful Apply sets the count back to 0.
    EXPECT_EQ(gui_unappliedchanges, 1);
    ASSERT_EQ(harness_click("tool_apply"), 1);
    EXPECT_FLOAT_EQ(cam_tools[0].length, 2.0f);
    EXPECT_STREQ(tools_texts.total, "2.0");
    EXPECT_EQ(cam_tools[0].type, tool_cylinder);
    EXPECT_FLOAT_EQ(cam_tools[0].diameter, 0.25f);
    EXPECT_EQ(gui_unappliedchanges, 0);
    EXPECT_EQ(opeditor_tool, 1) << "the operation editor takes the applied tool";
    EXPECT_EQ(cfg_geti(cfg_lasttooltype), tool_cylinder);
    EXPECT_FLOAT_EQ(cfg_getf(cfg_tooldeftotal), 2.0f);
    EXPECT_TRUE(log.contains("cam_settool: tool1 type1 units:1 dia:0.250000")) << log.text();
}

TEST_F(Tools, UnitsSwitchReformatsWithoutConverting)
{
    edit(tool_cylinder);
    typeinto("tool_flutediameter", "0.25");
    // The units toggle sets units 2 but leaves the number 0.25 as it is, in both the float and its
    // text. Only the meaning of the value changes.
    ASSERT_EQ(harness_click("tool_units"), 1);
    EXPECT_EQ(tools_edit.units, 2);
    EXPECT_FLOAT_EQ(tools_edit.flutediameter, 0.25f);
    EXPECT_STREQ(tools_texts.diameter, "0.25");
    ASSERT_EQ(harness_click("tool_apply"), 1);
    // The last type is remembered with its sign standing for the units, so a metric cylinder is
    // stored as -tool_cylinder.
    EXPECT_EQ(cfg_geti(cfg_lasttooltype), -tool_cylinder) << "a metric type is remembered negative";
}

TEST_F(Tools, ATypeFromNoneTakesTwoFlutesProjectUnitsThenTheRememberedValues)
{
    // Tool 3 holds 5 flutes and units 1 but has no type. Picking a type must ignore both: it takes
    // 2 flutes and the project's units 2, then the remembered values of that type.
    project.units = 2;
    cam_tools[2].flutes = 5;
    cam_tools[2].units = 1;
    // The remembered defaults lie in per-type blocks, four config keys apart, so type t reads its
    // keys at the offset 4 * (t - 1) from each base key.
    const int i = 4 * (tool_tapered - 1);
    cfg_setf(cfg_tooldeftotal + i, 40.0f);
    cfg_setf(cfg_tooldefflute + i, 12.0f);
    cfg_setf(cfg_tooldefdiameter + i, 0.5f);
    cfg_setf(cfg_tooldefvalue + i, 15.0f);
    cfg_setf(cfg_tooldeframp + i, 8.0f);
    ASSERT_EQ(harness_click("tool03"), 1);
    EXPECT_STREQ(tools_edit.name, "tool03");
    tools_settype(tool_tapered);
    EXPECT_FLOAT_EQ(tools_edit.flutes, 2.0f);
    EXPECT_EQ(tools_edit.units, 2);
    EXPECT_FLOAT_EQ(tools_edit.length, 40.0f);
    EXPECT_FLOAT_EQ(tools_edit.flutelength, 12.0f);
    EXPECT_FLOAT_EQ(tools_edit.flutediameter, 0.5f);
    EXPECT_FLOAT_EQ(tools_edit.value, 15.0f);
    EXPECT_FLOAT_EQ(tools_edit.rampangle, 8.0f);
    EXPECT_STREQ(tools_texts.value, "15.0");
}

// Each refusal names its field, sets nothing and keeps the changes pending.
TEST_F(Tools, ApplyRefusesToolsNoGeneratorCanCutWith)
{
    // The fields are set directly, bypassing the clamps that typing applies. Each case holds one
    // value the generators cannot use: zero, negative, NaN or infinite sizes, or a taper of 90.
    // The diameter field is named after the type, such as Tip Diameter, Bit Diameter or Ball
    // Radius.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        int type;
        float diameter, flute, total, value;
        const char *field;
    };
    const Case cases[] = {
        {tool_cylinder, 0.0f, 1.0f, 1.5f, 0.0f, "Flute Diameter"},
        {tool_tapered, -0.1f, 1.0f, 1.5f, 10.0f, "Tip Diameter"},
        {tool_vbit, nan, 1.0f, 1.5f, 90.0f, "Bit Diameter"},
        {tool_taperball, inf, 1.0f, 1.5f, 10.0f, "Ball Radius"},
        {tool_cylinder, 0.25f, 0.0f, 1.5f, 0.0f, "Flute Length"},
        {tool_cylinder, 0.25f, -1.0f, 1.5f, 0.0f, "Flute Length"},
        {tool_cylinder, 0.25f, 1.0f, 0.0f, 0.0f, "Total Length"},
        {tool_tapered, 0.25f, 1.0f, inf, 10.0f, "Total Length"},
        {tool_tapered, 0.125f, 1.0f, 1.5f, 90.0f, "Taper Angle"},
        {tool_taperball, 0.125f, 1.0f, 1.5f, 90.0f, "Taper Angle"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        tools_select(1);
        tools_settype(c.type);
        tools_edit.flutediameter = c.diameter;
        tools_edit.flutelength = c.flute;
        tools_edit.length = c.total;
        tools_edit.value = c.value;
        // Boxes are cleared per case so that the size check counts only the box raised by this
        // Apply.
        harness_rec.boxes.clear();
        // A refusal returns 0, raises exactly one box that names the field, and leaves cam_tools,
        // the remembered type, the pending changes and the operation editor untouched.
        EXPECT_EQ(tools_apply(), 0);
        ASSERT_EQ(harness_rec.boxes.size(), 1u);
        EXPECT_NE(harness_rec.boxes[0].find(c.field), std::string::npos) << harness_rec.boxes[0];
        EXPECT_EQ(cam_tools[0].type, tool_none) << "nothing set";
        EXPECT_EQ(cfg_geti(cfg_lasttooltype), 0) << "nothing remembered";
        EXPECT_EQ(gui_unappliedchanges, 1);
        EXPECT_EQ(opeditor_tool, 0);
    }
}

TEST_F(Tools, LoadLibraryTakesTheFirstOccupiedSlotsWithUnitsByTheSign)
{
    struct Slot {
        int slot, type;
        const char *name;
    };
    // Slots 3, 7 and 200 are far apart on purpose: loading packs the occupied slots in order into
    // tools 1 to 3. A negative stored type means metric units (2) with type equal to its absolute
    // value. Tool 4 stays tool_none.
    const Slot slots[] = {{3, 1, "inch end mill"}, {7, -3, "metric vee"}, {200, -4, "metric ball"}};
    for (const Slot &s : slots) {
        // The slot is zeroed first so that its fields and name bytes hold nothing else. The
        // snprintf keeps the name within the slot's buffer.
        toollib_slot w = {};
        snprintf(w.name, sizeof(w.name), "%s", s.name);
        w.type = s.type;
        w.flutes = 3;
        w.length = 30.0f, w.flutediameter = 3.0f, w.flutelength = 10.0f, w.value = 45.0f, w.rampangle = 5.0f;
        toollib_write(s.slot, w);
    }
    ASSERT_EQ(harness_click("tools_loadlibrary"), 1);
    ASSERT_EQ(harness_rec.boxes.size(), 1u);
    EXPECT_EQ(harness_rec.boxes[0].rfind("Load Library|", 0), 0u);
    for (int n = 1; n <= 3; n++) {
        SCOPED_TRACE(n);
        const Slot &s = slots[n - 1];
        EXPECT_STREQ(project.tools[n - 1].name, s.name);
        EXPECT_EQ(cam_tools[n - 1].type, std::abs(s.type));
        EXPECT_EQ(cam_tools[n - 1].units, s.type < 0 ? 2 : 1);
        EXPECT_EQ(cam_tools[n - 1].flutes, 3);
    }
    EXPECT_EQ(cam_tools[3].type, tool_none);
    EXPECT_EQ(status(), "loaded 3 tools...");
    // After a load no tool is selected, and the status line counts the tools taken.
    EXPECT_EQ(gui_selectedtool, -1);
}

TEST_F(Tools, RemoveAsksThenLeavesTypeNoneNamedNone)
{
    edit(tool_cylinder);
    tools_edit.flutediameter = 0.25f;
    // The tool is applied directly with a valid diameter, and a frame is drawn so that the Remove
    // button exists before it is clicked.
    ASSERT_EQ(tools_apply(), 1);
    harness_frame();
    // Answer 0 (No) must leave the applied cylinder in place. Answer 1 removes it, giving type
    // none and the name "None".
    harness_rec.boxanswer = 0;
    ASSERT_EQ(harness_click("tool_remove"), 1);
    EXPECT_EQ(cam_tools[0].type, tool_cylinder) << "answered No";
    harness_rec.boxanswer = 1;
    ASSERT_EQ(harness_click("tool_remove"), 1);
    EXPECT_EQ(harness_rec.boxes.back(), "Delete Tool|Are you sure you want to remove this tool from the project?|2|4");
    EXPECT_EQ(cam_tools[0].type, tool_none);
    EXPECT_STREQ(project.tools[0].name, "None");
}

TEST_F(Tools, ClearListResetsToTheUnitsDefaults)
{
    edit(tool_vbit);
    tools_edit.flutediameter = 0.5f;
    // The V-bit is applied with diameter 0.5. Clear List must reset it to type none and diameter
    // 0.25, not keep the applied value.
    ASSERT_EQ(tools_apply(), 1);
    harness_frame();
    ASSERT_EQ(harness_click("tools_clearlist"), 1);
    EXPECT_EQ(cam_tools[0].type, tool_none);
    EXPECT_FLOAT_EQ(cam_tools[0].flutediameter, 0.25f);
    EXPECT_STREQ(project.tools[0].name, "None");
}

TEST_F(Tools, DoneAsksOnlyWithUnappliedChanges)
{
    // Selecting a tool changes nothing, so Done closes at once with no box. The selection becomes
    // -1 and the side panel 0.
    ASSERT_EQ(harness_click("tool01"), 1);
    ASSERT_EQ(harness_click("tool_done"), 1);
    EXPECT_TRUE(harness_rec.boxes.empty());
    EXPECT_EQ(gui_selectedtool, -1);
    EXPECT_EQ(gui_sidepanel, 0);

    edit(tool_cylinder);
    // Setting a type in edit leaves changes unapplied. Done then asks, and answer 0 keeps tool
    // index 0 (tool 1) selected; answer 1 discards and deselects.
    harness_rec.boxanswer = 0;
    ASSERT_EQ(harness_click("tool_done"), 1);
    ASSERT_EQ(harness_rec.boxes.size(), 1u);
    EXPECT_EQ(harness_rec.boxes[0],
              "Discard Tool Changes?|Discard any changes to the tool that have not been applied?|2|4");
    EXPECT_EQ(gui_selectedtool, 0) << "answered No: still editing";
    harness_rec.boxanswer = 1;
    ASSERT_EQ(harness_click("tool_done"), 1);
    EXPECT_EQ(gui_selectedtool, -1);
}

// While a generator runs or the canvas composes, cam_settool would wait on
// the main thread: the buttons that call it are labels.
TEST_F(Tools, ButtonsThatSetToolsAreLabelsWhileAJobRuns)
{
    edit(tool_cylinder);
    const char *names[] = {"tool_apply", "tool_remove", "tools_loadlibrary", "tools_clearlist"};
    for (int job = 0; job < 2; job++) {
        SCOPED_TRACE(job);
        // Pass 0 marks an operation as generating (index 0). Pass 1 claims the project for
        // composing. Afterwards both are undone and the four buttons must return, while Done stays
        // a button throughout.
        if (job == 0)
            cam_generatingop = 0;
        else
            project_claim(owner_compose);
        harness_frame();
        for (const char *name : names)
            EXPECT_FALSE(harness_present(name)) << name;
        EXPECT_TRUE(harness_present("tool_done"));
        cam_generatingop = -1;
        project_release(owner_compose);
        harness_frame();
        for (const char *name : names)
            EXPECT_TRUE(harness_present(name)) << name;
    }
}

TEST_F(Tools, UndefinedToolLoadsItsDefaultNameAndNoTypeFields)
{
    // Tool 4 was never defined. Selecting it opens side panel 5 with its default name and the
    // project's units. Only the type picker and Load are offered, since neither Apply nor Save has
    // a type to work on.
    project.units = 2;
    ASSERT_EQ(harness_click("tool04"), 1);
    harness_frame();
    EXPECT_EQ(gui_sidepanel, 5);
    EXPECT_STREQ(tools_edit.name, "tool04");
    EXPECT_EQ(tools_edit.units, 2);
    EXPECT_TRUE(harness_present("tool_type"));
    EXPECT_FALSE(harness_present("tool_apply")) << "no type, nothing to apply";
    EXPECT_FALSE(harness_present("tool_save")) << "an undefined tool cannot be saved";
    EXPECT_TRUE(harness_present("tool_load"));
}

} // namespace

namespace {

// A tool never given an angle holds 0; a ramp at slope 0 never reaches its
// depth, so the editor holds the angle to its knob's 1..75 on load and Apply.
TEST_F(Tools, RampAngleIsHeldToTheKnobsRange)
{
    struct Case {
        float stored, shown;
    };
    // A stored 0, NaN or negative angle shows as 1, 12 is kept, and 90 falls to the knob's top of
    // 75. Apply then writes the held value back into cam_tools[1], the tool 2 selected here.
    const Case cases[] = {{0.0f, 1.0f}, {std::numeric_limits<float>::quiet_NaN(), 1.0f}, {-4.0f, 1.0f},
                          {12.0f, 12.0f}, {90.0f, 75.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(cam_settool(2, "t", tool_cylinder, 1, 2, 0.25f, 1.0f, 0.0f, 2.0f, c.stored));
        tools_select(2);
        harness_frame();
        EXPECT_FLOAT_EQ(tools_edit.rampangle, c.shown);
        ASSERT_EQ(harness_click("tool_apply"), 1);
        EXPECT_FLOAT_EQ(cam_tools[1].rampangle, c.shown);
    }
}

// An undefined tool's row still selects (to define it) but reads as empty;
// a name too long for the cell is cut with "..." and kept whole.
TEST_F(Tools, UndefinedRowsAreDimmedAndLongNamesCut)
{
    const char *longname = "a very long tool name that cannot fit";
    ASSERT_TRUE(cam_settool(1, longname, tool_cylinder, 1, 2, 0.25f, 1.0f, 0.0f, 2.0f, 10.0f));
    harness_frame();
    const rec_text *defined = nullptr, *undefined = nullptr;
    // The defined row is found by its cut text's start, and the undefined row (tool 3) by its full
    // name. Every one of the three colour channels must differ between the two.
    for (const rec_text &t : harness_rec.texts) {
        if (t.text.starts_with("a very"))
            defined = &t;
        if (t.text == project.tools[2].name)
            undefined = &t;
    }
    ASSERT_NE(defined, nullptr);
    ASSERT_NE(undefined, nullptr);
    EXPECT_TRUE(defined->text.ends_with("...")) << defined->text;
    EXPECT_STREQ(project.tools[0].name, longname) << "only the shown name is cut";
    for (int i = 0; i < 3; i++)
        EXPECT_NE(defined->colour[i], undefined->colour[i]) << "channel " << i;
    EXPECT_TRUE(harness_present("tool03")) << "an undefined tool is still picked to define it";
}

} // namespace
