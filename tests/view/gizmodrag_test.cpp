// The gizmo drag: a handle held over frames of mouse motion turns into the
// editor's values. The camera looks straight down unturned, so a pointer
// motion of (mx, my) pixels is a world motion of (mx, -my) x the span of a
// pixel (the orthographic view shows 20 units over the drawable's 500
// pixels from top to bottom); the tables give those motions in hundredths
// of a unit.
// Also the anchors handed to layer_gizmo, the origin handles, and layers of
// no width, which must not fill the editor with infinities.
#include "viewfixture.h"

#include "project/editor.h"
#include "project/layer.h"
#include "view/camera.h"
#include "view/gizmodrag.h"

#include <cmath>

namespace {

constexpr float unit = 2.0f * 10.0f / 500.0f; // world units per pixel of motion

// Pixels of motion that move a hundredth of a unit.
float px(float hundredths)
{
    return hundredths * 0.01f / unit;
}

class GizmoDrag : public ViewProject {
public:
    int slot = -1;
    void SetUp() override
    {
        ViewProject::SetUp();
        cfg_seti(cfg_perspective, 0);
        cfg_seti(cfg_snaptogrid, 0);
        cfg_setf(cfg_gridsubdiv, 0.25f);
        orthocamera(10.0, 0.0, 0.0);
        memset(input_keys, 0, sizeof(input_keys));
        input_motion[0] = input_motion[1] = 0.0f;
        memset(view_setup.origin, 0, sizeof(view_setup.origin));
    }
    void TearDown() override
    {
        memset(input_keys, 0, sizeof(input_keys));
        input_motion[0] = input_motion[1] = 0.0f;
        gizmo_layergrab = gizmo_canvasgrab = 0;
        ViewProject::TearDown();
    }
    // A selected layer of type at (4, 3, 0), 2 x 1 x 0.5, loaded into the
    // editor, and the grab taken by an idle frame.
    void layer(int type = layer_raster)
    {
        slot = anylayer(type, 0.3f);
        project_layer &l = project.layers[slot];
        const float pos[3] = {4.0f, 3.0f, 0.0f}, size[3] = {2.0f, 1.0f, 0.5f};
        memcpy(l.pos, pos, sizeof(pos));
        memcpy(l.size, size, sizeof(size));
        project_selectedlayer = gui_selectedlayer = slot;
        layer_loadeditor(&l);
        idle();
    }
    void idle()
    {
        gizmo_layergrab = 0;
        memset(input_keys, 0, sizeof(input_keys));
        view_gizmodragpass();
    }
    // One frame of a drag of handle with button, moving (mx, my) pixels,
    // with the keys held.
    void frame(int handle, int button, float mx, float my, std::initializer_list<int> keys = {})
    {
        gizmo_layergrab = handle;
        memset(input_keys, 0, sizeof(input_keys));
        input_keys[button] = 1;
        for (int k : keys)
            input_keys[k] = 1;
        input_motion[0] = mx;
        input_motion[1] = my;
        view_gizmodragpass();
    }
    // The same, the motion in hundredths of a world unit.
    void drag(int handle, int button, float ux, float uy, std::initializer_list<int> keys = {})
    {
        frame(handle, button, px(ux), px(uy), keys);
    }
    const layer_editorrecord &e() const { return layer_editor; }
};

TEST_F(GizmoDrag, MovesResizesAndTurnsByHandle)
{
    struct Case {
        const char *what;
        int handle, button;
        float mx, my;
        std::initializer_list<int> keys;
        float pos[3], size[2], rotation;
    };
    const Case cases[] = {
        {"centre moves in the view plane", 1, key_mouseleft, 100, 50, {}, {5.0f, 2.5f, 0}, {2, 1}, 0},
        {"Ctrl moves 0.3 as far", 1, key_mouseleft, 100, 0, {key_ctrl}, {4.3f, 3, 0}, {2, 1}, 0},
        {"Shift keeps the larger component", 1, key_mouseleft, 100, 40, {key_shift}, {5, 3, 0}, {2, 1}, 0},
        {"right button on the centre lifts", 1, key_mouseright, 0, -30, {}, {4, 3, 0.3f}, {2, 1}, 0},
        {"right edge grows right", 4, key_mouseleft, 50, 0, {}, {4.25f, 3, 0}, {2.5f, 1}, 0},
        {"Ctrl leaves resizing unslowed", 4, key_mouseleft, 50, 0, {key_ctrl}, {4.25f, 3, 0}, {2.5f, 1}, 0},
        {"left edge grows left", 3, key_mouseleft, -50, 0, {}, {3.75f, 3, 0}, {2.5f, 1}, 0},
        {"top edge grows up", 6, key_mouseleft, 0, -20, {}, {4, 3.1f, 0}, {2, 1.2f}, 0},
        {"right edge past the left one stops at 0", 4, key_mouseleft, -300, 0, {}, {3, 3, 0}, {0, 1}, 0},
        {"top edge past the bottom one stops at 0", 6, key_mouseleft, 0, 200, {}, {4, 2.5f, 0}, {2, 0}, 0},
        {"corner 10 grows both", 10, key_mouseleft, 20, -20, {}, {4.1f, 3.1f, 0}, {2.2f, 1.2f}, 0},
        {"Shift on an edge keeps the aspect", 4, key_mouseleft, 40, 0, {key_shift}, {4.2f, 3, 0}, {2.4f, 1.2f}, 0},
        {"Shift on corner 10 follows the larger", 10, key_mouseleft, 40, -5, {key_shift}, {4.2f, 3.1f, 0},
         {2.4f, 1.2f}, 0},
        {"Shift on corner 7 derives with the opposite sign", 7, key_mouseleft, -40, 5, {key_shift},
         {3.8f, 2.9f, 0}, {2.4f, 1.2f}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        layer();
        drag(c.handle, c.button, c.mx, c.my, c.keys);
        for (int a = 0; a < 3; a++)
            EXPECT_NEAR(e().pos[a], c.pos[a], 1e-4f) << "axis " << a;
        EXPECT_NEAR(e().size[0], c.size[0], 1e-4f);
        EXPECT_NEAR(e().size[1], c.size[1], 1e-4f);
        EXPECT_NEAR(e().rotation, c.rotation, 1e-4f);
        EXPECT_GE(e().size[0], 0.0f);
        EXPECT_GE(e().size[1], 0.0f);
        TearDown();
    }
}

// A drag of 300 x 150 pixels over three frames, its motion arriving as the
// frame loop takes it from SDL's events: however many events each frame
// gathers, the layer moves by the whole drag.
TEST_F(GizmoDrag, SameDragInAnyNumberOfEventsPerFrame)
{
    for (int events : {1, 5, 50}) {
        SCOPED_TRACE(events);
        SetUp();
        layer();
        input_takemotion(); // nothing left from earlier tests
        for (int f = 0; f < 3; f++) {
            for (int i = 0; i < events; i++)
                input_mousemotion(100 / events, 50 / events, 0, 0);
            input_takemotion();
            gizmo_layergrab = 1;
            input_keys[key_mouseleft] = 1;
            view_gizmodragpass();
        }
        EXPECT_NEAR(e().pos[0], 4.0f + 300 * unit, 1e-4f);
        EXPECT_NEAR(e().pos[1], 3.0f - 150 * unit, 1e-4f);
        input_takemotion();
        TearDown();
    }
}

TEST_F(GizmoDrag, TiltsStopAtTheTypesLimits)
{
    struct Case {
        const char *what;
        int type, handle;
        float my;
        std::initializer_list<int> keys;
        float tilt[2];
    };
    // 0.25 x my x distance 10 / side: 2 units wide, 1 deep.
    const Case cases[] = {
        {"raster about Y", layer_raster, 3, 4, {}, {0, 5}},
        {"Ctrl tilts 0.1 as far", layer_raster, 3, 4, {key_ctrl}, {0, 0.5f}},
        {"raster stops at 45", layer_raster, 4, -100, {}, {0, 45}},
        {"raster about X", layer_raster, 6, 2, {}, {5, 0}},
        {"raster stops at -45 about X", layer_raster, 5, 100, {}, {-45, 0}},
        {"model goes on to 90", layer_model, 4, -100, {}, {0, 90}},
        {"paths do not tilt", layer_paths, 3, 40, {}, {0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        layer(c.type);
        frame(c.handle, key_mouseright, 0, c.my, c.keys);
        EXPECT_NEAR(e().tilt[0], c.tilt[0], 1e-4f);
        EXPECT_NEAR(e().tilt[1], c.tilt[1], 1e-4f);
        TearDown();
    }
}

TEST_F(GizmoDrag, TurnsContinueThroughHalfATurn)
{
    layer();
    // Corner 10 lies up and right of the centre: a motion across that
    // line turns the layer; Ctrl turns 0.3 as far.
    frame(10, key_mouseright, 0.2f, 0.2f);
    float turned = e().rotation;
    ASSERT_NE(turned, 0.0f);
    idle();
    frame(10, key_mouseright, 0.2f, 0.2f, {key_ctrl});
    EXPECT_NEAR(e().rotation - turned, 0.3f * turned, std::fabs(turned) * 0.05f);

    struct Case {
        float angle, expected;
    };
    const Case cases[] = {{179.0f + 2.0f, -179.0f}, {-181.0f, 179.0f}, {900.0f, 180.0f}, {-900.0f, 180.0f},
                          {725.0f, 5.0f}, {NAN, 0.0f}};
    for (const Case &c : cases)
        EXPECT_NEAR(gizmo_wrap180(c.angle), c.expected, 1e-3f) << c.angle;
    // A frame's motion of several turns is brought back into range.
    layer_editor.rotation = 170.0f;
    idle();
    frame(10, key_mouseright, 5000, 5000);
    EXPECT_GE(e().rotation, -180.0f);
    EXPECT_LE(e().rotation, 180.0f);
}

TEST_F(GizmoDrag, AltCropsWithinThePicture)
{
    layer();
    // The left edge dragged right by a quarter of the width crops 0.25 off.
    drag(3, key_mouseleft, 50, 0, {key_alt});
    EXPECT_NEAR(e().crop[0], 0.25f, 1e-4f);
    EXPECT_NEAR(e().size[0], 1.5f, 1e-4f);
    EXPECT_NEAR(e().pos[0], 4.25f, 1e-4f) << "the visible part stays in place";
    // On past the right edge: the crop stops at 1.
    drag(3, key_mouseleft, 500, 0, {key_alt});
    EXPECT_NEAR(e().crop[0], 1.0f, 1e-4f);
    EXPECT_NEAR(e().size[0], 0.0f, 1e-4f);
    // Back out beyond the picture's own left edge: it stops at 0.
    drag(3, key_mouseleft, -900, 0, {key_alt});
    EXPECT_NEAR(e().crop[0], 0.0f, 1e-4f);
    EXPECT_NEAR(e().size[0], 2.0f, 1e-4f);
    drag(3, key_mouseleft, 50, 0, {key_alt});
    // Alt released: the crop stays, resizing goes on from there.
    drag(3, key_mouseleft, -20, 0);
    EXPECT_NEAR(e().crop[0], 0.25f, 1e-4f);
    EXPECT_NEAR(e().size[0], 1.7f, 1e-4f);
    // Shift does not bend a crop to the aspect: the height stays.
    TearDown();
    SetUp();
    layer();
    drag(3, key_mouseleft, 50, 0, {key_alt, key_shift});
    EXPECT_NEAR(e().crop[0], 0.25f, 1e-4f);
    EXPECT_NEAR(e().size[0], 1.5f, 1e-4f);
    EXPECT_NEAR(e().size[1], 1.0f, 1e-4f);
}

// A layer of width or height 0 has no share to crop by and no side to tilt
// over: the crop and the angle stay as they are.
TEST_F(GizmoDrag, LayerWithoutWidthKeepsCropAndTilt)
{
    layer();
    project.layers[slot].size[0] = 0.0f;
    project.layers[slot].size[1] = 0.0f;
    layer_loadeditor(&project.layers[slot]);
    idle();
    frame(3, key_mouseright, 0, 40);
    frame(6, key_mouseright, 0, 40);
    frame(3, key_mouseleft, 50, 0, {key_alt});
    frame(9, key_mouseleft, 50, 50, {key_alt, key_shift});
    for (float v : {e().tilt[0], e().tilt[1], e().crop[0], e().crop[1], e().crop[2], e().crop[3], e().size[0],
                    e().size[1], e().pos[0], e().pos[1]})
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(e().tilt[0], 0.0f);
    EXPECT_EQ(e().tilt[1], 0.0f);
    EXPECT_EQ(e().crop[0], 0.0f);
    layer_applystate();
    EXPECT_TRUE(std::isfinite(project.layers[slot].crop[0]));
}

TEST_F(GizmoDrag, SnappingPutsTheGrabbedHandleOnTheGrid)
{
    struct Case {
        const char *what;
        int handle;
        float mx, my;
        std::initializer_list<int> keys;
        float pos[2], size[2];
    };
    // Position 4.1: the centre snaps to 4.25 after a move of 0.13.
    const Case cases[] = {
        {"the centre lands on the grid", 1, 13, 0, {}, {4.25f, 3.0f}, {2, 1}},
        {"resizing snaps the delta and the offset", 4, 13, 0, {}, {4.225f, 3.0f}, {2.25f, 1}},
        {"Ctrl doubles the resize step", 4, 13, 0, {key_ctrl}, {4.1f, 3.0f}, {2.0f, 1}},
        {"Ctrl doubles it, a larger move", 4, 30, 0, {key_ctrl}, {4.35f, 3.0f}, {2.5f, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        cfg_seti(cfg_snaptogrid, 1);
        layer();
        layer_editor.pos[0] = 4.1f;
        idle();
        drag(c.handle, key_mouseleft, c.mx, c.my, c.keys);
        EXPECT_NEAR(e().pos[0], c.pos[0], 1e-4f);
        EXPECT_NEAR(e().pos[1], c.pos[1], 1e-4f);
        EXPECT_NEAR(e().size[0], c.size[0], 1e-4f);
        EXPECT_NEAR(e().size[1], c.size[1], 1e-4f);
        TearDown();
    }
    // The right button on the Z handle moves the layer, snapped alike.
    SetUp();
    cfg_seti(cfg_snaptogrid, 1);
    layer();
    layer_editor.pos[0] = 4.1f;
    idle();
    drag(2, key_mouseright, 13, 0);
    EXPECT_NEAR(e().pos[0], 4.25f, 1e-4f);
}

TEST_F(GizmoDrag, AnchorsFollowTheLayerAndItsTilt)
{
    layer();
    layer_editor.tilt[1] = 45.0f;
    idle();
    // The recorder's orthographic camera: device x = (x - 0) / (2 x 10),
    // y = y / 10; window fractions 0.5 + 0.5 x, 0.5 - 0.5 y.
    struct Case {
        int handle;
        float x, y;
    };
    const Case cases[] = {{1, 4, 3}, {3, 3, 3}, {4, 5, 3}, {5, 4, 2.5f}, {6, 4, 3.5f},
                          {7, 3, 2.5f}, {8, 5, 2.5f}, {9, 3, 3.5f}, {10, 5, 3.5f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.handle);
        EXPECT_NEAR(gizmo_layer[c.handle].x, 0.5f + 0.5f * c.x / 20.0f, 1e-5f);
        EXPECT_NEAR(gizmo_layer[c.handle].y, 0.5f - 0.5f * c.y / 10.0f, 1e-5f);
        EXPECT_GT(gizmo_layer[c.handle].depth, 1.0f);
    }
    // The right edge stands on the tilted plane half the width up, the left
    // half the width down: nearer the camera, further away.
    EXPECT_GT(gizmo_layer[4].depth, gizmo_layer[1].depth);
    EXPECT_LT(gizmo_layer[3].depth, gizmo_layer[1].depth);
    float perunit = (gizmo_layer[4].depth - gizmo_layer[3].depth) / 2.0f;
    EXPECT_NEAR(gizmo_layer[2].depth - gizmo_layer[1].depth, perunit * 0.5f, 1e-3f) << "the Z handle at size z";
}

TEST_F(GizmoDrag, OriginHandlesMoveTheCanvasOrigin)
{
    struct Case {
        int handle;
        float mx, my;
        float offset[3];
    };
    const Case cases[] = {
        {1, 100, 50, {1, -0.5f, 0}},
        {2, 100, 50, {1, 0, 0}},
        {3, 100, 50, {0, -0.5f, 0}},
        {4, 100, -50, {0, 0, 0.5f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.handle);
        SetUp();
        memset(gizmo_canvasoffset, 0, sizeof(gizmo_canvasoffset));
        view_gizmodragpass();
        gizmo_canvasgrab = c.handle;
        input_keys[key_mouseleft] = 1;
        input_motion[0] = px(c.mx);
        input_motion[1] = px(c.my);
        view_gizmodragpass();
        for (int a = 0; a < 3; a++)
            EXPECT_NEAR(gizmo_canvasoffset[a], c.offset[a], 1e-4f) << a;
        EXPECT_EQ(view_dragstates[1], 1u);
        // Five anchors, the arrows a gizmo scale (10 x 0.075) from the centre.
        EXPECT_NEAR(gizmo_canvas[2].x - gizmo_canvas[1].x, 0.5f * 0.75f / 20.0f, 1e-5f);
        EXPECT_NEAR(gizmo_canvas[3].y - gizmo_canvas[1].y, -0.5f * 0.75f / 10.0f, 1e-5f);
        TearDown();
    }
}

// A held centre handle stays under the pointer: after a drag of three
// frames the layer's centre, projected again, has moved on the window by the
// pointer's whole motion, whatever the window's size, the zoom, the
// projection and the camera's tilt.
TEST_F(GizmoDrag, TheHeldHandleStaysUnderThePointer)
{
    struct Case {
        const char *what;
        int w, h;
        double distance;
        int perspective;
        float tilt; // degrees about X
    };
    const Case cases[] = {
        {"top view", 1000, 500, 10, 0, 0},          {"larger window", 1920, 1080, 10, 0, 0},
        {"zoomed in", 1000, 500, 2.5, 0, 0},        {"zoomed in, larger window", 1920, 1080, 2.5, 0, 0},
        {"perspective", 1280, 800, 10, 1, 0},       {"perspective, turned", 1280, 800, 10, 1, -40},
        {"orthographic, turned", 1280, 800, 10, 0, -40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        sys_drawable[0] = c.w;
        sys_drawable[1] = c.h;
        cfg_seti(cfg_perspective, c.perspective);
        const double aspect = (double)c.w / c.h;
        if (c.perspective)
            vrec_perspective(vrec.projection, aspect, std::tan(30.0 * M_PI / 180.0), 0.0, 0.0, c.distance);
        else
            vrec_ortho(vrec.projection, aspect, c.distance, 0.0, 0.0);
        vrec_calls.rotate(c.tilt, 1.0f, 0.0f, 0.0f);
        layer();
        const int x0 = (int)std::lround(gizmo_layer[1].x * c.w), y0 = (int)std::lround(gizmo_layer[1].y * c.h);
        const float offx = gizmo_layer[1].x * c.w - x0, offy = gizmo_layer[1].y * c.h - y0;
        for (int f = 1; f <= 3; f++) {
            input_mouse[0] = x0 + 30 * f;
            input_mouse[1] = y0 - 20 * f;
            frame(1, key_mouseleft, 30, -20);
        }
        idle();
        // The pointer took hold up to half a pixel off the centre; where a
        // turned perspective shrinks the plane toward the horizon, that
        // offset changes by a few hundredths across the drag.
        EXPECT_NEAR(gizmo_layer[1].x * c.w, x0 + 90 + offx, 0.2f);
        EXPECT_NEAR(gizmo_layer[1].y * c.h, y0 - 60 + offy, 0.2f);
        TearDown();
    }
}

// A long frame gathers motion and then the release: the frame that sees the
// button up still carries that motion, and the handle goes with it by the
// drag's button, so it ends under the pointer. Frames after the release add
// nothing while the gizmo still holds the grab.
TEST_F(GizmoDrag, TheReleaseFramesMotionCounts)
{
    struct Case {
        const char *what;
        int handle, button;
        float pos[2], size[2];
    };
    // 40 + 30 hundredths along x, 20 + 10 along y (pointer motion up).
    const Case cases[] = {
        {"centre, left button", 1, key_mouseleft, {4.7f, 3.3f}, {2, 1}},
        {"Z handle, right button", 2, key_mouseright, {4.7f, 3.3f}, {2, 1}},
        {"right edge, left button", 4, key_mouseleft, {4.35f, 3}, {2.7f, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        layer();
        drag(c.handle, c.button, 40, -20);
        gizmo_layergrab = c.handle;
        memset(input_keys, 0, sizeof(input_keys));
        input_motion[0] = px(30);
        input_motion[1] = -px(10);
        view_gizmodragpass();
        // The gizmo keeps the grab for a frame more (a refused apply).
        input_motion[0] = px(50);
        view_gizmodragpass();
        EXPECT_NEAR(e().pos[0], c.pos[0], 1e-4f);
        EXPECT_NEAR(e().pos[1], c.pos[1], 1e-4f);
        EXPECT_NEAR(e().size[0], c.size[0], 1e-4f);
        EXPECT_NEAR(e().size[1], c.size[1], 1e-4f);
        TearDown();
    }
}

TEST_F(GizmoDrag, CameraStaysStillUnderAHandle)
{
    layer();
    view_camerarecord before = view_camera;
    frame(1, key_mouseleft, 40, 20);
    EXPECT_EQ(view_dragstates[1], 1u);
    view_cameracontrol();
    EXPECT_EQ(memcmp(&view_camera, &before, sizeof(before)), 0);
    EXPECT_EQ(view_moved, 0);
    idle();
    EXPECT_EQ(view_dragstates[1], 0u);
}

TEST_F(GizmoDrag, DragEndIsLoggedWithItsScale)
{
    layer();
    drag(1, key_mouseleft, 60, 0);
    drag(1, key_mouseleft, 40, 0);
    idle();
    EXPECT_TRUE(log.contains("gizmo: layer[00] handle 1 motion (15.0, 0.0) x 0.0400000")) << log.text();
    EXPECT_TRUE(log.contains("gizmo: layer[00] handle 1 motion (10.0, 0.0) x 0.0400000")) << log.text();
    EXPECT_TRUE(log.contains("gizmo: layer[00] dragged to (5.00000, 3.00000, 0.00000)"));
}

} // namespace
