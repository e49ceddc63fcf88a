// The frame, in its fixed order: pace, swap, turn events into input state,
// pump downloads, take the library index a worker parsed, log long jobs,
// prepare the window and the 3D view, run the viewport and GUI passes,
// report generating work and pending notices, and move the camera.
// KERFMILL_QUIT_AFTER_FRAMES ends the program after a given number of
// frames, so tests can run it to a clean exit.
#include "app/frame.h"

#include "app/hold.h"
#include "app/init.h"
#include "app/window.h"
#include "cam/cam.h"
#include "cam/generate.h"
#include "geom/vec.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "mainwindow/fileactions.h"
#include "online/conlib.h"
#include "online/update.h"
#include "project/project.h"
#include "project/rasteredit.h"
#include "render/draw.h"
#include "render/gl.h"
#include "render/texture.h"
#include "sys/config.h"
#include "sys/dialog.h"
#include "sys/download.h"
#include "sys/frame.h"
#include "sys/input.h"
#include "sys/log.h"
#include "sys/main.h"
#include "sys/thread.h"
#include "view/camera.h"
#include "view/simview.h"
#include "view/view.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

// A window nobody has touched for a while, with nothing running and
// nothing moving, draws a few frames a second instead of its full rate:
// under a software renderer every frame of the immediate-mode GUI costs a
// share of a core, which the workers and the rest of the desktop want. Any
// input wakes the loop at once and brings the full rate back. A window left
// alone for longer (the user reading, or away) slows down further.
static constexpr double frame_idleafter = 2.0;
static constexpr float frame_idleperiod = 0.1f;
static constexpr double frame_restafter = 10.0;
static constexpr float frame_restperiod = 0.25f;

static double frame_step; // time between wake-ups as measured, before any cap
static const char frame_spinner[4] = {'-', '\\', '|', '/'};

static char frame_spin(double turns)
{
    return frame_spinner[((long long)turns % 4 + 4) % 4];
}

float sys_frameperiod(int framerate, float budget, int active, double frameavg)
{
    float period = framerate > 0 ? 1.0f / (float)framerate : 0.05f;
    if (period <= 1.0f / 240.0f)
        period = 1.0f / 240.0f;
    else if (period >= 0.05f)
        period = 0.05f;
    // Written so that a budget that is not a number counts as the least.
    float share = budget;
    if (!(share > 0.1f))
        share = 0.1f;
    else if (share >= 1.0f)
        share = 1.0f;
    if (!active) {
        period = 0.05f;
        share = 0.1f;
    }
    float over = (float)frameavg / (share * period);
    return over > 1.0f ? period * over : period;
}

int sys_frameidle(double now, double lastinput, int jobs, int busy)
{
    return now - lastinput > frame_idleafter && jobs == 0 && !busy;
}

// Something shows change without input: a redraw or camera move waiting,
// a playing simulation, a download or update on its way.
static int frame_busy()
{
    return view_redraw || view_moved || sim_playing || sys_downloadactive.load() || update_state.packageslot != -1;
}

// Sleeps out the period in whole milliseconds, each sleep rounded to the
// nearest, and never spins: a spin for the last millisecond kept an idle
// window at over half a core, where the rounding costs frames at most half
// a millisecond, as often early as late. The first pass measures the
// previous frame's work; frames of 0.05 s or more are left out of the
// average. An idle window waits for events instead, up to its longer
// period.
static void frame_pace()
{
    double prev = sys_time;
    sys_unlockmutex(sys_framemutex);
    float period = sys_frameperiod(cfg_geti(cfg_framerate), cfg_getf(cfg_cpubudget), sys_active, sys_frameavg);
    const int idle = sys_frameidle(prev, sys_lastinput, sys_jobspending.load(), frame_busy());
    if (idle) {
        const float slow = prev - sys_lastinput > frame_restafter ? frame_restperiod : frame_idleperiod;
        if (period < slow)
            period = slow;
    }
    for (int pass = 0;; pass++) {
        sys_time = sys_clock();
        sys_frametime = sys_time - prev;
        if (pass == 0) {
            frame_step = sys_frametime;
            if (sys_frametime < 0.05)
                sys_frameavg = 0.9f * (float)sys_frameavg + 0.1f * (float)sys_frametime;
            else
                sys_frametime = 0.05;
        }
        float ms = (float)((period - sys_frametime) * 1000.0);
        if (ms < 0.5f)
            break;
        if (idle && sys_window) {
            // The event stays queued for frame_events.
            if (SDL_WaitEventTimeout(nullptr, (int)(ms + 0.5f)))
                break;
        } else {
            SDL_Delay((Uint32)(ms + 0.5f));
        }
    }
    sys_lockframe();
}

// A long stall (a modal dialog, a slow step) is followed by a short time in
// which mouse buttons are ignored, so the click that ended it does not fall
// through into the program. The capped frame time cannot show a stall: the
// step is taken as measured. A stall is a long frame after a shorter one: a
// window whose every frame is that long (a slow machine, a heavy redraw
// again and again) is slow, not stalled, and would otherwise drop every
// press its user makes.
static void frame_stall()
{
    static bool slow = false; // the frame before was long too
    const bool longframe = frame_step > 1.0;
    if (longframe && !slow)
        sys_stallmark = sys_time;
    slow = longframe;
}

// Moved, resized or refocused: remember where the window is. The view is
// kept in a texture of its own, so a window that only moved or took the
// focus back shows it as it was: drawing it again costs a detailed project
// seconds under a software renderer, and came at every return from a
// chooser, just as an export started. A new size needs a new view.
static void frame_placed(bool resized)
{
    if (sys_storewindowplace())
        sys_log("window position:%d,%d size:%dx%d", cfg_geti(cfg_windowx), cfg_geti(cfg_windowy),
                cfg_geti(cfg_windowwidth), cfg_geti(cfg_windowheight));
    sys_active = 1;
    if (resized)
        view_redraw = 1;
    cfg_seti(cfg_windowmaximised, sys_maximised);
}

static void frame_close()
{
    if (!fileact_mayclose())
        return;
    // The quit starts here: work that watches the flag (a transfer, a job)
    // may end before the frame loop's QUIT banner.
    sys_log("frame_close: quitting");
    sys_quit = 1;
}

// Back from a chooser or another program, the pointer may be far from
// where the window last saw it, and no motion tells until it moves: the
// pointer is read where it is, and a tooltip waits its time again instead
// of showing at once at the old place.
static void frame_pointerback()
{
    int gx = 0, gy = 0, wx = 0, wy = 0;
    if (!sys_window)
        return;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(sys_window, &wx, &wy);
    if (!input_freezemouse) {
        input_mouse[0] = gx - wx;
        input_mouse[1] = gy - wy;
    }
    gui_hoverstart = (float)sys_time;
}

static void frame_windowevent(const SDL_WindowEvent &w)
{
    switch (w.event) {
    case SDL_WINDOWEVENT_MOVED:
        frame_placed(false);
        break;
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        frame_placed(true);
        break;
    case SDL_WINDOWEVENT_MINIMIZED:
        sys_active = 0;
        sys_minimised = 1;
        break;
    case SDL_WINDOWEVENT_MAXIMIZED:
        sys_maximised = 1;
        sys_minimised = 0;
        sys_active = 1;
        view_redraw = 1;
        cfg_seti(cfg_windowmaximised, 1);
        break;
    case SDL_WINDOWEVENT_RESTORED:
        cfg_seti(cfg_windowmaximised, 0);
        sys_maximised = 0;
        sys_minimised = 0;
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        sys_log("window focus gained");
        sys_minimised = 0;
        frame_placed(false);
        frame_pointerback();
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        sys_log("window focus lost");
        sys_active = 0;
        break;
    case SDL_WINDOWEVENT_CLOSE:
        frame_close();
        break;
    default:
        break;
    }
}

// Keys and the wheel count only while the window has focus; mouse presses
// count except just after a stall. A release always counts: one dropped
// after a long frame (a detailed redraw) left the button held, and the
// camera turning with every later move. Buttons beyond the five known are
// not taken.
static void frame_event(const SDL_Event &e)
{
    int buttonsok = sys_time - sys_stallmark > 0.5;
    if (e.type == SDL_WINDOWEVENT || e.type == SDL_KEYDOWN || e.type == SDL_KEYUP || e.type == SDL_MOUSEBUTTONDOWN ||
        e.type == SDL_MOUSEBUTTONUP || e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEWHEEL ||
        e.type == SDL_TEXTINPUT || e.type == SDL_DROPFILE)
        sys_lastinput = sys_time;
    switch (e.type) {
    case SDL_WINDOWEVENT:
        frame_windowevent(e.window);
        break;
    case SDL_QUIT:
        // A termination signal (Ctrl+C, logout, kill) arrives as a quit
        // event; it asks like the window's close button, so unsaved work
        // is never dropped without the question.
        frame_close();
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        if (sys_active) {
            int key = input_keycode(SDL_GetScancodeFromKey(e.key.keysym.sym));
            if (e.type == SDL_KEYDOWN)
                input_press(key);
            else
                input_release(key);
        } else if (e.type == SDL_KEYDOWN) {
            sys_log("key %d ignored: the window has no focus (window id %u)", (int)e.key.keysym.sym,
                    (unsigned)e.key.windowID);
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (!buttonsok && e.type == SDL_MOUSEBUTTONDOWN)
            sys_droppedpresses++;
        if ((buttonsok || e.type == SDL_MOUSEBUTTONUP) && e.button.button >= 1 && e.button.button <= 5) {
            if (e.type == SDL_MOUSEBUTTONDOWN)
                input_press(e.button.button + 87);
            else
                input_release(e.button.button + 87);
        }
        break;
    case SDL_MOUSEMOTION:
        input_mousemotion(e.motion.xrel, e.motion.yrel, e.motion.x, e.motion.y);
        break;
    case SDL_MOUSEWHEEL:
        if (sys_active)
            input_mousewheel(e.wheel.y);
        break;
    default:
        break;
    }
}

static void frame_events()
{
    SDL_Event e;
    while (SDL_PollEvent(&e))
        frame_event(e);
    if (sys_window)
        SDL_GL_GetDrawableSize(sys_window, &sys_drawable[0], &sys_drawable[1]);
    sys_aspect = sys_drawable[1] > 0 ? (float)sys_drawable[0] / (float)sys_drawable[1] : 1.0f;
}

// About once a second, every job that has run for more than a second. The
// records are read unlocked: a torn read only spoils one log line.
static void frame_logjobs()
{
    int rate = cfg_geti(cfg_framerate);
    int every = rate > 0 ? rate : 20;
    if (sys_framecount % (uint64_t)every)
        return;
    for (int i = 0; i < sys_numthreads; i++) {
        int j = sys_threads[i].current;
        if (j < 0 || j >= sys_maxjobs)
            continue;
        float start = sys_jobs[j].start;
        if (start == -1.0f)
            continue;
        double running = sys_time - start;
        if (running > 1.0)
            sys_log("***** thread[%d] job[%d] \"%s\" = %f", i, j, sys_jobs[j].name, running);
    }
}

// The window as the target: framebuffer 0, the whole drawable, cleared.
static void frame_window()
{
    r_vertsdrawn = 0;
    if (gl_framebuffers) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        r_checkerror("r_bindframebuffer (fbo:%d)", 0);
    }
    glViewport(0, 0, sys_drawable[0], sys_drawable[1]);
    r_viewport[0] = sys_drawable[0];
    r_viewport[1] = sys_drawable[1];
    r_aspect = sys_drawable[1] > 0 ? (float)sys_drawable[0] / (float)sys_drawable[1] : 1.0f;
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    if (cfg_geti(cfg_antialiasing)) {
        glEnable(GL_POINT_SMOOTH);
        glEnable(GL_LINE_SMOOTH);
    } else {
        glDisable(GL_POINT_SMOOTH);
        glDisable(GL_LINE_SMOOTH);
    }
}

// The view is buffered on the GPU only where framebuffer objects exist.
// Frames that draw nothing new show the picture the mode keeps (the frame
// buffer's, or the window's read back): the other mode holds none yet, or
// an old one, so a switch draws the view again at once.
static void frame_viewmode()
{
    const int was = view_direct;
    if (gl_framebuffers) {
        view_direct = cfg_geti(cfg_gpuviewbuffering) ? 0 : 1;
    } else {
        cfg_seti(cfg_gpuviewbuffering, 0);
        view_direct = 1;
    }
    if (view_direct != was)
        view_redraw = 1;
    view_caminput = 1;
    view_panblock = 0;
}

static void frame_rebuildview()
{
    // A minimised window shows nothing and its pixels are not ours to read
    // back: nothing is drawn, and a redraw asked for meanwhile (or a camera
    // move) is made by the first frame after the restore.
    if (sys_minimised) {
        if (view_moved)
            view_redraw = 1;
        view_rebuilt = 0;
        return;
    }
    if (!view_moved && !view_redraw) {
        view_rebuilt = 0;
        return;
    }
    view_redraw = 0;
    view_rebuilt = 1;
    view_buffersize[0] = sys_drawable[0];
    view_buffersize[1] = sys_drawable[1];
    if (cfg_geti(cfg_gpuviewbuffering))
        view_bindbuffer();
    view_drawgradient();
    vec3_anglevectors(view_camera.rotation);
    view_classify();
}

void frame_toolpathstatus()
{
    int i = cam_generatingop;
    if (i < 0 || i >= cam_maxops)
        return;
    const camop &op = cam_ops[i];
    if (op.generating.load(std::memory_order_acquire)) {
        const char *name = op.type >= 0 && op.type < camop_types ? camop_typenames[op.type] : "?";
        sys_status("calculating %s... %c", name, frame_spin(sys_time / 0.3));
        return;
    }
    char told[sys_statusmax / 2];
    cam_gentold(told, (int)sizeof(told));
    const bool done = op.progress.load(std::memory_order_acquire) == 1.0f;
    const char *gap = !told[0] ? "" : done ? ": " : " ";
    if (done)
        sys_status("...toolpath calculated (%.2fs)%s%s", op.time, gap, told);
    else
        sys_status("...toolpath calculation failed!%s%s", gap, told);
    cam_generatingop = -1;
}

static void frame_shownotice()
{
    sys_notice notice;
    if (sys_takenotice(&notice))
        sys_messagebox(notice.caption, notice.text, 0, notice.icon, 0);
}

static void frame_updatestatus()
{
    static double start = -1.0, reported = -1.0;
    static int announced = 0;
    update_takestaging();
    if (update_state.packageslot != -1) {
        if (start < 0.0)
            start = sys_time;
        if (reported < 0.0 || sys_time - reported > 0.5) {
            sys_status("downloading update... %c", frame_spin(2.0 * sys_time));
            reported = sys_time;
        }
    }
    if (!update_state.downloaded || announced)
        return;
    announced = 1;
    sys_status("...downloaded update (%.1fs)", start < 0.0 ? 0.0 : sys_time - start);
    sys_messagebox("Automatic Update",
                   "An update has finished downloading and will be installed after you close Kerfmill. Please make "
                   "sure anti-virus software does not interfere with the update process!",
                   0, 3, 0);
}

// The first swap puts up a back buffer nothing has drawn yet; the second
// shows the first drawn frame. The line marks how long start-up kept the
// user waiting (bench/startup_time.py reads it).
static void frame_noteshown()
{
    static int swaps = 0;
    if (++swaps == 2)
        sys_log("...first frame shown");
}

static void frame_quitseam()
{
    static const char *limit = getenv("KERFMILL_QUIT_AFTER_FRAMES");
    if (limit && sys_framecount + 1 >= strtoull(limit, nullptr, 10))
        sys_quit = 1;
}

void sys_frame()
{
    frame_pace();
    frame_stall();
    input_wheelrelease();
    if (sys_window && hold_swap()) {
        SDL_GL_SwapWindow(sys_window);
        frame_noteshown();
    }
    frame_events();
    sys_downloadpump();
    conlib_takeindex();
    frame_logjobs();
    input_takemotion();
    input_capslock = (SDL_GetModState() & KMOD_CAPS) ? 1 : 0;
    input_repeat();
    input_endframe();
    frame_window();
    frame_viewmode();
    frame_rebuildview();
    view_setprojection();
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
    view_frame();
    gui_refresh();
    hold_framedrawn();
    frame_toolpathstatus();
    project_takesave();
    rasteredit_take();
    app_textkeys();
    frame_shownotice();
    frame_updatestatus();
    view_cameracontrol();
    frame_quitseam();
}
