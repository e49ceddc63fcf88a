// Test helper: frees what a stroke leaves behind between tests: the kept
// strokes, the stroke and vector images, a result waiting for the viewport
// and the brush block.
#pragma once
#include "img/image.h"
#include "project/brush.h"
#include "project/project.h"
#include "sys/mem.h"

inline void brushtest_freebuffers()
{
    brush_freekept();
    img_free(brush_strokes);
    img_free(brush_vectors);
    brush_strokes = brush_vectors = nullptr;
    brush_result.store(0);
    sys_free(project_brush);
    project_brush = nullptr;
}
