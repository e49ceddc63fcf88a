// Shared pieces of the widget family; see widget.h.
#include "gui/widgets/widget.h"

#include "gui/drawlist.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "text/font.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <locale.h>

int widget_popsector(gui_rect *sector)
{
    const gui_rect *top = gui_topsector();
    if (!top)
        return 0;
    *sector = *top;
    gui_popframe(0);
    return 1;
}

gui_rect widget_box(const gui_rect &s)
{
    float sp = (float)gui_spacing;
    return {s.x + sp, s.y + sp, s.w - sp, s.h - sp};
}

gui_rect widget_area(const gui_rect &b)
{
    float p = (float)gui_padding;
    return {b.x + p, b.y + p, b.w - 2.0f * p, b.h - 2.0f * p};
}

// Set by gui_inactivelook for the next clickable member only.
static int widget_inactive;

void gui_inactivelook()
{
    widget_inactive = 1;
}

static float widget_luminance(const float c[3])
{
    float l[3];
    for (int i = 0; i < 3; i++) {
        float v = std::fmin(std::fmax(c[i], 0.0f), 1.0f);
        l[i] = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    }
    return 0.2126f * l[0] + 0.7152f * l[1] + 0.0722f * l[2];
}

float widget_contrast(const float a[3], const float b[3])
{
    float la = widget_luminance(a), lb = widget_luminance(b);
    return (std::fmax(la, lb) + 0.05f) / (std::fmin(la, lb) + 0.05f);
}

// Three to one is the least a pictogram needs to be made out at a glance.
constexpr float widget_glyphcontrast = 3.0f;

const float *widget_glyphcolour(int white, const float box[3], const float text[3])
{
    static const float whiteglyph[3] = {1.0f, 1.0f, 1.0f};
    if (white && widget_contrast(whiteglyph, box) >= widget_glyphcontrast)
        return whiteglyph;
    return text;
}

widget_colours widget_statecolours(int32_t id)
{
    // Half-way between the text and the box: the member reads as empty but
    // still lights up under the pointer, as it still takes a click.
    static float dimmed[3];
    const int inactive = widget_inactive;
    widget_inactive = 0;
    if (id > 0 && gui_activeid == id) {
        gui_cursor = 9;
        return {gui_presscolour, gui_hitextcolour};
    }
    if (id > 0 && gui_hotid == id) {
        gui_cursor = 9;
        return {gui_hotcolour, gui_hitextcolour};
    }
    if (inactive) {
        for (int i = 0; i < 3; i++)
            dimmed[i] = 0.5f * (gui_textcolour[i] + gui_widgetcolour[i]);
        return {gui_widgetcolour, dimmed};
    }
    return {gui_widgetcolour, gui_textcolour};
}

int widget_iconfont(int icon, float h)
{
    int family = icon < 256 ? 0 : (icon < 512 ? 1 : 2);
    int size = h > 64.0f ? 2 : (h > 32.0f ? 1 : 0);
    return font_firsticon + 3 * family + size;
}

int widget_cellheight(int font)
{
    if (font < 0 || font >= font_loaded)
        return 0;
    return font_slots[font].metrics.cellheight;
}

// The desktop's locale may write a decimal comma; values shown to the user
// and read back by the expression input use the point.
const char *widget_vformat(char *out, const char *fmt, va_list args)
{
    out[0] = 0;
    if (!fmt)
        return nullptr;
    static locale_t clocale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    locale_t previous = clocale ? uselocale(clocale) : (locale_t)0;
    vsnprintf(out, widget_textmax, fmt, args);
    if (previous)
        uselocale(previous);
    return out;
}

const char *widget_format(char *out, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const char *r = widget_vformat(out, fmt, args);
    va_end(args);
    return r;
}

int widget_poptext(gui_rect *sector, char *text, const char *fmt, va_list args)
{
    if (!widget_popsector(sector))
        return 0;
    widget_vformat(text, fmt, args);
    return 1;
}

void widget_text(const gui_rect &area, int font, int centred, const char *text, const float rgb[3])
{
    if (!text[0])
        return;
    uint64_t size = font_textsize(font, "%s", text);
    float w = (float)(uint32_t)size, h = (float)(size >> 32);
    float x = area.x + (centred ? truncf((area.w - w) / 2.0f) : 4.0f);
    float y = area.y + truncf((area.h - h) / 2.0f + 1.0f);
    gui_addtext((int)x, (int)y, font, 0.0f, rgb[0], rgb[1], rgb[2], text, area);
}

void widget_glyphtext(const gui_rect &box, const gui_rect &area, int iconfont, char glyph, const float g[3], int font,
                      const char *text, const float t[3])
{
    const char glyphtext[2] = {glyph, 0};
    float gh = (float)widget_cellheight(iconfont);
    if (!text || !text[0]) {
        gui_addtext((int)(box.x + (box.w - gh) / 2.0f), (int)(box.y + (box.h - gh) / 2.0f), iconfont, 0.0f, g[0], g[1],
                    g[2], glyphtext, area);
        return;
    }
    float gx = area.x + 4.0f;
    float gy = area.y + truncf((area.h - gh + 1.0f) / 2.0f);
    gui_addtext((int)gx, (int)gy, iconfont, 0.0f, g[0], g[1], g[2], glyphtext, area);
    // A label of several lines is centred as a block, each line a cell high.
    int lines = 1;
    for (const char *c = text; *c; c++)
        lines += *c == '\n';
    float th = (float)(widget_cellheight(font) * lines);
    float tx = gx + gh + 2.0f * (float)gui_padding + 3.0f;
    float ty = area.y + truncf((area.h - th) / 2.0f + 2.0f);
    // In a low row the text's cell reaches into the padding below: it is
    // clipped by the box, not the padded area, or an underscore is lost.
    const gui_rect clip = {area.x, box.y, area.w, box.h};
    gui_addtext((int)tx, (int)ty, font, 0.0f, t[0], t[1], t[2], text, clip);
}

float widget_glyphtextwidth(int icon, float h, int font, const char *text)
{
    const float sp = (float)gui_spacing, p = (float)gui_padding;
    const float gh = (float)widget_cellheight(widget_iconfont(icon, h));
    const float tw = (float)(uint32_t)font_textsize(font, "%s", text);
    // Box, padded area, the glyph 4 px in, the text 2 paddings and 3 px
    // after it; on the right the padding and the pixel the draw list's
    // scissor takes inside every clip.
    return sp + p + 4.0f + gh + 2.0f * p + 3.0f + tw + p + 1.0f;
}
