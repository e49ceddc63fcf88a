// The row-band split: band counts by rule, starting a band on a worker or on
// the caller, and the bounded wait for a band's done flag.
#include "img/bands.h"

#include "sys/log.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

static int img_bandtotal(const img_bandrule &rule, int idle, int rows)
{
    idle = idle > 0 ? idle : 0;
    int count = rule.count == img_bandsplusone ? idle + 1
              : rule.count == img_bandsidle    ? (idle > 1 ? idle : 1)
                                               : rule.fixed;
    if (rule.capheight && count > rows)
        count = rows;
    count = count < 1 ? 1 : count;
    return count > img_maxbands ? img_maxbands : count;
}

int img_bandsplit(const img_bandrule &rule, int idle, int row0, int row1, img_bandrange *ranges)
{
    int rows = row1 > row0 ? row1 - row0 : 0;
    int count = img_bandtotal(rule, idle, rows);
    int per = rule.floorrows ? rows / count : (rows + count - 1) / count;
    for (int i = 0; i < count; i++) {
        int first = row0 + i * per, end = first + per;
        if (rule.floorrows && i == count - 1)
            end = row0 + rows;
        ranges[i].row0 = first < row0 + rows ? first : row0 + rows;
        ranges[i].row1 = end < row0 + rows ? end : row0 + rows;
    }
    return count;
}

void img_bandstart(const char *name, job_function body, void *band, int &done, int i, int count)
{
    // Without workers a queued band would never run.
    if (i == count - 1 || sys_numthreads <= 0) {
        body(band);
        return;
    }
    const sys_failingjobs failing(img_bandfailed, &done);
    sys_threadjobrun(name, body, band);
}

// Every done flag is set under one lock and announced on one condition, so
// a waiter wakes the moment its band ends: a poll that slept a millisecond
// at a time cost each operation a millisecond or more, and an operation of
// several passes (the brush's rectangle) ten whatever its size. Waiters of
// other bands wake too, look at their own flag and sleep again.
static std::mutex bands_lock;
static std::condition_variable bands_ended;

static void img_bandend(int &done, int state)
{
    {
        std::lock_guard<std::mutex> hold(bands_lock);
        std::atomic_ref<int>(done).store(state, std::memory_order_release);
    }
    bands_ended.notify_all();
}

void img_banddone(int &done)
{
    img_bandend(done, 1);
}

void img_bandfailed(void *done)
{
    img_bandend(*(int *)done, -1);
}

int img_bandwait(int &done, double limit)
{
    std::atomic_ref<int> flag(done);
    const int now = flag.load(std::memory_order_acquire);
    if (now > 0)
        return 1;
    if (now == 0) {
        const auto start = std::chrono::steady_clock::now();
        const auto until = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(limit));
        bool ended;
        {
            std::unique_lock<std::mutex> hold(bands_lock);
            ended = bands_ended.wait_until(hold, until, [&] { return flag.load(std::memory_order_acquire) != 0; });
        }
        if (!ended) {
            const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            sys_error("img_bandwait: band not done after %.1fs, giving up", waited);
            return 0;
        }
        if (flag.load(std::memory_order_acquire) > 0)
            return 1;
    }
    // The job queue's boundary logged the failure with its reason.
    sys_log("img_bandwait: the band's job failed, giving up");
    return 0;
}
