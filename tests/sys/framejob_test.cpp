// The queued-work record a frame takes results from: its phases as a real
// job on a worker goes through them, the owner's flag it keeps with them,
// a queue the pool refuses, and a job whose body throws.
#include "sys/framejob.h"

#include "sys/log.h"
#include "sys/main.h"
#include "sys/thread.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <stdexcept>

namespace {

std::atomic<int32_t> framejob_owner{0};
std::atomic<int> framejob_gate{0};
int framejob_result = 0;
sys_framejob framejob_record{.owner = &framejob_owner};

// Waits for the test's gate (bounded), then leaves its result and finishes.
void job_framejobtest(void *)
{
    for (int i = 0; i < 500 && !framejob_gate.load(); i++)
        SDL_Delay(10);
    framejob_result = 42;
    sys_finishframejob(framejob_record);
}

bool framejob_waitready()
{
    for (int i = 0; i < 500 && !sys_framejobready(framejob_record); i++)
        SDL_Delay(10);
    return sys_framejobready(framejob_record);
}

void job_framejobheld(void *) {}

void job_framejobthrows(void *)
{
    framejob_result = 1; // half made
    throw std::runtime_error("the job's own fault");
}

class FrameJob : public testing::Test {
protected:
    void SetUp() override
    {
        framejob_gate = 0, framejob_result = 0, framejob_owner = 0;
        framejob_record.phase = framejob_idle;
        sys_threadsinit();
    }
    void TearDown() override
    {
        framejob_gate = 1;
        sys_threadsquit();
        sys_threadsdone();
        sys_quit = 0;
    }
};

TEST_F(FrameJob, TheFrameTakesTheResultOnceAfterTheJobFinishes)
{
    sys_threadsstart(2);
    ASSERT_EQ(sys_queueframejob(framejob_record, "framejobtest", job_framejobtest, nullptr), 1);
    EXPECT_TRUE(sys_framejobbusy(framejob_record));
    EXPECT_TRUE(sys_framejobrunning(framejob_record));
    EXPECT_EQ(framejob_owner.load(), 1) << "the job owns what it reads while it runs";
    EXPECT_FALSE(sys_takeframejob(framejob_record)) << "nothing to take while it runs";
    framejob_gate = 1;
    ASSERT_TRUE(framejob_waitready());
    EXPECT_EQ(framejob_owner.load(), 0) << "a finished job reads nothing more";
    EXPECT_TRUE(sys_framejobbusy(framejob_record)) << "its result still waits";
    EXPECT_TRUE(sys_takeframejob(framejob_record));
    EXPECT_EQ(framejob_result, 42);
    EXPECT_FALSE(sys_takeframejob(framejob_record)) << "taken once";
    EXPECT_FALSE(sys_framejobbusy(framejob_record));
}

// A full job table refuses the queue: the record is idle again and owns
// nothing, so the next try starts over.
TEST_F(FrameJob, ARefusedQueueLeavesTheRecordIdle)
{
    testlog_capture quiet;
    for (int i = 0; i < sys_maxjobs; i++)
        ASSERT_GE(sys_threadjob("held", job_framejobheld, nullptr), 0) << i;
    EXPECT_EQ(sys_queueframejob(framejob_record, "framejobtest", job_framejobtest, nullptr), 0);
    EXPECT_FALSE(sys_framejobbusy(framejob_record));
    EXPECT_EQ(framejob_owner.load(), 0);
    sys_threadsstart(2);
    sys_threadsquit();
    EXPECT_EQ(framejob_result, 0) << "the refused job never ran";
}

// A body that throws finishes its record all the same, marked failed with
// the boundary's reason: the owner's flag is clear, the frame takes it once
// and knows its result is not to be used and why, and the next queue of the
// record starts clean.
TEST_F(FrameJob, AJobThatThrowsFinishesItsRecordAsFailed)
{
    testlog_capture log;
    sys_threadsstart(2);
    ASSERT_EQ(sys_queueframejob(framejob_record, "framejobthrows", job_framejobthrows, nullptr), 1);
    ASSERT_TRUE(framejob_waitready()) << "the owner would wait for good";
    EXPECT_EQ(framejob_owner.load(), 0) << "the failed job reads nothing more";
    EXPECT_TRUE(sys_takeframejob(framejob_record));
    EXPECT_TRUE(sys_framejobfailed(framejob_record));
    EXPECT_FALSE(sys_framejobbusy(framejob_record));
    EXPECT_TRUE(log.contains("sys_workerthread: job \"framejobthrows\" failed: the job's own fault")) << log.text();
    EXPECT_EQ(log.count("[ ERROR ]"), 0) << "the taker tells the user, with the record's reason";
    EXPECT_STREQ(framejob_record.reason, "the job's own fault");

    framejob_gate = 1;
    ASSERT_EQ(sys_queueframejob(framejob_record, "framejobtest", job_framejobtest, nullptr), 1);
    EXPECT_FALSE(sys_framejobfailed(framejob_record));
    EXPECT_STREQ(framejob_record.reason, "");
    ASSERT_TRUE(framejob_waitready());
    EXPECT_FALSE(sys_framejobfailed(framejob_record));
    EXPECT_TRUE(sys_takeframejob(framejob_record));
    EXPECT_EQ(framejob_result, 42);
    sys_notice n;
    while (sys_takenotice(&n)) {
    }
}

} // namespace
