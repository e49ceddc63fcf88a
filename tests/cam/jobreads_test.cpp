// The map of what each job reads, held to what the CAM jobs really read:
// each runs once on a small fixture with every table its map entry does not
// name made unreadable (testpoison.h), beside a layer of each kind and an
// entry's step images so that every table has storage to poison. A read
// outside the map stops the run with the sanitizer's report, which names
// the job and the table's storage. Only in the sanitizer build.
#include "pathsfixture.h"
#include "simtest.h"
#include "testpoison.h"
#include "teststock.h"
#include "testtemp.h"

#include "cam/export.h"
#include "cam/generate.h"
#include "geom/contour.h"
#include "project/layerpolys.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>

namespace {

// A raster layer beside the paths, so that the layers' images have storage.
int jobreads_rasterlayer()
{
    const int s = project_layeralloc(layer_raster);
    if (s >= 0) {
        project.layers[s].data.img = img_allocfloat("raster", 8, 8);
        project.layers[s].groups = 1;
    }
    return s;
}

// Step images of an entry the jobs under test do not make.
void jobreads_otherentry(int i)
{
    for (projsimstep &s : project.ops[i].steps)
        s.img = img_allocfloat("step", 4, 4);
}

void jobreads_freeentry(int i)
{
    for (projsimstep &s : project.ops[i].steps) {
        img_free(s.img);
        s.img = nullptr;
    }
}

double jobreads_flat(double, double)
{
    return 0.5;
}
} // namespace

class JobReadsGenerator : public PathsTest {
protected:
    void SetUp() override
    {
        PathsTest::SetUp();
        usecanvas(carve_makecanvas(32, 32, canvas_size, canvas_frac, jobreads_flat));
        addlayer();
        project.layers[slot].groups = 1;
        ASSERT_GE(jobreads_rasterlayer(), 0);
        jobreads_otherentry(1);
        sim_width = sim_height = 16;
        op.type = 12, op.z_max = 0.2f, op.z_doc = 0.1f;
        cam_settool(1, "ball 1/8", tool_cylinder, 1, 2, 0.125f, 1.0f, 0.0625f, 1.5f, 20.0f);
    }
    void TearDown() override
    {
        jobreads_freeentry(1);
        PathsTest::TearDown();
    }
};

// A generator following a paths-layer by its uid, and the input of one
// following a layer group's paths-layers, as the generators read it on
// their workers.
TEST_F(JobReadsGenerator, ReadsOnlyWhatItsMapNames)
{
    ASSERT_TRUE(testpoison_ready()) << "the sanitizer build has no sanitizer runtime";
    {
        testpoison_scope poisoned(owner_generator);
        SCOPED_TRACE(poisoned.names());
        ASSERT_TRUE(rungenerator());
        contour *group = cont_fromlayerpaths(0);
        ASSERT_NE(group, nullptr);
        EXPECT_GT(group->numpolys, 0u) << "the group's closed curve";
        cont_free(group);
    }
    EXPECT_GE(op.toolpath, 0);
}

double jobreads_dish(double u, double v)
{
    return std::hypot(u - 0.5, v - 0.5) < 0.3 ? 0.2 : 0.8;
}

// Every operation type's generator on a canvas with a round pocket, beside
// the same layers: the types that follow a paths-layer find it by its uid,
// those that cut a group's closed curves take the layer's group. Each runs
// to its end with the tables outside its map unreadable; the types that
// find something to cut on this small fixture must also leave a toolpath,
// so that what they read on the way to it is read. (The others stop at
// their own checks on this canvas: no region at their depths, no hole of
// the drill's size.)
TEST_F(JobReadsGenerator, EveryTypeReadsOnlyWhatItsMapNames)
{
    ASSERT_TRUE(testpoison_ready()) << "the sanitizer build has no sanitizer runtime";
    usecanvas(carve_makecanvas(32, 32, canvas_size, canvas_frac, jobreads_dish));
    auto vbit = [] { cam_settool(1, "V 90", tool_vbit, 1, 2, 0.25f, 0.0f, 90.0f, 1.5f, 20.0f); };
    auto flat = [] { cam_settool(1, "flat", tool_cylinder, 1, 2, 0.125f, 0.5f, 0.0f, 1.5f, 20.0f); };
    const std::function<void(camop &)> set[camop_types] = {
        /* none             */ nullptr,
        /* parallel         */ [](camop &) {},
        /* chevron          */ [](camop &o) { o.aux[0] = 0.0f, o.aux[1] = 0.5f, o.aux[2] = 0.2f; },
        /* spiral           */ [](camop &) {},
        /* labyrinth        */ [](camop &) {},
        /* stipple          */ [&](camop &o) { vbit(), o.aux[0] = 0.0f, o.aux[1] = 0.05f, o.aux[2] = 0.15f; },
        /* medial axis      */ [&](camop &o) { vbit(), o.z_doc = 0.05f, o.z_max = 0.15f; },
        /* horizontal       */ [](camop &) {},
        /* profiling        */ [&](camop &o) { flat(), o.stock = 0.0625f; },
        /* conformal        */ [](camop &) {},
        /* pocketing        */ [&](camop &o) { flat(), o.entry = 1, o.dir = 2; },
        /* stipple 2        */
        [&](camop &o) {
            vbit();
            o.step = 0.02f, o.z_doc = 0.08f, o.z_max = 0.5f, o.flags = camop_anydoc;
            o.aux[0] = 0.6f, o.aux[1] = o.aux[2] = 0.5f;
        },
        /* paths            */ [](camop &) {},
        /* tessellate       */ [](camop &o) { o.dir = 2, o.z_doc = 0.15f, o.z_max = 0.45f, o.entry = 1; },
        /* trochoidal       */ [&](camop &o) { flat(), o.entry = 2, o.z_max = 0.38f; },
        /* trochoidal pocket */ [&](camop &o) { flat(), o.entry = 2, o.z_max = 0.38f; },
        /* drill holes      */
        [](camop &o) {
            cam_settool(1, "drill 1/4", tool_cylinder, 1, 2, 0.25f, 1.0f, 0.0f, 1.5f, 20.0f);
            o.aux[0] = 0.5f, o.aux[1] = 0.05f, o.z_max = 0.35f, o.stock = 0.02f;
        },
        /* vertical profile */ [](camop &) {},
    };
    const int cutting[] = {optype_parallel, optype_chevron, optype_spiral, optype_labyrinth, optype_stipple,
                           optype_offset25, optype_conformal, optype_dither, optype_paths, optype_fillet};
    for (int type = 1; type < camop_types; type++) {
        SCOPED_TRACE(camop_table[type].logname);
        resetop();
        cam_settool(1, "ball 1/8", tool_cylinder, 1, 2, 0.125f, 1.0f, 0.0625f, 1.5f, 20.0f);
        op.type = type, op.z_max = 0.2f, op.z_doc = 0.1f, op.step = 0.1f;
        if (type == optype_paths || type == optype_fillet)
            std::memcpy(&op.aux[0], &uid, sizeof(uid));
        set[type](op);
        testlog_capture log;
        {
            testpoison_scope poisoned(owner_generator);
            SCOPED_TRACE(poisoned.names());
            ASSERT_TRUE(rungenerator());
        }
        if (std::find(std::begin(cutting), std::end(cutting), type) != std::end(cutting))
            EXPECT_GE(op.toolpath, 0) << log.text().substr(0, 2000);
        if (op.toolpath >= 0)
            toolpath_free(op.toolpath);
    }
}

class JobReadsSimulation : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        const float size[3] = {4, 2, 1}, frac[3] = {0, 0, 0};
        usebox(size, frac, 32, 16);
        const int s = project_layeralloc(layer_paths);
        ASSERT_GE(s, 0);
        path *p = path_new();
        const int c = path_newcurve(p);
        const float a[3] = {0, 0, 0}, b[3] = {1, 1, 0};
        path_prependknot(p, c, a);
        path_prependknot(p, c, b);
        project.layers[s].data.pth = p;
        ASSERT_GE(jobreads_rasterlayer(), 0);
        const std::vector<sim_poly> cut = {{{{0.5f, 0.5f, 0.9f}, {3.5f, 1.5f, 0.8f}}, 1, 0}};
        useslot(makeslot(cut));
        project.ops[0].camop = 0;
        project.ops[0].include = 1;
        snprintf(project.ops[0].name, sizeof(project.ops[0].name), "cut");
    }
    void TearDown() override
    {
        for (int i = 0; i < project_maxlayers; i++)
            if (project.layers[i].type != layer_free)
                project_layerfree(i);
        SimTest::TearDown();
    }
};

// The step images of one entry, beside another entry's, then the depth map
// of the simulation from them.
TEST_F(JobReadsSimulation, StepImagesAndTheDepthMapReadOnlyWhatTheirMapsName)
{
    ASSERT_TRUE(testpoison_ready()) << "the sanitizer build has no sanitizer runtime";
    jobreads_otherentry(1);
    {
        testpoison_scope poisoned(owner_stepimages);
        SCOPED_TRACE(poisoned.names());
        sim_jobcount = 1;
        project.ops[0].simbusy = 1;
        job_projgenopsimimage(&project.ops[0]);
    }
    jobreads_freeentry(1);
    ASSERT_NE(project.ops[0].simulation, nullptr);
    sim_state.op = 0, sim_state.fraction = 1.0, sim_state.playback = 1;
    sim_state.path = 0, sim_state.move = 0, sim_state.position = 0.0;
    sim_state.remaining = 0.5;
    {
        testpoison_scope poisoned(owner_simulation);
        SCOPED_TRACE(poisoned.names());
        simtest_update();
    }
    EXPECT_NE(project_canvas.simulation, nullptr);
}

// A toolpath exported as a drawing: the export's job reads the entry, its
// record and toolpath and the canvas, beside another entry's step images.
TEST_F(JobReadsSimulation, AToolpathExportReadsOnlyWhatItsMapNames)
{
    ASSERT_TRUE(testpoison_ready()) << "the sanitizer build has no sanitizer runtime";
    ASSERT_EQ(toolpath_compile(cam_ops[0].toolpath, 0.0f), 1);
    const std::string file = testtemp_file("jobreads") + ".svg";
    snprintf(export_path, sizeof(export_path), "%s", file.c_str());
    jobreads_otherentry(1);
    export_busy = 1;
    export_starttime = sys_seconds();
    {
        testpoison_scope poisoned(owner_export);
        SCOPED_TRACE(poisoned.names());
        toolpath_contour(reinterpret_cast<void *>(static_cast<intptr_t>(0)));
    }
    jobreads_freeentry(1);
    EXPECT_EQ(export_busy.load(), 0);
    EXPECT_TRUE(std::filesystem::exists(file));
    std::filesystem::remove(file);
    std::filesystem::remove(file.substr(0, file.size() - 4));
}
