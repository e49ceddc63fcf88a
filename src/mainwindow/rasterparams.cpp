// The raster-edit parameter panels (see rasterparams.h). Contents:
//   records    - the six records, their defaults and the values last sent
//   levels     - the curve of the four modes, the point edits, the graph
//   panels     - the widgets of each panel
//   tests      - the change test and the preview of each panel
// The graph draws levels_polyline, and the levels operation applies the
// same curve, so what the user shapes is what the layer gets.
#include "mainwindow/rasterparams.h"

#include "gui/drawlist.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "gui/sector.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/named.h"
#include "gui/widgets/values.h"
#include "gui/widgets/widget.h"
#include "project/brush.h"
#include "project/layer.h"
#include "project/project.h"
#include "render/drawstate.h"
#include "sys/input.h"
#include "sys/log.h"
#include "sys/main.h"
#include "view/modes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// Element places: each widget's id is rasterparams_id plus its place. rpp_modeitem is followed by
// one place per mode, and each radius knob is followed by its plus, minus and reset places, which
// rpp_radiusrow reaches as place + 1..3.
enum rasterparams_place : int32_t {
    rpp_graphplace,
    rpp_mode,
    rpp_modeitem, // + mode
    rpp_hrad = rpp_modeitem + 4,
    rpp_hradplus,
    rpp_hradminus,
    rpp_hradreset,
    rpp_zrad,
    rpp_zradplus,
    rpp_zradminus,
    rpp_zradreset,
    rpp_lock,
    rpp_vertical,
    rpp_draft,
    rpp_cols,
    rpp_gapx,
    rpp_rows,
    rpp_gapy,
    rpp_count,
    rpp_radius,
    rpp_scale,
    rpp_offset,
    rpp_levels,
    rpp_smooth,
};
// Checks that the highest place, rpp_smooth, still lies inside the id range elementids_holds gives
// eid_rasterparams.
static_assert(elementids_holds(eid_rasterparams, rasterparams_id + rpp_smooth));

constexpr float rpp_rowheight = 30.0f;
constexpr float rpp_knobheight = 40.0f;
// The radius rows' step buttons take what "+0.05\"" needs, leaving the knob
// room for "Horizontal Radius: 0.000\"" in the right column's width.
constexpr float rpp_stepwidth = 54.0f;
// Indices into input_keys. The graph grabs, inserts and drags points with the first and removes
// the hovered point with the second.
constexpr int rpp_keyleft = 88;
constexpr int rpp_keyright = 90;
// The primitive kind gui_addverts receives, so the sampled curve is drawn as one connected strip.
constexpr int rpp_linestrip = 3; // GL numbering

// Indexed by the levels mode that levels_segmenty switches on: 0 linear, 1 smoothstep, 2
// quadratic, 3 cubic; the second array gives the element-id suffixes in the same order.
static const char *const rpp_modenames[4] = {"Linear", "Smoothstep", "Quadratic", "Cubic"};
static const char *const rpp_modeelements[4] = {"linear", "smoothstep", "quadratic", "cubic"};

// ------------------------------------------------------------ records

rasterparams_levels rasterparams_levelsrec = {0.0f, 0, 2, {{0.0f, 0.0f}, {1.0f, 1.0f}}};
rasterparams_expand rasterparams_expandrec = {};
// 1 is also the lower bound of the angle slider.
float rasterparams_draftangle = 1.0f;
rasterparams_tile2d rasterparams_tile2drec = {0.0f, 1.0f, 1.0f, 1.0f, 1.0f};
// rasterparams_defaults(7) does not restore this radius of zero; it uses a quarter of the selected
// layer's smaller side instead.
rasterparams_tilering rasterparams_tileringrec = {3.0f, 3.0f, 0.0f, 1.0f, 0.0f};
float rasterparams_quantlevels = 5.0f;
int32_t rasterparams_quantsmooth = 0;

// What the preview last received. Both tiling panels share one quadruple,
// as the project keeps one.
static rasterparams_levels rpp_sentlevels;
static float rpp_sentexpand[3];
static float rpp_sentdraft;
static float rpp_senttile[4];
static float rpp_sentquant[2];

// Gives 0 when no layer in range is selected; otherwise the smaller of the selected layer's two
// sizes.
static float rpp_smallerlayerside()
{
    const int s = project_selectedlayer;
    if (s < 0 || s >= project_maxlayers)
        return 0.0f;
    return std::min(project.layers[s].size[0], project.layers[s].size[1]);
}

// Tools 3, 4, 6 and 7 keep a history, the four rings of rasterpanel.h. For each of them this
// returns the record's address and its byte size. The draft (5) and quantize (8) tools return
// nullptr with size 0, so they keep no history.
void *rasterparams_record(int tool, int *size)
{
    switch (tool) {
    case 3:
        *size = (int)sizeof(rasterparams_levelsrec);
        return &rasterparams_levelsrec;
    case 4:
        *size = (int)sizeof(rasterparams_expandrec);
        return &rasterparams_expandrec;
    case 6:
        *size = (int)sizeof(rasterparams_tile2drec);
        return &rasterparams_tile2drec;
    case 7:
        *size = (int)sizeof(rasterparams_tileringrec);
        return &rasterparams_tileringrec;
    default:
        *size = 0;
        return nullptr;
    }
}

// Resets only the given tool's record; an unknown tool changes nothing.
void rasterparams_defaults(int tool)
{
    switch (tool) {
    case 3:
        rasterparams_levelsrec = {0.0f, 0, 2, {{0.0f, 0.0f}, {1.0f, 1.0f}}};
        break;
    case 4:
        rasterparams_expandrec = {};
        break;
    case 5:
        rasterparams_draftangle = 1.0f;
        break;
    case 6:
        rasterparams_tile2drec = {0.0f, 1.0f, 1.0f, 1.0f, 1.0f};
        break;
    case 7:
        rasterparams_tileringrec = {3.0f, 3.0f, 0.25f * rpp_smallerlayerside(), 1.0f, 0.0f};
        break;
    case 8:
        rasterparams_quantlevels = 5.0f;
        break;
    default:
        break;
    }
}

// ------------------------------------------------------------ levels

static float rpp_slope(const float (*p)[2], int a, int b)
{
    return (p[b][1] - p[a][1]) / std::max(p[b][0] - p[a][0], 0.01f);
}

// The tangent the cubic mode uses at point i. An inner point takes the mean of its two
// neighbouring slopes. An end point takes its segment's slope only when it sits at the graph's
// edge (x below 0.01 or above 0.99); otherwise it is flat. Needs n >= 2.
static float rpp_pointslope(const float (*p)[2], int n, int i)
{
    if (i == 0)
        return p[0][0] < 0.01f ? rpp_slope(p, 0, 1) : 0.0f;
    if (i == n - 1)
        return p[n - 1][0] > 0.99f ? rpp_slope(p, n - 2, n - 1) : 0.0f;
    return 0.5f * (rpp_slope(p, i - 1, i) + rpp_slope(p, i, i + 1));
}

// The control value of quadratic segment i.
static float rpp_quadcontrol(const float (*p)[2], int n, int i)
{
    // a is the mean height of the segment's ends. e and f extrapolate each end from the point
    // beyond it, and on the first or last segment they fall back to a. For (0,0),(1,1): a = e = f
    // = 0.5, the control is 0.5, and the Bezier gives y = t, a straight line.
    const float dx = p[i + 1][0] - p[i][0];
    const float a = 0.5f * (p[i][1] + p[i + 1][1]);
    const float e = i == 0 ? a : 1.5f * p[i][1] - 0.5f * p[i - 1][1];
    const float f = i + 2 >= n ? a : 1.5f * p[i + 1][1] - 0.5f * p[i + 2][1];
    return a + 2.0f * dx * (0.5f * (e + f) - a);
}

// The curve's height at parameter t (0..1) within segment i, always clamped to 0..1. Any i outside
// 0..n-2, or a single point, gives a flat height: the height of the nearest end point, so i = -1
// means the first point and i = n-1 the last.
float levels_segmenty(int mode, const float (*p)[2], int n, int i, float t)
{
    if (n < 1)
        return 0.0f;
    if (n == 1 || i < 0 || i >= n - 1)
        return std::clamp(p[std::clamp(i, 0, n - 1)][1], 0.0f, 1.0f);
    const float y0 = p[i][1], y1 = p[i + 1][1], u = 1.0f - t;
    float y;
    switch (mode) {
    case 1:
        // Smoothstep eases between the two heights with 3t²-2t³; at t = 0.5 it gives the midpoint.
        y = y0 + (y1 - y0) * (3.0f - 2.0f * t) * t * t;
        break;
    case 2: {
        const float c = rpp_quadcontrol(p, n, i);
        y = u * u * y0 + 2.0f * u * t * c + t * t * y1;
        break;
    }
    case 3: {
        // A cubic Bezier whose inner controls sit about a third of the x span along each end's
        // tangent from rpp_pointslope.
        const float dx = p[i + 1][0] - p[i][0];
        const float c1 = y0 + 0.333f * rpp_pointslope(p, n, i) * dx;
        const float c2 = y1 - 0.333f * rpp_pointslope(p, n, i + 1) * dx;
        y = u * u * u * y0 + 3.0f * u * u * t * c1 + 3.0f * u * t * t * c2 + t * t * t * y1;
        break;
    }
    default:
        y = y0 + (y1 - y0) * t;
        break;
    }
    return std::clamp(y, 0.0f, 1.0f);
}

// Needs the points sorted by x, which levels_insert and levels_move keep. Left of the first point
// and right of the last, the curve is flat. Example: in linear mode with (0,0),(0.5,1),(1,1), x =
// 0.25 falls in segment 0 at t = 0.5 and gives 0.5.
float levels_curvey(int mode, const float (*p)[2], int n, float x)
{
    if (n < 1)
        return 0.0f;
    if (x <= p[0][0])
        return levels_segmenty(mode, p, n, -1, 0.0f);
    for (int i = 0; i + 1 < n; i++)
        if (x <= p[i + 1][0]) {
            const float dx = std::max(p[i + 1][0] - p[i][0], 0.0001f);
            return levels_segmenty(mode, p, n, i, std::min((x - p[i][0]) / dx, 1.0f));
        }
    return levels_segmenty(mode, p, n, n - 1, 0.0f);
}

// Fills xy with up to max (x,y) pairs and returns how many it wrote; pairs beyond max are dropped
// silently. It always starts at x = 0 and ends at x = 1, so the flat parts outside the points show
// too.
int levels_polyline(int mode, const float (*p)[2], int n, float *xy, int max)
{
    int k = 0;
    auto put = [&](float x, float y) {
        if (k < max) {
            xy[2 * k] = x;
            xy[2 * k + 1] = y;
            k++;
        }
    };
    if (n < 1)
        return 0;
    put(0.0f, levels_segmenty(mode, p, n, -1, 0.0f));
    for (int i = 0; i + 1 < n; i++) {
        const float dx = p[i + 1][0] - p[i][0];
        // A straight segment needs only its start point; the next segment's start, or the last
        // point added after the loop, closes it.
        if (mode == 0) {
            put(p[i][0], levels_segmenty(mode, p, n, i, 0.0f));
            continue;
        }
        // The step in t is chosen so each sample advances about 0.01 in x: a segment 0.25 wide
        // gets step 0.04, which is 25 samples.
        const float step = 0.01f / std::max(dx, 0.0001f);
        for (float t = 0.0f; t < 1.0f; t += step)
            put(p[i][0] + dx * t, levels_segmenty(mode, p, n, i, t));
    }
    put(p[n - 1][0], levels_segmenty(mode, p, n, n - 1, 0.0f));
    put(1.0f, levels_segmenty(mode, p, n, n - 1, 0.0f));
    return k;
}

// Returns the new point's index, or -1 with a status message when the curve is full. The point is
// clamped into the unit square and placed after every point whose x is not greater than its own,
// so equal x values keep their insertion order and the list stays sorted. The memmove shifts the
// tail up one slot.
int levels_insert(rasterparams_levels &r, float x, float y)
{
    if (r.count >= levels_graphmax || r.count < 0) {
        sys_status("the levels curve holds %d points already", levels_graphmax);
        return -1;
    }
    x = std::clamp(x, 0.0f, 1.0f);
    y = std::clamp(y, 0.0f, 1.0f);
    int at = 0;
    while (at < r.count && r.points[at][0] <= x)
        at++;
    memmove(r.points[at + 1], r.points[at], sizeof(r.points[0]) * (size_t)(r.count - at));
    r.points[at][0] = x;
    r.points[at][1] = y;
    r.count++;
    return at;
}

// Returns 1 on removal. A curve never drops below two points, and an index out of range removes
// nothing.
int levels_remove(rasterparams_levels &r, int i)
{
    if (r.count <= 2 || i < 0 || i >= r.count)
        return 0;
    memmove(r.points[i], r.points[i + 1], sizeof(r.points[0]) * (size_t)(r.count - i - 1));
    r.count--;
    return 1;
}

// Keeps the point's x between its neighbours, so the order by x cannot change. An end point is not
// pinned to 0 or 1 and can move freely within 0..its neighbour.
int levels_move(rasterparams_levels &r, int i, float x, float y)
{
    if (i < 0 || i >= r.count)
        return -1;
    const float lo = i > 0 ? r.points[i - 1][0] : 0.0f, hi = i + 1 < r.count ? r.points[i + 1][0] : 1.0f;
    x = std::clamp(std::clamp(x, 0.0f, 1.0f), lo, hi);
    y = std::clamp(y, 0.0f, 1.0f);
    r.points[i][0] = x;
    r.points[i][1] = y;
    // On a curve of more than two points, dropping a point within about 0.016 of a neighbour
    // (squared distance below 0.00025) deletes the dragged point. The -1 return makes rpp_graph
    // end the drag.
    if (r.count > 2)
        for (int j : {i - 1, i + 1}) {
            if (j < 0 || j >= r.count)
                continue;
            const float ddx = r.points[j][0] - x, ddy = r.points[j][1] - y;
            if (ddx * ddx + ddy * ddy < 0.00025f) {
                levels_remove(r, i);
                return -1;
            }
        }
    return i;
}

// ------------------------------------------------------------ graph

static int rpp_hot = -1;  // hot point, -1 none
static int rpp_drag = -1; // point being dragged, -1 none

// Half the side of a point's marker square.
static float rpp_markerradius()
{
    // A quarter of widget_cellheight(21), never below 3 px; a cell height of 20 gives 5.
    return 0.25f * (float)std::max(widget_cellheight(21), 12);
}

// The box reaches past the graph by a marker, its border and a gap, so
// that the markers of the end points at its corners lie whole inside it.
static float rpp_boxmargin()
{
    return rpp_markerradius() + (float)gui_borderwidth + 3.0f;
}

// The graph's own square, where 0..1 maps; its box is drawn around it.
static gui_rect rpp_graphrect(const gui_rect &cell)
{
    // Only the height is trimmed to make the graph square, centred vertically. A cell wider than
    // tall keeps its full width, so the graph is then not square.
    const float inset = (float)gui_padding + 8.0f + rpp_boxmargin();
    gui_rect g = {cell.x + inset, cell.y + inset, cell.w - 2.0f * inset, cell.h - 2.0f * inset};
    if (g.h > g.w) {
        g.y += 0.5f * (g.h - g.w);
        g.h = g.w;
    }
    return g;
}

static void rpp_drawgrid(const gui_rect &g)
{
    const float m = rpp_boxmargin();
    gui_addbox({g.x - m, g.y - m, g.w + 2.0f * m, g.h + 2.0f * m}, gui_panelcolour[0], gui_panelcolour[1],
               gui_panelcolour[2], gui_panelalpha, 1);
    const float *c = gui_textcolour;
    for (int k = 0; k <= 16; k++) {
        // Grid lines at sixteenths with alpha 0.1, at eighths 0.2 and at quarters 0.3, so the
        // quarter lines stand out.
        const float a = 0.1f + (k % 2 == 0 ? 0.1f : 0.0f) + (k % 4 == 0 ? 0.1f : 0.0f);
        const float x = g.x + g.w * (float)k / 16.0f, y = g.y + g.h * (float)k / 16.0f;
        const float v0[2] = {x, g.y}, v1[2] = {x, g.y + g.h}, h0[2] = {g.x, y}, h1[2] = {g.x + g.w, y};
        gui_addline(v0, v1, c[0], c[1], c[2], a);
        gui_addline(h0, h1, c[0], c[1], c[2], a);
    }
}

static void rpp_drawcurve(const gui_rect &g, const rasterparams_levels &r)
{
    // Static buffers sized for the 2048 points levels_polyline may return here.
    static float xy[2 * 2048];
    static gui_vertex v[2048];
    const int n = levels_polyline(r.mode, r.points, r.count, xy, 2048);
    const float z = gui_itemz();
    for (int k = 0; k < n; k++)
        v[k] = {g.x + g.w * xy[2 * k], g.y + g.h * (1.0f - xy[2 * k + 1]), z, gui_hitextcolour[0],
                gui_hitextcolour[1], gui_hitextcolour[2], 0.8f};
    gui_addverts(rpp_linestrip, n, v, 1);
    // Markers are outlined squares of lines: lines share one draw, where a
    // circle each would take one of the frame's few draws.
    const float rad = rpp_markerradius();
    for (int i = 0; i < r.count; i++) {
        const float px = g.x + g.w * r.points[i][0], py = g.y + g.h * (1.0f - r.points[i][1]);
        const float *c = i == rpp_hot ? gui_hotcolour : gui_textcolour;
        const float q[4][2] = {{px - rad, py - rad}, {px + rad, py - rad}, {px + rad, py + rad}, {px - rad, py + rad}};
        for (int k = 0; k < 4; k++)
            gui_addline(q[k], q[(k + 1) % 4], c[0], c[1], c[2], 1.0f);
    }
    if (rpp_hot >= 0 && rpp_hot < r.count) {
        char text[64];
        snprintf(text, sizeof(text), "(%.2f,%.2f)", (double)r.points[rpp_hot][0], (double)r.points[rpp_hot][1]);
        // The coordinate label sits at the upper right of the hot marker. Its width is estimated
        // at 7 px a character, and it is clamped into the drawable area. The huge screen rectangle
        // keeps the text from being clipped.
        float tx = g.x + g.w * r.points[rpp_hot][0] + rad, ty = g.y + g.h * (1.0f - r.points[rpp_hot][1]) - rad;
        const gui_rect screen = {0.0f, 0.0f, 1e6f, 1e6f};
        const float tw = 7.0f * (float)strlen(text), th = (float)std::max(widget_cellheight(gui_interfacefont), 13);
        tx = std::clamp(tx, 0.0f, std::max(0.0f, (float)sys_drawable[0] - tw));
        ty = std::clamp(ty, 0.0f, std::max(0.0f, (float)sys_drawable[1] - th));
        gui_addtext((int)tx, (int)ty, gui_interfacefont, 0.0f, gui_textcolour[0], gui_textcolour[1],
                    gui_textcolour[2], text, screen);
    }
}

// The point nearest the pointer when it is near enough to take.
static int rpp_findhot(const gui_rect &g, const rasterparams_levels &r)
{
    // A point is taken when its squared distance from the pointer is under 0.75 rad²; among
    // several such points the nearest wins.
    const float rad = 0.5f * (float)std::max(widget_cellheight(21), 6);
    int best = -1;
    float bestd = 0.75f * rad * rad;
    for (int i = 0; i < r.count; i++) {
        const float dx = g.x + g.w * r.points[i][0] - (float)input_mouse[0];
        const float dy = g.y + g.h * (1.0f - r.points[i][1]) - (float)input_mouse[1];
        if (dx * dx + dy * dy < bestd)
            bestd = dx * dx + dy * dy, best = i;
    }
    return best;
}

// The graph element; 1 when the points changed.
static int rpp_graph(const gui_rect &cell)
{
    rasterparams_levels &r = rasterparams_levelsrec;
    const int32_t id = rasterparams_id + rpp_graphplace;
    const gui_rect g = rpp_graphrect(cell);
    gui_elementid("levels_graph");
    gui_element(id, g, 0);
    // The pointer mapped into the graph's 0..1 space, with y flipped. The sides are floored at 1
    // so a collapsed cell cannot divide by zero.
    const float mx = ((float)input_mouse[0] - g.x) / std::max(g.w, 1.0f);
    const float my = 1.0f - ((float)input_mouse[1] - g.y) / std::max(g.h, 1.0f);
    int changed = 0;
    // The frame the button goes down either grabs the nearest point or inserts a new one there.
    // While the button is held, the grabbed point follows the pointer; every held frame reports a
    // change, and rasterparams_changed decides whether it really differs.
    if (gui_activeid == id && input_keys[rpp_keyleft]) {
        if (input_pressed(rpp_keyleft)) {
            rpp_drag = rpp_findhot(g, r);
            if (rpp_drag < 0) {
                rpp_drag = levels_insert(r, mx, my);
                changed = rpp_drag >= 0;
            }
        } else if (rpp_drag >= 0) {
            rpp_drag = levels_move(r, rpp_drag, mx, my);
            changed = 1;
        }
        rpp_hot = rpp_drag;
    } else {
        // When nothing is being dragged, hovering picks the hot point, and the removal key deletes
        // it unless the curve is down to two points.
        rpp_drag = -1;
        rpp_hot = gui_hotid == id ? rpp_findhot(g, r) : -1;
        if (rpp_hot >= 0 && input_pressed(rpp_keyright) && levels_remove(r, rpp_hot)) {
            rpp_hot = -1;
            changed = 1;
        }
    }
    // Drawn after the input, so this frame's edit already shows.
    rpp_drawgrid(g);
    rpp_drawcurve(g, r);
    return changed;
}

// ------------------------------------------------------------ panels

static void rpp_row(float h = rpp_rowheight)
{
    gui_colsector(2, (double)h, 1.0);
}

static float rpp_slider(int32_t place, const char *label, const char *element, const char *tip, const char *fmt,
                        float value, float lo, float hi, float step)
{
    rpp_row();
    // The label takes a fixed 96 px and the slider takes the rest of the row.
    gui_rowsector(2, 96.0, 1.0);
    gui_label(icon_blank, 0, gui_interfacefont, "%s", label);
    gui_name(element, tip);
    return gui_valueslider(rasterparams_id + place, fmt, value, lo, hi, step);
}

// A checkbox whose element names the action of a click.
static int rpp_toggle(int32_t place, const char *element, const char *tip, const char *label, int value)
{
    rpp_row();
    return gui_namedcheck(rasterparams_id + place, element, tip, value, label);
}

static int rpp_levelspanel()
{
    rasterparams_levels &r = rasterparams_levelsrec;
    const gui_rect *top = gui_topsector();
    const float side = top ? top->w : 200.0f;
    // The graph row is as tall as the column is wide, which gives rpp_graphrect a square cell; 200
    // is the fallback when no sector is open.
    rpp_row(side);
    gui_rowsector(1, 1.0);
    const gui_rect *cell = gui_topsector();
    int changed = cell ? rpp_graph(*cell) : 0;
    gui_popframe(0);
    rpp_row();
    const gui_rect *dd = gui_topsector();
    gui_tooltip("Select function for blending\nbetween 2D graph points.");
    gui_elementid("levels_mode");
    // While the list is open, its four radio items pick the mode. Choosing one reports a change
    // even when it is already the current mode; the change test filters that out.
    if (gui_dropdown(rasterparams_id + rpp_mode, 0.0f, 20.0f, dd ? dd->w : 200.0f, 4.0f * rpp_rowheight,
                     "Levels Mode: %s", rpp_modenames[std::clamp(r.mode, 0, 3)])) {
        for (int i = 0; i < 4; i++) {
            if (i < 3)
                rpp_row();
            gui_elementid("levels_mode_%s", rpp_modeelements[i]);
            if (gui_radiobutton(rasterparams_id + rpp_modeitem + i, r.mode == i, gui_interfacefont, "%s",
                                rpp_modenames[i])) {
                r.mode = i;
                changed = 1;
            }
        }
        gui_endwindow();
    }
    return changed;
}

// The knob format for the project's units: its display decimals less one
// ("%.3f" in inches, "%.1f" in millimetres) and the unit suffix.
static void rpp_knobformat(char *out, size_t size, const char *pattern, const char *extra)
{
    // The pattern receives the decimal count as an int, then the unit suffix, then the extra text,
    // in that order.
    const bool inch = project.units == 1;
    snprintf(out, size, pattern, inch ? 3 : 1, gui_unitsuffix(project.units), extra);
}

// One radius row: knob, the two step buttons and the reset.
static float rpp_radiusrow(int32_t place, const char *element, const char *tip, const char *fmt, float value,
                           float lo, float hi, const char *resettip)
{
    // The knob moves in steps of 0.001" or 0.1 mm, and the buttons jump by 0.05" or 1 mm. The
    // clamp comes after the buttons, so a jump cannot leave the range.
    const bool inch = project.units == 1;
    const float step = inch ? 0.001f : 0.1f, jump = inch ? 0.05f : 1.0f;
    const char *suffix = gui_unitsuffix(project.units);
    rpp_row(rpp_knobheight);
    gui_rowsector(4, 1.0, (double)rpp_stepwidth, (double)rpp_stepwidth, (double)rpp_rowheight);
    gui_name(element, tip);
    value = gui_valueknob(rasterparams_id + place, fmt, value, lo, hi, step);
    gui_elementid("%s_plus", element);
    if (gui_button(rasterparams_id + place + 1, gui_interfacefont, 1, inch ? "+0.05%s" : "+1%s", suffix))
        value += jump;
    gui_elementid("%s_minus", element);
    if (gui_button(rasterparams_id + place + 2, gui_interfacefont, 1, inch ? "-0.05%s" : "-1%s", suffix))
        value -= jump;
    gui_tooltip("%s", resettip);
    gui_elementid("%s_reset", element);
    if (gui_iconbutton(rasterparams_id + place + 3, icon_centre, 0, gui_interfacefont, nullptr))
        value = 0.0f;
    return std::clamp(value, lo, hi);
}

static int rpp_expandpanel()
{
    rasterparams_expand &e = rasterparams_expandrec;
    const rasterparams_expand was = e;
    const bool inch = project.units == 1;
    // The two knobs appear only in units 1 and 2. In any other unit, only the lock and vertical
    // toggles are shown.
    if (project.units == 1 || project.units == 2) {
        char fmt[64];
        rpp_knobformat(fmt, sizeof(fmt), "Horizontal Radius: %%.%df%s%s", "");
        e.hradius = rpp_radiusrow(rpp_hrad, "expand_hrad", "Adjust horizontal expand/contract radius.", fmt,
                                  e.hradius, inch ? -2.0f : -50.0f, inch ? 2.0f : 50.0f, "Reset horizontal radius.");
        rpp_knobformat(fmt, sizeof(fmt), "Z-Radius: %%.%df%s%s", e.lock ? "(Lock)" : "");
        e.zradius = rpp_radiusrow(rpp_zrad, "expand_zrad",
                                  "Adjust vertical expand/contract radius\nif not locked to horizontal radius.", fmt,
                                  e.zradius, 0.0f, inch ? 2.0f : 50.0f, "Reset expand/contract Z-radius.");
    }
    const int lock = rpp_toggle(rpp_lock, "expand_lockzrad", "Automatically locks Z-radius equal to horizontal radius.",
                                "Lock Z-Radius to Horizontal", e.lock);
    // Unlocking resets the Z-radius to zero rather than keeping the locked value.
    if (lock != e.lock) {
        e.lock = lock;
        if (!lock)
            e.zradius = 0.0f;
    }
    // The Z-radius never exceeds the magnitude of the horizontal radius. With h = -1.2 and z = 2
    // unlocked, z becomes 1.2; when locked, it simply equals 1.2.
    if (e.lock)
        e.zradius = std::fabs(e.hradius);
    else
        e.zradius = std::min(e.zradius, std::fabs(e.hradius));
    e.vertical = rpp_toggle(rpp_vertical, "expand_vertical",
                            "Allow layer to expand/contract vertically\ninstead of locking surface height.",
                            "Expand Vertically", e.vertical != 0.0f)
                     ? 1.0f
                     : 0.0f;
    // Any byte of the record differing from its copy at the start counts as an edit.
    return memcmp(&was, &e, sizeof(e)) != 0;
}

static int rpp_draftpanel()
{
    const float was = rasterparams_draftangle;
    rasterparams_draftangle =
        rpp_slider(rpp_draft, "Angle:", "draft_angle", nullptr, "%.0fd", rasterparams_draftangle, 1.0f, 45.0f, 1.0f);
    return was != rasterparams_draftangle;
}

// A count held as a real: the slider edits count - 0.5 and the record keeps
// the result + 0.5, so the integer part is the count shown.
static float rpp_countslider(int32_t place, const char *label, const char *element, const char *tip, float count,
                             float hi)
{
    // A slider at 4 stores 4.5, which the change test truncates back to 4.
    return rpp_slider(place, label, element, tip, "%.0f", count - 0.5f, 1.0f, hi, 1.0f) + 0.5f;
}

// A percentage slider of a 0..1 share.
static float rpp_percentslider(int32_t place, const char *label, const char *element, const char *tip, float share)
{
    // A share of 0.25 shows as 25.0% and comes back as 0.25.
    return rpp_slider(place, label, element, tip, "%.1f%%", share * 100.0f, 0.0f, 100.0f, 0.1f) * 0.01f;
}

static int rpp_tile2dpanel()
{
    rasterparams_tile2d &t = rasterparams_tile2drec;
    const rasterparams_tile2d was = t;
    t.columns = rpp_countslider(rpp_cols, "Cols:", "tile2d_cols", "Number of X-axis repetitions.", t.columns, 16.0f);
    // The panel shows the gap, while the record keeps the filled share: a fill of 0.8 shows a 20%
    // gap.
    t.xfill = 1.0f - rpp_percentslider(rpp_gapx, "X Gap:", "tile2d_gap_x", "Percentage of column occupied by gap.",
                                       1.0f - t.xfill);
    t.rows = rpp_countslider(rpp_rows, "Rows:", "tile2d_rows", "Number of Y-axis repetitions.", t.rows, 16.0f);
    t.yfill = 1.0f - rpp_percentslider(rpp_gapy, "Y Gap:", "tile2d_gap_y", "Percentage of row occupied by gap.",
                                       1.0f - t.yfill);
    return memcmp(&was, &t, sizeof(t)) != 0;
}

static int rpp_tileringpanel()
{
    rasterparams_tilering &t = rasterparams_tileringrec;
    const rasterparams_tilering was = t;
    // The radius can range either way up to half the project's larger side.
    const float h = 0.5f * std::max(project.size[0], project.size[1]);
    t.count = rpp_countslider(rpp_count, "Count:", "tilering_count", "Number of tiles along circumference of ring.",
                              t.count, 32.0f);
    t.radius = rpp_slider(rpp_radius, "Radius:", "tilering_radius",
                          "Circle radius that the center\nof the layer will be tiled along.", "%.3f", t.radius, -h, h,
                          0.005f);
    t.scale = rpp_percentslider(rpp_scale, "Scale:", "tilering_scale", "Scale of image within divisions.", t.scale);
    t.offset = rpp_percentslider(rpp_offset, "Offset:", "tilering_offset", "Offset repetitions around circle.",
                                 t.offset);
    return memcmp(&was, &t, sizeof(t)) != 0;
}

static int rpp_quantizepanel()
{
    const float was = rasterparams_quantlevels;
    const int smooth = rasterparams_quantsmooth;
    rasterparams_quantlevels = rpp_slider(rpp_levels, "Levels:", "quantize_levels", "Number of quantization levels.",
                                          "%.0f", rasterparams_quantlevels, 1.0f, 16.0f, 1.0f);
    rpp_row();
    gui_tooltip("Toggles high quality quantization producing smoother\nedges along delineations at the expense of "
                "more compute.");
    gui_elementid("quantize_smooth");
    rasterparams_quantsmooth = gui_checkbox(rasterparams_id + rpp_smooth, rasterparams_quantsmooth, "Smooth Edges");
    return was != rasterparams_quantlevels || smooth != rasterparams_quantsmooth;
}

// Returns 1 when the panel's widgets edited its values this frame. Tools outside 3..8 draw nothing
// and return 0.
int rasterparams_body(int tool)
{
    switch (tool) {
    case 3:
        return rpp_levelspanel();
    case 4:
        return rpp_expandpanel();
    case 5:
        return rpp_draftpanel();
    case 6:
        return rpp_tile2dpanel();
    case 7:
        return rpp_tileringpanel();
    case 8:
        return rpp_quantizepanel();
    default:
        return 0;
    }
}

// ------------------------------------------------------------ tests

bool rasterparams_changed(int tool)
{
    switch (tool) {
    case 3: {
        const rasterparams_levels &r = rasterparams_levelsrec, &s = rpp_sentlevels;
        // Only the first count points are compared, capped at 16, so stale points past the count
        // never register as a change.
        return r.mode != s.mode || r.count != s.count ||
               memcmp(r.points, s.points, sizeof(r.points[0]) * (size_t)std::clamp(r.count, 0, 16)) != 0;
    }
    case 4: {
        const rasterparams_expand &e = rasterparams_expandrec;
        const float d[3] = {e.hradius - rpp_sentexpand[0], e.zradius - rpp_sentexpand[1],
                            e.vertical - rpp_sentexpand[2]};
        // Counts as changed once the three values have moved more than 0.0001 in total Euclidean
        // distance.
        return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) > 0.0001f;
    }
    case 5:
        return std::fabs(rasterparams_draftangle - rpp_sentdraft) > 0.0001f;
    case 6: {
        const rasterparams_tile2d &t = rasterparams_tile2drec;
        // The counts compare by their integer parts, matching the +0.5 storage of rpp_countslider.
        // This reads rpp_senttile as columns, xfill, rows, yfill, the order in which
        // rasterparams_send copies it.
        const int counts = std::abs((int)t.columns - (int)rpp_senttile[0]) + std::abs((int)t.rows - (int)rpp_senttile[2]);
        return counts >= 1 || std::fabs(t.xfill - rpp_senttile[1]) + std::fabs(t.yfill - rpp_senttile[3]) >= 0.0001f;
    }
    case 7: {
        const rasterparams_tilering &t = rasterparams_tileringrec;
        return (int)t.count != (int)rpp_senttile[0] ||
               std::fabs(t.radius - rpp_senttile[1]) + std::fabs(t.scale - rpp_senttile[2]) +
                       std::fabs(t.offset - rpp_senttile[3]) >
                   0.0001f;
    }
    case 8:
        // Compared exactly, since both values move only in whole steps.
        return rasterparams_quantlevels != rpp_sentquant[0] || (float)rasterparams_quantsmooth != rpp_sentquant[1];
    default:
        return false;
    }
}

// Copies the current values into the sent buffers that rasterparams_changed compares against, then
// hands them to raster_settoolparams as a count and a flat float array. Levels passes its points
// as x,y pairs and its mode through rasteredit_levelsmode.
void rasterparams_send(int tool)
{
    switch (tool) {
    case 3:
        rpp_sentlevels = rasterparams_levelsrec;
        rasteredit_levelsmode = rasterparams_levelsrec.mode;
        raster_settoolparams(rasterparams_levelsrec.count, &rasterparams_levelsrec.points[0][0]);
        break;
    case 4: {
        const rasterparams_expand &e = rasterparams_expandrec;
        rpp_sentexpand[0] = e.hradius;
        rpp_sentexpand[1] = e.zradius;
        rpp_sentexpand[2] = e.vertical;
        raster_settoolparams(3, rpp_sentexpand);
        break;
    }
    case 5:
        rpp_sentdraft = rasterparams_draftangle;
        raster_settoolparams(1, &rpp_sentdraft);
        break;
    case 6:
        // Copies four consecutive floats starting at columns, so the record must keep its four
        // values adjacent in that order; tool 7 copies the same way starting at count.
        memcpy(rpp_senttile, &rasterparams_tile2drec.columns, sizeof(rpp_senttile));
        raster_settoolparams(4, rpp_senttile);
        break;
    case 7:
        memcpy(rpp_senttile, &rasterparams_tileringrec.count, sizeof(rpp_senttile));
        raster_settoolparams(4, rpp_senttile);
        break;
    case 8:
        rpp_sentquant[0] = rasterparams_quantlevels;
        rpp_sentquant[1] = (float)rasterparams_quantsmooth;
        raster_settoolparams(2, rpp_sentquant);
        break;
    default:
        break;
    }
}
