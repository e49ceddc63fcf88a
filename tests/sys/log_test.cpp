// Log lines, the console ring, status de-duplication and the error throttle.
#include "sys/log.h"

#include "sys/config.h"
#include "sys/frame.h"
#include "sys/mem.h"
#include "sys/thread.h"
#include "testlog.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// A fresh console ring for each test.
class Console : public testing::Test {
protected:
    // Each test gets its own ring, and a failed allocation stops the test before any line is
    // logged.
    void SetUp() override { ASSERT_TRUE(con_alloc()); }
    void TearDown() override { con_free(); }
    // The ring index wraps by modulo, so a line number n and n + sys_consolelines read the same
    // slot; tests pass absolute counts and let this fold them.
    static std::string line(uint32_t n) { return sys_console[n % sys_consolelines]; }
};

TEST_F(Console, SplitsAtNewlines)
{
    struct Case {
        const char *message;
        int lines;
    };
    const Case cases[] = {
        {"alpha\nbeta", 2},
        {"alpha\n\n\nbeta", 2},
        {"alpha\nbeta\n", 2},
        {"alpha", 1},
    };
    // Runs of newlines and a trailing newline add no empty lines, so "alpha\n\n\nbeta" and
    // "alpha\nbeta\n" both give two lines.
    for (const Case &c : cases) {
        // sys_consolecount counts every line ever added, so the difference is this message's lines
        // even after the ring wraps.
        uint32_t before = sys_consolecount;
        sys_log("%s", c.message);
        ASSERT_EQ(sys_consolecount - before, (uint32_t)c.lines) << c.message;
        std::string first = line(before);
        // The first piece carries the time stamp and a blank.
        EXPECT_EQ(first.substr(first.find(' ') + 1), "alpha") << c.message;
        if (c.lines == 2)
            EXPECT_EQ(line(before + 1), "beta") << c.message;
    }
}

TEST_F(Console, WrapsAfter4096Lines)
{
    // After "first" and sys_consolelines - 1 fillers the ring is exactly full, with "first" still
    // in slot start.
    uint32_t start = sys_consolecount;
    sys_log("first");
    for (int i = 1; i < sys_consolelines; i++)
        sys_log("filler %d", i);
    EXPECT_NE(line(start).find("first"), std::string::npos);
    // This is line start + sys_consolelines, which folds onto the slot of "first" and overwrites
    // it while "filler 1" stays next to it.
    sys_log("replacement");
    EXPECT_NE(line(start).find("replacement"), std::string::npos);
    EXPECT_NE(line(start + 1).find("filler 1"), std::string::npos);
}

TEST(Log, LineStartsWithTimeStamp)
{
    testlog_capture cap;
    sys_log("hello %d", 42);
    std::string t = cap.text();
    double stamp = 0;
    char word[16] = {};
    int value = 0;
    // Three fields matched in this order prove the stamp comes first, read as a number, and the
    // formatted text follows it.
    ASSERT_EQ(sscanf(t.c_str(), "%lf %15s %d", &stamp, word, &value), 3) << t;
    EXPECT_STREQ(word, "hello");
    EXPECT_EQ(value, 42);
    EXPECT_NE(t.find('.'), std::string::npos);
}

TEST(Log, OverlongLineIsCutNotOverrun)
{
    testlog_capture cap;
    // 5000 characters are far past the line limit, so the captured text must stop at
    // sys_loglinemax.
    std::string big(5000, 'k');
    sys_log("%s", big.c_str());
    std::string t = cap.text();
    EXPECT_EQ(t.size(), (size_t)sys_loglinemax); // 2,047 characters and the newline
}

TEST(Log, DebugLogFollowsFlag)
{
    testlog_capture cap;
    // The flag is saved and put back so later tests see the setting they started with.
    int32_t saved = cfg_geti(cfg_debuginfo);
    cfg_seti(cfg_debuginfo, 0);
    sys_debuglog("hidden detail");
    cfg_seti(cfg_debuginfo, 1);
    sys_debuglog("shown detail");
    cfg_seti(cfg_debuginfo, saved);
    EXPECT_FALSE(cap.contains("hidden detail"));
    // A shown debug line carries the ">> " prefix before its text.
    EXPECT_TRUE(cap.contains(">> shown detail"));
}

TEST(Log, StatusLogsOnlyChanges)
{
    testlog_capture cap;
    sys_status("...toolpath calculated (%.2fs)", 1.5);
    float first = sys_statustime;
    // The short delay lets the clock move, so the repeated status can be seen to refresh
    // sys_statustime although it logs nothing.
    SDL_Delay(2);
    sys_status("...toolpath calculated (%.2fs)", 1.5);
    EXPECT_EQ(cap.count("[ STATUS ] ...toolpath calculated (1.50s)"), 1);
    EXPECT_GT(sys_statustime, first);
    EXPECT_STREQ(sys_statustext, "...toolpath calculated (1.50s)");
    // A different text logs again, so the total of status lines becomes 2.
    sys_status("calculating");
    EXPECT_EQ(cap.count("[ STATUS ]"), 2);
}

TEST(Log, ErrorBoxAtMostOncePerSecond)
{
    testlog_capture cap;
    double saved = sys_time;
    struct Step {
        double time;
        bool box;
    };
    // 100.5 is within a second of the box at 100.0 and gets none; 101.7 gets one; the repeat at
    // 101.7 gets none.
    const Step steps[] = {{100.0, true}, {100.5, false}, {101.7, true}, {101.7, false}};
    for (const Step &s : steps) {
        int before = cap.count("sys_messagebox \"Error\"");
        sys_time = s.time;
        sys_error("spindle %s", "stalled");
        EXPECT_EQ(cap.count("sys_messagebox \"Error\"") - before, s.box ? 1 : 0) << s.time;
    }
    sys_time = saved;
    // The throttle only holds back boxes; every one of the four errors is still logged.
    EXPECT_EQ(cap.count("[ ERROR ] spindle stalled"), 4);
}

// Empties the notice queue and returns how many it held, so a test can start from nothing and
// count what it caused.
static int log_drainnotices()
{
    sys_notice n;
    int count = 0;
    while (sys_takenotice(&n))
        count++;
    return count;
}

// A box is only opened by the main thread with no lock held; everywhere else
// the error waits as a notice for the next frame.
TEST(Log, ErrorBoxOnlyOnTheMainThreadWithoutLocks)
{
    testlog_capture cap;
    double saved = sys_time;
    log_drainnotices();
    int lock = sys_createmutex();
    ASSERT_GE(lock, 0);
    struct Case {
        const char *where;
        bool worker, locked, boxnow;
    };
    const Case cases[] = {
        {"another thread", true, false, false},
        {"main thread holding a lock", false, true, false},
        {"main thread", false, false, true},
    };
    // Errors 5 s apart (205, 210, 215) keep the one-second throttle from hiding a box.
    double t = 200.0;
    for (const Case &c : cases) {
        sys_time = t += 5.0;
        int boxes = cap.count("sys_messagebox \"Error\"");
        auto report = [&] {
            // Index -1 in the unlocked cases means the guard takes no lock.
            sys_mutexguard g(c.locked ? lock : -1);
            sys_error("probe lost (%s)", c.where);
        };
        if (c.worker)
            std::thread(report).join();
        else
            report();
        EXPECT_EQ(cap.count("sys_messagebox \"Error\"") - boxes, c.boxnow ? 1 : 0) << c.where;
        sys_notice n{};
        // Each case yields either a box now or exactly one notice, never both.
        EXPECT_EQ(sys_takenotice(&n), c.boxnow ? 0 : 1) << c.where;
        if (!c.boxnow) {
            EXPECT_STREQ(n.caption, "Error") << c.where;
            EXPECT_EQ(n.icon, 6) << c.where;
            EXPECT_EQ(std::string(n.text), std::string("probe lost (") + c.where + ")");
        }
    }
    // Every guard released its lock when its scope ended.
    EXPECT_EQ(sys_heldmutexes(), 0);
    sys_destroymutex(lock);
    sys_time = saved;
}

// Errors of one frame on many threads at once still get one box between
// them: the throttle's test and update cannot interleave.
TEST(Log, RacingErrorsShareOneBox)
{
    testlog_capture cap;
    double saved = sys_time;
    log_drainnotices();
    constexpr int rounds = 40, threads = 8;
    int extra = 0;
    for (int r = 0; r < rounds; r++) {
        // Rounds 2 s apart give each round its own chance at a box.
        sys_time = 1000.0 + 2.0 * r;
        std::atomic<int> ready{0};
        std::vector<std::thread> pool;
        for (int i = 0; i < threads; i++)
            pool.emplace_back([&] {
                ready.fetch_add(1);
                while (ready.load() < threads)
                    std::this_thread::yield();
                sys_error("coolant low");
            });
        for (std::thread &t : pool)
            t.join();
        // Each round must leave exactly one notice; extra sums any surplus or shortfall across
        // rounds.
        extra += log_drainnotices() - 1;
    }
    EXPECT_EQ(extra, 0);
    EXPECT_EQ(cap.count("[ ERROR ] coolant low"), rounds * threads);
    // None of these threads is the main thread, so no box opens and only notices remain.
    EXPECT_EQ(cap.count("sys_messagebox"), 0);
    sys_time = saved;
}

// A broken log slot is reported on standard output with the line; a
// process that never opened a log (-1) prints nothing.
TEST(Log, MissingLogFileGoesToStandardOutput)
{
    struct Case {
        int slot;
        const char *expect; // null: nothing printed
    };
    const Case cases[] = {
        {-1, nullptr},
        {-2, "!!! file_print: invalid index -2 ("},
        {64, "!!! file_print: invalid index 64 ("},
        {5, "!!! file_print: index 5 not open ("},
    };
    // A file table is made only when none exists, and only then freed at the end.
    bool owntable = !sys_files;
    if (owntable)
        file_tablealloc();
    int saved = sys_logfile;
    for (const Case &c : cases) {
        sys_logfile = c.slot;
        testing::internal::CaptureStdout();
        sys_log("lost line");
        std::string out = testing::internal::GetCapturedStdout();
        if (!c.expect) {
            EXPECT_EQ(out, "") << c.slot;
            continue;
        }
        EXPECT_NE(out.find(c.expect), std::string::npos) << out;
        // The lost line appears inside the report, closed by ")".
        EXPECT_NE(out.find("lost line)"), std::string::npos) << out;
    }
    sys_logfile = saved;
    if (owntable)
        file_tablefree();
}
