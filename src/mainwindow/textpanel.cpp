// Text-layer editing. Contents:
//   switch    - the Edit Text switch of the text-layer actions block
//   fonts     - list geometry, the on-demand icon cache, choosing a font
//   panel     - the Edit Text panel
//   charmap   - the Character Map's regeneration, grid and buttons
// The panel's values are the editor's (project_textfont, project_textptsize,
// project_textspacing); the viewport applies them to the edited text object.
// Font icons are claimed here, on the main thread, under the font-cache
// mutex (inside font_claimentry) and filled by "cachesystemfont" jobs; the
// frame stamp keeps an entry drawn this frame from being claimed again.
#include "mainwindow/textpanel.h"

#include "gui/calls.h"
#include "gui/dialog.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "gui/sector.h"
#include "gui/textedit/textedit.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/named.h"
#include "gui/widgets/values.h"
#include "mainwindow/dialogs.h"
#include "project/actions.h"
#include "project/editor.h"
#include "project/layer.h"
#include "project/project.h"
#include "render/drawstate.h"
#include "render/texture.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "sys/input.h"
#include "sys/log.h"
#include "sys/main.h"
#include "sys/thread.h"
#include "text/fontcache.h"
#include "text/sysfont.h"
#include "text/text.h"
#include "view/modes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

enum textpanel_place : int32_t {
    tp_switch,
    tp_charmap,
    tp_size,
    tp_sizeplus,
    tp_sizeminus,
    tp_space,
    tp_spaceplus,
    tp_spaceminus,
    tp_spacereset,
    tp_top,
    tp_letter,                  // + letter 0..25
    tp_loaded = tp_letter + 26,
    tp_error,                   // + row 0..visible
    tp_font = tp_error + 64,    // + row
    tp_scroll = tp_font + 64,
    tp_done,
    tp_cell,                    // + character 0..95
    tp_cellscroll = tp_cell + font_charmapcount,
    tp_left,
    tp_right,
    tp_spacebar,
    tp_backspace,
    tp_charmapdone,
};
static_assert(elementids_holds(eid_textpanel, textpanel_id + tp_charmapdone));

constexpr float tp_rowheight = 30.0f;
constexpr float tp_letterheight = 23.0f;
constexpr float tp_buttonwidth = 30.0f;
constexpr float tp_scrollwidth = 20.0f;
constexpr float tp_iconwidth = 40.0f;
constexpr float tp_labelwidth = 80.0f;
constexpr int tp_texticon = icon_textlayer; // the text-layer's "A" // a row's icon column, taken off the name's width
constexpr int32_t tp_textmax = 1023;
constexpr int tp_columns = 4, tp_gridrows = font_charmapcount / tp_columns;
constexpr int tp_key_backspace = 76, tp_key_left = 84, tp_key_right = 86;

static const char tp_spinner[4] = {'-', '\\', '|', '/'};

textpanel_staterecord textpanel_state;
int (*textpanel_queuejob)(const char *name, void (*function)(void *), void *argument) = sys_threadjob;

static char textpanel_spin(double period)
{
    return tp_spinner[(int64_t)(sys_time.load() / period) & 3];
}

// ------------------------------------------------------------------ switch

// The text object being edited, null when none.
static const text_object *textpanel_object()
{
    const int32_t t = project_textlayeredit;
    if (t < 0 || t >= text_maxobjects || !text_objects)
        return nullptr;
    return &text_objects[t];
}

void textedit_actions()
{
    gui_colsector(2, (double)tp_rowheight, 1.0);
    const int32_t sel = project_selectedlayer;
    const bool shown = sel >= 0 && sel < project_maxlayers && project_layershown(project.layers[sel]);
    const int32_t id = textpanel_id + tp_switch;
    if (project_textlayeredit != -1) {
        if (gui_namedaction(1, id, "textlayer_edit_disable", "Disable text-layer editing mode.", tp_texticon,
                            "Edit Text: Disable") &&
            project_textmode(0))
            sys_status("text-editing mode disabled");
        return;
    }
    const bool usable = shown && gui_dialogid != dialog_trace;
    if (usable && sys_fontdefault == -1) {
        gui_label(tp_texticon, 0, gui_interfacefont, "Edit Text: Caching... %c", textpanel_spin(0.1));
        return;
    }
    if (gui_namedaction(usable, id, "textlayer_edit_enable", "Enable text-layer editing mode.", tp_texticon,
                        "Edit Text: Enable")) {
        project_textmode(1);
        sys_status("text-editing mode enabled");
    }
}

// ------------------------------------------------------------------- fonts

textpanel_rowrange textpanel_rows(float height, int32_t count, float scroll)
{
    textpanel_rowrange r{};
    r.visible = std::max(0, (int32_t)(height / textpanel_fontrow - 1.0f));
    count = std::max(0, count);
    r.range = std::max(0, count - r.visible - 1);
    const float s = std::isfinite(scroll) ? std::clamp(scroll, 0.0f, 1.0f) : 0.0f;
    r.first = (int32_t)((float)r.range * s);
    r.last = std::min(r.first + r.visible, count - 1);
    return r;
}

float textpanel_jumpscroll(int32_t first, int32_t range)
{
    // With every font in view there is nowhere to scroll: a division by the
    // range of 0 would make the position no number and hide the list.
    if (range <= 0 || first <= 0)
        return 0.0f;
    return std::min(1.0f, (float)first / (float)range);
}

// The record of an alphabetical position, -1 when it names none.
static int32_t textpanel_record(int32_t position)
{
    if (!sys_fontorder || !sys_fontlist || position < 0 || position >= sys_fontcount)
        return -1;
    const int32_t font = sys_fontorder[position];
    return font >= 0 && font < sys_fontcount ? font : -1;
}

int textpanel_fontentry(int32_t position)
{
    const int32_t font = textpanel_record(position);
    if (font < 0)
        return -1;
    const int slot = font_entry(font);
    if (slot < 0) {
        // The entry named by the record serves another font (or none): the
        // workers write its id, so it is read as they publish it.
        const int32_t cacheid = sys_fontlist[font].cacheid;
        font_cacherecord &named = font_cacheslot[(uint32_t)cacheid % (uint32_t)font_cacheentries];
        sys_log("font[%d].cacheid:%d != id:%d", font, cacheid, std::atomic_ref<int32_t>(named.id).load());
        const int entry = font_claimentry(font);
        if (entry < 0) {
            sys_log("!!! cachesystemfont: overflow! font[%d]", font);
            return -1;
        }
        sys_log("font[%d].cacheid = %d", font, sys_fontlist[font].cacheid);
        const sys_failingjobs failing(font_cachefailed, (void *)(intptr_t)font);
        if (textpanel_queuejob("cachesystemfont", job_cachesystemfont, (void *)(intptr_t)font) < 0)
            sys_log("textpanel: cachesystemfont refused for font[%d]", font);
        return -1;
    }
    if (!(font_flags(slot) & font_cached))
        return -1;
    font_cacheslot[slot].lastframe = (int64_t)sys_framecount;
    return slot;
}

// The Character Map is stale for a font and the configured glyph size.
static bool textpanel_mapstale(int32_t position)
{
    return font_charmap.font != position || font_charmap.size != cfg_getf(cfg_charmapsize);
}

void textpanel_choosefont(int32_t position)
{
    if (textpanel_record(position) < 0)
        return;
    if (textpanel_mapstale(position))
        textpanel_state.regenerate = 1;
    project_textfont = position;
    project_fontslider = sys_fontcount > 1 ? (float)position / (float)(sys_fontcount - 1) : 0.0f;
}

// The map's cell height: the configured glyph size, or the default when a
// damaged record holds no usable size.
static float textpanel_cellsize()
{
    const float size = cfg_getf(cfg_charmapsize);
    return std::isfinite(size) && size >= 8.0f ? size : 64.0f;
}

void textpanel_opencharmap()
{
    const text_object *t = textpanel_object();
    // The edit the layer's text had, beneath the dialogs and ended by Enter
    // or Escape as the switch ends it.
    if (t && text_editstate.string != t->text)
        text_beginedit(project_texttoedit(), tp_textmax, text_underdialogs, project_textedit);
    if (textpanel_mapstale(project_textfont))
        textpanel_state.regenerate = 1;
    gui_dialogsize[0] = textpanel_charmapbase + textpanel_cellsize();
    gui_setdialog(dialog_charmap);
    textpanel_state.charmapscroll = 0.0f;
}

// ------------------------------------------------------------------- panel

static void textpanel_row(float h = tp_rowheight)
{
    gui_colsector(2, (double)h, 1.0);
}

static void textpanel_sizerow()
{
    textpanel_row();
    gui_rowsector(4, (double)tp_labelwidth, 1.0, (double)tp_buttonwidth, (double)tp_buttonwidth);
    gui_label(icon_blank, 0, gui_interfacefont, "Size:");
    gui_elementid("text_size");
    gui_tooltip("Adjust text's size\n( CTRL for fine-adjust )");
    project_textptsize = gui_valueslider(textpanel_id + tp_size, "%.1f%%", project_textptsize, 1.0f, 100.0f, 0.1f);
    gui_elementid("text_size_plus");
    if (gui_iconbutton(textpanel_id + tp_sizeplus, icon_plusbutton, 0, gui_interfacefont, nullptr))
        project_textptsize = std::min(100.0f, project_textptsize + 0.1f);
    gui_elementid("text_size_minus");
    if (gui_iconbutton(textpanel_id + tp_sizeminus, icon_dropopen, 0, gui_interfacefont, nullptr))
        project_textptsize = std::max(1.0f, project_textptsize - 0.1f);
}

static void textpanel_spacerow()
{
    textpanel_row();
    gui_rowsector(5, (double)tp_labelwidth, 1.0, (double)tp_buttonwidth, (double)tp_buttonwidth, (double)tp_buttonwidth);
    gui_label(icon_blank, 0, gui_interfacefont, "Space:");
    gui_elementid("text_space");
    gui_tooltip("Adjust text's character spacing.\n( CTRL for fine-adjust )");
    project_textspacing = gui_valueslider(textpanel_id + tp_space, "%.2f", project_textspacing, -0.5f, 1.0f, 0.01f);
    gui_elementid("text_space_plus");
    if (gui_iconbutton(textpanel_id + tp_spaceplus, icon_plusbutton, 0, gui_interfacefont, nullptr) &&
        project_textspacing < 1.0f)
        project_textspacing += 0.01f;
    gui_elementid("text_space_minus");
    if (gui_iconbutton(textpanel_id + tp_spaceminus, icon_dropopen, 0, gui_interfacefont, nullptr) &&
        project_textspacing > -0.5f)
        project_textspacing -= 0.01f;
    gui_elementid("text_space_reset");
    gui_tooltip("Reset text spacing.");
    if (gui_iconbutton(textpanel_id + tp_spacereset, icon_centre, 0, gui_interfacefont, nullptr))
        project_textspacing = 0.0f;
}

// "#" and A to M, then N to Z and "*".
static void textpanel_letters(int32_t range)
{
    for (int line = 0; line < 2; line++) {
        textpanel_row(tp_letterheight);
        gui_rowsector(14, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0);
        if (line == 0) {
            gui_elementid("text_jump_top");
            if (gui_button(textpanel_id + tp_top, gui_interfacefont, 1, "#"))
                textpanel_state.scroll = 0.0f;
        }
        for (int i = 13 * line; i < 13 * line + 13; i++) {
            const char c = (char)('A' + i);
            gui_tooltip("Jump to fonts beginning with '%c'.", c);
            if (sys_fontletter[i] == -1) {
                gui_centerlabel(gui_interfacefont, "%c", c);
                continue;
            }
            gui_elementid("text_jump_%c", c);
            if (gui_button(textpanel_id + tp_letter + i, gui_interfacefont, 1, "%c", c))
                textpanel_state.scroll = textpanel_jumpscroll(sys_fontletter[i], range);
        }
        if (line == 1) {
            gui_elementid("text_jump_loaded");
            gui_tooltip("Jump to fonts loaded from project.");
            if (gui_button(textpanel_id + tp_loaded, gui_interfacefont, 1, "*"))
                textpanel_state.scroll = 1.0f;
        }
    }
}

static void textpanel_loaderror(int row, int32_t font)
{
    gui_elementid("text_font%d", font);
    if (gui_button(textpanel_id + tp_error + row, gui_interfacefont, 0, "font[%d]: load error", font)) {
        char text[2048];
        snprintf(text, sizeof(text), "Failed to load: %s", sys_fontlist[font].path ? sys_fontlist[font].path : "");
        gui_calls->messagebox("Font Load Failed", text, 0, 4, 0);
    }
}

static void textpanel_drawfontrow(int row, int32_t position, float width)
{
    const int32_t font = textpanel_record(position);
    textpanel_row(textpanel_fontrow);
    if (font < 0) {
        gui_popframe(0);
        return;
    }
    const sys_fontrecord &r = sys_fontlist[font];
    if (!r.name) {
        textpanel_loaderror(row, font);
        return;
    }
    gui_colsector(2, 1.0, 1.0);
    const int entry = textpanel_fontentry(position);
    if (entry >= 0) {
        const font_cacherecord &c = font_cacheslot[entry];
        const float ink[4] = {gui_textcolour[0], gui_textcolour[1], gui_textcolour[2], 1.0f};
        gui_image(c.icon, (float)c.iconwidth, (float)c.iconheight, ink, 1);
    } else {
        gui_popframe(0);
    }
    if (position == project_textfont) {
        gui_valuetext(gui_interfacefont, 0, "*%s*", r.name);
        return;
    }
    // The cut keeps the icon column's width free; the helper takes an icon
    // square off the width it is given.
    char shown[512];
    gui_fittext(shown, sizeof(shown), r.name, width - tp_iconwidth + gui_iconsquare, gui_interfacefont);
    gui_elementid("text_font%d", position);
    if (gui_button(textpanel_id + tp_font + row, gui_interfacefont, 0, " %s", shown))
        textpanel_choosefont(position);
}

static void textpanel_fontlist()
{
    const gui_rect *top = gui_topsector();
    const float height = top ? top->h : 0.0f;
    const float width = top ? top->w - tp_scrollwidth : 0.0f;
    const textpanel_rowrange rows = textpanel_rows(height, sys_fontcount, textpanel_state.scroll);
    gui_rowsector(2, 1.0, (double)tp_scrollwidth);
    // Known before the rows: the wheel over a row scrolls the list.
    gui_scrollextent = textpanel_fontrow * (float)std::max(1, sys_fontcount);
    gui_scrollposition = textpanel_state.scroll;
    for (int32_t p = rows.first, row = 0; p <= rows.last && row < 64; p++, row++)
        textpanel_drawfontrow(row, p, width);
    gui_popframe(0);
    gui_elementid("text_fontscroll");
    textpanel_state.scroll = std::clamp(gui_scrollbar(textpanel_id + tp_scroll), 0.0f, 1.0f);
}

void textpanel_draw()
{
    if (!gui_topsector())
        return;
    textpanel_row();
    gui_label(icon_blank, 0, gui_interfacefont, "Edit Text");
    textpanel_row();
    gui_elementid("text_charmap");
    gui_tooltip("Open character map for visually choosing\ncharacters to insert into layer's text.");
    if (gui_dialogid == dialog_charmap)
        gui_label(icon_blank, 0, gui_interfacefont, "Show Character Map");
    else if (gui_button(textpanel_id + tp_charmap, gui_interfacefont, 1, "Show Character Map"))
        textpanel_opencharmap();
    textpanel_sizerow();
    textpanel_spacerow();
    textpanel_row();
    const int32_t chosen = textpanel_record(project_textfont);
    gui_label(icon_blank, 0, gui_interfacefont, "Font: %s",
              chosen >= 0 && sys_fontlist[chosen].name ? sys_fontlist[chosen].name : "");
    const gui_rect *top = gui_topsector();
    const float listheight = top ? top->h - 2.0f * tp_letterheight - tp_rowheight : 0.0f;
    textpanel_letters(textpanel_rows(listheight, sys_fontcount, 0.0f).range);
    gui_colsector(2, 1.0, (double)tp_rowheight);
    textpanel_fontlist();
    gui_elementid("text_done");
    if (gui_button(textpanel_id + tp_done, gui_interfacefont, 1, "Done Editing") && project_textmode(0))
        sys_status("text-editing mode disabled");
}

// ----------------------------------------------------------------- charmap

// Step 1: a new font or size renders the glyphs again, one job at a time.
static void textpanel_regenerate()
{
    if (!textpanel_state.regenerate || font_charmap.generating.load())
        return;
    textpanel_state.regenerate = 0;
    for (int32_t &t : font_charmap.textures) {
        if (t >= 0)
            r_freetexture(t);
        t = -1;
    }
    font_charmap.font = project_textfont;
    font_charmap.generating = 1;
    font_charmap.size = cfg_getf(cfg_charmapsize);
    const sys_failingjobs failing(font_charmapfailed, nullptr);
    if (textpanel_queuejob("gencharmap", job_gencharmap, nullptr) < 0) {
        font_charmap.generating = 0;
        sys_log("textpanel: gencharmap refused");
    }
}

// The dialog closes itself once its layer or the text edit is gone.
static bool textpanel_charmapgone()
{
    return projectmode != mode_canvas || project_selectedlayer != gui_dialoglayer || project_textlayeredit == -1;
}

int textpanel_insertglyph(int code)
{
    const int i = code - font_charmapfirst;
    if (i < 0 || i >= font_charmapcount || font_charmap.generating.load() || font_charmap.textures[i] < 0)
        return 0;
    const text_object *t = textpanel_object();
    if (!t || text_editstate.string != t->text)
        return 0;
    // The string is the text object's, which a save or a render may be
    // reading: the same row as a typed key.
    if (!project_textkey("textpanel_insertglyph"))
        return 0;
    char text[2] = {(char)code, 0};
    text_paste(text);
    return 1;
}

// A glyph fitted into its cell by its height-to-width ratio, centred.
static void textpanel_glyph(const gui_rect &cell, int i)
{
    const float aspect = font_charmap.aspects[i];
    float w = cell.w - 4.0f, h = cell.h - 4.0f;
    if (aspect > 0.0f && std::isfinite(aspect)) {
        if (w * aspect > h)
            w = h / aspect;
        else
            h = w * aspect;
    }
    const float ink[4] = {gui_textcolour[0], gui_textcolour[1], gui_textcolour[2], 1.0f};
    gui_image(font_charmap.textures[i], w, h, ink, 1);
}

static void textpanel_cell(int i)
{
    const int code = font_charmapfirst + i;
    const int32_t id = textpanel_id + tp_cell + i;
    const gui_rect cell = gui_topsector() ? *gui_topsector() : gui_rect{};
    gui_tooltip("ASCII %02d/0x%02X", code, code);
    gui_elementid("charmap_%02X", code);
    const bool pending = font_charmap.generating.load() || font_charmap.textures[i] == -1;
    // The click box takes a copy of the cell; the glyph is drawn over it in
    // the cell itself.
    if (gui_sectorcount < gui_maxsectors)
        gui_sectors[gui_sectorcount++] = cell;
    int clicked;
    if (pending)
        clicked = gui_button(id, gui_interfacefont, 1, "%02X %c %c", code, code, textpanel_spin(1.0 / 30.0));
    else
        clicked = gui_button(id, gui_interfacefont, 1, " ");
    if (!pending && font_charmap.textures[i] >= 0)
        textpanel_glyph(cell, i);
    else
        gui_popframe(0);
    if (clicked) {
        sys_log("charmapbutton[%d] rect:@%.1f,%.1f %.1fx%.1f", i, (double)cell.x, (double)cell.y, (double)cell.w,
                (double)cell.h);
        textpanel_insertglyph(code);
    }
}

static void textpanel_grid(float cellsize)
{
    const gui_rect *top = gui_topsector();
    const float height = top ? top->h : 0.0f;
    const int shown = std::clamp((int)(height / cellsize), 1, tp_gridrows);
    const int first = (int)((float)(tp_gridrows - shown) * std::clamp(textpanel_state.charmapscroll, 0.0f, 1.0f));
    gui_rowsector(2, 1.0, (double)tp_scrollwidth);
    // Known before the cells: the wheel over a cell scrolls the map.
    gui_scrollextent = cellsize * (float)tp_gridrows;
    gui_scrollposition = textpanel_state.charmapscroll;
    for (int r = 0; r < shown; r++) {
        gui_colsector(2, (double)cellsize, 1.0);
        gui_rowsector(4, 1.0, 1.0, 1.0, 1.0);
        for (int c = 0; c < tp_columns; c++)
            textpanel_cell(tp_columns * (first + r) + c);
    }
    gui_popframe(0);
    gui_elementid("charmap_scroll");
    textpanel_state.charmapscroll = std::clamp(gui_scrollbar(textpanel_id + tp_cellscroll), 0.0f, 1.0f);
}

static void textpanel_editbuttons()
{
    gui_rowsector(4, 1.0, 1.0, 1.0, 1.0);
    gui_elementid("charmap_left");
    gui_tooltip("Move cursor position left.");
    if (gui_iconbutton(textpanel_id + tp_left, icon_stepback, 0, gui_interfacefont, nullptr))
        text_keydown(tp_key_left);
    gui_elementid("charmap_right");
    gui_tooltip("Move cursor position right.");
    if (gui_iconbutton(textpanel_id + tp_right, icon_stepforward, 0, gui_interfacefont, nullptr))
        text_keydown(tp_key_right);
    gui_elementid("charmap_space");
    gui_tooltip("Spacebar at cursor position.\n( ASCII 32/0x20 )");
    if (gui_iconbutton(textpanel_id + tp_spacebar, icon_fitx, 0, gui_interfacefont, nullptr) && text_editstate.string &&
        !(text_editstate.flags & text_readonly) && !input_keyframe[key_ctrl] && project_textkey("charmap_space"))
        text_paste(" ");
    gui_elementid("charmap_backspace");
    gui_tooltip("Backspace at cursor position.");
    if (gui_iconbutton(textpanel_id + tp_backspace, icon_cancel, 0, gui_interfacefont, nullptr) &&
        project_textkey("charmap_backspace"))
        text_keydown(tp_key_backspace);
}

void textpanel_charmap()
{
    if (textpanel_charmapgone()) {
        gui_setdialog(dialog_none);
        return;
    }
    textpanel_regenerate();
    const float cellsize = textpanel_cellsize();
    // Kept for the next frame's placement also when the map was opened
    // without its button, or the glyph size changed while it is open.
    gui_dialogsize[0] = textpanel_charmapbase + cellsize;
    // As many rows as the screen holds below the dialog's top, at least three.
    const float room = (float)sys_drawable[1] - gui_dialogpos[1] - dialogs_titleheight - 2.0f * tp_rowheight - 8.0f;
    const int rows = std::clamp((int)(room / cellsize), 3, tp_gridrows);
    // The empty row after "Done" measures the window; the last cell takes
    // whatever height the window had before it was measured.
    gui_colsector(5, (double)(cellsize * (float)rows), (double)tp_rowheight, (double)tp_rowheight, 0.0, 1.0);
    textpanel_grid(cellsize);
    textpanel_editbuttons();
    gui_elementid("charmap_done");
    if (gui_iconbutton(textpanel_id + tp_charmapdone, icon_cancel, 0, gui_interfacefont, "Done"))
        gui_setdialog(dialog_none);
}

void textpanel_registerdialogs()
{
    dialogs_register(
        {dialog_charmap, 0.0f, icon_blank, "Character Map", nullptr, textpanel_charmap, dialogs_clearright, nullptr, nullptr,
         nullptr});
}
