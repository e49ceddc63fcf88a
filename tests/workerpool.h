// Test helper: a suite whose tests share a pool of worker threads, started
// before the first test and joined after the last, as the program's start-up
// and shutdown do, so that banded work really runs on workers. A pool of 0
// starts nothing.
#pragma once
#include "sys/mem.h"
#include "sys/thread.h"

#include <gtest/gtest.h>

// The allocator's lock, made as start-up makes it when the suite has none:
// workers and the test's thread allocate together.
inline bool workerpool_ownsmemlock = false;

inline void workerpool_start(int workers)
{
    sys_threadsinit();
    if (sys_memmutex < 0) {
        sys_memmutex = sys_createmutex();
        workerpool_ownsmemlock = true;
    }
    sys_threadsstart(workers);
}

inline void workerpool_stop()
{
    sys_threadsquit();
    sys_threadsdone();
    if (workerpool_ownsmemlock) {
        sys_destroymutex(sys_memmutex);
        sys_memmutex = -1;
        workerpool_ownsmemlock = false;
    }
}

template <int workers> class WorkerPoolTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if constexpr (workers > 0)
            workerpool_start(workers);
    }
    static void TearDownTestSuite()
    {
        if constexpr (workers > 0)
            workerpool_stop();
    }
};
