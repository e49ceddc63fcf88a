// The frame clock and counter that the whole program reads as "now", and the
// window state the frame (src/app/frame) keeps. The frame mutex is held by
// the main thread except while a frame waits out its period, which is when
// jobs that need OpenGL run.
#pragma once
#include <atomic>
#include <cstdint>

extern std::atomic<double> sys_time; // the frame's now, seconds since start
extern double sys_frametime;         // step between the last two wake-ups
extern double sys_frameavg;          // smoothed work time of a frame
extern double sys_stallmark;         // sys_time when the last long frame ended
extern uint32_t sys_droppedpresses;  // mouse presses ignored just after a long frame
extern uint64_t sys_framecount;      // frames run by the main loop
extern int sys_framemutex;           // mutex id of the frame mutex
extern int sys_active;               // the window has focus and is not minimised
extern int sys_minimised;
// A redraw request for the 3D view: any code that changes the picture sets
// it, from any folder and thread; the frame clears it once the view is drawn.
extern std::atomic<int> view_redraw;

// The clock the pacing reads; sys_seconds unless a test drives time itself.
extern double (*sys_clock)();
// When the last input event (keys, mouse, window changes) was taken.
extern double sys_lastinput;
// The window title as last set, also without a window.
extern char sys_title[1024];
// Formats the window title.
void sys_settitle(const char *format, ...) __attribute__((format(printf, 1, 2)));
