// Features narrower than the cutter. The reference is split into the
// hollows under the top of the run's cuts; the width of each is the largest
// distance from one of its pixels to the nearest pixel outside it (a
// chamfer distance, within a few percent of the true one), and whether a cut
// went into it is read from the slot's vertices and the segments between
// them, sampled at half a pixel. Its buffers take one float and two bytes a
// pixel of the canvas, and the fill's stack.
#include "cam/narrow.h"

#include "cam/generate.h"
#include "cam/tool.h"
#include "cam/toolpath.h"
#include "img/image.h"
#include "sys/log.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

struct narrow_map {
    int w, h;
    float px, py;   // pixel size
    float x0, y0;   // world x of column 0's left edge, world y of row 0's top edge
    std::vector<uint8_t> hollow, reached;
};

// Two passes of the chamfer (steps of 1 across, the square root of 2
// diagonally) over the hollow pixels: the distance, in pixels, to the
// nearest pixel outside (or beyond the canvas's edge).
void narrow_distance(const narrow_map &m, std::vector<float> &d)
{
    const float a = 1.0f, b = std::sqrt(2.0f);
    const int w = m.w, h = m.h;
    d.assign((size_t)w * h, 0.0f);
    auto at = [&](int i, int j) { return i < 0 || j < 0 || i >= w || j >= h ? 0.0f : d[(size_t)j * w + i]; };
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            const size_t k = (size_t)j * w + i;
            if (!m.hollow[k])
                continue;
            d[k] = std::min({at(i - 1, j) + a, at(i, j - 1) + a, at(i - 1, j - 1) + b, at(i + 1, j - 1) + b});
        }
    for (int j = h - 1; j >= 0; j--)
        for (int i = w - 1; i >= 0; i--) {
            const size_t k = (size_t)j * w + i;
            if (!m.hollow[k])
                continue;
            d[k] = std::min({d[k], at(i + 1, j) + a, at(i, j + 1) + a, at(i + 1, j + 1) + b, at(i - 1, j + 1) + b});
        }
}

// Marks the pixels under every stretch of the slot where the tool's tip is
// below top.
void narrow_markcuts(narrow_map &m, const toolpath &tp, float top)
{
    auto mark = [&](const float *p) {
        if (p[2] >= top)
            return;
        const int i = (int)std::floor((p[0] - m.x0) / m.px), j = (int)std::floor((m.y0 - p[1]) / m.py);
        if (i >= 0 && j >= 0 && i < m.w && j < m.h)
            m.reached[(size_t)j * m.w + i] = 1;
    };
    const float step = 0.5f * std::min(m.px, m.py);
    for (uint32_t n = 0; n < tp.num_paths; n++) {
        const toolpath_path &path = tp.paths[n];
        if ((uint64_t)path.first + path.count > tp.num_verts)
            continue;
        const float *v = tp.verts + (size_t)path.first * 3;
        for (uint32_t k = 0; k < path.count; k++) {
            mark(v + k * 3);
            if (k == 0)
                continue;
            const float *a = v + (k - 1) * 3, *b = v + k * 3;
            const float len = std::hypot(b[0] - a[0], b[1] - a[1]);
            const int steps = std::min((int)(len / step), 1 << 20);
            for (int s = 1; s < steps; s++) {
                const float t = (float)s / (float)steps;
                const float p[3] = {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
                mark(p);
            }
        }
    }
}

} // namespace

int cam_narrowfeatures(const cam_gen *g, float level)
{
    if (!g->ref || !g->t)
        return 0;
    const image *ref = g->ref;
    narrow_map m;
    m.w = ref->width, m.h = ref->height;
    m.px = g->size[0] / (float)m.w, m.py = g->size[1] / (float)m.h;
    m.x0 = -g->origin[0], m.y0 = g->size[1] - g->origin[1];
    // Into a feature is below the top of the cuts by more than a rounding
    // of the surface.
    const float top = g->z0 - 0.002f / g->scale;
    const float radius = 0.5f * g->t->diameter * g->u;
    const size_t n = (size_t)m.w * m.h;
    std::vector<float> dist;
    std::vector<uint32_t> stack;
    try {
        m.hollow.assign(n, 0);
        m.reached.assign(n, 0);
        const float *f = (const float *)ref->pixels;
        for (size_t k = 0; k < n; k++)
            m.hollow[k] = f[k] < level;
        narrow_distance(m, dist);
    } catch (const std::bad_alloc &) {
        sys_log("cam_narrowfeatures: no memory for %dx%d pixels", m.w, m.h);
        return 0;
    }
    if (g->slot >= 0)
        narrow_markcuts(m, toolpaths[g->slot], top);
    // Each hollow once, by a fill that clears it as it goes.
    const float pixel = std::min(m.px, m.py);
    int found = 0;
    for (size_t seed = 0; seed < n; seed++) {
        if (!m.hollow[seed])
            continue;
        float widest = 0.0f;
        bool reached = false;
        m.hollow[seed] = 0;
        stack.assign(1, (uint32_t)seed);
        while (!stack.empty()) {
            const uint32_t k = stack.back();
            stack.pop_back();
            widest = std::max(widest, dist[k]);
            reached = reached || m.reached[k];
            const int i = (int)(k % (uint32_t)m.w), j = (int)(k / (uint32_t)m.w);
            const int next[4][2] = {{i - 1, j}, {i + 1, j}, {i, j - 1}, {i, j + 1}};
            for (const auto &q : next) {
                if (q[0] < 0 || q[1] < 0 || q[0] >= m.w || q[1] >= m.h)
                    continue;
                const size_t c = (size_t)q[1] * m.w + q[0];
                if (m.hollow[c]) {
                    m.hollow[c] = 0;
                    stack.push_back((uint32_t)c);
                }
            }
        }
        // The inscribed disc's radius: the distance of its centre pixel to
        // the nearest pixel outside, less the half pixel to that pixel's edge.
        if (!reached && (widest - 0.5f) * pixel < radius)
            found++;
    }
    return found;
}
