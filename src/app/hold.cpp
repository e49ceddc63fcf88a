// The window's picture while a message box or a file chooser is open. A
// box blocks the main thread inside a frame, half drawn; without a redraw,
// whatever covered the window meanwhile (the file chooser that came before
// the box, another window moved across) stayed on it until the box was
// answered, and the desktop took the window for hung. The box opens on a
// helper thread instead (platform/msgbox.h), a chooser runs as a child
// (platform/dialogs.h), and the main thread shows the last complete frame
// again and again, answering the window's events but taking no input.
//
// Where that frame is: at the swap the back buffer holds it, and once
// the frame is drawn again the back buffer holds a newer one; the front
// buffer is no help, as a software GL on a plain X server reads it black.
// So every drawn frame is copied before its swap. Copying only the frames
// that took input (where a question can come from) cost less, but input
// that arrived between that look and the frame's own reading of the
// events left the copy of an older frame, or of the undrawn back buffer
// before the first frame: the window stood black behind the box. The copy
// costs a software GL 2 to 4 ms a frame at 1280 x 1024 (a GPU a small part
// of one); nothing cheaper holds the last frame whole while the next one is
// being drawn over it.
#include "app/hold.h"

#include "platform/msgbox.h"
#include "render/gl.h"
#include "render/shader.h"
#include "sys/frame.h"
#include "sys/log.h"
#include "sys/main.h"
#include "view/view.h"

#include <SDL.h>

#include <vector>

// How often the held picture is put up again without being asked: an X
// server without a compositor sends an expose for damage, but nothing
// tells of a window that never got its first one.
static constexpr double hold_redrawevery = 0.1;

static GLuint hold_texture;
static int hold_size[2];  // of the texture
static int hold_picture;  // the texture holds a picture to show
static int hold_drawn;    // this frame's drawing is complete in the back buffer
static int hold_holding;  // a box is open
static int hold_skipswap; // the back buffer holds the picture, not the frame
static int hold_firstshown; // a drawn frame has been put up
static double hold_lastdraw;
static std::vector<SDL_Event> hold_kept; // events for the frames after the box

// The back buffer into the texture, which is made anew when the drawable's
// size changed. 0 when no texture can hold it.
static int hold_copy()
{
    const int w = sys_drawable[0], h = sys_drawable[1];
    if (w <= 0 || h <= 0 || w > gl_maxtexturesize || h > gl_maxtexturesize)
        return 0;
    GLint unit = 0, bound = 0, readfbo = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    if (gl_framebuffers) {
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readfbo);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
    if (!hold_texture)
        glGenTextures(1, &hold_texture);
    glBindTexture(GL_TEXTURE_2D, hold_texture);
    if (hold_size[0] != w || hold_size[1] != h) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        hold_size[0] = w;
        hold_size[1] = h;
    }
    glReadBuffer(GL_BACK);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, w, h);
    glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
    glActiveTexture((GLenum)unit);
    if (gl_framebuffers)
        glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)readfbo);
    r_resetbindings();
    return r_checkerror("hold_copy (%dx%d)", w, h) == 0;
}

int hold_swap()
{
    const int drawn = hold_drawn;
    hold_drawn = 0;
    if (hold_skipswap) {
        hold_skipswap = 0;
        return 0;
    }
    // The first drawn frame goes up at once: the user waits for it, and its
    // copy (the texture made first) held it back by tens of milliseconds. A
    // box asked before its swap takes it from the back buffer
    // (hold_begin).
    if (drawn && hold_firstshown)
        hold_picture = hold_copy();
    hold_firstshown |= drawn;
    return 1;
}

void hold_framedrawn()
{
    hold_drawn = 1;
}

// The held picture over the whole window (w x h pixels now), at its own
// size from the top left corner, and swapped onto the screen. Every state
// it touches is put back: the frame goes on drawing once the box is
// answered.
static void hold_show(int w, int h)
{
    hold_lastdraw = sys_clock();
    GLint program = 0, unit = 0, bound = 0, drawfbo = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    if (gl_framebuffers) {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawfbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    }
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glUseProgram(0);
    glViewport(0, 0, w, h);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const GLenum matrices[] = {GL_PROJECTION, GL_MODELVIEW, GL_TEXTURE};
    for (GLenum m : matrices) {
        glMatrixMode(m);
        glPushMatrix();
        glLoadIdentity();
    }
    if (hold_picture) {
        // Pixel coordinates, y up as the copy was read.
        glMatrixMode(GL_PROJECTION);
        glOrtho(0.0, w, 0.0, h, -1.0, 1.0);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, hold_texture);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        const float x1 = (float)hold_size[0], y0 = (float)(h - hold_size[1]), y1 = (float)h;
        glBegin(GL_QUADS);
        glTexCoord2f(0.0f, 0.0f);
        glVertex2f(0.0f, y0);
        glTexCoord2f(1.0f, 0.0f);
        glVertex2f(x1, y0);
        glTexCoord2f(1.0f, 1.0f);
        glVertex2f(x1, y1);
        glTexCoord2f(0.0f, 1.0f);
        glVertex2f(0.0f, y1);
        glEnd();
    }
    for (int i = 2; i >= 0; i--) {
        glMatrixMode(matrices[i]);
        glPopMatrix();
    }
    glPopAttrib();
    glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
    glActiveTexture((GLenum)unit);
    glUseProgram((GLuint)program);
    if (gl_framebuffers)
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, (GLuint)drawfbo);
    r_resetbindings();
    r_checkerror("hold_show (%dx%d)", w, h);
    SDL_GL_SwapWindow(sys_window);
}

static int hold_begin()
{
    // A box may come while the window opens, before the GL entry points
    // the copy needs are fetched: the window then waits undrawn.
    if (!sys_window || !gl_entrypoints || !sys_onmainthread() || hold_holding)
        return 0;
    hold_holding = 1;
    // A frame drawn to its end is newer than any copy; a half-drawn one
    // is worse than none, unless there is none.
    if (hold_drawn || !hold_picture || hold_size[0] != sys_drawable[0] || hold_size[1] != sys_drawable[1])
        hold_picture = hold_copy();
    hold_kept.clear();
    if (!sys_minimised)
        hold_show(sys_drawable[0], sys_drawable[1]);
    return 1;
}

// Presses, keys, motion and the wheel are the box's, not the window's; a
// release is kept, or a button or key held when the box came would stay
// held after it. Everything else waits for the frames after the box: a
// close or a quit then asks as it always does.
static int hold_input(const SDL_Event &e)
{
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_TEXTINPUT:
    case SDL_TEXTEDITING:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEWHEEL:
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPBEGIN:
    case SDL_DROPCOMPLETE:
        return 1;
    default:
        return 0;
    }
}

// Nonzero once a quit event (a termination signal) came while the box is
// open: the box is then closed, and the event kept for the frames after.
static int hold_tick(int ms)
{
    int ending = 0;
    SDL_Event e;
    int redraw = sys_clock() - hold_lastdraw >= hold_redrawevery;
    for (int got = SDL_WaitEventTimeout(&e, ms); got; got = SDL_PollEvent(&e)) {
        if (hold_input(e)) {
            if (e.type == SDL_DROPFILE || e.type == SDL_DROPTEXT)
                SDL_free(e.drop.file);
            continue;
        }
        if (e.type == SDL_WINDOWEVENT &&
            (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
             e.window.event == SDL_WINDOWEVENT_SHOWN || e.window.event == SDL_WINDOWEVENT_RESTORED)) {
            redraw = 1;
            if (e.window.event == SDL_WINDOWEVENT_EXPOSED)
                continue;
        }
        ending |= e.type == SDL_QUIT;
        hold_kept.push_back(e);
    }
    // sys_minimised waits with the window's events: the window says.
    if (redraw && !(SDL_GetWindowFlags(sys_window) & SDL_WINDOW_MINIMIZED)) {
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(sys_window, &w, &h);
        hold_show(w, h);
    }
    return ending;
}

static void hold_end()
{
    for (SDL_Event &e : hold_kept)
        SDL_PushEvent(&e);
    hold_kept.clear();
    hold_holding = 0;
    // The frame that asked goes on drawing over the held picture: the
    // screen keeps the picture until the next frame has drawn itself
    // whole. A view read back from the window may have been half drawn
    // there when the box came, so it is drawn anew; a view kept in its own
    // buffer is whole, and drawing it again costs a detailed project
    // seconds under a software renderer after every box and chooser.
    hold_skipswap = 1;
    if (view_direct || !view_fbo)
        view_redraw = 1;
}

static const plat_boxwaiter hold_waiter = {hold_begin, hold_tick, hold_end};

void hold_sethooks()
{
    plat_setboxwaiter(&hold_waiter);
}

void hold_free()
{
    plat_setboxwaiter(nullptr);
    if (hold_texture)
        glDeleteTextures(1, &hold_texture);
    hold_texture = 0;
    hold_size[0] = hold_size[1] = 0;
    hold_picture = 0;
}
