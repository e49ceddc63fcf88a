// The queued-work record whose result a frame takes (see framejob.h). The
// phase is the flag the main thread and the worker go by: the worker's
// release as it finishes publishes everything it wrote (the failed mark
// too) to the frame's acquire that sees it.
#include "sys/framejob.h"

#include "sys/thread.h"

#include <cstdio>

void (*sys_handedover)(const char *job) = nullptr;

// The failure action of every frame job: the record finishes, failed, as
// its job would have finished it. A job that finished its record before it
// threw has handed it to the frame already, which may have queued the next.
static void framejob_fail(void *record)
{
    sys_framejob &job = *(sys_framejob *)record;
    if (job.phase.load(std::memory_order_acquire) != framejob_running)
        return;
    snprintf(job.reason, sizeof(job.reason), "%s", sys_reason("its work failed"));
    job.failed.store(1, std::memory_order_relaxed);
    sys_finishframejob(job);
}

int sys_queueframejob(sys_framejob &job, const char *name, void (*function)(void *), void *argument,
                      int (*queue)(const char *, void (*)(void *), void *))
{
    if (job.owner)
        job.owner->store(1, std::memory_order_release);
    job.failed.store(0, std::memory_order_relaxed);
    job.reason[0] = 0;
    job.phase.store(framejob_running, std::memory_order_release);
    const sys_failingjobs failing(framejob_fail, &job);
    if (queue(name, function, argument) >= 0)
        return 1;
    job.phase.store(framejob_idle, std::memory_order_release);
    if (job.owner)
        job.owner->store(0, std::memory_order_release);
    return 0;
}

// The owner's flag goes first: once the frame sees the record finished it
// may queue the next job, whose flag a late clear would wipe.
void sys_finishframejob(sys_framejob &job)
{
    if (job.owner)
        job.owner->store(0, std::memory_order_release);
    job.phase.store(framejob_finished, std::memory_order_release);
}

bool sys_framejobbusy(const sys_framejob &job)
{
    return job.phase.load(std::memory_order_acquire) != framejob_idle;
}

bool sys_framejobrunning(const sys_framejob &job)
{
    return job.phase.load(std::memory_order_acquire) == framejob_running;
}

bool sys_framejobready(const sys_framejob &job)
{
    return job.phase.load(std::memory_order_acquire) == framejob_finished;
}

bool sys_framejobfailed(const sys_framejob &job)
{
    return job.phase.load(std::memory_order_acquire) != framejob_running &&
           job.failed.load(std::memory_order_relaxed);
}

bool sys_takeframejob(sys_framejob &job)
{
    int32_t finished = framejob_finished;
    return job.phase.compare_exchange_strong(finished, framejob_idle, std::memory_order_acq_rel);
}
