// Test helper for path editing with the mouse: a paths-layer of 4 x 4 units
// at the middle of the 12 x 6 canvas, which the recorder's top view shows
// across a 1000 x 500 window (83.3 pixels a unit), and frames run as the
// program runs them: the mouse model and the edit pass, then the screen
// positions and the layer gizmo's hit test of the GUI pass. Expected
// positions are worked out here from the camera, not through the view.
#pragma once
#include "viewfixture.h"

#include "geom/path.h"
#include "geom/pathorder.h"
#include "geom/pathedit.h"
#include "geom/pathsel.h"
#include "project/editor.h"
#include "project/transform.h"
#include "project/undo.h"
#include "render/gl.h"
#include "render/texture.h"
#include "sys/event.h"
#include "sys/log.h"
#include "sys/msg.h"
#include "view/gizmo.h"
#include "view/knotedit.h"
#include "view/mouse.h"
#include "view/pathkeys.h"
#include "view/pathproject.h"
#include "view/pathselect.h"
#include "view/selection.h"

#include <array>
#include <cmath>
#include <string>
#include <vector>

inline float *pathmouse_unproject(float *out, const float *in)
{
    vrec_unproject(out, in);
    return out;
}

class PathMouse : public ViewProject {
public:
    int slot = -1;
    path *p = nullptr;
    float layerpos[3] = {6.0f, 3.0f, 0.0f};
    float layersize[3] = {4.0f, 4.0f, 0.2f};

    void SetUp() override
    {
        ViewProject::SetUp();
        transform_unproject = pathmouse_unproject;
        orthocamera(3.0, 6.0, 3.0);
        r_viewport[0] = 1000;
        r_viewport[1] = 500;
        slot = project_layeralloc(layer_paths);
        ASSERT_GE(slot, 0);
        p = project.layers[slot].data.pth = path_new();
        frameto(0.0f);
        gui_selectedlayer = project_selectedlayer = slot;
        p_clearselection(p); // both counts 0: path editing on
        view_grab = view_hoverhandle = view_hoverknot = -1;
        view_press = {0.0f, 0.0f, view_camera.distance};
        view_selshape = 0;
        view_selnum = 0;
        input_mouse[0] = input_mouse[1] = 0;
        sys_statustext[0] = 0;
    }
    void TearDown() override
    {
        memset(input_keyframe, 0, sizeof(input_keyframe));
        view_editmouse(); // lets go of whatever a test left held
        project_selectedlayer = -1;
        view_editmouse();
        transform_unproject = r_unproject;
        ViewProject::TearDown();
    }
    // The layer's frame, turned by degrees, on the record and in the editor.
    void frameto(float degrees)
    {
        project_layer &l = project.layers[slot];
        memcpy(l.pos, layerpos, sizeof(layerpos));
        memcpy(l.size, layersize, sizeof(layersize));
        l.rotation = degrees;
        memcpy(layer_editor.pos, layerpos, sizeof(layerpos));
        memcpy(layer_editor.size, layersize, sizeof(layersize));
        layer_editor.rotation = degrees;
        layer_editor.mirrorx = layer_editor.mirrory = 0;
    }
    // A curve through local points, handles on the points (a polyline).
    int curve(const std::vector<std::array<float, 2>> &pts, bool closed = false)
    {
        int c = path_newcurve(p);
        for (const auto &q : pts) {
            const float v[3] = {q[0], q[1], 0.0f};
            path_prependknot(p, c, v);
        }
        if (closed) {
            const float v[3] = {pts[0][0], pts[0][1], 0.0f};
            path_prependknot(p, c, v);
            p->curves[c].closed = 1;
        }
        return c;
    }
    std::vector<int> knots(int c) const { return pathorder_knots(p, c); }
    std::vector<int> curves() const { return pathorder_curves(p); }
    // World point of a local one with no turn, and its window pixel under
    // the top view (x 0..12 across 1000 pixels, y 0..6 up 500).
    float worldx(float lx) const { return layerpos[0] + lx * layersize[0]; }
    float worldy(float ly) const { return layerpos[1] + ly * layersize[1]; }
    static float pixelx(float wx) { return wx / 12.0f * 1000.0f; }
    static float pixely(float wy) { return (1.0f - wy / 6.0f) * 500.0f; }
    void moveto(float lx, float ly)
    {
        input_mouse[0] = (int)std::lround(pixelx(worldx(lx)));
        input_mouse[1] = (int)std::lround(pixely(worldy(ly)));
    }
    // One frame as the program runs it, the keys then held for the next.
    void frame()
    {
        view_mouse();
        view_editmouse();
        view_pathkeys();
        view_pathproject();
        gizmo_pathhit(view_editedpath(nullptr), (float)input_mouse[0], (float)input_mouse[1]);
        memcpy(input_keyprev, input_keyframe, sizeof(input_keyframe));
        p = project.layers[slot].data.pth;
    }
    static void hold(int code, int on) { input_keyframe[code] = on; }
    void modifiers(bool shift, bool ctrl = false, bool alt = false)
    {
        hold(key_shift, shift);
        hold(key_ctrl, ctrl);
        hold(key_alt, alt);
    }
    // The pointer moves there (a frame for the hit test), then the button
    // goes down and up again without moving: a click.
    void click(float lx, float ly, int button = key_mouseleft)
    {
        moveto(lx, ly);
        frame();
        hold(button, 1);
        frame();
        hold(button, 0);
        frame();
    }
    // Pressed at one point, dragged to another (in steps), released there;
    // helddrag says whether the view held its camera through every step.
    uint32_t helddrag = 0;
    void drag(float x0, float y0, float x1, float y1, int steps = 3)
    {
        moveto(x0, y0);
        frame();
        hold(key_mouseleft, 1);
        frame();
        helddrag = 1;
        for (int i = 1; i <= steps; i++) {
            moveto(x0 + (x1 - x0) * (float)i / (float)steps, y0 + (y1 - y0) * (float)i / (float)steps);
            frame();
            helddrag &= view_dragstates[2];
        }
        hold(key_mouseleft, 0);
        frame();
    }
    static uint32_t events() { return event_end; }
    // The edit blob of the layer as bytes.
    std::string blob() const
    {
        msg_stream m;
        EXPECT_TRUE(msg_alloc(&m));
        EXPECT_TRUE(layer_writepathedit(&m, slot));
        std::string s((const char *)m.buffer, (size_t)m.position);
        sys_free(m.buffer);
        return s;
    }
    // One step back or forward through the ring as the viewport steps; the
    // layer's path object is a new one afterwards.
    bool undo()
    {
        if (event_position == event_oldest)
            return false;
        const event &e = event_ring[(event_position - 1) % event_slots];
        event_position--;
        const bool ok = project_applystate(1, e.type, e.aux, (int32_t)e.oldsize, e.olddata) == 1;
        p = project.layers[slot].data.pth;
        return ok;
    }
    bool redo()
    {
        if (event_position == event_end)
            return false;
        const event &e = event_ring[event_position % event_slots];
        event_position++;
        const bool ok = project_applystate(0, e.type, e.aux, (int32_t)e.newsize, e.newdata) == 1;
        p = project.layers[slot].data.pth;
        return ok;
    }
    int entryof(int k) const
    {
        for (int x = p_selknots.last; x != -1; x = p_selknots.entries[x].prev)
            if (p_selknots.entries[x].knot == k)
                return x;
        return -1;
    }
};
