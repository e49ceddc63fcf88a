// Test helper for the manual brush in the view: a 12 x 6 raster-layer that
// fills the 12 x 6 canvas and the 1000 x 500 window of the recording call
// table (the layer's frame is x = (wx - 6) / 12, y = (wy - 3) / 6), in
// raster-editing mode with the brush tool open, and frames driven by a
// fake frame clock.
#pragma once
#include "viewfixture.h"

#include "img/image.h"
#include "project/transform.h"
#include "render/gl.h"
#include "sys/mem.h"
#include "view/brushcapture.h"
#include "view/selection.h"
#include "brushbuffers.h"

#include <cmath>
#include <vector>

inline float *brushscene_unproject(float *out, const float *in)
{
    vrec_unproject(out, in);
    return out;
}

class BrushScene : public ViewProject {
public:
    int slot = -1;
    void SetUp() override
    {
        ViewProject::SetUp();
        if (!project_brush)
            project_brush = (uint8_t *)sys_calloc(1, project_brushbytes);
        transform_unproject = brushscene_unproject;
        orthocamera(3.0, 6.0, 3.0);
        project.ppi = 10;
        project.size[0] = 12.0f;
        project.size[1] = 6.0f;
        project.size[2] = 1.5f;
        project.pixelwidth = 120;
        project.pixelheight = 60;
        slot = project_layeralloc(layer_raster);
        project_layer &l = project.layers[slot];
        l.data.img = img_allocfloat("flat", 120, 60);
        const float pos[3] = {6.0f, 3.0f, 0.0f}, size[3] = {12.0f, 6.0f, 1.5f};
        memcpy(l.pos, pos, sizeof(pos));
        memcpy(l.size, size, sizeof(size));
        gui_selectedlayer = project_selectedlayer = slot;
        project_rasterselect(1);
        project_rastertool = 2;
        brush_settings = brush_settingsrecord{};
        brush_mode = 0;
        view_selshape = 0;
        brush_busy.store(0);
        brush_result.store(0);
        raster_previewrefresh = 0;
    }
    void TearDown() override
    {
        brushtest_freebuffers();
        img_free(selectionmap);
        selectionmap = nullptr;
        project_rastertool = -1;
        brush_stroking = 0;
        transform_unproject = r_unproject;
        ViewProject::TearDown();
    }
    // The mouse over the point (x, y) of the layer's frame.
    static void over(float x, float y)
    {
        input_mouse[0] = (int)std::lround((x + 0.5) * 1000.0);
        input_mouse[1] = (int)std::lround((0.5 - y) * 500.0);
    }
    static void advance(double seconds) { sys_time = sys_time.load() + seconds; }
    // One frame of the capture with the left button now down or up after
    // the frame before.
    static void frame(int now, int before)
    {
        key(key_mouseleft, now, before);
        view_brushcapture();
    }
    static void press(float x, float y)
    {
        over(x, y);
        frame(1, 0);
    }
    // A held frame one sample later with the mouse at (x, y).
    static void dragto(float x, float y)
    {
        advance(0.02);
        over(x, y);
        frame(1, 1);
    }
    static void release()
    {
        frame(0, 1);
        key(key_mouseleft, 0, 0);
    }
    static int points() { return brush_pointcount.load(); }
    static const float *entry(int count) { return brush_ring()[count & (brush_ringpoints - 1)]; }
};
