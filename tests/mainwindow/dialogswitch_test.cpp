// Dialog switching through the main window's dialog table: the Trace
// dialog's canvas requests on the way in and out, the Along Path(s) preview
// flag, the element state every switch lets go, the Upload Layer set-up by
// layer type, and the Content Library's index fetched once per 300 s
// against a server on 127.0.0.1 (and not twice while a fetch still runs).
#include "gui/dialog.h"

#include "../online/libhost.h"
#include "../project/undofixture.h"
#include "../sys/httpserver.h"
#include "geom/contour.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "online/conlib.h"
#include "online/upload.h"
#include "project/canvas.h"
#include "project/layerpolys.h"
#include "sys/config.h"
#include "sys/download.h"
#include "sys/thread.h"
#include "sys/waits.h"
#include "testlog.h"
#include "workerpool.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

namespace {

struct canvasrequest {
    uint32_t requested, rebuild, mode, group;
    bool operator==(const canvasrequest &o) const
    {
        return requested == o.requested && (!requested || (rebuild == o.rebuild && mode == o.mode && group == o.group));
    }
};

canvasrequest takerequest()
{
    project_canvasjobrecord &c = project_canvasjob;
    canvasrequest r = {c.requested.load(), c.rebuildmodels.load(), c.mode.load(), c.group.load()};
    c.requested = 0;
    return r;
}

// Opening "Upload Layer" queues its preview job even where no worker runs:
// the job a test leaves queued only lets its record go, so that it neither
// leaks nor renders into a later suite's workers as they quit.
void droppreview(void *argument)
{
    auto *r = (conlib_previewjobrecord *)argument;
    cont_free(r->polys);
    img_free(r->heights);
    conlib_storepreview(nullptr, r->opening);
    delete r;
}

// UndoProject::SetUp begins with a TearDown: the suites below add their own
// start and end through begin and end, which run only in between.
class DialogSwitch : public UndoProject {
public:
    bool started = false;
    virtual void begin() {}
    virtual void end() {}

    void SetUp() override
    {
        UndoProject::SetUp();
        gui_dialogid = 0;
        gui_dialoglayer = -1;
        gui_alongpathspreview = 0;
        project_layergroup = 3;
        project_canvasjob.requested = 0;
        cfg_setbytes(0, cfg_defaults, cfg_size);
        conlib_previewjob = droppreview;
        started = true;
        begin();
    }
    void TearDown() override
    {
        if (started)
            end();
        started = false;
        conlib_previewjob = job_genlayuppreview;
        gui_dialogid = 0;
        gui_dialoglayer = -1;
        project_canvasjob.requested = 0;
        project_layergroup = 0;
        UndoProject::TearDown();
    }
};

} // namespace

TEST_F(DialogSwitch, LeavingTraceRecomposesOnlyWithARecordedLayer)
{
    struct Case {
        bool layer; // selected when Trace opened
        int next;
    };
    const Case cases[] = {{true, 0}, {true, 8}, {true, 21}, {true, 17}, {false, 0}, {false, 8}};
    int slot = rasterlayer(0.2f);
    for (const Case &c : cases) {
        project_selectedlayer = c.layer ? slot : -1;
        gui_setdialog(17);
        takerequest();
        project_selectedlayer = -1; // what counts is the layer recorded on the way in
        gui_setdialog(c.next);
        canvasrequest got = takerequest();
        EXPECT_EQ(got, (canvasrequest{c.layer ? 1u : 0u, 0, canvas_view, 3}))
            << "layer " << c.layer << " next " << c.next;
        gui_setdialog(0);
    }
}

TEST_F(DialogSwitch, OpeningTraceKeepsTheHeightInsideTheCanvas)
{
    struct Case {
        float height;
        bool layer;
        float expected;
    };
    // The canvas is 1.5 deep.
    const Case cases[] = {
        {0.7f, true, 0.7f},  {0.0f, true, 0.75f},  {1.5f, false, 0.75f}, {-0.1f, true, 0.75f},
        {2.0f, false, 0.75f}, {NAN, true, 0.75f}, {1.49f, false, 1.49f},
    };
    int slot = rasterlayer(0.2f);
    for (const Case &c : cases) {
        gui_setdialog(0);
        takerequest();
        cfg_setf(cfg_tracezplane, c.height);
        project_selectedlayer = c.layer ? slot : -1;
        gui_setdialog(17);
        EXPECT_EQ(cfg_getf(cfg_tracezplane), c.expected) << c.height;
        EXPECT_EQ(takerequest(), (canvasrequest{c.layer ? 1u : 0u, 0, canvas_onelayer, 3})) << c.height;
        EXPECT_EQ(gui_dialoglayer, c.layer ? slot : -1);
    }
}

TEST_F(DialogSwitch, LeavingAlongPathsClearsItsPreview)
{
    gui_setdialog(21);
    gui_alongpathspreview = 1;
    gui_setdialog(21);
    EXPECT_EQ(gui_alongpathspreview, 0);
    gui_setdialog(8);
    gui_alongpathspreview = 1;
    gui_setdialog(9);
    EXPECT_EQ(gui_alongpathspreview, 1) << "only leaving Along Path(s) clears it";
    gui_setdialog(21);
    gui_setdialog(0);
    EXPECT_EQ(gui_alongpathspreview, 0);
}

TEST_F(DialogSwitch, EverySwitchLetsGoOfTheElements)
{
    int slot = rasterlayer(0.2f);
    for (int n : {8, 0, 14, 17, 21, 28, 30, 0}) {
        project_selectedlayer = slot;
        gui_hotid = 11;
        gui_activeid = 12;
        gui_openid = 13;
        gui_setdialog(n);
        EXPECT_EQ(gui_dialogid, n);
        EXPECT_EQ(gui_dialoglayer, slot);
        EXPECT_EQ(gui_hotid, -1) << n;
        EXPECT_EQ(gui_activeid, -1) << n;
        EXPECT_EQ(gui_openid, -1) << n;
    }
}

// ------------------------------------------------------------ Upload Layer

namespace {

struct topolyscall {
    int layer;
    float tolerance;
};
std::vector<topolyscall> topolyscalls;
std::mutex jobslock;
std::vector<void *> jobarguments;

contour *recordtopolys(int layer, float tolerance, int closedonly, int selectedonly, int applyrotation)
{
    topolyscalls.push_back({layer, tolerance});
    return path_topolys(layer, tolerance, closedonly, selectedonly, applyrotation);
}

// Records the polylines the job is handed (null for a raster-layer).
void recordjob(void *argument)
{
    {
        std::lock_guard<std::mutex> lock(jobslock);
        jobarguments.push_back(((conlib_previewjobrecord *)argument)->polys);
    }
    job_genlayuppreview(argument);
}

class UploadDialog : public DialogSwitch {
public:
    void begin() override
    {
        workerpool_start(2); // with the locks start-up makes: the workers allocate too
        conlib_topolys = recordtopolys;
        conlib_previewjob = recordjob;
        topolyscalls.clear();
        jobarguments.clear();
    }
    void end() override
    {
        workerpool_stop();
        conlib_topolys = path_topolys;
        conlib_previewjob = job_genlayuppreview;
        conlib_quit();
    }
    static bool jobdone()
    {
        return sys_waituntil([] { return conlib_layup.previewjob.load(std::memory_order_acquire) == -1; }, 10.0,
                             "UploadDialog") == 1;
    }
};

} // namespace

TEST_F(UploadDialog, OtherLayerTypesLeaveEveryDialogClosed)
{
    int slots[3] = {modellayer(1.0f), textlayer("Kerf", 0), -1};
    for (int slot : slots) {
        testlog_capture cap;
        gui_setdialog(8);
        project_selectedlayer = slot;
        gui_setdialog(30);
        EXPECT_EQ(gui_dialogid, 0) << slot;
        EXPECT_TRUE(cap.contains("!!! selected layer is not raster/paths !!!")) << slot;
    }
    EXPECT_TRUE(topolyscalls.empty());
    EXPECT_TRUE(jobarguments.empty());
}

TEST_F(UploadDialog, RasterLayerQueuesThePreviewWithoutPolylines)
{
    int slot = rasterlayer(0.2f);
    snprintf(project.layers[slot].name, sizeof(project.layers[slot].name), "%s",
             "A raster-layer whose name runs to 45 letters!");
    ASSERT_EQ(strlen(project.layers[slot].name), 45u);
    conlib_layup.preview = img_alloc("old preview", 4, 4, 4);
    conlib_layup.previewtexture = 7; // a free texture slot: let go all the same
    snprintf(conlib_layup.description, sizeof(conlib_layup.description), "old");
    project_selectedlayer = slot;
    gui_setdialog(30);
    ASSERT_TRUE(jobdone());
    EXPECT_EQ(gui_dialogid, 30);
    EXPECT_EQ(conlib_layup.layer, slot);
    EXPECT_STREQ(conlib_layup.name, "A raster-layer whose name runs to 45 le");
    EXPECT_STREQ(conlib_layup.description, "");
    EXPECT_EQ(conlib_layup.flags, 0u);
    // The old preview went; the new one is the rendered grey picture.
    ASSERT_NE(conlib_layup.preview, nullptr);
    EXPECT_EQ(conlib_layup.preview->bytesperpixel, 3);
    EXPECT_EQ(conlib_layup.previewtexture, -1);
    EXPECT_TRUE(topolyscalls.empty());
    ASSERT_EQ(jobarguments.size(), 1u);
    EXPECT_EQ(jobarguments[0], nullptr);
}

TEST_F(UploadDialog, PathsLayerPolylinesFollowItsCurveCount)
{
    for (int n : {1, 8, 24}) {
        topolyscalls.clear();
        jobarguments.clear();
        int slot = pathslayer(n - 1, 0.0f); // n - 1 open curves and a closed one
        ASSERT_EQ(project.layers[slot].data.pth->cnum, n);
        project_selectedlayer = slot;
        gui_setdialog(30);
        ASSERT_TRUE(jobdone());
        EXPECT_EQ(gui_dialogid, 30);
        EXPECT_EQ(conlib_layup.flags, 1u);
        ASSERT_EQ(topolyscalls.size(), 1u);
        EXPECT_EQ(topolyscalls[0].layer, slot);
        EXPECT_FLOAT_EQ(topolyscalls[0].tolerance, 0.02f * sqrtf((float)n));
        ASSERT_EQ(jobarguments.size(), 1u);
        EXPECT_NE(jobarguments[0], nullptr);
        project_layerfree(slot);
    }
}

// --------------------------------------------------------- Content Library

namespace {

class LibraryDialog : public DialogSwitch {
public:
    testserver server;
    char savedhost[sizeof(online_host)];
    static constexpr const char *indexpath = "/Kerfmill/lib/index.dat";

    void begin() override
    {
        for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        EXPECT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        sys_downloadinit();
        workerpool_start(2); // with the locks start-up makes: the workers allocate too
        EXPECT_TRUE(server.start());
        memcpy(savedhost, online_host, sizeof(savedhost));
        snprintf(online_host, sizeof(online_host), "127.0.0.1:%d", server.port);
        conlib_quit();
        conlib_state.marker = -1;
        sys_time = 1000.0;
    }
    void end() override
    {
        server.release = true;
        server.stop();
        workerpool_stop();
        sys_downloadquit();
        curl_global_cleanup();
        memcpy(online_host, savedhost, sizeof(savedhost));
        conlib_quit();
    }
    static bool pumpall() { return libhostrun::pumpall(); }
};

} // namespace

// The test server's index has no magic: it is refused, so every opening asks
// again (the accepted index and its age are tested with the library host).
TEST_F(LibraryDialog, OpeningEmptiesTheListAndAsks)
{
    for (int opening = 1; opening <= 2; opening++) {
        conlib_state.shown = 5;
        conlib_state.count = 6;
        conlib_state.selection = 3;
        conlib_state.scroll = 0.5f;
        gui_setdialog(0);
        gui_setdialog(29);
        EXPECT_EQ(conlib_state.shown + (int32_t)conlib_state.count, 0);
        EXPECT_EQ(conlib_state.selection, -1);
        EXPECT_EQ(conlib_state.scroll, 0.0f);
        ASSERT_TRUE(pumpall());
        EXPECT_EQ(server.requests(indexpath), opening);
        EXPECT_EQ(conlib_state.index, nullptr);
        EXPECT_EQ(conlib_state.marker, -1);
    }
}

TEST_F(LibraryDialog, NoSecondFetchWhileTheFirstRuns)
{
    server.holdindex = true;
    gui_setdialog(29);
    ASSERT_NE(conlib_state.marker, -1);
    ASSERT_EQ(sys_waituntil([this] { return server.holding == 1; }, 10.0, "LibraryDialog"), 1);
    gui_setdialog(0);
    gui_setdialog(29);
    sys_downloadpump();
    EXPECT_EQ(sys_downloadactive.load(), 1);
    server.release = true;
    ASSERT_TRUE(pumpall());
    EXPECT_EQ(server.requests(indexpath), 1);
}

TEST_F(LibraryDialog, FailedFetchHoldsNoIndexAndIsAskedAgain)
{
    testlog_capture cap;
    testclosedport closed;
    ASSERT_GT(closed.port, 0);
    snprintf(online_host, sizeof(online_host), "127.0.0.1:%d", closed.port);
    gui_setdialog(29);
    ASSERT_TRUE(pumpall());
    EXPECT_EQ(conlib_state.index, nullptr);
    EXPECT_TRUE(cap.contains("conlib_response: index refused, empty"));
    gui_setdialog(0);
    gui_setdialog(29);
    ASSERT_TRUE(pumpall());
    EXPECT_EQ(cap.count("conlib_response: index refused, empty"), 2);
}
