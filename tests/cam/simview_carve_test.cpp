// The viewport's playback judged by the carve simulator: a compiled Parallel
// toolpath played frame by frame with a fake clock, its jobs run as they are
// queued, at a slow and a fast speed to the end. The final depth-map equals
// the carve of the whole toolpath within one pixel's rise, and a full build
// at fraction 1 within 1e-6: the stretches neither lose nor double a piece.
#include "cam/simulate.h"
#include "parallelfixture.h"
#include "project/canvas.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "teststock.h"
#include "view/simviewseams.h"

#include <cmath>

namespace {
const double simview_pixel = 2.0 / 64;

// Jobs run on the spot, so each frame sees the last one's result.
int simcarve_run(const char *, void (*function)(void *), void *argument)
{
    function(argument);
    return 1;
}
int simcarve_frames = 0;
} // namespace

class SimViewCarve : public ParallelTest {
protected:
    simview_seams saved;

    void SetUp() override
    {
        ParallelTest::SetUp();
        saved.save();
        sim_queuejob = simcarve_run;
        sim_maketoolmodel = [](const tool &, const float *) { return -1; };
        sim_uploaddepth = [](const image *, int) { return -1; };
        sim_replacedepth = [](int, const image *, int, int, int) { return 1; };
        sim_resetview();
        sim_playing = 0, sim_progress = 0.0, sim_regenerate = 0, sim_simop = -1;
        sim_state.remaining = 0.0;
        cfg_seti(cfg_simresolution, 64);
        cfg_setf(cfg_simgeometry, 0.5f);
        projectmode = 4;
        gui_selectedop = 0;
        project.scale = 1.0f;
        project_canvas.img = img_alloc("canvas", 4, 4, 4);
    }
    void TearDown() override
    {
        saved.restore();
        simview_release();
        cam_ops[0].toolpath = -1;
        ParallelTest::TearDown();
    }
    void usebox(const float frac[3])
    {
        usecanvas(carve_makecanvas(64, 64, canvas_size, frac, dome));
        useprojectbox();
    }
    static void frame()
    {
        sys_time = sys_time + 1.0 / 60.0;
        view_simulation();
        view_simulationupdate();
        simcarve_frames++;
    }
};

TEST_F(SimViewCarve, PlaybackToTheEndEqualsTheCarveAndOneFullBuild)
{
    const float corner[3] = {0, 0, 0}, middle[3] = {0.5f, 0.5f, 1};
    float created = 1.0f;
    for (const float *frac : {corner, middle}) {
        usebox(frac);
        sim_resetview();
        cam_settool(1, "ball 1/8", tool_cylinder, 1, 2, 0.125f, 1.0f, 0.0625f, 1.5f, 20.0f);
        resetop();
        op.step = 0.08f, op.z_max = 0.45f, op.z_doc = 0.25f;
        op.flags = camop_sortpaths | camop_linkcuts | camop_anydoc, op.entry = 1, op.dir = 2;
        ASSERT_TRUE(runparallel());
        cam_ops[0].toolpath = op.toolpath, cam_ops[0].tool = 1, cam_ops[0].generating = 0;
        project.ops[0].camop = 0, project.ops[0].include = 1, project.ops[0].created = created++;
        carve_grid g = canvas.grid(canvas.top());
        carve_run(g, carve_toolof(1, op.z_max), carve_frommoves(op.toolpath));
        for (double speed : {0.15, 0.5}) {
            SCOPED_TRACE(testing::Message() << "speed " << speed << ", origin " << frac[2]);
            sim_speed = speed;
            sim_progress = 0.0, sim_regenerate = 1;
            frame(); // step images, then the restart at 0
            sim_takeresult(); // as the next frame does
            ASSERT_NE(project_canvas.simulation, nullptr);
            sim_playing = 1;
            simcarve_frames = 0;
            while (sim_playing && simcarve_frames < 20000)
                frame();
            ASSERT_EQ(sim_playing, 0) << "still playing after " << simcarve_frames << " frames";
            EXPECT_EQ(sim_progress, 1.0);
            EXPECT_GT(simcarve_frames, speed < 0.3 ? 20 : 1);
            image *played = img_copy(project_canvas.simulation);
            ASSERT_NE(played, nullptr);
            EXPECT_LE(carve_mapworst(played, g, canvas), carve_onepixel(simview_pixel, op.z_max, canvas));
            sim_progress = 1.0, sim_regenerate = 1;
            frame();
            sim_takeresult();
            ASSERT_NE(project_canvas.simulation, nullptr);
            const float *a = (const float *)played->pixels, *b = (const float *)project_canvas.simulation->pixels;
            float diff = 0.0f;
            for (size_t k = 0; k < (size_t)played->width * played->height; k++)
                diff = std::max(diff, std::fabs(a[k] - b[k]));
            EXPECT_LE(diff, 1e-6f);
            img_free(played);
        }
        for (projop &e : project.ops)
            sim_freesteps(e);
        toolpath_free(op.toolpath);
        op.toolpath = -1;
        cam_ops[0].toolpath = -1;
        sim_simop = -1;
    }
}
