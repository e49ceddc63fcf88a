// The start-up convolution measurement, with a clock and routines the test
// drives: each fake run costs a fixed time per pixel operation, or per
// pixel for a routine whose cost grows as the field's area.
#include "img/convobench.h"

#include "img/image.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "testlog.h"

#include <gtest/gtest.h>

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

static int bench_routine(image *out, const image *img, const image *kernel, int, float, float, float)
{
    double n = out->width;
    EXPECT_EQ(img->width, out->width);
    EXPECT_EQ(kernel->width, out->width);
    bench_now += std::pow(n, bench_exponent) * bench_secondsperop;
    if (out->width != bench_lastside)
        bench_now += bench_spike;
    bench_lastside = out->width;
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
        bench_runs = 0;
    }
    void TearDown() override { sys_clock = savedclock; }
};

// A routine of 1 ns per operation passes 0.05 s a run at 88 px (60M
// operations); the speed is then 2^20 ns per mega-operation at any side
// over the limit. Smaller sides run once each on the way, and only the
// side that passes is timed three times; the untimed run is not logged.
TEST_F(ConvoBench, StopsAtTheFirstSizeOverTheLimit)
{
    bench_secondsperop = 1e-9;
    testlog_capture log;
    double speed = img_measureconvo(bench_routine);
    EXPECT_NEAR(speed, 1048576e-9, 1e-9);
    const std::string text = log.text();
    EXPECT_EQ(text.find("...0.0001s one run (16px)"), text.find("...0.")) << text;
    const size_t average = text.find("average elapsed (");
    ASSERT_NE(average, std::string::npos) << text;
    EXPECT_EQ(text.find("average elapsed (", average + 1), std::string::npos) << text;
    EXPECT_GE(std::atoi(text.c_str() + average + 17), 88) << text;
    int sizes = 0;
    for (size_t at = text.find("px)"); at != std::string::npos; at = text.find("px)", at + 1))
        sizes++;
    EXPECT_EQ(bench_runs, 1 + sizes + 2) << text;
}

// The measurement's own cost, whatever the routine's cost grows with: the
// processor's dilation (area) passed the limit only at 992 px, after 62
// sizes of three runs (3.2 s of start-up); the direct sum (n^4) must not
// overshoot to a run many times the limit either. The figure is the
// average at the first size whose average passes the limit, or at the
// largest: one slow first run at a size (a busy machine) does not end it.
TEST_F(ConvoBench, FewSizesReachTheLimit)
{
    struct Case {
        int exponent;
        double seconds; // per unit of n^exponent
        double spike;
    };
    const Case cases[] = {
        {2, 0.05 / (992.0 * 992.0), 0}, // the limit lies past the largest side
        {2, 0.05 / (500.0 * 500.0), 0},
        {2, 0.05 / (40.0 * 40.0), 0},
        {4, 1e-9, 0},
        {4, 0.05 / std::pow(300.0, 4), 0},
        {4, 1e-6, 0}, // over the limit at the first size
        {4, 1e-9, 0.1},
        {2, 0.05 / (500.0 * 500.0), 0.1},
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
        const double n = std::atoi(text.c_str() + at + 17), run = std::pow(n, c.exponent) * c.seconds;
        const double average = run + c.spike / 3;
        EXPECT_TRUE(average > 0.05 || n == 1024) << n;
        EXPECT_LT(run, 0.2) << n;
        EXPECT_NEAR(speed, average / (n * n * n * n / 1048576.0), 1e-12) << n;
        EXPECT_LT(bench_now, 3 * average + 0.1 + 8 * c.spike) << n;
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
