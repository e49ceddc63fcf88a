// Sweep Paths worked while its job runs: the panel's sliders, Flip, Linear
// and remove buttons clicked one after another in the real main window
// (headless harness) while "genpathsweep" runs on a worker, then path
// editing left, which rewrites the layer's path and frame. The layer the
// viewport takes must be the one the settings at Generate make alone. Built
// with ThreadSanitizer, a job that reads what the panel writes is a report.
#include "geom/path.h"
#include "geom/pathedit.h"
#include "img/image.h"
#include "mainwindow/pathgensweep.h"
#include "pathsscene.h"
#include "project/busy.h"
#include "project/genraster.h"
#include "project/pathsweep.h"
#include "sys/thread.h"
#include "sys/waits.h"
#include "view/results.h"
#include "workerpool.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

class SweepJobs : public PathsScene {
protected:
    int slot = -1;
    int rails[2] = {}, profiles[3] = {};
    bool heldmutex = false;
    bool started = false; // the base's SetUp calls TearDown before this SetUp ran

    void SetUp() override
    {
        PathsScene::SetUp();
        if (project_mutex < 0) {
            sys_holdmutex(&project_mutex);
            heldmutex = true;
        }
        workerpool_start(2);
        started = true;
        project.ppi = 40;
        layer_genkind = 0;
        layer_gendone = 0;
        slot = project_layeralloc(layer_paths);
        ASSERT_GE(slot, 0);
        path *p = path_new();
        const float rail0[6] = {-0.3f, -0.125f, 0, 0.3f, -0.125f, 0}, rail1[6] = {-0.3f, 0.125f, 0, 0.3f, 0.125f, 0};
        rails[0] = addcurvepoly(p, 2, rail0, 0, 0.0f);
        rails[1] = addcurvepoly(p, 2, rail1, 0, 0.0f);
        // Three arches of different heights over chords along x.
        const float peaks[3] = {0.04f, 0.1f, 0.07f};
        for (int i = 0; i < 3; i++) {
            std::vector<float> v;
            for (int k = 0; k <= 4; k++) {
                const float t = (float)k / 4.0f;
                v.insert(v.end(), {-0.125f + 0.25f * t, 0.3f + 0.05f * (float)i + peaks[i] * 4 * t * (1 - t), 0});
            }
            profiles[i] = addcurvepoly(p, 5, v.data(), 0, 0.0f);
        }
        project_layer &l = project.layers[slot];
        l.data.pth = p;
        const float pos[3] = {6, 3, 0}, size[3] = {8, 4, 1};
        memcpy(l.pos, pos, sizeof(pos));
        memcpy(l.size, size, sizeof(size));
        l.groups = 1;
        selectlayer(slot);
        project_pathslayeredit = 0;
    }
    void TearDown() override
    {
        if (!started) {
            PathsScene::TearDown();
            return;
        }
        started = false;
        settle();
        workerpool_stop();
        img_free(layer_genrequest.result);
        layer_genrequest = {};
        layer_genkind = 0;
        layer_gendone = 0;
        pathsweep_numrails = -1;
        pathsweep_numprofiles = 0;
        pathsweep_smooth = 1;
        project_canvasjob.requested = 0;
        PathsScene::TearDown();
        if (heldmutex) {
            sys_destroymutex(project_mutex);
            project_mutex = -1;
            heldmutex = false;
        }
    }
    // The settings both runs start from: two rails, three profiles spread
    // along them, smooth.
    void settings()
    {
        pathsweep_numrails = 2;
        memcpy(pathsweep_rails, rails, sizeof(rails));
        memset(pathsweep_railreversed, 0, sizeof(pathsweep_railreversed));
        pathsweep_numprofiles = 3;
        memcpy(pathsweep_profiles, profiles, sizeof(profiles));
        const float at[2][3] = {{0.0f, 0.35f, 1.0f}, {0.0f, 0.6f, 1.0f}};
        for (int r = 0; r < 2; r++)
            for (int k = 0; k < 3; k++)
                pathsweep_positions[r][k] = at[r][k];
        pathsweep_smooth = 1;
    }
    // Waits (at most 60 s) until no layer generator runs or waits to be
    // taken, taking a result as the viewport's frame does.
    static bool settle()
    {
        return sys_waituntil(
            [] {
                view_genresult();
                return !layer_genkind.load() && !project_running(owner_layergen) && sys_jobspending.load() == 0;
            },
            60.0, "sweepjobs test");
    }
    static void slide(const char *name, float f) { ASSERT_TRUE(harness_slide(name, f)) << name; }
    // The image and placement of the raster-layer not of uid other, as the
    // viewport installed it (a new layer moves the others' slots).
    struct Layer {
        uint32_t uid = ~0u;
        std::vector<float> pixels;
        int w = 0, h = 0;
        float pos[3] = {}, size[3] = {};
    };
    static Layer rasterlayer(uint32_t other = ~0u)
    {
        Layer out;
        for (const project_layer &l : project.layers) {
            if (l.type != layer_raster || l.uid == other || !l.data.img)
                continue;
            const image *img = l.data.img;
            out.uid = l.uid;
            out.w = img->width, out.h = img->height;
            out.pixels.assign((const float *)img->pixels, (const float *)img->pixels + (size_t)out.w * out.h);
            memcpy(out.pos, l.pos, sizeof(out.pos));
            memcpy(out.size, l.size, sizeof(out.size));
        }
        return out;
    }
};

// One sweep alone, then the same settings generated again while the panel
// is worked: a position window opened, its sliders, Flip and Linear, a
// profile and a rail removed, the panel closed and path editing left. The
// second layer equals the first, and the take gives the settings only what
// the job worked out of what the user left alone.
TEST_F(SweepJobs, ThePanelWorkedWhileTheSweepRunsChangesNothingOfIt)
{
    settings();
    harness_frame();
    ASSERT_EQ(harness_click("psweep_generate"), 1);
    ASSERT_TRUE(settle());
    const Layer alone = rasterlayer();
    ASSERT_GT(alone.w, 0) << "the sweep made a layer";
    EXPECT_FLOAT_EQ(pathsweep_positions[0][2], 0.9999f) << "the take clamps the end position";
    EXPECT_FLOAT_EQ(pathsweep_positions[1][2], 0.9999f);

    settings();
    harness_frame();
    ASSERT_EQ(harness_click("psweep_generate"), 1);
    // One element after another, whether the job still runs or not; the
    // ones clicked before it was done are counted. The position window stays
    // on the second row, which the first profile's removal gives the third.
    const std::vector<std::string> clicks = {
        "psweep_profile1",           "psweep_profile1_rail0_pos", "psweep_remove_profile0",
        "psweep_reverse_rail0",      "psweep_linear",             "psweep_profile1_rail1_pos",
        "psweep_reverse_rail1",      "psweep_linear",             "psweep_profile1_rail0_pos",
        "psweep_remove_rail1",       "psweep_done",               "paths_done",
    };
    int during = 0;
    for (size_t i = 0; i < clicks.size(); i++) {
        const bool running = project_running(owner_layergen) != 0;
        SCOPED_TRACE(clicks[i]);
        harness_frame();
        if (clicks[i].find("_pos") != std::string::npos)
            slide(clicks[i].c_str(), 0.15f + 0.1f * (float)i / (float)clicks.size());
        else
            ASSERT_EQ(harness_click(clicks[i]), 1);
        during += running;
    }
    EXPECT_GT(during, 0) << "the panel was worked while the sweep ran";
    EXPECT_EQ(project_pathslayeredit, -1) << "path editing was left";
    ASSERT_TRUE(settle());
    const Layer worked = rasterlayer(alone.uid);
    ASSERT_EQ(worked.w, alone.w);
    ASSERT_EQ(worked.h, alone.h);
    EXPECT_TRUE(worked.pixels == alone.pixels) << "the layer of the settings at Generate";
    for (int a = 0; a < 3; a++) {
        EXPECT_EQ(worked.pos[a], alone.pos[a]);
        EXPECT_EQ(worked.size[a], alone.size[a]);
    }
    EXPECT_EQ(pathsweep_numrails, -1) << "the panel's own changes stand";
    EXPECT_EQ(pathsweep_numprofiles, 2);
    EXPECT_EQ(pathsweep_railreversed[0], 1);
}

} // namespace
