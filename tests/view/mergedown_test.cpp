// Merge-down as the view carries it out: the refusals (with the request
// cleared and nothing changed), the slots closing up, the merged raster's
// plain frame, the wait for a composed canvas, paths merged through world
// space, the undo event replayed both ways, and the bad inputs (empty
// layers, a footprint beyond the canvas limit, no image slots left). The
// independent check composes the canvas before and after a merge with the
// composition job itself: merging must not change what will be cut.
#include "viewfixture.h"
#include "runproject.h"

#include "project/busy.h"
#include "project/canvas.h"
#include "project/layertex.h"
#include "project/layer.h"
#include "sys/log.h"
#include "view/mergedown.h"

#include <cmath>
#include <functional>

namespace {

// Each test works on a fresh project at 10 pixels per inch with no canvas composition requested
// and no composed canvas waiting, so a test can check whether the merge asked for one and whether
// a pending canvas holds the merge back.
class MergeDown : public ViewProject {
public:
    void SetUp() override
    {
        ViewProject::SetUp();
        project.ppi = 10;
        // The refusal test expects this to read 1 after a request, so starting at 0 shows that the
        // merge path itself asked for a new composition.
        project_canvasjob.requested = 0;
        project_canvasjob.pendingcanvas = nullptr;
    }
    void TearDown() override
    {
        project_canvasjob.requested = 0;
        // The exchange takes any canvas a test left pending and clears the slot in one step, so it
        // is freed once and the next test starts with none.
        img_free(project_canvasjob.pendingcanvas.exchange(nullptr));
        ViewProject::TearDown();
    }
    // A raster-layer of w x h pixels, a dome of peak height sloping along
    // x (so mirroring shows), at (x, y) with size (sx, sy, sz).
    static int dome(int w, int h, float peak, float x, float y, float sx, float sy, float sz)
    {
        return runproject_dome(w, h, peak, 0.8f, x, y, sx, sy, sz);
    }
    static void request(int i)
    {
        // The request stays set while a merge waits and reads -1 once it is carried out or
        // refused; view_mergedown runs as one frame of the view.
        project_mergedownlayer = i;
        view_mergedown();
    }
};

TEST_F(MergeDown, RefusalsChangeNothingAndClearTheRequest)
{
    struct Case {
        const char *what;
        int lower, upper; // layer types of slots 0 and 1
        int request;
        const char *logged;
    };
    const Case cases[] = {
        {"layer 0", layer_raster, layer_raster, 0, "project_layermergedown: layer[0] cannot be merged"},
        {"beyond the table", layer_raster, layer_raster, 64, "project_layermergedown: layer[64] cannot be merged"},
        {"a free slot", layer_raster, layer_raster, 2, "project_layermergedown: layer[2] cannot be merged"},
        {"other types", layer_paths, layer_raster, 1, "project_layermergedown: layers are not of the same type"},
        {"text on text", layer_text, layer_text, 1, "[ ERROR ] merge-down layer with non-mergeable layer type!"},
        {"model on model", layer_model, layer_model, 1, "[ ERROR ] merge-down layer with non-mergeable layer type!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case runs against a project of its own, so one refusal's layers and log cannot leak
        // into the next.
        SetUp();
        anylayer(c.lower, 0.2f);
        anylayer(c.upper, 0.7f);
        std::string before = dump();
        // An unchanged event_end means no undo event was recorded for the refused merge.
        uint32_t end = event_end;
        request(c.request);
        EXPECT_TRUE(log.contains(c.logged));
        EXPECT_EQ(project_mergedownlayer, -1);
        EXPECT_EQ(project_canvasjob.requested.load(), 1u);
        EXPECT_EQ(event_end, end);
        EXPECT_TRUE(same(dump(), before));
        TearDown();
    }
}

TEST_F(MergeDown, SlotsAboveCloseUp)
{
    struct Case {
        int upper;
    };
    const Case cases[] = {{63}, {5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.upper);
        SetUp();
        // Fills every slot, each new raster layer taking the next free one, so a merge must move
        // the whole table above the upper slot.
        for (int i = 0; i < project_maxlayers; i++)
            ASSERT_EQ(rasterlayer(0.1f), i);
        uint32_t uids[project_maxlayers];
        for (int i = 0; i < project_maxlayers; i++)
            uids[i] = project.layers[i].uid;
        request(c.upper);
        // For upper 5, slots 0 to 3 keep their uids, slot 4 keeps its own as the merged layer,
        // slots 5 to 62 take the uids of 6 to 63, and slot 63 is freed. For upper 63, the loop at
        // 494 runs no times.
        for (int i = 0; i < c.upper - 1; i++)
            EXPECT_EQ(project.layers[i].uid, uids[i]) << "slot " << i;
        EXPECT_EQ(project.layers[c.upper - 1].uid, uids[c.upper - 1]) << "the merged layer";
        for (int i = c.upper; i < project_maxlayers - 1; i++)
            EXPECT_EQ(project.layers[i].uid, uids[i + 1]) << "slot " << i;
        EXPECT_EQ(project.layers[project_maxlayers - 1].type, layer_free);
        EXPECT_EQ(numlayers, project_maxlayers - 1);
        EXPECT_EQ(gui_selectedlayer, c.upper - 1);
        EXPECT_EQ(lastevent().type, event_layermergedown);
        // The event's aux holds the upper slot, which the undo test hands back to
        // project_applystate.
        EXPECT_EQ(lastevent().aux, c.upper);
        TearDown();
    }
}

TEST_F(MergeDown, MergedRasterHasAPlainFrame)
{
    dome(40, 20, 1.0f, 4.0f, 3.0f, 4.0f, 2.0f, 0.5f);
    int t = dome(30, 30, 0.8f, 6.0f, 3.5f, 3.0f, 3.0f, 1.0f);
    project_layer &u = project.layers[t];
    // Rotation, tilt, both mirrors, a crop and a raised base on the upper layer must all be baked
    // into the merged pixels, leaving the merged layer's own frame plain.
    u.rotation = 30.0f;
    u.tilt[0] = 10.0f;
    u.tilt[1] = -5.0f;
    u.flags = layer_mirrorx | layer_mirrory;
    const float crop[4] = {0.1f, 0.0f, 0.9f, 0.8f};
    memcpy(u.crop, crop, sizeof(crop));
    u.pos[2] = 0.3f;
    request(t);
    ASSERT_EQ(numlayers, 1);
    const project_layer &m = project.layers[0];
    EXPECT_EQ(m.rotation, 0.0f);
    EXPECT_EQ(m.tilt[0], 0.0f);
    EXPECT_EQ(m.tilt[1], 0.0f);
    EXPECT_EQ(m.flags & (layer_mirrorx | layer_mirrory | layer_invert), 0u);
    EXPECT_EQ(m.smooth, 0);
    const float whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    EXPECT_EQ(memcmp(m.crop, whole, sizeof(whole)), 0);
    EXPECT_EQ(m.pos[2], 0.0f);
    const float *p = (const float *)m.data.img->pixels;
    float peak = *std::max_element(p, p + (size_t)m.data.img->width * m.data.img->height);
    // The merged heights are scaled so that the highest pixel is exactly 1.
    EXPECT_FLOAT_EQ(peak, 1.0f);
    // The scale is in the depth: above the upper layer's base (0.3), below
    // its highest possible top (0.3 + 0.8 x 1.4), not the canvas's 1.5.
    EXPECT_GT(m.size[2], 0.3f);
    EXPECT_LT(m.size[2], 0.3f + 0.8f * 1.4f);
    EXPECT_TRUE(log.contains("merge raster layers rect = ("));
    EXPECT_TRUE(log.contains("merged size.z: "));
    // The merged image keeps the project's resolution.
    EXPECT_NEAR(m.size[0] * 10.0f, (float)m.data.img->width, 0.01f);
    EXPECT_NEAR(m.size[1] * 10.0f, (float)m.data.img->height, 0.01f);
}

TEST_F(MergeDown, PendingMergeWaitsForAComposedCanvas)
{
    dome(20, 20, 1.0f, 4.0f, 3.0f, 2.0f, 2.0f, 1.0f);
    dome(20, 20, 1.0f, 6.0f, 3.0f, 2.0f, 2.0f, 1.0f);
    // A composed canvas not yet taken holds the merge back: three frames of requests change
    // nothing and leave the request standing.
    project_canvasjob.pendingcanvas = img_allocfloat("pending", 4, 4);
    for (int frame = 0; frame < 3; frame++)
        request(1);
    EXPECT_EQ(numlayers, 2);
    EXPECT_EQ(project_mergedownlayer, 1);
    img_free(project_canvasjob.pendingcanvas.exchange(nullptr));
    // With the pending canvas gone the same request is carried out in the next frame, without
    // being asked for again.
    view_mergedown();
    EXPECT_EQ(numlayers, 1);
    EXPECT_EQ(project_mergedownlayer, -1);
}

// While a job the merge waits for reads the layers, the user's merge stays
// asked for, nothing changed, and is made in the first frame after it.
TEST_F(MergeDown, PendingMergeWaitsForTheJobsThatReadTheLayers)
{
    struct Case {
        const char *what;
        std::function<void(int)> set;
    };
    const Case cases[] = {
        {"a composition", [](int on) { on ? (void)project_claim(owner_compose) : project_release(owner_compose); }},
        {"a layer generator", [](int on) { project.generating[0] = on; }},
        {"a save", [](int on) { project_savebusy = on; }},
        {"a texture refresh", [](int on) { layer_texrefreshes = on; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        dome(20, 20, 1.0f, 4.0f, 3.0f, 2.0f, 2.0f, 1.0f);
        dome(20, 20, 1.0f, 6.0f, 3.0f, 2.0f, 2.0f, 1.0f);
        const std::string before = dump();
        const uint32_t end = event_end;
        c.set(1);
        for (int frame = 0; frame < 3; frame++)
            request(1);
        // The busy state is lifted before the checks, so the call at 585 is the first frame in
        // which the merge is free to go ahead.
        c.set(0);
        EXPECT_EQ(project_mergedownlayer, 1);
        EXPECT_EQ(event_end, end);
        EXPECT_TRUE(same(dump(), before));
        view_mergedown();
        EXPECT_EQ(numlayers, 1);
        EXPECT_EQ(project_mergedownlayer, -1);
        EXPECT_EQ(lastevent().type, event_layermergedown);
        TearDown();
    }
}

TEST_F(MergeDown, PathsMergeThroughWorldSpace)
{
    int b = pathslayer(1, 0.0f);
    int t = pathslayer(1, 0.3f);
    project_layer &lb = project.layers[b], &lt = project.layers[t];
    const float bpos[3] = {3.0f, 2.0f, 0.0f}, bsize[3] = {4.0f, 2.0f, 1.0f};
    const float tpos[3] = {7.0f, 4.0f, 0.0f}, tsize[3] = {2.0f, 3.0f, 1.0f};
    // Twelve bytes are the three floats of each position and size.
    memcpy(lb.pos, bpos, 12);
    memcpy(lb.size, bsize, 12);
    memcpy(lt.pos, tpos, 12);
    memcpy(lt.size, tsize, 12);
    // Rotating and mirroring the upper layer makes the check fail unless its knots are carried
    // through world space into the lower layer's frame.
    lt.rotation = 40.0f;
    lt.flags = layer_mirrorx;
    // Every knot of both layers in world units.
    auto worldknots = [](int slot) {
        std::vector<std::array<float, 2>> out;
        const path *p = project.layers[slot].data.pth;
        // Curves and knots are linked lists that start at ctail and tail and end at a negative
        // index; the knots come in list order.
        for (int32_t c = p->ctail; c >= 0; c = p->curves[c].next)
            for (int32_t k = p->curves[c].tail; k >= 0; k = p->knots[k].next) {
                float w[3];
                layer_localtoworld(w, p->knots[k].pos, slot);
                out.push_back({w[0], w[1]});
            }
        return out;
    };
    auto expected = worldknots(b);
    auto upper = worldknots(t);
    // The lower layer's knots come first, then the upper's, which is the order the merged list
    // must keep.
    expected.insert(expected.end(), upper.begin(), upper.end());
    request(t);
    ASSERT_EQ(numlayers, 1);
    auto merged = worldknots(b);
    ASSERT_EQ(merged.size(), expected.size());
    for (size_t i = 0; i < merged.size(); i++) {
        EXPECT_NEAR(merged[i][0], expected[i][0], 1e-4f) << i;
        EXPECT_NEAR(merged[i][1], expected[i][1], 1e-4f) << i;
    }
    EXPECT_TRUE(log.contains("added 2 paths, 7 nodes"));
    // Four curves after two were added means the lower layer's own two curves stayed alongside
    // them.
    EXPECT_EQ(project.layers[b].data.pth->cnum, 4);
}

TEST_F(MergeDown, UndoAndRedoOfAMergeRestoreBothStates)
{
    dome(20, 10, 1.0f, 4.0f, 3.0f, 4.0f, 2.0f, 0.5f);
    int t = dome(20, 20, 0.6f, 5.0f, 3.5f, 3.0f, 3.0f, 1.0f);
    project.layers[t].rotation = 30.0f;
    // This paths layer sits above the merged pair, so undo and redo must also move it between
    // slots 2 and 1.
    pathslayer(1, 0.1f);
    std::string before = dump();
    request(t);
    std::string after = dump();
    const event &e = lastevent();
    ASSERT_EQ(e.type, event_layermergedown);
    // The first argument picks the direction: 1 applies the old data to undo the merge, and 0
    // applies the new data to redo it.
    ASSERT_EQ(project_applystate(1, e.type, e.aux, (int32_t)e.oldsize, e.olddata), 1);
    EXPECT_TRUE(same(dump(), before));
    ASSERT_EQ(project_applystate(0, e.type, e.aux, (int32_t)e.newsize, e.newdata), 1);
    EXPECT_TRUE(same(dump(), after));
}

// Both layers empty after cropping: no pixel is above 0, and dividing by
// the largest value would fill the merged layer with NaN.
TEST_F(MergeDown, EmptyLayersMergeWithoutNaN)
{
    int b = dome(20, 20, 0.0f, 4.0f, 3.0f, 2.0f, 2.0f, 1.0f);
    int t = dome(20, 20, 0.0f, 5.0f, 3.0f, 2.0f, 2.0f, 1.0f);
    (void)b;
    request(t);
    ASSERT_EQ(numlayers, 1);
    const project_layer &m = project.layers[0];
    const float *p = (const float *)m.data.img->pixels;
    for (size_t i = 0; i < (size_t)m.data.img->width * m.data.img->height; i++)
        ASSERT_TRUE(std::isfinite(p[i])) << i;
    // With no height above 0 there is nothing to scale by, and the merged depth falls back to the
    // project's.
    EXPECT_EQ(m.size[2], project.size[2]);
    EXPECT_EQ(lastevent().type, event_layermergedown);
}

TEST_F(MergeDown, MergesThatCannotBeMadeChangeNothing)
{
    struct Case {
        const char *what;
        bool far;      // the upper layer moved far off the canvas
        bool imagesfull; // no image slot left
        const char *logged;
    };
    const Case cases[] = {
        {"beyond the canvas limit", true, false, "[ ERROR ] The merged layer would be"},
        {"no image slots", false, true, "project_layermergedown: the merged image could not be made"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        dome(20, 20, 1.0f, 4.0f, 3.0f, 2.0f, 2.0f, 1.0f);
        int t = dome(20, 20, 1.0f, 5.0f, 3.0f, 2.0f, 2.0f, 1.0f);
        if (c.far)
            project.layers[t].pos[0] = 2.0e6f;
        std::vector<image *> filler;
        if (c.imagesfull)
            for (image *img; (img = img_alloc("filler", 1, 1, 4)) != nullptr;)
                filler.push_back(img);
        std::string before = dump();
        uint32_t end = event_end;
        uint64_t bytes = event_bytes;
        request(t);
        for (image *img : filler)
            img_free(img);
        EXPECT_TRUE(log.contains(c.logged));
        EXPECT_EQ(event_end, end);
        // An unchanged event_bytes means no undo data was kept for the merge that failed.
        EXPECT_EQ(event_bytes, bytes);
        EXPECT_EQ(project_mergedownlayer, -1);
        EXPECT_TRUE(same(dump(), before));
        TearDown();
    }
}

// ------------------------------------------------------------ the check

// The canvas as the composition job composes it at full resolution.
static image *compose()
{
    // The job runs synchronously here and claims the compose owner as a real composition would;
    // the caller owns and frees the image it returns.
    jobmode = canvas_trace;
    project_claim(owner_compose);
    job_updatecanvas((void *)(uintptr_t)0);
    jobmode = 0;
    return project_canvasjob.pendingcanvas.exchange(nullptr);
}

// The pixels whose one-pixel neighbourhood (the reach of the bilinear
// sampling: one pixel along x and y, |cos| + |sin| of the layer's turn
// across its edge) meets a footprint edge of either layer, where a step
// falls on either side of a pixel centre. Taken before the merge, from both
// layers' frames.
static std::vector<uint8_t> edgeband(int w, int h, float ppu)
{
    std::vector<uint8_t> band((size_t)w * h, 0);
    for (int slot = 0; slot < 2; slot++) {
        const project_layer &l = project.layers[slot];
        double a = l.rotation * M_PI / 180.0;
        // The reach is in world units: for a 30 degree turn it is 0.866 + 0.5 = 1.366 pixels,
        // which is about 0.068 inch at 20 pixels per unit.
        float reach = (float)(std::fabs(std::cos(a)) + std::fabs(std::sin(a))) / ppu;
        // Divided by the layer's size, the reach becomes a margin in the layer's local frame,
        // where the footprint spans -0.5 to 0.5 on each axis.
        float mx = reach / std::fabs(l.size[0]), my = reach / std::fabs(l.size[1]);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // Pixel rows run down from the top, so a pixel's world y is the canvas depth minus
                // the y of its centre.
                const float world[3] = {((float)x + 0.5f) / ppu, project.size[1] - ((float)y + 0.5f) / ppu, 0.0f};
                float local[3];
                layer_worldtolocal(local, world, slot);
                float ax = std::fabs(local[0]), ay = std::fabs(local[1]);
                // A pixel is marked if it lies within the margin of a left or right edge inside
                // the padded y extent, or of a top or bottom edge inside the padded x extent.
                bool near = (std::fabs(ax - 0.5f) < mx && ay < 0.5f + my) || (std::fabs(ay - 0.5f) < my && ax < 0.5f + mx);
                if (near)
                    band[(size_t)y * w + x] = 1;
            }
    }
    return band;
}

TEST_F(MergeDown, MergingKeepsTheComposedCanvas)
{
    struct Case {
        const char *what;
        int blend;
        bool crop, mirror, tilt, invert, rotate;
    };
    const Case cases[] = {
        {"additive, plain", 0, false, false, false, false, false},
        {"subtractive, cropped", 1, true, false, false, false, false},
        {"maximum, mirrored", 3, false, true, false, false, false},
        {"minimum, tilted", 4, false, false, true, false, false},
        {"maximum, inverted", 3, false, false, false, true, false},
        {"additive, rotated", 0, false, false, false, false, true},
        {"maximum, all at once", 3, true, true, true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // The 20 pixels per inch set here must match the ppu passed to edgeband at 785.
        project.ppi = 20;
        dome(60, 40, 0.9f, 5.0f, 3.0f, 6.0f, 4.0f, 1.0f);
        int t = dome(40, 40, 0.7f, 6.5f, 3.2f, 4.0f, 4.0f, 0.8f);
        project_layer &u = project.layers[t];
        u.blend = c.blend;
        u.pos[2] = 0.2f;
        if (c.crop) {
            const float crop[4] = {0.2f, 0.1f, 1.0f, 0.9f};
            memcpy(u.crop, crop, sizeof(crop));
        }
        if (c.mirror)
            u.flags |= layer_mirrorx | layer_mirrory;
        if (c.invert)
            u.flags |= layer_invert;
        if (c.tilt) {
            u.tilt[0] = 10.0f;
            u.tilt[1] = 10.0f;
        }
        if (c.rotate)
            u.rotation = 30.0f;
        image *before = compose();
        ASSERT_NE(before, nullptr);
        // The band is taken before the merge because it reads the upper layer's frame, which no
        // longer exists once the merge has run.
        std::vector<uint8_t> band = edgeband(before->width, before->height, 20.0f);
        request(t);
        ASSERT_EQ(numlayers, 1);
        image *after = compose();
        ASSERT_NE(after, nullptr);
        ASSERT_EQ(after->width, before->width);
        const float *a = (const float *)before->pixels, *b = (const float *)after->pixels;
        int worst = 0, compared = 0;
        float worstdiff = 0.0f;
        for (int y = 0; y < before->height; y++)
            for (int x = 0; x < before->width; x++) {
                if (band[(size_t)y * before->width + x])
                    continue;
                compared++;
                float d = std::fabs(a[y * before->width + x] - b[y * before->width + x]);
                if (d > worstdiff)
                    worstdiff = d, worst = y * before->width + x;
            }
        // At least half of the canvas must lie outside the band, so the band cannot hide the whole
        // comparison.
        EXPECT_GT(compared, before->width * before->height / 2);
        // Away from the edges, the two compositions may differ by at most two steps of 8-bit
        // depth.
        EXPECT_LE(worstdiff, 2.0f / 255.0f) << "at pixel " << worst % before->width << "," << worst / before->width;
        img_free(before);
        img_free(after);
        TearDown();
    }
}

} // namespace
