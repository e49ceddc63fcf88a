// Raster area selection in the view. Shapes are drawn in window pixels and
// cast onto the horizontal plane at the layer's height before they are
// filled, so what the user outlined on screen is what gets selected, however
// the camera looks. Every way a selection can end leaves view_selshape 0
// and, when something was applied, exactly one undo event.
#include "view/selection.h"

#include "geom/contour.h"
#include "geom/fill.h"
#include "img/adjust.h"
#include "img/blend.h"
#include "img/image.h"
#include "img/resample.h"
#include "project/brush.h"
#include "project/canvas.h"
#include "project/project.h"
#include "project/rasterselect.h"
#include "project/transform.h"
#include "sys/config.h"
#include "sys/event.h"
#include "sys/frame.h"
#include "sys/input.h"
#include "sys/log.h"
#include "sys/main.h"
#include "sys/mem.h"
#include "view/modes.h"
#include "view/mouse.h"
#include "view/view.h"
#include "view/viewcalls.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

int32_t view_selshape = 0;
float view_selpoints[view_selcapacity + 1][3];
int32_t view_selnum = 0;
float view_selpick[3];
image *view_pendingsel = nullptr;

static float sel_press[3]; // the press point on the layer's plane

constexpr float sel_closedistance = 5.0f; // pixels between a polygon's ends that close it
constexpr int sel_spancapacity = 65536;   // the fill's span stack: 1 MiB of 16-byte spans

static float sel_layerheight()
{
    int s = gui_selectedlayer;
    return s >= 0 && s < project_maxlayers ? project.layers[s].pos[2] : 0.0f;
}

int view_selshapepoints(int shape, const float *p, const float *q, int shift, int ctrl, float (*out)[2])
{
    float px = p[0], py = p[1], dx = q[0] - p[0], dy = q[1] - p[1];
    if (shift) {
        // A square or circle: the smaller extent takes the larger's size and
        // keeps its own direction, a zero one counting as positive.
        float m = std::max(std::fabs(dx), std::fabs(dy));
        dx = dx < 0.0f ? -m : m;
        dy = dy < 0.0f ? -m : m;
    }
    if (ctrl) {
        px -= dx;
        py -= dy;
        dx *= 2.0f;
        dy *= 2.0f;
    }
    const float x0 = std::min(px, px + dx), x1 = std::max(px, px + dx);
    const float y0 = std::min(py, py + dy), y1 = std::max(py, py + dy);
    if (shape == 2) {
        const float box[5][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
        memcpy(out, box, sizeof(box));
        return 5;
    }
    const float cx = 0.5f * (x0 + x1), cy = 0.5f * (y0 + y1), rx = 0.5f * (x1 - x0), ry = 0.5f * (y1 - y0);
    for (int i = 0; i < 64; i++) {
        // i x 360 / 63 degrees: the last vertex lands on the first.
        const double a = (i % 63) * 2.0 * M_PI / 63.0;
        out[i][0] = cx + rx * (float)std::cos(a);
        out[i][1] = cy + ry * (float)std::sin(a);
    }
    return 64;
}

image *view_selfillpolygon(const float (*points)[2], int count)
{
    const int w = project.pixelwidth, h = project.pixelheight;
    if (w < 1 || h < 1) {
        sys_log("view_selfillpolygon: no canvas (%d x %d), shape refused", w, h);
        return nullptr;
    }
    if (count < 3)
        return nullptr;
    contour *c = cont_new();
    if (!c)
        return nullptr;
    const float z = sel_layerheight();
    float *verts = (float *)sys_malloc((size_t)count * 3 * sizeof(float));
    image *fill = nullptr;
    if (verts) {
        for (int i = 0; i < count; i++)
            view_screentoplane(verts + 3 * i, points[i][0], points[i][1], z);
        const float corner[2] = {0.0f, project.size[1]}, size[2] = {project.size[0], -project.size[1]};
        if (cont_addpoly(c, verts, (uint32_t)count, 1, -1, "view_selfillpolygon"))
            fill = con_fill(c, corner, size, w, h, 4);
        sys_free(verts);
    }
    cont_free(c);
    return fill;
}

// The ramp rising from 0 at h0 - r to 1 at h0 (rise) or falling from 1 at
// h0 to 0 at h0 + r, clamped to 0..1. Worked out in double: a float slope
// of 1 / r applied to the heights loses about 1 / r float steps, a few
// millionths for a narrow range.
static image *sel_ramp(const image *canvas, float h0, float r, int rise)
{
    image *ramp = img_allocfloat("ramp", canvas->width, canvas->height);
    if (!ramp)
        return nullptr;
    const float *v = (const float *)canvas->pixels;
    float *out = (float *)ramp->pixels;
    const double lo = (double)h0 - r, hi = (double)h0 + r;
    const size_t n = (size_t)canvas->width * canvas->height;
    for (size_t i = 0; i < n; i++) {
        const double t = rise ? (v[i] - lo) / r : (hi - v[i]) / r;
        out[i] = t > 0.0 ? (float)std::min(t, 1.0) : 0.0f; // a NaN height selects nothing
    }
    return ramp;
}

// Multiplies both ramps around h0 into target.
static int sel_multiplyramps(image *target, const image *canvas, float h0, float r)
{
    for (int rise = 1; rise >= 0; rise--) {
        image *ramp = sel_ramp(canvas, h0, r, rise);
        if (!ramp)
            return 0;
        img_scalarblend(target, ramp, img_blendmultiply, 1.0f);
        img_free(ramp);
    }
    return 1;
}

static void sel_clamp(image *img)
{
    img_clampunit(img->width * img->height, (float *)img->pixels);
}

image *view_selrange(const image *canvas, float h0, float r, int solid)
{
    if (!img_isscalar(canvas, "view_selrange"))
        return nullptr;
    r = std::max(r, 0.001f);
    image *a = sel_ramp(canvas, h0, r, 1), *b = sel_ramp(canvas, h0, r, 0);
    if (!a || !b) {
        img_free(a);
        img_free(b);
        return nullptr;
    }
    img_scalarblend(a, b, img_blendmultiply, 1.0f);
    img_free(b);
    if (solid) {
        image *t = img_scalarath(a, 0.001f, 0);
        if (t) {
            img_free(a);
            a = t;
        }
    }
    sel_clamp(a);
    return a;
}

namespace {
struct sel_span {
    int32_t x1, x2, y, dy;
};
static_assert(sizeof(sel_span) == 16);

// The scanline seed fill over a canvas: cells within r of h0 and not yet
// visited are written 1 - |v - h0| / r. The visited marks are kept apart
// because a cell exactly r away is written 0 and must still not be entered
// twice.
struct sel_fill {
    const float *v;
    float *out;
    uint8_t *seen;
    int w, h;
    float h0, r;
    sel_span *stack;
    int sp = 0;
    int full = 0;

    bool inside(int x, int y) const
    {
        size_t i = (size_t)y * w + x;
        return !seen[i] && std::fabs(v[i] - h0) <= r;
    }
    void set(int x, int y)
    {
        size_t i = (size_t)y * w + x;
        seen[i] = 1;
        out[i] = 1.0f - std::fabs(v[i] - h0) / r;
    }
    // A span whose next row lies outside is dropped; when the stack is full
    // the fill stops growing rather than write past its block.
    void push(int y, int x1, int x2, int dy)
    {
        if (y + dy < 0 || y + dy >= h)
            return;
        if (sp >= sel_spancapacity) {
            if (!full)
                sys_log("view_selcontiguous: %d spans in use, the fill stops growing", sel_spancapacity);
            full = 1;
            return;
        }
        stack[sp++] = {x1, x2, y, dy};
    }
    void run(int sx, int sy)
    {
        push(sy, sx, sx, 1);
        push(sy + 1, sx, sx, -1);
        while (sp > 0) {
            const sel_span s = stack[--sp];
            const int y = s.y + s.dy, dy = s.dy, x1 = s.x1, x2 = s.x2;
            int x = x1, l;
            for (; x >= 0 && inside(x, y); x--)
                set(x, y);
            if (x < x1) {
                l = x + 1;
                if (l < x1)
                    push(y, l, x1 - 1, -dy); // leak on the left
                x = x1 + 1;
            } else {
                for (x++; x <= x2 && !inside(x, y); x++)
                    ;
                l = x;
                if (x > x2)
                    continue;
            }
            do {
                for (; x < w && inside(x, y); x++)
                    set(x, y);
                push(y, l, x - 1, dy);
                if (x > x2 + 1)
                    push(y, x2 + 1, x - 1, -dy); // leak on the right
                for (x++; x <= x2 && !inside(x, y); x++)
                    ;
                l = x;
            } while (x <= x2);
        }
    }
};
} // namespace

image *view_selcontiguous(const image *canvas, int x, int y, float h0, float r, int solid)
{
    if (!img_isscalar(canvas, "view_selcontiguous"))
        return nullptr;
    const int w = canvas->width, h = canvas->height;
    if (x < 0 || y < 0 || x >= w || y >= h) {
        sys_log("view_selcontiguous: start %d,%d outside the %d x %d canvas", x, y, w, h);
        sys_status("selected nothing");
        return nullptr;
    }
    r = std::max(r, 0.001f);
    sys_log("filling %d,%d @%d,%d = %f", w, h, x, y, h0);
    image *fill = img_allocfloat("fill", w, h);
    if (!fill)
        return nullptr;
    memset(fill->pixels, 0, (size_t)w * h * sizeof(float));
    sel_span *stack = (sel_span *)sys_malloc(sel_spancapacity * sizeof(sel_span));
    uint8_t *seen = (uint8_t *)sys_malloc((size_t)w * h);
    if (stack && seen) {
        memset(seen, 0, (size_t)w * h);
        sel_fill f{(const float *)canvas->pixels, (float *)fill->pixels, seen, w, h, h0, r, stack};
        f.run(x, y);
    }
    sys_free(stack);
    sys_free(seen);
    image *mask = img_scalarath(fill, 0.001f, 0);
    img_free(fill);
    if (!mask)
        return nullptr;
    // The threshold overshoots 1 along the image's border; a mask above 1
    // would lift the ramps there past the height they stand for.
    sel_clamp(mask);
    if (!solid && !sel_multiplyramps(mask, canvas, h0, r)) {
        img_free(mask);
        return nullptr;
    }
    sel_clamp(mask);
    return mask;
}

void view_selapply(image *pending, int mode, float opacity, int layer)
{
    if (!selection_apply(pending, mode, opacity, layer))
        return;
    // The view is drawn only when asked: without this the new pattern
    // stayed hidden until something else moved.
    view_redraw = 1;
}

static int sel_pressed(int key) { return input_keyframe[key] && !input_keyprev[key]; }
static int sel_released(int key) { return !input_keyframe[key] && input_keyprev[key]; }

// The mouse point in window pixels, moved onto the grid when snapping is on.
static void sel_mousepoint(float *out)
{
    out[0] = (float)input_mouse[0];
    out[1] = (float)input_mouse[1];
    out[2] = 0.0f;
    if (!cfg_geti(cfg_snaptogrid))
        return;
    float plane[3], ndc[3];
    view_screentoplane(plane, out[0], out[1], sel_layerheight());
    view_snap(plane);
    view_calls->project(ndc, plane);
    out[0] = (ndc[0] + 1.0f) * 0.5f * (float)std::max(sys_drawable[0], 1);
    out[1] = (1.0f - ndc[1]) * 0.5f * (float)std::max(sys_drawable[1], 1);
}

static int sel_rasterlayer()
{
    int s = gui_selectedlayer;
    return s >= 0 && s < project_maxlayers && project.layers[s].type == layer_raster;
}

// The height-range half width in canvas units: the configured share of the
// layer's Z size.
static float sel_range()
{
    const float zr = std::max(cfg_getf(cfg_selectzrange), 0.001f);
    const float cz = project.size[2] > 0.0f ? project.size[2] : 1.0f;
    return zr * project.layers[gui_selectedlayer].size[2] / cz;
}

// Step 2: a press on the selected layer inside its frame begins a shape.
static void sel_start()
{
    float local[3];
    view_screentolayer(local, (float)input_mouse[0], (float)input_mouse[1], gui_selectedlayer);
    if (!(std::fabs(local[0]) <= 0.5f && std::fabs(local[1]) <= 0.5f))
        return;
    view_selshape = selection_tool;
    view_selnum = 0;
    view_screentoplane(sel_press, (float)input_mouse[0], (float)input_mouse[1], sel_layerheight());
    view_snap(sel_press);
    if (selection_tool == 2 || selection_tool == 3)
        sel_mousepoint(view_selpoints[view_selnum++]);
    view_dragstates[0] = 1;
    sys_status("started raster selection");
}

// Step 3: every press of a shape in progress adds the mouse point.
static void sel_addpoint()
{
    float point[3];
    sel_mousepoint(point);
    if (view_selnum >= view_selcapacity) {
        // Only the press that closes the polygon still fits.
        const float dx = point[0] - view_selpoints[0][0], dy = point[1] - view_selpoints[0][1];
        if (view_selnum > view_selcapacity || std::sqrt(dx * dx + dy * dy) >= sel_closedistance) {
            sys_status("selection holds %d points: close the polygon", view_selcapacity);
            return;
        }
    }
    memcpy(view_selpoints[view_selnum++], point, sizeof(point));
    sys_log("selection points: %d", view_selnum);
    if ((view_selshape == 5 || view_selshape == 6) && project_canvas.img)
        view_screentoheightfield(view_selpick, project_canvas.img, point[0], point[1], 0);
}

// Step 4 for the drawn shapes: the window polyline, cast and filled. *open
// is set while a polygon is not closed yet.
static image *sel_executeshape(int *open)
{
    static float outline[view_selcapacity + 1][2];
    int count = 0;
    if (view_selshape == 4) {
        const float *first = view_selpoints[0], *last = view_selpoints[view_selnum - 1];
        const float dx = last[0] - first[0], dy = last[1] - first[1];
        if (view_selnum <= 2 || std::sqrt(dx * dx + dy * dy) >= sel_closedistance) {
            *open = 1;
            return nullptr;
        }
        for (int i = 0; i < view_selnum; i++) {
            outline[i][0] = view_selpoints[i][0];
            outline[i][1] = view_selpoints[i][1];
        }
        outline[view_selnum - 1][0] = first[0];
        outline[view_selnum - 1][1] = first[1];
        count = view_selnum;
    } else {
        float q[3];
        sel_mousepoint(q);
        count = view_selshapepoints(view_selshape, view_selpoints[0], q, input_keyframe[key_shift],
                                    input_keyframe[key_ctrl], outline);
    }
    return view_selfillpolygon(outline, count);
}

// Step 4 for the picking tools: the clicked cell of the canvas and its height.
static image *sel_executepick()
{
    const image *canvas = project_canvas.img;
    if (!canvas || project.size[0] <= 0.0f || project.size[1] <= 0.0f) {
        sys_log("view_selection: no canvas to select from");
        sys_status("selected nothing");
        return nullptr;
    }
    const float rx = view_selpick[0] / project.size[0] * (float)canvas->width;
    const float ry = (project.size[1] - view_selpick[1]) / project.size[1] * (float)canvas->height;
    // Truncation would pull a point just outside onto the first cell.
    if (!(rx >= 0.0f && ry >= 0.0f && rx < (float)canvas->width && ry < (float)canvas->height)) {
        sys_log("view_selection: pick %f,%f lies outside the %d x %d canvas", rx, ry, canvas->width,
                canvas->height);
        sys_status("selected nothing");
        return nullptr;
    }
    const int cx = (int)rx, cy = (int)ry;
    const float h0 = img_samplescalar(canvas, (float)cx, (float)cy), r = sel_range();
    const int solid = cfg_geti(cfg_selectsolid) != 0;
    if (view_selshape == 5) {
        image *sel = view_selrange(canvas, h0, r, solid);
        if (sel)
            sys_status("selected %.3f", h0);
        return sel;
    }
    image *sel = view_selcontiguous(canvas, cx, cy, h0, r, solid);
    if (sel)
        sys_status("selected %.2f @%.3f,%.3f", h0, rx, ry);
    return sel;
}

static void sel_end()
{
    view_selshape = 0;
    view_selnum = 0;
    view_dragstates[0] = 0;
}

// Steps 4 and 5 on the left release: the shape becomes a pending image,
// which is applied at once.
static void sel_execute()
{
    sys_log("executing selection...");
    int open = 0;
    image *pending = view_selshape <= 4 ? sel_executeshape(&open) : sel_executepick();
    if (open) // the polygon waits for the press that closes it
        return;
    // The picks say what they selected; a drawn shape's status would still
    // say that a selection was started.
    if (view_selshape <= 4)
        sys_status(pending ? "selected area" : "selected nothing");
    if (pending) {
        img_free(view_pendingsel);
        view_pendingsel = pending;
        view_selshape = 1;
        view_selapply(std::exchange(view_pendingsel, nullptr), cfg_geti(cfg_selectmode),
                      cfg_getf(cfg_selectopacity), gui_selectedlayer);
    }
    sel_end();
}

void view_selection()
{
    const int tool = project_rastertool != -1;
    if (sel_pressed(key_mouseleft) && view_selshape == 0 && project_rastertool == 1 && selection_tool >= 2 &&
        selection_tool <= 6 && sel_rasterlayer() && view_ownsmouse())
        sel_start();
    // Path editing draws its rectangle in the same shape record: without a
    // raster tool the shape is not this pass's to fill.
    if (!tool)
        return;
    if (view_selshape >= 2 && sel_pressed(key_mouseleft))
        sel_addpoint();
    if ((view_selshape == 2 || view_selshape == 3) && view_selnum >= 2 && input_keyframe[key_mouseleft])
        sel_mousepoint(view_selpoints[1]);
    if (view_selshape >= 2 && sel_released(key_mouseleft))
        sel_execute();
    if (view_selshape > 0 && sel_released(key_mouseright)) {
        sys_status("cancelled selection");
        sel_end();
    }
}
