// Every kind of job the program queues, ended by a throw: an allocation the
// allocator's test seam refuses by throwing, as a system out of memory
// refuses a container's. Afterwards nothing is busy, the next job of the
// same kind on the same worker runs to its end, and the user has had one
// box that names what failed and why.
#include "cam/cam.h"
#include "cam/export.h"
#include "cam/generate.h"
#include "cam/simulate.h"
#include "cam/tool.h"
#include "cam/toolpath.h"
#include "geom/path.h"
#include "geom/pathorder.h"
#include "geom/pathsel.h"
#include "img/image.h"
#include "mainwindow/canvasactions.h"
#include "mainwindow/import/loaders.h"
#include "mainwindow/pathgenalong.h"
#include "mainwindow/pathgensweep.h"
#include "project/alongpaths.h"
#include "project/pathsweep.h"
#include "online/conlib.h"
#include "mainwindowfixture.h"
#include "project/busy.h"
#include "project/canvas.h"
#include "project/canvasinstall.h"
#include "project/genraster.h"
#include "project/project.h"
#include "project/rasteredit.h"
#include "project/tracepaths.h"
#include "sys/config.h"
#include "sys/main.h"
#include "sys/thread.h"
#include "sys/waits.h"
#include "testenv.h"
#include "testops.h"
#include "testrefuse.h"
#include "testtemp.h"
#include "view/canvasinstall.h"
#include "workerpool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int jf_w = 96, jf_h = 48;
const char jf_reason[] = "out of memory (a refused allocation)";

// One worker, so that the job after a failed one runs where it failed:
// what the failed one left on its thread is what the next one finds.
class JobFail : public MainWindow {
public:
    scoped_env env;
    std::vector<std::string> files;
    bool heldproject = false;

    static void SetUpTestSuite() { workerpool_start(1); }
    static void TearDownTestSuite() { workerpool_stop(); }

    void SetUp() override
    {
        MainWindow::SetUp();
        env.set("KERFMILL_MSGBOX_ANSWERS", "ok");
        if (project_mutex < 0) {
            sys_holdmutex(&project_mutex);
            heldproject = true;
        }
        if (cam_mutex < 0)
            sys_holdmutex(&cam_mutex);
        if (img_mutex < 0)
            sys_holdmutex(&img_mutex);
        project.units = 1;
        project.scale = 1.0f;
        project.ppi = 8;
        project.pixelwidth = jf_w;
        project.pixelheight = jf_h;
        project_canvasjob.lastzsize = project.size[2];
        cfg_setf(cfg_canvasquality, 1.0f);
        cam_settooldefaults();
        harness_rec.boxes.clear();
        takenotices();
    }
    void TearDown() override
    {
        sys_waituntil([] { return sys_jobspending.load() == 0; }, 60.0, "jobfail test");
        img_free(project_canvasjob.pendingcanvas.exchange(nullptr));
        project_canvasjob.requested = 0;
        project_canvasjob.refused = 0;
        project_canvasjob.inprogress = 0;
        jobmode = 0;
        jobrebuild = 0;
        img_free(project_canvas.img);
        project_canvas.img = nullptr;
        const float none[3] = {1, 1, 1};
        img_setrefimage(nullptr, none, none, 1.0f, 0, 0.0);
        testops_clearall();
        for (int i = 0; i < toolpath_maxslots; i++)
            toolpath_free(i);
        img_free(cam_restsurface);
        cam_restsurface = nullptr;
        sim_freemap();
        project_rastertool = -1;
        conlib_closeupload();
        for (const std::string &f : files)
            std::filesystem::remove(f);
        takenotices();
        MainWindow::TearDown();
        if (heldproject) {
            sys_destroymutex(project_mutex);
            project_mutex = -1;
            heldproject = false;
        }
    }

    static std::vector<std::string> takenotices()
    {
        std::vector<std::string> out;
        sys_notice n;
        while (sys_takenotice(&n))
            out.push_back(std::string(n.caption) + "|" + n.text);
        return out;
    }

    // Every box the user was shown or is owed since caselog began: the
    // window's boxes, the platform's (answered by the seam), the notices
    // left for the next frame, and the error lines whose box a burst
    // of errors would hold back.
    std::vector<std::string> boxes(const testlog_capture &caselog)
    {
        std::vector<std::string> out = harness_rec.boxes;
        std::vector<std::string> notices = takenotices();
        std::istringstream lines(caselog.text());
        for (std::string line; std::getline(lines, line);) {
            size_t at = line.find("[ ERROR ] ");
            if (at != std::string::npos)
                out.push_back("Error|" + line.substr(at + 10));
            at = line.find("msgbox seam: \"");
            if (at != std::string::npos && line.compare(at + 14, 6, "Error\"") != 0)
                out.push_back(line.substr(at + 13));
        }
        for (const std::string &n : notices)
            if (n.rfind("Error|", 0) != 0)
                out.push_back(n);
        return out;
    }

    // The reference a generator waits for: a ramp over the canvas, composed
    // now.
    static void installreference()
    {
        image *img = img_allocfloat("jobfail", jf_w, jf_h);
        float *v = (float *)img->pixels;
        for (int y = 0; y < jf_h; y++)
            for (int x = 0; x < jf_w; x++)
                v[y * jf_w + x] = 0.5f + 0.5f * (float)x / jf_w;
        img_setrefimage(img, project.size, project.originfrac, project.scale, 0, sys_seconds());
        img_free(img);
    }

    // A Parallel Carving on record 0, rest machining when asked, queued and
    // given its reference.
    static bool queuegenerator(bool rest, int type = 1)
    {
        camop &op = cam_ops[0];
        if (op.type != 0)
            cam_clearop(&op);
        camop settings{};
        cam_copysettings(op, settings);
        op.type = type;
        op.tool = 1;
        op.engagefeed = 20;
        op.feed = 60;
        op.speed = 12000;
        op.step = 0.25f;
        op.z_doc = 0.5f;
        op.z_max = 0.5f;
        op.z_safe = 0.1f;
        op.toolpath = -1;
        op.model = -1;
        op.flags = rest ? camop_rest : 0;
        if (rest && !cam_restsurface) {
            cam_restsurface = img_allocfloat("rest", jf_w, jf_h);
            float *v = (float *)cam_restsurface->pixels;
            for (int i = 0; i < jf_w * jf_h; i++)
                v[i] = 100.0f;
        }
        if (camop_queue(&op, 0) < 0)
            return false;
        installreference();
        return true;
    }

    // A raster-layer over the whole canvas, shown in the group.
    int canvaslayer()
    {
        const int s = project_layeralloc(layer_raster);
        if (s < 0)
            return -1;
        project_layer &l = project.layers[s];
        l.data.img = img_allocfloat("field", jf_w, jf_h);
        float *p = (float *)l.data.img->pixels;
        for (int k = 0; k < jf_w * jf_h; k++)
            p[k] = 0.2f + 0.6f * (float)(k % jf_w) / jf_w;
        const float pos[3] = {6.0f, 3.0f, 0.0f}, size[3] = {12.0f, 6.0f, 1.5f};
        memcpy(l.pos, pos, sizeof(pos));
        memcpy(l.size, size, sizeof(size));
        l.groups = 1;
        l.stale = 1;
        return s;
    }

    // A paths-layer of two open arches and a closed triangle, selected: the
    // rails and the profile of a sweep, the paths of a raster along them.
    static int sweeplayer()
    {
        const int s = project_layeralloc(layer_paths);
        path *p = path_new();
        for (int i = 0; i < 3; i++) {
            const int c = path_newcurve(p);
            const bool shut = i == 2;
            const float y = -0.4f + 0.1f * (float)i;
            const float arch[3][3] = {{-0.3f, y, 0}, {0.0f, y + 0.05f, 0}, {0.3f, y, 0}};
            const float tri[4][3] = {{-0.3f, y, 0}, {0.3f, y, 0}, {0.3f, y + 0.05f, 0}, {-0.3f, y, 0}};
            for (int k = 0; k < (shut ? 4 : 3); k++)
                path_prependknot(p, c, shut ? tri[k] : arch[k]);
            p->curves[c].closed = shut;
        }
        project_layer &l = project.layers[s];
        l.data.pth = p;
        const float pos[3] = {6, 3, 0.1f}, size[3] = {8, 4, 0.5f};
        memcpy(l.pos, pos, 12);
        memcpy(l.size, size, 12);
        selectlayer(s);
        p_clearselection(p);
        return s;
    }

    // A depth map with a raised square: the trace's plane cuts it.
    static image *squaredepth()
    {
        image *img = img_allocfloat("tracedepth", jf_w, jf_h);
        float *v = (float *)img->pixels;
        for (int y = 0; y < jf_h; y++)
            for (int x = 0; x < jf_w; x++)
                v[y * jf_w + x] = x > jf_w / 4 && x < 3 * jf_w / 4 && y > jf_h / 4 && y < 3 * jf_h / 4 ? 0.9f : 0.1f;
        return img;
    }

    // An SVG drawing of two squares.
    std::string drawingfile()
    {
        const std::string file = testtemp_file("jobfail") + ".svg";
        files.push_back(file);
        std::ofstream(file) << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"50\">"
                               "<path d=\"M10 10 L40 10 L40 40 L10 40 Z\"/><path d=\"M60 10 L90 10 L90 40 Z\"/></svg>";
        return file;
    }

    // A 64 x 32 grey picture as an uncompressed TGA.
    std::string picturefile()
    {
        const std::string file = testtemp_file("jobfail") + ".tga";
        files.push_back(file);
        std::ofstream out(file, std::ios::binary);
        const uint8_t head[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 32, 0, 24, 0};
        out.write((const char *)head, sizeof(head));
        for (int i = 0; i < 64 * 32; i++) {
            const char v = (char)(i % 64 * 4);
            out.write(&v, 1).write(&v, 1).write(&v, 1);
        }
        return file;
    }
};

struct JobCase {
    const char *kind;
    int64_t from;   // the size of the requests refused
    int granted;    // such requests granted on the worker before the throw
    std::function<bool(JobFail &)> start;  // queues the job; true when queued
    std::function<bool()> ended;           // polled (taking what a frame takes) until the job has ended
    std::function<bool(JobFail &)> made;   // after the next job ended: it ran to its end
    std::string box;                       // the one box says this, beside the reason
};

TEST_F(JobFail, AJobThatThrowsLeavesNothingBusyAndOneBoxThatSaysWhy)
{
    const std::string saved = testtemp_file("jobfail") + ".kfm";
    files.push_back(saved);
    files.push_back(saved.substr(0, saved.size() - 4));
    // A layer generator's result, taken as the view's install takes it.
    auto takegenerated = [](JobFail &) {
        const bool made = layer_gendone.load() && layer_genrequest.result;
        img_free(layer_genrequest.result);
        layer_genrequest.result = nullptr;
        layer_gendone.store(0);
        layer_genkind.store(0);
        return made;
    };
    auto generated = [] { return !cam_ops[0].generating.load() && sys_jobspending.load() == 0; };
    auto published = [](JobFail &) {
        const camop &op = cam_ops[0];
        return op.progress.load() == 1.0f && op.toolpath >= 0 && toolpaths[op.toolpath].num_paths > 0;
    };
    std::vector<JobCase> cases = {
        {"the save", 4096, 0, [&saved](JobFail &) { return project_save(saved.c_str(), 0) == 1; },
         [] {
             if (project_saving())
                 return false;
             project_takesave();
             return true;
         },
         [&saved](JobFail &) { return std::filesystem::file_size(saved) > 0 && !project_unsaved(); },
         "Failed to save project file"},
        {"a generator", 4096, 0, [](JobFail &) { return queuegenerator(false); }, generated, published,
         "The toolpath of the Parallel Carving operation could not be calculated"},
        {"a rest run's twin", 4096, -1, [](JobFail &) { return queuegenerator(true); }, generated, published,
         "The toolpath of the Parallel Carving operation could not be calculated"},
        {"the composition", 4096, 0,
         [](JobFail &t) {
             if (t.canvaslayer() < 0)
                 return false;
             project_updatecanvas(0, canvas_view, 0);
             return project_startcanvas() == 1;
         },
         [] {
             view_canvasframe();
             return sys_jobspending.load() == 0 && !project_running(owner_compose) &&
                    !project_canvasjob.pendingcanvas.load();
         },
         [](JobFail &) { return project_canvas.img != nullptr; }, "The canvas could not be composed"},
        {"a layer generator", 1024, 0,
         [](JobFail &t) {
             const int s = t.pathslayer(2, 0.0f);
             project.layers[s].pos[0] = 6.0f;
             project.layers[s].pos[1] = 3.0f;
             project.layers[s].size[0] = 10.0f;
             project.layers[s].size[1] = 5.0f;
             project.layers[s].size[2] = 1.0f;
             project_selectedlayer = s;
             // The job may have thrown and ended before a look at its flag.
             return project_genrasterpathslayer(genshape_flat, 45.0f, 0.0f, 1.0f) == 1;
         },
         [] { return sys_jobspending.load() == 0; }, takegenerated, "The layer could not be generated"},
        {"a sweep", 1024, 0,
         [](JobFail &t) {
             project.ppi = 50;
             const int s = numlayers ? 0 : t.sweeplayer();
             const std::vector<int> cs = pathorder_curves(project.layers[s].data.pth);
             pathsweep_numrails = 2;
             pathsweep_rails[0] = cs[0];
             pathsweep_rails[1] = cs[1];
             pathsweep_numprofiles = 2;
             pathsweep_profiles[0] = pathsweep_profiles[1] = cs[2];
             pathsweep_positions[0][0] = 0.0f;
             pathsweep_positions[0][1] = 1.0f;
             return pathgen_sweepgenerate() == 1;
         },
         [] { return sys_jobspending.load() == 0; },
         [](JobFail &) {
             // These profiles sweep no height: the job ends with its word
             // that there is no layer, which is its end all the same.
             const bool ended = layer_gendone.load() != 0;
             img_free(layer_genrequest.result);
             layer_genrequest.result = nullptr;
             layer_gendone.store(0);
             layer_genkind.store(0);
             return ended;
         },
         "The layer could not be generated"},
        {"a raster along paths", 1024, 0,
         [](JobFail &t) {
             if (numlayers == 0) {
                 t.sweeplayer();
                 t.canvaslayer();
             }
             selectlayer(1);
             if (!pathgen_openalong("Raster Along Path(s)"))
                 return false;
             alongpath.mode = 1;
             return pathgen_alonggenerate() == 1;
         },
         [] { return sys_jobspending.load() == 0; }, takegenerated, "The layer could not be generated"},
        {"the trace", 4096, 0,
         [](JobFail &) {
             cfg_setf(cfg_tracezplane, 0.5f * project.size[2]);
             cfg_setf(cfg_traceoffset, 0.0f);
             return trace_queue(squaredepth()) == 1;
         },
         [] { return sys_jobspending.load() == 0; },
         [](JobFail &) {
             path *p = trace_result.exchange(nullptr);
             const bool made = p && p->cnum > 0;
             path_free(p);
             return made;
         },
         "The trace to paths failed"},
        {"the image loader", 8192, 1,
         [](JobFail &t) {
             t.dialogpaths({t.picturefile()});
             return layer_loadimage() == 1;
         },
         [] { return layer_takedrawing() != 0 || (!layer_readingdrawing() && sys_jobspending.load() == 0); },
         [](JobFail &) { return numlayers == 1 && project.layers[gui_selectedlayer].type == layer_raster; },
         "could not be loaded"},
        {"the drawing loader", 1, 0,
         [](JobFail &t) {
             t.dialogpaths({t.drawingfile()});
             return layer_loadpaths() == 1;
         },
         [] { return layer_takedrawing() != 0 || (!layer_readingdrawing() && sys_jobspending.load() == 0); },
         [](JobFail &) { return numlayers == 1 && project.layers[0].type == layer_paths; }, "could not be loaded"},
        {"a drawing's making", 1, -1,
         [](JobFail &t) {
             t.dialogpaths({t.drawingfile()});
             return layer_loadpaths() == 1;
         },
         [] { return layer_takedrawing() != 0 || (!layer_readingdrawing() && sys_jobspending.load() == 0); },
         [](JobFail &) {
             const bool made = numlayers == 1 && project.layers[0].type == layer_paths;
             project_layerfree(0); // the counting run's layer goes
             return made;
         },
         "could not be loaded"},
        {"the simulation", 4096, 0,
         [](JobFail &) {
             sim_width = 96;
             sim_height = 48;
             return sim_queueupdate(sys_threadjob) == 1;
         },
         [] { return !sys_framejobrunning(sim_state.job) && sim_takeupdate(); },
         [](JobFail &) {
             const bool made = project_canvas.simulation != nullptr;
             sim_freemap();
             return made;
         },
         "The simulation could not be made"},
        {"a raster edit", 4096, 0,
         [](JobFail &t) {
             if (project_selectedlayer < 0)
                 project_selectedlayer = t.canvaslayer();
             project_rastertool = 4;
             rasteredit_hradius = 0.5f;
             // The job may have thrown and ended before a look at its flag;
             // an edit made on this thread instead is caught by the count of
             // refusals on the workers.
             return layer_processraster() == 1;
         },
         [] {
             rasteredit_take();
             return layer_gentex.load() == 0 && sys_jobspending.load() == 0;
         },
         [](JobFail &) { return project.layers[project_selectedlayer].data.img->width > jf_w; },
         "The raster edit could not be made"},
        {"the canvas export", 1, 0,
         [](JobFail &t) {
             if (!project_canvas.img)
                 project_canvas.img = img_allocfloat("canvas", jf_w, jf_h);
             const std::string file = testtemp_file("jobfail") + ".qcsf";
             t.files.push_back(file);
             t.dialogpaths({file});
             return canvasactions_exportimage() == 1;
         },
         [] { return !export_busy.load() && sys_jobspending.load() == 0; },
         [](JobFail &t) { return std::filesystem::file_size(t.files.back()) > 0; },
         "did not complete"},
        {"the library's preview", 4096, 0,
         [](JobFail &t) {
             const int s = project_selectedlayer >= 0 ? project_selectedlayer : t.canvaslayer();
             project_selectedlayer = s;
             return conlib_openupload(s) == 1;
         },
         [] { return conlib_layup.previewjob.load() == -1 && sys_jobspending.load() == 0; },
         [](JobFail &) {
             const bool made = conlib_layup.preview != nullptr;
             conlib_closeupload();
             return made;
         },
         "The content's preview could not be made"},
    };
    // Every generator type that runs on the ramp with the shared settings
    // (the rest run's twin is Parallel Carving's, above): their frame gives
    // back what a run holds as it unwinds.
    for (int type : {3, 4, 7, 9}) {
        cases.push_back({camop_typenames[type], 4096, 0, [type](JobFail &) { return queuegenerator(false, type); },
                         generated, published,
                         std::string("The toolpath of the ") + camop_typenames[type] +
                             " operation could not be calculated"});
    }
    // Each case in a call of its own: one whose job never ends stops only
    // itself.
    auto one = [this](const JobCase &c) {
        int granted = c.granted;
        if (granted < 0) {
            // The twin runs last: the throw comes at the run's last large
            // request, which a whole run made first counts.
            testlog_capture counted;
            testrefuse counting(c.from, testrefuse::workers, 1 << 30);
            ASSERT_TRUE(c.start(*this));
            ASSERT_TRUE(sys_waituntil(c.ended, 60.0, "jobfail test"));
            ASSERT_TRUE(c.made(*this)) << counted.text();
            granted = counting.asked() - 1;
            takenotices();
            harness_rec.boxes.clear();
        }
        testlog_capture caselog;
        {
            testrefuse refuse(c.from, testrefuse::workers, granted, testrefuse::throws);
            ASSERT_TRUE(c.start(*this));
            ASSERT_TRUE(sys_waituntil(c.ended, 60.0, "jobfail test")) << "the failed job never ended";
            EXPECT_EQ(refuse.count(), 1) << caselog.text();
        }
        EXPECT_TRUE(caselog.contains(std::string("failed: ") + jf_reason)) << caselog.text();
        // An editing mode the case opened is the user's, not the job's.
        const uint32_t jobs = owner_all & ~owner_editing;
        EXPECT_EQ(project_running(jobs), 0u) << project_ownername(project_running(jobs));
        EXPECT_EQ(sys_jobspending.load(), 0);
        const std::vector<std::string> told = boxes(caselog);
        ASSERT_EQ(told.size(), 1u) << caselog.text();
        EXPECT_NE(told[0].find(c.box), std::string::npos) << told[0];
        EXPECT_NE(told[0].find(jf_reason), std::string::npos) << told[0];
        ASSERT_TRUE(c.start(*this)) << "the next job of the kind was refused";
        ASSERT_TRUE(sys_waituntil(c.ended, 60.0, "jobfail test")) << "the next job never ended";
        EXPECT_TRUE(c.made(*this)) << caselog.text();
        EXPECT_EQ(project_running(jobs), 0u);
    };
    for (const JobCase &c : cases) {
        SCOPED_TRACE(c.kind);
        SetUp();
        one(c);
        TearDown();
    }
}

} // namespace

namespace {

// A picture decoded whose scalar field the allocator refuses (no throw) is
// told in the loader's one box, with the reason the conversion left.
TEST_F(JobFail, APictureWhoseFieldIsRefusedIsToldOnceWithWhy)
{
    testlog_capture caselog;
    {
        testrefuse refuse(8192, testrefuse::workers);
        dialogpaths({picturefile()});
        ASSERT_EQ(layer_loadimage(), 1);
        int taken = 0;
        ASSERT_TRUE(sys_waituntil([&taken] { return (taken = layer_takedrawing()) != 0; }, 60.0, "jobfail test"));
        EXPECT_EQ(taken, -1);
        EXPECT_EQ(refuse.count(), 1);
    }
    EXPECT_EQ(numlayers, 0);
    const std::vector<std::string> told = boxes(caselog);
    ASSERT_EQ(told.size(), 1u) << caselog.text();
    EXPECT_NE(told[0].find("could not be loaded: it is too large for the memory available"), std::string::npos)
        << told[0];
}

} // namespace
