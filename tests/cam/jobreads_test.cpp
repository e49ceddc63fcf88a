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

#include "geom/contour.h"
#include "project/layerpolys.h"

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
    sim_state.busy = 1;
    {
        testpoison_scope poisoned(owner_simulation);
        SCOPED_TRACE(poisoned.names());
        project_gensimulation(nullptr);
    }
    EXPECT_EQ(sim_state.busy.load(), 0);
    EXPECT_NE(project_canvas.simulation, nullptr);
}
