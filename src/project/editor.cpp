// Layer and canvas editors. The editor fields are one set for the selected
// layer; applying them copies the record before and after into a "layer
// state" event, so an undo restores exactly what the fields replaced.
#include "project/editor.h"

#include "geom/path.h"
#include "project/busy.h"
#include "project/canvas.h"
#include "project/layer.h"
#include "project/project.h"
#include "project/undo.h"
#include "sys/config.h"
#include "sys/event.h"
#include "sys/frame.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "sys/msg.h"
#include "text/sysfont.h"
#include "text/text.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

layer_editorrecord layer_editor = {};
int32_t project_textlayeredit = -1;
int32_t project_textfont = -1;
float project_textptsize = 25.0f;
float project_textspacing = 0.0f;
float project_fontslider = 0.0f;

// The layer blob taken when text editing began.
static uint8_t *project_prevstate = nullptr;
static int32_t project_prevsize = 0;

static project_layer *editor_selected()
{
    int s = project_selectedlayer;
    return s >= 0 && s < project_maxlayers && project.layers[s].type != layer_free ? &project.layers[s] : nullptr;
}

// ---------------------------------------------------------- layer fields

static int32_t editor_lockmode(uint32_t flags)
{
    bool x = flags & layer_lockx, y = flags & layer_locky, z = flags & layer_lockz;
    if (x && y)
        return z ? 4 : 1;
    if (x && z)
        return 2;
    if (y && z)
        return 3;
    if (x)
        sys_error("bad layer lock-aspect flags! (A)");
    else if (y)
        sys_error("bad layer lock-aspect flags! (B)");
    return 0;
}

void layer_loadeditor(const project_layer *l)
{
    layer_editorrecord &e = layer_editor;
    memcpy(e.pos, l->pos, sizeof(e.pos));
    memcpy(e.size, l->size, sizeof(e.size));
    e.zfill = l->zfill;
    e.smooth = (float)l->smooth;
    memcpy(e.crop, l->crop, sizeof(e.crop));
    memcpy(e.tilt, l->tilt, sizeof(e.tilt));
    e.rotation = l->rotation;
    e.blend = l->blend;
    e.mirrorx = (l->flags & layer_mirrorx) != 0;
    e.mirrory = (l->flags & layer_mirrory) != 0;
    e.invert = (l->flags & layer_invert) != 0;
    e.display = (l->flags & layer_removebottom) != 0;
    e.orientation = 0;
    for (int i = 1; l->type == layer_model && i <= 6 && !e.orientation; i++)
        if (l->flags & layer_orientbits[i])
            e.orientation = i;
    e.lockmode = editor_lockmode(l->flags);
}

// The size axes an orientation swaps: 0 X, 1 Y, 2 Z.
static void editor_swapaxes(float size[3], int orientation)
{
    static const int axes[7][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {0, 2}, {1, 2}, {1, 2}};
    if (orientation > 0 && orientation <= 6)
        std::swap(size[axes[orientation][0]], size[axes[orientation][1]]);
}

// A size of 0.0001 or less becomes the grid subdivision; the position
// moves by half of it along the layer's turned axis, toward where the
// editor's position lies from the layer's.
static void editor_floorsize(const project_layer &l, int axis)
{
    layer_editorrecord &e = layer_editor;
    if (e.size[axis] > 0.0001f)
        return;
    float g = cfg_getf(cfg_gridsubdiv);
    e.size[axis] = g;
    float d = e.pos[axis] - l.pos[axis];
    if (d == 0.0f)
        return;
    float sign = d > 0.0f ? 1.0f : -1.0f;
    if (l.rotation > 90.0f || l.rotation < -90.0f)
        sign = -sign;
    double r = (double)l.rotation * M_PI / 180.0, c = std::cos(r), s = std::sin(r);
    double dir[2] = {axis == 0 ? c : s, axis == 0 ? -s : c};
    e.pos[0] += (float)(0.5 * g * sign * dir[0]);
    e.pos[1] += (float)(0.5 * g * sign * dir[1]);
}

static void editor_setflag(project_layer &l, uint32_t bit, int on)
{
    l.flags = on ? l.flags | bit : l.flags & ~bit;
}

static void editor_orient(project_layer &l)
{
    int old = 0;
    for (int i = 1; i <= 6 && !old; i++)
        if (l.flags & layer_orientbits[i])
            old = i;
    editor_swapaxes(l.size, old);
    for (int i = 1; i <= 6; i++)
        l.flags &= ~layer_orientbits[i];
    int now = layer_editor.orientation >= 0 && layer_editor.orientation <= 6 ? layer_editor.orientation : 0;
    l.flags |= layer_orientbits[now];
    editor_swapaxes(l.size, now);
    memcpy(layer_editor.size, l.size, sizeof(l.size));
}

int layer_applystate()
{
    project_layer *sel = editor_selected();
    if (!sel)
        return 0;
    if (project_refuse(busy_layerstate, "layer_applystate"))
        return 0;
    project_layer &l = *sel;
    project_layer old = l;
    sys_log("applying state to active layer...");
    editor_floorsize(l, 0);
    editor_floorsize(l, 1);
    const layer_editorrecord &e = layer_editor;
    memcpy(l.pos, e.pos, sizeof(l.pos));
    l.smooth = (int32_t)(e.smooth + 0.5f);
    memcpy(l.crop, e.crop, sizeof(l.crop));
    l.blend = e.blend;
    l.zfill = e.zfill;
    memcpy(l.size, e.size, sizeof(l.size));
    memcpy(l.tilt, e.tilt, sizeof(l.tilt));
    l.rotation = e.rotation;
    editor_setflag(l, layer_mirrorx, e.mirrorx);
    editor_setflag(l, layer_mirrory, e.mirrory);
    editor_setflag(l, layer_invert, e.invert);
    editor_setflag(l, layer_removebottom, e.display);
    if (l.type == layer_model)
        editor_orient(l);
    static const uint32_t locks[5] = {0, layer_lockx | layer_locky, layer_lockx | layer_lockz,
                                      layer_locky | layer_lockz, layer_lockx | layer_locky | layer_lockz};
    l.flags &= ~(layer_lockx | layer_locky | layer_lockz);
    l.flags |= locks[e.lockmode >= 0 && e.lockmode <= 4 ? e.lockmode : 0];
    event_queue(event_layerstate, project_selectedlayer, sizeof(old), &old, sizeof(l), &l);
    return 1;
}

// ----------------------------------------------------------- text editing

static void editor_notextinput(char *, int32_t, uint32_t, void (*)()) {}
void (*project_textinput)(char *, int32_t, uint32_t, void (*)()) = editor_notextinput;
static int32_t editor_nokeyswaiting()
{
    return 0;
}
int32_t (*project_textkeyswaiting)() = editor_nokeyswaiting;
int32_t project_textending = 0;

static void editor_endtextedit()
{
    project_textlayeredit = -1;
    project_textending = 0;
    project_textinput(nullptr, 0, 0, nullptr);
}

// The end of the edit comes after the keys typed before it: while a job
// holds them it waits for the frame they go in, rather than dropping them
// or waiting here.
static bool editor_endwaits()
{
    const int32_t waiting = project_textkeyswaiting();
    if (!waiting || project_textlayeredit < 0)
        return false;
    if (!project_textending) {
        sys_log("project_textmode: %d typed keys wait for work to end; the text edit ends once they are typed",
                waiting);
        sys_status("...text-editing mode ends once the typed keys are in");
    }
    project_textending = 1;
    return true;
}

static void editor_freeprev()
{
    sys_free(project_prevstate);
    project_prevstate = nullptr;
    project_prevsize = 0;
}

// The font's alphabetical position, -1 when it is not listed.
static int32_t editor_fontposition(int32_t font)
{
    for (int32_t i = 0; sys_fontorder && i < sys_fontcount; i++)
        if (sys_fontorder[i] == font)
            return i;
    return -1;
}

static void editor_begintext(project_layer &l)
{
    if (project_prevstate) {
        sys_log("!!! existing prev-state buffer enabling text edit!");
        editor_freeprev();
    }
    int32_t size = 0;
    uint8_t *blob = layer_blob(project_selectedlayer, &size);
    if (!blob) {
        sys_log("project_textmode: cannot keep the layer's state");
        return;
    }
    project_prevstate = blob;
    project_prevsize = size;
    int32_t t = l.data.text;
    bool live = t >= 0 && t < text_maxobjects && text_objects && text_objects[t].font >= 0;
    project_textlayeredit = live ? t : -1;
    if (live) {
        project_textfont = editor_fontposition(text_objects[t].font);
        project_textptsize = text_objects[t].ptsize;
        project_textspacing = text_objects[t].spacing;
        project_fontslider = sys_fontcount > 1 ? (float)project_textfont / (float)(sys_fontcount - 1) : 0.0f;
    }
    project_textinput(live ? text_objects[t].text : nullptr, text_maxchars - 1, 0, project_textedit);
    view_redraw = 1;
}

int project_textmode(int on)
{
    if (!on && project_textlayeredit >= 0 && editor_endwaits())
        return 0;
    project_layer *l = editor_selected();
    if (!l) {
        if (on && project_textlayeredit < 0)
            return 1;
        editor_endtextedit();
        view_redraw = 1;
        return 1;
    }
    if (on && project_textlayeredit < 0) {
        if (l->type == layer_text)
            editor_begintext(*l);
    } else if (!on && project_textlayeredit >= 0) {
        project_textedit();
    }
    return 1;
}

void project_textedit()
{
    project_layer *l = editor_selected();
    if (project_textlayeredit >= 0) {
        editor_endtextedit();
        if (l && l->type == layer_text) {
            memcpy(l->size, layer_editor.size, sizeof(l->size));
            int32_t size = 0;
            if (uint8_t *now = layer_blob(project_selectedlayer, &size)) {
                // Edit Text switched on and off again is no undo step, and
                // so no unsaved change either.
                const bool same = project_prevstate && size == project_prevsize &&
                                  memcmp(now, project_prevstate, (size_t)size) == 0;
                if (!same)
                    event_queue(event_layerdata, project_selectedlayer, (uint32_t)project_prevsize,
                                project_prevstate, (uint32_t)size, now);
                sys_free(now);
            }
            if (l->stale) {
                sys_log("update canvas on text edit disable...");
                project_updatecanvas(0, canvas_view, (uint32_t)project_layergroup);
            }
        }
        editor_freeprev();
    }
    view_redraw = 1;
}

int project_textkey(const char *caller)
{
    if (project_textlayeredit < 0)
        return 1;
    if (project_refuse(busy_textedit, caller))
        return 0;
    project_textkeyswaiting();
    if (project_textending) {
        sys_log("%s: the text edit is ending, nothing typed", caller);
        return 0;
    }
    return 1;
}

// A text's image is freed at once for its new render, which jobs reading
// the layers' data scalarize: only while none runs (the view asks again).
static void editor_render(int t, const char *what)
{
    text_object &o = text_objects[t];
    img_free(o.img);
    o.img = nullptr;
    sys_log("%s", what);
    text_queueupdate(t);
}

project_textrender project_rendertext(int t, int32_t font, float ptsize, int32_t drawsize, float spacing,
                                      bool checkstring)
{
    if (!text_objects || t < 0 || t >= text_maxobjects || project_blocking(busy_textrender))
        return textrender_refused;
    text_object &o = text_objects[t];
    char line[128];
    if (font != o.font || ptsize != o.ptsize || drawsize != o.drawsize || spacing != o.spacing) {
        o.font = font;
        o.ptsize = ptsize;
        o.drawsize = drawsize;
        o.spacing = spacing;
        snprintf(line, sizeof(line), "text_setproperties: job_updatetext text[%d] font[%d] size:%.2f draw:%d", t, font,
                 ptsize, drawsize);
        editor_render(t, line);
        return textrender_look;
    }
    if (!checkstring)
        return textrender_none;
    const uint32_t h = text_hash(o.text);
    if (h == o.hash)
        return textrender_none;
    o.hash = h;
    snprintf(line, sizeof(line), "text_checkstring: job_updatetext text[%d] font[%d]", t, o.font);
    editor_render(t, line);
    return textrender_string;
}

// ----------------------------------------------------------- path editing

// The curve's length, each segment measured as five chords.
static float editor_curvelength(const path *p, int c)
{
    float total = 0.0f;
    int32_t a = p->curves[c].tail;
    for (int n = 0; a != -1 && p->knots[a].next != -1 && n < p->ksz; n++) {
        const knot &ka = p->knots[a], &kb = p->knots[ka.next];
        float prev[3];
        memcpy(prev, ka.pos, sizeof(prev));
        for (int i = 1; i <= 5; i++) {
            float pt[3];
            bezier_point(pt, ka.pos, ka.h2, kb.h1, kb.pos, 0.2f * (float)i);
            total += std::sqrt((pt[0] - prev[0]) * (pt[0] - prev[0]) + (pt[1] - prev[1]) * (pt[1] - prev[1]) +
                               (pt[2] - prev[2]) * (pt[2] - prev[2]));
            memcpy(prev, pt, sizeof(prev));
        }
        a = ka.next;
    }
    return total;
}

static void editor_dropdegenerate(path *p)
{
    int32_t c = p->ctail;
    for (int n = 0; c != -1 && n < p->csz; n++) {
        int32_t next = p->curves[c].next;
        const curve &s = p->curves[c];
        if (s.tail == -1 || s.tail == s.head || editor_curvelength(p, c) < 0.0001f)
            path_removecurve(p, c);
        c = next;
    }
}

static void editor_pathsoff()
{
    p_selcurves.count = -1;
    p_selknots.count = -1;
}

// Path editing squares the layer on the way in and fits it to its curves on
// the way out. Both rewrite every coordinate and neither is an edit of the
// user's, so the layer's state before the squaring (its home) is kept with
// the squared state: a layer left unchanged goes home byte for byte, and an
// undo blob of the squared state carries home instead (layer_writepathedit),
// so that an undo after leaving gives back the exact earlier bytes, and one
// while editing squares them again as the way in did.
struct editor_pathhome {
    int slot = -1;
    std::vector<uint8_t> path;    // home's path, raw
    float pos[3] = {}, size[3] = {};
    std::vector<uint8_t> squared; // the squared state: path raw, position, size
};
static editor_pathhome editor_home;

// The layer's path (raw), position and size; false when they could not be
// written.
static bool editor_geometry(const project_layer &l, std::vector<uint8_t> &out, bool withframe)
{
    msg_stream m;
    if (!msg_alloc(&m))
        return false;
    msg_writepath(&m, l.data.pth);
    if (withframe) {
        msg_writevec(&m, l.pos);
        msg_writevec(&m, l.size);
    }
    const bool ok = !m.failed;
    if (ok)
        out.assign(m.buffer, m.buffer + m.position);
    sys_free(m.buffer);
    return ok;
}

static bool editor_squaredstate(int slot)
{
    if (slot != editor_home.slot || slot < 0 || slot >= project_maxlayers)
        return false;
    const project_layer &l = project.layers[slot];
    std::vector<uint8_t> now;
    return l.type == layer_paths && l.data.pth && editor_geometry(l, now, true) && now == editor_home.squared;
}

void layer_squarepath(int slot)
{
    editor_home.slot = -1;
    if (slot < 0 || slot >= project_maxlayers || project.layers[slot].type != layer_paths ||
        !project.layers[slot].data.pth)
        return;
    project_layer &l = project.layers[slot];
    const bool kept = editor_geometry(l, editor_home.path, false);
    memcpy(editor_home.pos, l.pos, sizeof(l.pos));
    memcpy(editor_home.size, l.size, sizeof(l.size));
    float m = l.size[0] > l.size[1] ? l.size[0] : l.size[1];
    path_normalize(l.data.pth, path_box{-0.5f * m / l.size[0], -0.5f * m / l.size[1], 0.5f * m / l.size[0],
                                        0.5f * m / l.size[1]});
    // The editor copy is what the view draws the curves and knots with, the
    // layer what a click is cast into: both take the square, or every curve
    // shows squashed where no click finds it.
    l.size[0] = l.size[1] = m;
    if (slot == project_selectedlayer)
        layer_editor.size[0] = layer_editor.size[1] = m;
    if (kept && editor_geometry(l, editor_home.squared, true))
        editor_home.slot = slot;
}

int layer_writepathhome(msg_stream *m, int slot, float pos[3], float size[3])
{
    if (!editor_squaredstate(slot))
        return 0;
    msg_write(m, editor_home.path.data(), (int32_t)editor_home.path.size());
    memcpy(pos, editor_home.pos, sizeof(editor_home.pos));
    memcpy(size, editor_home.size, sizeof(editor_home.size));
    return 1;
}

void layer_fitpath(int slot)
{
    if (slot < 0 || slot >= project_maxlayers || project.layers[slot].type != layer_paths ||
        !project.layers[slot].data.pth)
        return;
    project_layer &l = project.layers[slot];
    path *home = nullptr;
    if (editor_squaredstate(slot)) {
        msg_stream m;
        msg_readfrom(&m, editor_home.path.data(), (int32_t)editor_home.path.size());
        home = path_read(&m, 0, path_formraw);
    }
    editor_home.slot = -1;
    if (home) {
        // Home as it was, in the layer's own path object (the editor's
        // callers keep it), but for curves without length, which leaving
        // the mode always drops: a layer that has none keeps its very bytes.
        std::swap(*l.data.pth, *home);
        path_free(home);
        memcpy(l.pos, editor_home.pos, sizeof(l.pos));
        memcpy(l.size, editor_home.size, sizeof(l.size));
        editor_dropdegenerate(l.data.pth);
    } else {
        editor_dropdegenerate(l.data.pth);
        layer_bounds(slot);
    }
    if (slot == project_selectedlayer) {
        memcpy(layer_editor.pos, l.pos, sizeof(l.pos));
        memcpy(layer_editor.size, l.size, sizeof(l.size));
    }
}

void layer_pathedit(int on)
{
    project_layer *l = editor_selected();
    if (!l)
        return;
    int slot = project_selectedlayer;
    path *p = l->type == layer_paths ? l->data.pth : nullptr;
    if (on) {
        p_clearselection(p);
        p_pickcurve = p_pickknots[0] = p_pickknots[1] = -1;
        memset(project_pathpanels, 0, sizeof(project_pathpanels));
        if (p)
            layer_squarepath(slot);
        else
            editor_pathsoff();
        view_redraw = 1;
        return;
    }
    if (project_pathslayeredit < 0)
        return;
    p_clearselection(p);
    layer_fitpath(slot);
    editor_pathsoff();
    view_redraw = 1;
}

// ----------------------------------------------------------------- canvas

int project_applycanvas(const float size[3], const float fractions[3], float zfill, int32_t ppi)
{
    if (project_refuse(busy_canvassize, "project_applycanvas"))
        return 0;
    uint8_t old[project_canvasblobbytes];
    project_writecanvasblob(old);
    float d = 0.0f;
    for (int i = 0; i < 3; i++)
        d += std::fabs(size[i] - project.size[i]);
    bool changed = d > 0.0001f;
    if (changed)
        project_moveorigin(size, fractions);
    project.ppi = ppi;
    memcpy(project.size, size, sizeof(project.size));
    memcpy(project.originfrac, fractions, sizeof(project.originfrac));
    project.zfill = zfill;
    project_freecanvas(0, 0, 1, 0);
    uint8_t now[project_canvasblobbytes];
    project_writecanvasblob(now);
    event_queue(event_canvasstate, 0, sizeof(old), old, sizeof(now), now);
    project_updatecanvas(changed ? 1 : 0, canvas_view, (uint32_t)project_layergroup);
    sys_status("...applied canvas changes");
    return 1;
}

// The undo record of a fit: origin offset, canvas size and every slot's
// position.
static bool editor_fitrecord(uint8_t out[project_fitblobbytes])
{
    msg_stream m;
    if (!msg_alloc(&m, project_fitblobbytes))
        return false;
    bool ok = project_writefitblob(&m) && m.position == project_fitblobbytes;
    if (ok)
        memcpy(out, m.buffer, project_fitblobbytes);
    sys_free(m.buffer);
    return ok;
}

int project_fitcanvas(const float shift[3], const float size[3])
{
    if (project_refuse(busy_canvassize, "project_fitcanvas"))
        return 0;
    uint8_t before[project_fitblobbytes], after[project_fitblobbytes];
    if (!editor_fitrecord(before)) {
        sys_log("project_fitcanvas: no memory for the undo record, the canvas was not changed");
        return -1;
    }
    for (project_layer &l : project.layers) {
        if (l.type == layer_free)
            continue;
        for (int a = 0; a < 3; a++)
            l.pos[a] += shift[a];
    }
    for (int a = 0; a < 3; a++)
        project.size[a] = size[a];
    for (int a = 0; a < 2; a++)
        project.originoffset[a] = -(project.originfrac[a] * size[a]);
    editor_fitrecord(after);
    project_freecanvas(0, 0, 1, 0);
    event_queue(event_fitcanvas, 0, project_fitblobbytes, before, project_fitblobbytes, after);
    project_updatecanvas(1, canvas_view, (uint32_t)project_layergroup);
    return 1;
}
