// Benchmark set-up for work that draws: a hidden window's OpenGL 2.1
// context (llvmpipe under Xvfb) with the renderer's entry points, default
// state and draw arrays, made once for the whole run.
#pragma once
#include "render/draw.h"
#include "render/gl.h"
#include "render/texture.h"
#include "sys/mem.h"

#include "smoke.h"

#include <SDL.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

// False when no context or no entry points could be had.
static inline bool bench_startgl(const char *title)
{
    static bool ok = [title] {
        if (SDL_Init(SDL_INIT_VIDEO) != 0)
            return false;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        SDL_Window *w = SDL_CreateWindow(title, 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!w || !SDL_GL_CreateContext(w))
            return false;
        gl_versionstring = sys_strdup((const char *)glGetString(GL_VERSION));
        gl_extensions = sys_strdup((const char *)glGetString(GL_EXTENSIONS));
        gl_version = gl_versionnumber(gl_versionstring);
        if (gl_version > 29)
            glGetIntegerv(GL_NUM_EXTENSIONS, &gl_numextensions);
        if (gl_loadentrypoints() != 1)
            return false;
        r_defaultstate();
        r_cleartextures();
        r_initdraw();
        return true;
    }();
    return ok;
}

// What the draws left in the viewport of the bound framebuffer: the pixels
// whose colour is not the clear colour, 0 for a frame that was only cleared.
static inline double bench_framework()
{
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    if (vp[2] <= 0 || vp[3] <= 0)
        return 0.0;
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    uint8_t bg[3];
    for (int c = 0; c < 3; c++)
        bg[c] = (uint8_t)(clear[c] * 255.0f + 0.5f);
    std::vector<uint8_t> px((size_t)vp[2] * vp[3] * 4);
    glReadPixels(vp[0], vp[1], vp[2], vp[3], GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    double differ = 0.0;
    for (size_t i = 0; i < px.size(); i += 4)
        differ += std::abs(px[i] - bg[0]) > 1 || std::abs(px[i + 1] - bg[1]) > 1 || std::abs(px[i + 2] - bg[2]) > 1;
    return differ;
}
