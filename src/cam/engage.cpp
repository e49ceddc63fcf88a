// Entry ramps and helixes, and the two orderings that place unsorted cut
// paths and make the entry cuts they want. An entry cut takes the sorted
// place just before its path only when it was really appended; otherwise
// the path is entered from the rapid height, so compilation never meets a
// place without a path. A path no ramp can descend along is entered as a
// plunge entry would enter it, from the rapid height, and the log says so:
// the piece is cut, not dropped from the program.
#include "cam/engage.h"

#include "cam/generate.h"
#include "cam/tool.h"
#include "cam/toolpath.h"
#include "img/image.h"
#include "sys/log.h"
#include "sys/mem.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

float engage_cutz = 0.0f;
float engage_slope = 0.0f;
int engage_flag = 0;
float engage_helixradius = 0.0f;
float engage_rapidz = HUGE_VALF;

// A ramp's vertex budget. A long drop at the tool's ramp angle round a
// short ring takes many laps (3 mm at 20 degrees round a 0.5 mm ring is
// some 17), so the ramp grows as it needs; only a ring that is all but a
// point, or an angle next to nothing, runs past this, and its piece is
// then plunged into as with no ramp angle at all.
constexpr int ramp_maxverts = 1 << 20;
// The open ramp seeks the path's lowest point within this many vertices.
constexpr int ramp_lowspan = 2048;
// The most a ramp goes down at once onto what it cut before, where the path
// is too steep to ramp along (inch): a peck, with a move across between.
constexpr float ramp_peck = 0.004f;
constexpr int helix_maxpoints = 1023;
constexpr double engage_pi = 3.14159265358979323846;

void engage_sethelixradius(int n)
{
    if (n < 1 || n > cam_maxtools) {
        sys_log("engage_sethelixradius: no tool %d", n);
        engage_helixradius = 0.0f;
        return;
    }
    engage_helixradius = 0.25f * cam_toolunitsfactor(n) * cam_tools[n - 1].flutediameter;
}

float engage_top()
{
    return std::fmin(engage_cutz, engage_rapidz);
}

static float engage_hdist(const float *a, const float *b)
{
    float dx = b[0] - a[0], dy = b[1] - a[1];
    return sqrtf(dx * dx + dy * dy);
}

// The debug walk that explains a failed ramp: the ramp height against each
// polyline vertex from start, until the ramp passes below one or a lap ends.
static void ramp_debugwalk(int dir, int start, int count, const float *verts)
{
    float h = engage_top();
    int prev = start;
    for (int k = 0; k <= count; k++) {
        int i = ((start + dir * k) % count + count) % count;
        h -= engage_hdist(verts + prev * 3, verts + i * 3) * engage_slope;
        prev = i;
        int below = h < verts[i * 3 + 2];
        sys_debuglog(" v[%d].z:%f = %f%s", i, verts[i * 3 + 2], h, below ? " (intersection)" : "");
        if (below)
            return;
    }
}

static int ramp_fail(const char *why, int dir, int start, int count, const float *verts, int closed, float reached)
{
    sys_log("%s", why);
    ramp_debugwalk(dir, start, count, verts);
    sys_log("...failed to generate ramp: Z%f->Z%f slope:%f (poly verts:%d start:%d dir:%d closed:%d)", engage_top(),
            reached, engage_slope, count, start, dir, closed);
    return -1;
}

// Appends the built ramp as a cut path; -1 when it could not be stored.
static int ramp_append(int slot, int link, const std::vector<float> &ramp)
{
    uint8_t flags = (engage_flag ? ENGAGE_RAMP : 0) | (link ? PATH_LINK : 0) | PATH_ENTRYCUT;
    return toolpath_appendverts(slot, flags, (int)(ramp.size() / 3), ramp.data(), 0, 1);
}

static int ramp_openbuild(int dir, int count, const float *verts, std::vector<float> &down);

static int ramp_wrap(int i, int count)
{
    return (i % count + count) % count;
}

// The first vertex at the path's lowest level from vertex from on in steps
// of dir (-1 when an open path ends first); drops tells whether the cut
// goes down a wall steeper than the ramp on the way.
static int ramp_firstlow(int dir, int from, int count, const float *verts, int closed, bool *drops)
{
    const float scale = img_refscale > 0.0f ? img_refscale : 1.0f;
    const float tol = 0.001f / scale, level = 0.0001f / scale;
    float low = verts[2];
    for (int i = 1; i < count; i++)
        low = std::min(low, verts[i * 3 + 2]);
    *drops = false;
    for (int k = 0, prev = from; k < count; k++) {
        if (!closed && (from + dir * k < 0 || from + dir * k >= count))
            break;
        const int i = ramp_wrap(from + dir * k, count);
        const float *a = verts + prev * 3, *b = verts + i * 3;
        *drops = *drops || a[2] - b[2] > engage_hdist(a, b) * engage_slope + tol;
        if (b[2] <= low + level)
            return i;
        prev = i;
    }
    return -1;
}

// Where a closed ramp that met the loop at vertex met would have the cut
// drop off a wall: a loop that stands higher over stretches (a tab, a
// block the ring runs over) is met by the ramp on such a stretch once the
// ramp is down to its height, and the cut then goes straight down its far
// side into stock no ramp has touched. Returns the first vertex at the
// loop's lowest level after such a drop, or -1 when the cut reaches that
// level from met no steeper than the ramp.
static int ramp_dropahead(int dir, int met, int count, const float *verts, int closed = 1)
{
    bool drops;
    const int low = ramp_firstlow(dir, met, count, verts, closed, &drops);
    return drops ? low : -1;
}

// The ramp for a loop met on a raised stretch: it zig-zags along the
// stretch at the loop's lowest level that starts at vertex low (the loop
// walked from low the cut's way as an open path), turning at the walls,
// and ends at low, where the cut then starts.
static int ramp_closedlow(int slot, int dir, int low, int count, const float *verts)
{
    std::vector<float> ahead((size_t)(count + 1) * 3);
    for (int k = 0; k <= count; k++)
        memcpy(&ahead[(size_t)k * 3], verts + ramp_wrap(low + dir * k, count) * 3, 3 * sizeof(float));
    std::vector<float> down;
    const int top = ramp_openbuild(1, count + 1, ahead.data(), down);
    if (top < 0)
        return top;
    // The ramp starts away from where the tool was: it is reached by a rapid.
    if (ramp_append(slot, 0, down) < 0)
        return -1;
    sys_log("...generated ramp: Z%f->Z%f slope:%f (verts:%d start:%d dir:%d closed:%d)", down[2],
            down[down.size() - 1], engage_slope, count, low, dir, 1);
    return low;
}

static int ramp_closed(int slot, int link, int dir, int start, int count, const float *verts)
{
    std::vector<float> ramp;
    ramp.reserve(4096 * 3);
    const float *s = verts + start * 3;
    const float top = engage_top();
    // A start on a stretch that stands above the entry's top (a tab above
    // the level above) leaves the ramp no height to start from there.
    if (s[2] > top) {
        bool drops;
        const int low = ramp_firstlow(dir, start, count, verts, 1, &drops);
        if (low < 0 || verts[low * 3 + 2] >= top) {
            sys_log("toolpath_addramp: no ramp, the loop stands above the entry's top %f", top);
            return -1;
        }
        return ramp_closedlow(slot, dir, low, count, verts);
    }
    ramp.insert(ramp.end(), {s[0], s[1], top});
    float h = top;
    int prev = start, idx = start, idle = 0;
    while ((int)(ramp.size() / 3) < ramp_maxverts && idle < count) {
        idx = ((idx + dir) % count + count) % count;
        const float *v = verts + idx * 3;
        float d = engage_hdist(verts + prev * 3, v);
        if (d * d <= 1e-6f) {
            idle++; // a lap of coincident vertices can never descend
            continue;
        }
        idle = 0;
        h -= d * engage_slope;
        ramp.insert(ramp.end(), {v[0], v[1], h});
        if (h <= v[2]) {
            size_t n = ramp.size();
            if (d > 0.0001f) {
                // Pull the last vertex back to where the ramp line meets the cut.
                float p = verts[prev * 3 + 2], l = v[2], rp = ramp[n - 4], rl = ramp[n - 1];
                float q = (p - l) - (rp - rl);
                if (fabsf(q) >= 1e-5f) {
                    float t = (rl - l) / q;
                    for (int a = 0; a < 3; a++)
                        ramp[n - 3 + a] = (1.0f - t) * ramp[n - 3 + a] + t * ramp[n - 6 + a];
                }
            }
            const int low = ramp_dropahead(dir, idx, count, verts);
            if (low >= 0)
                return ramp_closedlow(slot, dir, low, count, verts);
            if (ramp_append(slot, link, ramp) < 0)
                return -1;
            sys_log("...generated ramp: Z%f->Z%f slope:%f (verts:%d start:%d dir:%d closed:%d)", top, ramp[n - 1],
                    engage_slope, count, start, dir, 1);
            return idx;
        }
        prev = idx;
    }
    if (idle >= count) {
        sys_log("toolpath_addramp: the polyline's vertices coincide, a ramp cannot descend along it: entered by a "
                "plunge at %f,%f,%f",
                s[0], s[1], s[2]);
        return -1;
    }
    sys_log("toolpath_addramp verts overflow!");
    ramp_fail("insufficient ramp verts created for closed vert Z coords:", dir, start, count, verts, 1, h);
    sys_log("toolpath_addramp: no ramp descends along the loop: entered by a plunge at %f,%f,%f", s[0], s[1], s[2]);
    return -1;
}

// Builds the ramp along an open path into down, from the entry's top to
// where the cut starts; returns the path vertex at the ramp's top, or -1
// when no ramp is needed or none can climb the path (both logged): the cut
// is then entered by a plunge.
static int ramp_openbuild(int dir, int count, const float *verts, std::vector<float> &down)
{
    int idx = dir >= 1 ? 0 : count - 1, step = dir >= 1 ? 1 : -1;
    int start = idx;
    // A path with no length across never climbs, however far it is walked.
    float across = 0.0f;
    for (int i = 1; i < count; i++)
        across += engage_hdist(verts + (i - 1) * 3, verts + i * 3);
    // It is a dot: there is nothing to cut along, and no ramp has failed.
    if (across <= 0.001f) {
        sys_log("toolpath_addramp: the polyline's vertices coincide, a ramp cannot climb along it: entered by a "
                "plunge at %f,%f,%f",
                verts[idx * 3], verts[idx * 3 + 1], verts[idx * 3 + 2]);
        return -1;
    }
    std::vector<float> ramp(verts + idx * 3, verts + idx * 3 + 3);
    const float ztop = engage_top();
    // A path that starts high (on a wall, at the level above) and drops to
    // its level beside stock would have the cut plunge down that drop after
    // a ramp that ends at its start. The ramp's last stretch runs along the
    // path at the path's own height down to its lowest point, and the climb
    // starts from there: the cut then finds that stretch already cleared.
    // The lowest is sought within the first ramp_lowspan vertices.
    float low = verts[idx * 3 + 2];
    for (int i = idx, k = 0; i >= 0 && i < count && k < ramp_lowspan; i += step, k++)
        low = std::min(low, verts[i * 3 + 2]);
    float h = low;
    bool reached = verts[idx * 3 + 2] <= low;
    // Whether the ramp at height h can step from vertex a onto vertex b
    // without the path standing above it there.
    auto fits = [&](int a, int b) {
        return b >= 0 && b < count && verts[b * 3 + 2] <= h + engage_hdist(verts + a * 3, verts + b * 3) * engage_slope;
    };
    // Zig-zag along the path, climbing until the height passes the entry's
    // top. The ramp turns at either end and where the path ahead climbs
    // faster than it: run the other way, each turn would be a steep drop
    // into what the lap before left.
    // In a pit whose walls stand steeper than the ramp both ways, the ramp
    // rides the walls at the path's own height and each visit to the pit's
    // floor drops steeply onto what the visit before left: there it climbs
    // no more than ramp_peck a visit, and not at all onto a wall it rides.
    const float scale = img_refscale > 0.0f ? img_refscale : 1.0f;
    const float peck = ramp_peck / scale;
    // The next vertex from a in steps of s that is not a repeat of it (the
    // same place and height). A clipped level repeats some; the turn below
    // looks past them, or a repeat just before a bump the ramp cannot climb
    // yet would hide the bump: the ramp would ride it at the path's height,
    // and the way down drop off its far side into stock not yet cut.
    auto beyond = [&](int a, int s) {
        int b = a + s;
        while (b >= 0 && b < count && verts[b * 3 + 2] == verts[a * 3 + 2] &&
               engage_hdist(verts + a * 3, verts + b * 3) <= 0.0001f / scale)
            b += s;
        return b;
    };
    std::vector<float> visited((size_t)count, -HUGE_VALF);
    visited[idx] = h;
    bool moved = true;
    while (h <= ztop) {
        if ((int)(ramp.size() / 3) >= ramp_maxverts - 1) {
            sys_log("toolpath_addramp verts overflow!");
            sys_log("generated %d ramp vertz", 0);
            ramp_fail("insufficient ramp verts created for unclosed vert Z coords:", dir, start, count, verts, 0, h);
            sys_log("toolpath_addramp: no ramp climbs along the path: entered by a plunge at %f,%f,%f",
                    verts[start * 3], verts[start * 3 + 1], verts[start * 3 + 2]);
            return -1;
        }
        int prev = idx;
        // Not back onto the vertex it came from across no distance (the
        // foot of an upright wall): two such vertices would bounce the ramp
        // between them without its ever climbing.
        if (reached && moved && !fits(idx, beyond(idx, step)) && fits(idx, beyond(idx, -step)))
            step = -step;
        idx += step;
        if (idx == 0 || idx == count - 1)
            step = -step;
        moved = engage_hdist(verts + prev * 3, verts + idx * 3) > 0.0001f / scale;
        if (reached) {
            float next = h + engage_hdist(verts + prev * 3, verts + idx * 3) * engage_slope;
            if (verts[idx * 3 + 2] > next)
                next = h; // onto a wall it rides
            else if (verts[prev * 3 + 2] > h)
                next = std::max(h, std::min(next, visited[idx] + peck)); // off a wall onto the floor
            h = next;
            visited[idx] = h;
        } else {
            reached = verts[idx * 3 + 2] <= low;
        }
        // Where the path climbs faster than the ramp both ways, the ramp
        // keeps to the path's own height: a ramp below it would cut into
        // the relief.
        ramp.insert(ramp.end(), {verts[idx * 3], verts[idx * 3 + 1], std::max(h, verts[idx * 3 + 2])});
    }
    size_t n = ramp.size() / 3;
    sys_log("generated %d ramp vertz", (int)n);
    if (n < 2)
        return ramp_fail("insufficient ramp verts created for unclosed vert Z coords:", dir, start, count, verts, 0,
                         h);
    // Move the top onto its last segment at exactly the entry's top.
    float *top = &ramp[(n - 1) * 3], *below = &ramp[(n - 2) * 3];
    float t = (ztop - below[2]) / (top[2] - below[2]);
    for (int a = 0; a < 2; a++)
        top[a] = below[a] + t * (top[a] - below[a]);
    top[2] = ztop;
    down.resize(ramp.size());
    for (size_t i = 0; i < n; i++)
        memcpy(&down[i * 3], &ramp[(n - 1 - i) * 3], 3 * sizeof(float));
    return idx;
}

static int ramp_open(int slot, int dir, int count, const float *verts)
{
    std::vector<float> down;
    const int idx = ramp_openbuild(dir, count, verts, down);
    if (idx < 0)
        return idx;
    // verts may lie in the slot's own array, which the append can move.
    const int start = dir >= 1 ? 0 : count - 1;
    const float bottom = down[down.size() - 1];
    if (ramp_append(slot, 0, down) < 0)
        return -1;
    sys_log("...generated ramp: Z%f->Z%f slope:%f (verts:%d start:%d dir:%d closed:%d)", down[2], bottom,
            engage_slope, count, start, dir, 0);
    return idx;
}

int toolpath_addramp(int slot, int link, int dir, int start, int count, const float *verts, int closed)
{
    if (!toolpath_valid(slot, "toolpath_addramp"))
        return -1;
    if (count < 2 || !verts || (closed && (start < 0 || start >= count))) {
        sys_log("toolpath_addramp: bad polyline (verts:%d start:%d)", count, start);
        return -1;
    }
    // A tool whose ramp angle was never set has slope 0: such a ramp never
    // descends (or climbs), and walking it would only fill the vertex
    // budget before failing. The path is entered by a plunge instead.
    if (!(engage_slope > 0.0f) || !std::isfinite(engage_slope)) {
        sys_log("toolpath_addramp: no ramp at slope %f (the tool's ramp angle must be above 0)", engage_slope);
        return -1;
    }
    dir = dir >= 1 ? 1 : -1;
    // A rapid height at or below where the cut starts leaves no height to
    // ramp down from: the cut is entered from the rapid height as it is.
    const int first = closed ? start : dir >= 1 ? 0 : count - 1;
    if (engage_rapidz <= verts[first * 3 + 2]) {
        sys_log("toolpath_addramp: no ramp, the rapid height %f is not above the cut's start %f", engage_rapidz,
                verts[first * 3 + 2]);
        return -1;
    }
    if (closed)
        return ramp_closed(slot, link, dir, start, count, verts);
    return ramp_open(slot, dir, count, verts);
}

static void engage_unit(float *out, const float *from, const float *to)
{
    float d[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    float len = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int a = 0; a < 3; a++)
        out[a] = len > 0.0f ? d[a] / len : 0.0f;
}

// The direction of travel through P: the normalised sum of the unit
// vectors into and out of it.
static void helix_tangent(float t[3], int start, int count, const float *verts)
{
    const float *p = verts + start * 3;
    float in[3], out[3], zero[3] = {0.0f, 0.0f, 0.0f};
    engage_unit(in, verts + ((start - 1 + count) % count) * 3, p);
    engage_unit(out, p, verts + ((start + 1) % count) * 3);
    float sum[3] = {in[0] + out[0], in[1] + out[1], in[2] + out[2]};
    engage_unit(t, zero, sum);
}

int cam_addhelicalengage(int slot, int dir, int start, int count, const float *verts, float radius)
{
    if (!toolpath_valid(slot, "cam_addhelicalengage"))
        return -1;
    if (count < 1 || !verts || start < 0 || start >= count) {
        sys_log("cam_addhelicalengage: bad polyline (verts:%d start:%d)", count, start);
        return -1;
    }
    // A copy: verts may lie in the slot's own array, which the append can move.
    float p[3];
    memcpy(p, verts + start * 3, sizeof(p));
    float t[3];
    helix_tangent(t, start, count, verts);
    sys_log("helix delta: %f,%f,%f", t[1], -t[0], t[2]);
    double a;
    if (t[0] > 0.0001f)
        a = atan(-t[1] / t[0]) * 180.0 / engage_pi + 180.0;
    else if (t[0] < -0.0001f)
        a = atan(-t[1] / t[0]) * 180.0 / engage_pi;
    else
        a = t[1] > 0.0f ? 90.0 : 270.0;
    float zstep = (float)(radius * 2.0 * engage_pi / 18.0 * engage_slope);
    const float top = engage_top();
    if (top <= p[2])
        return 1;
    if (!(zstep > 0.0f) || !std::isfinite(zstep)) {
        sys_log("cam_addhelicalengage: no helix at slope %f radius %f", engage_slope, radius);
        return 0;
    }
    float *points = (float *)sys_malloc((helix_maxpoints + 1) * 3 * sizeof(float));
    if (!points) {
        sys_error("cam_addhelicalengage: failed to allocate helix points");
        return -1;
    }
    int n = 0;
    float h = p[2];
    for (;;) {
        a -= dir * 20.0;
        double r = a * engage_pi / 180.0;
        points[n * 3] = (float)(p[0] + radius * t[1] - radius * cos(r));
        points[n * 3 + 1] = (float)(p[1] - radius * t[0] - radius * sin(r));
        points[n * 3 + 2] = h;
        n++;
        h += zstep;
        if (h >= top)
            break;
        if (n >= helix_maxpoints) {
            sys_error("cam_addhelix: path vertex buffer overflow!");
            sys_free(points);
            return 0;
        }
    }
    // The helix turns on one side of the cut, the same side of its vertex
    // order wherever that lies: beside a wall or an island, or at the mouth
    // of a slot no wider than the cutter, it would turn through the part
    // the pocket goes round. Every stretch of it down to P is held against
    // the run's link surface as a link would be, and one that leaves it is
    // not made: the caller then ramps along the cut. The points run up
    // from the one at P's height, which the cut is fed to from.
    for (int i = 0; i < n; i++) {
        const float *b = i ? points + (i - 1) * 3 : p;
        if (!cam_linkclear(points + i * 3, b)) {
            sys_log("cam_addhelicalengage: a helix round %f,%f would leave the cut's clearance at %f,%f,%f: not made",
                    p[0], p[1], points[i * 3], points[i * 3 + 1], points[i * 3 + 2]);
            sys_free(points);
            return 0;
        }
    }
    int result = 1;
    if (n >= 2) {
        // Stored from the top point down to the one at P's height.
        std::vector<float> down((size_t)n * 3);
        for (int i = 0; i < n; i++)
            memcpy(&down[i * 3], points + (n - 1 - i) * 3, 3 * sizeof(float));
        if (toolpath_appendverts(slot, (engage_flag ? ENGAGE_HELIX : 0) | PATH_ENTRYCUT, n, down.data(), 0, -1) < 0)
            result = -1;
    }
    sys_debuglog("...generated helix entry cut from %f->%f with %d verts (zstep:%f rad:%f)", top, p[2], n, zstep,
                 radius);
    sys_free(points);
    return result;
}

static const float *engage_vert(int slot, uint32_t path, int64_t k)
{
    const toolpath &tp = toolpaths[slot];
    return tp.verts + ((size_t)tp.paths[path].first + k) * 3;
}

// A closed path entered by a ramp starts cutting where the ramp met it:
// the ramp may have run laps round a path that climbs and falls, and a
// feed from its end straight back to the old start would cross whatever
// the path runs round. The ramp ended at m on the stretch into vertex met;
// the path becomes m, met and on round the loop back to m, in the order
// the compilation walks it for dir.
static void engage_rotate(int slot, uint32_t path, uint32_t ramp, int met, int dir)
{
    const toolpath &tp = toolpaths[slot];
    const toolpath_path &p = tp.paths[path], &r = tp.paths[ramp];
    if (p.count < 3 || r.count < 1)
        return;
    const int64_t distinct = (int64_t)p.count - 1;
    const float *v = tp.verts + (size_t)p.first * 3, *m = tp.verts + ((size_t)r.first + r.count - 1) * 3;
    std::vector<float> loop(m, m + 3);
    loop.reserve((size_t)(distinct + 2) * 3);
    for (int64_t k = 0; k < distinct; k++) {
        const int64_t i = (((met + dir * k) % distinct) + distinct) % distinct;
        loop.insert(loop.end(), v + i * 3, v + i * 3 + 3);
    }
    loop.insert(loop.end(), m, m + 3);
    const size_t n = loop.size() / 3;
    if (dir < 1)
        for (size_t a = 0, b = n - 1; a < b; a++, b--)
            std::swap_ranges(loop.begin() + a * 3, loop.begin() + a * 3 + 3, loop.begin() + b * 3);
    if (toolpath_replaceverts(slot, path, (int)n, loop.data()) < 0)
        sys_log("engage_rotate: toolpath[%d].path[%u] keeps its start (no room for %d verts)", slot, path, (int)n);
}

// Makes the entry cut a path asks for, placing it in the sorted order just
// before the path; the path is then linked from the entry cut's end.
// Returns 1 when an entry cut was placed, 0 when the path is entered from
// the rapid height.
static int engage_entry(int slot, uint32_t path, int dir)
{
    toolpath &tp = toolpaths[slot];
    // Read once: the entry cut's append may move the path entries.
    const toolpath_path p = tp.paths[path];
    if (p.flags & PATH_ENTRYCUT)
        return 0;
    uint32_t before = tp.num_paths;
    int count = (int)p.count;
    const float *verts = engage_vert(slot, path, 0);
    int made = 0;
    if (p.flags & ENGAGE_RAMP) {
        sys_debuglog("toolpath[%d].path[%u] = ENGAGE_RAMP (vert:%u num:%d dir:%d)", slot, path, p.first, count, dir);
        int start = dir >= 1 ? 0 : count - 1;
        const int closed = (p.flags & PATH_CLOSED) ? 1 : 0;
        const int met = toolpath_addramp(slot, 0, dir, start, count, verts, closed);
        made = met >= 0 && tp.num_paths > before;
        if (made && closed)
            engage_rotate(slot, path, before, met, dir);
        if (made) {
            tp.paths[path].flags = (uint8_t)((p.flags & ~ENGAGE_RAMP) | PATH_LINK);
            tp.paths[before].flags |= ENGAGE_RAMP | PATH_SORTED;
        }
    } else if (p.flags & ENGAGE_HELIX) {
        // A closed path repeats its first vertex; the helix's neighbours
        // come from the distinct ones.
        int distinct = (p.flags & PATH_CLOSED) && count > 2 ? count - 1 : count;
        int start = dir >= 1 ? 0 : (count - 1) % distinct;
        made = count > 0 &&
               cam_addhelicalengage(slot, dir, start, distinct, verts, engage_helixradius) == 1 &&
               tp.num_paths > before;
        if (made) {
            tp.paths[path].flags = (uint8_t)((p.flags & ~ENGAGE_HELIX) | PATH_LINK);
            tp.paths[before].flags |= ENGAGE_HELIX | PATH_SORTED;
        } else {
            tp.paths[path].flags = (uint8_t)(p.flags & ~(ENGAGE_HELIX | PATH_LINK));
        }
    }
    if (made)
        toolpath_pushsorted(slot, before, 1);
    return made;
}

static float engage_dist2(const float *a, const float *b)
{
    float dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
    return dx * dx + dy * dy + dz * dz;
}

struct sort_state {
    int slot;
    uint32_t from, to; // candidates
    int bidir, mode;
    float pos[3];
    int prev = -1, pdir = 1;
    float p2 = 0.0f; // squared distance of the previous entry
};

// The start vertex of a path for a direction: first forward, last reverse.
static const float *sort_start(int slot, uint32_t path, int dir)
{
    const toolpath_path &p = toolpaths[slot].paths[path];
    int64_t last = p.count ? (int64_t)p.count - 1 : 0;
    return engage_vert(slot, path, dir >= 1 ? 0 : last);
}

// Step 3: the nearest unsorted candidate by the rule of bidir and mode.
static int sort_nearest(sort_state &s, int *dir, float *best)
{
    const toolpath &tp = toolpaths[s.slot];
    int found = -1;
    *best = 0.0f;
    auto consider = [&](uint32_t i, float d2, int d) {
        if (found < 0 || d2 < *best) {
            found = (int)i;
            *best = d2;
            *dir = d;
        }
    };
    for (uint32_t i = s.from; i < s.to; i++) {
        if (tp.paths[i].flags & PATH_SORTED)
            continue;
        float ds = engage_dist2(s.pos, sort_start(s.slot, i, 1));
        float de = engage_dist2(s.pos, sort_start(s.slot, i, -1));
        if (s.bidir) {
            consider(i, ds, 1);
            consider(i, de, -1);
        } else if (!(s.mode & 1)) {
            consider(i, de, 1);
        } else {
            float d2 = s.pdir >= 1 ? de : ds;
            int d = ((int)i <= s.prev && d2 <= 2.0f * s.p2) ? -1 : 1;
            consider(i, d2, d);
        }
    }
    return found;
}

int engage_dropsbelow(int dir, int start, int count, const float *verts, int closed, float z)
{
    if (count < 2 || !verts || start < 0 || start >= count)
        return 0;
    const int low = ramp_dropahead(dir >= 1 ? 1 : -1, start, count, verts, closed);
    const float scale = img_refscale > 0.0f ? img_refscale : 1.0f;
    return low >= 0 && verts[low * 3 + 2] < z - 0.001f / scale;
}

// engage_dropsbelow for a path that wants a ramp: ramped, it is entered at
// its own level.
static bool engage_pathdrops(int slot, uint32_t path, int dir, float z)
{
    const toolpath_path &p = toolpaths[slot].paths[path];
    if (!(p.flags & ENGAGE_RAMP) || p.count < 2)
        return false;
    const int closed = (p.flags & PATH_CLOSED) && p.count > 2;
    const int count = closed ? (int)p.count - 1 : (int)p.count;
    const int start = dir >= 1 ? 0 : closed ? 0 : count - 1;
    return engage_dropsbelow(dir, start, count, engage_vert(slot, path, 0), closed, z);
}

int engage_linkgentle(const float *a, const float *b)
{
    const float scale = img_refscale > 0.0f ? img_refscale : 1.0f;
    return a[2] - b[2] <= engage_hdist(a, b) * std::fmax(engage_slope, 0.0f) + 0.001f / scale;
}

// Steps 5 to 7 for the chosen path.
static void sort_place(sort_state &s, uint32_t path, int dir, float l2)
{
    toolpath &tp = toolpaths[s.slot];
    s.p2 = engage_dist2(s.pos, sort_start(s.slot, path, dir));
    if (s.p2 < l2 && cam_linkclear(s.pos, sort_start(s.slot, path, dir)) &&
        !engage_pathdrops(s.slot, path, dir, s.pos[2]))
        tp.paths[path].flags |= PATH_LINK;
    else if (engage_entry(s.slot, path, dir) == 0)
        tp.paths[path].flags &= (uint8_t)~PATH_LINK;
    tp.paths[path].flags |= PATH_SORTED;
    toolpath_pushsorted(s.slot, path, dir);
    memcpy(s.pos, sort_start(s.slot, path, -dir), sizeof(s.pos));
    s.prev = (int)path;
    s.pdir = dir;
}

void toolpath_sortpaths(float out[3], int slot, const float pos[3], int bidir, int mode, float linkdist)
{
    memcpy(out, pos, 3 * sizeof(float));
    if (!toolpath_valid(slot, "toolpath_sortpaths"))
        return;
    toolpath &tp = toolpaths[slot];
    if (tp.num_sorted >= tp.num_paths)
        return;
    sys_log("sortengagepaths toolpath[%d]", slot);
    sort_state s;
    s.slot = slot;
    s.from = tp.num_sorted;
    s.to = tp.num_paths; // ramps and helixes appended meanwhile are no candidates
    s.bidir = bidir;
    s.mode = mode;
    memcpy(s.pos, pos, sizeof(s.pos));
    float l2 = linkdist * linkdist;
    uint32_t left = 0;
    for (uint32_t i = s.from; i < s.to; i++)
        left += (tp.paths[i].flags & PATH_SORTED) ? 0 : 1;
    for (uint32_t placed = 0; placed < left; placed++) {
        int dir = 1, path = -1;
        float best = 9999999.0f;
        if (placed == 0 && (!bidir || (mode & 1))) {
            for (uint32_t i = s.from; i < s.to && path < 0; i++)
                if (!(tp.paths[i].flags & PATH_SORTED))
                    path = (int)i;
        } else {
            path = sort_nearest(s, &dir, &best);
        }
        if (path < 0) {
            sys_log("toolpath_sortpaths: failed to find next closest path for %u", placed);
            break;
        }
        sys_debuglog("sort[%u] = path[%d] dir:%d dist:%f", tp.num_sorted, path, dir, best);
        sort_place(s, (uint32_t)path, dir, l2);
    }
    sys_log("sortengage complete: numpaths=%u numsorted=%u", tp.num_paths, tp.num_sorted);
    memcpy(out, s.pos, 3 * sizeof(float));
}

void toolpath_engagepaths(int slot)
{
    if (!toolpath_valid(slot, "toolpath_engagepaths"))
        return;
    toolpath &tp = toolpaths[slot];
    sys_log("engagepaths toolpath[%d] subpaths %u->%u", slot, tp.num_sorted, tp.num_paths);
    uint32_t to = tp.num_paths;
    for (uint32_t i = tp.num_sorted; i < to; i++) {
        if (tp.paths[i].flags & PATH_SORTED)
            continue;
        // A failed ramp keeps the path's flags; its link stays as the
        // generator set it.
        engage_entry(slot, i, 1);
        tp.paths[i].flags |= PATH_SORTED;
        toolpath_pushsorted(slot, i, 1);
    }
    sys_log("...engage cuts generated");
}
