// Tutorials: reading the index and the scripts it names into records whose
// strings they own, the match of element names against the running step,
// the clamped step change with its image, and a tutorial's start and end.
// Both files are read with the program's tokenizer, each with a scanner of
// its own; its error token leaves the position where it was, so every loop
// here ends at the first one.
#include "gui/tutorial.h"

#include "gui/calls.h"
#include "gui/dialog.h"
#include "gui/drawlist.h"
#include "gui/sector.h"
#include "img/image.h"
#include "img/imagefile.h"
#include "img/imagetex.h"
#include "render/texture.h"
#include "sys/file.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "sys/thread.h"
#include "sys/token.h"

#include <cstdio>
#include <cstring>

tut_script *tut_scripts = nullptr;
int32_t tut_count = 0;
int32_t tut_current = -1;
int32_t tut_stepindex = 0;
int32_t tut_stepcount = 0;
int32_t tut_hit = 0;
int32_t tut_highlightseen = 0;
int32_t tut_steptexture = -1;
int32_t tut_stepimagesize[2] = {0, 0};
const char *tut_folder = "tuts";
void (*tut_enterhook)() = nullptr;
void (*tut_projecthook)(const char *path) = nullptr;

// Texts written by hand: anything larger is not a tutorial.
constexpr int32_t tut_maxfile = 4 << 20;

static const tut_step *tut_currentstep()
{
    if (tut_current < 0 || tut_current >= tut_count || !tut_scripts)
        return nullptr;
    if (tut_stepindex < 0 || tut_stepindex >= tut_scripts[tut_current].stepcount)
        return nullptr;
    return &tut_scripts[tut_current].steps[tut_stepindex];
}

static void tut_path(char *out, int cap, const char *name)
{
    snprintf(out, cap, "%s/%s", tut_folder, name);
}

// The whole file, terminated.
static char *tut_loadtext(const char *name)
{
    char path[sys_maxpath];
    tut_path(path, sizeof(path), name);
    int32_t size = 0;
    return (char *)file_load(path, &size, 1, tut_maxfile);
}

// The next token as an owned string when it is text, else null; *pos moves
// past it unless it is the error token, which *error reports. Each file is
// scanned with a scanner of its own, comments on and lines counted from 1.
static char *tut_text(token_scanner *t, const char **pos, int *error)
{
    const char *next = token_next(t, *pos);
    if (t->kind == token_kinderror) {
        *error = 1;
        return nullptr;
    }
    *pos = next;
    return t->kind == token_kindword ? sys_strdup(t->text) : nullptr;
}

static void tut_freestep(tut_step &step)
{
    sys_free(step.text1);
    sys_free(step.text2);
    sys_free(step.image);
    sys_free(step.element);
    step = {};
}

// Steps of four tokens: a step starts only with text; any other token there,
// the error token anywhere, or the record's capacity ends the list.
static void tut_parsesteps(token_scanner *t, tut_script &s, const char *pos, const char *file)
{
    int error = 0;
    while (!error) {
        char *first = tut_text(t, &pos, &error);
        if (!first)
            break;
        if (s.stepcount == tut_maxsteps) {
            sys_free(first);
            sys_log("...%s: steps beyond %d ignored", file, tut_maxsteps);
            break;
        }
        tut_step step = {first, nullptr, nullptr, nullptr};
        step.text2 = tut_text(t, &pos, &error);
        if (!error)
            step.element = tut_text(t, &pos, &error);
        if (!error)
            step.image = tut_text(t, &pos, &error);
        if (error) {
            tut_freestep(step);
            break;
        }
        s.steps[s.stepcount++] = step;
    }
}

// The record of a script that could not be read: its file name, what failed
// and where.
static void tut_failed(tut_script &s, const char *file, const char *what, int line)
{
    char name[sys_maxpath + 16], description[sys_maxpath + 64];
    snprintf(name, sizeof(name), "( ERROR: %s )", file);
    if (line < 0)
        snprintf(description, sizeof(description), "%s\n\"%s\"", what, file);
    else
        snprintf(description, sizeof(description), "%s\n\"%s\":%02d", what, file, line);
    s.name = sys_strdup(name);
    s.description = sys_strdup(description);
}

static void tut_loadscript(tut_script &s, const char *file)
{
    char *text = tut_loadtext(file);
    if (!text) {
        sys_log("...failed to load tutorial (%s)", file);
        tut_failed(s, file, "failed to load", -1);
        return;
    }
    token_scanner token;
    const char *pos = text;
    int error = 0;
    char *name = tut_text(&token, &pos, &error);
    if (!name) {
        sys_log("...failed to parse tutorial name (%s:%02d)", file, token.line);
        tut_failed(s, file, "failed to parse name", token.line);
        sys_free(text);
        return;
    }
    char *description = tut_text(&token, &pos, &error);
    if (!description) {
        sys_free(name);
        sys_log("...failed to parse tutorial description (%s:%02d)", file, token.line);
        tut_failed(s, file, "failed to parse description", token.line);
        sys_free(text);
        return;
    }
    s.name = name;
    s.description = description;
    s.project = tut_text(&token, &pos, &error);
    if (!error)
        tut_parsesteps(&token, s, pos, file);
    sys_log("...parsed %d steps (%s)", s.stepcount, file);
    sys_free(text);
}

// The index: script names up to the first token that is not text, at most
// tut_maxscripts of them. The count, the names in names.
static int tut_readindex(char *names[tut_maxscripts])
{
    char *text = tut_loadtext("index.txt");
    if (!text) {
        sys_error("Failed to load tutorial script index!");
        return -1;
    }
    token_scanner token;
    const char *pos = text;
    int count = 0, error = 0;
    while (char *name = tut_text(&token, &pos, &error)) {
        if (count == tut_maxscripts) {
            sys_free(name);
            sys_log("...tutorial index holds more than %d scripts", tut_maxscripts);
            break;
        }
        names[count++] = name;
    }
    sys_free(text);
    return count;
}

// The status line logs a text only when it changes; a reload that reads as
// many scripts in the same time still leaves its line, so an author sees
// each reload in the log.
static void tut_status(const char *text)
{
    bool same;
    {
        sys_mutexguard g(sys_statusmutex);
        same = strcmp(text, sys_statustext) == 0;
    }
    if (same)
        sys_log("[ STATUS ] %s", text);
    sys_status("%s", text);
}

void tut_loadall()
{
    const double start = sys_seconds();
    sys_log("loading tutorials...");
    char *names[tut_maxscripts];
    const int count = tut_readindex(names);
    if (count < 0)
        return;
    sys_log("...indexed %d tutorial scripts", count);
    tut_scripts = count ? (tut_script *)sys_calloc(count, sizeof(tut_script)) : nullptr;
    if (count && !tut_scripts) {
        for (int i = 0; i < count; i++)
            sys_free(names[i]);
        return;
    }
    for (int i = 0; i < count; i++) {
        tut_loadscript(tut_scripts[i], names[i]);
        sys_free(names[i]);
    }
    tut_count = count;
    char loaded[96];
    snprintf(loaded, sizeof(loaded), "...loaded %d tutorials (%0.3fs)", count, sys_seconds() - start);
    tut_status(loaded);
    tut_stepcount = 0;
}

static void tut_freescript(tut_script &s, int index)
{
    for (int i = 0; i < s.stepcount && i < tut_maxsteps; i++)
        tut_freestep(s.steps[i]);
    sys_log("...freed %d steps (tutorial %02d)", s.stepcount, index);
    sys_free(s.name);
    sys_free(s.description);
    sys_free(s.project);
    s.name = s.description = s.project = nullptr;
    s.stepcount = 0;
}

// A running tutorial survives a reload only where its script still is and
// still has steps; its step is held to the new count.
static void tut_refreshrunning()
{
    if (tut_current < 0)
        return;
    if (tut_current >= tut_count || tut_scripts[tut_current].stepcount <= 0) {
        sys_log("tut_freeall: tutorial %d is gone or has no steps after the reload", tut_current);
        tut_stop();
        return;
    }
    tut_stepcount = tut_scripts[tut_current].stepcount;
    if (tut_stepindex > tut_stepcount - 1)
        gui_tutorialstep(tut_stepcount - 1);
}

void tut_freerecords()
{
    for (int i = 0; i < tut_count && tut_scripts; i++)
        tut_freescript(tut_scripts[i], i);
    sys_log("freed %d tutorials", tut_count);
    sys_free(tut_scripts);
    tut_scripts = nullptr;
    tut_count = 0;
}

void tut_freeall()
{
    tut_freerecords();
    tut_loadall();
    tut_refreshrunning();
}

static void tut_freetexture()
{
    if (tut_steptexture >= 0)
        r_freetexture(tut_steptexture);
    tut_steptexture = -1;
    tut_stepimagesize[0] = tut_stepimagesize[1] = 0;
}

// A step image that cannot be read leaves the step without one.
static void tut_loadimage(const char *file)
{
    char path[sys_maxpath];
    tut_path(path, sizeof(path), file);
    image *img = img_load(path, 0);
    if (!img) {
        sys_log("gui_tutorialstep: cannot load the step image \"%s\"", path);
        return;
    }
    tut_steptexture = img_texture("tutstep", img, 0, 1, 1);
    if (tut_steptexture >= 0) {
        tut_stepimagesize[0] = img->width;
        tut_stepimagesize[1] = img->height;
    }
    img_free(img);
}

void gui_tutorialstep(int n)
{
    if (n > tut_stepcount - 1)
        n = tut_stepcount - 1;
    if (n < 0)
        n = 0;
    tut_stepindex = n;
    tut_freetexture();
    const tut_step *s = tut_currentstep();
    if (s && s->image)
        tut_loadimage(s->image);
    sys_log("tutorial step %d/%d", n + 1, tut_stepcount);
}

void gui_starttutorial(int index)
{
    if (gui_calls->messagebox("Start Tutorial", "Starting a tutorial will discard the current project. Are you sure?",
                              2, 5, 0) != 1)
        return;
    if (index < 0 || index >= tut_count || !tut_scripts) {
        sys_error("gui_starttutorial: out of range tutorial index=%d", index);
        return;
    }
    const tut_script &s = tut_scripts[index];
    tut_current = index;
    gui_highlightrect = {};
    tut_hit = 0;
    tut_stepcount = s.stepcount;
    if (tut_enterhook)
        tut_enterhook();
    gui_setdialog(dialog_none);
    gui_tutorialstep(0);
    char path[sys_maxpath];
    if (s.project)
        tut_path(path, sizeof(path), s.project);
    if (tut_projecthook)
        tut_projecthook(s.project ? path : nullptr);
    sys_log("started tutorial[%d] \"%s\" steps:%d", index, s.name ? s.name : "", s.stepcount);
}

void tut_stop()
{
    sys_log("stopping tutorial %d", tut_current);
    tut_current = -1;
    tut_stepindex = 0;
    tut_hit = 0;
    tut_freetexture();
}

int tut_mightmatch(const char *format)
{
    const tut_step *s = tut_currentstep();
    if (!s || !s->element || !format)
        return 0;
    const char *e = s->element;
    for (; *format && *format != '%'; format++, e++)
        if (*format != *e)
            return 0;
    return *format == '%' || *e == 0;
}

int tut_wantsname()
{
    const tut_step *s = tut_currentstep();
    return s && s->element;
}

// A hit the previous name left unconsumed (its widget never reached
// gui_element) is cleared, and this name is not tested.
void tut_match(const char *formatted)
{
    if (tut_current < 0)
        return;
    if (tut_hit) {
        tut_hit = 0;
        return;
    }
    const tut_step *s = tut_currentstep();
    if (!s || !s->element || !formatted || strcmp(formatted, s->element) != 0)
        return;
    tut_hit = 1;
    tut_highlightseen = 1;
    if (const gui_rect *top = gui_topsector())
        gui_highlightrect = *top;
}
