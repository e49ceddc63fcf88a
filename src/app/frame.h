// One frame of the program on the main thread, in its fixed order, and the
// rules that pace it. The clock and the window state it keeps are in
// sys/frame.h, where the whole program reads them.
#pragma once

// The period a frame waits out: 1 / framerate held to 1/240 .. 0.05 s and
// the budget to 0.1 .. 1.0 (an inactive window runs at 0.05 s and 0.1),
// stretched to frameavg / budget when the work takes more than the
// budget's share of the period.
float sys_frameperiod(int framerate, float budget, int active, double frameavg);
// A window is idle, and waits out a longer period that any event cuts
// short, once lastinput lies more than two seconds before now and no job is
// queued or running and nothing is busy (a redraw waiting, a camera move, a
// playing simulation, a download).
int sys_frameidle(double now, double lastinput, int jobs, int busy);

void sys_frame();
// The frame's report on the generating operation: its spinner while it
// runs, then "...toolpath calculated (%.2fs)" or the failure, and the
// generating operation back to -1.
void frame_toolpathstatus();
