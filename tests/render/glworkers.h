// Test helper: GL tests whose workers run real jobs beside the hidden
// window, each with its own context shared with the window's (started by
// the test), and the image mutex held as the program's main thread holds
// it; with Frame, the frame mutex too. The draw arrays are made once per
// suite.
#pragma once
#include "glcontext.h"
#include "img/image.h"
#include "sys/frame.h"
#include "sys/thread.h"

template <int Workers, bool Frame> class GlWorkersTest : public GlTest {
protected:
    static void SetUpTestSuite()
    {
        GlTest::SetUpTestSuite();
        sys_threadsinit();
        sys_holdmutex(&img_mutex);
        if (Frame)
            sys_holdmutex(&sys_framemutex);
        sys_threadsstart(Workers);
        r_initdraw();
    }
    static void TearDownTestSuite()
    {
        sys_threadsquit();
        sys_threadsdone();
        sys_destroymutex(img_mutex);
        img_mutex = -1;
        if (Frame) {
            sys_destroymutex(sys_framemutex);
            sys_framemutex = -1;
        }
        r_quitdraw();
        GlTest::TearDownTestSuite();
    }
};
