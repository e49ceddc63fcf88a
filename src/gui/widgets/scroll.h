// The scrolled column: a panel's cell whose content may run taller than the
// cell (a small window). While it fits nothing changes; once it runs past
// the cell's foot, the content is laid out shifted by the scroll offset
// inside a window cut to the cell, with a scroll bar at its right and the
// wheel over it, so every control can be brought into view.
#pragma once
#include <cstdint>

constexpr int gui_maxscrolls = 32;       // columns that keep an offset
constexpr float gui_scrollbarwidth = 16.0f;
constexpr float gui_scrollstep = 60.0f;  // pixels a wheel notch moves
extern double gui_columnscrolltime;      // sys_time when the wheel last scrolled a column

// Opens the column over the top sector. window names its clipped window
// and bar its scroll bar (ids of the caller's range). Each begin is
// followed by gui_endscroll after the content has popped its cells; columns
// do not nest.
void gui_beginscroll(int32_t window, int32_t bar);
void gui_endscroll();
// The column's offset in pixels (0 for one never opened).
float gui_scrolled(int32_t window);
// The height its content took when it was last laid out (0 for one never
// opened): a window sized to its content can open at that height.
float gui_scrollcontent(int32_t window);
// Back to the column's top: a window opened again starts there.
void gui_scrolltop(int32_t window);
