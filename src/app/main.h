// The program's driver: sys_main runs the whole program, from the first log
// line through start-up, the frame loop and the ordered shutdown.
#pragma once

int sys_main(int argc, char **argv);
// Asks whether to run without a multi-core CPU; 1 for yes.
int sys_multicoreprompt(const char *format, ...) __attribute__((format(printf, 1, 2)));
