// Project file actions shared by the File menu and the toolbar, and the
// G-code export opener. Message boxes go through the toolkit's call table so
// the headless tests see what was asked.
#include "mainwindow/fileactions.h"

#include "cam/cam.h"
#include "cam/cnc.h"
#include "cam/generate.h"
#include "gui/calls.h"
#include "gui/dialog.h"
#include "gui/numbers.h"
#include "platform/path.h"
#include "project/busy.h"
#include "project/project.h"
#include "sys/config.h"
#include "sys/convert.h"
#include "sys/dialog.h"
#include "sys/log.h"
#include "sys/main.h"
#include "view/modes.h"

#include <cstdio>
#include <cstring>

fileact_exportrecord fileact_export;

int fileact_blocked()
{
    return project_blocking(busy_writefile) != 0;
}

int fileact_canleave()
{
    return !project_blocking(busy_leaveproject);
}

int fileact_cansave()
{
    return !project_blocking(busy_startsave);
}

void fileact_refuse(const char *action)
{
    sys_status("...cannot %s while an operation is being generated", action);
}

int fileact_unsaved()
{
    return project_unsaved();
}

static int fileact_askunsaved()
{
    return gui_calls->messagebox("Unsaved Project Changes",
                                 "Changes have been made to this project and will be lost if not saved. Would you "
                                 "like to continue without saving?",
                                 2, 4, 0);
}

int fileact_mayreplace()
{
    if (!fileact_unsaved())
        return 1;
    return fileact_askunsaved();
}

int fileact_mayclose()
{
    return fileact_mayreplace();
}

// Whether the open project may give way: nothing runs that the new one
// would wait for, and nothing unsaved is lost without the user's Yes. The
// work is asked for first: a Yes to losing the changes is not followed by
// a wait and a no.
static int fileact_mayleave(const char *caller)
{
    if (project_refuse(busy_leaveproject, caller))
        return 0;
    return fileact_mayreplace();
}

int fileact_new()
{
    if (!fileact_mayleave("fileact_new"))
        return 0;
    project_new();
    gui_sidepanel = sidepanel_none;
    return 1;
}

int fileact_open()
{
    if (!fileact_mayleave("fileact_open"))
        return 0;
    if (!file_opendialog("Open Project", cfg_gettext(cfg_projectpath), "Kerfmill Project File\0*.kfm\0")) {
        sys_log("failed to get fileopen path");
        return 0;
    }
    char path[sys_dialogpathmax];
    snprintf(path, sizeof(path), "%s", file_lastopenpath);
    if (!project_load(path, 1))
        return 0;
    gui_sidepanel = sidepanel_none;
    return 1;
}

// A save's worker reads every table: it does not start beside a job that
// writes a toolpath or replaces a step image, before any dialog is shown.
int fileact_save()
{
    if (project_refuse(busy_startsave, "fileact_save"))
        return 0;
    if (!project_hasfile)
        return proj_saveas();
    return project_save(project.path, 0);
}

int fileact_saveas()
{
    if (project_refuse(busy_startsave, "fileact_saveas"))
        return 0;
    return proj_saveas();
}

void fileact_formatlength(char *out, int cap, float value)
{
    snprintf(out, (size_t)cap, "%.*f", (int)gui_unitdecimals((int32_t)project.units, value), value);
    str_trimzeros(out);
}

int fileact_canexport()
{
    return !project_blocking(busy_loadpost);
}

void fileact_exportgcode()
{
    if (project_refuse(busy_loadpost, "fileact_exportgcode"))
        return;
    // Post-processor paths are relative to the program folder.
    if (!plat_chdir(sys_programfolder))
        sys_log("fileact_exportgcode: cannot make \"%s\" current", sys_programfolder);
    const char *post = cfg_gettext(cfg_postpath);
    const char *sep = plat_lastsep(post);
    snprintf(fileact_export.postname, sizeof(fileact_export.postname), "%s", sep ? sep + 1 : post);
    // The operations' times then count the feeds the post holds down.
    if (cnc_loadpost())
        cam_estimateops();
    fileact_export.repeat[0] = (float)cfg_geti(cfg_exportrepeatx);
    fileact_export.repeat[1] = (float)cfg_geti(cfg_exportrepeaty);
    fileact_formatlength(fileact_export.spacing[0], (int)sizeof(fileact_export.spacing[0]),
                         cfg_getf(cfg_exportspacingx));
    fileact_formatlength(fileact_export.spacing[1], (int)sizeof(fileact_export.spacing[1]),
                         cfg_getf(cfg_exportspacingy));
    gui_setdialog(dialog_export);
}
