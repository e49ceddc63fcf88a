// The updater's launch: posix_spawn from an argument array, a new session,
// the working folder set in the child and none of our descriptors passed on.
// Nothing is elevated: the program folder of this build belongs to the user.
#include "platform/updater.h"

#include "platform/report.h"
#include "platform/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char **environ;

int plat_startupdater(const char *updater, const char *listarg, const char *folderarg, const char *workdir)
{
    const char *seam = getenv("KERFMILL_UPDATER_LOG");
    if (seam && strcmp(seam, "1") == 0) {
        plat_log("plat_startupdater: not run (KERFMILL_UPDATER_LOG): \"%s\" \"%s\" \"%s\" in \"%s\"", updater, listarg,
                 folderarg, workdir);
        return 1;
    }
    char *argv[] = {const_cast<char *>(updater), const_cast<char *>(listarg), const_cast<char *>(folderarg), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The updater outlives us: it must hold none of our files, sockets or the
    // log open, and reads nothing from our terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, workdir);

    posix_spawnattr_t attr;
    plat_spawnattr(&attr, POSIX_SPAWN_SETSID);

    pid_t pid = -1;
    int err = posix_spawn(&pid, updater, &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        plat_log("plat_startupdater: \"%s\" not started (%s)", updater, strerror(err));
        return 0;
    }
    plat_log("plat_startupdater: started \"%s\" (pid %d)", updater, (int)pid);
    return 1;
}

int plat_makeexecutable(FILE *f)
{
    if (fflush(f) != 0 || fchmod(fileno(f), 0700) != 0) {
        plat_log("plat_makeexecutable: %s", strerror(errno));
        return 0;
    }
    return 1;
}
