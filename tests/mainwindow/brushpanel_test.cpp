// The manual-brush panel and the selection dialogs in the real main window
// (headless harness): the sliders' formats by units, "Blurred Smudge" only
// in Smudge and kept across modes, Feather's Apply against the grow it
// stands for, the closing conditions of dialogs 26 and 27, and the brush
// and selection settings surviving a saved configuration and a restart
// (read back at the header's offsets by python3).
#include "mainwindow/brushpanel.h"
#include "project/transform.h"
#include "rasterscene.h"
#include "sys/config.h"
#include "testchild.h"
#include "testconfig.h"

#include <cmath>
#include <sstream>
#include <vector>

namespace {

// Test fixture that gives each test a second raster layer to switch to and puts the configuration
// record and brush settings back afterwards, since panel clicks write the configuration at once.
class BrushPanel : public RasterScene {
protected:
    // Index of the extra raster layer; -1 until SetUp makes it, and used by the "another layer"
    // case to move the selection away.
    int other = -1;
    // Configuration bytes from before the test; empty means there is nothing to restore, which the
    // TearDown guard relies on.
    std::vector<uint8_t> savedcfg;
    brush_settingsrecord savedbrush;
    void SetUp() override
    {
        RasterScene::SetUp();
        // Taken before any test runs, so writes made through the panel's clicks or cfg_set calls
        // are undone in TearDown.
        savedcfg = testconfig_bytes();
        savedbrush = brush_settings;
        // Each test starts in mode 0, outside Smudge (mode 4), so the Smudge-only toggle starts
        // hidden.
        brush_mode = 0;
        other = rasterlayer(0.4f);
        ASSERT_GE(other, 0);
        project.layers[other].groups = 1;
        editmode();
    }
    void TearDown() override
    {
        // Also called by the base's SetUp, before anything was saved.
        if (!savedcfg.empty())
            cfg_setbytes(0, savedcfg.data(), cfg_size);
        // Cleared so a second TearDown call does not write stale bytes back over the
        // configuration.
        savedcfg.clear();
        brush_settings = savedbrush;
        brush_mode = 0;
        RasterScene::TearDown();
    }
    // A canvas-sized selection: a block of ones in a field of zeros.
    static void squaremask()
    {
        // The old map is freed first; the new one is 120 by 60 with ones at x 40..79, y 20..39, a
        // 40 by 20 block of 800 pixels.
        img_free(selectionmap);
        selectionmap = img_allocfloat("sel", 120, 60);
        float *p = (float *)selectionmap->pixels;
        for (int y = 20; y < 40; y++)
            for (int x = 40; x < 80; x++)
                p[y * 120 + x] = 1.0f;
    }
    // Number of queued events; tests compare it before and after a click to see that Apply queued
    // exactly one event, or none.
    static int eventcount() { return (int)(event_end - event_oldest); }
};

TEST_F(BrushPanel, SlidersShowTheirValuesInTheProjectUnits)
{
    struct Case {
        int units;
        float size;
        const char *text;
    };
    // Units 0 and 2 both show millimetres; units 1 shows inches, so 0.25 prints as 0.250". The
    // value 0.35 must show as "35%" and the inner radius -0.5 as "-50%".
    const Case cases[] = {{1, 0.25f, "0.250\""}, {2, 12.0f, " 12mm"}, {0, 12.0f, " 12mm"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.units);
        project.units = c.units;
        brush_settings.size = c.size;
        brush_settings.value = 0.35f;
        brush_settings.innerradius = -0.5f;
        project_rastertool = 0;
        enter("raster_manualbrush");
        EXPECT_TRUE(drawn(c.text));
        EXPECT_TRUE(drawn("35%")) << "a value is shown in percent";
        EXPECT_TRUE(drawn("-50%"));
        int n = 0;
        const brushpanel_slider *rows = brushpanel_sliders(c.units, &n);
        ASSERT_EQ(n, 9);
        // Row 3's upper end and step follow the units: 2 and 0.005 in inches, 60 and 0.1
        // otherwise.
        EXPECT_FLOAT_EQ(rows[3].hi, c.units == 1 ? 2.0f : 60.0f);
        EXPECT_FLOAT_EQ(rows[3].step, c.units == 1 ? 0.005f : 0.1f);
        EXPECT_FLOAT_EQ(rows[8].lo, 0.1f) << "strokes never at no resolution";
    }
}

TEST_F(BrushPanel, BlurredSmudgeIsOfferedOnlyInSmudgeAndKept)
{
    enter("raster_manualbrush");
    brush_settings.blursmudge = 0;
    EXPECT_FALSE(harness_present("brush_smudgeblur_enable"));
    ASSERT_TRUE(harness_click("brush_mode"));
    ASSERT_TRUE(harness_click("brush_mode_smudge"));
    EXPECT_EQ(brush_mode, 4);
    // A frame is drawn after the mode change so the panel lays out the Smudge-only toggle before
    // it is clicked.
    harness_frame();
    ASSERT_TRUE(harness_click("brush_smudgeblur_enable"));
    EXPECT_EQ(brush_settings.blursmudge, 1);
    EXPECT_EQ(cfg_geti(cfg_brushblursmudge), 1) << "written to the configuration at once";
    ASSERT_TRUE(harness_click("brush_mode"));
    ASSERT_TRUE(harness_click("brush_mode_add"));
    harness_frame();
    // In Add mode neither toggle is present, yet the value set in Smudge stays 1.
    EXPECT_FALSE(harness_present("brush_smudgeblur_disable"));
    EXPECT_EQ(brush_settings.blursmudge, 1);
    // Setting the mode directly, not through the menu, must also bring the toggle back, now
    // offering disable.
    brush_mode = 4;
    harness_frame();
    EXPECT_TRUE(harness_present("brush_smudgeblur_disable"));
    ASSERT_TRUE(harness_click("brush_done"));
    EXPECT_EQ(project_rastertool, 0);
}

TEST_F(BrushPanel, FeatherAppliesTwoThirdsOfItsRadiusAsAFeather)
{
    project.units = 1;
    // The same feather made directly: the dialog must give exactly this.
    squaremask();
    // The reference result applies two thirds of the 0.5 radius as the grow amount with second
    // argument 1, on an identical mask.
    raster_selectiongrow(0.666f * 0.5f, 1);
    const std::vector<float> want((float *)selectionmap->pixels, (float *)selectionmap->pixels + 120 * 60);
    squaremask();
    enter("raster_areaselection");
    ASSERT_TRUE(harness_click("select_feather"));
    ASSERT_EQ(gui_dialogid, 27);
    harness_frame();
    // 0.45 plus one step of the plus button would pass 0.5, so the radius is clamped at 0.5.
    brushpanel_featherradius = 0.45f;
    ASSERT_TRUE(harness_click("selectfeather_plus"));
    EXPECT_FLOAT_EQ(brushpanel_featherradius, 0.5f) << "capped at the range's end";
    const int before = eventcount();
    ASSERT_TRUE(harness_click("selectfeather_apply"));
    EXPECT_EQ(eventcount(), before + 1);
    ASSERT_NE(selectionmap, nullptr);
    for (int i = 0; i < 120 * 60; i++)
        ASSERT_FLOAT_EQ(((float *)selectionmap->pixels)[i], want[i]) << i;
    EXPECT_EQ(gui_dialogid, 27) << "Apply can be repeated";
    // 1.2 canvas pixels, 0.8 after the factor: nothing happens.
    squaremask();
    // The radius is in project units; size[0] / 120 is the width of one mask pixel, so this is 1.2
    // mask pixels.
    brushpanel_featherradius = 1.2f * project.size[0] / 120.0f;
    const std::vector<float> mask((float *)selectionmap->pixels, (float *)selectionmap->pixels + 120 * 60);
    ASSERT_TRUE(harness_click("selectfeather_apply"));
    // Still before + 1: the second Apply queued no event and left the mask byte-for-byte
    // unchanged.
    EXPECT_EQ(eventcount(), before + 1);
    EXPECT_EQ(memcmp(selectionmap->pixels, mask.data(), mask.size() * sizeof(float)), 0);
}

TEST_F(BrushPanel, SelectionDialogClosesWhenItsSubjectGoes)
{
    struct Case {
        const char *what;
        std::function<void()> change;
    };
    // Each case removes something dialog 26 depends on: the selected layer, mode 1, raster tool 1,
    // or the mask itself.
    const std::vector<Case> cases = {
        {"another layer", [this] { selectlayer(other); }},
        {"another mode", [] { projectmode = 2; }},
        {"another raster tool", [] { project_rastertool = 3; }},
        {"mask cleared", [] { img_free(selectionmap); selectionmap = nullptr; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case rebuilds the starting state, because the previous case changed it and may have
        // freed the mask.
        projectmode = 1;
        selectlayer(layer);
        squaremask();
        project_rastertool = 1;
        harness_frame();
        ASSERT_TRUE(harness_click("select_expandcontract"));
        harness_frame();
        ASSERT_EQ(gui_dialogid, 26);
        EXPECT_TRUE(harness_present("selectgrow_apply"));
        c.change();
        harness_frame();
        EXPECT_EQ(gui_dialogid, 0);
    }
    // Leaves the fixture in mode 1 whatever the last case set.
    projectmode = 1;
}

TEST_F(BrushPanel, SettingsSurviveTheSavedConfigurationAndARestart)
{
    struct Field {
        const char *name;
        int offset;
        char kind;
        double value;
    };
    // Each field has its configuration offset, 'f' for float or 'i' for int, and the value the
    // test writes.
    const Field fields[] = {
        {"cfg_brushsize", cfg_brushsize, 'f', 0.75},          {"cfg_brushvalue", cfg_brushvalue, 'f', 0.3},
        {"cfg_brushprofile", cfg_brushprofile, 'f', 0.2},     {"cfg_brushinnerradius", cfg_brushinnerradius, 'f', -0.4},
        {"cfg_brushouterradius", cfg_brushouterradius, 'f', 0.6}, {"cfg_brushsizedecay", cfg_brushsizedecay, 'f', 0.15},
        {"cfg_brushvaluedecay", cfg_brushvaluedecay, 'f', 0.25}, {"cfg_brushmomentum", cfg_brushmomentum, 'f', 0.45},
        {"cfg_brushresolution", cfg_brushresolution, 'f', 0.55}, {"cfg_brushblursmudge", cfg_brushblursmudge, 'i', 1},
        {"cfg_brushfollowsurface", cfg_brushfollowsurface, 'i', 1}, {"cfg_rasterpreview", cfg_rasterpreview, 'i', 1},
        {"cfg_selectmode", cfg_selectmode, 'i', 2},           {"cfg_selectzrange", cfg_selectzrange, 'f', 0.35},
        {"cfg_selectopacity", cfg_selectopacity, 'f', 0.65},  {"cfg_selectsolid", cfg_selectsolid, 'i', 0},
    };
    // The panel's own path for one of them: a click writes the record.
    enter("raster_manualbrush");
    ASSERT_TRUE(harness_click("brush_followsurface_enable"));
    EXPECT_EQ(cfg_geti(cfg_brushfollowsurface), 1);
    // Aggregate order: size, value, profile, inner and outer radius, size and value decay,
    // momentum, resolution, blursmudge, followsurface, matching the table's first eleven values.
    brush_settings = {0.75f, 0.3f, 0.2f, -0.4f, 0.6f, 0.15f, 0.25f, 0.45f, 0.55f, 1, 1};
    brush_storesettings();
    cfg_seti(cfg_rasterpreview, 1);
    cfg_seti(cfg_selectmode, 2);
    cfg_setf(cfg_selectzrange, 0.35f);
    cfg_setf(cfg_selectopacity, 0.65f);
    cfg_seti(cfg_selectsolid, 0);
    ASSERT_EQ(config_save(), 1);
    std::ostringstream request;
    // The request is the path of config.h, the saved configuration file, then one "name kind" line
    // per field; the script answers "name value" lines in the same order.
    request << KERFMILL_TESTS_DIR "/../src/sys/config.h\n" << sys_configpath << "\n";
    for (const Field &f : fields)
        request << f.name << " " << f.kind << "\n";
    const std::vector<std::string> answer = testchild_ask("mainwindow/config_fields.py", request.str());
    // A count mismatch is reported as a missing python3, the usual cause of an empty answer.
    ASSERT_EQ(answer.size(), std::size(fields)) << "/usr/bin/python3 is needed";
    for (size_t i = 0; i < answer.size(); i++) {
        std::istringstream s(answer[i]);
        std::string name;
        double v = 0;
        s >> name >> v;
        EXPECT_EQ(name, fields[i].name);
        EXPECT_NEAR(v, fields[i].value, 1e-6) << fields[i].name;
    }
    // A restart: the record from the file, the brush's copy from the record.
    cfg_setbytes(0, std::vector<uint8_t>(cfg_size, 0).data(), cfg_size);
    // Cleared so any value seen afterwards can only have come through the file and
    // brush_loadsettings.
    brush_settings = {};
    config_init();
    brush_loadsettings();
    EXPECT_FLOAT_EQ(brush_settings.size, 0.75f);
    EXPECT_FLOAT_EQ(brush_settings.innerradius, -0.4f);
    EXPECT_FLOAT_EQ(brush_settings.momentum, 0.45f);
    EXPECT_FLOAT_EQ(brush_settings.resolution, 0.55f);
    EXPECT_EQ(brush_settings.followsurface, 1);
    EXPECT_EQ(brush_settings.blursmudge, 1);
    // Every field in the reloaded record, read as float or int by its kind.
    for (const Field &f : fields)
        EXPECT_NEAR(f.kind == 'f' ? cfg_getf(f.offset) : cfg_geti(f.offset), f.value, 1e-6) << f.name;
}

TEST_F(BrushPanel, SettingsOutsideTheirRangesTakeTheDefaults)
{
    // A configuration from before the brush was kept holds zeros there.
    cfg_setf(cfg_brushsize, 0.0f);
    cfg_setf(cfg_brushresolution, 0.0f);
    cfg_setf(cfg_brushvalue, NAN);
    // 0.5 is in range and must survive, showing only out-of-range fields are replaced.
    cfg_setf(cfg_brushmomentum, 0.5f);
    brush_loadsettings();
    // A default-constructed record supplies the expected fallback values.
    const brush_settingsrecord defaults;
    EXPECT_FLOAT_EQ(brush_settings.size, defaults.size);
    EXPECT_FLOAT_EQ(brush_settings.resolution, defaults.resolution);
    EXPECT_FLOAT_EQ(brush_settings.value, defaults.value);
    EXPECT_FLOAT_EQ(brush_settings.momentum, 0.5f);
}

} // namespace
