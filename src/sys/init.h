// Subsystem start-up: sys_init starts every subsystem in a fixed order, each
// announced in the log, once the platform is up.
#pragma once

// 1 when every subsystem started, 0 when one failed.
int sys_init();
// Logs a start-up step's seconds since start (a sys_seconds reading) and
// the process's resident memory after it, so every run's log holds the
// breakdown of the wait before the first frame.
void sys_logsteptime(const char *step, double start);
