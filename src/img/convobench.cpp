// The convolution speed measurement: the image shaders at the image start,
// the timing of both paths once the first frame is on the screen.
#include "img/convobench.h"

#include "img/convolve.h"
#include "img/gpuop.h"
#include "img/gpushaders.h"
#include "img/image.h"
#include "render/gl.h"
#include "render/shader.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "sys/log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

constexpr double convo_enough = 0.01; // seconds of one run that end the measurement
constexpr int convo_first = 32; // side of the first size
// Sides are multiples of this: close to the limit the direct sum's runs
// grow fivefold over a step of 16 on a software renderer.
constexpr int convo_grain = 4;
// What a skipped measurement assumes for both paths, seconds per 2^20
// operations: equal speeds keep the configured GPU path.
constexpr double convo_nominalspeed = 0.001;
// A clock that never advances (or a routine that returns at once) would
// otherwise grow the fields without end.
constexpr int convo_largest = 1024;
// The cutter's side is the field's over this (odd, at least
// convo_leastcutter): a cutter a few percent of the canvas across, as the
// generators dilate with.
constexpr int convo_cuttershare = 8;
constexpr int convo_leastcutter = 9;

// Both paths are timed on the work the choice is about: a ball cutter's
// dilation of a relief. A field of zeros dilated by itself let the
// processor's dilation skip every tap while the GPU made them all, so the
// processor always won by a thousandfold and the GPU path was switched off
// on every machine. The pages are written before any run is timed: a fresh
// allocation is mapped on first write, and the kernel's page clearing would
// otherwise be timed as the routine's.
struct convo_work {
    image *field, *cutter, *out;
    explicit convo_work(int n)
    {
        const int k = std::max(convo_leastcutter, n / convo_cuttershare) | 1;
        field = img_alloc("field", n, n, 4);
        cutter = img_alloc("cutter", k, k, 4);
        out = img_alloc("out", n, n, 4);
        if (!ok())
            return;
        float *f = (float *)field->pixels;
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++)
                f[(size_t)y * n + x] = 0.5f + 0.25f * std::sin(x * 0.21f) * std::cos(y * 0.17f);
        // The hemisphere's height inside the disc, below any field value
        // outside it.
        float *c = (float *)cutter->pixels;
        const float r = k / 2.0f;
        for (int y = 0; y < k; y++)
            for (int x = 0; x < k; x++) {
                const float dx = (float)(x - k / 2), dy = (float)(y - k / 2), h2 = r * r - dx * dx - dy * dy;
                c[(size_t)y * k + x] = h2 >= 0.0f ? (std::sqrt(h2) - r) / (float)n : -1.0f;
            }
        memset(out->pixels, 0, (size_t)n * n * 4);
    }
    ~convo_work()
    {
        img_free(field);
        img_free(cutter);
        img_free(out);
    }
    convo_work(const convo_work &) = delete;
    convo_work &operator=(const convo_work &) = delete;
    bool ok() const { return field && cutter && out; }
    // Pixel operations of one run: every field pixel against every tap.
    double operations() const
    {
        return (double)field->width * field->height * cutter->width * cutter->height;
    }
};

// Seconds of runs runs of routine on the work.
static double convo_time(img_convoroutine routine, const convo_work &w, int runs)
{
    double start = sys_clock();
    for (int run = 0; run < runs; run++)
        routine(w.out, w.field, w.cutter, 0, 1.0f, -99999.0f, 0.0f);
    return sys_clock() - start;
}

// The next side to try after one run of t seconds at side n (and of
// tprev at nprev before it): the side where a run should pass the limit
// by a fifth, by the cost's growth measured over the last step. That
// growth is held between n^2 and n^4 (the direct sum, whose cutter grows
// with the field), and the side at most doubles: small sizes time mostly
// overheads, which read as slow growth and would overshoot. It grows by
// an eighth at least, so a cost that grows slower than measured is not
// crept up on.
static int convo_nextside(int n, double t, int nprev, double tprev)
{
    double exponent = 4.0;
    if (nprev > 0 && tprev > 0.0 && t > tprev)
        exponent = std::clamp(std::log(t / tprev) / std::log((double)n / nprev), 2.0, 4.0);
    double scale = t > 0.0 ? std::pow(1.2 * convo_enough / t, 1.0 / exponent) : 2.0;
    int next = (int)std::lround(n * std::min(scale, 2.0) / convo_grain) * convo_grain;
    int least = n + std::max(convo_grain, n / 8 / convo_grain * convo_grain);
    return std::min(std::max(next, least), convo_largest);
}

// Seconds per 2^20 operations of an average run of the work.
static double convo_speed(double average, const convo_work &w)
{
    return average / (w.operations() / 1048576.0);
}

double img_measureconvo(img_convoroutine routine)
{
    // The first run of a path pays one-time costs (a GPU driver compiles
    // and uploads on first use) that would otherwise count as its speed.
    {
        convo_work warm(convo_first);
        if (!warm.ok())
            return -1.0;
        convo_time(routine, warm, 1);
    }
    // Sides of one run each grow toward the limit; a size whose run passes
    // it (or the largest) is timed twice more, and it is the average of the
    // three that must pass, as one slow run on a busy machine is no
    // measure. Stepping through every side in turn cost the processor's
    // fast dilation 62 sizes.
    int nprev = 0;
    double tprev = 0.0;
    for (int n = convo_first;;) {
        convo_work p(n);
        if (!p.ok())
            return -1.0;
        double t = convo_time(routine, p, 1);
        if (t > convo_enough || n >= convo_largest) {
            // The size grows on from the later runs, which the slow
            // first one did not predict.
            double later = convo_time(routine, p, 2) / 2.0, average = (t + 2.0 * later) / 3.0;
            sys_log("...%.4fs average elapsed (%dpx)", average, n);
            if (average > convo_enough || n >= convo_largest)
                return convo_speed(average, p);
            t = later;
        } else {
            sys_log("...%.4fs one run (%dpx)", t, n);
        }
        int next = convo_nextside(n, t, nprev, tprev);
        nprev = n, tprev = t, n = next;
    }
}

void img_choosegpuconvo(double cpuspeed, double gpuspeed)
{
    if (gpuspeed < 0.0 || gpuspeed > cpuspeed)
        cfg_seti(cfg_gpuconvo, 0);
}

// The measurement holds up the frames after the first for a part of a
// second on a slow or loaded machine; test runs that start the program many
// times switch it off.
static int convo_skipped()
{
    const char *skip = getenv("KERFMILL_SKIP_CONVO_TIMING");
    return skip && strcmp(skip, "1") == 0;
}

void img_benchmarkconvo()
{
    if (gl_framebuffers) {
        img_loadimageshaders();
        r_bindshader(-1);
    } else {
        sys_log("framebuffer objects not supported");
        cfg_seti(cfg_gpuconvo, 0);
    }
    if (!convo_skipped()) {
        img_gpupending = 1;
        return;
    }
    sys_log("convolution timing skipped (KERFMILL_SKIP_CONVO_TIMING)");
    img_cpuspeed = convo_nominalspeed;
    sys_log("CPU image processing speed = %.4fms/Mpx", img_cpuspeed * 1000.0);
    if (!gl_framebuffers)
        return;
    img_gpuspeed = convo_nominalspeed;
    sys_log("GPU image processing speed = %.4fms/Mpx", img_gpuspeed * 1000.0);
    img_choosegpuconvo(img_cpuspeed, img_gpuspeed);
}

void img_timeconvo()
{
    if (!img_gpupending.load())
        return;
    img_cpuspeed = img_measureconvo(img_scalarconvocpu);
    sys_log("CPU image processing speed = %.4fms/Mpx", img_cpuspeed * 1000.0);
    if (gl_framebuffers) {
        img_gpuspeed = img_measureconvo(img_scalarconvogpu);
        sys_log("GPU image processing speed = %.4fms/Mpx", img_gpuspeed * 1000.0);
        img_choosegpuconvo(img_cpuspeed, img_gpuspeed);
    }
    // Cleared only once the choice is made, so no operation runs on a GPU
    // path the measurement is about to switch off.
    img_gpupending = 0;
}
