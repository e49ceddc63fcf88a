// The automatic backup's decision and start. A change stamps
// project_changetime (project_unsaved notes the records, a marked change
// stamps at once, a worker posts project_jobchangetime instead); the
// change time the last decision examined tells a new stamp from the one a
// backup already covered. A backup that was not written is tried again an
// interval later, whether or not the project changes meanwhile: a user
// who only looks at the work still believes it backed up.
#include "project/backup.h"

#include "project/busy.h"
#include "project/canvas.h"
#include "project/project.h"
#include "sys/config.h"
#include "sys/log.h"
#include "sys/main.h"
#include "sys/thread.h"

static float backup_examined = 0.0f;

void project_takechange(double now)
{
    project_noterecords();
    if (project_jobchangetime.load() > 0.0f) {
        project_markchanged();
        project_changetime = (float)now;
        project_jobchangetime = 0.0f;
        project_backupdone = 0;
    }
    if (project_backupdone && project_changetime.load() != backup_examined)
        project_backupdone = 0;
}

int project_backupidle(int windowidle)
{
    return windowidle && sys_jobspending.load() == 0 && !project_blocking(busy_backup);
}

int project_backup(double now, int windowidle)
{
    float changed = project_changetime.load();
    if (changed <= 0.0f || project_saving() || project_backupdone)
        return 0;
    if (now - changed <= 3.0 || now - project_backuptime <= cfg_getf(cfg_backupinterval))
        return 0;
    if (!project_canvas.img || !project_backupidle(windowidle))
        return 0;
    project_backupdone = 1;
    project_backuptime = (float)now;
    backup_examined = changed;
    if (!cfg_geti(cfg_autobackup))
        return 0;
    sys_log("!!! backing up project !!!");
    if (!project_save(sys_backuppath, 1)) {
        sys_status("...failed to save backup!");
        project_backupdone = 0;
        return 0;
    }
    // The settings are kept beside the backup, but a full disk that stops
    // the one stops the other: the backup's status line tells the user, so
    // the configuration's failure only goes to the log.
    config_savequietly();
    return 1;
}
