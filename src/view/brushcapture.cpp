// The manual brush's stroke capture. The brush does not follow the mouse
// directly: a sample every 1/60 s of the frame clock moves a smoothed
// position toward it (the momentum setting sets how heavy the brush is),
// and the step between two samples is laid down as a cubic curve of six
// points, so a fast stroke stays round. Alt samples less often and lays
// straight steps; Shift clicks draw a chain of straight segments.
//
// The ring refuses points the job has not read room for; a refused point
// is never counted, and the stroke then ends with a status line rather than
// carry on with holes in it.
#include "view/brushcapture.h"

#include "project/brush.h"
#include "project/canvas.h"
#include "project/project.h"
#include "project/transform.h"
#include "sys/frame.h"
#include "sys/input.h"
#include "sys/log.h"
#include "view/modes.h"
#include "view/mouse.h"
#include "view/readout.h"
#include "view/selection.h"

#include <cmath>
#include <cstring>

constexpr double capture_sampletime = 1.0 / 60.0;
constexpr double capture_alttime = 0.05;
constexpr double capture_ticktime = 1.0 / 30.0;
constexpr float capture_minmove = 0.005f; // layer units, length included

bool view_brushinside(float x, float y)
{
    return x >= -0.5f && x <= 0.5f && y >= -0.5f && y <= 0.5f;
}

void view_brushrefused()
{
    brush_stroking = 0;
    sys_log("view_brushcapture: the ring is full (%d points, %d strokes unread), stroke ended",
            brush_pointcount.load() - brush_pointsdone.load(), brush_strokecount.load() - brush_strokesdone.load());
    sys_status("brush strokes waiting, stroke ended");
}

static int capture_pressed(int key) { return input_keyframe[key] && !input_keyprev[key]; }
static int capture_released(int key) { return !input_keyframe[key] && input_keyprev[key]; }

static float capture_mouse(int axis) { return (float)input_mouse[axis]; }

// Step 2: where the brush is, on the canvas surface when it follows it,
// else on the edited layer's plane.
static void capture_brushpoint()
{
    if (brush_settings.followsurface && project_canvas.img) {
        view_screentoheightfield(brush_point, project_canvas.img, capture_mouse(0), capture_mouse(1), 0);
    } else {
        float local[3];
        view_screentolayer(local, capture_mouse(0), capture_mouse(1), brush_layer);
        layer_localtoworld(brush_point, local, brush_layer);
    }
    view_snap(brush_point);
}

// The brush point in the edited layer's frame.
static void capture_local(float *q)
{
    layer_worldtolocal(q, brush_point, brush_layer);
}

// Steps 3 and 4: a press on the layer begins a stroke, or with Shift
// continues the chain from the end of the previous stroke.
static void capture_press(double now)
{
    if (brush_stroking)
        return;
    float on[3];
    view_screentolayer(on, capture_mouse(0), capture_mouse(1), brush_layer);
    if (!view_brushinside(on[0], on[1]))
        return;
    float q[3];
    capture_local(q);
    float(*ring)[3] = brush_ring();
    const bool chain = input_keyframe[key_shift] && brush_prevend >= 0 && ring;
    float length = 0.0f;
    if (chain) {
        float first[3];
        memcpy(first, ring[brush_prevend & (brush_ringpoints - 1)], sizeof(first));
        if (!brush_beginstroke(first)) {
            view_brushrefused();
            return;
        }
        const float dx = brush_pos[0] - q[0], dy = brush_pos[1] - q[1];
        length = brush_pos[2] + std::sqrt(dx * dx + dy * dy);
        const float point[3] = {q[0], q[1], length};
        if (!brush_addpoint(point)) {
            view_brushrefused();
            return;
        }
    } else {
        const float point[3] = {q[0], q[1], 0.0f};
        if (!brush_beginstroke(point)) {
            view_brushrefused();
            return;
        }
        brush_stroking = 1;
    }
    brush_vel[0] = brush_vel[1] = 0.0f;
    brush_nextsample = (float)(now + capture_sampletime);
    brush_nexttick = (float)(now + capture_ticktime);
    brush_pos[0] = q[0];
    brush_pos[1] = q[1];
    brush_pos[2] = length;
}

// The cubic from p through control points c1 and c2 to e at t.
static float capture_bezier(float p, float c1, float c2, float e, float t)
{
    const float a = p + (c1 - p) * t, b = c1 + (c2 - c1) * t, c = c2 + (e - c2) * t;
    const float ab = a + (b - a) * t, bc = b + (c - b) * t;
    return ab + (bc - ab) * t;
}

// Step 7: the step from the old position to p (velocity v) as points of the
// current stroke. False when the ring refused one.
static bool capture_addstep(const float *p, const float *v, float f, int alt)
{
    if (alt)
        return brush_addpoint(p) != 0;
    const float *P = brush_pos;
    const float k = f * 0.333f;
    const float w[2] = {1.5f * v[0] - 0.5f * brush_vel[0], 1.5f * v[1] - 0.5f * brush_vel[1]};
    const float c1[2] = {P[0] + k * (v[0] + brush_vel[0]) * 0.5f, P[1] + k * (v[1] + brush_vel[1]) * 0.5f};
    const float c2[2] = {p[0] - k * w[0], p[1] - k * w[1]};
    const float size = 5.0f * brush_settings.sizedecay * brush_settings.sizedecay;
    const float value = 5.0f * brush_settings.valuedecay * brush_settings.valuedecay;
    float t = 0.0f;
    for (int i = 1; i <= 6; i++) {
        t += 1.0f / 7.0f;
        const float length = P[2] * (1.0f - t) + p[2] * t;
        // Past the length where the decays shrink the brush to nothing
        // there is nothing left to draw.
        if (!(1.0f - size * length > 0.0f && 1.0f - value * length > 0.0f))
            continue;
        const float point[3] = {capture_bezier(P[0], c1[0], c2[0], p[0], t),
                                capture_bezier(P[1], c1[1], c2[1], p[1], t), length};
        if (!brush_addpoint(point))
            return false;
    }
    return true;
}

// Steps 5 to 8: one sample of the held brush.
static void capture_sample(double now)
{
    const float m = std::sqrt(std::fmax(brush_settings.momentum, 0.0f)) * 0.95f, f = 1.0f - m;
    float q[3];
    capture_local(q);
    const float *P = brush_pos;
    const float v[2] = {(q[0] - P[0]) * (1.0f - m) + brush_vel[0] * m, (q[1] - P[1]) * (1.0f - m) + brush_vel[1] * m};
    float p[3] = {P[0] + v[0] * f, P[1] + v[1] * f, 0.0f};
    p[2] = P[2] + std::sqrt((p[0] - P[0]) * (p[0] - P[0]) + (p[1] - P[1]) * (p[1] - P[1]));
    const float d[3] = {p[0] - brush_lastsample[0], p[1] - brush_lastsample[1], p[2] - brush_lastsample[2]};
    if (std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) > capture_minmove) {
        const bool was = view_brushinside(P[0], P[1]), is = view_brushinside(p[0], p[1]);
        const int alt = input_keyframe[key_alt];
        bool kept = true;
        double next = now + capture_sampletime;
        if (was) {
            kept = capture_addstep(p, v, f, alt);
            if (alt)
                next = now + capture_alttime;
        } else if (is) {
            // Back on the layer: a new stroke from the last position off it.
            const float from[3] = {P[0], P[1], P[2]};
            kept = brush_beginstroke(from) && brush_addpoint(p);
        }
        brush_nextsample = (float)next;
        memcpy(brush_lastsample, p, sizeof(brush_lastsample));
        if (!kept)
            view_brushrefused();
    }
    memcpy(brush_pos, p, sizeof(brush_pos));
    brush_vel[0] = v[0];
    brush_vel[1] = v[1];
}

void view_brushcapture()
{
    // A stroke ends with its tool: left running it would keep the pointer
    // and hold undo back after the brush is gone.
    if (projectmode != mode_canvas || project_rastertool != 2 || view_measuretool.on || brush_layer < 0 ||
        brush_layer >= project_maxlayers || project.layers[brush_layer].type != layer_raster) {
        brush_stroking = 0;
        return;
    }
    if (!view_ownsmouse() && !brush_stroking)
        return;
    const double now = sys_time.load();
    if (capture_pressed(key_shift))
        brush_prevend = -1;
    capture_brushpoint();
    if (capture_pressed(key_mouseleft))
        capture_press(now);
    else if (input_keyframe[key_mouseleft] && view_selshape == 0 && brush_stroking && !input_keyframe[key_shift] &&
             now > (double)brush_nextsample)
        capture_sample(now);
    if (capture_released(key_mouseleft) && view_selshape == 0)
        brush_stroking = 0;
}
