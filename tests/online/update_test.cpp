// The automatic update: packages built by updatepkg.py (python's zlib) are
// staged whole or not at all, hostile packages write nothing anywhere; the
// version reply's table against the host's stand-in with scripted boxes; the
// check's gates; the updater's hand-over, logged and really started.
#include "libhost.h"
#include "online/update.h"
#include "platform/seam.h"
#include "sys/config.h"
#include "sys/log.h"
#include "testchild.h"
#include "testlog.h"
#include "workerpool.h"

#include <SDL.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>

namespace {

// Every file under root (relative name -> bytes): the whole of what staging
// may have touched.
std::map<std::string, std::string> tree(const fs::path &root)
{
    std::map<std::string, std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(root))
        out[fs::relative(e.path(), root).string()] =
            e.is_regular_file() ? libhostrun::filebytes(e.path()) : std::string("<dir>");
    return out;
}

// A package from updatepkg.py and, for a staging case, what it should leave.
struct builtpackage {
    std::string bytes;
    std::map<std::string, std::string> expect;
    bool stages = false;
};

builtpackage buildpackage(const char *name)
{
    builtpackage p;
    fs::path out = testtemp_file("updpkg");
    int rc = testchild_run({"/usr/bin/python3", KERFMILL_TESTS_DIR "/online/updatepkg.py", name, out.string()}, 120);
    EXPECT_EQ(rc, 0) << name;
    p.bytes = libhostrun::filebytes(out);
    fs::path expect = out.string() + ".expect";
    if (fs::exists(expect)) {
        p.expect = tree(expect);
        p.stages = true;
        fs::remove_all(expect);
    }
    fs::remove(out);
    return p;
}

class UpdateStaging : public ::testing::Test {
protected:
    // A package is staged by a job.
    static void SetUpTestSuite() { workerpool_start(1); }
    static void TearDownTestSuite() { workerpool_stop(); }
    fs::path parent = testtemp_folder("updparent");
    fs::path user = parent / "user";
    char saved[sizeof(sys_userfolder)];
    update_staterecord savedstate = update_state;

    void SetUp() override
    {
        fs::create_directories(user);
        memcpy(saved, sys_userfolder, sizeof(saved));
        snprintf(sys_userfolder, sizeof(sys_userfolder), "%s", user.c_str());
        update_state = {0, 0, 1, 0, 2};
    }
    void TearDown() override
    {
        memcpy(sys_userfolder, saved, sizeof(saved));
        update_state = savedstate;
        fs::remove_all(parent);
    }
    int32_t stage(const std::string &bytes) { return stagepackage(bytes); }
};

TEST_F(UpdateStaging, WholePackagesLeaveExactlyTheirFiles)
{
    for (const char *name : {"good", "empty", "many", "old"}) {
        SCOPED_TRACE(name);
        fs::remove_all(user);
        fs::create_directories(user);
        update_state = {0, 0, 1, 0, 2};
        builtpackage p = buildpackage(name);
        ASSERT_TRUE(p.stages);
        // updatepkg.py names the 1,001st numbered file 1000.tmp.
        EXPECT_EQ(p.expect.count("1000.tmp"), strcmp(name, "many") == 0 ? 1u : 0u);
        EXPECT_EQ(stage(p.bytes), 1);
        EXPECT_EQ(tree(user), p.expect);
        EXPECT_EQ(update_state.downloaded, 1);
        EXPECT_EQ(update_state.downloading, 1);
        EXPECT_EQ(update_state.packageslot, -1);
    }
    builtpackage good = buildpackage("good");
    fs::remove_all(user);
    fs::create_directories(user);
    ASSERT_EQ(stage(good.bytes), 1);
    EXPECT_EQ(fs::file_size(user / "list.tmp"), 12u);
    struct stat st{};
    ASSERT_EQ(stat((user / "updater.exe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(UpdateStaging, HostilePackagesWriteNothing)
{
    for (const char *name : {"short", "countbeyond", "noterm", "sizepast", "garbage", "zeros17", "truncated",
                             "longnames", "dotdotupdater", "absupdater", "subupdater", "evil", "drive", "badmiddle",
                             "html", "toomany"}) {
        SCOPED_TRACE(name);
        builtpackage p = buildpackage(name);
        ASSERT_FALSE(p.stages);
        update_state = {0, 0, 1, 0, 2};
        auto before = tree(parent);
        EXPECT_EQ(stage(p.bytes), 0);
        EXPECT_EQ(tree(parent), before);
        EXPECT_EQ(update_state.downloading, 0);
        EXPECT_EQ(update_state.downloaded, 0);
        EXPECT_EQ(update_state.packageslot, -1);
    }
}

// A package staged over an earlier one leaves only its own files: the
// earlier numbered files would otherwise stay in the folder for good.
TEST_F(UpdateStaging, LaterPackageRemovesTheEarlierFiles)
{
    ASSERT_EQ(stage(buildpackage("five").bytes), 1);
    update_state = {0, 0, 1, 0, 2};
    builtpackage good = buildpackage("good");
    ASSERT_EQ(stage(good.bytes), 1);
    EXPECT_EQ(tree(user), good.expect);
}

// A staging killed between a write and its rename left that write's
// temporary file for good: the next staging removes those too.
TEST_F(UpdateStaging, TemporariesOfAKilledStagingGoWithTheNext)
{
    for (const char *name : {"000.tmp.tmp", "004.tmp.tmp", "999.tmp.tmp", "list.tmp.tmp"})
        std::ofstream(user / name) << "cut short";
    builtpackage good = buildpackage("good");
    testlog_capture log;
    ASSERT_EQ(stage(good.bytes), 1);
    EXPECT_EQ(tree(user), good.expect);
    EXPECT_TRUE(log.contains("removed \"" + (user / "004.tmp.tmp").string() + "\", left by a write")) << log.text();
}

TEST_F(UpdateStaging, EmptyAndForeignRepliesSayWhy)
{
    testlog_capture log;
    EXPECT_EQ(stage(""), 0);
    EXPECT_EQ(update_state.downloading, 0);
    EXPECT_EQ(stage("<htm"), 0);
    EXPECT_TRUE(log.contains("Downloaded update package not recognized! (6D74683C)"));
    EXPECT_TRUE(tree(user).empty());
}

// A destination that cannot be opened fails the staging, and the files this
// staging wrote before it go again; an earlier list goes before it starts.
TEST_F(UpdateStaging, UnwritableDestinationLeavesNoPartialSet)
{
    fs::create_directories(user / "003.tmp");
    std::ofstream(user / "list.tmp") << "stale\0";
    builtpackage p = buildpackage("five");
    testlog_capture log;
    EXPECT_EQ(stage(p.bytes), 0);
    EXPECT_TRUE(log.contains("kb (" + (user / "003.tmp").string() + ")")) << log.text();
    EXPECT_TRUE(log.contains("...failed writing")) << log.text();
    std::map<std::string, std::string> left = {{"003.tmp", "<dir>"}};
    EXPECT_EQ(tree(user), left);
    EXPECT_EQ(update_state.downloaded, 0);
    EXPECT_EQ(update_state.downloading, 0);
}

TEST_F(UpdateStaging, InstallHandsOverTheFixedCommand)
{
    char savedprogram[sizeof(sys_programfolder)];
    memcpy(savedprogram, sys_programfolder, sizeof(savedprogram));
    fs::path program = parent / "program";
    fs::create_directories(program);
    snprintf(sys_programfolder, sizeof(sys_programfolder), "%s", program.c_str());
    const std::string expected = "\"" + (user / "updater.exe").string() + "\" \"" + (user / "list.tmp").string() +
                                 "\" \"" + (program / ".").string() + "\" in \"" + user.string() + "\"";
    {
        setenv("KERFMILL_UPDATER_LOG", "1", 1);
        testlog_capture log;
        update_install();
        unsetenv("KERFMILL_UPDATER_LOG");
        EXPECT_TRUE(log.contains("executing update installation..."));
        EXPECT_TRUE(log.contains("not run (KERFMILL_UPDATER_LOG): " + expected)) << log.text();
    }
    // Really started: a script writes its arguments and working folder.
    fs::path record = parent / "record.txt";
    std::ofstream(user / "updater.exe") << "#!/bin/sh\nprintf '%s\\n%s\\n' \"$1\" \"$2\" > \"" << record.string()
                                        << ".part\"\npwd >> \"" << record.string() << ".part\"\nmv \""
                                        << record.string() << ".part\" \"" << record.string() << "\"\n";
    fs::permissions(user / "updater.exe", fs::perms::owner_all);
    update_install();
    ASSERT_EQ(sys_waituntil([&] { return fs::exists(record); }, 20.0, "updater"), 1);
    EXPECT_EQ(libhostrun::filebytes(record),
              (user / "list.tmp").string() + "\n" + (program / ".").string() + "\n" + user.string() + "\n");
    memcpy(sys_programfolder, savedprogram, sizeof(savedprogram));
}

// The version reply and the check against the host's stand-in.
class UpdateVersion : public UpdateHost {
protected:
    int32_t parse(const std::string &reply, int32_t manual)
    {
        update_state.manual = manual;
        return parse_version((uint32_t)reply.size(), (const uint8_t *)reply.data());
    }
};

TEST_F(UpdateVersion, RepliesTable)
{
    const std::string refused = "parse update version failed (";
    const std::string prompt = "msgbox seam: \"Update Available\" \"Changes...\"";
    struct Case {
        const char *reply;
        int32_t manual;
        int32_t result;
        const char *logged; // a line the reply must leave
    } cases[] = {
        {"'1 87' \"Update Available\" \"Changes...\"", 0, 1, "parse_version: current=186 update=187"},
        {"'1 86' \"Update Available\" \"Changes...\"", 1, 1, "msgbox seam: \"Check For Updates\""},
        {"'1 86' \"Update Available\" \"Changes...\"", 0, 1, "...version is current (186)"},
        {"'2 0' \"Update Available\" \"Changes...\"", 0, 1, "update=200"},
        {"'1 100' \"Update Available\" \"Changes...\"", 0, 1, "update=200"},
        {"'1 87.9' \"Update Available\" \"Changes...\"", 0, 1, "update=187"},
        {"'-1 5' \"Update Available\" \"Changes...\"", 0, 1, "...version is current (-95)"},
        {"'1e+30 5' \"Update Available\" \"Changes...\"", 0, 1, "update=2147483647"},
        {"'1 5' \"Update Available\" \"Changes...\"", 0, 1, "...version is current (105)"},
        {"1 87 \"Update Available\" \"Changes...\"", 1, 0, refused.c_str()},
        {"' 1 87' \"Update Available\" \"Changes...\"", 1, 0, "parse update version failed (')"},
        {"'1 87 3' \"Update Available\" \"Changes...\"", 1, 0, refused.c_str()},
        {"<html>", 1, 0, "parse update version failed (<)"},
        {"  \n\t ", 0, 1, refused.c_str()},
        {"'1 87'", 1, 0, refused.c_str()},
        {"'1 87' \"Update Available\" 12", 1, 0, refused.c_str()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        answers("no,ok");
        update_state = {0, 0, 0, 0, -1};
        cfg_seti(cfg_declinedmajor, 1);
        cfg_seti(cfg_declinedminor, 86);
        testlog_capture log;
        EXPECT_EQ(parse(c.reply, c.manual), c.result);
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        EXPECT_EQ(update_state.downloading, 0);
        if (c.logged == refused.c_str() || c.result == 0)
            EXPECT_FALSE(log.contains("msgbox seam"));
    }
    // The prompt carries the reply's caption and text; a No to an automatic
    // prompt remembers the version.
    answers("no,ok");
    testlog_capture log;
    EXPECT_EQ(parse("'1 87' \"Update Available\" \"Changes...\"", 0), 1);
    EXPECT_TRUE(log.contains(prompt));
    EXPECT_TRUE(log.contains("...user declined v1.87"));
    EXPECT_EQ(cfg_geti(cfg_declinedmajor), 1);
    EXPECT_EQ(cfg_geti(cfg_declinedminor), 87);
    // What the next start reads: the saved record, read by python.
    std::string out = testtemp_file("declined");
    ASSERT_EQ(testchild_run({"/usr/bin/python3", "-c",
                             "import struct,sys; d=open(sys.argv[1],'rb').read(); "
                             "print(*struct.unpack_from('<ii', d, 732))",
                             (user.path / "config.dat").string()},
                            30, out),
              0);
    EXPECT_EQ(filebytes(out), "1 87\n");
    fs::remove(out);
}

TEST_F(UpdateVersion, DeclinedMemory)
{
    const std::string reply187 = "'1 87' \"Update Available\" \"Changes...\"";
    cfg_seti(cfg_declinedmajor, 1);
    cfg_seti(cfg_declinedminor, 87);
    struct Case {
        const char *reply;
        int32_t manual;
        bool prompts;
    } cases[] = {{reply187.c_str(), 0, false},
                 {reply187.c_str(), 1, true},
                 {"'1 88' \"Update Available\" \"Changes...\"", 0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.reply) + (c.manual ? " manual" : " automatic"));
        answers("no,ok");
        testlog_capture log;
        EXPECT_EQ(parse(c.reply, c.manual), 1);
        EXPECT_EQ(log.contains("msgbox seam: \"Update Available\" \"Changes...\""), c.prompts);
        EXPECT_EQ(log.contains("user previously declined v1.87..."), !c.prompts);
        cfg_seti(cfg_declinedmajor, 1);
        cfg_seti(cfg_declinedminor, 87);
    }
}

TEST_F(UpdateVersion, LongCaptionIsCutAtACharacter)
{
    std::string caption;
    while (caption.size() < 5000)
        caption += "\xC3\xA9"; // é: two bytes, never split
    answers("no,ok");
    testlog_capture log;
    EXPECT_EQ(parse("'1 87' \"a" + caption + "\" \"Changes...\"", 1), 1);
    std::string shown = "msgbox seam: \"a" + caption.substr(0, 254) + "\" ";
    EXPECT_TRUE(log.contains(shown));
}

// Yes queues the package from the stand-in; it is staged and the frame's
// fields follow; a manual check then says it waits for the exit.
TEST_F(UpdateVersion, YesDownloadsAndStagesThePackage)
{
    builtpackage p = buildpackage("good");
    server.put("Kerfmill/x64package.cpk", p.bytes);
    server.put("Kerfmill/x64version.php", "'1 87' \"Update Available\" \"Changes...\"");
    answers("yes,ok");
    testlog_capture log;
    update_check(0);
    EXPECT_EQ(update_state.querying, 1);
    ASSERT_TRUE(pumpall());
    EXPECT_EQ(update_state.querying, 0);
    ASSERT_TRUE(pumpall());
    EXPECT_EQ(update_state.downloaded, 1);
    EXPECT_EQ(update_state.packageslot, -1);
    EXPECT_EQ(server.count("\"query\": \"v=186\""), 1);
    for (const auto &[name, bytes] : p.expect)
        EXPECT_EQ(filebytes(user.path / name), bytes) << name;
    update_check(1);
    EXPECT_TRUE(log.contains("msgbox seam: \"Automatic Update\" \"An automatic update has already downloaded and will "
                             "be installed after quitting Kerfmill.\""));
}

// A package of a thousand files is staged by a job: the frame that takes
// the download returns at once, and the frames go on, taking nothing and
// leaving no list for the updater, while the staging waits for its worker;
// the frame after it ends finds it staged whole. Both workers are held
// here, so the staging cannot have happened before the checks.
TEST_F(UpdateVersion, APackageIsStagedWhileTheFramesGoOn)
{
    builtpackage p = buildpackage("many");
    ASSERT_TRUE(p.stages);
    server.put("Kerfmill/x64package.cpk", p.bytes);
    server.put("Kerfmill/x64version.php", "'1 87' \"Update Available\" \"Changes...\"");
    answers("yes,ok");
    // Downloads run on the two workers, so each stage is held there: a
    // pump that took the version's reply could otherwise take the package
    // too, when its transfer ends while the reply is handled (a loaded
    // machine does that), and its staging would run before the checks.
    static std::atomic<int> holdversion{0}, holdstaging{0};
    struct releaser {
        ~releaser() { holdversion = holdstaging = 0; }
    } released;
    auto hold = [](void *flag) {
        const double end = sys_seconds() + 60.0;
        while (((std::atomic<int> *)flag)->load() && sys_seconds() < end)
            SDL_Delay(1);
    };
    auto holdboth = [&](std::atomic<int> &flag) {
        flag = 1;
        for (int i = 0; i < 2; i++)
            ASSERT_GE(sys_threadjob("hold", hold, &flag), 0);
    };
    auto anydone = [] {
        for (const sys_downloadslot &s : sys_downloads)
            if (s.url[0] && s.done.load())
                return true;
        return false;
    };
    update_check(0);
    ASSERT_EQ(sys_waituntil(anydone, 20.0, "version"), 1);
    // The reply and the Yes queue the package's transfer behind the holds.
    holdboth(holdversion);
    sys_downloadpump();
    EXPECT_EQ(update_state.querying, 0);
    const int slot = update_state.packageslot;
    ASSERT_NE(slot, -1);
    holdversion = 0;
    ASSERT_EQ(sys_waituntil([slot] { return sys_downloads[slot].done.load() != 0; }, 20.0, "package"), 1);
    holdboth(holdstaging);
    for (int frame = 0; frame < 30; frame++) {
        sys_downloadpump();
        EXPECT_EQ(update_takestaging(), 0);
    }
    EXPECT_EQ(update_state.downloaded, 0);
    EXPECT_EQ(update_state.packageslot, -1);
    EXPECT_FALSE(fs::exists(user.path / "list.tmp"));
    holdstaging = 0;
    int taken = 0;
    ASSERT_EQ(sys_waituntil([&] { return (taken = update_takestaging()) != 0; }, 60.0, "staging"), 1);
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(update_state.downloaded, 1);
    for (const auto &[name, bytes] : p.expect)
        EXPECT_EQ(filebytes(user.path / name), bytes) << name;
}

TEST_F(UpdateVersion, CheckGates)
{
    const char *querying = "Kerfmill is already querying for a new automatic update.";
    const char *downloading =
        "An automatic update is already being downloaded. You will be notified when the download has completed.";
    const char *downloaded = "An automatic update has already downloaded and will be installed after quitting Kerfmill.";
    struct Case {
        update_staterecord state;
        const char *text; // shown to a manual check, nullptr: a query starts
    } cases[] = {
        {{1, 0, 0, 0, -1}, querying},
        {{0, 0, 1, 0, 2}, downloading},
        {{0, 0, 1, 1, -1}, downloaded},
    };
    for (const Case &c : cases) {
        for (int32_t manual : {0, 1}) {
            SCOPED_TRACE(std::string(c.text) + (manual ? " manual" : " automatic"));
            update_state = c.state;
            testlog_capture log;
            update_check(manual);
            EXPECT_EQ(log.contains(std::string("msgbox seam: \"Automatic Update\" \"") + c.text), manual == 1);
            EXPECT_EQ(sys_downloadactive.load(), 0);
        }
    }
    // A stopped server: the manual check shows one box, the request's own
    // words and the cause, never a second one blaming the reply; the
    // automatic one shows nothing.
    snprintf(online_host, sizeof(online_host), "127.0.0.1:1");
    for (int32_t manual : {0, 1}) {
        update_state = {0, 0, 0, 0, -1};
        testlog_capture log;
        update_check(manual);
        ASSERT_TRUE(pumpall());
        EXPECT_EQ(log.count("msgbox seam:"), manual) << log.text();
        EXPECT_EQ(log.contains("msgbox seam: \"Auto Update\" \"Failed to download update version information.\n\n("),
                  manual == 1)
            << log.text();
        EXPECT_EQ(update_state.querying, 0);
    }
    testlog_capture log;
    update_state = {0, 0, 0, 0, -1};
    update_downloadfinished(7, 0, nullptr);
    EXPECT_TRUE(log.contains("[ ERROR ] update_downloadfinished: unknown download ID"));
    EXPECT_EQ(update_state.packageslot, -1);
    EXPECT_EQ(update_state.querying, 0);
}

} // namespace
