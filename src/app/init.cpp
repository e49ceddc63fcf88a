// Subsystem start-up. The mutexes are created in a fixed order, so their ids
// are fixed: memory 0, log 1, status 2, frame 3, sysfont 4, font-cache 5,
// image 6, CAM 7, project 8. Each start is announced in the log by an empty
// line and its name, and followed by its seconds and the resident memory;
// the first that fails ends start-up. Before any of it, the hooks through
// which the lower folders reach the upper ones are set.
#include "app/init.h"

#include "app/hold.h"
#include "cam/cam.h"
#include "cam/cnc.h"
#include "geom/contour.h"
#include "geom/mesh.h"
#include "geom/meshshader.h"
#include "geom/model.h"
#include "gui/dialog.h"
#include "gui/gui.h"
#include "gui/textedit/textedit.h"
#include "img/convobench.h"
#include "img/image.h"
#include "img/svg.h"
#include "online/conlib.h"
#include "online/update.h"
#include "platform/memadvice.h"
#include "platform/report.h"
#include "project/busy.h"
#include "project/editor.h"
#include "project/project.h"
#include "render/draw.h"
#include "render/gl.h"
#include "render/shader.h"
#include "render/texture.h"
#include "sys/config.h"
#include "sys/dialog.h"
#include "sys/event.h"
#include "sys/frame.h"
#include "sys/input.h"
#include "sys/log.h"
#include "sys/main.h"
#include "sys/mem.h"
#include "sys/thread.h"
#include "text/font.h"
#include "text/sysfont.h"
#include "text/text.h"
#include "view/view.h"

#include <utility>

static void init_memcounts(char *line, int size)
{
    snprintf(line, (size_t)size, " images:%d contours:%d meshes:%d", img_count, cont_count, mdl_count);
}

static int init_textediting()
{
    return text_editstate.string != nullptr;
}

// Keys typed into a text-layer's string while a job reads the layers' data
// wait here for the first frame after that job (app_textkeys), each with
// the modifiers of its press. What was typed arrives whole and in order, or
// not at all with a message, by three rules: once a key waits, every later
// key waits behind it; the waiting keys are typed only all together; and a
// burst past the table's size is refused whole, the keys held dropped with
// it and every key typed until its job ends refused too, so the text never
// takes a burst's tail without its middle. The table holds far more than a
// person types during a job (a key held down repeats 20 times a second and
// fills it in over three minutes), in 8 KB. The edit's end waits for the
// keys in turn (project_textmode), and keys typed after it asked are not
// the text's.
struct init_heldkey {
    uint8_t key;
    uint8_t mods; // text_modbits at the press
};
constexpr int init_maxheldkeys = 4096;
constexpr int init_keyescape = 56;
static init_heldkey init_heldkeys[init_maxheldkeys];
static int init_heldcount = 0;
static int init_refusedkeys = 0; // keys of a refused burst, until its job ends
static int init_afterend = 0;    // keys typed after the edit's end was asked

static bool init_layertext()
{
    const int32_t t = project_textlayeredit;
    return text_editstate.string && text_objects && t >= 0 && t < text_maxobjects &&
           text_editstate.string == text_objects[t].text;
}

static void init_refuseburst()
{
    init_refusedkeys = init_heldcount + 1;
    init_heldcount = 0;
    sys_log("text_keydown: more than %d keys typed while work runs: none of them is typed", init_maxheldkeys);
    project_refuse(busy_textedit, "text_keydown");
}

// The waiting keys typed, all in their order, once no job reads the string.
// An edit that lost the keyboard otherwise (to a field, or with its text
// object) cannot take them: they are dropped with a message.
static void init_typeheld()
{
    if (!init_heldcount && !init_refusedkeys)
        return;
    if (init_heldcount && !init_layertext()) {
        sys_log("app_textkeys: the text edit lost the keyboard, %d typed keys not typed", init_heldcount);
        sys_status("...%d keys typed while work ran were not typed", init_heldcount);
        init_heldcount = 0;
        return;
    }
    if (project_blocking(busy_textedit))
        return;
    if (init_refusedkeys) {
        sys_log("app_textkeys: %d keys typed while work ran were refused, none typed", init_refusedkeys);
        init_refusedkeys = 0;
    }
    // A typed Enter or Escape ends the edit: the keys after it are not the
    // text's, as they would not have been typed at once.
    const int count = std::exchange(init_heldcount, 0);
    for (int i = 0; i < count; i++) {
        if (!init_layertext()) {
            init_afterend += count - i;
            break;
        }
        text_keydownwith(init_heldkeys[i].key, init_heldkeys[i].mods);
    }
}

static int32_t init_keyswaiting()
{
    init_typeheld();
    return init_heldcount;
}

static int init_textkeydown(int key)
{
    // Escape over a dialog above the text-layer's edit closes the dialog.
    if (key == init_keyescape && !gui_editownsescape())
        return 0;
    init_typeheld();
    if (!init_layertext())
        return text_keydown(key);
    if (project_textending) {
        init_afterend++;
        return 1;
    }
    if (init_refusedkeys) {
        init_refusedkeys++;
        return 1;
    }
    if (init_heldcount == 0 && !project_blocking(busy_textedit))
        return text_keydown(key);
    if (init_heldcount == init_maxheldkeys)
        init_refuseburst();
    else
        init_heldkeys[init_heldcount++] = {(uint8_t)key, (uint8_t)text_modsnow()};
    return 1;
}

void app_textkeys()
{
    init_typeheld();
    if (project_textending && !init_heldcount && project_textmode(0))
        sys_status("text-editing mode disabled");
    if (init_afterend && !project_textending) {
        sys_log("app_textkeys: %d keys typed after the text edit's end was asked, not typed", init_afterend);
        init_afterend = 0;
    }
}

void app_textlayeredit(char *buffer, int32_t maxlen, uint32_t flags, void (*done)())
{
    text_beginedit(buffer, maxlen, flags | text_underdialogs, done);
}

void app_sethooks()
{
    sys_memcounts = init_memcounts;
    sys_contextswitched = r_resetbindings;
    input_text = {init_textkeydown, init_textediting};
    project_textkeyswaiting = init_keyswaiting;
    event_queued = project_markevent;
    plat_setloghook([](const char *format, va_list args) { file_print(nullptr, format, args); });
    plat_setownerhook([] { return sys_window; });
    hold_sethooks();
}

void sys_logsteptime(const char *step, double start)
{
    sys_log("...%s %.3fs (%.0fmb resident)", step, sys_seconds() - start, (double)plat_residentbytes() / 1048576.0);
}

static void init_announce(const char *name)
{
    sys_log("");
    sys_log("%s...", name);
}

static int init_mutexes()
{
    sys_holdmutex(&sys_memmutex);
    sys_holdmutex(&sys_logmutex);
    sys_holdmutex(&sys_statusmutex);
    sys_holdmutex(&sys_framemutex);
    return 1;
}

static int init_input()
{
    input_init();
    config_save();
    return 1;
}

// The undo/redo ring, empty.
static int init_events()
{
    return event_alloc();
}

// FreeType and its face table.
static int init_ttf()
{
    return sys_initfreetype();
}

// The machine's font files, the font cache, the text objects, then the
// sysfont and font-cache mutexes.
static int init_text()
{
    return sys_initfonts();
}

// The renderer's tables and arrays, the GL entry points (a GL the program
// cannot run on ends it), and the default state. Texture coordinates travel
// as 4096 times their value; the texture matrix scales them back.
static int init_render()
{
    r_initdraw();
    r_clearshaders();
    r_cleartextures();
    gl_logextensions();
    if (!gl_loadentrypoints()) {
        sys_quit = 1;
        return 0;
    }
    r_defaultstate();
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScalef(1.0f / 4096.0f, 1.0f / 4096.0f, 1.0f);
    glMatrixMode(GL_MODELVIEW);
    glHint(GL_POINT_SMOOTH_HINT, GL_NICEST);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
    glDisable(GL_POLYGON_SMOOTH);
    glEnable(GL_DITHER);
    return 1;
}

// The image table and its mutex, the SVG reader's parser set-up (before any
// worker can load a picture), then the image shaders; which of processor
// and GPU convolves faster is measured after the first frame.
static int init_image()
{
    img_init();
    svg_init();
    img_benchmarkconvo();
    return 1;
}

static int init_model()
{
    return model_init();
}

// The thirty data fonts, their sheets read on first use; a missing glyph
// sheet fails start-up.
static int init_fontdrawing()
{
    return font_init();
}

static int init_view()
{
    view_init();
    return 1;
}

static int init_mesh()
{
    return mesh_init();
}

static int init_toolpath()
{
    toolpath_init();
    return 1;
}

static int init_cnc()
{
    return cnc_init();
}

static int init_cam()
{
    cam_init();
    return 1;
}

static int init_project()
{
    return project_init();
}

static int init_gui()
{
    gui_init();
    project_textinput = app_textlayeredit;
    conlib_init();
    return 1;
}

static const char init_disclaimer[] =
    "This version of Kerfmill is an unfinished early-access beta. Its reliability and safety are provided on a "
    "best-effort basis only: check every toolpath in the simulation before you run it on a machine, and stay "
    "with the machine while it cuts.\n\n"
    "Please read the User Guide included with the program before you use it.\n\n"
    "Questions and reports of problems are welcome at support@kerfmill.example.\n\n"
    "By clicking 'Yes' and choosing to use this software you are agreeing to the author's exemption from "
    "liability and assume responsibility for any damages, injuries, or data loss that may occur through its "
    "use.\n\nDo you agree to these terms?";

// The terms of use, asked until they are accepted once. 0 when refused.
static int init_terms()
{
    if (cfg_geti(cfg_termsaccepted))
        return 1;
    if (!sys_messagebox("Beta Version Disclaimer", init_disclaimer, 2, 4, 0)) {
        sys_log("!!! user did not agree to the terms and conditions !!!");
        return 0;
    }
    cfg_seti(cfg_termsaccepted, 1);
    config_save();
    return 1;
}

// The last step: the font files are named on a worker while frames run.
static void init_cachefontnames()
{
    cfg_seti(cfg_debuginfo, 0);
    sys_log("caching %d font names...", sys_fontcount);
    sys_threadjob("cachefontnames", job_cachefontnames, nullptr);
}

int sys_init()
{
    struct init_start {
        const char *name;
        int (*start)();
    };
    static const init_start starts[] = {
        {"mutexes", init_mutexes},
        {"input", init_input},
        {"event", init_events},
        {"ttf", init_ttf},
        {"text", init_text},
        {"render", init_render},
        {"image", init_image},
        {"model", init_model},
        {"font drawing", init_fontdrawing},
        {"view", init_view},
        {"mesh", init_mesh},
        {"toolpath", init_toolpath},
        {"cnc", init_cnc},
        {"cam", init_cam},
        {"project", init_project},
        {"gui", init_gui},
    };
    for (const init_start &s : starts) {
        init_announce(s.name);
        const double begun = sys_seconds();
        if (!s.start())
            return 0;
        sys_logsteptime(s.name, begun);
    }
    sys_log("");
    sys_log("...program initialized (%08X)", 0x4b464d31u);
    sys_debuglog(" + + + + + + + + + %3.3fmb currently allocated + + + + + + + + + ",
                 (double)sys_memtotal / 1048576.0);
    return 1;
}

int sys_initafterframe()
{
    // The terms come first: nothing goes online before they are accepted,
    // and the font-name job does not allocate beside the window system's
    // message box while it forks its helper (a fork beside an allocating
    // thread can leave the helper stuck on the allocator's lock in a
    // sanitized build).
    if (!init_terms())
        return 0;
    update_check(0);
    init_cachefontnames();
    return 1;
}
