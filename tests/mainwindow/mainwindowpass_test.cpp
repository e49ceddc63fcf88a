// What the main window's pass does for the 3D view and the services each
// frame: the start of a prepared upload that frees its buffers whatever
// becomes of the request, the measure read-outs in the units of the
// measurement, and the word to the toolkit that a view handle is dragged.
#include "mainwindowfixture.h"

#include "gui/drawlist.h"
#include "online/upload.h"
#include "sys/config.h"
#include "sys/download.h"
#include "sys/mem.h"
#include "sys/thread.h"
#include "sys/waits.h"
#include "view/gizmo.h"
#include "text/font.h"
#include "view/readout.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <curl/curl.h>

namespace {

struct UploadStart : MainWindow {
    void fill()
    {
        conlib_upload.info = (uint8_t *)sys_malloc(100);
        conlib_upload.infosize = 100;
        conlib_upload.data = (uint8_t *)sys_malloc(200);
        conlib_upload.datasize = 200;
        conlib_upload.job.store(-1, std::memory_order_release);
        conlib_upload.slot = -1;
    }
    void expectfreed()
    {
        EXPECT_EQ(conlib_upload.info, nullptr);
        EXPECT_EQ(conlib_upload.data, nullptr);
        EXPECT_EQ(conlib_upload.infosize, 0);
        EXPECT_EQ(conlib_upload.datasize, 0);
    }
};

TEST_F(UploadStart, BuffersFreedWhenNotStarted)
{
    uint64_t before = sys_memtotal;
    sys_downloadready = 0;
    fill();
    harness_frame();
    expectfreed();
    EXPECT_EQ(conlib_upload.slot, -1);
    // Every slot busy: the buffers wait for a slot until the wait limit,
    // here none at all, and are then freed with the failure box.
    const double limit = upload_waitlimit;
    upload_waitlimit = -1.0;
    sys_downloadinit();
    for (sys_downloadslot &s : sys_downloads)
        snprintf(s.url, sizeof(s.url), "http://busy/");
    fill();
    harness_frame();
    expectfreed();
    EXPECT_EQ(conlib_upload.slot, -1);
    upload_waitlimit = limit;
    sys_downloadinit();
    sys_downloadready = 0;
    EXPECT_EQ(sys_memtotal, before);
}

TEST_F(UploadStart, BuffersFreedWhenStartedOnLoopback)
{
    for (const char *name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(name);
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    sys_downloadinit();
    sys_threadsinit();
    sys_threadsstart(1);
    char host[128];
    snprintf(host, sizeof(host), "%s", online_host);
    snprintf(online_host, sizeof(online_host), "127.0.0.1:1");
    // The workers first run what earlier tests of this process left queued
    // (a dialog opened headless queues its preview): their memory is not
    // the upload's.
    ASSERT_EQ(sys_waituntil([] { return sys_jobspending.load() == 0; }, 60.0, "test"), 1);
    uint64_t before = sys_memtotal;
    fill();
    harness_frame();
    expectfreed();
    ASSERT_EQ(conlib_upload.slot, 0);
    EXPECT_EQ(sys_downloads[0].id, conlib_uploadid);
    EXPECT_EQ(strncmp(sys_downloads[0].url, "http://127.0.0.1:1/Kerfmill/lib_upload.php?", 43), 0);
    for (int i = 0; i < 200 && sys_downloadactive > 0; i++) {
        SDL_Delay(50);
        sys_downloadpump();
    }
    EXPECT_EQ(sys_downloadactive, 0);
    EXPECT_EQ(conlib_upload.slot, -1);
    EXPECT_EQ(conlib_upload.form, nullptr);
    EXPECT_EQ(sys_memtotal, before);
    snprintf(online_host, sizeof(online_host), "%s", host);
    sys_threadsquit();
    sys_threadsdone();
    sys_downloadquit();
    curl_global_cleanup();
}

} // namespace

// The measure read-outs are in the units the measurement was made in,
// whatever the configuration's interface units say.
TEST_F(MainWindow, MeasureReadOutsShowTheUnitsOfTheMeasurement)
{
    struct Case {
        int units, interfaceunits;
        float value;
        const char *text;
    };
    const Case cases[] = {
        {2, 1, 25.4f, "3D 25.40mm"}, {1, 2, 1.5f, "3D 1.500\""}, {2, 2, 3.0f, "3D 3.00mm"}, {1, 1, 0.25f, "3D 0.250\""},
    };
    for (const Case &c : cases) {
        cfg_seti(cfg_units, c.interfaceunits);
        view_measuretool = {};
        view_measuretool.on = view_measuretool.present = 1;
        view_measuretool.units = c.units;
        view_measuretool.values[0] = c.value;
        view_measuretool.points[0][0] = view_measuretool.points[0][1] = 0.5f;
        harness_frame();
        bool found = false;
        for (const rec_text &t : harness_rec.texts)
            found = found || t.text == c.text;
        EXPECT_TRUE(found) << c.text;
    }
    view_measuretool = {};
    cfg_seti(cfg_units, 1);
}

// Each read-out stands beside the line it measures and off every other: a
// leg through "Y 62.400\"" hid its decimal point. A right triangle drawn
// as on screen (the 3D line, its X and Y legs), each leg alone, and a flat
// triangle.
TEST_F(MainWindow, MeasureReadOutsKeepOffTheirLines)
{
    struct Line {
        int slot;
        float value, ends[2][2];
    };
    struct Case {
        const char *what;
        std::vector<Line> lines;
    };
    const Line diagonal = {0, 110.504f, {{0.35f, 0.65f}, {0.65f, 0.325f}}};
    const Line xleg = {1, 91.2f, {{0.35f, 0.65f}, {0.65f, 0.65f}}};
    const Line yleg = {3, 62.4f, {{0.65f, 0.65f}, {0.65f, 0.325f}}};
    const Case cases[] = {
        {"triangle", {diagonal, xleg, yleg}},
        {"along Y only", {{0, 62.4f, {{0.65f, 0.65f}, {0.65f, 0.325f}}}, yleg}},
        {"along X only", {{0, 91.2f, {{0.35f, 0.65f}, {0.65f, 0.65f}}}, xleg}},
        // So flat that inside the figure the X leg's read-out would lie on
        // the 3D line: it goes outside.
        {"flat", {{0, 91.3f, {{0.2f, 0.6f}, {0.8f, 0.58f}}}, {1, 91.2f, {{0.2f, 0.6f}, {0.8f, 0.6f}}},
                  {3, 2.0f, {{0.8f, 0.6f}, {0.8f, 0.58f}}}}},
    };
    const float w = (float)sys_drawable[0], h = (float)sys_drawable[1];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        view_measuretool = {};
        view_measuretool.on = view_measuretool.present = 1;
        view_measuretool.units = 1;
        for (const Line &l : c.lines) {
            view_measuretool.values[l.slot] = l.value;
            memcpy(view_measuretool.ends[l.slot], l.ends, sizeof(l.ends));
            view_measuretool.points[l.slot][0] = 0.5f * (l.ends[0][0] + l.ends[1][0]);
            view_measuretool.points[l.slot][1] = 0.5f * (l.ends[0][1] + l.ends[1][1]);
        }
        harness_frame();
        int found = 0;
        for (const rec_text &t : harness_rec.texts) {
            const bool readout = t.text.rfind("3D ", 0) == 0 || t.text.rfind("X ", 0) == 0 || t.text.rfind("Y ", 0) == 0;
            if (!readout || t.text.back() != '"')
                continue;
            found++;
            const uint64_t size = font_textsize(1, "%s", t.text.c_str());
            const float tw = (float)(uint32_t)size, th = (float)(size >> 32);
            for (const Line &l : c.lines)
                for (int i = 0; i <= 400; i++) {
                    const float x = w * (l.ends[0][0] + (l.ends[1][0] - l.ends[0][0]) * (float)i / 400.0f);
                    const float y = h * (l.ends[0][1] + (l.ends[1][1] - l.ends[0][1]) * (float)i / 400.0f);
                    ASSERT_FALSE(x > (float)t.x && x < (float)t.x + tw && y > (float)t.y && y < (float)t.y + th)
                        << t.text << " at " << t.x << "," << t.y << " lies on the line of slot " << l.slot;
                }
        }
        EXPECT_EQ(found, (int)c.lines.size());
    }
    view_measuretool = {};
}

// The toolkit's guide line runs from the pointer to a highlighted element,
// but not while the pointer drags a handle of the 3D view: the pass tells
// the toolkit, which draws the line after it, every frame.
TEST_F(MainWindow, ADraggedViewHandleHidesTheGuideLine)
{
    mainwindow_panels[panel_canvas] = [] {
        if (const gui_rect *top = gui_topsector())
            gui_highlightrect = {top->x, top->y, 20, 20};
        gui_popframe(0);
    };
    for (int grab : {0, 1, 0}) {
        harness_move(1000, 700);
        harness_press();
        gizmo_canvasgrab = grab;
        harness_frame();
        bool line = false;
        for (const rec_primitive &p : harness_rec.primitives)
            line = line || (p.kind == 3 && p.verts.size() == 64);
        EXPECT_EQ(line, grab == 0) << grab;
        gizmo_canvasgrab = 0;
        harness_release();
        harness_frame();
    }
}
