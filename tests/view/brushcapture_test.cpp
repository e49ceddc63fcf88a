// The manual brush's stroke capture: the smoothing by momentum against the
// rule written out step by step, presses on and just off the layer's edge,
// Shift chains, the decays that end a stroke by its length, leaving and
// re-entering the layer, the sampling clock, and a stroke faster than the
// job reads it (the ring refuses, the stroke ends, every counted point is
// in the ring).
#include "brushscene.h"

#include "view/readout.h"

namespace {

class BrushCapture : public BrushScene {};

TEST_F(BrushCapture, MomentumSmoothsTheBrushPosition)
{
    struct Case {
        float momentum;
        double first; // the brush after the first sample toward 0.1
    };
    // Momentum 0 follows the mouse; 1 keeps 95 % of the velocity, takes 5 %
    // of the way left into it and moves by 5 % of it.
    const Case cases[] = {{0.0f, 0.1}, {1.0f, 0.05 * 0.05 * 0.1}, {0.25f, 0.525 * 0.525 * 0.1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.momentum);
        brush_settings.momentum = c.momentum;
        project_rasterselect(1);
        project_rastertool = 2;
        press(0.0f, 0.0f);
        ASSERT_EQ(brush_stroking, 1);
        dragto(0.1f, 0.0f);
        EXPECT_NEAR(brush_pos[0], c.first, 1e-6);
        const double m = std::sqrt((double)c.momentum) * 0.95;
        double x = c.first, v = c.first / (1.0 - m);
        for (int i = 0; i < 3; i++) {
            dragto(0.1f, 0.0f);
            v = (0.1 - x) * (1.0 - m) + v * m;
            x += v * (1.0 - m);
            EXPECT_NEAR(brush_pos[0], x, 1e-6) << "sample " << i;
            EXPECT_NEAR(brush_vel[0], v, 1e-6) << "sample " << i;
            EXPECT_NEAR(brush_pos[1], 0.0f, 1e-6);
        }
        release();
        EXPECT_EQ(brush_stroking, 0);
    }
}

TEST_F(BrushCapture, PressOnTheEdgeStartsAStrokeJustOutsideNothing)
{
    struct Case {
        int mx, my;
        bool starts;
    };
    // Window pixels: 1000 x 500 covers the layer exactly, one pixel is 0.001
    // of its width and 0.002 of its height.
    const Case cases[] = {{1000, 250, true}, {0, 250, true},   {500, 0, true},    {500, 500, true},
                          {1001, 250, false}, {-1, 250, false}, {500, -1, false}, {500, 501, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mx << "," << c.my);
        project_rasterselect(1);
        project_rastertool = 2;
        input_mouse[0] = c.mx;
        input_mouse[1] = c.my;
        frame(1, 0);
        EXPECT_EQ(brush_stroking, c.starts ? 1 : 0);
        EXPECT_EQ(brush_strokecount.load(), c.starts ? 1 : 0);
        EXPECT_EQ(points(), c.starts ? 1 : 0);
        release();
    }
}

TEST_F(BrushCapture, ShiftChainDrawsStraightSegmentsFromThePreviousEnd)
{
    key(key_shift, 1, 0);
    brush_prevend = 7; // an older chain's end is forgotten when Shift goes down
    press(-0.2f, 0.0f);
    EXPECT_EQ(brush_stroking, 1); // the chain's first click is a stroke of its own
    EXPECT_EQ(brush_strokepoints[brush_curstroke], 1);
    key(key_shift, 1, 1);
    advance(0.02);
    frame(1, 1); // Shift held: no samples follow
    EXPECT_EQ(points(), 1);
    release();
    brush_prevend = brush_newest; // what the next cut does
    press(0.1f, 0.0f);
    EXPECT_EQ(brush_stroking, 0);
    EXPECT_EQ(brush_strokecount.load(), 2);
    EXPECT_EQ(brush_strokepoints[brush_curstroke], 2);
    EXPECT_NEAR(entry(1)[0], -0.2f, 1e-3);
    EXPECT_NEAR(entry(2)[0], 0.1f, 1e-3);
    EXPECT_NEAR(entry(2)[2], 0.3f, 1e-3); // the length runs on from the previous end
    release();
    brush_prevend = brush_newest;
    press(0.1f, 0.2f);
    EXPECT_EQ(brush_strokecount.load(), 3);
    EXPECT_NEAR(entry(3)[1], 0.0f, 1e-3);
    EXPECT_NEAR(entry(4)[1], 0.2f, 1e-3);
    EXPECT_NEAR(entry(4)[2], 0.5f, 2e-3);
    release();
}

TEST_F(BrushCapture, DecaysEndTheStrokeByItsLengthButNotAltPoints)
{
    struct Case {
        float sizedecay, valuedecay;
        int alt;
        float lastlength; // no point beyond this length
    };
    // 5 decay^2 length reaches 1 at length 0.2 for a decay of 1, 0.8 for 0.5.
    const Case cases[] = {{1.0f, 0.0f, 0, 0.2f}, {0.0f, 1.0f, 0, 0.2f}, {0.5f, 1.0f, 0, 0.2f},
                          {0.0f, 0.0f, 0, 99.0f}, {1.0f, 1.0f, 1, 99.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sizedecay << " " << c.valuedecay << " alt " << c.alt);
        project_rasterselect(1);
        project_rastertool = 2;
        brush_settings.sizedecay = c.sizedecay;
        brush_settings.valuedecay = c.valuedecay;
        key(key_alt, c.alt, c.alt);
        press(-0.4f, 0.0f);
        for (int i = 1; i <= 8; i++) {
            dragto(-0.4f + 0.05f * (float)i, 0.0f);
            advance(0.05);
        }
        float longest = 0.0f;
        for (int i = 0; i < points(); i++)
            longest = std::max(longest, entry(i)[2]);
        EXPECT_LT(longest, c.lastlength);
        if (c.lastlength > 1.0f) // the step's last point, or with Alt its end
            EXPECT_NEAR(longest, c.alt ? 0.4f : 0.35f + 0.05f * 6.0f / 7.0f, 1e-3);
        EXPECT_NEAR(brush_pos[2], 0.4f, 1e-3); // the brush moved on all the same
        release();
        key(key_alt, 0, 0);
    }
}

TEST_F(BrushCapture, LeavingStayingOutsideAndReenteringTheLayer)
{
    press(0.4f, 0.0f);
    dragto(0.6f, 0.0f); // leaves: the step to the first position outside
    EXPECT_EQ(points(), 7);
    EXPECT_EQ(brush_strokecount.load(), 1);
    dragto(0.7f, 0.0f); // outside all along: nothing
    EXPECT_EQ(points(), 7);
    dragto(0.3f, 0.0f); // back: a new stroke from the last position outside
    EXPECT_EQ(brush_strokecount.load(), 2);
    EXPECT_EQ(brush_strokepoints[brush_curstroke], 2);
    EXPECT_NEAR(entry(7)[0], 0.7f, 1e-3);
    EXPECT_NEAR(entry(8)[0], 0.3f, 1e-3);
    EXPECT_NEAR(entry(8)[2], entry(7)[2] + 0.4f, 1e-3);
    EXPECT_EQ(brush_newest, 8);
    release();
}

TEST_F(BrushCapture, SamplesFollowTheClockSixPointsAStep)
{
    struct Case {
        int alt;
        double every;
        int added;
    };
    const Case cases[] = {{0, 1.0 / 60.0, 6}, {1, 0.05, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.alt);
        project_rasterselect(1);
        project_rastertool = 2;
        key(key_alt, c.alt, c.alt);
        press(0.0f, 0.0f);
        const double start = sys_time.load();
        over(0.1f, 0.0f);
        advance(0.9 / 60.0); // too soon
        frame(1, 1);
        EXPECT_EQ(points(), 1);
        sys_time = start + 1.0 / 60.0 + 1e-4;
        frame(1, 1);
        EXPECT_EQ(points(), 1 + c.added);
        EXPECT_NEAR(brush_nextsample, sys_time.load() + c.every, 1e-5);
        // A step the curve's points lie on, in order.
        for (int i = 1; i < points(); i++)
            EXPECT_GT(entry(i)[0], entry(i - 1)[0]);
        // Moving 0.003 (0.0042 with the length) counts no sample, but the
        // brush still moves.
        sys_time = brush_nextsample + 1e-4;
        over(0.103f, 0.0f);
        const float next = brush_nextsample;
        frame(1, 1);
        EXPECT_EQ(points(), 1 + c.added);
        EXPECT_EQ(brush_nextsample, next);
        EXPECT_NEAR(brush_pos[0], 0.103f, 1e-6);
        release();
        key(key_alt, 0, 0);
    }
}

TEST_F(BrushCapture, StrokeFasterThanTheJobEndsWithEveryCountedPointWritten)
{
    press(-0.4f, 0.0f);
    float x = -0.4f;
    for (int i = 0; i < 1000 && brush_stroking; i++) {
        x = x > 0.0f ? -0.4f : x + 0.02f;
        dragto(x, 0.01f * (float)(i % 2));
    }
    EXPECT_EQ(brush_stroking, 0);
    EXPECT_EQ(log.count("brush strokes waiting, stroke ended"), 1);
    EXPECT_EQ(points(), brush_ringpoints);
    int counted = 0;
    for (int s = 0; s < brush_ringstrokes; s++)
        counted += brush_strokepoints[s];
    EXPECT_EQ(counted, points());
    // No further press begins a stroke the job could not read.
    release();
    press(0.0f, 0.0f);
    EXPECT_EQ(brush_stroking, 0);
    EXPECT_EQ(points(), brush_ringpoints);
    EXPECT_EQ(log.count("the ring is full"), 2);
    release();
}

TEST_F(BrushCapture, NothingHappensWithoutTheBrushToolOrOverTheInterface)
{
    struct Case {
        int tool;
        int hot;
        int mode;
    };
    const Case cases[] = {{1, -1, 1}, {3, -1, 1}, {2, 5, 1}, {2, -1, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.tool << " " << c.hot << " " << c.mode);
        project_rasterselect(1);
        project_rastertool = c.tool;
        gui_hotid = c.hot;
        projectmode = c.mode;
        press(0.0f, 0.0f);
        EXPECT_EQ(brush_stroking, 0);
        EXPECT_EQ(points(), 0);
        release();
    }
    gui_hotid = -1;
    projectmode = 1;
}

TEST_F(BrushCapture, StrokeEndsWhenItsToolCloses)
{
    struct Case {
        const char *name;
        void (*close)();
        void (*reopen)();
    };
    const Case cases[] = {{"another raster tool", [] { project_rastertool = 3; }, [] { project_rastertool = 2; }},
                          {"another project mode", [] { projectmode = 3; }, [] { projectmode = 1; }},
                          {"the measure tool", [] { view_measuretool.on = 1; }, [] { view_measuretool.on = 0; }}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        press(0.0f, 0.0f);
        ASSERT_EQ(brush_stroking, 1);
        c.close();
        dragto(0.1f, 0.0f);
        EXPECT_EQ(brush_stroking, 0);
        c.reopen();
        release();
    }
}

} // namespace
