// The exports' file proposals and their save dialog (see savefile.h). A
// proposal only seeds the dialog: the platform's dialog appends the default
// extension to a name typed without one.
#include "mainwindow/savefile.h"

#include "platform/path.h"
#include "project/project.h"
#include "sys/config.h"
#include "sys/dialog.h"
#include "sys/file.h"
#include "sys/log.h"

#include <cstdio>
#include <cstring>

const char savefile_imagefilter[] = "All Images (.qcsf/.png/.jpg/.bmp/.tga)\0*.qcsf;*.png;*.jpg;*.jpeg;*.bmp;*.tga\0"
                                    "Quarnite Compressed Scalar Fields (.qcsf)\0*.qcsf\0"
                                    "PNG Images (.png)\0*.png\0"
                                    "JPEG Images (.jpg/.jpeg)\0*.jpg;*.jpeg\0"
                                    "Bitmap Images (.bmp)\0*.bmp\0"
                                    "Targa Images (.tga)\0*.tga\0";

const char *savefile_knownpath()
{
    const char *known = project.path[0] ? project.path : cfg_gettext(cfg_projectpath);
    sys_log("known path: [%s]", known);
    return known;
}

void savefile_folder(char *out, int cap, const char *path)
{
    const char *sep = plat_lastsep(path);
    snprintf(out, (size_t)cap, "%.*s", sep ? (int)(sep - path) : 0, path);
}

void savefile_sameproject(char *out, int cap, const char *ext)
{
    const char *known = savefile_knownpath();
    const char *sep = plat_lastsep(known);
    out[0] = 0;
    if (!sep)
        return;
    // Only a dot in the file's own name starts its extension: a dot in a
    // folder's name is part of the folder.
    const char *dot = strrchr(sep, '.');
    const int keep = dot ? (int)(dot - known) : (int)strlen(known);
    snprintf(out, (size_t)cap, "%.*s.%s", keep, known, ext);
}

void savefile_beside(char *out, int cap, const char *name, const char *ext)
{
    char folder[sys_dialogpathmax], file[sys_dialogpathmax];
    savefile_folder(folder, sizeof(folder), savefile_knownpath());
    // The name is the user's text: a separator in it would name another
    // folder.
    file_sanitizename(name, file, (int)sizeof(file) - 16);
    size_t n = strlen(file);
    snprintf(file + n, sizeof(file) - n, ".%s", ext);
    if (!folder[0] || !plat_joinpath(out, cap, folder, file))
        snprintf(out, (size_t)cap, "%s", file);
}

int savefile_ask(const char *title, const char *proposal, const char *filter, const char *ext)
{
    char folder[sys_dialogpathmax];
    savefile_folder(folder, sizeof(folder), proposal);
    sys_log("proposing [%s]", proposal);
    snprintf(file_lastsavepath, sizeof(file_lastsavepath), "%s", proposal);
    if (!file_savedialog(title, folder, filter, ext)) {
        sys_log("failed to get filesave path");
        return 0;
    }
    return 1;
}
