// The worker pool, the job queue and the mutex table.
#include "sys/thread.h"

#include "sys/frame.h"
#include "sys/log.h"
#include "sys/main.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

static std::atomic<int> job_runs{0};

static void job_count(void *)
{
    job_runs.fetch_add(1);
}

static void job_slowcount(void *)
{
    SDL_Delay(2);
    job_runs.fetch_add(1);
}

// A pool of workers for one test; the test may leave it unstarted.
class Pool : public testing::Test {
protected:
    void SetUp() override
    {
        job_runs = 0;
        sys_threadsinit();
    }
    void TearDown() override
    {
        sys_threadsquit();
        sys_threadsdone();
        sys_quit = 0;
    }
};

TEST(Workers, CountIsClampedTo2Through64)
{
    struct Case {
        int cpus, workers;
    };
    const Case cases[] = {{0, 2}, {1, 2}, {2, 2}, {8, 8}, {64, 64}, {80, 64}, {128, 64}};
    for (const Case &c : cases)
        EXPECT_EQ(sys_workersfor(c.cpus), c.workers) << c.cpus;
}

TEST_F(Pool, RunsManyShortJobsReusingRingSlots)
{
    sys_threadsstart(4);
    for (int i = 0; i < 1500; i++) {
        // Keep fewer than 1,024 outstanding, as callers must.
        while (sys_jobspending.load() >= 1000)
            SDL_Delay(0);
        ASSERT_GE(sys_threadjob("count", job_count, nullptr), 0) << i;
    }
    sys_threadsquit();
    EXPECT_EQ(job_runs.load(), 1500);
    EXPECT_EQ(sys_jobspending.load(), 0);
}

TEST_F(Pool, JobsQueuedBeforeQuitStillRun)
{
    sys_threadsstart(2);
    for (int i = 0; i < 40; i++)
        ASSERT_GE(sys_threadjob("slow", job_slowcount, nullptr), 0);
    sys_threadsquit();
    EXPECT_EQ(job_runs.load(), 40);
}

TEST_F(Pool, FullTableReportsEveryRecordAndRefuses)
{
    // No workers yet: every queued job stays queued.
    for (int i = 0; i < sys_maxjobs; i++)
        ASSERT_GE(sys_threadjob("held", job_count, nullptr), 0) << i;
    {
        testlog_capture cap;
        EXPECT_EQ(sys_threadjob("one too many", job_count, nullptr), -1);
        EXPECT_EQ(cap.count("job["), sys_maxjobs);
        EXPECT_TRUE(cap.contains("job[0]:held thrd:NULL spawn:")) << "every record is held";
        EXPECT_TRUE(cap.contains("job[1023]:held thrd:NULL"));
        EXPECT_TRUE(cap.contains("[ ERROR ] sys_threadjob: threaded jobs overflow!"));
    }
    sys_threadsstart(2);
    sys_threadsquit();
    EXPECT_EQ(job_runs.load(), sys_maxjobs);
}

TEST_F(Pool, RefusedJobRunsOnCallerWhenAsked)
{
    sys_quit = 1;
    EXPECT_EQ(sys_threadjob("late", job_count, nullptr), -1);
    EXPECT_EQ(job_runs.load(), 0);
    EXPECT_EQ(sys_threadjobrun("late", job_count, nullptr), -1);
    EXPECT_EQ(job_runs.load(), 1);
}

// Jobs that hold their worker until the test opens the gate, or at most
// 30 s, so that a failing test still ends.
static std::atomic<bool> job_gate{false};

static void job_waitgate(void *)
{
    for (int i = 0; i < 3000 && !job_gate.load(); i++)
        SDL_Delay(10);
    job_runs.fetch_add(1);
}

// Waits up to 30 s for the pending count to reach want.
static bool pool_pendingreaches(int want)
{
    for (int i = 0; i < 3000 && sys_jobspending.load() != want; i++)
        SDL_Delay(10);
    return sys_jobspending.load() == want;
}

TEST_F(Pool, IdleWorkersFollowPendingJobs)
{
    job_gate = false;
    sys_threadsstart(3);
    EXPECT_EQ(sys_idleworkers(), 3);
    // Held jobs, running or queued, each take one worker off the idle count,
    // which never goes below 0.
    const int want[] = {2, 1, 0, 0};
    for (int i = 0; i < 4; i++) {
        ASSERT_GE(sys_threadjob("held", job_waitgate, nullptr), 0) << i;
        EXPECT_EQ(sys_idleworkers(), want[i]) << (i + 1) << " held jobs";
    }
    job_gate = true;
    ASSERT_TRUE(pool_pendingreaches(0));
    EXPECT_EQ(job_runs.load(), 4);
    EXPECT_EQ(sys_idleworkers(), 3);
    sys_threadsquit();
    EXPECT_EQ(sys_idleworkers(), 0);
}

// Jobs queued before the pool starts run on the first workers while the
// later ones are still being started and counted; banded work asks the idle
// count from such a job, so it must read a count, never a half-made one.
static std::atomic<int> job_idlelow{0}, job_idlehigh{0};

static void job_readidle(void *)
{
    const int idle = sys_idleworkers();
    for (int low = job_idlelow.load(); idle < low && !job_idlelow.compare_exchange_weak(low, idle);) {
    }
    for (int high = job_idlehigh.load(); idle > high && !job_idlehigh.compare_exchange_weak(high, idle);) {
    }
    SDL_Delay(1);
    job_runs.fetch_add(1);
}

TEST_F(Pool, IdleCountReadsWhileThePoolStarts)
{
    const int jobs = 64, workers = 8;
    job_idlelow = workers, job_idlehigh = 0;
    for (int i = 0; i < jobs; i++)
        ASSERT_GE(sys_threadjob("idle", job_readidle, nullptr), 0) << i;
    sys_threadsstart(workers);
    ASSERT_TRUE(pool_pendingreaches(0));
    EXPECT_EQ(job_runs.load(), jobs);
    EXPECT_GE(job_idlelow.load(), 0);
    EXPECT_LE(job_idlehigh.load(), workers);
}

// Bursts queued while every worker sleeps, then drained: each burst has to
// wake the sleepers. A queuing call that blocks, or a wake-up that sleeps
// through its jobs for good, ends the loop at its bound.
TEST_F(Pool, BurstsWakeSleepingWorkers)
{
    sys_threadsstart(4);
    for (int round = 0; round < 300; round++) {
        for (int i = 0; i < 1 + round % 6; i++)
            ASSERT_GE(sys_threadjob("burst", job_count, nullptr), 0) << round;
        ASSERT_TRUE(pool_pendingreaches(0)) << round;
        if (round % 50 == 0)
            SDL_Delay(150); // past the idle time-out: all four asleep again
    }
    sys_threadsquit();
    int want = 0;
    for (int round = 0; round < 300; round++)
        want += 1 + round % 6;
    EXPECT_EQ(job_runs.load(), want);
}

TEST_F(Pool, QuitLogsEveryWorker)
{
    testlog_capture cap;
    sys_threadsstart(2);
    sys_threadsquit();
    EXPECT_TRUE(cap.contains("starting thread00..."));
    EXPECT_TRUE(cap.contains("sys_threadsquit: killing worker threads..."));
    EXPECT_TRUE(cap.contains("thread[1] job[-1]"));
    EXPECT_TRUE(cap.contains("thread01 returned"));
    EXPECT_EQ(cap.count(" returning..."), 2);
}

TEST_F(Pool, MutexIdsAreFirstFreeSlots)
{
    sys_destroymutexes(); // what earlier tests of the process made
    int a = sys_createmutex();
    int b = sys_createmutex();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    sys_destroymutex(a);
    EXPECT_EQ(sys_createmutex(), 0);
    for (int i = 2; i < sys_maxmutexes; i++)
        ASSERT_EQ(sys_createmutex(), i);
    EXPECT_EQ(sys_createmutex(), -1);
    // -1 and empty slots are "no mutex".
    sys_lockmutex(-1);
    sys_unlockmutex(-1);
    sys_destroymutex(-1);
    sys_lockmutex(sys_maxmutexes);
    sys_destroymutexes();
    EXPECT_EQ(sys_createmutex(), 0);
    sys_destroymutexes();
}

// Tests start the queue once per fixture: a second start keeps the
// subsystems' mutexes, and a number kept after its slot went to another
// holder is never taken for that holder's mutex (two subsystems would then
// lock one mutex, in either order).
TEST_F(Pool, StartingTheQueueAgainKeepsEachHoldersMutex)
{
    int mine = -1, other = -1;
    ASSERT_GE(sys_holdmutex(&mine), 0);
    const int first = mine;
    sys_threadsinit();
    EXPECT_EQ(sys_holdmutex(&mine), first) << "a subsystem started again keeps its mutex";
    sys_destroymutex(first); // and mine keeps the number, as a stopped subsystem might
    ASSERT_EQ(sys_holdmutex(&other), first);
    EXPECT_NE(sys_holdmutex(&mine), first) << "the other holder's mutex is not shared";
    EXPECT_GE(mine, 0);
    sys_destroymutexes();
}

static int guarded_total = 0;

static void job_guardedadd(void *arg)
{
    int id = *(int *)arg;
    for (int i = 0; i < 1000; i++) {
        sys_mutexguard g(id);
        guarded_total++;
    }
}

TEST_F(Pool, TableMutexSerialisesWorkers)
{
    int id = sys_createmutex();
    guarded_total = 0;
    sys_threadsstart(4);
    for (int i = 0; i < 8; i++)
        sys_threadjob("add", job_guardedadd, &id);
    sys_threadsquit();
    EXPECT_EQ(guarded_total, 8000);
    sys_destroymutexes();
}

// A worker borrowing the frame mutex step by step, letting it go and taking
// it again at once, as a long GPU job on a worker does.
static std::atomic<int> borrow_steps{0};
static std::atomic<int> borrow_stop{0};

static void job_borrowframe(void *)
{
    while (!borrow_stop.load()) {
        sys_lockframeworker();
        borrow_steps.fetch_add(1);
        const double until = sys_seconds() + 2e-5; // the step's work
        while (sys_seconds() < until) {
        }
        sys_unlockmutex(sys_framemutex);
    }
}

// A frame waiting for the frame mutex gets it once the worker's current
// step ends, not after however many steps the worker happens to win. The
// median over many frames is taken: a frame thread put off the processor
// between its count and its wait may see more steps pass.
TEST_F(Pool, AWaitingFrameTakesTheFrameMutexAheadOfABorrowingWorker)
{
    sys_holdmutex(&sys_framemutex);
    borrow_steps = 0;
    borrow_stop = 0;
    sys_threadsstart(2);
    ASSERT_GE(sys_threadjob("borrowframe", job_borrowframe, nullptr), 0);
    const double start = sys_seconds();
    while (borrow_steps.load() < 10 && sys_seconds() < start + 10.0)
        SDL_Delay(1);
    ASSERT_GE(borrow_steps.load(), 10) << "the worker never ran";
    std::vector<int> passed;
    for (int f = 0; f < 101; f++) {
        const int before = borrow_steps.load();
        sys_lockframe();
        passed.push_back(borrow_steps.load() - before);
        sys_unlockmutex(sys_framemutex);
        SDL_Delay(1);
    }
    borrow_stop = 1;
    sys_threadsquit();
    std::sort(passed.begin(), passed.end());
    EXPECT_LE(passed[50], 1) << "steps the worker took while a frame waited, median";
    sys_destroymutexes();
    sys_framemutex = -1;
}

// Jobs whose bodies throw, each kind a program meets: a refused allocation,
// a library's error, and a throw of something that is no exception at all,
// after taking a table mutex twice and the workers' context by hand. The boundary every job runs in ends each as a failure
// logged with its name and reason, lets go of what it held, runs its owner's
// failure action and frees its record; the workers go on with the next jobs.
struct thrower_case {
    const char *name;
    job_function body;
    const char *reason;
    const char *letgo; // a line of what the boundary let go of; null for nothing
};

static int throw_mutex = -1;
static std::atomic<int> throw_failures{0};

// What operator new throws when the system refuses (the sanitizer build
// would stop the process at a real refusal).
static void job_throwbadalloc(void *)
{
    throw std::bad_alloc();
}


static void job_throwruntime(void *)
{
    throw std::runtime_error("the reason the library gave");
}

static void job_throwheld(void *)
{
    sys_lockmutex(throw_mutex);
    sys_lockmutex(throw_mutex);
    sys_makecurrent(1);
    throw 7;
}

static void job_failedowner(void *argument)
{
    throw_failures.fetch_add(*(int *)argument);
}

static void job_takesmutex(void *)
{
    sys_lockmutex(throw_mutex);
    sys_lockmutex(sys_framemutex);
    sys_unlockmutex(sys_framemutex);
    sys_unlockmutex(throw_mutex);
    job_runs.fetch_add(1);
}

TEST_F(Pool, AJobThatThrowsFailsAloneAndTheWorkersGoOn)
{
    const thrower_case cases[] = {
        {"throwsbadalloc", job_throwbadalloc, "out of memory (a refused allocation)", nullptr},
        {"throwsruntime", job_throwruntime, "the reason the library gave", nullptr},
        {"throwsheld", job_throwheld, "an exception of no known kind", "job \"throwsheld\" left mutex #"},
    };
    throw_mutex = sys_createmutex();
    sys_holdmutex(&sys_framemutex);
    throw_failures = 0;
    sys_threadsstart(2);
    for (const thrower_case &c : cases) {
        SCOPED_TRACE(c.name);
        testlog_capture log;
        int weight = 1;
        int slot = -1;
        {
            const sys_failingjobs failing(job_failedowner, &weight);
            slot = sys_threadjob(c.name, c.body, nullptr);
        }
        ASSERT_GE(slot, 0);
        ASSERT_GE(sys_threadjob("after", job_takesmutex, nullptr), 0) << "queued without a failure action";
        ASSERT_TRUE(pool_pendingreaches(0)) << "a thrower or the job after it never ended";
        EXPECT_TRUE(log.contains(std::string("sys_workerthread: job \"") + c.name + "\" failed: " + c.reason))
            << log.text();
        EXPECT_FALSE(log.contains("[ ERROR ]")) << "the owner's failure action tells the user, not the boundary";
        if (c.letgo) {
            EXPECT_TRUE(log.contains(c.letgo)) << log.text();
            EXPECT_TRUE(log.contains("left the workers' context held: released")) << log.text();
        }
        EXPECT_EQ(sys_jobs[slot].function.load(), nullptr) << "the record is free again";
        EXPECT_EQ(sys_jobs[slot].worker.load(), nullptr);
        EXPECT_GE(sys_jobs[slot].end.load(), sys_jobs[slot].start.load());
    }
    EXPECT_EQ(throw_failures.load(), 3) << "each owner's failure action ran once";
    EXPECT_EQ(job_runs.load(), 3) << "the jobs after them ran, the held mutexes let go";

    // A job the queue refuses runs on its caller, inside the same boundary.
    sys_quit = 1;
    testlog_capture log;
    EXPECT_EQ(sys_threadjobrun("refusedthrows", job_throwruntime, nullptr), -1);
    EXPECT_TRUE(log.contains("sys_threadjobrun: job \"refusedthrows\" failed: the reason the library gave"));
    EXPECT_STREQ(sys_reason(""), "the reason the library gave") << "the caller's refusal";
    EXPECT_EQ(sys_heldmutexes(), 0);
    sys_clearreason();
    sys_quit = 0;
    sys_threadsquit();
    sys_destroymutexes();
    sys_framemutex = -1;
    throw_mutex = -1;
    sys_notice n;
    while (sys_takenotice(&n)) {
    }
}

// What a job may leave on its worker, and the ways a job ends without its
// body returning: a refusal by the queue runs the job's failure action on
// the queuer, once, with the refusal's reason and no box of the boundary's;
// a worker's thread_local state that a job set and did not clear (it threw
// first) is reset before the next job on that worker; a thread of a
// library's own runs its body inside the same boundary, and its throw ends
// that body alone.
static thread_local int pool_mode = 0;
static const int pool_modereset = sys_jobresets([] { pool_mode = 0; });
static std::atomic<int> pool_modeseen{-1};
static std::atomic<int> pool_failed{0};
static std::string pool_failreason;

static void job_setsmodeandthrows(void *)
{
    pool_mode = 7;
    throw std::runtime_error("half way");
}

static void job_readsmode(void *)
{
    pool_modeseen = pool_mode;
}

static void job_ownerfailed(void *)
{
    pool_failreason = sys_reason("");
    pool_failed.fetch_add(1);
    sys_notify("Owner", 4, pool_failreason.c_str());
}

TEST_F(Pool, AJobThatEndsUnreturnedLeavesItsWorkerAndItsOwnerClean)
{
    ASSERT_EQ(pool_modereset, 1);
    sys_threadsstart(1);
    pool_failed = 0;
    {
        testlog_capture log;
        ASSERT_GE(sys_threadjob("setsmode", job_setsmodeandthrows, nullptr, {job_ownerfailed, nullptr}), 0);
        ASSERT_GE(sys_threadjob("readsmode", job_readsmode, nullptr), 0);
        ASSERT_TRUE(pool_pendingreaches(0));
        EXPECT_EQ(pool_modeseen.load(), 0) << "the next job on the worker found the thrower's mode";
        EXPECT_EQ(pool_failed.load(), 1);
        EXPECT_EQ(pool_failreason, "half way");
        EXPECT_EQ(log.count("[ ERROR ]"), 0) << "the owner's action tells the user";
    }
    {
        testlog_capture log;
        sys_quit = 1;
        EXPECT_EQ(sys_threadjob("refused", job_count, nullptr, {job_ownerfailed, nullptr}), -1);
        sys_quit = 0;
        EXPECT_EQ(pool_failed.load(), 2) << "a refused job's owner sees it end";
        EXPECT_EQ(pool_failreason, "the program is quitting");
        EXPECT_EQ(job_runs.load(), 0);
        EXPECT_EQ(log.count("[ ERROR ]"), 0);
        // The user asked to quit: the owner's box is logged, not shown.
        EXPECT_FALSE(log.contains("sys_messagebox \"Owner\"")) << log.text();
        EXPECT_TRUE(log.contains("not shown while quitting: Owner: the program is quitting")) << log.text();
    }
    testlog_capture log;
    std::atomic<int> guarded{-1};
    std::thread helper([&guarded] { guarded = sys_threadguarded("helper", job_throwruntime, nullptr); });
    helper.join();
    EXPECT_EQ(guarded.load(), 0);
    EXPECT_TRUE(log.contains("[ ERROR ] sys_threadguarded: job \"helper\" failed: the reason the library gave"));
    sys_notice n;
    while (sys_takenotice(&n)) {
    }
}
