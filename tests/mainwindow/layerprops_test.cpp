// The Layer Properties panel in the real main window (headless harness):
// typed sizes evaluated and never taken as 0, negative or NaN, the aspect
// lock's pairs, the Z-fill clamped to the canvas height with its preview
// request, angle steps, the align buttons against shapely's rotated
// footprint, Apply's one event (or none), the handles' changes, the lock
// flags' complaints and the discard question.
#include "geom/plane.h"
#include "mainwindow/layerprops.h"
#include "shellscene.h"
#include "sys/input.h"
#include "testchild.h"
#include "view/gizmo.h"

#include <cmath>
#include <fstream>
#include <random>

namespace {

constexpr int layerprops_escape = 56;

class LayerProps : public ShellScene {
protected:
    void SetUp() override
    {
        ShellScene::SetUp();
        harness_rec.boxanswer = 1;
        harness_rec.boxes.clear();
        gizmo_layergrab = 0;
        gui_zfillpreview = 0;
        gui_zfillvalue = nullptr;
        layerprops_layer = -1;
    }
    void TearDown() override
    {
        gizmo_layergrab = 0;
        gui_zfillpreview = 0;
        gui_zfillvalue = nullptr;
        ShellScene::TearDown();
    }
    // A layer of the type at (6, 3, 0), 2 x 4 x 1, selected and shown.
    int open(int type = layer_raster)
    {
        int s = anylayer(type, 0.2f);
        EXPECT_GE(s, 0);
        project_layer &l = project.layers[s];
        const float pos[3] = {6.0f, 3.0f, 0.0f}, size[3] = {2.0f, 4.0f, 1.0f};
        memcpy(l.pos, pos, sizeof(pos));
        memcpy(l.size, size, sizeof(size));
        selectlayer(s);
        harness_frame();
        harness_frame();
        return s;
    }
    static void typetext(const char *field, const char *text) { typeinto(field, text, layerprops_textsize); }
    static int eventcount() { return (int)(event_end - event_oldest); }
};

TEST_F(LayerProps, SelectingALayerOpensThePanelWithItsValues)
{
    open();
    EXPECT_EQ(gui_sidepanel, sidepanel_layer);
    EXPECT_TRUE(harness_present("layer_apply"));
    EXPECT_STREQ(layerprops_view.sizetext[0], "2.0");
    EXPECT_STREQ(layerprops_view.origintext[0], "6.0") << "shown relative to a machine origin at the corner";
    EXPECT_EQ(gui_unappliedchanges, 0) << "loading is no change";
}

TEST_F(LayerProps, TypedSizesAreEvaluatedAndNeverZeroOrNegative)
{
    struct Case {
        const char *typed;
        float stored;
    };
    const Case cases[] = {{"2*3", 6.0f}, {"-3", 3.0f}, {"0", 3.0f}, {"0*5", 3.0f}};
    open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        typetext("layer_size_x", c.typed);
        EXPECT_FLOAT_EQ(layer_editor.size[0], c.stored);
        EXPECT_EQ(strchr(layerprops_view.sizetext[0], '-'), nullptr) << layerprops_view.sizetext[0];
        EXPECT_TRUE(std::isfinite(layer_editor.size[1]) && layer_editor.size[1] > 0.0f);
    }
}

TEST_F(LayerProps, AspectLockScalesItsPairs)
{
    struct Case {
        int mode, axis;
        float value;
        float expected[3];
    };
    // From 2 x 4 x 1; each change doubles its axis.
    const Case cases[] = {
        {0, 0, 4.0f, {4, 4, 1}}, {1, 0, 4.0f, {4, 8, 1}}, {2, 0, 4.0f, {4, 4, 2}}, {3, 0, 4.0f, {4, 4, 1}},
        {4, 0, 4.0f, {4, 8, 2}}, {1, 1, 8.0f, {4, 8, 1}}, {3, 1, 8.0f, {2, 8, 2}}, {2, 2, 2.0f, {4, 4, 2}},
        {3, 2, 2.0f, {2, 8, 2}}, {4, 2, 2.0f, {4, 8, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " axis " + std::to_string(c.axis));
        SetUp();
        open();
        layer_editor.lockmode = c.mode;
        static const char *const fields[3] = {"layer_size_x", "layer_size_y", "layer_size_z"};
        char typed[16];
        snprintf(typed, sizeof(typed), "%g", (double)c.value);
        typetext(fields[c.axis], typed);
        for (int a = 0; a < 3; a++)
            EXPECT_FLOAT_EQ(layer_editor.size[a], c.expected[a]) << "axis " << a;
    }
}

TEST_F(LayerProps, XyzLockChosenFromTheListDoublesAllThree)
{
    open();
    ASSERT_TRUE(harness_click("layer_lockaspect"));
    ASSERT_TRUE(harness_click("layer_lockaspect_xyz"));
    EXPECT_EQ(layer_editor.lockmode, 4);
    EXPECT_EQ(status(), "layer locking XYZ Axes");
    typetext("layer_size_x", "4");
    EXPECT_FLOAT_EQ(layer_editor.size[1], 8.0f);
    EXPECT_FLOAT_EQ(layer_editor.size[2], 2.0f);
    EXPECT_STREQ(layerprops_view.sizetext[1], "8.0") << "the other fields' texts follow";
}

TEST_F(LayerProps, ZFillIsClampedToTheCanvasHeightAndPreviewed)
{
    project.size[2] = 2.0f;
    open();
    typetext("layer_zfill", "10");
    EXPECT_FLOAT_EQ(layer_editor.zfill, 1.0f);
    EXPECT_EQ(gui_zfillpreview, 1);
    EXPECT_EQ(gui_zfillvalue, &layer_editor.zfill);
    typetext("layer_zfill", "0.5");
    EXPECT_FLOAT_EQ(layer_editor.zfill, 0.25f);
}

TEST_F(LayerProps, AngleStepsClampToTheKnobAndSnap)
{
    struct Case {
        int type;
        const char *button;
        int axis;
        float from, to;
    };
    const Case cases[] = {
        {layer_raster, "layer_angle_z_up", 2, 175.0f, 180.0f},
        {layer_raster, "layer_angle_x_up", 0, 40.0f, 45.0f},
        {layer_raster, "layer_angle_y_down", 1, 3.0f, -11.25f},
        {layer_model, "layer_angle_z_up", 2, 85.0f, 90.0f},
        {layer_text, "layer_angle_z_down", 2, -170.0f, -180.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        SetUp();
        open(c.type);
        float *angles[3] = {&layer_editor.tilt[0], &layer_editor.tilt[1], &layer_editor.rotation};
        *angles[c.axis] = c.from;
        harness_frame();
        ASSERT_TRUE(harness_click(c.button));
        EXPECT_FLOAT_EQ(*angles[c.axis], c.to);
    }
}

TEST_F(LayerProps, ApplyQueuesOneEventWithTheStateAndNothingChangedQueuesNone)
{
    const int s = open();
    const int before = eventcount();
    ASSERT_TRUE(harness_click("layer_apply"));
    EXPECT_EQ(eventcount(), before) << "an unchanged layer, smoothing radius included";
    typetext("layer_size_x", "2*3");
    EXPECT_EQ(gui_unappliedchanges, 1);
    ASSERT_TRUE(harness_click("layer_apply"));
    ASSERT_EQ(eventcount(), before + 1);
    const event &e = event_ring[(event_end - 1) % event_slots];
    EXPECT_EQ(e.type, event_layerstate);
    EXPECT_EQ(e.aux, s);
    ASSERT_EQ(e.newsize, sizeof(project_layer));
    EXPECT_EQ(memcmp(e.newdata, &project.layers[s], sizeof(project_layer)), 0);
    EXPECT_FLOAT_EQ(project.layers[s].size[0], 6.0f);
    EXPECT_EQ(project.layers[s].stale, 1u);
    EXPECT_EQ(project_canvasjob.requested.load(), 1u);
    EXPECT_EQ(gui_unappliedchanges, 0);
}

// An Apply refused while a save reads the layers changes nothing and keeps
// the edit unapplied, so Done still asks before dropping it.
TEST_F(LayerProps, ARefusedApplyKeepsTheChangesUnapplied)
{
    const int s = open();
    const int before = eventcount();
    typetext("layer_size_x", "3");
    ASSERT_EQ(gui_unappliedchanges, 1);
    project_savebusy = 1;
    EXPECT_EQ(layerprops_apply(), 0);
    project_savebusy = 0;
    EXPECT_EQ(gui_unappliedchanges, 1);
    EXPECT_EQ(eventcount(), before);
    EXPECT_FLOAT_EQ(project.layers[s].size[0], 2.0f);
    EXPECT_EQ(layerprops_apply(), 1);
    EXPECT_EQ(gui_unappliedchanges, 0);
    EXPECT_FLOAT_EQ(project.layers[s].size[0], 3.0f);
}

TEST_F(LayerProps, HandleMovesCountAsChangesWithTheirLogLines)
{
    open();
    // A drag in the view area: the grab holds while the button is down.
    harness_move(640, 400);
    harness_press();
    gizmo_layergrab = 1;
    layer_editor.pos[0] = 7.0f;
    layer_editor.size[1] = 5.0f;
    layer_editor.rotation = 30.0f;
    harness_frame();
    EXPECT_EQ(gizmo_layergrab, 1);
    EXPECT_EQ(gui_unappliedchanges, 1);
    EXPECT_TRUE(log.contains("layer origin changed (6.000000,3.000000,0.000000 to 7.000000,3.000000,0.000000)"))
        << log.text();
    EXPECT_TRUE(log.contains("layer size changed (2.000000,4.000000,1.000000 to 2.000000,5.000000,1.000000)"));
    EXPECT_TRUE(log.contains("layer angles changed (0.000000,0.000000,0.000000 to 0.000000,0.000000,30.000000)"));
    EXPECT_STREQ(layerprops_view.origintext[0], "7.0");
    gizmo_layergrab = 0;
    harness_release();
}

TEST_F(LayerProps, ALoadIsNoChangeWithoutAGrab)
{
    open();
    layer_editor.pos[0] = 7.0f; // as a reload after undo leaves it
    harness_frame();
    EXPECT_EQ(gui_unappliedchanges, 0);
    EXPECT_STREQ(layerprops_view.origintext[0], "7.0");
    EXPECT_FALSE(log.contains("layer origin changed"));
}

TEST_F(LayerProps, BadLockFlagPairsAreReported)
{
    struct Case {
        uint32_t flags;
        const char *line;
    };
    const Case cases[] = {{layer_lockx, "bad layer lock-aspect flags! (A)"},
                          {layer_locky, "bad layer lock-aspect flags! (B)"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        SetUp();
        int s = anylayer(layer_raster, 0.2f);
        project.layers[s].flags |= c.flags;
        selectlayer(s);
        harness_frame();
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        EXPECT_EQ(layer_editor.lockmode, 0);
    }
}

TEST_F(LayerProps, EscapeWithUnappliedChangesAsksAndNoKeepsEverything)
{
    const int s = open();
    typetext("layer_size_x", "5");
    harness_rec.boxanswer = 0;
    key(layerprops_escape);
    ASSERT_FALSE(harness_rec.boxes.empty());
    EXPECT_EQ(harness_rec.boxes.back().rfind("Discard Layer Changes?|", 0), 0u) << harness_rec.boxes.back();
    EXPECT_EQ(gui_selectedlayer, s);
    EXPECT_EQ(gui_sidepanel, sidepanel_layer);
    EXPECT_FLOAT_EQ(layer_editor.size[0], 5.0f);
    EXPECT_EQ(gui_unappliedchanges, 1);
    harness_rec.boxanswer = 1;
    // The frame of the key: the deselection the viewport carries out next.
    harness_press(layerprops_escape);
    harness_frame();
    EXPECT_EQ(gui_selectedlayer, -1);
    EXPECT_EQ(gui_sidepanel, 0);
    harness_release(layerprops_escape);
    EXPECT_FLOAT_EQ(project.layers[s].size[0], 2.0f) << "discarded, never applied";
}

// Escape in a field ends that field's edit and nothing else: the key goes
// to the edit as it goes down, and the editor under the field must not
// take it as its "Done" in the same frame. A second Escape is the editor's.
TEST_F(LayerProps, EscapeInAFieldEndsOnlyTheFieldEdit)
{
    const int s = open();
    for (const char *field : {"layer_size_x", "layer_origin_y", "layer_name"}) {
        SCOPED_TRACE(field);
        ASSERT_TRUE(harness_present(field));
        harness_click(field);
        ASSERT_NE(text_editstate.string, nullptr) << "the field is edited";
        key(layerprops_escape);
        EXPECT_EQ(text_editstate.string, nullptr) << "Escape ended the field's edit";
        EXPECT_EQ(gui_selectedlayer, s) << "and left the editor open";
        EXPECT_EQ(gui_sidepanel, sidepanel_layer);
        EXPECT_TRUE(harness_rec.boxes.empty());
    }
    // The frame of the key: the deselection the viewport carries out next.
    harness_press(layerprops_escape);
    harness_frame();
    EXPECT_EQ(gui_selectedlayer, -1);
    EXPECT_EQ(gui_sidepanel, 0);
    harness_release(layerprops_escape);
}

// One Escape closes one window: with View Settings open over the layer
// editor, the first closes the dialog alone, the second the editor.
TEST_F(LayerProps, EscapeClosesTheDialogAboveTheEditorFirst)
{
    const int s = open();
    gui_setdialog(dialog_viewsettings);
    harness_frame();
    ASSERT_EQ(gui_dialogid, dialog_viewsettings);
    harness_press(layerprops_escape);
    harness_frame();
    EXPECT_EQ(gui_dialogid, dialog_none);
    EXPECT_EQ(gui_selectedlayer, s) << "the editor behind the dialog stays";
    EXPECT_EQ(gui_sidepanel, sidepanel_layer);
    harness_release(layerprops_escape);
    harness_frame();
    harness_press(layerprops_escape);
    harness_frame();
    EXPECT_EQ(gui_selectedlayer, -1);
    EXPECT_EQ(gui_sidepanel, 0);
    harness_release(layerprops_escape);
}

// The fullest case: 64 layers in the list and the panel of a model-layer
// (the most rows) at 1920 x 1080 lay out without any list overflowing.
TEST_F(LayerProps, SixtyFourLayersAndThePanelDrawWithoutOverflowAt1920x1080)
{
    sys_drawable[0] = 1920;
    sys_drawable[1] = 1080;
    // The draw lists report their overflows as debug lines.
    cfg_seti(cfg_debuginfo, 1);
    for (int i = 0; i < 63; i++)
        ASSERT_GE(anylayer(layer_raster, 0.01f * (float)i), 0);
    testing::internal::CaptureStdout();
    open(layer_model);
    harness_frame();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(numlayers, 64);
    EXPECT_TRUE(harness_present("layer_apply")) << "the last row fits";
    EXPECT_EQ(out.find("overflow"), std::string::npos) << out;
    EXPECT_FALSE(log.contains("overflow")) << log.text();
    cfg_seti(cfg_debuginfo, 0);
}

// "Remove Bottom" shows its check box glyph on every layer type: a
// model-layer, where it cannot act, shows it as a plain label with the
// same glyph (no element to click), not an empty space before the words.
TEST_F(LayerProps, RemoveBottomShowsItsGlyphOnEveryType)
{
    struct Case {
        int type;
        bool clickable;
    };
    const Case cases[] = {{layer_raster, true}, {layer_text, true}, {layer_model, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        open(c.type);
        harness_frame();
        EXPECT_EQ(harness_present("layer_removebottom"), c.clickable);
        const harness_wordglyph g = harness_glyphbefore("Remove Bottom");
        ASSERT_NE(g.word, nullptr);
        ASSERT_NE(g.glyph, nullptr) << "no pictogram before the words";
        EXPECT_EQ(g.glyph->text, "{") << "the unchecked box";
    }
}

// The align buttons against shapely: the layer's rectangle turned about its
// centre (shapely turns counter-clockwise, the layer's rotation clockwise
// seen from above), then its bounds; the two Z buttons with the tilt drop.
TEST_F(LayerProps, AlignMatchesShapelysRotatedFootprint)
{
    struct Layer {
        float pos[3], size[3], tilt[2], rotation;
    };
    std::mt19937 rng(64);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<Layer> layers(20);
    for (Layer &l : layers) {
        l = {{u(rng) * 12, u(rng) * 6, u(rng)}, {0.2f + u(rng) * 5, 0.2f + u(rng) * 5, 0.1f + u(rng)},
             {u(rng) * 80 - 40, u(rng) * 80 - 40}, u(rng) * 360 - 180};
    }
    layers[0].tilt[0] = 90.0f; // tan is unbounded: the drop counts as 0
    layers[1].tilt[1] = -90.0f;
    const std::string in = dir.at("align.txt"), out = dir.at("expected.txt");
    {
        std::ofstream f(in);
        f.precision(9);
        f << project.size[0] << " " << project.size[1] << " " << project.size[2] << "\n";
        for (const Layer &l : layers)
            f << l.pos[0] << " " << l.pos[1] << " " << l.pos[2] << " " << l.size[0] << " " << l.size[1] << " "
              << l.size[2] << " " << l.tilt[0] << " " << l.tilt[1] << " " << l.rotation << "\n";
    }
    const char *script = R"(
import math, sys
from shapely.geometry import box
from shapely.affinity import rotate
lines = open(sys.argv[1]).read().split("\n")
cx, cy, cz = map(float, lines[0].split())
out = open(sys.argv[2], "w")
for line in lines[1:]:
    if not line.strip():
        continue
    px, py, pz, sx, sy, sz, tx, ty, r = map(float, line.split())
    minx, miny, maxx, maxy = rotate(box(px - sx / 2, py - sy / 2, px + sx / 2, py + sy / 2), -r, origin="center").bounds
    d = abs(sx / 2 * math.tan(math.radians(ty))) + abs(sy / 2 * math.tan(math.radians(tx)))
    if abs(abs(tx) - 90) < 1e-4 or abs(abs(ty) - 90) < 1e-4:
        d = 0.0
    got = [px - minx, cx / 2, px - (maxx - cx), py - miny, cy / 2, py - (maxy - cy), d, cz - sz - d]
    out.write(" ".join("%.9f" % v for v in got) + "\n")
)";
    const std::string py = dir.at("align.py");
    std::ofstream(py) << script;
    ASSERT_EQ(testchild_run({"/usr/bin/python3", py, in, out}, 120), 0)
        << "/usr/bin/python3 with python3-shapely is needed";
    std::ifstream f(out);
    open();
    for (size_t n = 0; n < layers.size(); n++) {
        SCOPED_TRACE("layer " + std::to_string(n));
        double expected[8];
        for (double &e : expected)
            ASSERT_TRUE(f >> e);
        const struct {
            int axis, side;
        } buttons[8] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 2}};
        for (int b = 0; b < 8; b++) {
            const Layer &l = layers[n];
            memcpy(layer_editor.pos, l.pos, sizeof(l.pos));
            memcpy(layer_editor.size, l.size, sizeof(l.size));
            memcpy(layer_editor.tilt, l.tilt, sizeof(l.tilt));
            layer_editor.rotation = l.rotation;
            layerprops_align(buttons[b].axis, buttons[b].side);
            const float shown = layerprops_view.origin[buttons[b].axis] - project.originoffset[buttons[b].axis];
            EXPECT_NEAR(shown, expected[b], 1e-5 * std::max(1.0, std::fabs(expected[b]))) << "button " << b;
        }
    }
}

} // namespace
