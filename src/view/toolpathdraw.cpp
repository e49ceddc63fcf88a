// toolpath_render: an operation's compiled moves, working contour or
// preview mesh turned into primitives of the render model being recorded.
// The contour may still be growing on the generator's worker: it is read up
// to the polyline count published with release (geom/contour.cpp) and no
// further. The compiled toolpath goes in steps: 1 the start logged, 2 the
// markers and the cut length, 3 the totals logged, 4 the line strip, 5 the
// end position.
#include "view/toolpathdraw.h"

#include "cam/cam.h"
#include "cam/compile.h"
#include "cam/toolpath.h"
#include "geom/contour.h"
#include "render/draw.h"
#include "sys/log.h"
#include "view/viewcalls.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

// Channel of a configuration colour as a byte: x 255, clamped; NaN is 0.
static uint8_t draw_byte(float c)
{
    if (!(c > 0.0f))
        return 0;
    return c >= 1.0f ? 255 : (uint8_t)(c * 255.0f);
}

static view_vertex draw_vertex(const float p[3], uint8_t r, uint8_t g, uint8_t b, uint8_t a, float u, float v)
{
    return view_vertex{p[0], p[1], p[2], r, g, b, a, u, v};
}

// ---------------------------------------------------------------- moves

constexpr uint8_t moves_alpha = 178;

// The moves' parameters for one run, checked against the stream's end.
struct moves_walk {
    const toolpath &tp;
    float pos[3];
    size_t at = 0;

    // Takes one point of run m into pos; the segment length travelled.
    double step(const move &m)
    {
        const float *f = tp.parms + at;
        float before[3] = {pos[0], pos[1], pos[2]};
        for (int axis = 0, i = 0; axis < 3; axis++)
            if (m.code & (1u << axis))
                pos[axis] = f[i++];
        at += (size_t)move_pointfloats(m.code);
        double dx = (double)pos[0] - before[0], dy = (double)pos[1] - before[1], dz = (double)pos[2] - before[2];
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }
};

// The runs whose points all lie within the parameters; the rest is not drawn.
static uint32_t moves_usable(const toolpath &tp, int slot)
{
    uint64_t at = 0;
    for (uint32_t m = 0; m < tp.num_moves; m++) {
        at += (uint64_t)tp.moves[m].count * (uint64_t)move_pointfloats(tp.moves[m].code);
        if (at > tp.num_parms) {
            sys_log("toolpath_render: toolpath[%d] move %u runs past the %u move floats", slot, m, tp.num_parms);
            return m;
        }
    }
    return tp.num_moves;
}

// Step 2: engage starts in green, feed ends in red; the summed cut length.
static double moves_markers(const toolpath &tp, uint32_t runs, const float start[3])
{
    std::vector<view_vertex> points;
    points.reserve(runs);
    moves_walk w{tp, {start[0], start[1], start[2]}};
    double cut = 0.0;
    for (uint32_t r = 0; r < runs; r++) {
        const move &m = tp.moves[r];
        if (m.code & move_engage)
            points.push_back(draw_vertex(w.pos, 0, 255, 0, moves_alpha, 1.0f, 1.0f));
        for (uint32_t k = 0; k < m.count; k++) {
            double d = w.step(m);
            if (m.code & move_cut)
                cut += d;
        }
        if (m.kind == move_feed && !(m.code & move_engage))
            points.push_back(draw_vertex(w.pos, 255, 0, 0, moves_alpha, 1.0f, 1.0f));
    }
    if (!points.empty())
        view_calls->primitive(r_points, points.data(), (int)points.size());
    return cut;
}

// The place f along the toolpath as the two coordinates. s is f rounded
// down to a 4096th, so the renderer's x 4096 keeps it exactly and the fine
// part t carries the rest: the decoded s/4096 + t/4096^2 is within 1/4096^2
// of f however single precision rounds f itself.
static void moves_place(double f, float *u, float *v)
{
    double coarse = std::floor(f * 4096.0);
    *u = (float)(coarse / 4096.0);
    *v = (float)(f * 4096.0 - coarse);
}

// Step 4: one strip; each run starts again at the current position in its
// own colour, so a feed after a rapid begins where the rapid ended.
static void moves_lines(const toolpath &tp, uint32_t runs, const float start[3], double total, float end[3])
{
    uint8_t rapid[3], feed[3];
    for (int i = 0; i < 3; i++) {
        rapid[i] = draw_byte(cfg_getf(toolpath_rapidcolor + 4 * i));
        feed[i] = draw_byte(cfg_getf(toolpath_feedcolor + 4 * i));
    }
    std::vector<view_vertex> strip;
    strip.reserve((size_t)runs * 2 + 1);
    moves_walk w{tp, {start[0], start[1], start[2]}};
    double cut = 0.0;
    float u = 0.0f, v = 0.0f;
    for (uint32_t r = 0; r < runs; r++) {
        const move &m = tp.moves[r];
        const uint8_t *c = m.kind == move_rapid ? rapid : m.kind == move_feed ? feed : nullptr;
        if (!c) {
            // Not drawn, but its points still move the tool.
            for (uint32_t k = 0; k < m.count; k++)
                w.step(m);
            continue;
        }
        strip.push_back(draw_vertex(w.pos, c[0], c[1], c[2], moves_alpha, u, v));
        for (uint32_t k = 0; k < m.count; k++) {
            double d = w.step(m);
            if (m.kind == move_feed) {
                if (m.code & move_cut)
                    cut += d;
                moves_place(total > 0.0 ? std::fmin(cut / total, 1.0) : 0.0, &u, &v);
            }
            strip.push_back(draw_vertex(w.pos, c[0], c[1], c[2], moves_alpha, u, v));
        }
    }
    if (!strip.empty())
        view_calls->primitive(r_linestrip, strip.data(), (int)strip.size());
    memcpy(end, w.pos, 3 * sizeof(float));
}

static void render_moves(float out[3], int op, const float start[3])
{
    const int slot = cam_ops[op].toolpath;
    if (slot == -1) {
        sys_log("toolpath_render: op%d has no toolpath", op);
        return;
    }
    if (!toolpath_valid(slot, "toolpath_render"))
        return;
    const toolpath &tp = toolpaths[slot];
    if (tp.num_moves == 0 || !tp.moves) {
        sys_log("toolpath_render: toolpath[%d] has no moves", slot);
        return;
    }
    sys_log("!!! toolpath_render starting position = %f,%f,%f", start[0], start[1], start[2]);
    const uint32_t runs = moves_usable(tp, slot);
    double cut = moves_markers(tp, runs, start);
    sys_log("rendering toolpath[%d] len:%f dlen:%f", slot, tp.feeds, cut);
    // The playback measures its fraction against the compiled total.
    const double total = std::isfinite(tp.feeds) && tp.feeds > 0.0 ? tp.feeds : 0.0;
    moves_lines(tp, runs, start, total, out);
}

// ---------------------------------------------------------------- contour

// The contour's published polylines as vertices: their end points, and
// their strips back to back with each one's length. The generator may be
// writing the contour: the reading holds what it gives still only while it
// lives, so the points are copied out under it and drawn after it.
static void contour_vertices(const contour *c, std::vector<view_vertex> &points, std::vector<view_vertex> &strips,
                             std::vector<uint32_t> &lengths)
{
    const cont_reading r(c);
    uint64_t at = 0;
    for (uint32_t i = 0; i < r.polys; i++) {
        const uint32_t count = c->vertcount[i];
        if (at + count > r.verts)
            break;
        const float *v = c->verts + 3 * at;
        at += count;
        if (count == 0)
            continue;
        points.push_back(draw_vertex(v, 0, 255, 0, 255, 0.0f, 0.0f));
        if (count > 1) {
            const uint8_t red = r.polys > 1 ? (uint8_t)(255u * i / (r.polys - 1)) : 0;
            for (uint32_t j = 0; j < count; j++)
                strips.push_back(draw_vertex(v + 3 * j, red, (j & 1) ? 255 : 0, (uint8_t)(255u * j / count), 76,
                                             0.0f, 0.0f));
            lengths.push_back(count);
        }
        points.push_back(draw_vertex(v + 3 * (count - 1), 255, 0, 0, 255, 0.0f, 0.0f));
    }
}

static void render_contour(int op)
{
    const contour *c = cam_ops[op].cont;
    if (!c || !c->verts) {
        sys_debuglog("toolpath_render: op%d has no contour", op);
        return;
    }
    std::vector<view_vertex> points, strips;
    std::vector<uint32_t> lengths;
    contour_vertices(c, points, strips, lengths);
    size_t at = 0;
    for (uint32_t n : lengths) {
        view_calls->primitive(r_linestrip, strips.data() + at, (int)n);
        at += n;
    }
    if (!points.empty())
        view_calls->primitive(r_points, points.data(), (int)points.size());
}

// ---------------------------------------------------------------- mesh

// The operation's preview slot when its counts fit the slot; else null,
// logged once per slot (and once for an index outside the table) as the
// viewport may ask every frame.
static const toolpath_previewmesh *mesh_slot(int op)
{
    static uint32_t logged = 0;
    const int slot = cam_ops[op].model;
    if (slot == -1)
        return nullptr;
    const int bit = slot >= 0 && slot < mesh_previewslots ? slot : mesh_previewslots;
    auto refuse = [&](const char *why, int64_t a, int64_t b) -> const toolpath_previewmesh * {
        if (!(logged & (1u << bit)))
            sys_log("toolpath_render: op%d preview mesh %d %s (%lld, %lld)", op, slot, why, (long long)a,
                    (long long)b);
        logged |= 1u << bit;
        return nullptr;
    };
    if (bit == mesh_previewslots)
        return refuse("is outside the table", slot, mesh_previewslots);
    if (!cam_previewmeshes)
        return refuse("has no table", slot, 0);
    const auto *m = (const toolpath_previewmesh *)cam_previewmeshes + slot;
    const int64_t cols = m->columns, rows = m->rows;
    if (cols < 1 || rows < 1)
        return refuse("has no cells", cols, rows);
    if ((cols + 1) * (rows + 1) > toolpath_meshverts)
        return refuse("counts overflow the slot", cols, rows);
    return m;
}

static void render_mesh(int op)
{
    const toolpath_previewmesh *m = mesh_slot(op);
    if (!m)
        return;
    const double t0 = sys_seconds();
    const uint8_t grey = draw_byte(0.15f);
    const int cols = m->columns;
    std::vector<view_vertex> tris;
    tris.reserve((size_t)cols * m->rows * 6);
    auto corner = [&](int k) { tris.push_back(draw_vertex(m->verts[k], grey, grey, grey, grey, 0.0f, 0.0f)); };
    for (int r = 0; r < m->rows; r++)
        for (int c = 0; c < cols; c++) {
            const int k = r * cols + r + c;
            corner(k);
            corner(k + 1);
            corner(k + cols + 2);
            corner(k + cols + 2);
            corner(k + cols + 1);
            corner(k);
        }
    view_calls->primitive(r_triangles, tris.data(), (int)tris.size());
    sys_debuglog("mesh_draw (%1.3fs elapsed)", sys_seconds() - t0);
}

// ---------------------------------------------------------------- entry

void toolpath_render(float out[3], int op, int mode, const float start[3])
{
    memcpy(out, start, 3 * sizeof(float));
    if (op < 0 || op >= cam_maxops) {
        sys_log("toolpath_render: no operation record %d", op);
        return;
    }
    switch (mode) {
    case toolpath_meshmode:
        render_mesh(op);
        break;
    case toolpath_contourmode:
        render_contour(op);
        break;
    case toolpath_movesmode:
        render_moves(out, op, start);
        break;
    default:
        sys_log("toolpath_render: no mode %d", mode);
    }
}
