// scripts/run.sh without a display: it starts the program on a virtual
// display of its own and says whether the program drew its window. A
// stand-in program in a copy of the source tree plays the three outcomes;
// the script must call a start good only when the program logged its first
// frame and the screen shows something.
#include "testchild.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

TEST(RunScript, HeadlessStartCountsOnlyAFirstFrameDrawn)
{
    const fs::path top = fs::temp_directory_path() / ("kerfmill-runsh-" + std::to_string(getpid()));
    fs::remove_all(top);
    fs::create_directories(top / "scripts");
    fs::create_directories(top / "build" / "release");
    fs::copy_file(fs::path(KERFMILL_TESTS_DIR) / ".." / "scripts" / "run.sh", top / "scripts" / "run.sh");
    // The stand-in logs as the program does and paints the screen (or
    // leaves it black), then runs until it is asked to end.
    const fs::path standin = top / "build" / "release" / "kerfmill";
    std::ofstream(standin) << "#!/bin/bash\n"
                              "dir=\"$XDG_DATA_HOME/Halvenstrom/Kerfmill\"\n"
                              "mkdir -p \"$dir\"\n"
                              "log=\"$dir/000101-000000-log.txt\"\n"
                              "echo ' ---- LOOP ---- ' >>\"$log\"\n"
                              "colour=black\n"
                              "[ \"$STANDIN_MODE\" = drawn ] && colour=red\n"
                              "display -size 16x16 -window root xc:$colour >/dev/null 2>&1\n"
                              "[ \"$STANDIN_MODE\" != loop ] && echo '1.0000 ...first frame shown' >>\"$log\"\n"
                              "trap 'exit 0' TERM\n"
                              "while :; do sleep 0.1; done\n";
    fs::permissions(standin, fs::perms::owner_all);
    struct Case {
        const char *mode;
        bool good;
    };
    // A program that reached its loop but never showed a frame, and one
    // that showed only black, did not draw its window.
    const Case cases[] = {{"drawn", true}, {"black", false}, {"loop", false}};
    for (const Case &c : cases) {
        const fs::path scratch = top / c.mode, shot = top / (std::string(c.mode) + ".png");
        fs::create_directories(scratch);
        setenv("STANDIN_MODE", c.mode, 1);
        setenv("scratch", scratch.c_str(), 1);
        setenv("shot", shot.c_str(), 1);
        setenv("log", (top / (std::string(c.mode) + "-log.txt")).c_str(), 1);
        setenv("startseconds", "8", 1);
        setenv("drawseconds", "3", 1);
        setenv("quitseconds", "5", 1);
        const int code = testchild_run({"xvfb-run", "-a", "-s", "-screen 0 320x200x24", "bash",
                                        (top / "scripts" / "run.sh").string(), "--on-virtual-display"},
                                       90);
        EXPECT_NE(code, testchild_timedout) << c.mode;
        EXPECT_EQ(code == 0, c.good) << c.mode << " exit " << code;
        EXPECT_TRUE(fs::exists(top / (std::string(c.mode) + "-log.txt"))) << c.mode;
    }
    for (const char *name : {"STANDIN_MODE", "scratch", "shot", "log", "startseconds", "drawseconds", "quitseconds"})
        unsetenv(name);
    fs::remove_all(top);
}
