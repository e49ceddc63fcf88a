// Test helper: the small project real runs open, set up for the project
// writer: the default configuration, a 4 x 3 x 0.5 inch canvas at 20 pixels
// an inch with its origin at the top of the lower left corner, and tool 1 a
// quarter-inch flat end mill. The caller adds what its run needs, writes
// the project and resets it.
#pragma once
#include "cam/tool.h"
#include "project/project.h"
#include "sys/config.h"

#include <cstring>

inline bool quarterproject_start(const char *toolname)
{
    cfg_setbytes(0, cfg_defaults, cfg_size);
    project_reset();
    const float size[3] = {4.0f, 3.0f, 0.5f}, frac[3] = {0.0f, 0.0f, 1.0f};
    memcpy(project.size, size, sizeof(size));
    memcpy(project.originfrac, frac, sizeof(frac));
    for (int i = 0; i < 3; i++)
        project.originoffset[i] = -frac[i] * size[i];
    project.units = 1;
    project.scale = 1.0f;
    project.ppi = 20;
    return cam_settool(1, toolname, tool_cylinder, 1, 2, 0.25f, 1.0f, 0.0f, 1.5f, 20.0f) != 0;
}
