// Worker threads, the job queue and the mutex table. All long work runs as
// named jobs on a fixed pool of workers; a job never reports back, its owner
// polls state the job sets. Every job runs inside one boundary: whatever its
// body throws ends the job as a logged failure, never the program. Mutex
// ids name slots of a 64-slot table; -1 is "no mutex" and every operation
// on it does nothing.
#pragma once
#include <SDL.h>

#include <atomic>
#include <cstdint>

constexpr int sys_maxjobs = 1024;
constexpr int sys_maxthreads = 64;
constexpr int sys_maxmutexes = 64;

struct sys_thread;
typedef void (*job_function)(void *arg);

// What becomes of the state a job's owner polls when the job's body throws
// or the queue refuses the job: the boundary calls function(argument) once
// the failure is logged (on the job's thread, or on the refused queuer's),
// so that the owner sees the job end, failed, instead of waiting for a
// result that never comes. The action also tells the user, in the words of
// what they asked for, with sys_reason for why: the boundary raises its own
// box only for a job that has no action. A null function: nothing to end.
struct sys_jobfailure {
    job_function function;
    void *argument;
};

struct job {
    char name[256];
    std::atomic<job_function> function;
    std::atomic<void *> argument;
    sys_jobfailure failure; // set with the record, read by its worker
    std::atomic<sys_thread *> worker; // claiming worker; null while queued or free
    std::atomic<float> spawn, start, end; // seconds; start and end -1 until set
};

struct sys_thread {
    char name[32];
    SDL_Thread *handle;
    std::atomic<SDL_threadID> id;
    std::atomic<int> current; // job index, -1 idle
    std::atomic<int> quit;
};

extern job sys_jobs[sys_maxjobs];
extern sys_thread sys_threads[sys_maxthreads];
extern std::atomic<int> sys_numthreads; // workers running
extern std::atomic<int> sys_jobspending; // queued or running

// Creates the queue's own locks and clears the mutex table.
void sys_threadsinit();
// Starts count workers (count already clamped to 2..64 by the caller).
void sys_threadsstart(int count);
// Worker count for a CPU count: at least 2, at most 64.
int sys_workersfor(int cpus);
// Queues a job. The job reads the configuration as it is now (config.h:
// config_takecopy), or, queued by a job, the copy its queuer reads.
int sys_threadjob(const char *name, job_function function, void *argument);
// The same with its failure action, which runs also when the queue refuses
// the job (the program quits, the table is full): whoever set state for
// the job clears it in one place, whichever way the job ends.
int sys_threadjob(const char *name, job_function function, void *argument, sys_jobfailure failure);
// Queues a job, or runs it on the calling thread when the queue refuses it,
// so that a caller waiting for the job's result is never left waiting. Run
// here, it runs inside the same boundary as on a worker.
int sys_threadjobrun(const char *name, job_function function, void *argument);

// Jobs queued on this thread while one lives carry its failure action
// (sys_jobfailure); the one before comes back when it goes. The frame-job
// record opens one around every queue (framejob.h), so that the owner of
// any such job sees it fail.
struct sys_failingjobs {
    sys_jobfailure saved;
    sys_failingjobs(job_function function, void *argument);
    ~sys_failingjobs();
    sys_failingjobs(const sys_failingjobs &) = delete;
    sys_failingjobs &operator=(const sys_failingjobs &) = delete;
};
// Registers a reset of thread_local state that jobs set (a run's mode, a
// borrowed table): the boundary calls every reset after each job a worker
// ran, however it ended, so that the next job on that worker starts clean.
// Called at static initialisation; 1, or 0 when the table of resets is full.
int sys_jobresets(void (*reset)());
// Runs body(argument) inside the job boundary on a thread of its own that
// is no worker (a library's helper thread): a throw ends as a logged
// failure, never the program. 1 when the body returned, 0 when it threw.
int sys_threadguarded(const char *name, job_function body, void *argument);
int sys_workerthread(void *record);
void sys_threadsquit();
// Destroys the queue's locks (shutdown, after the workers are joined).
void sys_threadsdone();
// Workers not busy with a queued or running job (never below 0).
int sys_idleworkers();

int sys_createmutex();
// The mutex *holder names when it was made for this holder and still
// lives; else a new one made for it, its number stored in *holder (-1 when
// the table is full). A subsystem started again keeps its mutex, and a
// number whose slot went to another holder is never shared.
int sys_holdmutex(int *holder);
void sys_destroymutex(int id);
void sys_lockmutex(int id);
void sys_unlockmutex(int id);
// Table mutexes the calling thread holds, the frame mutex not counted (the
// main thread holds it for its whole frame).
int sys_heldmutexes();
// Destroys every mutex of the table, locking and unlocking each first so that
// no holder is cut off.
void sys_destroymutexes();

// Holds a table mutex for a scope.
struct sys_mutexguard {
    int id;
    explicit sys_mutexguard(int m) : id(m) { sys_lockmutex(id); }
    ~sys_mutexguard() { sys_unlockmutex(id); }
    sys_mutexguard(const sys_mutexguard &) = delete;
    sys_mutexguard &operator=(const sys_mutexguard &) = delete;
};

// The workers' shared OpenGL context, borrowed by jobs that draw: acquire
// locks the frame mutex, then the context mutex, then makes the context
// current; release undoes it in reverse order. 1 when the switch worked; 0
// (logged) when SDL refused it: an acquire then still holds both mutexes,
// and the caller must release to let them go.
int sys_makecurrent(int acquire);
// Called by sys_makecurrent after every switch, either way, on the switching
// thread: the renderer's bind caches described the other context. The
// renderer sits above this folder, so start-up sets it; unset, nothing runs.
extern void (*sys_contextswitched)();
// The frame mutex for the main thread, ahead of any worker that borrows it
// between steps (sys_lockframeworker): a worker letting it go and taking it
// again at once would otherwise win it over and over on a loaded machine,
// and the window would draw no frame until the worker's whole job ended.
void sys_lockframe();
// A worker's take of the frame mutex: after a frame already waiting for it
// has had it, waiting a quarter of a second at most, and not at all once
// the program quits.
void sys_lockframeworker();
