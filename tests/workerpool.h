// Test helper: a suite whose tests share a pool of worker threads, started
// before the first test and joined after the last, as the program's start-up
// and shutdown do, so that banded work really runs on workers. A pool of 0
// starts nothing.
#pragma once
#include "sys/log.h"
#include "sys/mem.h"
#include "sys/thread.h"

#include <gtest/gtest.h>

// The allocator's and the status line's locks, made as start-up makes them
// when the suite has none: workers and the test's thread allocate and set
// the status line together.
inline int *const workerpool_locks[] = {&sys_memmutex, &sys_statusmutex};
inline bool workerpool_madelock[2] = {};

inline void workerpool_start(int workers)
{
    sys_threadsinit();
    for (int i = 0; i < 2; i++)
        if (*workerpool_locks[i] < 0) {
            *workerpool_locks[i] = sys_createmutex();
            workerpool_madelock[i] = true;
        }
    sys_threadsstart(workers);
}

inline void workerpool_stop()
{
    sys_threadsquit();
    sys_threadsdone();
    for (int i = 0; i < 2; i++)
        if (workerpool_madelock[i]) {
            sys_destroymutex(*workerpool_locks[i]);
            *workerpool_locks[i] = -1;
            workerpool_madelock[i] = false;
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
