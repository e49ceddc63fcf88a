// The process-wide values: defined here, below every folder that reads them,
// and set by start-up in src/app.
#include "sys/main.h"

std::atomic<int> sys_quit{0};
char sys_runstamp[32];
char sys_userfolder[1024];
char sys_programfolder[1024];
char sys_configpath[1024];
char sys_logpath[1024];
char sys_backuppath[1024];
int sys_drawable[2];
float sys_aspect = 1.0f;
int sys_maximised = 0;
int sys_memorymb = 0;
int sys_cpucount = 0;
SDL_Window *sys_window = nullptr;
SDL_GLContext sys_workercontext = nullptr;
SDL_GLContext sys_context = nullptr;
