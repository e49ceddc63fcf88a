// An upload to a host that never answers, in a real run: the program under
// its own Xvfb with its host pointed at libserver.py, which reads the POST
// and stays silent. A raster-layer loaded through Add Layer is uploaded; the
// window is then closed while the upload still waits, and the program must
// end within five seconds with its configuration written.
#include "../mainwindow/realwindow.h"
#include "libserver.h"
#include "sys/config.h"
#include "testfolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr double uploadrun_startseconds = 120;
constexpr double uploadrun_stepseconds = 60;
constexpr double uploadrun_quitseconds = 5;

} // namespace

TEST(UploadRun, ClosingDuringASilentUploadEndsTheProgram)
{
    testfolder work{"uploadrun"};
    libserver server(600);
    ASSERT_GT(server.port, 0);
    server.faults(R"({"Kerfmill/lib_upload.php": {"silent": 300}})");
    const std::string picture = libserver::magick("gradient:white-black", "png", 64, 48);
    ASSERT_FALSE(picture.empty());
    std::ofstream(work.path / "relief.png", std::ios::binary) << picture;

    realwindow_options opt;
    // The upload's question, then any failure box.
    opt.msgboxanswers = "yes,ok";
    opt.dialogpaths = work.at("relief.png");
    const std::string host = "127.0.0.1:" + std::to_string(server.port);
    opt.configure = [&](std::vector<uint8_t> &rec) {
        memcpy(rec.data() + cfg_onlinehost, host.c_str(), host.size() + 1);
    };
    realwindow win(opt);
    ASSERT_TRUE(win.started()) << win.why;
    ASSERT_TRUE(win.element("canvas_addlayer", uploadrun_startseconds)) << win.why << win.tail();

    size_t from = win.log().size();
    ASSERT_TRUE(win.click("canvas_addlayer")) << win.why;
    ASSERT_TRUE(win.click("addlayer_loadraster")) << win.why;
    ASSERT_TRUE(win.waitlog("...loaded image to layer[00]", uploadrun_stepseconds, from)) << win.tail();
    ASSERT_TRUE(win.element("layer00group", uploadrun_stepseconds)) << win.why;
    if (!win.element("rasterlayer_upload", 5))
        ASSERT_TRUE(win.click("layer00")) << win.why;
    // The action is a label while Add Layer is still closing: clicked again,
    // within the step's bound, until the upload dialog shows.
    bool opened = false;
    for (int i = 0; i < 6 && !opened; i++) {
        ASSERT_TRUE(win.click("rasterlayer_upload")) << win.why;
        opened = win.element("upload_name", uploadrun_stepseconds / 6) != nullptr;
    }
    ASSERT_TRUE(opened) << win.why;
    ASSERT_TRUE(win.click("upload_name")) << win.why;
    ASSERT_TRUE(win.key("End")) << win.why;
    ASSERT_TRUE(win.type(" run")) << win.why;
    ASSERT_TRUE(win.click("upload_description")) << win.why;
    ASSERT_TRUE(win.type("A relief for a host that never answers.")) << win.why;
    ASSERT_TRUE(win.click("upload_tag00")) << win.why;
    bool asked = false;
    for (int tries = 0; tries < 3 && !asked; tries++) {
        from = win.log().size();
        ASSERT_TRUE(win.click("upload_upload")) << win.why;
        asked = win.waitlog("msgbox seam: \"Upload Layer\"", 10, from);
    }
    ASSERT_TRUE(asked) << win.tail();
    // The host has read the whole request and says nothing.
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(uploadrun_stepseconds);
    while (server.count("\"method\": \"POST\"") == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(server.count("\"method\": \"POST\""), 1) << win.tail();

    const fs::path config = win.userfolder() / "config.dat";
    const auto written = fs::exists(config) ? fs::last_write_time(config) : fs::file_time_type::min();
    const auto closed = std::chrono::steady_clock::now();
    EXPECT_EQ(win.end(30), 0) << win.tail();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
    EXPECT_LT(took, uploadrun_quitseconds) << win.tail();
    ASSERT_TRUE(fs::exists(config));
    EXPECT_GT(fs::last_write_time(config), written);
    EXPECT_EQ(fs::file_size(config), (uintmax_t)cfg_size);
    EXPECT_EQ(win.asanreport(), "");
}
