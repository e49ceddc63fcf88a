// Fit Canvas to Layers and Scale by Geometry in the real main window
// (headless harness): the refusals with their boxes, the fitted canvas and
// moved layers against python3's numpy reading of the layer transform for
// random layer sets, the undo of a fit, the dialogs' rows and closing rules,
// the unit factors, and a scaled model-layer.
#include "geom/model.h"
#include "mainwindow/canvasactions.h"
#include "mainwindow/fitscale.h"
#include "mainwindow/layerspanel.h"
#include "project/undo.h"
#include "shellscene.h"
#include "sys/config.h"
#include "testchild.h"
#include "view/gizmo.h"
#include "view/results.h"

#include <cmath>
#include <random>
#include <sstream>

namespace {

// Fixture for the fit and scale tests. SetUp puts the layers panel in the canvas slot so that its
// buttons are drawn. It resets the configuration and clears the recorded boxes. It zeroes the fit
// margin, sets the project scale to 1 and draws one frame, so every test starts from the same
// dialog settings with its elements already listed.
class FitScale : public ShellScene {
protected:
    void SetUp() override
    {
        ShellScene::SetUp();
        mainwindow_panels[panel_canvas] = layerspanel_draw;
        // Resetting to the defaults gives cfg_fitgrouponly and cfg_geometryscale the same start in
        // every test, whatever an earlier test clicked.
        cfg_setbytes(0, cfg_defaults, cfg_size);
        harness_rec.boxes.clear();
        fitscale_margin = 0.0f;
        project.scale = 1.0f;
        harness_frame();
    }
    void TearDown() override
    {
        // A successful fit leaves requested at 1 (see MarginAroundOneLayerAndItsUndo), so it is
        // cleared here and the next test's count starts from zero.
        project_canvasjob.requested = 0;
        ShellScene::TearDown();
    }
    // A raster-layer placed at pos with size, turned and flagged.
    static int place(const float pos[3], const float size[3], float rotation = 0.0f, uint32_t flags = 0,
                     uint32_t groups = 1)
    {
        // Position, size, turn, flags and groups are all overwritten below. The 12-byte copies are
        // the three floats of pos and size.
        const int s = rasterlayer(0.5f);
        project_layer &l = project.layers[s];
        memcpy(l.pos, pos, 12);
        memcpy(l.size, size, 12);
        l.rotation = rotation;
        l.flags = flags;
        l.groups = groups;
        return s;
    }
    // Draws a frame so the button is listed, clicks it, then draws again so the dialog is open. An
    // ASSERT failing in here leaves only openfit, not the calling test.
    static void openfit()
    {
        harness_frame();
        ASSERT_EQ(harness_click("canvas_fittolayers"), 1);
        harness_frame();
        ASSERT_EQ(gui_dialogid, dialog_fit);
    }
};

// Each case builds one layer at (3, 2) and makes a fit that must return 0. The fit must raise
// exactly one box whose text starts as given, change nothing in the dump and add no event or
// canvas job. The layer is then freed and its gap closed, so the next case starts empty.
TEST_F(FitScale, RefusalsLeaveEverythingAsItWas)
{
    struct Case {
        const char *what;
        float size[3];
        uint32_t flags;
        float margin;
        // The margin is added on both sides in x and y only. A 2 x 1 x 1 layer with margin -0.5
        // gives 2-1 by 1-1 by 1, that is 1 x 0 x 1. Margin -1 gives 0 x -1 x 1.
        const char *box; // the box's text starts so
    } const cases[] = {
        {"only hidden layers", {2, 1, 1}, layer_hidden, 0.5f, "Project has no (visible) layers to fit canvas to!"},
        {"a flat layer: no height", {2, 1, 0}, 0, 0.5f, "The layers with this margin give a canvas of 3 x 2 x 0;"},
        {"a margin eating the box", {2, 1, 1}, 0, -0.5f, "The layers with this margin give a canvas of 1 x 0 x 1;"},
        {"a margin beyond it", {2, 1, 1}, 0, -1.0f, "The layers with this margin give a canvas of 0 x -1 x 1;"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const float pos[3] = {3, 2, 0};
        const int s = place(pos, c.size, 0.0f, c.flags);
        const std::string before = dump();
        const uint32_t events = event_end;
        harness_rec.boxes.clear();
        project_canvasjob.requested = 0;
        EXPECT_EQ(fitscale_fit(c.margin, 0), 0);
        ASSERT_EQ(harness_rec.boxes.size(), 1u);
        // rfind at position 0 is a starts-with test on the box's "caption|text" string.
        EXPECT_EQ(harness_rec.boxes[0].rfind(std::string("Fit Canvas to Layers|") + c.box, 0), 0u)
            << harness_rec.boxes[0];
        EXPECT_TRUE(same(dump(), before));
        EXPECT_EQ(event_end, events);
        EXPECT_EQ(project_canvasjob.requested.load(), 0u);
        project_layerfree(s);
        layer_closegap(s);
    }
}

// 0.5 inch around one 2 x 1 inch layer: a 3 x 2 inch canvas with the layer
// 0.5 inch in; a layer of another group moves by the same offset; the undo
// event carries the state before and after, and undo gives back every
// position and the canvas exactly.
TEST_F(FitScale, MarginAroundOneLayerAndItsUndo)
{
    // The expected origin offset of -1.5 is minus half of the fitted width of 3.
    project.originfrac[0] = 0.5f;
    const float pos[3] = {4, 3, 0.25f}, size[3] = {2, 1, 1};
    const int a = place(pos, size, 0.0f, 0, 1);
    const float far[3] = {20, -7, 0};
    // With the group-only fit, only layer a is measured. Layer b still moves by the same offset.
    const int b = place(far, size, 0.0f, 0, 2); // group 1 only
    cfg_seti(cfg_fitgrouponly, 1);
    const std::string before = dump();
    // The fit state before the fit, compared byte for byte with the event's old data below.
    const blob old = writeblob(project_writefitblob);
    ASSERT_EQ(fitscale_fit(0.5f, cfg_geti(cfg_fitgrouponly)), 1);
    EXPECT_FLOAT_EQ(project.size[0], 3.0f);
    EXPECT_FLOAT_EQ(project.size[1], 2.0f);
    EXPECT_FLOAT_EQ(project.size[2], 1.0f);
    // The layer's left edge was at 3 and ends at the margin of 0.5, an offset of -2.5. Its front
    // edge moves from 2.5 to 0.5, an offset of -2.0. Layer b gets exactly these offsets.
    EXPECT_FLOAT_EQ(project.layers[a].pos[0] - 1.0f, 0.5f) << "the layer's left edge";
    EXPECT_FLOAT_EQ(project.layers[a].pos[1] - 0.5f, 0.5f) << "the layer's front edge";
    EXPECT_FLOAT_EQ(project.layers[a].pos[2], 0.0f);
    EXPECT_FLOAT_EQ(project.layers[b].pos[0], 20.0f - 2.5f) << "the other group's layer moves alike";
    EXPECT_FLOAT_EQ(project.layers[b].pos[1], -7.0f - 2.0f);
    EXPECT_FLOAT_EQ(project.originoffset[0], -1.5f);
    EXPECT_FLOAT_EQ(gizmo_canvasoffset[0], -1.5f);
    const event &e = lastevent();
    EXPECT_EQ(e.type, event_fitcanvas);
    ASSERT_EQ(e.oldsize, (uint32_t)project_fitblobbytes);
    ASSERT_EQ(e.newsize, (uint32_t)project_fitblobbytes);
    EXPECT_EQ(memcmp(e.olddata, old.data(), project_fitblobbytes), 0);
    const blob now = writeblob(project_writefitblob);
    EXPECT_EQ(memcmp(e.newdata, now.data(), project_fitblobbytes), 0);
    EXPECT_EQ(project_canvasjob.requested.load(), 1u);
    EXPECT_EQ(project_canvasjob.rebuildmodels.load(), 1u);

    const std::string after = dump();
    // Raising the request and calling view_undoredo plays the last event back, as the main loop
    // would.
    gui_undorequest = 1;
    view_undoredo();
    EXPECT_TRUE(same(dump(), before));
    gui_redorequest = 1;
    view_undoredo();
    EXPECT_TRUE(same(dump(), after));
}

// The fitted canvas and every moved position against python3's numpy
// reading of the layer transform, for random sets with turns, quarter turns
// and mirrors, hidden layers and groups.
TEST_F(FitScale, RandomLayerSetsAgainstNumpy)
{
    // The fixed seed makes the 30 sets the same on every run.
    std::mt19937 rng(64);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::ostringstream q;
    // Nine significant digits write each float so it reads back as the same value, so the
    // reference sees the exact inputs.
    q.precision(9);
    q << "{\"kind\":\"fit\",\"sets\":[";
    std::vector<float> got;
    for (int set = 0; set < 30; set++) {
        // u is below 1, so n runs from 1 to 5.
        const int n = 1 + (int)(u(rng) * 5.0f);
        const float margin = u(rng) < 0.3f ? 0.0f : u(rng);
        const int grouponly = u(rng) < 0.5f;
        project_layergroup = (int)(u(rng) * 2.0f);
        std::vector<int> slots;
        for (int i = 0; i < n; i++) {
            const float pos[3] = {-5 + 10 * u(rng), -5 + 10 * u(rng), u(rng) - 0.5f};
            const float size[3] = {0.1f + 4 * u(rng), 0.1f + 4 * u(rng), 0.05f + u(rng)};
            const float turns[4] = {90.0f, 180.0f, 270.0f, 0.0f};
            // 30% of layers take a quarter turn or none, the rest any angle.
            const float r = u(rng) < 0.3f ? turns[(int)(u(rng) * 4.0f)] : 360.0f * u(rng);
            uint32_t flags = (u(rng) < 0.4f ? layer_mirrorx : 0) | (u(rng) < 0.4f ? layer_mirrory : 0);
            // The first layer is shown in both groups, so every set has one
            // the fit takes.
            if (i > 0 && u(rng) < 0.2f)
                flags |= layer_hidden;
            // Groups is a bit set: 3 puts the first layer in groups 1 and 2.
            const uint32_t groups = i == 0 ? 3u : u(rng) < 0.5f ? 1u : 2u;
            slots.push_back(place(pos, size, r, flags, groups));
        }
        q << (set ? "," : "") << "{\"margin\":" << margin << ",\"grouponly\":" << grouponly
          << ",\"group\":" << project_layergroup << ",\"layers\":[";
        for (size_t i = 0; i < slots.size(); i++) {
            const project_layer &l = project.layers[slots[i]];
            q << (i ? "," : "") << "{\"pos\":[" << l.pos[0] << "," << l.pos[1] << "," << l.pos[2] << "],\"size\":["
              << l.size[0] << "," << l.size[1] << "," << l.size[2] << "],\"rotation\":" << l.rotation
              << ",\"mirrorx\":" << !!(l.flags & layer_mirrorx) << ",\"mirrory\":" << !!(l.flags & layer_mirrory)
              << ",\"hidden\":" << !!(l.flags & layer_hidden) << ",\"groups\":" << l.groups << "}";
        }
        q << "]}";
        // got holds the canvas size and then each layer's position in slot order. The reference
        // must answer in this same order, which the size check and the index-by-index compare rely
        // on.
        ASSERT_EQ(fitscale_fit(margin, grouponly), 1) << "set " << set;
        got.insert(got.end(), project.size, project.size + 3);
        for (int s : slots)
            got.insert(got.end(), project.layers[s].pos, project.layers[s].pos + 3);
        // Freed from the last slot back. If closing a gap moves the layers above it down, the
        // slots still to be freed lie below it and keep their numbers.
        for (int i = (int)slots.size() - 1; i >= 0; i--) {
            project_layerfree(slots[i]);
            layer_closegap(slots[i]);
        }
    }
    q << "]}";
    project_layergroup = 0;
    // The reference gets the whole JSON at once. A missing or short answer fails the size check
    // rather than the per-number compare, which allows 1e-5.
    const std::vector<double> want = testchild_asknumbers("mainwindow/canvasactions_check.py", q.str());
    ASSERT_EQ(want.size(), got.size()) << "the reference (python3-numpy) did not answer";
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_NEAR(got[i], want[i], 1e-5) << "number " << i;
}

TEST_F(FitScale, FitDialogRowsAndClosing)
{
    const float pos[3] = {3, 2, 0}, size[3] = {2, 1, 1};
    const int s = place(pos, size);
    openfit();
    // While its dialog is open, the button is drawn as a label, so no element carries its name.
    EXPECT_FALSE(harness_present("canvas_fittolayers")) << "a label while its dialog is open";
    EXPECT_TRUE(drawn("Fit Canvas to Layers"));
    EXPECT_TRUE(drawn("0.000\"")) << "three decimals and the inch sign";
    ASSERT_TRUE(harness_present("fitcanvas_grouponly_enable"));
    // The toggle writes the configuration and renames itself to its _disable form.
    ASSERT_EQ(harness_click("fitcanvas_grouponly_enable"), 1);
    harness_frame();
    EXPECT_EQ(cfg_geti(cfg_fitgrouponly), 1);
    EXPECT_TRUE(harness_present("fitcanvas_grouponly_disable"));
    // With the margin left at 0 by SetUp, Apply fits the canvas to the 2 x 1 layer exactly.
    ASSERT_EQ(harness_click("fitcanvas_apply"), 1);
    EXPECT_FLOAT_EQ(project.size[0], 2.0f);
    EXPECT_FLOAT_EQ(project.size[1], 1.0f);
    EXPECT_EQ(gui_dialogid, dialog_fit) << "Apply leaves the dialog open";
    // Units 2 switches the margin field to millimetres with one decimal.
    project.units = 2;
    harness_frame();
    EXPECT_TRUE(drawn("0.0mm")) << "one decimal and mm";
    selectlayer(s);
    harness_frame();
    EXPECT_EQ(gui_dialogid, 0) << "a selected layer closes it";
    selectlayer(-1);
    openfit();
    ASSERT_EQ(harness_click("fitcanvas_done"), 1);
    EXPECT_EQ(gui_dialogid, 0);
}

// ----------------------------------------------------------------- scale

TEST_F(FitScale, UnitFactors)
{
    // Factors for the five unit buttons, by project units. Units 0 gives the same row as units 2.
    // For example, feet in millimetres is 12 × 25.4 = 304.8, and a millimetre in inches is 1/25.4
    // ≈ 0.0393701.
    struct Case {
        uint32_t units;
        float factors[5];
    } const cases[] = {
        {1, {1.0f, 1.0f, 12.0f, 0.0393701f, 0.393701f}},
        {2, {1.0f, 25.4f, 304.8f, 1.0f, 10.0f}},
        {0, {1.0f, 25.4f, 304.8f, 1.0f, 10.0f}},
    };
    for (const Case &c : cases)
        for (int b = 0; b < 5; b++)
            EXPECT_NEAR(fitscale_unitfactor(b, c.units), c.factors[b], 1e-6f) << c.units << " " << b;
}

// Adds a selected model-layer with its editor loaded. The scale dialog reads the model's bounds
// and the editor's orientation.
class ScaleDialog : public FitScale {
protected:
    int slot = -1;
    // A model-layer whose model's bounds are 1 x 2 x 3 units, selected with
    // its editor loaded, as the viewport leaves it.
    void SetUp() override
    {
        FitScale::SetUp();
        slot = modellayer(1.0f);
        ASSERT_GE(slot, 0);
        model &m = models[project.layers[slot].data.mesh];
        // modellayer's model is taken to be 1 unit wide. Only y and z are stretched, to 2 and 3.
        m.max[1] = m.min[1] + 2.0f;
        m.max[2] = m.min[2] + 3.0f;
        selectlayer(slot);
        layer_loadeditor(&project.layers[slot]);
        harness_frame();
    }
    void open()
    {
        ASSERT_EQ(harness_click("modellayer_scalebygeometry"), 1);
        harness_frame();
        ASSERT_EQ(gui_dialogid, dialog_scale);
    }
};

// Feet in a metric project: 304.8, and the model 1 unit wide becomes
// 304.8 mm wide through one "layer state" event.
TEST_F(ScaleDialog, FeetInAMetricProject)
{
    project.units = 2;
    open();
    // Bounds are shown with two decimals, in the order x, y, z.
    EXPECT_TRUE(drawn("Geometry Bounds:\t1.00 x 2.00 x 3.00"));
    ASSERT_EQ(harness_click("scalebygeometry_unit2"), 1);
    harness_frame();
    EXPECT_FLOAT_EQ(cfg_getf(cfg_geometryscale), 304.8f);
    EXPECT_STREQ(fitscale_scale.text, "304.8");
    // Each bound times 304.8: 1, 2 and 3 give 304.8, 609.6 and 914.4 mm.
    EXPECT_TRUE(drawn("Layer Dimensions:\t304.8mm x 609.6mm x 914.4mm"));
    const uint32_t events = event_end;
    ASSERT_EQ(harness_click("scalebygeometry_apply"), 1);
    EXPECT_FLOAT_EQ(project.layers[slot].size[0], 304.8f);
    EXPECT_FLOAT_EQ(project.layers[slot].size[1], 609.6f);
    EXPECT_FLOAT_EQ(project.layers[slot].size[2], 914.4f);
    // All three sizes change through a single undoable event.
    EXPECT_EQ(event_end, events + 1);
    EXPECT_EQ(lastevent().type, event_layerstate);
    EXPECT_EQ(project.layers[slot].stale, 1u);
    EXPECT_EQ(gui_dialogid, dialog_scale) << "Apply leaves it open";
    // The factor is remembered for the next opening.
    ASSERT_EQ(harness_click("scalebygeometry_done"), 1);
    EXPECT_EQ(gui_dialogid, 0);
    // The text comes back from cfg_geometryscale, which Apply and the unit button left at 304.8.
    open();
    EXPECT_STREQ(fitscale_scale.text, "304.8");
}

TEST_F(ScaleDialog, OrientationsTradeTheExtents)
{
    struct Case {
        int orientation;
        float extents[3];
    } const cases[] = {
        {0, {1, 2, 3}}, {1, {2, 1, 3}}, {2, {3, 2, 1}}, {4, {3, 2, 1}},
        {3, {1, 3, 2}}, {5, {1, 3, 2}}, {6, {1, 3, 2}},
    };
    for (const Case &c : cases) {
        layer_editor.orientation = c.orientation;
        ASSERT_EQ(fitscale_openscale(slot), 1);
        for (int a = 0; a < 3; a++)
            EXPECT_FLOAT_EQ(fitscale_scale.extents[a], c.extents[a]) << c.orientation << " axis " << a;
    }
    // The dialog opened by fitscale_openscale is closed first, so open() goes through the button
    // as a user would.
    layer_editor.orientation = 2;
    gui_setdialog(0);
    open();
    EXPECT_TRUE(drawn("Geometry Bounds:\t3.00 x 2.00 x 1.00")) << "X and Z exchanged";
}

TEST_F(ScaleDialog, ZeroExtentIsRefused)
{
    // Max equal to min in z makes the scaled geometry 1 x 2 x 0. This is refused with a box and
    // leaves the project and the events untouched.
    models[project.layers[slot].data.mesh].max[2] = models[project.layers[slot].data.mesh].min[2];
    open();
    const std::string before = dump();
    const uint32_t events = event_end;
    ASSERT_EQ(harness_click("scalebygeometry_apply"), 1);
    ASSERT_EQ(harness_rec.boxes.size(), 1u);
    EXPECT_EQ(harness_rec.boxes[0].rfind("Scale by Geometry|The model's geometry scales to 1 x 2 x 0;", 0), 0u)
        << harness_rec.boxes[0];
    EXPECT_TRUE(same(dump(), before));
    EXPECT_EQ(event_end, events);
}

TEST_F(ScaleDialog, ClosesWhenTheSelectionOrModeChanges)
{
    open();
    // Clearing the selection closes the dialog on the next frame. Selecting the layer again brings
    // back the button for the second open().
    selectlayer(-1);
    harness_frame();
    EXPECT_EQ(gui_dialogid, 0);
    selectlayer(slot);
    harness_frame();
    open();
    // A change of project mode closes the dialog too.
    projectmode = 2;
    harness_frame();
    EXPECT_EQ(gui_dialogid, 0);
}

} // namespace
