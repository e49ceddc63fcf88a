// The content library in a real run: the program under its own Xvfb with
// its host pointed at libserver.py, the library opened from Add Layer, a
// raster entry previewed (a golden) and added to the canvas, then the new
// layer's Upload Layer dialog with its rendered preview (a second golden);
// the cache folder holds the entry's files and the host saw each request
// once.
#include "../online/libserver.h"
#include "img/image.h"
#include "img/primal.h"
#include "mainwindow/dialogs.h"
#include "mainwindow/mainwindow.h"
#include "online/conlib.h"
#include "project/projectfile.h"
#include "realwindow.h"
#include "runproject.h"
#include "testfolder.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

namespace fs = std::filesystem;

// Bounds the wait for the program to start under Xvfb and load the project; each later wait, for a
// log line or an element, gets the shorter bound below.
constexpr double conlibrun_startseconds = 120;
constexpr double conlibrun_stepseconds = 90;

// Gives the run an empty project to open: the project state is reset first, and success is a
// positive return from project_write.
bool conlibrun_writeproject(const std::string &file)
{
    runproject_reset();
    return project_write(file.c_str(), nullptr) > 0;
}

// Six entries sorted by name key in index order; entry 1 is raster content
// with a JPEG preview and primal content, the others paths content.
void conlibrun_library(const libserver &server)
{
    // Both pictures are generated gradients; the 400 x 300 JPEG serves the one raster entry, the
    // 300 x 300 PNG all the others.
    std::string jpg = libserver::magick("gradient:white-black", "jpg", 400, 300);
    std::string png = libserver::magick("gradient:black-white", "png", 300, 300);
    std::vector<conlib_entry> e;
    for (uint32_t i = 0; i < 6; i++) {
        // Entry 0 carries the index magic as its id; entry 1 gets 0xC0FFEE01, which names the
        // files the test later expects in the cache and in the server's request count.
        uint32_t id = i ? 0xC0FFEE00u + i : conlib_indexmagic;
        uint32_t raster = i == 1;
        // Names run "Entry A" to "Entry F"; entry 1 is "Entry B", the layer name the add step
        // waits for in the log.
        std::string name = "Entry " + std::string(1, (char)('A' + i));
        std::string &pic = raster ? jpg : png;
        e.push_back({id, 7, i, conlib_namekey(name.c_str()), (uint32_t)pic.size(), (raster ? 0u : 1u) | 1u << 6,
                     0.25f});
        char file[64];
        snprintf(file, sizeof(file), "Kerfmill/lib/%08X.%s", id, raster ? "jpg" : "png");
        // The id in eight upper-case hex digits names each file, which holds the picture followed
        // by the name and a description, each ended by a NUL byte.
        server.put(file, pic + name + std::string(1, '\0') + "A test entry." + std::string(1, '\0'));
    }
    // The index is the raw bytes of the entry array, six records long.
    server.put("Kerfmill/lib/index.dat", std::string((const char *)e.data(), e.size() * sizeof(conlib_entry)));
    image *field = img_allocfloat("field", 64, 48);
    // A ramp of x * y over 64 * 48 for pixel i at x = i % 64, y = i / 64: pixel 130 is x 2, y 2,
    // value 4 / 3072; the largest, 63 * 47, is about 0.96.
    for (int i = 0; i < 64 * 48; i++)
        ((float *)field->pixels)[i] = (float)((i % 64) * (i / 64)) / (64.0f * 48.0f);
    int32_t size = 0;
    uint8_t *payload = primal_encode(field, &size);
    img_free(field);
    // The content file is the four bytes of the content magic and then the encoded field; the
    // string keeps its own copy, so the payload can be freed.
    std::string content((const char *)&conlib_contentmagic, 4);
    content.append((const char *)payload, (size_t)size);
    sys_free(payload);
    server.put("Kerfmill/lib/C0FFEE01.dat", content);
}

// Everything outside the dialog, and the status line.
std::vector<realwindow_rect> conlibrun_masks(const realwindow_elements &e, int dialog)
{
    // Four rectangles above, below, left and right of the dialog's box: with a box at 100, 50
    // sized 400 x 300 in a 1000 x 700 window, the right one is 500, 50, 500 x 300.
    const int w = realwindow::width, h = realwindow::height;
    const realwindow_rect box = realwindow_windowbox(e, dialogs_windowbase + dialog, w, h);
    const int x0 = box.x, y0 = box.y, x1 = box.x + box.w, y1 = box.y + box.h;
    return {{0, 0, w, y0}, {0, y1, w, h - y1}, {0, y0, x0, y1 - y0}, {x1, y0, w - x1, y1 - y0}};
}

} // namespace

TEST(ConlibRun, BrowseAddAndPreviewTheUpload)
{
    testfolder work{"conlibrun"};
    const std::string file = work.path.string() + "/empty.kfm";
    {
        testlog_capture quiet;
        ASSERT_TRUE(conlibrun_writeproject(file)) << quiet.text();
    }
    libserver server;
    ASSERT_GT(server.port, 0);
    conlibrun_library(server);
    realwindow_options opt;
    opt.args = {file};
    opt.msgboxanswers = "ok,ok,ok,ok";
    const std::string host = "127.0.0.1:" + std::to_string(server.port);
    // The host, with its NUL, is written into the config record at the online host's offset, so
    // every library request goes to the local server.
    opt.configure = [&](std::vector<uint8_t> &rec) {
        memcpy(rec.data() + cfg_onlinehost, host.c_str(), host.size() + 1);
    };
    realwindow win(opt);
    ASSERT_TRUE(win.started()) << win.why;
    ASSERT_TRUE(win.waitlog("...loaded '", conlibrun_startseconds)) << win.why << "\n" << win.log();

    ASSERT_TRUE(win.click("canvas_addlayer")) << win.why;
    ASSERT_TRUE(win.click("addlayer_library")) << win.why;
    ASSERT_TRUE(win.waitlog("...downloaded library index (6 assets)", conlibrun_stepseconds)) << win.tail();
    ASSERT_TRUE(win.click("conlib_row01")) << win.why;
    ASSERT_TRUE(win.waitlog("...cached info from server: conlib[1]", conlibrun_stepseconds)) << win.tail();
    ASSERT_TRUE(win.element("conlib_add", conlibrun_stepseconds)) << win.why;
    // The pointer goes to the same far corner before each capture.
    ASSERT_TRUE(win.moveto(realwindow::width - 10, realwindow::height - 10)) << win.why;
    EXPECT_TRUE(win.matches(fs::path(KERFMILL_TESTS_DIR) / "mainwindow" / "conlib_browse.png",
                            conlibrun_masks(win.last, 29), 60))
        << win.why << win.tail(3000);

    // Log length before the click, so only lines written after it can satisfy the wait.
    size_t from = win.log().size();
    ASSERT_TRUE(win.click("conlib_add")) << win.why;
    ASSERT_TRUE(win.waitlog("...added layer \"Entry B\"", conlibrun_stepseconds, from)) << win.tail();
    ASSERT_TRUE(win.click("conlib_cancel")) << win.why;
    ASSERT_TRUE(win.click("layer00")) << win.why;
    ASSERT_TRUE(win.click("rasterlayer_upload")) << win.why;
    ASSERT_TRUE(win.element("upload_name", conlibrun_stepseconds)) << win.why;
    ASSERT_TRUE(win.moveto(realwindow::width - 10, realwindow::height - 10)) << win.why;
    EXPECT_TRUE(win.matches(fs::path(KERFMILL_TESTS_DIR) / "mainwindow" / "conlib_upload.png",
                            conlibrun_masks(win.last, 30), 60))
        << win.why << win.tail(3000);

    const fs::path lib = win.userfolder() / "lib";
    EXPECT_TRUE(fs::exists(lib / "C0FFEE01.jpg"));
    EXPECT_TRUE(fs::exists(lib / "C0FFEE01.dat"));
    EXPECT_TRUE(fs::exists(lib / "index.dat"));
    // Each file was requested exactly once: the selection and the upload preview used the cached
    // copies.
    for (const char *path : {"Kerfmill/lib/index.dat", "Kerfmill/lib/C0FFEE01.jpg", "Kerfmill/lib/C0FFEE01.dat"})
        EXPECT_EQ(server.count(std::string("\"path\": \"") + path + "\""), 1) << path;
    EXPECT_EQ(win.end(), 0) << win.tail();
    EXPECT_EQ(win.asanreport(), "");
}
