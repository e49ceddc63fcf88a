// Headless GUI harness: a recording call table in place of GL and SDL, data
// fonts of fixed metrics (7-px advance, 13-px cell) so layouts are exact, a
// fake clock of 1/60 s a frame, scripted input in the frame loop's order,
// and a registry of every element of the last frame by its formatted name.
// Free of the test framework, so the GUI benchmark drives the same harness.
#pragma once
#include "gui/calls.h"
#include "gui/drawlist.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "gui/sector.h"
#include "gui/tutorial.h"
#include "gui/widgets/scroll.h"
#include "render/drawstate.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "sys/input.h"
#include "sys/main.h"
#include "text/font.h"

#include <cstring>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

struct rec_primitive {
    int kind;
    std::vector<gui_drawvertex> verts;
    float linewidth;
};
struct rec_image {
    int texture;
    uint8_t colour[4];
    float rect[4];
    float z;
};
struct rec_text {
    int font, x, y;
    float depth, angle;
    float colour[4];
    std::string text;
    int scissoron;
    int scissor[4];
};
struct rec_element {
    std::string name;
    int32_t id;
    gui_rect rect;
    int32_t window;
    int result;
};

struct gui_recorder {
    bool counting = false; // count calls only, store nothing (benchmark)
    long primitivecalls = 0, vertices = 0, textcalls = 0;
    std::vector<rec_primitive> primitives;
    std::vector<rec_image> images;
    std::vector<rec_text> texts;
    std::vector<std::string> sdl; // "cursor 2", "relativemode 0", ...
    std::vector<std::string> boxes; // message boxes: caption|text|buttons|icon
    int boxanswer = 1;
    int scissoron = 0;
    int scissor[4] = {0, 0, 0, 0};
    int mousefocus = 1;
    std::string clipboard;
    int clipboardsets = 0;
    void clear()
    {
        primitives.clear();
        images.clear();
        texts.clear();
        sdl.clear();
        primitivecalls = vertices = textcalls = 0;
    }
};

inline gui_recorder harness_rec;
inline std::vector<rec_element> harness_elements;
inline std::function<void()> harness_scene;

// A recorded word and the pictogram drawn just before it on its row (a
// glyph of the pictogram fonts within 40 px to its left; a blank space is
// none), each null when not drawn.
struct harness_wordglyph {
    const rec_text *word = nullptr, *glyph = nullptr;
};
inline harness_wordglyph harness_glyphbefore(const std::string &word)
{
    harness_wordglyph out;
    for (const rec_text &t : harness_rec.texts)
        if (t.text == word)
            out.word = &t;
    if (!out.word)
        return out;
    for (const rec_text &t : harness_rec.texts)
        if (t.font >= 21 && t.font <= 29 && !t.text.empty() && t.text[0] != ' ' &&
            std::abs(t.y - out.word->y) < 16 && t.x < out.word->x && t.x > out.word->x - 40)
            out.glyph = &t;
    return out;
}

inline void rec_projection(int w, int h)
{
    harness_rec.sdl.push_back("projection " + std::to_string(w) + " " + std::to_string(h));
}
inline void rec_primitivecall(int kind, const gui_drawvertex *v, int n, float lw)
{
    harness_rec.primitivecalls++;
    harness_rec.vertices += n;
    if (!harness_rec.counting)
        harness_rec.primitives.push_back({kind, std::vector<gui_drawvertex>(v, v + n), lw});
}
inline void rec_imagecall(int texture, const uint8_t c[4], const float r[4], float z)
{
    harness_rec.images.push_back({texture, {c[0], c[1], c[2], c[3]}, {r[0], r[1], r[2], r[3]}, z});
}
inline void rec_blend(int) {}
inline void rec_depth(int, int) {}
inline void rec_scissor(int on, int x, int y, int w, int h)
{
    harness_rec.scissoron = on;
    harness_rec.scissor[0] = x;
    harness_rec.scissor[1] = y;
    harness_rec.scissor[2] = w;
    harness_rec.scissor[3] = h;
}
inline void rec_textcall(int font, int x, int y, float depth, float angle, const float c[4], const char *text)
{
    harness_rec.textcalls++;
    if (harness_rec.counting)
        return;
    rec_text t = {font, x, y, depth, angle, {c[0], c[1], c[2], c[3]}, text, harness_rec.scissoron, {}};
    memcpy(t.scissor, harness_rec.scissor, sizeof(t.scissor));
    harness_rec.texts.push_back(t);
}
inline void rec_cursor(int code)
{
    harness_rec.sdl.push_back("cursor " + std::to_string(code));
}
inline void rec_relativemode(int on)
{
    harness_rec.sdl.push_back("relativemode " + std::to_string(on));
}
inline void rec_capture(int on)
{
    harness_rec.sdl.push_back("capture " + std::to_string(on));
}
inline void rec_warp(int x, int y)
{
    harness_rec.sdl.push_back("warp " + std::to_string(x) + " " + std::to_string(y));
}
inline int rec_mousefocus()
{
    return harness_rec.mousefocus;
}
inline int rec_setclipboard(const char *text)
{
    harness_rec.clipboard = text;
    harness_rec.clipboardsets++;
    return 1;
}

inline int rec_messagebox(const char *caption, const char *text, int buttons, int icon, int)
{
    harness_rec.boxes.push_back(std::string(caption) + "|" + text + "|" + std::to_string(buttons) + "|" +
                                std::to_string(icon));
    return harness_rec.boxanswer;
}

inline const gui_calltable harness_calls = {
    rec_projection, rec_primitivecall, rec_imagecall, rec_blend,        rec_depth,
    rec_scissor,    rec_textcall,      rec_cursor,    rec_relativemode, rec_capture,
    rec_warp,       rec_mousefocus,    rec_setclipboard, rec_messagebox,
};

inline void harness_hook(const char *name, int32_t id, const gui_rect &rect, int32_t window, int result)
{
    harness_elements.push_back({name, id, rect, window, result});
}

inline void harness_pass(int)
{
    if (harness_scene)
        harness_scene();
}

// Thirty data fonts of one fixed metric, no texture.
inline void harness_fonts()
{
    font_loaded = 0;
    font_dat dat = {};
    dat.sheetwidth = 16 * 7;
    dat.sheetheight = 6 * 13;
    dat.cellwidth = 7;
    dat.cellheight = 13;
    dat.first = 32;
    memset(dat.advance, 7, sizeof(dat.advance));
    for (int i = 0; i < font_count; i++)
        font_addslot("fixed", &dat, -1, 2);
}

// A fresh program state: defaults, 800 x 600 window, nothing hot or open.
inline void harness_start()
{
    cfg_setbytes(0, cfg_defaults, cfg_size);
    harness_fonts();
    sys_drawable[0] = 800;
    sys_drawable[1] = 600;
    sys_time = 100.0;
    memset(input_keys, 0, sizeof(input_keys));
    memset(input_keyframe, 0, sizeof(input_keyframe));
    memset(input_keyprev, 0, sizeof(input_keyprev));
    for (int32_t &k : input_held)
        k = -1;
    input_heldmask = 0;
    input_freezemouse = 0;
    input_mouse[0] = input_mouse[1] = 0;
    input_wheelrelease();
    input_takemotion();
    gui_hotid = gui_activeid = gui_openid = -1;
    gui_mousewindow = gui_popupwindow = -1;
    gui_mouseovergui = 0;
    gui_consoleopen = 0;
    gui_consolescroll = 0;
    gui_scrollextent = 0.0f;
    gui_columnscrolltime = -1.0; // the clock starts again
    gui_highlightrect = {};
    gui_highlightcentre[0] = gui_highlightcentre[1] = gui_highlightcentre[2] = 0.0f;
    tut_current = -1;
    tut_hit = 0;
    gui_calls = &harness_calls;
    gui_elementhook = harness_hook;
    gui_mainwindowpass = harness_pass;
    harness_scene = nullptr;
    harness_rec = gui_recorder();
    harness_elements.clear();
}

inline void harness_stop()
{
    gui_calls = &gui_realcalls;
    gui_elementhook = nullptr;
    gui_mainwindowpass = nullptr;
    harness_scene = nullptr;
}

inline void harness_move(int x, int y)
{
    input_mousemotion(x - input_mouse[0], y - input_mouse[1], x, y);
}
inline void harness_press(int key = key_mouseleft)
{
    input_press(key);
}
inline void harness_release(int key = key_mouseleft)
{
    input_release(key);
}
inline void harness_wheel(int y)
{
    input_mousewheel(y);
}

// While on, each frame drawn with the columns at their first widths adds
// the texts it drew past an edge of their cell's scissor to harness_cuts: a
// label cut in the middle reads as another word, a cut length as another
// length. A glyph's side bearing may reach 2 px past its advance.
inline bool harness_cutcheck = false;
inline std::set<std::string> harness_cuts;

inline void harness_collectcuts()
{
    if (cfg_geti(cfg_leftpanelwidth) != 280 || cfg_geti(cfg_rightpanelwidth) != 360)
        return;
    for (const rec_text &t : harness_rec.texts) {
        if (!t.scissoron || t.text.empty())
            continue;
        const int right = t.scissor[0] + t.scissor[2];
        // A trailing blank shows nothing to cut.
        const std::string ink = t.text.substr(0, t.text.find_last_not_of(' ') + 1);
        const int width = (int)(uint32_t)font_textsize(t.font, "%s", ink.c_str());
        if (t.x < right && t.x + width > t.scissor[0] && (t.x + width > right + 2 || t.x < t.scissor[0] - 2))
            harness_cuts.insert("\"" + t.text + "\" " + std::to_string(std::max(t.x + width - right, t.scissor[0] - t.x)) +
                                " px past its cell at " + std::to_string(t.x) + "," + std::to_string(t.y) + " in " +
                                std::to_string(sys_drawable[0]) + "x" + std::to_string(sys_drawable[1]));
    }
}

// One frame: the events given since the last frame are taken in the frame
// loop's order, the clock advances 1/60 s and the pass runs.
inline void harness_frame()
{
    input_takemotion();
    input_endframe();
    sys_time = sys_time + 1.0 / 60.0;
    harness_rec.clear();
    harness_elements.clear();
    gui_refresh();
    input_wheelrelease();
    if (harness_cutcheck)
        harness_collectcuts();
}

inline void harness_frames(int n)
{
    for (int i = 0; i < n; i++)
        harness_frame();
}

inline const rec_element *harness_find(const std::string &name)
{
    for (const rec_element &e : harness_elements)
        if (e.name == name)
            return &e;
    return nullptr;
}

inline bool harness_present(const std::string &name)
{
    return harness_find(name) != nullptr;
}

// Moves to the centre of the rectangle, presses and releases over three frames.
inline void harness_clickrect(const gui_rect &r)
{
    harness_move((int)(r.x + r.w / 2), (int)(r.y + r.h / 2));
    harness_frame();
    harness_press();
    harness_frame();
    harness_release();
    harness_frame();
}

// Clicks the named element: 1 when the release frame reported the click.
inline int harness_click(const std::string &name)
{
    const rec_element *e = harness_find(name);
    if (!e)
        return 0;
    harness_clickrect(e->rect);
    e = harness_find(name);
    return e ? e->result : 0;
}

// Sets the named slider where a press at the fraction f of its track puts
// it, as a user's press there does (its knob keeps 8 px from each end):
// three frames. 0 when no such element was drawn.
inline int harness_slide(const std::string &name, float f)
{
    const rec_element *e = harness_find(name);
    if (!e)
        return 0;
    harness_move((int)(e->rect.x + 8.0f + f * (e->rect.w - 16.0f)), (int)(e->rect.y + e->rect.h / 2));
    harness_frame();
    harness_press();
    harness_frame();
    harness_release();
    harness_frame();
    return 1;
}

// Key table slots the keyboard tests press: letters a..z are 1..26, digits
// 1..9 are 28..36 and 0 is 37.
inline constexpr int k_tab = 40, k_enter = 46, k_esc = 56, k_bksp = 76, k_ins = 77, k_home = 79, k_end = 80,
                     k_left = 84, k_up = 85, k_down = 87, k_minus = 38, k_point = 48;
inline int letter(char c)
{
    return c - 'a' + 1;
}
inline int digit(char c)
{
    return c == '0' ? 37 : c - '1' + 28;
}
