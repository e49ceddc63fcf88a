// The GUI frame pass: per-frame reset, the style and its shades, the 2D
// projection, the main window, and what is drawn above every window (guide
// line, tooltip, presentation aids, console). What the 3D view and the
// services put on screen is the main window's pass's to draw. GL and SDL are
// reached only through the call table.
#include "gui/gui.h"

#include "gui/calls.h"
#include "gui/dialog.h"
#include "gui/drawlist.h"
#include "gui/element.h"
#include "gui/sector.h"
#include "gui/tutorial.h"
#include "gui/widgets/textfield.h"
#include "img/levels.h"
#include "render/drawstate.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "sys/input.h"
#include "sys/log.h"
#include "sys/main.h"
#include "sys/thread.h"
#include "sys/var.h"
#include "text/font.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// Runs one GUI frame from gui_refresh. It resets the per-frame state, then lets the main window
// pass lay out every element, then draws the layers above all windows in a fixed order: guide
// line, cursor shape, tooltip, presentation aids, console. gui_elementbeginframe runs inside the
// reset and gui_elementendframe runs last, so the element model sees every gui_element call of the
// frame between them. The style is read from config on every frame, so a changed colour or spacing
// shows on the next frame without any restart.
int32_t gui_hotid = -1;
int32_t gui_activeid = -1;
int32_t gui_wheelclaimed = 0;
int32_t gui_fileextensionvar = -1;
char gui_zeros[gui_zeroslength + 1];
float gui_dialogsize[2];
float gui_panelwidths[2];

float gui_textcolour[3];
float gui_hitextcolour[3];
float gui_widgetcolour[3];
float gui_panelcolour[3];
float gui_hotcolour[3];
float gui_presscolour[3];
float gui_accentcolour[3];
float gui_panelalpha;
float gui_shadestep;
int32_t gui_spacing;
int32_t gui_padding;
int32_t gui_borderwidth;

int32_t gui_fps = 0;
int32_t gui_dropdownwindow = -1;
int32_t gui_pressposition[2];
int32_t gui_consoleopen = 0;
int32_t gui_consolescroll = 0;
int32_t gui_viewdrag = 0;
void (*gui_mainwindowpass)(int fps) = nullptr;

static int32_t gui_framecount = 0;
static double gui_framemark = 0.0;
static int32_t gui_cursorshown = 1;
static char gui_keyoverlay[256];
static int32_t gui_keyoverlaycount = 0;
static double gui_keyoverlaytime = 0.0;

constexpr int gui_consolefont = 14;
constexpr int gui_keysfont = 20;
constexpr int gui_ringfont = 26;
constexpr int gui_passline = 1, gui_passstrip = 3, gui_passfan = 6;

void gui_init()
{
    gui_hotid = gui_activeid = gui_openid = -1;
    gui_wheelclaimed = 0;
    text_editstate.string = nullptr;
    gui_resetfocus();
    gui_fileextensionvar = var_find("FileExtension");
    // A string of gui_zeroslength '0' characters, kept terminated by the next line.
    memset(gui_zeros, '0', gui_zeroslength);
    gui_zeros[gui_zeroslength] = 0;
    gui_dialogsize[0] = 0.2f * (float)sys_drawable[0];
    gui_dialogsize[1] = 0.2f * (float)sys_drawable[1];
    gui_panelwidths[0] = (float)cfg_geti(cfg_leftpanelwidth);
    gui_panelwidths[1] = (float)cfg_geti(cfg_rightpanelwidth);
}

static float gui_clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

static void gui_readcolour(int offset, float out[3])
{
    // The three channels of a colour sit in config at offsets 4 apart, starting at offset.
    for (int i = 0; i < 3; i++)
        out[i] = cfg_getf(offset + 4 * i);
}

void gui_readstyle()
{
    gui_readcolour(cfg_guitextcolour, gui_textcolour);
    gui_readcolour(cfg_guihitextcolour, gui_hitextcolour);
    gui_readcolour(cfg_guiwidgetcolour, gui_widgetcolour);
    gui_readcolour(cfg_guipanelcolour, gui_panelcolour);
    gui_panelalpha = cfg_getf(cfg_guipanelalpha);
    gui_shadestep = cfg_getf(cfg_guishadestep);
    gui_spacing = cfg_geti(cfg_guispacing);
    gui_padding = cfg_geti(cfg_guipadding);
    gui_borderwidth = cfg_geti(cfg_guiborderwidth);
    int font = cfg_geti(cfg_guifont);
    // A font slot outside 0..font_maxslots-1 falls back to slot 0.
    gui_interfacefont = font >= 0 && font < font_maxslots ? font : 0;
    float hsv[3], t = gui_shadestep;
    img_rgbtohsv(hsv, gui_widgetcolour);
    // The hot shade is lighter and less saturated by the step, and the pressed shade is darker and
    // more saturated by half of it. With widget HSV (0.6, 0.5, 0.4) and a step of 0.2, hot is
    // (0.6, 0.3, 0.6) and pressed is (0.6, 0.6, 0.3). Each result is clamped to 0..1.
    float hot[3] = {hsv[0], gui_clamp01(hsv[1] - t), gui_clamp01(hsv[2] + t)};
    float press[3] = {hsv[0], gui_clamp01(hsv[1] + t / 2.0f), gui_clamp01(hsv[2] - t / 2.0f)};
    img_hsvtorgb(gui_hotcolour, hot);
    img_hsvtorgb(gui_presscolour, press);
    img_rgbtohsv(hsv, gui_hitextcolour);
    // The accent keeps the hue of the highlighted text but has fixed saturation and value, so it
    // stays vivid whatever that colour is.
    hsv[1] = 0.75f;
    hsv[2] = 1.0f;
    img_hsvtorgb(gui_accentcolour, hsv);
}

static void gui_countframe()
{
    double now = sys_time;
    // When at least a second has passed, gui_fps becomes the number of frames counted since the
    // last mark. The count restarts at 1 because the current frame opens the new window.
    if (now - gui_framemark >= 1.0) {
        gui_fps = gui_framecount;
        gui_framemark = now;
        gui_framecount = 1;
    } else {
        gui_framecount++;
    }
}

static void gui_resetframe()
{
    // gui_mouseovergui still holds the value set during the last frame. The pointer's window is
    // forgotten only if no window held the pointer then.
    if (!gui_mouseovergui)
        gui_mousewindow = -1;
    gui_mouseovergui = 0;
    gui_curwindow = 0;
    gui_depth = 0;
    gui_refusedwindows = 0;
    gui_wheelclaimed = 0;
    gui_freeescape();
    gui_resetlists();
    gui_elementbeginframe();
}

static int gui_wentup(int key)
{
    return !input_keyframe[key] && input_keyprev[key];
}

// A dragged widget put the pointer in relative mode; any release ends it,
// over an element or not.
static void gui_endcapture()
{
    // Ends relative mode only when the pointer is frozen and the left or right button went up this
    // frame.
    if (!(gui_wentup(key_mouseleft) || gui_wentup(key_mouseright)) || !input_freezemouse)
        return;
    gui_calls->relativemode(0);
    gui_calls->capture(0);
    input_freezemouse = 0;
}

static void gui_text(int font, float x, float y, float depth, const float rgb[3], float alpha, const char *text,
                     float angle = 0.0f)
{
    float colour[4] = {rgb[0], rgb[1], rgb[2], alpha};
    gui_calls->text(font, (int)x, (int)y, depth, angle, colour, text);
}

static uint8_t gui_byte(float c)
{
    // Clamps first, then truncates, so 1.0 becomes 255 and 0.5 becomes 127.
    return (uint8_t)(gui_clamp01(c) * 255.0f);
}

// The line fades in between 300 and 600 px from the element; a wave runs
// along it, shifting each point between the panel and the step colour.
static void gui_guideline()
{
    // A third value above zero means a tutorial highlight posted a centre. It is cleared here, so
    // a highlight must post again on every frame to keep the line.
    if (gui_highlightcentre[2] <= 0.0f)
        return;
    float cx = gui_highlightcentre[0], cy = gui_highlightcentre[1];
    gui_highlightcentre[0] = gui_highlightcentre[1] = gui_highlightcentre[2] = 0.0f;
    // No line is drawn while the view is dragged or an element is pressed, but the centre is
    // cleared all the same.
    if (gui_viewdrag || gui_activeid != -1)
        return;
    float mx = (float)input_mouse[0], my = (float)input_mouse[1];
    float length = hypotf(cx - mx, cy - my);
    // length 300 gives fade 0, length 450 gives 0.5, and length 600 or more gives 1.
    float fade = gui_clamp01((length - 300.0f) / 300.0f);
    gui_drawvertex v[64];
    for (int i = 0; i < 64; i++) {
        float f = (float)i / 63.0f;
        // The wave moves at 1.5 cycles per second and spans one cycle per 200 px of line. Alpha
        // then runs between half and full of the fade.
        float phase = 1.5f * (float)sys_time + f * length / 200.0f;
        float m = 0.5f + 0.5f * sinf(2.0f * (float)M_PI * phase);
        float c[3];
        for (int k = 0; k < 3; k++)
            c[k] = gui_panelcolour[k] * (1.0f - m) + gui_hitextcolour[k] * m;
        v[i] = {mx + f * (cx - mx), my + f * (cy - my), 0.0f,
                gui_byte(c[0]), gui_byte(c[1]), gui_byte(c[2]), gui_byte(fade * (0.5f + 0.5f * m))};
    }
    // The strip is drawn without depth test or depth writes, so no window covers it. Depth is
    // turned back on for what follows.
    gui_calls->depth(0, 0);
    gui_calls->blend(gui_blendalpha);
    gui_calls->primitive(gui_passstrip, v, 64, 3.5f);
    gui_calls->depth(1, 1);
}

static void gui_setcursor()
{
    // The platform cursor call is made only when the wanted shape changed.
    if (gui_cursor == gui_cursorshown)
        return;
    gui_calls->cursor(gui_cursor);
    gui_cursorshown = gui_cursor;
}

static void gui_quad(float x0, float y0, float x1, float y1, const float rgb[3], float a)
{
    uint8_t r = gui_byte(rgb[0]), g = gui_byte(rgb[1]), b = gui_byte(rgb[2]), al = gui_byte(a);
    gui_drawvertex v[4] = {{x0, y0, 0, r, g, b, al}, {x1, y0, 0, r, g, b, al}, {x1, y1, 0, r, g, b, al},
                           {x0, y1, 0, r, g, b, al}};
    gui_calls->primitive(gui_passfan, v, 4, 1.0f);
}

// The tooltip text goes to the drawer as text, never as a format: a "%" in
// it is shown, not read as an argument.
static void gui_drawtooltip()
{
    const gui_tooltiprecord &t = gui_tooltipstate;
    // Hidden while Ctrl and Shift are held, which is when the element-name overlay shows instead.
    if (!t.text[0] || (input_keyframe[key_ctrl] && input_keyframe[key_shift]))
        return;
    float a = 229.0f / 255.0f;
    gui_quad(t.box[0], t.box[1], t.box[2], t.box[3], gui_widgetcolour, a);
    // The inner quad is inset by 1 px, so the outer quad shows as a 1 px frame in the widget
    // colour. box holds x0, y0, x1, y1.
    gui_quad(t.box[0] + 1.0f, t.box[1] + 1.0f, t.box[2] - 1.0f, t.box[3] - 1.0f, gui_panelcolour, a);
    gui_text(gui_interfacefont, (float)t.position[0], (float)t.position[1] + 1.0f, 1.0f, gui_hitextcolour, 1.0f,
             t.text);
}

static int gui_heldcount()
{
    int n = 0;
    // Empty slots of input_held hold -1.
    for (int32_t k : input_held)
        n += k != -1;
    return n;
}

static void gui_buildkeyoverlay()
{
    gui_keyoverlay[0] = 0;
    gui_keyoverlaycount = 0;
    size_t used = 0;
    for (int32_t k : input_held) {
        if (k < 0 || k >= input_keycount)
            continue;
        // snprintf returns the length it wanted to write, so used can reach the buffer size. The
        // check below then stops the join. Names after the first are joined with " + ".
        used += (size_t)snprintf(gui_keyoverlay + used, sizeof(gui_keyoverlay) - used, gui_keyoverlaycount ? " + %s" : "%s",
                                 input_keynames[k]);
        gui_keyoverlaycount++;
        if (used >= sizeof(gui_keyoverlay))
            break;
    }
    gui_keyoverlaytime = sys_time;
}

static void gui_presentation()
{
    if (!cfg_geti(cfg_guishowinputs))
        return;
    int held = gui_heldcount();
    // A new key is shown at once. When keys are released, the old combination stays until 0.35 s
    // after the last rebuild, so a short chord can still be read.
    if (held > gui_keyoverlaycount || (held < gui_keyoverlaycount && sys_time - gui_keyoverlaytime >= 0.35))
        gui_buildkeyoverlay();
    if (gui_keyoverlaycount > 0) {
        float tw = (float)(uint32_t)font_textsize(gui_keysfont, "%s", gui_keyoverlay);
        // The box is centred horizontally, 120 px above the bottom edge, with 12 px padding on
        // each side.
        float x = truncf(((float)sys_drawable[0] - tw - 24.0f) / 2.0f), y = (float)sys_drawable[1] - 120.0f;
        static const float black[3] = {0, 0, 0}, blue[3] = {0.5f, 0.9f, 1.0f};
        gui_quad(x, y, x + tw + 24.0f, y + 56.0f, black, 127.0f / 255.0f);
        gui_text(gui_keysfont, x + 12.0f, y + 12.0f, 1.0f, blue, 1.0f, gui_keyoverlay);
    }
    // The rings around the pointer are skipped while the cursor is hidden or the view is dragged.
    if (gui_cursorshown == 0 || gui_viewdrag)
        return;
    float t = (float)sys_time;
    // Each value is the distance of a sawtooth from the nearest integer, running 0..0.5 with a
    // period of 1/1.75 s. The two rings are offset by a quarter period.
    float w1 = fabsf(1.75f * t + 0.5f - roundf(1.75f * t + 0.5f));
    float w2 = fabsf(1.75f * t + 0.25f - roundf(1.75f * t + 0.25f));
    float cell = (float)font_slots[gui_ringfont].metrics.cellheight;
    float x = (float)input_mouse[0] - cell / 2.0f, y = (float)input_mouse[1] - cell / 2.0f;
    float half[3] = {gui_hitextcolour[0] / 2, gui_hitextcolour[1] / 2, gui_hitextcolour[2] / 2};
    float angle = fmodf(100.0f * t, 360.0f);
    // Each icon is taken as its low byte, which makes a one-character string for the ring font.
    char ring[2] = {(char)(icon_dialface & 255), 0}, ring2[2] = {(char)(icon_dialring & 255), 0};
    gui_text(gui_ringfont, x, y, 1.0f, half, w1 + 0.125f, ring, angle);
    gui_text(gui_ringfont, x, y, 1.0f, gui_hitextcolour, w2, ring2, angle);
}

// The console: F1 toggles it; the keys and the wheel scroll it within the
// lines the ring holds. The ring is read under the log's lock, since any
// thread may log while it is drawn.
struct gui_consolelayout {
    int pitch, fit, page, present;
};

static gui_consolelayout gui_consolemeasure()
{
    int cell = font_slots[gui_consolefont].metrics.cellheight;
    // One pixel is taken off the cell height as line spacing. A cell height of 1 or less falls
    // back to a 12 px pitch.
    int pitch = cell > 1 ? cell - 1 : 12;
    int fit = std::max(1, sys_drawable[1] / pitch);
    int present = (int)std::min<uint32_t>(sys_consolecount, sys_consolelines);
    // page is one row less than fit, so one line stays on screen after paging. With a 720 px
    // drawable and 15 px cells, pitch is 14, fit is 51 and page is 50. present is capped at the
    // ring's capacity.
    return {pitch, fit, std::max(1, fit - 1), present};
}

static void gui_consolescrollkeys(const gui_consolelayout &c)
{
    int s = gui_consolescroll;
    if (input_keyframe[key_wheelup] || input_keyframe[key_wheeldown]) {
        // One wheel notch moves 16 lines, or a screen less 3 lines with Shift held.
        int notch = input_keyframe[key_shift] ? c.fit - 3 : 16;
        s += (int)(input_wheel * (float)notch);
    }
    if (input_pressed(85))
        s += 1;
    if (input_pressed(87))
        s -= 1;
    if (input_pressed(81))
        s += c.page;
    if (input_pressed(82))
        s -= c.page;
    if (input_pressed(79))
        s = c.present;
    if (input_pressed(80))
        s = 0;
    // The scroll is clamped to 0..present-page, so the oldest page is the last one reachable. With
    // fewer lines than a page, the scroll is 0.
    gui_consolescroll = std::max(0, std::min(s, c.present - c.page));
}

static void gui_console()
{
    if (input_pressed(57)) {
        // Every toggle starts again at the newest line.
        gui_consoleopen = !gui_consoleopen;
        gui_consolescroll = 0;
    }
    if (!gui_consoleopen)
        return;
    gui_consolelayout c = gui_consolemeasure();
    gui_consolescrollkeys(c);
    float w = (float)sys_drawable[0], h = (float)sys_drawable[1];
    // A black backdrop, opaque on the left and fading to half alpha on the right.
    gui_drawvertex back[4] = {{0, 0, 0, 0, 0, 0, 255}, {w, 0, 0, 0, 0, 0, 127}, {w, h, 0, 0, 0, 0, 127},
                              {0, h, 0, 0, 0, 0, 255}};
    gui_calls->primitive(gui_passfan, back, 4, 1.0f);
    static const float cyan[3] = {0, 1, 1};
    const int f = gui_consolefont;
    float tw = (float)(uint32_t)font_textsize(f, "%s", SYS_TITLE);
    gui_text(f, w - tw, 0.0f, 1.0f, cyan, 1.0f, SYS_TITLE);
    gui_text(f, w - 220.0f, h - 3.0f * c.pitch, 1.0f, cyan, 1.0f, "          PGUP/PGDN, HOME/END");
    gui_text(f, w - 220.0f, h - 2.0f * c.pitch, 1.0f, cyan, 1.0f, "     Scroll = MWHEEL (+SHIFT)");
    gui_text(f, w - 220.0f, h - 1.0f * c.pitch, 1.0f, cyan, 1.0f, "( press F1 to close console )");
    int shown = 0;
    sys_lockmutex(sys_logmutex);
    uint32_t count = sys_consolecount;
    // Row 0 is drawn at the bottom. Row r shows the line that is scroll+r back from the newest,
    // and the modulo maps it into the ring.
    for (int row = 0; row < c.fit && sys_console; row++) {
        int back_ = gui_consolescroll + row;
        if (back_ >= c.present)
            break;
        const char *line = sys_console[(count - 1 - (uint32_t)back_) % sys_consolelines];
        if (line)
            gui_text(f, 5.0f, h - (float)(row + 1) * c.pitch, 1.0f, cyan, 1.0f, line);
        shown = row + 1;
    }
    sys_unlockmutex(sys_logmutex);
    // When the oldest line held is on screen, the top marker shows [end] in place of [more].
    int oldestshown = gui_consolescroll + shown >= c.present;
    gui_text(f, 5.0f, 0.0f, 1.0f, cyan, 1.0f,
             oldestshown ? " * * * * * * * * * * * * * * * * * * [ end ] * * * * * * * * * * * * * * * * * *"
                         : " ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ [ more ] ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^");
    // Drawn on the bottom row, over the newest line shown, whenever newer lines are scrolled out
    // below.
    if (gui_consolescroll > 0)
        gui_text(f, 5.0f, h - c.pitch, 1.0f, cyan, 1.0f,
                 " v v v v v v v v v v v v v v v v v v [ more ] v v v v v v v v v v v v v v v v v v");
}

void gui_refresh()
{
    // The clipboard copy of an element name can happen once per frame. The latch is cleared before
    // any element runs.
    gui_copylatch = 0;
    gui_countframe();
    gui_readstyle();
    gui_resetframe();
    gui_calls->projection(sys_drawable[0], sys_drawable[1]);
    // Cleared before the main pass, because element_tooltiptiming skips any element once a tooltip
    // is set. The first element to show one in the pass therefore wins.
    gui_tooltipstate.text[0] = 0;
    gui_endcapture();
    tut_highlightseen = 0;
    gui_dropdownwindow = -1;
    gui_viewdrag = 0;
    if (gui_mainwindowpass)
        gui_mainwindowpass(gui_fps);
    gui_popupwindow = gui_dropdownwindow;
    // Recorded after the main pass, so elements in this frame still see the previous press
    // position.
    if (input_pressed(key_mouseleft)) {
        gui_pressposition[0] = input_mouse[0];
        gui_pressposition[1] = input_mouse[1];
    }
    gui_guideline();
    gui_textstate.depth = 1.0f;
    gui_setcursor();
    gui_calls->blend(gui_blendalpha);
    gui_calls->depth(0, 0);
    gui_drawtooltip();
    gui_presentation();
    // Reset to 1 after it has been applied, so a shape other than 1 lasts only while some element
    // asks for it on every frame.
    gui_cursor = 1;
    gui_console();
    // Runs last, so element_hotseen and element_activeseen cover every gui_element call of the
    // frame.
    gui_elementendframe();
}

