// The automatic update and a content upload in one real run: the program
// under its own Xvfb with its host pointed at libserver.py, which offers
// version 1.87 and a package whose updater is a small shell script. The
// check at start prompts (Yes), the package is staged and the status strip
// says so (a golden, the seconds masked); Help's Check for Updates then only
// says the update waits for the exit. A raster-layer loaded through Add Layer
// is uploaded with a typed name and description and a ticked tag; the host
// logs the POST, the reply's box closes the dialog and the library lists the
// new entry. Closing the window hands over to the staged script, which
// writes its arguments and working folder once the program has gone.
#include "../online/libserver.h"
#include "mainwindow/mainwindow.h"
#include "realwindow.h"
#include "uploadsteps.h"
#include "testchild.h"
#include "testfolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr double updaterun_startseconds = 120;
constexpr double updaterun_stepseconds = 60;
// Where the seconds of "...downloaded update (1.2s)" begin in the status strip.
constexpr int updaterun_secondsx = 153;

// The package as the host serves it: magic, count, then per file its name
// and NUL, the stored size and one raw DEFLATE stream.
bool updaterun_package(const std::string &out, const std::string &script)
{
    const char *code = "import struct, sys, zlib\n"
                       "def rec(name, data):\n"
                       "    c = zlib.compressobj(6, zlib.DEFLATED, -15)\n"
                       "    s = c.compress(data) + c.flush()\n"
                       "    return name + b'\\0' + struct.pack('<I', len(s)) + s\n"
                       "files = [(b'updater.exe', sys.argv[2].encode()), (b'readme.txt', b'new notes\\n')]\n"
                       "with open(sys.argv[1], 'wb') as f:\n"
                       "    f.write(struct.pack('<II', 0x13371, len(files)) + b''.join(rec(n, d) for n, d in files))\n";
    return testchild_run({"/usr/bin/python3", "-c", code, out, script}, 30) == 0;
}

// The value of a "NAME: value (length)" line of the log's head.
std::string updaterun_logfolder(const std::string &log, const std::string &name)
{
    size_t at = log.find("\n" + name + ": ");
    if (at == std::string::npos)
        at = log.find(name + ": ");
    else
        at++;
    if (at == std::string::npos)
        return "";
    size_t from = at + name.size() + 2, end = log.find('\n', from);
    std::string line = log.substr(from, end == std::string::npos ? std::string::npos : end - from);
    size_t open = line.rfind(" (");
    return open == std::string::npos ? line : line.substr(0, open);
}

std::string updaterun_read(const fs::path &file)
{
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The status text only: everything but its strip's text section, and in
// the text the seconds after "...downloaded update".
std::vector<realwindow_rect> updaterun_statusmasks()
{
    const int w = realwindow::width, h = realwindow::height, strip = (int)mainwindow_statusheight;
    const int text = w - 330 - 120 - 180; // the strip's first section
    const int seconds = updaterun_secondsx;
    return {{0, 0, w, h - strip}, {text, h - strip, w - text, strip}, {seconds, h - strip, text - seconds, strip}};
}

} // namespace

TEST(UpdateRun, StagesAtStartUploadsAndHandsOverAtExit)
{
    const auto began = std::chrono::steady_clock::now();
    testfolder work{"updaterun"};
    const fs::path written = work.path / "updater.out";
    const std::string script = "#!/bin/sh\nsleep 2\n{ printf '%s\\n' \"$0\" \"$1\" \"$2\"; pwd -P; } > '" +
                               written.string() + ".part' && mv '" + written.string() + ".part' '" +
                               written.string() + "'\n";
    libserver server(600);
    ASSERT_GT(server.port, 0);
    server.put("Kerfmill/x64version.php", "'1 87' \"Update Available\" \"Version 1.87 is ready.\"");
    const std::string package = work.at("package.cpk");
    ASSERT_TRUE(updaterun_package(package, script));
    server.put("Kerfmill/x64package.cpk", updaterun_read(package));
    // The upload is listed back as the library lists its entries.
    server.faults("{\"Kerfmill/lib_upload.php\": {\"addupload\": true}}");
    realwindow_options opt;
    // The update prompt, the staged box, Help's box, the upload's question
    // and its reply.
    ASSERT_TRUE(uploadsteps_options(work, server.port, "yes,ok,ok,yes,ok,ok", opt));
    realwindow win(opt);
    ASSERT_TRUE(win.started()) << win.why;

    // The automatic check at start.
    ASSERT_TRUE(win.waitlog("msgbox seam: \"Update Available\" \"Version 1.87 is ready.\" = yes",
                            updaterun_startseconds))
        << win.why << win.tail();
    ASSERT_TRUE(win.waitlog("msgbox seam: \"Automatic Update\" \"An update has finished downloading",
                            updaterun_stepseconds))
        << win.why << win.tail();
    const std::string log = win.log();
    const std::string user = updaterun_logfolder(log, "USER"), program = updaterun_logfolder(log, "EXE");
    ASSERT_EQ(user, win.userfolder().string());
    ASSERT_FALSE(program.empty());
    EXPECT_NE(log.find("...downloaded update ("), std::string::npos);
    EXPECT_EQ(updaterun_read(win.userfolder() / "000.tmp"), "new notes\n");
    EXPECT_EQ(updaterun_read(win.userfolder() / "updater.exe"), script);
    EXPECT_EQ(updaterun_read(win.userfolder() / "list.tmp"), std::string("readme.txt", 11));
    ASSERT_TRUE(win.element("canvas_addlayer", updaterun_stepseconds)) << win.why;
    ASSERT_TRUE(win.moveto(realwindow::width / 2, 20)) << win.why;
    EXPECT_TRUE(win.matches(fs::path(KERFMILL_TESTS_DIR) / "mainwindow" / "updaterun_status.png",
                            updaterun_statusmasks(), 20))
        << win.why;

    // Help's check while the update waits for the exit.
    size_t from = win.log().size();
    ASSERT_TRUE(win.click("menu_help")) << win.why;
    ASSERT_TRUE(win.click("help_updates")) << win.why;
    EXPECT_TRUE(win.waitlog("msgbox seam: \"Automatic Update\" \"An automatic update has already downloaded and will "
                            "be installed after quitting Kerfmill.\" = ok",
                            updaterun_stepseconds, from))
        << win.why << win.tail();
    EXPECT_EQ(server.count("x64version.php"), 1) << "Help asks the host nothing while an update waits";

    // The upload of a loaded raster-layer.
    std::string why;
    ASSERT_TRUE(uploadsteps_sendraster(win, "A gradient relief sent by the real run.", updaterun_stepseconds, &from,
                                       &why))
        << why;
    EXPECT_TRUE(win.waitlog("msgbox seam: \"Content Upload\" \"Thanks\" = ok", updaterun_stepseconds, from))
        << win.why << win.tail();
    EXPECT_TRUE(win.waitelements([](const realwindow_elements &e) { return e.dialog == 0; }, updaterun_stepseconds))
        << "the reply's box closes the upload dialog: " << win.why;
    std::vector<std::string> posts;
    for (const std::string &line : server.requests())
        if (line.find("\"method\": \"POST\"") != std::string::npos)
            posts.push_back(line);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_NE(posts[0].find("\"path\": \"Kerfmill/lib_upload.php\""), std::string::npos) << posts[0];
    EXPECT_NE(posts[0].find("\"name\": \"info\""), std::string::npos) << posts[0];
    EXPECT_NE(posts[0].find("\"name\": \"data\""), std::string::npos) << posts[0];
    from = win.log().size();
    ASSERT_TRUE(win.click("canvas_addlayer")) << win.why;
    ASSERT_TRUE(win.click("addlayer_library")) << win.why;
    EXPECT_TRUE(win.waitlog("...downloaded library index (2 assets)", updaterun_stepseconds, from)) << win.tail();

    // The exit hands over to the staged updater, which runs after it.
    EXPECT_EQ(win.end(), 0) << win.tail();
    EXPECT_NE(win.log().find("executing update installation..."), std::string::npos);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!fs::exists(written) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(updaterun_read(written), user + "/updater.exe\n" + user + "/list.tmp\n" + program + "/.\n" +
                                           fs::canonical(user).string() + "\n")
        << win.tail(3000);
    EXPECT_EQ(win.asanreport(), "");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    printf("UpdateRun: %.1f s\n", seconds);
}
