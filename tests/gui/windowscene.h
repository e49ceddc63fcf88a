// Test fixture: one 800 x 600 toolkit window per recorded frame, whose
// contents are the test's body (set before each frame it draws).
#pragma once
#include "guiharness.h"

#include <gtest/gtest.h>

#include <functional>

struct WindowScene : testing::Test {
    std::function<void()> body;
    void SetUp() override
    {
        harness_start();
        harness_scene = [this] {
            gui_beginwindow(1, 0, 0, 800, 600, 1, nullptr);
            if (body)
                body();
            gui_endwindow();
        };
    }
    void TearDown() override { harness_stop(); }
};
