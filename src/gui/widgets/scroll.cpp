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
#include <iterator>

// The bar takes its width from the content, which may then need more
// height (words wrap) or less (a picture scaled to the width). The bar comes
// when the last frame's content ran past the cell and goes when it fits; so
// content that fits beside the bar but not without it made the bar come and
// go every other frame, moving every control under the pointer by its
// width. Content that fits beside the bar is tried without it once; when it
// then runs past the cell exactly as it did before the bar came, nothing
// but the bar changed, and the bar stays while the content beside it keeps
// its height and the cell stays too short for it without.
struct scroll_record {
    int32_t window;  // 0: free slot
    float offset;    // pixels the content is moved up
    float content;   // its height in the last frame, in that frame's layout
    float wide;      // its height when last laid out without the bar
    bool barred;     // the last frame showed the bar
    float trialat;   // the height beside the bar when it was tried without, -1 none
    float trialwide; // its height without the bar before that try
    float keepat;    // the height beside the bar that keeps the bar, -1 none
    float keepwide;  // its height without the bar then
    uint64_t used;   // scroll_clock when it was last laid out, 0 never
};

double gui_columnscrolltime = -1.0;

static scroll_record scroll_table[gui_maxscrolls];
static uint64_t scroll_clock = 0; // counts the columns laid out

// The open column: its record, bar id, the cell the content is shown in,
// whether it got its window, and the measurement it interrupts (none).
static scroll_record *scroll_open = nullptr;
static int32_t scroll_bar = 0;
static gui_rect scroll_view;
static bool scroll_clipped = false;
static bool scroll_withbar = false; // the content is laid out beside the bar
static float scroll_top = 0.0f;

static scroll_record *scroll_find(int32_t window)
{
    for (scroll_record &r : scroll_table)
        if (r.window == window)
            return &r;
    return nullptr;
}

// A full table reuses the slot of the column laid out longest ago: that
// column starts again from its top. The slot at a cursor going round was
// now and then one of the columns on screen, which then took another's
// slot the next frame, and so on: each of them lost its height every few
// frames, and its bar came and went with it.
static scroll_record *scroll_take(int32_t window)
{
    scroll_record *r = scroll_find(window);
    if (!r) {
        // A slot never taken has used 0 and goes first.
        r = std::min_element(std::begin(scroll_table), std::end(scroll_table),
                             [](const scroll_record &a, const scroll_record &b) { return a.used < b.used; });
        *r = {window, 0.0f, 0.0f, 0.0f, false, -1.0f, 0.0f, -1.0f, 0.0f, 0};
    }
    r->used = ++scroll_clock;
    return r;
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

// Whether the content shows with the bar this frame, in a cell room high.
static bool scroll_wantsbar(scroll_record &r, float room)
{
    auto over = [room](float height) { return height > room + 0.5f; };
    if (r.barred) {
        if (r.keepat >= 0.0f && r.content == r.keepat && over(r.keepwide))
            return true;
        r.keepat = -1.0f;
        if (over(r.content))
            return true;
        r.trialat = r.content;
        r.trialwide = r.wide;
        return false;
    }
    if (over(r.content) && r.trialat >= 0.0f && r.content == r.trialwide) {
        r.keepat = r.trialat;
        r.keepwide = r.content;
    }
    r.trialat = -1.0f;
    return over(r.content);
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
    scroll_withbar = scroll_wantsbar(*r, cell.h);
    if (!scroll_withbar) {
        r->offset = 0.0f;
        scroll_view = cell;
        scroll_measure(cell);
        return;
    }
    gui_rowsector(2, 1.0, (double)gui_scrollbarwidth);
    scroll_view = *gui_topsector();
    gui_popframe(0);
    r->offset = std::clamp(r->offset, 0.0f, std::max(r->content - scroll_view.h, 0.0f));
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
    if (!scroll_withbar)
        r->wide = r->content;
    r->barred = scroll_withbar;
    if (!scroll_clipped)
        return;
    scroll_wheel(*r);
    gui_endclip();
    const float room = std::max(r->content - scroll_view.h, 0.0f);
    gui_scrollposition = room > 0.0f ? std::clamp(r->offset / room, 0.0f, 1.0f) : 0.0f;
    gui_scrollextent = r->content;
    r->offset = std::round(gui_scrollbar(scroll_bar) * room);
}
