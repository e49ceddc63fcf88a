// The worker pool and job queue. Jobs are records of a 1,024-slot table; a
// ring of record indexes with two ever-increasing counters is the queue.
// Adding holds the add-job lock, claiming the check-job lock. Fields shared
// between threads are atomics so the queue is race-free. Each job carries
// the configuration it was queued with and reads only that copy. Every job
// body runs inside job_guarded, the one place where what it throws ends.
#include "sys/thread.h"

#include "platform/guard.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "sys/log.h"
#include "sys/main.h"

#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

job sys_jobs[sys_maxjobs];
sys_thread sys_threads[sys_maxthreads];
void (*sys_contextswitched)() = nullptr;
// Atomic because a worker may read it (sys_idleworkers, img_onworker) while
// the pool is still being counted up or taken down.
std::atomic<int> sys_numthreads{0};
std::atomic<int> sys_jobspending{0};

static std::atomic<int> job_ring[sys_maxjobs];
// The configuration copy of each queued job, set with its record under the
// add-job lock and published with it by the write counter; the worker takes
// it out as the job starts.
static cfg_jobcopy job_configs[sys_maxjobs];
static std::atomic<uint32_t> job_write{0};
static std::atomic<uint32_t> job_read{0};
static SDL_mutex *job_addlock = nullptr;
static SDL_mutex *job_checklock = nullptr;
static SDL_mutex *job_contextlock = nullptr;

// Idle workers sleep on this semaphore until a job is queued or the pool
// quits, so an idle program costs no processor time. A post made before a
// worker sleeps is kept by the count, so no wake-up is lost; the time-out
// only bounds the damage if one ever were. (A condition variable here hung
// the queuing thread inside its signal call now and then under load.)
static std::atomic<SDL_sem *> job_idle{nullptr};
constexpr Uint32 job_idlewaitms = 100;

static std::atomic<SDL_mutex *> sys_mutexes[sys_maxmutexes];
// The variable each slot was made for by sys_holdmutex, null for one made
// by sys_createmutex: a number kept after its slot went to another holder
// is then never taken for that holder's mutex.
static int *mutex_holders[sys_maxmutexes];
static std::mutex mutex_tablelock; // serialises creating and destroying slots
// Locks of each table mutex this thread holds (SDL's mutexes nest): for
// sys_heldmutexes, and for the job boundary, which lets go of what a body
// that threw left held.
static thread_local int mutex_holds[sys_maxmutexes];
// Whether this thread borrowed the workers' context (sys_makecurrent).
static thread_local bool job_contextheld = false;
// The failure action jobs queued on this thread now carry (sys_failingjobs).
static thread_local sys_jobfailure job_failnext = {nullptr, nullptr};

// Locks a plain SDL mutex for a scope; a missing lock (before start-up or in
// tests that never made one) is simply not taken.
struct job_lock {
    SDL_mutex *m;
    explicit job_lock(SDL_mutex *l) : m(l) { if (m) SDL_LockMutex(m); }
    ~job_lock() { if (m) SDL_UnlockMutex(m); }
};

void sys_threadsinit()
{
    // The platform layer's own threads run in the same boundary as jobs.
    plat_threadguard = sys_threadguarded;
    // The program starts the queue once; a test process starts it again for
    // each fixture, and the locks the last start made are destroyed, not
    // dropped. The table's mutexes are their subsystems': each keeps its
    // number until it destroys it, so a second start leaves them alone.
    for (SDL_mutex **lock : {&job_addlock, &job_checklock, &job_contextlock}) {
        SDL_DestroyMutex(*lock);
        *lock = SDL_CreateMutex();
    }
}

int sys_workersfor(int cpus)
{
    return cpus < 2 ? 2 : cpus > sys_maxthreads ? sys_maxthreads : cpus;
}

void sys_threadsstart(int count)
{
    sys_numthreads.store(0);
    if (!job_idle.load())
        job_idle = SDL_CreateSemaphore(0);
    for (int i = 0; i < count && i < sys_maxthreads; i++) {
        sys_thread *t = &sys_threads[i];
        snprintf(t->name, sizeof(t->name), "thread%02d", i);
        t->quit = 0;
        t->current = -1;
        sys_log("starting %s...", t->name);
        t->handle = SDL_CreateThread(sys_workerthread, t->name, t);
        if (!t->handle) {
            sys_log("sys_threadsstart: %s failed: %s", t->name, SDL_GetError());
            break;
        }
        sys_numthreads.fetch_add(1);
    }
}

// Copies what the overflow report prints, so the log is written without
// holding the add-job lock and without racing workers that finish jobs.
struct job_snapshot {
    std::string name, thread;
    float spawn, start, end;
};

static void job_logoverflow(const std::vector<job_snapshot> &jobs, bool owned)
{
    for (size_t i = 0; i < jobs.size(); i++) {
        const job_snapshot &j = jobs[i];
        sys_log("job[%d]:%s thrd:%s spawn:%f start:%f end:%f", (int)i, j.name.c_str(),
                j.thread.c_str(), j.spawn, j.start, j.end);
    }
    // A job with a failure action tells its user itself, in their words.
    if (owned)
        sys_log("sys_threadjob: threaded jobs overflow!");
    else
        sys_error("sys_threadjob: threaded jobs overflow!");
}

// Wakes one sleeping worker per post; posts beyond the worker count are
// not made, so a pool with no workers running never piles them up.
static void job_wake(int count)
{
    SDL_sem *sem = job_idle.load();
    if (!sem)
        return;
    for (int i = 0; i < count; i++)
        if ((int)SDL_SemValue(sem) < sys_maxthreads)
            SDL_SemPost(sem);
}

static int job_findfree()
{
    uint32_t first = job_write.load() % sys_maxjobs;
    for (int n = 0; n < sys_maxjobs; n++) {
        int i = (first + n) % sys_maxjobs;
        if (!sys_jobs[i].function.load() && !sys_jobs[i].worker.load())
            return i;
    }
    return -1;
}

static std::vector<job_snapshot> job_snapshotall()
{
    std::vector<job_snapshot> all(sys_maxjobs);
    for (int i = 0; i < sys_maxjobs; i++) {
        job &j = sys_jobs[i];
        sys_thread *w = j.worker.load();
        all[i] = {j.name, w ? w->name : "NULL", j.spawn.load(), j.start.load(), j.end.load()};
    }
    return all;
}

// Queues the job; -1 with *why saying why the queue refused it.
static int job_queue(const char *name, job_function function, void *argument, sys_jobfailure failure,
                     bool owned, const char **why)
{
    if (sys_quit) {
        *why = "the program is quitting";
        return -1;
    }
    // Taken before the lock: a changed record is copied, which other
    // queuers need not wait for.
    cfg_jobcopy config = config_takecopy();
    std::vector<job_snapshot> full;
    int slot = -1;
    {
        job_lock g(job_addlock);
        int i = job_findfree();
        if (i >= 0) {
            job &j = sys_jobs[i];
            job_configs[i] = std::move(config);
            snprintf(j.name, sizeof(j.name), "%s", name ? name : "");
            j.argument = argument;
            j.failure = failure;
            j.spawn = (float)sys_seconds();
            j.start = -1.0f;
            j.end = -1.0f;
            j.function = function;
            // The entry is in place before the counter shows it.
            job_ring[job_write.load() % sys_maxjobs].store(i);
            job_write.fetch_add(1);
            sys_jobspending.fetch_add(1);
            slot = i;
        } else {
            full = job_snapshotall();
        }
    }
    if (slot >= 0) {
        job_wake(1);
        return slot;
    }
    job_logoverflow(full, owned);
    *why = "too much work is queued already";
    return -1;
}

int sys_threadjob(const char *name, job_function function, void *argument)
{
    const char *why = nullptr;
    return job_queue(name, function, argument, job_failnext, false, &why);
}

int sys_threadjob(const char *name, job_function function, void *argument, sys_jobfailure failure)
{
    const char *why = nullptr;
    int slot = job_queue(name, function, argument, failure, failure.function != nullptr, &why);
    if (slot < 0 && failure.function) {
        // The action reads why, as it would a throw's reason.
        sys_log("sys_threadjob: job \"%s\" refused: %s", name ? name : "", why);
        sys_clearreason();
        sys_setreason("%s", why);
        std::optional<sys_quietnotices> quiet;
        if (sys_quit)
            quiet.emplace();
        failure.function(failure.argument);
    }
    return slot;
}

sys_failingjobs::sys_failingjobs(job_function function, void *argument) : saved(job_failnext)
{
    job_failnext = {function, argument};
}

sys_failingjobs::~sys_failingjobs()
{
    job_failnext = saved;
}

// What the calling thread holds as a job starts: the boundary lets go of
// what the body took beyond it.
struct job_holds {
    int mutexes[sys_maxmutexes];
    bool context;
};

static job_holds job_holding()
{
    job_holds h;
    memcpy(h.mutexes, mutex_holds, sizeof(h.mutexes));
    h.context = job_contextheld;
    return h;
}

// A body that threw may have left the workers' context current and table
// mutexes locked; held on, they would stall every job and frame after it.
// The context goes first: its release unlocks the frame mutex it took.
static void job_letgo(const job_holds &before, const char *caller, const char *name)
{
    if (job_contextheld && !before.context) {
        sys_log("%s: job \"%s\" left the workers' context held: released", caller, name);
        sys_makecurrent(0);
    }
    for (int id = 0; id < sys_maxmutexes; id++) {
        if (mutex_holds[id] > before.mutexes[id])
            sys_log("%s: job \"%s\" left mutex #%d held: released", caller, name, id);
        while (mutex_holds[id] > before.mutexes[id])
            sys_unlockmutex(id);
    }
}

// Resets of thread_local state jobs set (sys_jobresets), registered at
// static initialisation and read by workers only after start-up.
constexpr int job_maxresets = 16;
static void (*job_resets[job_maxresets])();
static std::atomic<int> job_resetcount{0};

int sys_jobresets(void (*reset)())
{
    int i = job_resetcount.load();
    if (i >= job_maxresets)
        return 0;
    job_resets[i] = reset;
    job_resetcount.store(i + 1);
    return 1;
}

// What a job may leave set on its worker, as the components registered it.
static void job_resetlocals()
{
    for (int i = 0, n = job_resetcount.load(); i < n; i++)
        job_resets[i]();
}

// The one boundary every job runs in, on a worker or on its caller: what the
// body throws ends here as the job's failure, logged with its name and its
// reason (the reason also this thread's refusal), what it left held is let
// go, and its failure action ends what its owner polls and tells the user;
// a job without one gets the boundary's box. On a worker, the thread_local
// state jobs set is reset after every job, however it ended; a job run on
// its caller leaves the caller's alone. The reason is kept in a fixed
// buffer: after a refused allocation, a string could throw again. 1 when
// the body returned.
static int job_guarded(const char *caller, const char *name, job_function function, void *argument,
                       sys_jobfailure failure, bool onworker)
{
    const job_holds before = job_holding();
    char reason[sys_reasonmax];
    try {
        function(argument);
        if (onworker)
            job_resetlocals();
        return 1;
    } catch (const std::bad_alloc &) {
        snprintf(reason, sizeof(reason), "out of memory (a refused allocation)");
    } catch (const std::exception &e) {
        snprintf(reason, sizeof(reason), "%s", e.what());
    } catch (...) {
        snprintf(reason, sizeof(reason), "an exception of no known kind");
    }
    job_letgo(before, caller, name);
    if (onworker)
        job_resetlocals();
    sys_clearreason();
    sys_setreason("%s", reason);
    if (failure.function) {
        sys_log("%s: job \"%s\" failed: %s", caller, name, reason);
        failure.function(failure.argument);
    } else {
        sys_error("%s: job \"%s\" failed: %s", caller, name, reason);
    }
    return 0;
}

int sys_threadguarded(const char *name, job_function body, void *argument)
{
    return job_guarded("sys_threadguarded", name, body, argument, {nullptr, nullptr}, true);
}

int sys_threadjobrun(const char *name, job_function function, void *argument)
{
    int slot = sys_threadjob(name, function, argument);
    if (slot < 0)
        job_guarded("sys_threadjobrun", name ? name : "", function, argument, job_failnext, false);
    return slot;
}

// Claims the job at the read counter, if any; returns its index or -1.
static int job_claim(sys_thread *self)
{
    job_lock g(job_checklock);
    uint32_t r = job_read.load();
    if (r == job_write.load())
        return -1;
    int i = job_ring[r % sys_maxjobs].load();
    if (sys_jobs[i].worker.load())
        return -1;
    sys_jobs[i].worker = self;
    self->current = i;
    job_read.store(r + 1);
    return i;
}

static void job_run(sys_thread *self, int i)
{
    job &j = sys_jobs[i];
    config_usecopy(std::move(job_configs[i]));
    j.start = (float)sys_seconds();
    job_guarded("sys_workerthread", j.name, j.function.load(), j.argument.load(), j.failure, true);
    j.end = (float)sys_seconds();
    config_usecopy(nullptr);
    self->current = -1;
    {
        job_lock g(job_addlock);
        sys_jobspending.fetch_sub(1);
    }
    // Function last: a record is free once function and worker are both null.
    j.argument = nullptr;
    j.failure = {nullptr, nullptr};
    j.worker = nullptr;
    j.function = nullptr;
}

int sys_workerthread(void *record)
{
    sys_thread *self = (sys_thread *)record;
    self->id = SDL_ThreadID();
    for (;;) {
        int i = job_claim(self);
        if (i >= 0)
            job_run(self, i);
        if (job_read.load() == job_write.load()) {
            if (self->quit)
                break;
            if (SDL_sem *sem = job_idle.load())
                SDL_SemWaitTimeout(sem, job_idlewaitms);
            else
                SDL_Delay(job_idlewaitms);
        } else {
            SDL_Delay(0);
        }
    }
    sys_log("thread id%02lu returning...", (unsigned long)self->id.load());
    return 0;
}

void sys_threadsquit()
{
    sys_log("sys_threadsquit: killing worker threads...");
    for (int i = 0; i < sys_numthreads; i++)
        sys_threads[i].quit = 1;
    job_wake(sys_numthreads);
    sys_log("sys_threadsquit: waiting for threads...");
    for (int i = 0; i < sys_numthreads; i++) {
        sys_thread *t = &sys_threads[i];
        int cur = t->current;
        if (cur >= 0)
            sys_log("thread[%d] job[%d] = %s spawn:%f start:%f", i, cur, sys_jobs[cur].name,
                    sys_jobs[cur].spawn.load(), sys_jobs[cur].start.load());
        else
            sys_log("thread[%d] job[%d]", i, cur);
        SDL_WaitThread(t->handle, nullptr);
        t->handle = nullptr;
        sys_log("%s returned", t->name);
    }
    sys_numthreads.store(0);
}

void sys_threadsdone()
{
    SDL_DestroyMutex(job_addlock);
    job_addlock = nullptr;
    sys_log("destroyed addjob mutex");
    SDL_DestroyMutex(job_checklock);
    job_checklock = nullptr;
    sys_log("destroyed checkjob mutex");
    SDL_DestroyMutex(job_contextlock);
    job_contextlock = nullptr;
    sys_log("destroyed context mutex");
    if (SDL_sem *sem = job_idle.exchange(nullptr))
        SDL_DestroySemaphore(sem);
}

int sys_idleworkers()
{
    int idle = sys_numthreads.load() - sys_jobspending.load();
    return idle > 0 ? idle : 0;
}

// A new mutex in the first free slot, for holder (null: none); called
// under the table lock. -1 when the table is full.
static int mutex_make(int *holder)
{
    for (int i = 0; i < sys_maxmutexes; i++) {
        if (!sys_mutexes[i].load()) {
            SDL_mutex *m = SDL_CreateMutex();
            if (!m)
                return -1;
            sys_mutexes[i] = m;
            mutex_holders[i] = holder;
            sys_log("created mutex #%d", i);
            return i;
        }
    }
    return -1;
}

int sys_createmutex()
{
    std::lock_guard<std::mutex> g(mutex_tablelock);
    return mutex_make(nullptr);
}

static SDL_mutex *mutex_get(int id)
{
    return id >= 0 && id < sys_maxmutexes ? sys_mutexes[id].load() : nullptr;
}

int sys_holdmutex(int *holder)
{
    std::lock_guard<std::mutex> g(mutex_tablelock);
    const int id = *holder;
    if (mutex_get(id) && mutex_holders[id] == holder)
        return id;
    *holder = mutex_make(holder);
    return *holder;
}

void sys_destroymutex(int id)
{
    std::lock_guard<std::mutex> g(mutex_tablelock);
    SDL_mutex *m = mutex_get(id);
    if (!m)
        return;
    sys_mutexes[id] = nullptr;
    mutex_holders[id] = nullptr;
    SDL_DestroyMutex(m);
}

void sys_lockmutex(int id)
{
    if (SDL_mutex *m = mutex_get(id)) {
        SDL_LockMutex(m);
        mutex_holds[id]++;
    }
}

void sys_unlockmutex(int id)
{
    if (SDL_mutex *m = mutex_get(id)) {
        mutex_holds[id]--;
        SDL_UnlockMutex(m);
    }
}

int sys_heldmutexes()
{
    int held = 0;
    for (int id = 0; id < sys_maxmutexes; id++)
        held += id != sys_framemutex ? mutex_holds[id] : 0;
    return held;
}

void sys_destroymutexes()
{
    for (int i = 0; i < sys_maxmutexes; i++) {
        if (SDL_mutex *m = mutex_get(i)) {
            SDL_LockMutex(m);
            SDL_UnlockMutex(m);
            sys_destroymutex(i);
        }
    }
    sys_log("destroyed subsystem mutexes");
}

// Frames waiting for the frame mutex; workers step back while one does.
static std::atomic<int> frame_wanted{0};

void sys_lockframe()
{
    frame_wanted.fetch_add(1);
    sys_lockmutex(sys_framemutex);
    frame_wanted.fetch_sub(1);
}

void sys_lockframeworker()
{
    constexpr double limit = 0.25; // a frame that never comes holds a worker back no longer
    const double end = sys_seconds() + limit;
    while (frame_wanted.load() > 0 && !sys_quit.load() && sys_seconds() < end)
        SDL_Delay(1);
    sys_lockmutex(sys_framemutex);
}

int sys_makecurrent(int acquire)
{
    int ok = 1;
    if (acquire) {
        sys_lockframeworker();
        if (job_contextlock)
            SDL_LockMutex(job_contextlock);
        if (!sys_workercontext) {
            sys_log("sys_makecurrent: no worker context");
            ok = 0;
        } else if (SDL_GL_MakeCurrent(sys_window, sys_workercontext) != 0) {
            sys_log("sys_makecurrent: %s", SDL_GetError());
            ok = 0;
        }
        if (sys_contextswitched)
            sys_contextswitched();
        job_contextheld = true;
        return ok;
    }
    job_contextheld = false;
    if (SDL_GL_MakeCurrent(sys_window, nullptr) != 0) {
        sys_log("sys_makecurrent: %s", SDL_GetError());
        ok = 0;
    }
    if (sys_contextswitched)
        sys_contextswitched();
    if (job_contextlock)
        SDL_UnlockMutex(job_contextlock);
    sys_unlockmutex(sys_framemutex);
    return ok;
}
