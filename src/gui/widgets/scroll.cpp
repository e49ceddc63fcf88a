// The scrolled column. The height the content needs is known only once it
// is laid out, so each frame measures it (the lowest edge the pixel cells of
// its column splits reach) for the next: a column that starts to overflow
// scrolls from the frame after. A fitting column takes no window of its own and draws exactly
// as it would without this wrapper.
#include "gui/widgets/scroll.h"

#include "gui/element.h"
#include "gui/gui.h"
#include "gui/sector.h"
#include "gui/widgets/values.h"
#include "sys/frame.h"
#include "sys/input.h"
#include "sys/log.h"

#include <algorithm>
#include <cmath>

struct scroll_record {
    int32_t window; // 0: free slot
    float offset;   // pixels the content is moved up
    float content;  // its height in the last frame
};

double gui_columnscrolltime = -1.0;

static scroll_record scroll_table[gui_maxscrolls];
static int scroll_cursor = 0;

// The open column: its record, bar id, the cell the content is shown in,
// whether it got its window, and the measurement it interrupts (none).
static scroll_record *scroll_open = nullptr;
static int32_t scroll_bar = 0;
static gui_rect scroll_view;
static bool scroll_clipped = false;
static float scroll_top = 0.0f;

static scroll_record *scroll_find(int32_t window)
{
    for (scroll_record &r : scroll_table)
        if (r.window == window)
            return &r;
    return nullptr;
}

// A full table reuses the slot at the cursor: the column it held starts
// again from its top.
static scroll_record *scroll_take(int32_t window)
{
    if (scroll_record *r = scroll_find(window))
        return r;
    for (int i = 0; i < gui_maxscrolls; i++) {
        scroll_record &r = scroll_table[(scroll_cursor + i) % gui_maxscrolls];
        if (r.window == 0) {
            scroll_cursor = (scroll_cursor + i + 1) % gui_maxscrolls;
            r = {window, 0.0f, 0.0f};
            return &r;
        }
    }
    scroll_record &r = scroll_table[scroll_cursor];
    scroll_cursor = (scroll_cursor + 1) % gui_maxscrolls;
    r = {window, 0.0f, 0.0f};
    return &r;
}

float gui_scrolled(int32_t window)
{
    const scroll_record *r = scroll_find(window);
    return r ? r->offset : 0.0f;
}

float gui_scrollcontent(int32_t window)
{
    const scroll_record *r = scroll_find(window);
    return r ? r->content : 0.0f;
}

void gui_scrolltop(int32_t window)
{
    if (scroll_record *r = scroll_find(window))
        r->offset = 0.0f;
}

// The measurement runs at the depth the content is laid out at.
static void scroll_measure(const gui_rect &top)
{
    scroll_top = top.y;
    gui_measuredepth = gui_depth;
    gui_measuredbottom = top.y;
}

void gui_beginscroll(int32_t window, int32_t bar)
{
    const gui_rect *top = gui_topsector();
    if (scroll_open) {
        sys_log("gui_beginscroll: column %d opened inside column %d", window, scroll_open->window);
        return;
    }
    if (!top || window == 0)
        return;
    scroll_record *r = scroll_take(window);
    scroll_open = r;
    scroll_bar = bar;
    scroll_clipped = false;
    const gui_rect cell = *top;
    if (!(r->content > cell.h + 0.5f)) {
        r->offset = 0.0f;
        scroll_view = cell;
        scroll_measure(cell);
        return;
    }
    gui_rowsector(2, 1.0, (double)gui_scrollbarwidth);
    scroll_view = *gui_topsector();
    gui_popframe(0);
    r->offset = std::clamp(r->offset, 0.0f, r->content - scroll_view.h);
    if (!gui_beginclip(window, scroll_view)) {
        // No level free: the content shows unshifted, as it did before.
        r->offset = 0.0f;
        gui_sectors[gui_sectorcount++] = scroll_view;
        scroll_measure(scroll_view);
        return;
    }
    scroll_clipped = true;
    gui_rect &shifted = gui_sectors[gui_sectorcount - 1];
    shifted.y -= r->offset;
    scroll_measure(shifted);
}

// The wheel over the shown content, unless a widget under the pointer took
// it this frame.
static void scroll_wheel(scroll_record &r)
{
    if (gui_wheelclaimed || gui_mousewindow != r.window)
        return;
    if (!input_keyframe[key_wheelup] && !input_keyframe[key_wheeldown])
        return;
    r.offset -= input_wheel * gui_scrollstep;
    gui_wheelclaimed = 1;
    gui_columnscrolltime = sys_time.load();
}

void gui_endscroll()
{
    scroll_record *r = scroll_open;
    if (!r)
        return;
    scroll_open = nullptr;
    r->content = gui_measuredbottom - scroll_top;
    gui_measuredepth = 0;
    if (!scroll_clipped)
        return;
    scroll_wheel(*r);
    gui_endclip();
    const float room = std::max(r->content - scroll_view.h, 0.0f);
    gui_scrollposition = room > 0.0f ? std::clamp(r->offset / room, 0.0f, 1.0f) : 0.0f;
    gui_scrollextent = r->content;
    r->offset = std::round(gui_scrollbar(scroll_bar) * room);
}
