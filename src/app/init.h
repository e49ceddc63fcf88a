// Subsystem start-up: sys_init starts every subsystem in a fixed order, each
// announced in the log, once the platform is up; app_sethooks wires the
// lower folders to the upper ones before anything else runs.
#pragma once
#include <cstdint>

// Sets the hooks sys calls upward through: the table counts of the
// out-of-memory line, the renderer's reset after a GL context switch, and
// the text edit that keys type into; and those of the platform below sys:
// the log its lines go to and the window that owns a message box. The
// program sets them first thing; the test programs too, so the code they
// test runs wired as in the program.
void app_sethooks();
// Once a frame: the keys typed into a text-layer's string while a job read
// the layers' data, typed now in their order when no such job runs; then
// the edit's end that waited for them.
void app_textkeys();
// The text-layer's keyboard edit (project_textinput): the toolkit's edit,
// beneath the dialogs.
void app_textlayeredit(char *buffer, int32_t maxlen, uint32_t flags, void (*done)());

// 1 when every subsystem started, 0 when one failed.
int sys_init();
// The start-up steps that wait for the first drawn frame: the terms of use
// (their box stands over the window's picture, not over a black window),
// then the update check and the font-name job. 0 when the terms were
// refused.
int sys_initafterframe();
// Logs a start-up step's seconds since start (a sys_seconds reading) and
// the process's resident memory after it, so every run's log holds the
// breakdown of the wait before the first frame.
void sys_logsteptime(const char *step, double start);
