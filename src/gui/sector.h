// Layout: the stack of sectors that widgets pop their cells from, the row
// and column splits that fill it, and the windows that nest by depth level,
// each remembering where the stack and the draw lists stood when it began so
// that its end flushes and restores exactly its own part.
#pragma once
#include <cstdint>

constexpr int gui_maxsectors = 256;
constexpr int gui_maxwindows = 16;

struct gui_rect {
    float x, y, w, h;
};

struct gui_windowrecord {
    int32_t previouswindow; // gui_curwindow before the begin
    int32_t sectors;        // sector count at begin
    int32_t verts, draws, images, texts, chars; // list counts at begin
    gui_rect rect;
    int32_t clip; // its flush draws only inside rect (a scrolled column)
};

extern gui_rect gui_sectors[gui_maxsectors];
extern int32_t gui_sectorcount;
extern int32_t gui_depth; // window depth level, 0 outside every window
extern gui_windowrecord gui_window[gui_maxwindows];
extern int32_t gui_curwindow;
extern int32_t gui_mousewindow;  // topmost window under the pointer, -1 none
extern int32_t gui_mouseovergui; // some window held the pointer this frame
extern int32_t gui_popupwindow;  // drop-down window of the previous frame
extern float gui_dialogpos[2];
// Begins refused for lack of depth levels and not yet ended.
extern int32_t gui_refusedwindows;
// The lowest edge the pixel cells of any column split reach at depth
// gui_measuredepth (0: none measured): how tall a column's content must be,
// whatever its weight cells are given.
extern int32_t gui_measuredepth;
extern float gui_measuredbottom;

// The whole pixel a window's edge or size is drawn at: to the nearest, as
// the scrolled column allows its content half a pixel over its cell.
float gui_wholepixels(float v);
void gui_beginwindow(int32_t id, float x, float y, float w, float h, int screen, const float *backdrop);
void gui_fillwindow();
// A window over rect (pixels) one level up whose flush is cut to rect. It
// takes the pointer only from the window it opens in: a dialog or a drop-down
// drawn before it and lying over it keeps the pointer. Its items stand at
// the depth of the window it opens in. False when no level was free (the
// caller lays out without it).
bool gui_beginclip(int32_t id, const gui_rect &rect);
// Ends a clipped window: its flush and the stack as they were at its begin.
void gui_endclip();
void gui_endwindow();
// Split the top sector into n cells; sizes are doubles (pixels above 1 and
// 0, weights in (0, 1] and below 0). The first cell ends on top.
void gui_rowsector(int n, ...);
void gui_colsector(int n, ...);
// Pops the top sector and queues its background box.
void gui_popsector();
// Pops the top sector; the box only with the flag.
void gui_popframe(int flag);
// The top sector, null with none in use.
const gui_rect *gui_topsector();
