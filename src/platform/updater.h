// Starting the staged updater at exit: the one program this build hands the
// update to. It runs with the user's own rights in a session of its own, so
// it outlives the program that started it and waits for it to end.
#pragma once
#include <cstdio>

// Starts updater with the two arguments and workdir as its working folder,
// without a shell and without waiting. 1 when started (or, with
// KERFMILL_UPDATER_LOG=1, only logged), 0 when it could not be (logged).
int plat_startupdater(const char *updater, const char *listarg, const char *folderarg, const char *workdir);
// Gives a file just written the mode 0700: the staged updater is the user's
// own program and no one else's to read or run. 1 on success.
int plat_makeexecutable(FILE *f);
