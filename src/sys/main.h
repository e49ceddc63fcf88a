// The process-wide values that start-up (src/app) sets and the rest of the
// program reads: the quit flag, the run's folders and paths, the window and
// its two OpenGL contexts, the machine's memory and CPUs.
#pragma once
#include <SDL.h>

#include <atomic>
#include <cstdint>

#define SYS_TITLE "Kerfmill v1.86b 64-bit "

extern std::atomic<int> sys_quit;    // once set, no job is queued and the loop ends
extern char sys_runstamp[32];        // local start time, names the log file
extern char sys_userfolder[1024];    // per-user folder, no trailing separator
extern char sys_programfolder[1024]; // folder of the executable, the current directory
extern char sys_configpath[1024];
extern char sys_logpath[1024];
extern char sys_backuppath[1024];
extern int sys_drawable[2];
extern float sys_aspect;
extern int sys_maximised;
extern int sys_memorymb;
extern int sys_cpucount;
extern SDL_Window *sys_window;
extern SDL_GLContext sys_workercontext;
extern SDL_GLContext sys_context;
