// Small actions of the window's folders (see actions.h): each is the one
// place its change is made, below the folders that only read the tables.
#include "project/actions.h"

#include <cstdio>

#include "project/busy.h"
#include "project/editor.h"
#include "project/project.h"
#include "sys/log.h"
#include "text/text.h"

void project_proposepath(const char *file)
{
    if (!project.path[0])
        snprintf(project.path, sizeof(project.path), "%s", file);
}

char *project_texttoedit()
{
    const int32_t t = project_textlayeredit;
    if (t < 0 || t >= text_maxobjects || !text_objects || text_objects[t].font < 0)
        return nullptr;
    // The edit writes the string as soon as it opens on it (its end made
    // sure), and a save or a render may be reading it on a worker.
    if (project_refuse(busy_textedit, "project_texttoedit"))
        return nullptr;
    return text_objects[t].text;
}

int project_setselectedlayer(int32_t slot)
{
    if (slot < -1 || slot >= project_maxlayers) {
        sys_log("project_setselectedlayer: no slot %d", slot);
        return 0;
    }
    project_selectedlayer = slot;
    return 1;
}

int project_setrastertool(int32_t tool)
{
    if (tool < -1 || tool > 8) {
        sys_log("project_setrastertool: no tool %d", tool);
        return 0;
    }
    project_rastertool = tool;
    return 1;
}
