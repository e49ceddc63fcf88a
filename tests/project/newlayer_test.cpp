// New layers whose undo record cannot be written: every maker refuses the
// layer, its slots are taken back so that the project, its layers' order
// and its unsaved mark are as they were, and the reason says the content is
// too large for the memory available. The records are refused through the
// allocator's test seam, or left unwritten as a refused one leaves them.
#include "project/newlayer.h"

#include "project/layer.h"
#include "project/project.h"
#include "sys/event.h"
#include "sys/log.h"
#include "sys/mem.h"

#include "testrefuse.h"
#include "undofixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class NewLayer : public UndoProject {
public:
    // The content each maker was given, freed by the maker or by the test.
    image *img = nullptr;
    int mesh = -1;
    void TearDown() override
    {
        img_free(img);
        img = nullptr;
        if (mesh >= 0)
            mdl_free(mesh);
        mesh = -1;
        UndoProject::TearDown();
    }

    // A path of three open curves, as a drawing's layer would hold.
    static path *drawingpath(float shift)
    {
        path *p = path_new();
        for (int c = 0; c < 3; c++) {
            const int d = path_newcurve(p);
            for (int k = 0; k < 3; k++) {
                const float pt[3] = {shift + 0.1f * (float)k, 0.2f * (float)c + 0.05f * (float)k, 0.0f};
                path_prependknot(p, d, pt);
            }
        }
        return p;
    }
    // A tetrahedron in a model slot of its own, in no layer.
    static int loosemesh()
    {
        const int m = mdl_alloc();
        mdl_reserve(4, 2);
        const float v[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (const auto &p : v)
            mdl_vert(p);
        mdl_face(0, 1, 2);
        mdl_face(0, 2, 3);
        return m;
    }
    static void prepare(layer_preparedpath *out, float shift)
    {
        ASSERT_TRUE(project_preparebox(drawingpath(shift), out));
        ASSERT_TRUE(project_prepareblob(out));
    }
};

// A raster-, a model-, and three sets of paths-layers, made right after the
// first of two layers; each record refused where it is written (the layer's
// blob, the drawing's blob, the joined blob of two prepared paths, the head
// of one) or never written. (The layers stayed without their undo event.)
TEST_F(NewLayer, ALayerWithoutItsUndoRecordIsNotMade)
{
    struct Case {
        const char *what;
        bool refused; // false: nothing refused, the record was never written
        int (*make)(NewLayer &t);
    };
    const Case cases[] = {
        {"an image's layer", true,
         [](NewLayer &t) {
             t.img = img_allocfloat("loaded", 8, 4);
             layer_payload load;
             load.type = layer_raster;
             load.data.img = t.img;
             testrefuse refuse(msg_defaultsize, testrefuse::here);
             return project_makelayer(load, 0, "newlayer_test") >= 0 ? 1 : 0;
         }},
        {"a model's layer", true,
         [](NewLayer &t) {
             t.mesh = loosemesh();
             layer_payload load;
             load.type = layer_model;
             load.data.mesh = t.mesh;
             testrefuse refuse(msg_defaultsize, testrefuse::here);
             const int made = project_makelayer(load, 0, "newlayer_test") >= 0 ? 1 : 0;
             EXPECT_EQ(project_meshuses[t.mesh], 0u);
             return made;
         }},
        {"a drawing's two layers", true,
         [](NewLayer &) {
             path *paths[2] = {drawingpath(0.0f), drawingpath(1.0f)};
             testrefuse refuse(msg_defaultsize, testrefuse::here);
             return project_makepathslayers(paths, 2, layer_pathsplacing{}, "two.dxf", 0, "newlayer_test");
         }},
        {"two prepared layers, their joined blob", true,
         [](NewLayer &) {
             layer_preparedpath prepared[2];
             prepare(&prepared[0], 0.0f);
             prepare(&prepared[1], 1.0f);
             EXPECT_LT(prepared[0].size + prepared[1].size, 2 * 16384);
             EXPECT_LT(prepared[1].size, 16384);
             testrefuse refuse(16384, testrefuse::here);
             return project_installpathslayers(prepared, 2, layer_pathsplacing{}, "two.dxf", 0, "newlayer_test");
         }},
        {"a prepared layer, its head", true,
         [](NewLayer &) {
             layer_preparedpath prepared[1];
             prepare(&prepared[0], 0.0f);
             testrefuse refuse(512, testrefuse::here);
             return project_installpathslayers(prepared, 1, layer_pathsplacing{}, "one.dxf", 0, "newlayer_test");
         }},
        {"a prepared layer whose blob was not written", false,
         [](NewLayer &) {
             layer_preparedpath prepared[2];
             prepare(&prepared[0], 0.0f);
             prepare(&prepared[1], 1.0f);
             sys_free(prepared[1].blob);
             prepared[1].blob = nullptr;
             return project_installpathslayers(prepared, 2, layer_pathsplacing{}, "two.dxf", 0, "newlayer_test");
         }},
    };
    for (const Case &c : cases) {
        SetUp();
        SCOPED_TRACE(c.what);
        ASSERT_EQ(rasterlayer(0.25f), 0);
        ASSERT_EQ(pathslayer(2, 0.1f), 1);
        project_marksaved();
        const std::string before = dump();
        const uint32_t events = event_end;
        sys_clearreason();
        testlog_capture caselog;
        // As the loaders do, whose box tells of the refusal.
        sys_memwatch watch;
        EXPECT_EQ(c.make(*this), 0);
        EXPECT_EQ(watch.failed(), c.refused);
        EXPECT_TRUE(same(dump(), before));
        EXPECT_EQ(event_end, events);
        EXPECT_EQ(project_unsaved(), 0);
        EXPECT_EQ(project.layers[1].type, layer_paths) << "the layer after the new one moved back";
        EXPECT_STREQ(sys_reason(""), "it is too large for the memory available; nothing was added");
        EXPECT_EQ(caselog.count("no memory for the new layer"), 1) << caselog.text();
        EXPECT_EQ(caselog.count("failed to allocate"), c.refused ? 1 : 0) << caselog.text();
        sys_clearreason();
    }
}

// The records as they are made when memory allows: each maker's one event,
// its blob the exact bytes written (held by the ring, not a larger buffer).
TEST_F(NewLayer, AMadeLayerHasItsEvent)
{
    ASSERT_EQ(rasterlayer(0.25f), 0);
    img = img_allocfloat("loaded", 8, 4);
    layer_payload load;
    load.type = layer_raster;
    load.data.img = img;
    const uint32_t events = event_end;
    ASSERT_EQ(project_makelayer(load, 0, "newlayer_test"), 1);
    img = nullptr; // the layer's now
    ASSERT_EQ(event_end, events + 1);
    EXPECT_EQ(lastevent().type, event_layeraddremove);
    const blob written = writeblob([](msg_stream *m) { return layer_write(m, 1); });
    ASSERT_EQ((int32_t)lastevent().newsize, written.size());
    EXPECT_EQ(memcmp(lastevent().newdata, written.data(), (size_t)written.size()), 0);
    path *paths[2] = {drawingpath(0.0f), drawingpath(1.0f)};
    ASSERT_EQ(project_makepathslayers(paths, 2, layer_pathsplacing{}, "two.dxf", 1, "newlayer_test"), 2);
    ASSERT_EQ(event_end, events + 2);
    EXPECT_EQ(lastevent().type, event_layeraddmulti);
    EXPECT_EQ(lastevent().aux, 2);
}

} // namespace
