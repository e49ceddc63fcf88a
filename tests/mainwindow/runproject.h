// Test helper for the real runs: the small project they write with the
// program's own writer (12 x 8 x 1 inches at 20 pixels an inch, so the
// program composes it fast), and the set-up this process needs before its
// own project loader reads what a run saved.
#pragma once
#include "project/project.h"
#include "project/undo.h"
#include "render/draw.h"
#include "sys/config.h"
#include "sys/file.h"
#include "text/text.h"
#include "view/runproject.h"

#include <cstring>

// The project record reset to the small project, no layers yet.
inline void runproject_reset()
{
    const float size[3] = {12.0f, 8.0f, 1.0f};
    runproject_start(size, 20);
}

// The file table, configuration, draw lists and text table a load uses,
// and a reset that makes no GL texture.
inline void runproject_prepareload()
{
    if (!sys_files)
        file_tablealloc();
    cfg_setbytes(0, cfg_defaults, cfg_size);
    r_initdraw();
    text_init();
    project_selectiontexture = nullptr; // a reset's "selection" texture needs GL
    project_reset();
}
