// Queued work whose result a frame takes: one record, the same for every
// such job (the G-code export, the update staging, the drawing loader). The
// main thread fills the job's own data and queues it; the job fills its
// result and finishes last; the frame that finds it finished takes the
// result, and the record is idle again. A new job of this kind copies this
// record by name instead of writing its own phases and take. A job whose
// body throws finishes its record all the same, marked failed, so that its
// owner takes a failure rather than waiting for good. A job that hands over
// through a flag or slot of its own ends with sys_handover.
#pragma once
#include "sys/log.h"
#include "sys/thread.h"

#include <atomic>
#include <cstdint>
#include <type_traits>

// The seam of sys_handover, null in the program: called on the worker right
// after the hand-over, with the job's name. A test holds the worker there
// and looks at what the window would see at that moment.
extern void (*sys_handedover)(const char *job);

enum sys_jobphase : int32_t {
    framejob_idle,     // nothing queued, no result waiting
    framejob_running,  // queued or running on a worker
    framejob_finished, // the result is ready for the frame to take
};

struct sys_framejob {
    std::atomic<int32_t> phase{framejob_idle};
    // The busy table's flag of the kind of work the job is while it runs,
    // null for none: set as it is queued and cleared as it finishes, so that
    // no caller keeps a second flag for the same job by hand.
    std::atomic<int32_t> *owner = nullptr;
    // Set when the job's body threw (the job queue's boundary finished the
    // record): what the job was to leave is missing or half made. Cleared
    // when the record is queued again.
    std::atomic<int32_t> failed{0};
    // Why it failed, in the boundary's words (sys_reason on the worker as
    // the body threw): the taker tells the user in its own box with it.
    char reason[sys_reasonmax] = {};
};

// Queues function(argument) under name through queue (the worker pool's,
// or a caller's seam of the same shape): 1, the record running; 0 when it
// is refused, the record idle again (the caller says why it failed). A body
// that throws finishes the record as failed (sys_framejobfailed).
int sys_queueframejob(sys_framejob &job, const char *name, void (*function)(void *), void *argument,
                      int (*queue)(const char *name, void (*function)(void *), void *argument) = sys_threadjob);
// The job's last step on its worker: everything it wrote before is the
// frame's to read once it sees the record finished.
void sys_finishframejob(sys_framejob &job);
// Whether the job is queued, running or its result is waiting.
bool sys_framejobbusy(const sys_framejob &job);
// Whether it runs now (its result not yet written).
bool sys_framejobrunning(const sys_framejob &job);
// Whether its result waits to be taken.
bool sys_framejobready(const sys_framejob &job);
// The frame takes the result: true once, when the job has finished, and the
// record is idle again; the caller reads the result on the main thread,
// where no new job of the record can be queued meanwhile. A failed job is
// taken the same way, so that its owner lets go of what it handed the job.
bool sys_takeframejob(sys_framejob &job);
// Whether the job finished because its body threw: its result is not to be
// used. Read by the taker, from the finish until the record is queued again.
bool sys_framejobfailed(const sys_framejob &job);

// A job's hand-over of its result to the window, the job's last step: value
// stored (release) where the window polls for it, then the seam
// (sys_handedover). The window may take and free the result from that
// moment on, so nothing of it is read after; the job's log line comes before.
template <class T>
void sys_handover(std::atomic<T> &to, std::type_identity_t<T> value, const char *job)
{
    to.store(value, std::memory_order_release);
    if (sys_handedover)
        sys_handedover(job);
}
