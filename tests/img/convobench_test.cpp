// The start-up convolution measurement, with a clock and routines the test
// drives: each fake run costs a fixed time per pixel operation (field
// pixels times cutter taps), or per pixel for a routine whose cost grows as
// the field's area.
#include "img/convobench.h"

#include "img/image.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

static double bench_now = 0.0;
static double bench_secondsperop = 0.0;
static int bench_exponent = 4; // the cost grows as n^4 or n^2
static double bench_spike = 0.0; // added to the first run at each side
static int bench_lastside = 0;
static int bench_runs = 0;

static double bench_clock()
{
    return bench_now;
}

static int bench_lastcutter = 0;

static int bench_routine(image *out, const image *img, const image *kernel, int, float, float, float)
{
    const double n = out->width, k = kernel->width;
    EXPECT_EQ(img->width, out->width);
    bench_now += (bench_exponent == 4 ? n * n * k * k : n * n) * bench_secondsperop;
    if (out->width != bench_lastside)
        bench_now += bench_spike;
    bench_lastside = out->width;
    bench_lastcutter = kernel->width;
    bench_runs++;
    return 0;
}

struct ConvoBench : testing::Test {
    double (*savedclock)() = sys_clock;
    void SetUp() override
    {
        sys_clock = bench_clock;
        bench_now = 0.0;
        bench_exponent = 4;
        bench_spike = 0.0;
        bench_lastside = 0;
        bench_lastcutter = 0;
        bench_runs = 0;
    }
    void TearDown() override { sys_clock = savedclock; }
};

// A routine of 1 ns per operation passes 0.01 s a run once the field's
// pixels times the cutter's taps pass 10^7; the speed is then 2^20 ns per
// mega-operation at any side over the limit. Smaller sides run once each on
// the way, and only the side that passes is timed three times; the untimed
// run is not logged.
TEST_F(ConvoBench, StopsAtTheFirstSizeOverTheLimit)
{
    bench_secondsperop = 1e-9;
    testlog_capture log;
    double speed = img_measureconvo(bench_routine);
    EXPECT_NEAR(speed, 1048576e-9, 1e-9);
    const std::string text = log.text();
    const size_t average = text.find("average elapsed (");
    ASSERT_NE(average, std::string::npos) << text;
    EXPECT_EQ(text.find("average elapsed (", average + 1), std::string::npos) << text;
    const double n = std::atoi(text.c_str() + average + 17), k = bench_lastcutter;
    EXPECT_GT(n * n * k * k * 1e-9, 0.01) << text;
    int sizes = 0;
    for (size_t at = text.find("px)"); at != std::string::npos; at = text.find("px)", at + 1))
        sizes++;
    EXPECT_GT(sizes, 1) << text;
    EXPECT_EQ(bench_runs, 1 + sizes + 2) << text;
}

// What is timed is what the choice decides: a cutter's dilation of a
// relief, the same on both paths. A field of zeros dilated by itself let
// the processor's dilation skip every tap, so it always won.
static int bench_checkwork(image *out, const image *img, const image *kernel, int mode, float, float minval, float)
{
    const float *f = (const float *)img->pixels, *c = (const float *)kernel->pixels;
    const int n = img->width, k = kernel->width;
    EXPECT_EQ(mode, 0);
    EXPECT_NE(out, img);
    EXPECT_LT(k, n);
    EXPECT_EQ(k % 2, 1);
    const auto [lo, hi] = std::minmax_element(f, f + (size_t)n * n);
    EXPECT_GT(*hi - *lo, 0.1f) << "a flat field";
    // A ball: highest at the centre, falling to its rim, far below outside.
    const float centre = c[(k / 2) * k + k / 2], rim = c[(k / 2) * k + 1], corner = c[0];
    EXPECT_GT(centre, rim);
    EXPECT_LT(corner, *lo - *hi) << "the corner outside the ball must never win";
    EXPECT_GT(corner, minval);
    bench_now += 0.02; // every size passes the limit at once
    return 0;
}

TEST_F(ConvoBench, TimesACutterOnARelief)
{
    testlog_capture log;
    EXPECT_GT(img_measureconvo(bench_checkwork), 0.0);
}

// The measurement's own cost, whatever the routine's cost grows with: the
// processor's dilation (area) once passed the limit only at 992 px, after
// 62 sizes of three runs (3.2 s of start-up); the direct sum (field times
// cutter) must not overshoot to a run many times the limit either. The
// figure is the average at the first size whose average passes the limit,
// or at the largest: one slow first run at a size (a busy machine) does not
// end it.
TEST_F(ConvoBench, FewSizesReachTheLimit)
{
    struct Case {
        int exponent;
        double seconds; // per operation, or per field pixel
        double spike;
    };
    const Case cases[] = {
        {2, 0.01 / (992.0 * 992.0), 0}, // the limit lies past the largest side
        {2, 0.01 / (500.0 * 500.0), 0},
        {2, 0.01 / (40.0 * 40.0), 0},
        {4, 1e-9, 0},
        {4, 0.01 / (300.0 * 300.0 * 37.0 * 37.0), 0},
        {4, 0.02 / (32.0 * 32.0 * 9.0 * 9.0), 0}, // over the limit at the first size
        {4, 1e-9, 0.1},
        {2, 0.01 / (500.0 * 500.0), 0.1},
    };
    for (const Case &c : cases) {
        bench_now = 0.0;
        bench_exponent = c.exponent;
        bench_secondsperop = c.seconds;
        bench_spike = c.spike;
        bench_lastside = 0;
        testlog_capture log;
        const double speed = img_measureconvo(bench_routine);
        const std::string text = log.text();
        const size_t at = text.rfind("average elapsed (");
        ASSERT_NE(at, std::string::npos) << c.exponent << " " << c.seconds;
        const double n = std::atoi(text.c_str() + at + 17), k = bench_lastcutter;
        const double run = (c.exponent == 4 ? n * n * k * k : n * n) * c.seconds;
        const double average = run + c.spike / 3;
        EXPECT_TRUE(average > 0.01 || n == 1024) << n;
        EXPECT_LT(run, 0.04) << n;
        EXPECT_NEAR(speed, average / (n * n * k * k / 1048576.0), 1e-12) << n;
        EXPECT_LT(bench_now, 3 * average + 0.03 + 8 * c.spike) << n;
    }
}

// A clock that never moves cannot end the measurement by time: the size is
// bounded instead.
TEST_F(ConvoBench, StoppedClockEndsAtTheLargestSize)
{
    bench_secondsperop = 0.0;
    testlog_capture log;
    EXPECT_EQ(img_measureconvo(bench_routine), 0.0);
    EXPECT_TRUE(log.contains("(1024px)"));
    EXPECT_FALSE(log.contains("(1040px)"));
}

TEST(ConvoChoice, SlowerGpuTurnsTheGpuPathOff)
{
    struct Case {
        int configured;
        double cpu, gpu;
        int kept;
    };
    const Case cases[] = {
        {1, 0.002, 0.004, 0}, // slower GPU
        {1, 0.004, 0.002, 1}, // faster GPU keeps the setting
        {0, 0.004, 0.002, 0}, // ...which may be off
        {1, 0.002, 0.002, 1}, // equal is not slower
        {1, 0.002, -1.0, 0},  // a GPU that could not be measured
    };
    int saved = cfg_geti(cfg_gpuconvo);
    for (const Case &c : cases) {
        cfg_seti(cfg_gpuconvo, c.configured);
        img_choosegpuconvo(c.cpu, c.gpu);
        EXPECT_EQ(cfg_geti(cfg_gpuconvo), c.kept) << c.cpu << " " << c.gpu;
    }
    cfg_seti(cfg_gpuconvo, saved);
}
