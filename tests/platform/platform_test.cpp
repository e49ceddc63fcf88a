// The Linux layer: paths, the program folder, the dialog seams and the log hook.
#include "platform/cpus.h"
#include "platform/msgbox.h"
#include "platform/path.h"
#include "platform/report.h"
#include "platform/seam.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sched.h>
#include <unistd.h>

TEST(Path, JoinFitsOrLeavesEmpty)
{
    char out[16];
    EXPECT_EQ(plat_joinpath(out, sizeof(out), "/a/b", "c.dat"), 1);
    EXPECT_STREQ(out, "/a/b/c.dat");
    EXPECT_EQ(plat_joinpath(out, sizeof(out), "/a/very/long/folder", "config.dat"), 0);
    EXPECT_STREQ(out, "");
}

TEST(Path, LastSeparatorTakesEitherKind)
{
    struct Case {
        const char *path;
        int at; // -1: none
    };
    const Case cases[] = {
        {"posts\\GRBL (Inches).txt", 5},
        {"a/b\\c", 3},
        {"a\\b/c", 3},
        {"plain.txt", -1},
    };
    for (const Case &c : cases) {
        const char *sep = plat_lastsep(c.path);
        EXPECT_EQ(sep ? (int)(sep - c.path) : -1, c.at) << c.path;
    }
}

TEST(Path, ProgramFolder)
{
    char out[1024];
    ASSERT_TRUE(plat_programfolder("/opt/kerfmill/kerfmill", out, sizeof(out)));
    EXPECT_STREQ(out, "/opt/kerfmill");
    ASSERT_TRUE(plat_programfolder("/kerfmill", out, sizeof(out)));
    EXPECT_STREQ(out, "/");
    // Without a folder in argv[0] the kernel names the running executable.
    ASSERT_TRUE(plat_programfolder("kerfmill", out, sizeof(out)));
    EXPECT_EQ(std::string(out), std::filesystem::canonical("/proc/self/exe").parent_path().string());
    EXPECT_FALSE(plat_programfolder("/opt/kerfmill/kerfmill", out, 5));
}

TEST(Path, MkdirAndRemove)
{
    std::string dir = std::filesystem::temp_directory_path() / ("kerfmill-mk-" + std::to_string(getpid()));
    std::string sub = dir + "/lib";
    EXPECT_TRUE(plat_mkdir(sub.c_str()));
    EXPECT_TRUE(plat_mkdir(sub.c_str())); // an existing folder is no error
    std::string file = sub + "/x";
    FILE *f = plat_fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_TRUE(plat_fileexists(file.c_str()));
    EXPECT_FALSE(plat_fileexists(sub.c_str()));
    EXPECT_TRUE(plat_remove(file.c_str()));
    EXPECT_FALSE(plat_remove(file.c_str()));
    std::filesystem::remove_all(dir);
}

TEST(Seam, AnswersInTurnThenRepeatsLast)
{
    setenv("KERFMILL_TEST_SEAM", "first\n\nlast", 1);
    plat_seamreset();
    const char *want[] = {"first", "", "last", "last"};
    for (const char *w : want) {
        char out[32];
        ASSERT_TRUE(plat_seamnext("KERFMILL_TEST_SEAM", '\n', out, sizeof(out)));
        EXPECT_STREQ(out, w);
    }
    unsetenv("KERFMILL_TEST_SEAM");
    char out[8];
    EXPECT_FALSE(plat_seamnext("KERFMILL_TEST_SEAM", '\n', out, sizeof(out)));
}

TEST(Seam, MessageBoxAnswers)
{
    std::string saved = getenv("KERFMILL_MSGBOX_ANSWERS") ? getenv("KERFMILL_MSGBOX_ANSWERS") : "ok";
    setenv("KERFMILL_MSGBOX_ANSWERS", "ok,cancel,yes,no", 1);
    plat_seamreset();
    const int want[] = {1, 0, 1, 0, 0};
    for (int w : want)
        EXPECT_EQ(plat_messagebox("Question", "Go on?", 2, 5, 0), w);
    setenv("KERFMILL_MSGBOX_ANSWERS", saved.c_str(), 1);
    plat_seamreset();
}

// The platform's lines land in the program's log through the hook that
// start-up sets (the test program sets it as the program does); with no
// hook a line is written to stderr rather than lost.
TEST(Report, LinesReachTheLogOrStderr)
{
    {
        testlog_capture cap;
        plat_log("report: through the hook %d", 1);
        EXPECT_TRUE(cap.contains("report: through the hook 1\n")) << cap.text();
    }
    testlog_capture cap;
    plat_loghook saved = plat_setloghook(nullptr);
    testing::internal::CaptureStderr();
    plat_log("report: before any hook %s", "is set");
    std::string err = testing::internal::GetCapturedStderr();
    plat_setloghook(saved);
    EXPECT_NE(saved, nullptr);
    EXPECT_EQ(err, "kerfmill: report: before any hook is set\n");
    EXPECT_FALSE(cap.contains("report: before"));
}

// The worker pool is sized by the processors the process may use: under an
// affinity mask of one or two processors the count follows the mask, not
// the machine.
TEST(Cpus, CountFollowsTheAffinityMask)
{
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
    const int allowed = CPU_COUNT(&saved);
    EXPECT_EQ(plat_cpucount(), allowed);
    EXPECT_GE(plat_cpusonline(), allowed);
    // The first one and two processors of the mask the test was given.
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE && (int)cpus.size() < 2; c++)
        if (CPU_ISSET(c, &saved))
            cpus.push_back(c);
    for (size_t n = 1; n <= cpus.size(); n++) {
        cpu_set_t few;
        CPU_ZERO(&few);
        for (size_t i = 0; i < n; i++)
            CPU_SET(cpus[i], &few);
        ASSERT_EQ(sched_setaffinity(0, sizeof(few), &few), 0);
        EXPECT_EQ(plat_cpucount(), (int)n);
        EXPECT_EQ(plat_cpusonline(), (int)sysconf(_SC_NPROCESSORS_ONLN));
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
}
