// Small actions of the window's folders (see actions.h): each is the one
// place its change is made, below the folders that only read the tables.
#include "project/actions.h"

#include <cstdio>

#include "project/editor.h"
#include "project/project.h"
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
    return text_objects[t].text;
}
