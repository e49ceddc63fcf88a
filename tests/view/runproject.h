// Test helper for the real runs of the view: a fresh inch project of the
// given canvas size and resolution, its origin at the canvas's lower left
// and top, written next by the test's own layers; raster-layers of a smooth
// dome; and the configuration of the flat top view the runs look through.
#pragma once
#include "img/image.h"
#include "project/layer.h"
#include "project/project.h"
#include "sys/config.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

inline void runproject_start(const float size[3], int ppi)
{
    cfg_setbytes(0, cfg_defaults, cfg_size);
    project_reset();
    memcpy(project.size, size, 3 * sizeof(float));
    const float frac[3] = {0.0f, 0.0f, 1.0f};
    memcpy(project.originfrac, frac, sizeof(frac));
    project.units = 1;
    project.scale = 1.0f;
    project.ppi = ppi;
    project_layergroup = 0;
}

// A raster-layer of a w x h dome, peak high in its middle, sloping along x
// by ramp (0 none; 0.8 keeps a mirror visible), placed at (x, y) with size
// (sx, sy, sz) in group 0, blend "Maximum": its slot, or -1.
inline int runproject_dome(int w, int h, float peak, float ramp, float x, float y, float sx, float sy, float sz)
{
    int s = project_layeralloc(layer_raster);
    if (s < 0)
        return -1;
    image *img = img_allocfloat("dome", w, h);
    float *p = (float *)img->pixels;
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            float u = ((float)i + 0.5f) / (float)w - 0.5f, v = ((float)j + 0.5f) / (float)h - 0.5f;
            p[j * w + i] = std::max(0.0f, peak * (1.0f - 2.5f * (u * u + v * v)) * (1.0f - 0.5f * ramp + ramp * u));
        }
    project_layer &l = project.layers[s];
    l.data.img = img;
    l.groups = 1;
    const float pos[3] = {x, y, 0.0f}, size[3] = {sx, sy, sz};
    memcpy(l.pos, pos, sizeof(pos));
    memcpy(l.size, size, sizeof(size));
    l.aspect = sy / sx;
    l.blend = layer_blendmaximum;
    return s;
}

// The flat top view: 2D, orthographic, both side panels of panel pixels,
// no grid and no snapping, written into a configuration record.
inline void runproject_flatview(std::vector<uint8_t> &rec, int32_t panel)
{
    auto put = [&](int offset, int32_t value) { memcpy(rec.data() + offset, &value, 4); };
    put(cfg_viewmode2d, 1);
    put(cfg_perspective, 0);
    put(cfg_leftpanelwidth, panel);
    put(cfg_rightpanelwidth, panel);
    put(cfg_showgrid, 0);
    put(cfg_snaptogrid, 0);
}
