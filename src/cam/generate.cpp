// The generator frame. Each generator holds the CAM mutex from its first
// step to its last, so one runs at a time and the engage settings it writes
// are its own; it waits for its canvas before taking the mutex, as another
// group's run queued behind it may hold the canvas the main thread composes
// next. Values that would make a level or line loop endless, or a
// program the controller refuses, are turned away before the slot claim.
// Each run holds the reference heightfield of its own layer group, composed
// after its queuing, until its end: an install meanwhile frees nothing it
// reads, and a stale or foreign composition is never cut.
#include "cam/generate.h"

#include "cam/chevron.h"
#include "cam/cncpost.h"
#include "cam/compile.h"
#include "cam/conformal.h"
#include "cam/drillholes.h"
#include "cam/engage.h"
#include "cam/genflags.h"
#include "cam/horizontal.h"
#include "cam/labyrinth.h"
#include "cam/medialaxis.h"
#include "cam/narrow.h"
#include "cam/parallel.h"
#include "cam/pathscut.h"
#include "cam/pocketing.h"
#include "cam/profiling.h"
#include "cam/spiral.h"
#include "cam/stipple.h"
#include "cam/stipple2.h"
#include "cam/tessellate.h"
#include "cam/tool.h"
#include "cam/toolpath.h"
#include "cam/trochoidal.h"
#include "cam/vertprof.h"
#include "geom/contour.h"
#include "img/image.h"
#include "img/resample.h"
#include "project/layerpolys.h"
#include "project/project.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "sys/log.h"
#include "sys/thread.h"
#include "sys/waits.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <iterator>

const camop_row camop_table[camop_types] = {
    {"none", nullptr, "NONE"},
    {"cam_parallel", camop_parallel, "CAMOP_PARALLEL"},
    {"cam_chevron", camop_chevron, "CAMOP_CHEVRON"},
    {"cam_spiral", camop_spiral, "CAMOP_SPIRAL"},
    {"cam_labyr", camop_labyrinthjob, "CAMOP_LABYRINTH"},
    {"cam_stipp1", camop_stipple, "CAMOP_STIPPLE"},
    {"cam_medial", camop_medialaxis, "CAMOP_MEDIALAXIS"},
    {"cam_offset", camop_horizontaljob, "CAMOP_HORIZONTAL"},
    {"cam_profile", camop_profiling, "CAMOP_PROFILING"},
    {"cam_conform", camop_conformal, "CAMOP_CONFORMAL"},
    {"cam_offset", cam_pocketing, "CAMOP_POCKETING"},
    {"cam_stipp2", camop_stipple2, "CAMOP_STIPPLE2"},
    {"cam_pathscut", cam_pathscut, "CAMOP_PATHSCUT"},
    {"cam_tessel", cam_tessellate, "CAMOP_TESSELLATE"},
    {"cam_trochoid", cam_trochoidal, "CAMOP_TROCHOIDAL"},
    {"cam_trochoid", cam_trochpock, "CAMOP_TROCHPOCK"},
    {"cam_drillholes", cam_drillholes, "CAMOP_DRILLHOLES"},
    {"cam_vertprof", cam_vertprof, "CAMOP_VERTPROF"},
};

float cam_maxdot = 1.0f;
float cam_minlen = 0.0f;
float cam_maxlen = 0.0f;
image *cam_restsurface = nullptr;
cam_linkfield cam_linksurface{};
std::atomic<float> cam_lastgenerated{0.0f};
double gen_canvaslimit = 300.0;

constexpr int gen_maxlevels = 100000;

// A rest pass is cut only where it saves time, and no clip can know that
// alone: the pieces it leaves are sorted, linked and entered later. So a
// rest run, once compiled, runs its type's generator again without the
// rest flag, on the same reference, and keeps whichever pass the estimate
// times shorter. That doubles the rest run's time (logged); nothing cheaper
// bounds the plain pass's time from below for every type: the plain pass
// is not the rest pass with its clipped stretches put back (2D pocketing
// searches helical entries only without rest, pocket emission drops what
// lies in no pocket). The plain run is the twin. It runs on a record of its
// own, the operation's settings without the rest flag: the window reads the
// operation's record every frame (the operations panel its flags, the view
// its working contour), so nothing of the twin's run may reach it. It
// takes the CAM mutex again (it nests), publishes nothing and tells the user
// nothing. It is compiled into the rest run's own slot, the rest pass
// waiting outside the table meanwhile: the twin needs no slot beyond the
// one the run holds, however many other operations hold theirs.
namespace {
struct gen_twinrun {
    bool active = false;
    const img_reference *hold = nullptr; // the rest run's reference
};
thread_local gen_twinrun gen_twin;
// A worker whose twin run threw takes the next generator for a twin no more.
const int gen_twinreset = sys_jobresets([] { gen_twin = gen_twinrun{}; });
} // namespace

bool cam_genrest(const camop *op)
{
    return (op->flags & camop_rest) != 0;
}

static const char gen_failcaption[] = "Operation Toolpath Failure";
static const char gen_failtext[] =
    "Operation failed to generate a toolpath. Check your operation parameters and make sure that they are "
    "compatible with the canvas composition for the operation's selected Layer Group.\n\nFor explanations about "
    "operation parameters please refer to the User Guide, accessible via the Help menu, or check out the new "
    "Interactive Tutorials to learn how to use different features and functionality in Kerfmill.";

// A generator's job that threw, or that the queue refused: the run gave
// back what it held as it unwound (cam_gen's destructor); its operation is
// published here, once, as not generating, and the user told why.
static void gen_jobfailed(void *record)
{
    camop *op = (camop *)record;
    if (op->generating.load(std::memory_order_acquire)) {
        op->time = (float)(sys_seconds() - op->time);
        view_redraw = 1;
        op->generating.store(0, std::memory_order_release);
    }
    cam_log(gen_failcaption, 4, "The toolpath of the %s operation could not be calculated: %s.",
            op->type >= 0 && op->type < camop_types ? camop_typenames[op->type] : "",
            sys_reason("the calculation failed"));
}

int camop_queue(camop *op, int32_t group)
{
    if (!op || op->type < 0 || op->type >= camop_types || !camop_table[op->type].generator) {
        sys_log("camop_queue: no generator for operation type %d", op ? op->type : -1);
        return -1;
    }
    // The run's estimate, made on the worker, times the feeds at the rates
    // the configured post writes, whether or not an export loaded it yet.
    if (cnc_knowpost())
        cam_estimateops();
    op->group = group;
    op->applied = sys_seconds();
    op->time = (float)op->applied;
    op->generating.store(1, std::memory_order_release);
    return sys_threadjob(camop_table[op->type].jobname, camop_table[op->type].generator, op, {gen_jobfailed, op});
}

// ---------------------------------------------------------------- prologue

// Waits for the reference of op's group composed after op was queued, and
// holds it; null when the canvas composition gave up on it meanwhile (the
// group's flag is cleared for the next generator, which then waits afresh),
// the wait reached its limit or the program quits. A reference of another
// group or an older one is never taken: it would cut the wrong relief.
static const img_reference *gen_waitcanvas(const camop *op)
{
    const img_reference *ref = nullptr;
    const uint32_t bit = 1u << ((uint32_t)op->group % 32);
    bool refused = false;
    sys_waituntil(
        [&] {
            ref = img_holdref(op->group, op->applied);
            refused = !ref && (cam_canvasfailed.fetch_and(~bit) & bit);
            return ref || refused;
        },
        gen_canvaslimit, "gen_waitcanvas");
    return ref;
}

float cam_unitsfactor(int units, float scale)
{
    if (units == 2 && scale == 1.0f)
        return 0.03937008f;
    if (units == 1 && scale < 1.0f)
        return 25.4f;
    return 1.0f;
}

void cam_setlinksurface(const image *sc, const float *sizevec, const float *originvec)
{
    cam_linksurface = cam_linkfield{};
    cam_linksurface.sc = sc;
    memcpy(cam_linksurface.sizevec, sizevec, sizeof(cam_linksurface.sizevec));
    memcpy(cam_linksurface.originvec, originvec, sizeof(cam_linksurface.originvec));
}

void cam_setlinkband(const image *field, const float *sizevec, const float *originvec, float lo, float hi)
{
    cam_linksurface.band = field;
    memcpy(cam_linksurface.sizevec, sizevec, sizeof(cam_linksurface.sizevec));
    memcpy(cam_linksurface.originvec, originvec, sizeof(cam_linksurface.originvec));
    cam_linksurface.lo = lo;
    cam_linksurface.hi = hi;
}

void cam_clearlinksurface()
{
    cam_linksurface = cam_linkfield{};
}

// What the link judgement knows of the stock (cam_setlinkstock); a run's
// own from its prologue until it is published.
namespace {
struct link_stockknown {
    bool known = false;
    cam_linkstock stock{};
};
link_stockknown link_stock;
} // namespace

void cam_setlinkstock(const cam_linkstock *s)
{
    link_stock = s ? link_stockknown{true, *s} : link_stockknown{};
}

// The highest height of img's pixels around the pixel coordinates fx, fy
// (0..1 of the box's z).
static float link_highest(const image *img, float fx, float fy)
{
    const float *px = (const float *)img->pixels;
    float top = -3.4e38f;
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
            const int i = std::clamp((int)std::floor(fx) + dx, 0, img->width - 1);
            const int j = std::clamp((int)std::floor(fy) + dy, 0, img->height - 1);
            top = std::fmax(top, px[(size_t)j * img->width + i]);
        }
    return top;
}

// Where the part check reads the tool's surface between pixel centres as
// the cuts do (link_partat): where it bends between neighbouring pixels by
// no more than link_kink inch (a step that low, or a bend that sharp,
// leaves the bilinear sample at most an eighth of it under a smooth
// surface) and slopes by no more than link_steepest (40 degrees). A flat
// end mill on a slope meets the relief about half a pixel's rise above
// the sample between centres, which grows with the slope; and the flank of
// a 90-degree V, which a link beside any feature the V reaches runs along,
// is held at the pixels round it.
constexpr float link_kink = 0.001f;
constexpr float link_steepest = 0.84f; // tan 40 degrees

namespace {
// Both limits in heights of the surface (0..1 of the box's z).
struct link_reading {
    float kink, steepest;
};
} // namespace

// The pixels along one axis (n of them) whose bends a sample at pixel
// coordinate f reads: from the one before the two centres it lies between
// to the one after them, or none when it sits on a centre or beyond the
// outer one, where the reading follows that pixel's row or column alone.
static bool link_span(float f, int n, int *lo, int *hi)
{
    const float u = f - 0.5f;
    if (!(u > 0.0f && u < (float)(n - 1)) || u == std::floor(u))
        return false;
    *lo = std::max((int)u - 1, 0);
    *hi = std::min((int)u + 2, n - 1);
    return true;
}

// The tool's surface at the pixel coordinates fx, fy as the cuts read it:
// the bilinear sample of the four pixels round the point. A surface made
// with the cutter's profile lies on that sample wherever it is smooth, so
// a link that runs along the surface the rows follow (on a slope, over a
// gentle relief) stands on it as the rows do. Where the pixels the sample
// reads and their neighbours bend sharply along a row or a column (the
// bends seen inside the image), or rise steeply, the surface may step
// anywhere between two centres (the rim of a flat, of a ball beside a tall
// wall or of a cone shorter than the relief, a wall's top edge): the point
// is held at the highest of the pixels round it, as a link is not a cut
// that may fall between them there.
static float link_partat(const image *img, float fx, float fy, const link_reading &r)
{
    const int w = img->width, h = img->height;
    const img_samplecell c = img_cellof(w, h, fx - 0.5f, fy - 0.5f);
    const float *px = (const float *)img->pixels;
    auto at = [&](int i, int j) { return px[(size_t)j * w + i]; };
    int i0, i1, j0, j1;
    const bool alongx = link_span(fx, w, &i0, &i1), alongy = link_span(fy, h, &j0, &j1);
    if (!alongx)
        i0 = i1 = std::clamp((int)std::floor(fx), 0, w - 1);
    if (!alongy)
        j0 = j1 = std::clamp((int)std::floor(fy), 0, h - 1);
    for (int j = j0; j <= j1; j++)
        for (int i = i0; i <= i1; i++) {
            const float v = at(i, j);
            if ((i > i0 && i < i1 && !(std::fabs(at(i - 1, j) - 2.0f * v + at(i + 1, j)) <= r.kink)) ||
                (j > j0 && j < j1 && !(std::fabs(at(i, j - 1) - 2.0f * v + at(i, j + 1)) <= r.kink)))
                return link_highest(img, fx, fy);
        }
    const float v00 = at(c.x0, c.y0), v10 = c.fx > 0 ? at(c.x1, c.y0) : v00;
    const float v01 = c.fy > 0 ? at(c.x0, c.y1) : v00, v11 = c.fx > 0 && c.fy > 0 ? at(c.x1, c.y1) : v00;
    if (!(std::hypot(v10 - v00 + v11 - v01, v01 - v00 + v11 - v10) <= 2.0f * r.steepest))
        return link_highest(img, fx, fy);
    return img_bilinear(c, v00, v10, v01, v11);
}

// Does the straight feed from a to b pass below the surface img (heights
// 0..1 of the box's z, over the box of the mapping vectors) by more than
// slack anywhere? Sampled every half pixel of the smaller side, each
// sample held against height(img, fx, fy) at its pixel coordinates. A feed
// across thousands of canvases, or from nowhere, counts as below.
template <class Height>
static bool link_below(const image *img, const float *sizevec, const float *originvec, const float *a,
                       const float *b, float slack, Height height)
{
    const float pw = std::fabs(sizevec[0]) / (float)img->width, ph = std::fabs(sizevec[1]) / (float)img->height;
    const float steps = std::ceil(2.0f * std::hypot(b[0] - a[0], b[1] - a[1]) / std::fmin(pw, ph));
    if (!(steps < 1e6f))
        return true;
    const int n = (int)steps + 1;
    for (int k = 0; k <= n; k++) {
        const float t = (float)k / (float)n;
        const float x = a[0] + t * (b[0] - a[0]), y = a[1] + t * (b[1] - a[1]), z = a[2] + t * (b[2] - a[2]);
        const float fx = (x - originvec[0]) / sizevec[0] * (float)img->width;
        const float fy = (y - originvec[1]) / sizevec[1] * (float)img->height;
        if (z < height(img, fx, fy) * sizevec[2] + originvec[2] - slack)
            return true;
    }
    return false;
}

// The field between pixel centres (bilinear, clamped to the image), at the
// pixel coordinates fx, fy whose pixel i spans i..i+1: the reading the
// ring tracer made of it.
static float link_fieldat(const image *img, float fx, float fy)
{
    const float x = std::clamp(fx - 0.5f, 0.0f, (float)(img->width - 1));
    const float y = std::clamp(fy - 0.5f, 0.0f, (float)(img->height - 1));
    const int x0 = std::min((int)x, img->width - 1), y0 = std::min((int)y, img->height - 1);
    const int x1 = std::min(x0 + 1, img->width - 1), y1 = std::min(y0 + 1, img->height - 1);
    const float tx = x - (float)x0, ty = y - (float)y0;
    const float *px = (const float *)img->pixels;
    const float *r0 = px + (size_t)y0 * img->width, *r1 = px + (size_t)y1 * img->width;
    return (r0[x0] * (1.0f - tx) + r0[x1] * tx) * (1.0f - ty) + (r1[x0] * (1.0f - tx) + r1[x1] * tx) * ty;
}

// The band form of cam_linkclear.
static bool link_inband(const cam_linkfield &f, const float *a, const float *b)
{
    const image *img = f.band;
    if (!img->pixels || img->width < 1 || img->height < 1)
        return true;
    const float pw = std::fabs(f.sizevec[0]) / (float)img->width, ph = std::fabs(f.sizevec[1]) / (float)img->height;
    const float steps = std::ceil(2.0f * std::hypot(b[0] - a[0], b[1] - a[1]) / std::fmin(pw, ph));
    if (!(steps < 1e6f))
        return false;
    // The rings' own vertices read as their level give or take the float
    // rounding of the trace: a thousandth of a pixel, far below any cut.
    const float slack = 1e-3f * std::fmin(pw, ph);
    const int n = (int)steps + 1;
    for (int s = 0; s <= n; s++) {
        const float t = (float)s / (float)n;
        const float x = a[0] + t * (b[0] - a[0]), y = a[1] + t * (b[1] - a[1]);
        const float v = link_fieldat(img, (x - f.originvec[0]) / f.sizevec[0] * (float)img->width,
                                     (y - f.originvec[1]) / f.sizevec[1] * (float)img->height);
        if (!(v >= f.lo - slack && v <= f.hi + slack))
            return false;
    }
    return true;
}

// Does the straight feed from a to b go down into stock where the entry
// is a ramp or a helix? Only a descent steeper than a ramp counts: one no
// steeper is itself a ramp at the set angle, and under a plunge entry the
// descent is that plunge. It enters nothing where it ends above the
// stock's top, or where the tool stays above the rest surface all along
// it: that surface is the cutter's reach of the stock the earlier
// operations left, each pixel read at the highest round it, so a link
// over it touches no stock anywhere in the pixels it crosses.
static bool link_entersstock(const float *a, const float *b)
{
    if (engage_linkgentle(a, b))
        return false;
    if (!link_stock.known)
        return true;
    const cam_linkstock &s = link_stock.stock;
    if (s.entry == 0)
        return false;
    const float scale = img_refscale > 0.0f ? img_refscale : 1.0f;
    const float slack = 0.001f / scale; // the height engage_linkgentle forgives
    if (b[2] >= s.top - slack)
        return false;
    if (!s.rest || !s.rest->pixels || s.rest->width < 1 || s.rest->height < 1)
        return true;
    return link_below(s.rest, s.sizevec, s.originvec, a, b, slack, link_highest);
}

bool cam_linkclear(const float *a, const float *b)
{
    if (link_entersstock(a, b))
        return false;
    const cam_linkfield &f = cam_linksurface;
    if (f.band) {
        if (link_inband(f, a, b))
            return true;
        if (!f.sc)
            return false;
    }
    if (!f.sc || !f.sc->pixels || f.sc->width < 1 || f.sc->height < 1)
        return true;
    // Heights are single floats of the box's z: what rounding leaves is no
    // cut. Nor is what the reading itself may miss of a surface it takes as
    // smooth, an eighth of link_kink: a link that close under the reading
    // of a gentle bulge is as close to it as the cuts' own samples are.
    const float scale = img_refscale > 0.0f ? img_refscale : 1.0f, depth = std::fabs(f.sizevec[2]);
    const float slack = 1e-5f + 1e-6f * depth + 0.125f * link_kink / scale;
    const float pixel = std::fmin(std::fabs(f.sizevec[0]) / (float)f.sc->width,
                                  std::fabs(f.sizevec[1]) / (float)f.sc->height);
    const link_reading r = {link_kink / scale / depth, link_steepest * pixel / depth};
    return !link_below(f.sc, f.sizevec, f.originvec, a, b, slack,
                       [&r](const image *img, float fx, float fy) { return link_partat(img, fx, fy, r); });
}

static void gen_publish(cam_gen *g)
{
    camop *op = g->op;
    g->open = false;
    cam_linksurface = cam_linkfield{};
    cam_setlinkstock(nullptr);
    engage_rapidz = HUGE_VALF; // the next run's entries are not held under this one's height
    if (gen_twin.active)
        return; // the rest run publishes, and holds the reference
    img_releaseref(g->hold);
    g->hold = nullptr;
    op->time = (float)(sys_seconds() - op->time);
    view_redraw = 1;
    op->generating.store(0, std::memory_order_release);
}

static void gen_release(cam_gen *g)
{
    if (g->slot >= 0) {
        toolpath_free(g->slot);
        g->slot = -1;
        g->op->toolpath = -1;
    }
    gen_publish(g);
    sys_unlockmutex(cam_mutex);
}

// A run unwound by a throw, under the CAM mutex it still holds: its slot,
// the link surfaces and its reference are given back and the mutex let go.
// Its operation stays generating for the job's failure action to publish:
// published here, a new run of the record could start before that action
// and be published by it. A twin's record is its rest run's own.
cam_gen::~cam_gen()
{
    if (!open)
        return;
    open = false;
    sys_log("%s: the run ended by a throw, what it held given back", fn);
    if (slot >= 0) {
        toolpath_free(slot);
        slot = -1;
        op->toolpath = -1;
    }
    cam_linksurface = cam_linkfield{};
    cam_setlinkstock(nullptr);
    engage_rapidz = HUGE_VALF;
    if (!gen_twin.active) {
        img_releaseref(hold);
        hold = nullptr;
    }
    sys_unlockmutex(cam_mutex);
}

void cam_genfail(cam_gen *g)
{
    gen_release(g);
    if (!gen_twin.active)
        cam_log(gen_failcaption, 4, "%s", gen_failtext);
}

static char gen_told[sys_statusmax / 2];

void cam_settold(const char *text)
{
    sys_mutexguard guard(sys_statusmutex);
    snprintf(gen_told, sizeof(gen_told), "%s", text);
}

void cam_gentold(char *out, int cap)
{
    sys_mutexguard guard(sys_statusmutex);
    snprintf(out, (size_t)cap, "%s", gen_told);
}

// Features narrower than the cutter are left uncut by the types that clear
// the relief or the hollows under a contour, and no path of the run says
// so: the user hears of them once, as a count, in the log and on the status
// line, where the frame that reports the run's end keeps it after the
// time. A relief type counts while its tip surface exists; a level type's
// count is made here from the canvas.
static void gen_reportnarrow(const cam_gen *g)
{
    if (gen_twin.active)
        return; // told by the rest run
    const camop *op = g->op;
    const int n = cam_narrowtype(op) == narrow_level ? cam_narrowlevel(g) : cam_narrowfound;
    if (n <= 0)
        return;
    // Trochoidal milling also leaves what its loops do not fit, though the
    // tool itself would: the user is told it takes a straight pass.
    const int straight = cam_narrowstraight;
    char told[sizeof(gen_told)];
    if (straight > 0)
        snprintf(told, sizeof(told),
                 "%d feature%s left uncut, %d narrower than the tool, %d too narrow for a loop but wide enough for "
                 "a straight pass",
                 n, n == 1 ? "" : "s", n - straight, straight);
    else
        snprintf(told, sizeof(told), "%d feature%s narrower than the tool left uncut", n, n == 1 ? "" : "s");
    sys_log("%s: %s", g->fn, told);
    sys_status("%s: %s", camop_typenames[op->type], told);
    cam_settold(told);
}

void cam_genempty(cam_gen *g, const char *format, ...)
{
    char why[sys_statusmax / 2];
    va_list args;
    va_start(args, format);
    vsnprintf(why, sizeof(why), format, args);
    va_end(args);
    sys_log("%s: no toolpath: %s", g->fn, why);
    gen_reportnarrow(g);
    gen_release(g);
    if (!gen_twin.active)
        cam_log(gen_failcaption, 4, "The operation made no toolpath: %s", why);
}

// The operation's numbers that every generator relies on; 0 after the log
// line naming the first that is unusable.
static int gen_checkop(const cam_gen *g)
{
    const camop *op = g->op;
    const char *fn = g->fn;
    const struct {
        const char *name;
        float value;
    } values[] = {{"z_doc", op->z_doc}, {"z_max", op->z_max}, {"z_min", op->z_min},
                  {"z_safe", op->z_safe}, {"stock", op->stock}, {"aux[0]", op->aux[0]}};
    // Paths carving, and profiling from one paths-layer (flag 0x200), keep a
    // layer uid's bits in aux[0], which may read as any float, not a number
    // included: about one uid in 256 has an exponent of all ones.
    const bool uidword = op->type == optype_paths || (op->type == optype_profile && (op->flags & camop_pathslayer));
    const size_t checked = uidword ? std::size(values) - 1 : std::size(values);
    for (size_t i = 0; i < checked; i++)
        if (const auto &v = values[i]; !std::isfinite(v.value)) {
            sys_log("%s: %s is %f", fn, v.name, v.value);
            return 0;
        }
    if (op->feed <= 0 || op->engagefeed <= 0) {
        sys_log("%s: feed %d / plunge feed %d must be above 0", fn, op->feed, op->engagefeed);
        return 0;
    }
    if (!(g->doc > 0.0f) || !std::isfinite(g->doc)) {
        sys_log("%s: depth of cut %f must be above 0 (z_doc %f, flute length %f)", fn, g->doc, op->z_doc,
                g->t->flutelength);
        return 0;
    }
    // A depth of cut far below the span would take more levels than anyone
    // can run, or stop moving the level at all in single precision.
    const double levels = ((double)g->z0 - g->z1) / g->doc;
    if (levels > gen_maxlevels) {
        sys_log("%s: depth of cut %f gives %.0f levels (at most %d)", fn, g->doc, levels, gen_maxlevels);
        return 0;
    }
    return 1;
}

// Every generator turns pixels into lengths with one pixel size; a
// reference whose pixels are not square (the composition never makes one,
// but a damaged project or another caller may install it) would put every
// cut off in y, deep into the part. More than a row off over the canvas's
// height is refused.
static int gen_checkpixels(const cam_gen *g)
{
    const double rows = (double)g->size[1] / g->size[0] * g->width;
    if (g->width > 0 && g->height > 0 && g->size[0] > 0.0f && g->size[1] > 0.0f && std::fabs(rows - g->height) <= 1.0)
        return 1;
    sys_log("%s: the reference's pixels are not square (%d x %d px over %f x %f)", g->fn, g->width, g->height,
            g->size[0], g->size[1]);
    return 0;
}

static int gen_taketool(cam_gen *g)
{
    const camop *op = g->op;
    if (op->tool < 1 || op->tool > cam_maxtools) {
        sys_log("%s: no tool %d", g->fn, op->tool);
        return 0;
    }
    g->t = &cam_tools[op->tool - 1];
    if (g->t->type < tool_none || g->t->type > tool_taperball) {
        sys_log("%s: tool%d has unknown type %d", g->fn, op->tool, g->t->type);
        return 0;
    }
    return 1;
}

static void gen_derive(cam_gen *g)
{
    const camop *op = g->op;
    const tool &t = *g->t;
    g->u = cam_unitsfactor(t.units, g->scale);
    g->top = g->size[2] - g->origin[2];
    g->z0 = g->top - op->z_min;
    g->z1 = g->top - op->z_max;
    g->doc = op->z_doc;
    if (!(op->flags & camop_anydoc))
        g->doc = std::fmin(op->z_doc, g->u * t.flutelength);
    g->step = op->step;
    if (op->flags & camop_percentstep) {
        const float base = t.type == tool_taperball ? 2.0f * t.flutediameter : t.diameter;
        g->step = g->u * base * op->step * 0.01f;
    }
}

int cam_genbegin(cam_gen *g, camop *op, const char *fn, const char *logname)
{
    *g = cam_gen{};
    g->op = op;
    g->fn = fn;
    g->logname = logname;
    g->slot = -1;
    g->hold = gen_twin.active ? gen_twin.hold : gen_waitcanvas(op);
    if (!g->hold) {
        op->generating.store(0, std::memory_order_release);
        return 0;
    }
    sys_lockmutex(cam_mutex);
    g->open = true;
    cam_linksurface = cam_linkfield{};
    cam_narrowfound = -1;
    if (!gen_twin.active)
        cam_settold("");
    sys_log("%s %s %s", "- - - - - - - - -", logname, "- - - - - - - - -");
    const img_reference *ref = g->hold;
    g->ref = ref->img;
    g->width = ref->img->width;
    g->height = ref->img->height;
    memcpy(g->size, ref->size, sizeof(g->size));
    memcpy(g->origin, ref->origin, sizeof(g->origin));
    memcpy(g->frac, ref->originfrac, sizeof(g->frac));
    g->scale = ref->scale;
    if (!gen_checkpixels(g) || !gen_taketool(g)) {
        cam_genfail(g);
        return 0;
    }
    gen_derive(g);
    g->entry = cam_entryfortype(op->type, op->entry);
    if (g->entry != op->entry)
        sys_log("%s: entry method %d is not offered for %s: its cuts are entered by %s", fn, op->entry,
                op->type >= 0 && op->type < camop_types ? camop_typenames[op->type] : "this type",
                g->entry == 2 ? "a helix" : g->entry == 1 ? "a ramp" : "a plunge");
    if (!gen_checkop(g)) {
        cam_genfail(g);
        return 0;
    }
    cam_linkstock stock{g->top, cam_genrest(op) ? cam_restsurface : nullptr, {}, {}, g->entry};
    cam_genmapping(g->size, g->origin, stock.sizevec, stock.originvec);
    cam_setlinkstock(&stock);
    // Entry cuts start above the stock until the generator says otherwise;
    // a height left by the previous run could lie inside the material.
    engage_flag = 0;
    engage_cutz = g->top + 0.04f / g->scale;
    engage_rapidz = g->top + op->z_safe;
    return 1;
}

int cam_gencheckstep(cam_gen *g)
{
    if (g->step > 0.0f && std::isfinite(g->step))
        return 1;
    sys_log("%s: stepover %f must be above 0 (step %f, tool diameter %f)", g->fn, g->step, g->op->step,
            g->t->diameter);
    cam_genfail(g);
    return 0;
}

int cam_genclaim(cam_gen *g, int ramps)
{
    if (ramps)
        engage_flag = 1;
    engage_sethelixradius(g->op->tool);
    g->slot = toolpath_new();
    g->op->toolpath = g->slot;
    if (g->slot >= 0)
        return 1;
    sys_error("%s: no free toolpath slot", g->fn);
    cam_genfail(g);
    return 0;
}

float cam_gennextlevel(const cam_gen *g, float prev)
{
    return std::fmax(g->z1, prev - g->doc);
}

int cam_genlastlevel(const cam_gen *g, float z)
{
    return std::fabs(z - g->z1) < 0.0001f;
}

void cam_genmapping(const float *size, const float *origin, float *sizevec, float *originvec)
{
    sizevec[0] = size[0];
    sizevec[1] = -size[1];
    sizevec[2] = size[2];
    originvec[0] = -origin[0];
    originvec[1] = size[1] - origin[1];
    originvec[2] = -origin[2];
}

void cam_genengage(const cam_gen *g, float zprev)
{
    engage_cutz = zprev + 0.04f / g->scale;
    sys_log("engage cutz = %f", engage_cutz);
}

void cam_genorderlevel(const cam_gen *g, float zprev, float *start)
{
    const camop *op = g->op;
    cam_genengage(g, zprev);
    if (op->flags & camop_sortpaths) {
        float end[3];
        toolpath_sortpaths(end, g->slot, start, op->dir == 2, 1, (op->flags & camop_linkcuts) ? 2.5f * g->step : 0.0f);
        memcpy(start, end, sizeof(end));
    } else {
        toolpath_engagepaths(g->slot);
    }
}

void (*cam_levelended)(const camop *op) = nullptr;

int cam_genleveldone(const cam_gen *g, float z)
{
    const float span = std::fmax(g->z0 - g->z1, 1e-6f);
    g->op->progress.store(std::fmin(1.0f, (g->z0 - z) / span) * 0.99f, std::memory_order_release);
    if (cam_levelended)
        cam_levelended(g->op);
    return cam_genlastlevel(g, z);
}

uint32_t cam_genvertcount(const contour *k)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < k->numpolys; i++)
        n += k->vertcount[i];
    return n;
}

// ---------------------------------------------------------------- input

// The layer slot whose uid is given, -1 (logged) when none carries it.
static int gen_findlayer(uint32_t uid)
{
    for (int i = 0; i < project_maxlayers; i++)
        if (project.layers[i].type != layer_free && project.layers[i].uid == uid)
            return i;
    sys_log("...unknown layer uid:%08X", uid);
    return -1;
}

contour *cam_geninput(const cam_gen *g, int aux)
{
    const camop *op = g->op;
    int32_t word;
    memcpy(&word, &op->aux[aux], sizeof(word));
    if (op->flags & camop_pathslayer) {
        int layer = gen_findlayer((uint32_t)word);
        sys_log("paths-layer to contour... (layer:%02d id:%08X)", layer, (uint32_t)word);
        return path_topolys(layer, 0.015f, 1, 0, 1);
    }
    if (op->flags & camop_pathsgroup) {
        sys_log("group[%d] paths-layers to contour...", word);
        return cont_fromlayerpaths(word);
    }
    return nullptr;
}

// ---------------------------------------------------------------- epilogue

cam_rates cam_oprates(const camop &op, float scale)
{
    const int units = (int)project.units;
    scale = scale > 0.0f ? scale : 1.0f;
    return {cnc_programfeed((float)op.feed, units), cnc_programfeed((float)op.engagefeed, units),
            cfg_getf(cfg_rapidfeed) / scale, cfg_getf(cfg_rapidaccel) / scale};
}

float cam_opeta(const camop &op, float scale)
{
    const cam_rates r = cam_oprates(op, scale);
    return (float)toolpath_eta(op.toolpath, r.feed, r.engagefeed, r.rapid, r.accel);
}

void cam_estimateops()
{
    for (camop &op : cam_ops)
        if (op.type != optype_none && op.toolpath >= 0 && !op.generating.load(std::memory_order_acquire))
            op.eta = cam_opeta(op, project.scale);
}

// The plain twin's end: its compiled slot and time stay in its record for
// the rest run.
static void gen_twinend(cam_gen *g, int ok)
{
    if (!ok) {
        toolpath_free(g->slot);
        g->slot = -1;
        g->op->toolpath = -1;
    }
    gen_publish(g);
    sys_unlockmutex(cam_mutex);
}

// The twin's record: op's settings, flags without rest machining, nothing
// generated yet.
static void gen_twinrecord(camop &twin, const camop &op)
{
    cam_copysettings(twin, op);
    twin.flags = op.flags & ~camop_rest;
    twin.group = op.group;
    twin.applied = op.applied;
    twin.generating.store(1, std::memory_order_relaxed);
    twin.progress.store(0.0f, std::memory_order_relaxed);
    twin.time = (float)sys_seconds();
    twin.cont = nullptr; // the rest run's working contour is the one shown
    twin.model = -1;
    twin.toolpath = -1;
    twin.eta = 0.0f;
}

// The parked rest pass back in its slot, or in another free one should a
// claim outside the CAM mutex have taken it meanwhile; -1 (logged, the pass
// freed) when none is free.
static int gen_unpark(const cam_gen *g, int slot, toolpath &parked)
{
    if (toolpath_adopt(slot, parked) >= 0)
        return slot;
    for (int i = 0; i < toolpath_maxslots; i++)
        if (toolpath_adopt(i, parked) >= 0)
            return i;
    sys_error("%s: no toolpath slot is free to keep the rest pass in", g->fn);
    toolpath_release(parked);
    return -1;
}

// After a rest run's compile: its type's plain pass, timed, replaces it
// when the estimate gives the plain pass less time. 0 when the run is left
// with no toolpath.
static int gen_restorplain(cam_gen *g)
{
    camop *op = g->op;
    if (!(op->flags & camop_rest) || !cam_restsurface || op->type < 0 || op->type >= camop_types ||
        !camop_table[op->type].generator)
        return 1;
    const double began = sys_seconds();
    const int slot = g->slot;
    const float eta = op->eta;
    toolpath parked;
    if (!toolpath_takeout(slot, parked))
        return 0;
    camop twin{};
    gen_twinrecord(twin, *op);
    // The twin's mode and record end with this scope, also when the twin
    // throws: the rest run then unwinds as itself, and the parked pass goes.
    struct twinscope {
        camop &twin;
        toolpath &parked;
        bool ran = false;
        ~twinscope()
        {
            gen_twin = gen_twinrun{};
            cont_free(twin.cont);
            twin.cont = nullptr;
            if (!ran)
                toolpath_release(parked);
        }
    } scope{twin, parked};
    gen_twin = gen_twinrun{true, g->hold};
    camop_table[op->type].generator(&twin);
    scope.ran = true;
    gen_twin = gen_twinrun{};
    const bool compiled = twin.toolpath >= 0;
    const bool plain = compiled && twin.eta < eta;
    sys_log("%s: rest machining %.1fs, the plain pass %s%.1fs: %s (the plain pass took %.2fs to generate)", g->fn,
            eta, compiled ? "" : "failed, ", twin.eta, plain ? "cutting the plain pass" : "keeping the rest pass",
            sys_seconds() - began);
    if (plain) {
        toolpath_release(parked);
        g->slot = twin.toolpath;
    } else {
        toolpath_free(twin.toolpath);
        g->slot = gen_unpark(g, slot, parked);
    }
    op->toolpath = g->slot;
    op->eta = plain ? twin.eta : eta;
    return g->slot >= 0;
}

void cam_genend(cam_gen *g, int order, const float *start)
{
    camop *op = g->op;
    cam_linksurface = cam_linkfield{}; // the generator has freed its surface by now
    if (g->slot >= 0 && toolpaths[g->slot].num_paths == 0) {
        cam_genempty(g,
                     "nothing is left to cut at its depths on the canvas of its Layer Group. Check the cut and "
                     "maximum depths, the contour height and the canvas's layers.");
        return;
    }
    gen_reportnarrow(g);
    if (order) {
        if (op->flags & camop_sortpaths) {
            float end[3];
            toolpath_sortpaths(end, g->slot, start, 1, 0, 0.0f);
        } else {
            toolpath_engagepaths(g->slot);
        }
    }
    int ok = toolpath_compile(g->slot, g->top + op->z_safe);
    op->eta = cam_opeta(*op, g->scale);
    if (gen_twin.active) {
        gen_twinend(g, ok);
        return;
    }
    if (ok)
        ok = gen_restorplain(g);
    op->progress.store(1.0f, std::memory_order_release);
    gen_publish(g);
    sys_unlockmutex(cam_mutex);
    if (!ok)
        cam_log(gen_failcaption, 4, "%s", gen_failtext);
    else
        cam_lastgenerated.store((float)sys_seconds());
}
