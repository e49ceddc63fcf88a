// Curves of paths-layers as polylines: the slot checks, a turned layer
// converted with and without its rotation (the layer itself never written),
// open curves kept or skipped, a path past the contour's polyline limit
// refused instead of overrunning it, and the closed curves of the
// paths-layers of a layer group.
#include "project/layerpolys.h"

#include "geom/contour.h"
#include "geom/ownedptr.h"
#include "geom/path.h"
#include "geom/pathsel.h"
#include "project/layer.h"
#include "project/project.h"
#include "sys/frame.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {
class PathToPolys : public testing::Test {
protected:
    void SetUp() override
    {
        project.size[0] = project.size[1] = 10;
        project.size[2] = 1;
        project.scale = 1;
        p_selcurves.count = -1;
    }
    void TearDown() override
    {
        for (int i = 0; i < project_maxlayers; i++)
            if (project.layers[i].type != layer_free)
                project_layerfree(i);
    }
    // A 4 x 2 paths-layer at (5, 5) turned by rotation, with a closed square
    // (local +-0.25) and an open line.
    int layer(float rotation)
    {
        int slot = project_layeralloc(layer_paths);
        project_layer &l = project.layers[slot];
        l.pos[0] = l.pos[1] = 5;
        l.size[0] = 4, l.size[1] = 2, l.size[2] = 1;
        l.rotation = rotation;
        l.data.pth = path_new();
        const float sq[5][2] = {{-0.25f, -0.25f}, {0.25f, -0.25f}, {0.25f, 0.25f}, {-0.25f, 0.25f}, {-0.25f, -0.25f}};
        int c = path_newcurve(l.data.pth);
        for (const auto &q : sq) {
            const float p[3] = {q[0], q[1], 0};
            path_prependknot(l.data.pth, c, p);
        }
        l.data.pth->curves[c].closed = 1;
        c = path_newcurve(l.data.pth);
        for (float x : {-0.5f, 0.5f}) {
            const float p[3] = {x, 0.4f, 0};
            path_prependknot(l.data.pth, c, p);
        }
        return slot;
    }
};

float pp_maxx(const contour *c, uint32_t count)
{
    float m = -1e9f;
    for (uint32_t i = 0; i < count; i++)
        m = std::max(m, c->verts[3 * i]);
    return m;
}
} // namespace

TEST_F(PathToPolys, SlotsThatAreNoPathsLayerGiveNothing)
{
    int raster = project_layeralloc(layer_raster);
    for (int slot : {-1, raster, project_maxlayers}) {
        cont_ptr c(path_topolys(slot, 0.025f, 0, 0, 1));
        ASSERT_NE(c, nullptr) << slot;
        EXPECT_EQ(c->numpolys, 0u) << slot;
    }
}

// The square is 2 x 1 on the canvas; a quarter turn makes it 1 x 2;
// without the rotation applied it keeps them, and the layer keeps its turn.
TEST_F(PathToPolys, RotationAppliedOrNot)
{
    struct Case {
        int apply, closedonly;
        uint32_t polys;
        float maxx;
    };
    const Case cases[] = {{1, 1, 1, 5.5f}, {0, 1, 1, 6.0f}, {1, 0, 2, 5.5f}};
    int slot = layer(90);
    for (const Case &k : cases) {
        cont_ptr c(path_topolys(slot, 0.025f, k.closedonly, 0, k.apply));
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->numpolys, k.polys);
        EXPECT_TRUE(c->closed[0]);
        EXPECT_NEAR(pp_maxx(c.get(), c->vertcount[0]), k.maxx, 1e-4f) << k.apply;
        EXPECT_EQ(project.layers[slot].rotation, 90.0f);
    }
}

// More closed curves than a contour holds polylines: refused whole.
TEST_F(PathToPolys, PastThePolylineLimitIsRefused)
{
    int slot = layer(0);
    path *p = project.layers[slot].data.pth;
    for (int i = 0; i < cont_maxpolys; i++) {
        int c = path_newcurve(p);
        const float x = -0.45f + 0.9f * (i % 256) / 256, y = -0.45f + 0.9f * (i / 256) / 256;
        const float tri[4][3] = {{x, y, 0}, {x + 0.003f, y, 0}, {x, y + 0.003f, 0}, {x, y, 0}};
        for (const auto &q : tri)
            path_prependknot(p, c, q);
        p->curves[c].closed = 1;
    }
    testlog_capture log;
    EXPECT_EQ(path_topolys(slot, 0.5f, 1, 0, 1), nullptr);
    EXPECT_TRUE(log.contains("path_topolys: layer[")) << "refusal not logged";
}

namespace {
// The points of polyline i of c.
std::vector<float> layerpolys_points(const contour *c, uint32_t i)
{
    uint32_t first = 0;
    for (uint32_t k = 0; k < i; k++)
        first += c->vertcount[k];
    return std::vector<float>(c->verts + 3 * first, c->verts + 3 * (first + c->vertcount[i]));
}

class LayerPaths : public testing::Test {
protected:
    testlog_capture quiet; // the layer table's own lines

    void SetUp() override
    {
        for (int i = 0; i < project_maxlayers; i++) {
            project_layer &l = project.layers[i];
            memset(&l, 0, sizeof(l));
            snprintf(l.name, sizeof(l.name), "Unused Layer");
            l.uid = 0xFFFFFFFFu;
        }
        numlayers = 0;
        memset(numlayertypes, 0, sizeof(numlayertypes));
        project_selectedlayer = -1;
        project.size[0] = 12;
        project.size[1] = 6;
        project.size[2] = 1;
        project.scale = 1;
        sys_time = 1.0;
    }
    void TearDown() override
    {
        for (int i = 0; i < project_maxlayers; i++)
            if (project.layers[i].type != layer_free)
                project_layerfree(i);
        project_selectedlayer = -1;
        sys_time = 0.0;
    }
    // A paths-layer centred at (x, y), w x h, unturned, in the groups of
    // mask, holding the given curves of straight segments (local -0.5..0.5);
    // a closed curve repeats its first point.
    int layer(float x, float y, float w, float h, uint32_t mask, uint32_t flags,
              const std::vector<std::pair<std::vector<std::array<float, 2>>, bool>> &curves)
    {
        int slot = project_layeralloc(layer_paths);
        EXPECT_GE(slot, 0);
        project_layer &l = project.layers[slot];
        l.pos[0] = x, l.pos[1] = y, l.size[0] = w, l.size[1] = h, l.size[2] = 1;
        l.rotation = 0;
        l.groups = mask;
        l.flags = flags;
        l.data.pth = path_new();
        for (const auto &[pts, closed] : curves) {
            int c = path_newcurve(l.data.pth);
            for (const auto &q : pts) {
                const float p[3] = {q[0], q[1], 0};
                path_prependknot(l.data.pth, c, p);
            }
            l.data.pth->curves[c].closed = closed;
        }
        return slot;
    }
};
} // namespace

// Four paths-layers and a raster-layer: a visible layer in group 2 with a
// closed square and an open line, a hidden one in group 2, one only in group
// 3, and a visible triangle in groups 2 and 5. Each group takes the closed
// curves of its visible paths-layers, in slot order, mapped to the canvas
// (pos + size * local).
TEST_F(LayerPaths, OnlyClosedCurvesOfVisibleLayersInTheGroup)
{
    const std::vector<std::array<float, 2>> square = {{-0.4f, -0.4f}, {0.4f, -0.4f}, {0.4f, 0.4f}, {-0.4f, 0.4f},
                                                      {-0.4f, -0.4f}};
    const std::vector<std::array<float, 2>> line = {{-0.5f, 0.45f}, {0.5f, 0.45f}};
    const std::vector<std::array<float, 2>> triangle = {{-0.4f, -0.4f}, {0.4f, -0.4f}, {0, 0.4f}, {-0.4f, -0.4f}};
    layer(6, 3, 4, 2, 1u << 2, 0, {{square, true}, {line, false}});   // 3.2 x 1.6 at (4.4, 2.2)
    layer(6, 3, 8, 4, 1u << 2, layer_hidden, {{square, true}});       // hidden
    layer(9, 4, 2, 1, 1u << 3, 0, {{square, true}});                  // 1.6 x 0.8 at (8.2, 3.6)
    ASSERT_GE(project_layeralloc(layer_raster), 0);                   // not a paths-layer
    project.layers[3].groups = 1u << 2;
    layer(2, 2, 2, 2, (1u << 2) | (1u << 5), 0, {{triangle, true}});  // (1.2, 1.2) (2.8, 1.2) (2, 2.8)
    struct Case {
        int group;
        std::vector<std::array<float, 5>> polys; // area, box min x, min y, max x, max y
        int layers;
    };
    const Case cases[] = {
        {2, {{5.12f, 4.4f, 2.2f, 7.6f, 3.8f}, {1.28f, 1.2f, 1.2f, 2.8f, 2.8f}}, 2},
        {3, {{1.28f, 8.2f, 3.6f, 9.8f, 4.4f}}, 1},
        {5, {{1.28f, 1.2f, 1.2f, 2.8f, 2.8f}}, 1},
        {9, {}, 0},
    };
    for (const Case &c : cases) {
        testlog_capture log;
        cont_ptr out(cont_fromlayerpaths(c.group));
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->numpolys, c.polys.size()) << "group " << c.group;
        EXPECT_TRUE(log.contains("from " + std::to_string(c.layers) + " layers")) << log.text();
        for (uint32_t i = 0; i < out->numpolys; i++) {
            const auto &e = c.polys[i];
            EXPECT_TRUE(out->closed[i]);
            EXPECT_EQ(out->link[i], -1);
            std::vector<float> q = layerpolys_points(out.get(), i);
            ASSERT_GE(q.size(), 12u);
            EXPECT_EQ(q[0], q[q.size() - 3]) << "a closed polyline ends on its first point";
            EXPECT_EQ(q[1], q[q.size() - 2]);
            EXPECT_NEAR(std::fabs(cont_polyarea(q.data(), (uint32_t)q.size() / 3)), e[0], 1e-3)
                << "group " << c.group << " polyline " << i;
            float box[4] = {1e9f, 1e9f, -1e9f, -1e9f};
            for (size_t k = 0; k < q.size(); k += 3) {
                box[0] = std::min(box[0], q[k]), box[1] = std::min(box[1], q[k + 1]);
                box[2] = std::max(box[2], q[k]), box[3] = std::max(box[3], q[k + 1]);
            }
            for (int k = 0; k < 4; k++)
                EXPECT_NEAR(box[k], e[k + 1], 1e-4) << "group " << c.group << " polyline " << i << " bound " << k;
        }
    }
}
