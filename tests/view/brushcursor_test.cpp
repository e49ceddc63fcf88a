// The brush cursor through the recording call table: the disc models'
// core and rim by the profile, which settings rebuild them, the disc
// shrinking along a decaying stroke, no cursor off the layer while idle,
// the hidden pass under follow-surface, and the Shift chain line.
#include "brushscene.h"

#include "project/editor.h"
#include "render/draw.h"
#include "view/brushcursor.h"

namespace {

// Each test starts with no cursor models recorded and an editor layer that matches the scene
// layer, centred at (6, 3) and 12 x 6 x 1.5 in size. The brush size is 0.8 and the point sits over
// the layer's centre at height 0.2.
class BrushCursor : public BrushScene {
public:
    void SetUp() override
    {
        BrushScene::SetUp();
        brush_cursorkey = 0.0f;
        for (int &m : brush_cursormodels)
            m = -1;
        const float pos[3] = {6.0f, 3.0f, 0.0f}, size[3] = {12.0f, 6.0f, 1.5f};
        memcpy(layer_editor.pos, pos, sizeof(pos));
        memcpy(layer_editor.size, size, sizeof(size));
        layer_editor.rotation = 0.0f;
        brush_settings.size = 0.8f;
        // The hidden-pass test expects the idle disc at z 0.201, just above this point's 0.2.
        pointat(6.0f, 3.0f, 0.2f);
    }
    void TearDown() override
    {
        // Lets go of Shift in case the chain-line test left it held.
        key(key_shift, 0, 0);
        brush_cursorkey = 0.0f;
        for (int &m : brush_cursormodels)
            m = -1;
        BrushScene::TearDown();
    }
    static void pointat(float x, float y, float z)
    {
        brush_point[0] = x;
        brush_point[1] = y;
        brush_point[2] = z;
    }
    static void draw()
    {
        vrec.clear();
        // Starts at 1 so a test can see whether the cursor pass changed it; a drawn cursor leaves
        // 4.
        gui_cursor = 1;
        view_brushcursor();
    }
    // Draws of model m: their x scale.
    static std::vector<double> drawsof(int m)
    {
        // Slot index 0 is the idle disc, 1 the disc drawn during a stroke and 2 the hidden pass.
        // Element 0 of the modelview is the x scale, which equals the brush size when the model is
        // unscaled.
        std::vector<double> out;
        for (const vrec_drawnmodel &d : vrec.modeldrawrecs)
            if (d.slot == brush_cursormodels[m])
                out.push_back(d.modelview[0]);
        return out;
    }
};

TEST_F(BrushCursor, ProfileSetsTheCoreAndItsRimAlpha)
{
    struct Case {
        float profile;
        float core;
        int alpha;
    };
    // Core grows as 0.15 + 0.8 profile and ring alpha as 19 + 102 profile. At 0.5 that gives 0.55
    // and 70.
    const Case cases[] = {{0.0f, 0.15f, 19}, {1.0f, 0.95f, 121}, {0.5f, 0.55f, 70}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.profile);
        brush_settings.profile = c.profile;
        draw();
        // Per model, only the centre's red and the ring's green are checked against this table.
        const uint8_t rgb[3][3] = {{178, 178, 178}, {127, 255, 0}, {255, 0, 0}};
        for (int m = 0; m < 3; m++) {
            ASSERT_GE(brush_cursormodels[m], 0);
            const vrec_model &model = vrec.models[brush_cursormodels[m]];
            ASSERT_EQ(model.prims.size(), 2u);
            const auto &fan = model.prims[0], &strip = model.prims[1];
            ASSERT_EQ(fan.kind, r_trianglefan);
            // 18 is the centre plus 17 ring vertices, the last repeating the first; the strip's 34
            // are those 17 as inner/outer pairs.
            ASSERT_EQ(fan.verts.size(), 18u);
            ASSERT_EQ(strip.kind, r_trianglestrip);
            ASSERT_EQ(strip.verts.size(), 34u);
            EXPECT_EQ(fan.verts[0].a, 127);
            EXPECT_EQ(fan.verts[0].r, rgb[m][0]);
            for (int i = 1; i < 18; i++) {
                // The model disc has diameter 1, so the core ring's radius is half the core
                // fraction.
                EXPECT_NEAR(std::hypot(fan.verts[i].x, fan.verts[i].y), 0.5f * c.core, 1e-5f);
                EXPECT_EQ(fan.verts[i].a, c.alpha);
                EXPECT_EQ(fan.verts[i].g, rgb[m][1]);
            }
            EXPECT_NEAR(fan.verts[1].y, fan.verts[17].y, 1e-5f); // the ring closes
            for (int i = 0; i < 17; i++) {
                // Odd strip vertices form the outer rim at radius 0.5.
                EXPECT_NEAR(std::hypot(strip.verts[2 * i + 1].x, strip.verts[2 * i + 1].y), 0.5f, 1e-5f);
                EXPECT_EQ(strip.verts[2 * i + 1].a, 127);
                EXPECT_EQ(strip.verts[2 * i + 1].r, 0);
            }
        }
    }
}

TEST_F(BrushCursor, OnlyTheShapingSettingsRebuildTheModels)
{
    struct Case {
        const char *name;
        float *field;
        bool rebuilds;
    };
    brush_settingsrecord &b = brush_settings;
    const Case cases[] = {{"momentum", &b.momentum, false}, {"sizedecay", &b.sizedecay, false},
                          {"valuedecay", &b.valuedecay, false}, {"size", &b.size, true},
                          {"value", &b.value, true}, {"profile", &b.profile, true},
                          {"resolution", &b.resolution, true}};
    draw();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = brush_cursormodels[0];
        const float key = brush_cursorkey;
        *c.field = *c.field * 0.5f + 0.25f;
        draw();
        // A rebuild must show in both the new model slot and a changed key; any other setting must
        // leave both alone.
        EXPECT_EQ(brush_cursormodels[0] != before, c.rebuilds);
        EXPECT_EQ(brush_cursorkey != key, c.rebuilds);
    }
}

TEST_F(BrushCursor, DiscShrinksAlongADecayingStroke)
{
    struct Case {
        float sizedecay, length;
        float scale; // of the size
    };
    // 1 - 5 s^2 L: gone at L = 1 / (5 s^2) = 0.8 for s = 0.5.
    const Case cases[] = {{0.5f, 0.0f, 1.0f}, {0.5f, 0.4f, 0.5f}, {0.5f, 0.8f, 0.0f},
                          {0.5f, 2.0f, 0.0f}, {0.0f, 50.0f, 1.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sizedecay << " " << c.length);
        brush_settings.sizedecay = c.sizedecay;
        brush_stroking = 1;
        // The third component of the brush position serves as the stroke's length here.
        brush_pos[2] = c.length;
        draw();
        const auto scales = drawsof(1);
        ASSERT_EQ(scales.size(), 1u);
        // Second case: 1 - 5 x 0.25 x 0.4 = 0.5, so the x scale is 0.4.
        EXPECT_NEAR(scales[0], 0.8 * c.scale, 1e-5);
        // While stroking, only the stroke disc is drawn, never the idle one.
        EXPECT_TRUE(drawsof(0).empty());
    }
    brush_stroking = 0;
    draw();
    ASSERT_EQ(drawsof(0).size(), 1u);
    EXPECT_NEAR(drawsof(0)[0], 0.8, 1e-6); // idle: the full size
}

TEST_F(BrushCursor, IdleCursorStaysOnTheLayerButFollowsAStroke)
{
    struct Case {
        float x, y;
        int stroking;
        bool drawn;
    };
    // The layer spans x 0..12 and y 0..6, so 12.0 is on the edge and 12.01 or y -0.01 is off it. A
    // stroke keeps the cursor drawn at 12.5.
    const Case cases[] = {{12.0f, 3.0f, 0, true}, {12.01f, 3.0f, 0, false}, {6.0f, -0.01f, 0, false},
                          {12.5f, 3.0f, 1, true}, {0.0f, 0.0f, 0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.stroking);
        brush_stroking = c.stroking;
        pointat(c.x, c.y, 0.0f);
        draw();
        EXPECT_EQ(!vrec.modeldrawrecs.empty(), c.drawn);
        EXPECT_EQ(gui_cursor, c.drawn ? 4 : 1);
    }
    brush_stroking = 0;
    // In a turned layer's own frame: 90 degrees swaps the extents.
    layer_editor.rotation = 90.0f;
    // Turned by 90 degrees, the x half-extent becomes 3: 11 lies outside and 8.9 inside.
    pointat(6.0f + 5.0f, 3.0f, 0.0f);
    draw();
    EXPECT_TRUE(vrec.modeldrawrecs.empty());
    pointat(6.0f + 2.9f, 3.0f, 0.0f);
    draw();
    EXPECT_FALSE(vrec.modeldrawrecs.empty());
}

TEST_F(BrushCursor, HiddenPassOnlyWithFollowSurface)
{
    for (int follow : {0, 1}) {
        SCOPED_TRACE(follow);
        brush_settings.followsurface = follow;
        draw();
        const auto hidden = drawsof(2);
        EXPECT_EQ(hidden.size(), follow ? 1u : 0u);
        for (const vrec_drawnmodel &d : vrec.modeldrawrecs) {
            const bool isidle = d.slot == brush_cursormodels[0];
            // The idle disc passes where it is in front of the surface, and every other draw only
            // where it is behind.
            EXPECT_EQ(d.state.depthfunc, isidle ? vgl_lequal : vgl_greater);
            if (isidle) {
                EXPECT_EQ(d.state.caps[vcap_depthtest], follow);
                EXPECT_NEAR(d.modelview[14], 0.201, 1e-6);
            }
        }
        // The guide: red behind the surface, white above it.
        const auto lines = vrec.of(r_lines);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0]->state.depthfunc, vgl_greater);
        EXPECT_EQ(lines[0]->verts[0].r, 255);
        EXPECT_EQ(lines[0]->verts[0].a, 127);
        // The guide's top sits at the layer's height of 1.5.
        EXPECT_EQ(lines[0]->verts[1].z, 1.5f);
        EXPECT_EQ(lines[1]->verts[1].a, 127);
        EXPECT_EQ(lines[1]->verts[1].g, 255);
    }
}

TEST_F(BrushCursor, ChainLineNeedsAPreviousEndAndShiftSetsTheCursor)
{
    const float end[3] = {-0.25f, 0.25f, 0.0f};
    ASSERT_EQ(brush_beginstroke(end), 1);
    // The chain line is drawn at this layer height; both ends are checked at 0.3 below.
    project.layers[slot].pos[2] = 0.3f;
    key(key_shift, 1, 1);
    for (int prevend : {-1, 0}) {
        SCOPED_TRACE(prevend);
        // -1 means no previous end, so no chain line is drawn.
        brush_prevend = prevend;
        draw();
        EXPECT_EQ(gui_cursor, 4);
        std::vector<const vrec_prim *> chain;
        for (const vrec_prim *p : vrec.of(r_lines))
            if (p->state.linewidth == 3.0f)
                chain.push_back(p);
        ASSERT_EQ(chain.size(), prevend == -1 ? 0u : 1u);
        if (prevend == 0) {
            EXPECT_EQ(chain[0]->verts[0].x, 6.0f);
            // The stroke end (-0.25, 0.25) in the layer frame maps to (6 - 3, 3 + 1.5) = (3, 4.5).
            EXPECT_NEAR(chain[0]->verts[1].x, 3.0f, 1e-5f);
            EXPECT_NEAR(chain[0]->verts[1].y, 4.5f, 1e-5f);
            EXPECT_EQ(chain[0]->verts[0].z, 0.3f);
            EXPECT_EQ(chain[0]->verts[1].z, 0.3f);
            EXPECT_EQ(chain[0]->verts[0].b, 255);
            EXPECT_EQ(chain[0]->verts[0].a, 127);
        }
    }
}

} // namespace
