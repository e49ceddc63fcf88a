// Key events between frame steps and what each frame reads of them: a key
// pressed in the frame, and the modifiers held with it.
#include "sys/input.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One frame's events, in order: "+a" a key going down, "-a" going up; c is
// Ctrl, a the A key.
struct InputFrame {
    std::vector<std::string> events;
    int apressed; // input_pressed(A) in this frame
    int ctrl;     // input_keyframe[Ctrl] in this frame
};

int input_testkey(char name)
{
    return name == 'c' ? key_ctrl : input_keycode(SDL_SCANCODE_A);
}

} // namespace

TEST(InputFrames, PressesAndTheirModifiersSurviveSlowFrames)
{
    struct Case {
        const char *what;
        std::vector<InputFrame> frames;
    };
    const Case cases[] = {
        {"Ctrl+A within one frame", {{{"+c", "+a", "-a", "-c"}, 1, 1}}},
        {"Ctrl held over frames", {{{"+c"}, 0, 1}, {{"+a"}, 1, 1}, {{"-a", "-c"}, 0, 1}, {{}, 0, 0}}},
        // Ctrl went down a frame early and came up with the A: still Ctrl+A.
        {"Ctrl let go in the A's frame", {{{"+c"}, 0, 1}, {{"+a", "-c", "-a"}, 1, 1}, {{}, 0, 0}}},
        {"Ctrl let go in the frame before the A", {{{"+c"}, 0, 1}, {{"-c"}, 0, 1}, {{"+a", "-a"}, 1, 0}}},
        {"a tap between two frames", {{{"+a", "-a"}, 1, 0}, {{}, 0, 0}}},
        // A key other than a modifier is up at once: pressed again in the
        // frame after it went up, it is a second press.
        {"A again the frame after it was let go", {{{"+a"}, 1, 0}, {{"-a"}, 0, 0}, {{"+a"}, 1, 0}}},
        {"A held", {{{"+a"}, 1, 0}, {{}, 0, 0}, {{"-a"}, 0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        input_init();
        input_endframe();
        int n = 0;
        for (const InputFrame &f : c.frames) {
            for (const std::string &e : f.events) {
                if (e[0] == '+')
                    input_press(input_testkey(e[1]));
                else
                    input_release(input_testkey(e[1]));
            }
            input_endframe();
            EXPECT_EQ(input_pressed(input_testkey('a')), f.apressed) << "frame " << n;
            EXPECT_EQ(input_keyframe[key_ctrl], f.ctrl) << "frame " << n;
            n++;
        }
    }
}

// Wheel notches between two frames: the frame reads them all, so a slow
// frame under load zooms or scrolls as far as a quick one.
TEST(InputFrames, EveryWheelNotchBetweenFramesCounts)
{
    struct Case {
        const char *what;
        std::vector<int> notches;
        float wheel;
    };
    const Case cases[] = {
        {"one notch", {1}, 1.0f},
        {"two notches up", {1, 1}, 2.0f},
        {"three down", {-1, -1, -1}, -3.0f},
        {"up and back", {1, -1}, 0.0f},
        {"none", {}, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        input_init();
        for (int n : c.notches)
            input_mousewheel(n);
        input_takemotion();
        EXPECT_EQ(input_wheel, c.wheel);
        input_takemotion();
        EXPECT_EQ(input_wheel, 0.0f) << "the next frame reads none";
    }
}
