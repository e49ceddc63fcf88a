// The frame clock and the window state the frame keeps, defined below every
// folder that reads them; the frame pass that writes them is src/app/frame.
// The window title is set from here, as the project names it.
#include "sys/frame.h"

#include "sys/log.h"
#include "sys/main.h"

#include <SDL.h>

#include <cstdarg>
#include <cstdio>

std::atomic<double> sys_time{0.0};
double sys_frametime = 0.0;
double sys_frameavg = 0.0;
double sys_stallmark = 0.0;
uint32_t sys_droppedpresses = 0;
uint64_t sys_framecount = 0;
int sys_framemutex = -1;
int sys_active = 1;
int sys_minimised = 0;
std::atomic<int> view_redraw{0};
double (*sys_clock)() = sys_seconds;
double sys_lastinput = 0.0;

char sys_title[1024] = "";

void sys_settitle(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(sys_title, sizeof(sys_title), format, args);
    va_end(args);
    if (sys_window)
        SDL_SetWindowTitle(sys_window, sys_title);
}
