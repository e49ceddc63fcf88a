// The frame pass over scripted frames: the console toggle and its scroll
// bounds, the guide line's fade and the end of relative mode.
#include "guiharness.h"
#include "sys/log.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Each test runs between harness_start and harness_stop, so the scripted input and recorded output
// of one test do not carry into the next.
struct FrameTest : testing::Test {
    void SetUp() override { harness_start(); }
    void TearDown() override { harness_stop(); }
};

TEST_F(FrameTest, F1HeldTogglesConsoleOnce)
{
    // Held over five frames, the key opens the console only once; only a fresh press after the
    // release closes it again.
    harness_press(57);
    harness_frames(5);
    EXPECT_EQ(gui_consoleopen, 1);
    harness_release(57);
    harness_frame();
    harness_press(57);
    harness_frame();
    EXPECT_EQ(gui_consoleopen, 0);
}

TEST_F(FrameTest, ConsoleScrollStaysInBoundsOnAFullRing)
{
    ASSERT_EQ(con_alloc(), 1);
    // 5000 lines are more than the console keeps, so the highest scroll the cases expect is 4096 -
    // page.
    for (int i = 0; i < 5000; i++)
        sys_log("line %d", i);
    harness_press(57);
    harness_frame();
    harness_release(57);
    // With a 600-px screen this gives 600 / 12 - 1 = 49 lines per page.
    const int page = 600 / 12 - 1; // 13-px cells: 12-px pitch
    struct Case {
        int key;
        int expected;
    };
    // The cases run in order on one console, each key starting from the scroll the previous one
    // left, so they step between the bounds 0 and 4096 - page (4047).
    const Case cases[] = {
        {79, 4096 - page}, {85, 4096 - page}, {81, 4096 - page}, {80, 0}, {87, 0}, {82, 0}, {85, 1}, {81, 1 + page},
    };
    for (const Case &c : cases) {
        harness_press(c.key);
        harness_frame();
        harness_release(c.key);
        harness_frame();
        EXPECT_EQ(gui_consolescroll, c.expected) << c.key;
    }
    // 400 wheel steps end pinned at the top bound, and the "[ end ]" marker is drawn there.
    for (int i = 0; i < 400; i++) {
        harness_wheel(1);
        harness_frame();
    }
    EXPECT_EQ(gui_consolescroll, 4096 - page);
    bool end = false;
    for (const rec_text &t : harness_rec.texts)
        end |= t.text.find("[ end ]") != std::string::npos;
    EXPECT_TRUE(end);
    con_free();
}

// The line shows only while a window end highlighted a tutorial element.
TEST_F(FrameTest, GuideLineFadesInFrom300To600Px)
{
    struct Case {
        int distance;
        int maxalpha_low, maxalpha_high;
    };
    const Case cases[] = {{300, 0, 0}, {450, 100, 140}, {600, 250, 255}, {700, 250, 255}};
    for (const Case &c : cases) {
        harness_scene = [] {
            gui_beginwindow(1, 0, 0, 800, 600, 1, nullptr);
            gui_highlightrect = {50, 50, 20, 20};
            gui_endwindow();
        };
        // The pointer sits the given distance to the right of the highlight's centre at (60, 60).
        harness_move(60 + c.distance, 60);
        harness_frame();
        const rec_primitive *line = nullptr;
        // The guide line is the primitive of kind 3 with 64 vertices; if several match, the last
        // one is kept.
        for (const rec_primitive &p : harness_rec.primitives)
            if (p.kind == 3 && p.verts.size() == 64)
                line = &p;
        ASSERT_TRUE(line) << c.distance;
        EXPECT_EQ(line->linewidth, 3.5f);
        int maxalpha = 0;
        for (const gui_drawvertex &v : line->verts)
            maxalpha = std::max(maxalpha, (int)v.a);
        EXPECT_GE(maxalpha, c.maxalpha_low) << c.distance;
        EXPECT_LE(maxalpha, c.maxalpha_high) << c.distance;
    }
}

TEST_F(FrameTest, ReleaseOutsideEveryElementEndsRelativeMode)
{
    harness_move(700, 500);
    harness_press();
    harness_frame();
    input_freezemouse = 1;
    harness_frame();
    EXPECT_TRUE(std::find(harness_rec.sdl.begin(), harness_rec.sdl.end(), "relativemode 0") == harness_rec.sdl.end());
    // Releasing outside every element clears the freeze, and the recorded calls show relative mode
    // and capture both switched off.
    harness_release();
    harness_frame();
    EXPECT_EQ(input_freezemouse, 0);
    EXPECT_TRUE(std::find(harness_rec.sdl.begin(), harness_rec.sdl.end(), "relativemode 0") != harness_rec.sdl.end());
    EXPECT_TRUE(std::find(harness_rec.sdl.begin(), harness_rec.sdl.end(), "capture 0") != harness_rec.sdl.end());
}

} // namespace
