// Test helper: a suite whose tests share a pool of worker threads, started
// before the first test and joined after the last, as the program's start-up
// and shutdown do, so that banded work really runs on workers. A pool of 0
// starts nothing.
#pragma once
#include "img/image.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "sys/thread.h"

#include <gtest/gtest.h>

#include <iterator>

// The locks start-up makes before any worker runs, made when the suite has
// none: workers and the test's thread allocate, log, set the status line and
// claim image slots together. Only the locks made here are destroyed here.
inline int *const workerpool_locks[] = {&sys_memmutex, &sys_logmutex, &sys_statusmutex, &img_mutex};
inline bool workerpool_madelock[std::size(workerpool_locks)] = {};

// For a suite that runs the program's work on threads of its own, without
// the pool (and so without its mutex-table reset).
inline void workerpool_makelocks()
{
    for (size_t i = 0; i < std::size(workerpool_locks); i++)
        if (*workerpool_locks[i] < 0) {
            sys_holdmutex(workerpool_locks[i]);
            workerpool_madelock[i] = true;
        }
}

inline void workerpool_droplocks()
{
    for (size_t i = 0; i < std::size(workerpool_locks); i++)
        if (workerpool_madelock[i]) {
            sys_destroymutex(*workerpool_locks[i]);
            *workerpool_locks[i] = -1;
            workerpool_madelock[i] = false;
        }
}

inline void workerpool_start(int workers)
{
    sys_threadsinit();
    workerpool_makelocks();
    sys_threadsstart(workers);
}

inline void workerpool_stop()
{
    sys_threadsquit();
    sys_threadsdone();
    workerpool_droplocks();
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
