// An upload to a host that never answers, in a real run: the program under
// its own Xvfb with its host pointed at libserver.py, which reads the POST
// and stays silent. A raster-layer loaded through Add Layer is uploaded; the
// window is then closed while the upload still waits: the upload must be
// given up within two seconds of the quit by the program's own clock, and
// the program end with its configuration written, well before the
// thirty seconds after which a hung quit is killed.
#include "../mainwindow/realwindow.h"
#include "../mainwindow/uploadsteps.h"
#include "libserver.h"
#include "sys/config.h"
#include "testfolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr double uploadrun_startseconds = 120;
constexpr double uploadrun_stepseconds = 60;
// The whole exit, on the wall clock: under the sanitizers on two loaded
// cores the window system's own shutdown alone has taken over four seconds.
constexpr double uploadrun_quitseconds = 20;
constexpr double uploadrun_abortseconds = 2; // from the quit to the upload given up, the program's clock

// The program's clock at the first log line holding text after from; -1
// when there is none. Every log line starts with the seconds since start.
double uploadrun_stamp(const std::string &log, const std::string &text, size_t from = 0)
{
    size_t at = log.find(text, from);
    if (at == std::string::npos)
        return -1.0;
    size_t start = log.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return atof(log.c_str() + start);
}

} // namespace

TEST(UploadRun, ClosingDuringASilentUploadEndsTheProgram)
{
    testfolder work{"uploadrun"};
    libserver server(600);
    ASSERT_GT(server.port, 0);
    server.faults(R"({"Kerfmill/lib_upload.php": {"silent": 300}})");
    realwindow_options opt;
    // The upload's question, then any failure box.
    ASSERT_TRUE(uploadsteps_options(work, server.port, "yes,ok", opt));
    realwindow win(opt);
    ASSERT_TRUE(win.started()) << win.why;
    ASSERT_TRUE(win.element("canvas_addlayer", uploadrun_startseconds)) << win.why << win.tail();

    size_t from = 0;
    std::string why;
    ASSERT_TRUE(uploadsteps_sendraster(win, "A relief for a host that never answers.", uploadrun_stepseconds, &from,
                                       &why))
        << why;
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
    const std::string log = win.log();
    // From the close's decision, which the transfer may follow before the
    // frame loop writes its QUIT banner.
    const double quit = uploadrun_stamp(log, "frame_close: quitting");
    const size_t quitat = log.find("frame_close: quitting");
    const double gaveup = uploadrun_stamp(log, "lib_upload.php", quitat == std::string::npos ? 0 : quitat);
    ASSERT_GE(quit, 0.0) << win.tail();
    ASSERT_GE(gaveup, 0.0) << "the upload never ended" << win.tail();
    EXPECT_LT(gaveup - quit, uploadrun_abortseconds) << win.tail();
    ASSERT_TRUE(fs::exists(config));
    EXPECT_GT(fs::last_write_time(config), written);
    EXPECT_EQ(fs::file_size(config), (uintmax_t)cfg_size);
    EXPECT_EQ(win.asanreport(), "");
}
