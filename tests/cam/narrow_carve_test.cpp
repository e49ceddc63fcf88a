// Trochoidal milling judged by the carve simulator: what its loops leave
// and what the run says of it.
#include "cam/narrow.h"
#include "sys/config.h"

#include "carvetest.h"
#include "gentest.h"
#include "testlog.h"

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

// 2D trochoidal milling cuts only where its loops fit: a slot, a gap or a
// ring wider than the tool but narrower than a loop of the tool's radius
// plus the stepover is left as deep as it was. The carve simulator judges
// the run: the count the run reports lies between the features the carve
// surely shows and those it may show (troch_left), and of those, the ones
// the tool's own centre fits are told as wanting a straight pass. A comb
// of slots 2 to 8 mm off a wide pocket, a 6.1 mm gap round an island and a
// 0.32 inch ring groove, 6 mm deep, with a 6 mm flat end mill and a 2 mm
// stepover; metric and inch projects.
namespace {

struct loopcase {
    const char *name;
    float size[2]; // millimetres
    bool (*hollow)(double x, double y);
    std::vector<std::array<double, 2>> left; // a point of each feature the loops leave
    int straight;                            // of those, the ones a straight pass fits
};

// Slots of 2 to 8 mm, 7 mm of wall between them, from y = 16 to 34 above a
// pocket 14 mm deep across the canvas.
bool comb(double x, double y)
{
    if (x > 2 && x < 98 && y > 2 && y < 16)
        return true;
    double left = 6;
    for (int w = 2; w <= 8; left += w + 7, w++)
        if (x > left && x < left + w && y >= 16 && y < 34)
            return true;
    return false;
}

bool islandgap(double x, double y)
{
    const double r = std::hypot(x - 20, y - 20);
    return r < 16 && r > 16 - 6.1;
}

bool ringgroove(double x, double y)
{
    const double r = std::hypot(x - 20, y - 20);
    return r < 12 && r > 12 - 0.32 * 25.4;
}

std::vector<std::array<double, 2>> combslots()
{
    std::vector<std::array<double, 2>> at;
    double left = 6;
    for (int w = 2; w <= 8; left += w + 7, w++)
        at.push_back({left + 0.5 * w, 28});
    return at;
}

// A plate of W x H millimetres and thick millimetres, sunk 6 mm where
// hollow says (millimetres from its front left corner), at px millimetres
// a pixel, installed as the canvas of a metric or an inch project.
template <class Hollow>
carve_canvas hollowplate(double W, double H, double px, bool metric, Hollow hollow, double thick = 6)
{
    const double unit = metric ? 1.0 : 1.0 / 25.4;
    const int w = (int)std::lround(W / px), h = (int)std::lround(H / px);
    const float size[3] = {(float)(W * unit), (float)(H * unit), (float)(thick * unit)};
    const float frac[3] = {0, 0, 1};
    carve_canvas cv = carve_makecanvas(w, h, size, frac, [&](double u, double v) {
        return hollow(u * W, (1 - v) * H) ? 1.0 - 6 / thick : 1.0;
    });
    project.units = metric ? 2 : 1;
    project.scale = metric ? 1.0f / 25.4f : 1.0f;
    GenTest::setcanvas(cv.field, w, h, size, frac, project.scale);
    return cv;
}

// Each pixel's distance, in pixels, to the nearest centre of a pixel set
// in to, exactly (the lower envelope of parabolas, by rows then by
// columns); a huge value where to holds none. Plain pointers: the tests
// build without optimisation, and this runs on every pixel of every run.
std::vector<double> troch_distance(const std::vector<uint8_t> &to, int w, int h)
{
    constexpr double none = 1e20;
    std::vector<double> dist((size_t)w * h), work(4 * (size_t)std::max(w, h) + 1);
    std::vector<int> where(std::max(w, h));
    double *d = dist.data(), *f = work.data(), *out = f + std::max(w, h), *z = out + std::max(w, h);
    int *v = where.data();
    const uint8_t *t = to.data();
    for (size_t k = 0; k < dist.size(); k++)
        d[k] = t[k] ? 0.0 : none;
    auto pass = [=](int len) {
        int k = 0;
        v[0] = 0, z[0] = -none, z[1] = none;
        for (int q = 1; q < len; q++) {
            double s;
            while ((s = ((f[q] + (double)q * q) - (f[v[k]] + (double)v[k] * v[k])) / (2.0 * (q - v[k]))) <= z[k])
                k--;
            v[++k] = q, z[k] = s, z[k + 1] = none;
        }
        for (int q = 0, m = 0; q < len; q++) {
            while (z[m + 1] < q)
                m++;
            out[q] = (double)(q - v[m]) * (q - v[m]) + f[v[m]];
        }
    };
    for (int j = 0; j < h; j++) {
        std::memcpy(f, d + (size_t)j * w, w * sizeof(double));
        pass(w);
        std::memcpy(d + (size_t)j * w, out, w * sizeof(double));
    }
    for (int i = 0; i < w; i++) {
        for (int j = 0; j < h; j++)
            f[j] = d[(size_t)j * w + i];
        pass(h);
        for (int j = 0; j < h; j++)
            d[(size_t)j * w + i] = out[j] >= none ? none : std::sqrt(out[j]);
    }
    return dist;
}

// The 8-connected regions of set pixels, each a list of its pixels.
std::vector<std::vector<size_t>> troch_regions(const std::vector<uint8_t> &pixels, int w, int h)
{
    std::vector<std::vector<size_t>> regions;
    std::vector<uint8_t> seenset(pixels.size(), 0);
    const uint8_t *set = pixels.data();
    uint8_t *seen = seenset.data();
    for (size_t seed = 0; seed < pixels.size(); seed++) {
        if (!set[seed] || seen[seed])
            continue;
        std::vector<size_t> members{seed};
        seen[seed] = 1;
        for (size_t at = 0; at < members.size(); at++) {
            const int i = (int)(members[at] % w), j = (int)(members[at] / w);
            for (int y = std::max(0, j - 1); y <= std::min(h - 1, j + 1); y++)
                for (int x = std::max(0, i - 1); x <= std::min(w - 1, i + 1); x++) {
                    const size_t q = (size_t)y * w + x;
                    if (set[q] && !seen[q]) {
                        seen[q] = 1;
                        members.push_back(q);
                    }
                }
        }
        regions.push_back(std::move(members));
    }
    return regions;
}

// What the cut leaves, by the carve simulator: the hollow pixels the feed
// moves leave standing more than half the depth. Every piece of these
// channels keeps the whole depth, and the scallops two loops leave on a
// wall are far thinner than a pixel, so what tells a feature from a sliver
// is how far it reaches from the cut: the loops take a stepover at a time,
// and material reaching more than a stepover from every cut is more than a
// loop was set to take, whatever its area, while a skin the loops left
// within a stepover of a wall is not. The pieces are the regions of
// material reaching further than that; two joined only by a thinner skin
// are two. A piece that holds a pixel no disc of the tool's radius inside
// the hollow reaches is the rounding of a corner, no feature, unless it
// also reaches beyond the loops' allowance for that rounding: further than
// one and a half of a loop's radius from anywhere a loop's centre fits (a
// loop's radius off every wall), and so further than half a loop's radius
// from the cut. Each measure is taken a pixel either way: the
// surely-features with the larger reach and the wider corners, the
// maybe-features with the smaller (or the stepover itself, where the
// smaller joins pieces).
struct trochleft {
    int certain = 0, possible = 0; // regions surely features, and those that may be
    std::string pieces;            // every maybe-feature's reach (mm) and area (mm2)
};

// The hollow of a canvas (1 where it is sunk) at px millimetres a pixel,
// and what its walls alone decide for the 6 mm tool at a stepover of step
// millimetres, the same for every run that cuts it: each pixel's distance
// (pixels) to the nearest edge of the walls, of where the tool's centre
// fits, and of where a loop's centre fits (a pixel less: the most the
// run's loops can have had).
struct trochhollow {
    std::vector<uint8_t> in;
    double px, step;
    std::vector<double> wall, tool, loop;
};

// The distance, in pixels, from each pixel's centre to the edge of a set's
// pixels.
std::vector<double> troch_edge(const std::vector<uint8_t> &set, int w, int h)
{
    std::vector<double> d = troch_distance(set, w, h);
    for (double *x = d.data(), *end = x + d.size(); x < end; x++)
        *x -= 0.5;
    return d;
}

trochhollow troch_hollow(std::vector<uint8_t> in, int w, int h, double px, double step)
{
    const size_t n = in.size();
    trochhollow t{std::move(in), px, step, {}, {}, {}};
    std::vector<uint8_t> set(n), toolfits(n), loopfits(n);
    for (size_t k = 0; k < n; k++)
        set.data()[k] = !t.in.data()[k];
    t.wall = troch_edge(set, w, h);
    for (size_t k = 0; k < n; k++) {
        toolfits.data()[k] = t.in.data()[k] && t.wall.data()[k] >= 3 / px;
        loopfits.data()[k] = t.in.data()[k] && t.wall.data()[k] >= (3 + step) / px - 1;
    }
    t.tool = troch_edge(toolfits, w, h);
    t.loop = troch_edge(loopfits, w, h);
    return t;
}

// The cut of a toolpath slot's feed moves (a rapid only places the
// cutter) with the 6 mm flat end mill, from the top of the canvas; none
// without a slot.
carve_grid troch_carve(const carve_canvas &cv, int slot, double unit)
{
    carve_grid carved = cv.grid(cv.top());
    if (slot >= 0) {
        std::vector<carve_point> moves = carve_frommoves(slot);
        for (carve_point &m : moves)
            if (m.kind == carve_point::rapid)
                m.kind = carve_point::start;
        carve_run(carved, carve_flat(6 * unit), moves);
    }
    return carved;
}

// The features a cut leaves in a canvas's hollow, its lengths taken in
// pixels; the pieces' text gives millimetres.
trochleft troch_left(const carve_canvas &cv, const carve_grid &carved, const trochhollow &hollow, double unit)
{
    const int w = cv.w, h = cv.h;
    const size_t n = (size_t)w * h;
    const double floor = cv.top() - 6 * unit, r = 3 / hollow.px, S = hollow.step / hollow.px, R = r + S;
    std::vector<uint8_t> leftset(n), cutset(n);
    uint8_t *left = leftset.data(), *cut = cutset.data();
    const uint8_t *in = hollow.in.data();
    const double *z = carved.z.data();
    for (size_t k = 0; k < n; k++) {
        left[k] = in[k] && z[k] > floor + 3 * unit;
        cut[k] = in[k] && !left[k];
    }
    const std::vector<double> cutdist = troch_edge(cutset, w, h);
    const double *fromcut = cutdist.data(), *fromtool = hollow.tool.data(), *fromloop = hollow.loop.data();
    auto count = [&](double reach, bool surely, std::string *pieces) {
        std::vector<uint8_t> pieceset(n), deepset(n);
        uint8_t *piece = pieceset.data(), *deep = deepset.data();
        for (size_t k = 0; k < n; k++) {
            deep[k] = left[k] && (surely ? fromloop[k] > 1.5 * R + 1 : fromcut[k] > 0.5 * R - 1);
            piece[k] = (left[k] && fromcut[k] > reach) || deep[k];
        }
        const double corner = surely ? r + 1 : r + 2;
        int features = 0;
        for (const std::vector<size_t> &p : troch_regions(pieceset, w, h)) {
            bool isdeep = false, incorner = false;
            double most = 0;
            for (const size_t k : p) {
                isdeep |= deep[k] != 0;
                incorner |= fromtool[k] > corner;
                most = std::max(most, fromcut[k]);
            }
            if (!isdeep && incorner)
                continue;
            features++;
            if (pieces) {
                char text[48];
                const double area = (double)p.size() * hollow.px * hollow.px;
                if (most > 1e19) // nothing was cut
                    snprintf(text, sizeof(text), " uncut/%.1f", area);
                else
                    snprintf(text, sizeof(text), " %.2f/%.1f", most * hollow.px, area);
                *pieces += text;
            }
        }
        return features;
    };
    trochleft out;
    out.certain = count(S + 1, true, nullptr);
    // A reach a pixel shorter may join two pieces as well as add one: the
    // maybe-features are the more of the two readings.
    out.possible = std::max(count(S - 1, false, &out.pieces), count(S, false, nullptr));
    return out;
}

} // namespace

class TrochoidalLeft : public GenTest {};

TEST_F(TrochoidalLeft, TellsWhatItsLoopsLeave)
{
    cfg_setf(cfg_trochoidstep, 10.0f);
    const loopcase cases[] = {
        {"comb of slots", {100, 40}, comb, combslots(), 2},
        {"gap round an island", {40, 40}, islandgap, {{20 + 16 - 3.05, 20}}, 1},
        {"ring groove", {40, 40}, ringgroove, {{20 + 12 - 0.16 * 25.4, 20}}, 1},
    };
    const double px = 0.25; // millimetres
    for (const loopcase &c : cases)
        for (const bool metric : {true, false}) {
            const std::string name = std::string(c.name) + (metric ? ", metric" : ", inch");
            const double unit = metric ? 1.0 : 1.0 / 25.4;
            const carve_canvas cv = hollowplate(c.size[0], c.size[1], px, metric, c.hollow);
            cam_settool(1, "flat 6mm", tool_cylinder, 2, 2, 6.0f, 20.0f, 0.0f, 1.5f, 20.0f);
            resetop();
            op.type = optype_trochoid2d;
            op.aux[0] = (float)(3 * unit);
            op.step = (float)(2 * unit), op.z_max = op.z_doc = (float)(6 * unit), op.z_safe = (float)(2 * unit);
            op.flags = camop_anydoc;
            testlog_capture log;
            sys_status("%s", "");
            ASSERT_TRUE(rungenerator(nullptr, 300.0)) << name;
            // A piece too narrow for any loop leaves no toolpath at all.
            const carve_grid carved = troch_carve(cv, op.toolpath, unit);
            std::vector<uint8_t> in(cv.field.size());
            for (size_t k = 0; k < in.size(); k++)
                in[k] = cv.field[k] < 0.5f;
            const trochleft left = troch_left(cv, carved, troch_hollow(std::move(in), cv.w, cv.h, px, 2), unit);
            const int told = (int)c.left.size();
            EXPECT_GE(told, left.certain) << name;
            EXPECT_LE(told, left.possible) << name << ":" << left.pieces;
            for (const auto &p : c.left) {
                const int i = (int)(p[0] / px), j = (int)((c.size[1] - p[1]) / px);
                EXPECT_NEAR(carved.at(i, j), cv.top(), 1e-6) << name << ": the feature at " << p[0] << "," << p[1]
                                                             << " left as deep as it was";
            }
            const std::string noun = told == 1 ? " feature" : " features";
            const std::string said = c.straight ? std::to_string(told) + noun + " left uncut, " +
                                                      std::to_string(told - c.straight) +
                                                      " narrower than the tool, " + std::to_string(c.straight) +
                                                      " too narrow for a loop but wide enough for a straight pass"
                                                : std::to_string(told) + noun + " narrower than the tool left uncut";
            EXPECT_EQ(log.count(said), 2) << name << "\n" << log.text();
            EXPECT_NE(std::string(sys_statustext).find(said), std::string::npos) << name << ": " << sys_statustext;
            toolpath_free(op.toolpath);
            op.toolpath = -1;
            sys_notice n;
            while (sys_takenotice(&n)) {
            }
        }
}

// Both trochoidal types against the carve simulator, round the loops' own
// width: a 6 mm flat end mill at a stepover of 1.5 mm sweeps loops 9 mm
// wide. One ring channel 6 mm deep to a canvas, 8.6 to 9.4 mm wide, at
// 0.2 mm a pixel with an inner radius of 5 mm and at 0.25 mm with 3 mm,
// where the 2D run's loops fit a ring of about a loop's width only here
// and there and leave pins between their runs; rings of 6.5, 7.5 and 9 mm
// on one canvas; slots of 4 to 10 mm off a wide pocket, the three rings
// and a 7 mm neck between two round pockets, also at a stepover of 1 mm,
// where the 8 mm slot is exactly as wide as a loop. A 10 mm plate, the
// contour at 7 mm; metric and inch projects. The count the run tells lies
// between the features the carve surely shows and those it may show, a
// pixel either way. Its words say that none of them is narrower than the
// tool but the 4 mm slot, and a run that cuts nothing tells every feature
// as left besides the failure. Closed channels (straight, 40 and 50 mm
// long, an L and a U) 9.5 and 8.5 mm wide are cut whole wherever the
// loops are narrower than the channel: nothing is left that is surely a
// feature, and nothing is told. The 2.5D type walked its axis with loops
// that shrank to nothing along its long straight stretches and left the
// channels standing the whole depth between their ends. Islands in a
// pocket at a stepover of 2 mm, whose cuts leave one connected web, and
// four slots no loop fits, which both types leave alike and tell alike.
// Curved channels 8.5 to 11 mm wide (a ring round a boss in the L, the
// ring between ellipses of 40 x 25 and 31 x 16 mm round another, a Y in a
// ring, arcs of 26 and 40 mm radius) at stepovers of 1 to 1.5 mm: the 2.5D
// type opened its slices a pixel short and left the stretches of a curve
// where the loops' room is under a pixel wide, told "too narrow for a
// loop", where the 2D type cut them whole. Both types cut them alike,
// and no run cuts into a wall.
namespace {

// A canvas of the table: its size and pixel (millimetres), where it is
// sunk, the stepovers it is cut at, how many of the features any run
// leaves are narrower than the tool, and whether it is cut in an inch
// project too.
struct trochcanvas {
    std::string name;
    double size[2], px;
    std::function<bool(double x, double y)> hollow;
    std::vector<double> steps;
    int narrower;
    bool inch;
    double channel = 0; // the width of its channels, cut whole by loops narrower (mm); 0 none
    bool same = false;  // both types leave the same features and tell the same count
};

// One ring centred on a pixel's centre, or on a pixel's corner, where the
// pixels' distances to the walls fall otherwise round the loops' width.
trochcanvas trochringcanvas(double px, double inner, double width, bool oncorner)
{
    const double c = px * (std::floor((inner + width + 3) / px) + (oncorner ? 0.0 : 0.5)), size = 2 * c;
    char name[96];
    snprintf(name, sizeof(name), "%.1f mm ring inside %.0f mm, %.2f mm pixels, centred on a pixel's %s", width, inner,
             px, oncorner ? "corner" : "centre");
    return {name, {size, size}, px,
            [=](double x, double y) {
                const double r = std::hypot(x - c, y - c);
                return r > inner && r < inner + width;
            },
            {1.5}, 0, !oncorner};
}

constexpr double troch_slots[] = {4, 6.5, 7, 7.5, 8, 9, 10};
constexpr double troch_rings[] = {6.5, 7.5, 9};

// Rings of 6.5, 7.5 and 9 mm, 12 mm outside, 28 mm apart from (cx, cy) on.
bool trochrings(double x, double y, double cx, double cy)
{
    for (int k = 0; k < 3; k++) {
        const double r = std::hypot(x - (cx + 28 * k), y - cy);
        if (r < 12 && r > 12 - troch_rings[k])
            return true;
    }
    return false;
}

// The slot of index k spans x in [left, left + width); they stand 7 mm
// apart from x = 6 on, from y = 22 to 40 above a pocket 20 mm tall.
double trochslotleft(int k)
{
    double left = 6;
    for (int i = 0; i < k; i++)
        left += troch_slots[i] + 7;
    return left;
}

bool trochcomb(double x, double y)
{
    if (x > 2 && x < 112 && y > 2 && y < 22)
        return true;
    for (int k = 0; k < (int)std::size(troch_slots); k++)
        if (x > trochslotleft(k) && x < trochslotleft(k) + troch_slots[k] && y >= 22 && y < 40)
            return true;
    const bool pockets = std::hypot(x - 126, y - 12) < 8 || std::hypot(x - 126, y - 66) < 8;
    return pockets || (std::fabs(x - 126) < 3.5 && y > 12 && y < 66) || trochrings(x, y, 16, 60);
}

bool trochbox(double x, double y, double x0, double y0, double x1, double y1)
{
    return x > x0 && x < x1 && y > y0 && y < y1;
}

// Channels 9.5 mm wide: straight ones 40 and 50 mm long, an L and a U.
bool trochchannels(double x, double y)
{
    return trochbox(x, y, 5, 5, 45, 14.5) || trochbox(x, y, 5, 22, 55, 31.5) || trochbox(x, y, 63, 5, 108, 14.5) ||
           trochbox(x, y, 63, 5, 72.5, 40) || trochbox(x, y, 5, 40, 55, 49.5) || trochbox(x, y, 5, 40, 14.5, 70) ||
           trochbox(x, y, 45.5, 40, 55, 70);
}

// An L and a U 8.5 mm wide, and a ring as wide round a boss inside the L.
bool trochnarrowchannels(double x, double y)
{
    const double r = std::hypot(x - 30, y - 29.5);
    return trochbox(x, y, 5, 5, 45, 13.5) || trochbox(x, y, 5, 5, 13.5, 40) || trochbox(x, y, 55, 5, 95, 13.5) ||
           trochbox(x, y, 55, 5, 63.5, 40) || trochbox(x, y, 86.5, 5, 95, 40) || (r > 5 && r < 13.5);
}

// Six round islands 8 mm across in a pocket, 7 mm apart and 8.5 mm from
// its long walls: a loop 10 mm wide fits only the bays at its ends and
// the spots between four islands, and what the cuts leave round the
// islands is one connected web.
bool trochislands(double x, double y)
{
    if (!trochbox(x, y, 5, 5, 65, 45))
        return false;
    for (int i = -1; i <= 1; i++)
        for (int j = 0; j < 2; j++)
            if (std::hypot(x - (35 + 15 * i), y - (17.5 + 15 * j)) < 4)
                return false;
    return true;
}

// Four slots 7 to 8.5 mm wide, 7 mm apart, off a pocket 14 mm wide: too
// narrow for a loop 9 or 10 mm wide, wide enough for the tool.
bool trochfourslots(double x, double y)
{
    if (trochbox(x, y, 3, 3, 67, 17))
        return true;
    double left = 6;
    for (const double w : {7.0, 7.5, 8.0, 8.5}) {
        if (x > left && x < left + w && y >= 17 && y < 34)
            return true;
        left += w + 7;
    }
    return false;
}

// The ring between the ellipses about (cx, cy) of semi-axes 40 x 25 and
// 31 x 16: 9 mm wide on the axes and 8.67 mm at its narrowest, between
// them.
bool trochellipsering(double x, double y, double cx, double cy)
{
    const double u = x - cx, v = y - cy;
    return u * u / (40.0 * 40) + v * v / (25.0 * 25) < 1 && u * u / (31.0 * 31) + v * v / (16.0 * 16) > 1;
}

// A ring of the width round a boss of radius 5 at (cx, cy).
bool trochbossring(double x, double y, double cx, double cy, double width)
{
    const double r = std::hypot(x - cx, y - cy);
    return r > 5 && r < 5 + width;
}

// An arc of a channel of the width about (cx, cy), from a0 to a1 degrees,
// with round ends.
bool trocharc(double x, double y, double cx, double cy, double radius, double width, double a0, double a1)
{
    const double a = std::atan2(y - cy, x - cx) * 180 / M_PI, r = std::hypot(x - cx, y - cy);
    if (a > a0 && a < a1 && std::fabs(r - radius) < width / 2)
        return true;
    for (const double end : {a0, a1}) {
        const double e = end * M_PI / 180;
        if (std::hypot(x - cx - radius * std::cos(e), y - cy - radius * std::sin(e)) < width / 2)
            return true;
    }
    return false;
}

// A Y of channels of the width: three arms of the length from (cx, cy),
// 120 degrees apart, the first straight up.
bool trochy(double x, double y, double cx, double cy, double width, double length)
{
    for (int k = 0; k < 3; k++) {
        const double a = (90 + 120 * k) * M_PI / 180, along = (x - cx) * std::cos(a) + (y - cy) * std::sin(a);
        const double across = -(x - cx) * std::sin(a) + (y - cy) * std::cos(a);
        if (along > -width && along < length && std::fabs(across) < width / 2)
            return true;
    }
    return false;
}

// The count a run's status line tells, and of it the features narrower
// than the tool; 0 when it tells none.
int troch_told(const std::string &status, int *narrower)
{
    std::smatch m;
    *narrower = 0;
    if (std::regex_search(status, m, std::regex(R"((\d+) features? left uncut, (\d+) narrower than the tool)"))) {
        *narrower = std::stoi(m[2]);
        return std::stoi(m[1]);
    }
    if (std::regex_search(status, m, std::regex(R"((\d+) features? narrower than the tool left uncut)"))) {
        *narrower = std::stoi(m[1]);
        return *narrower;
    }
    return 0;
}

} // namespace

TEST_F(TrochoidalLeft, CountsThePiecesItsFeedMovesLeave)
{
    cfg_setf(cfg_trochoidstep, 10.0f);
    std::vector<trochcanvas> canvases;
    for (const bool oncorner : {false, true})
        for (const double width : {8.6, 8.8, 8.9, 9.0, 9.1, 9.2, 9.3, 9.4})
            canvases.push_back(trochringcanvas(0.2, 5, width, oncorner));
    for (const double width : {8.9, 9.0})
        canvases.push_back(trochringcanvas(0.25, 3, width, false));
    canvases.push_back({"three rings", {84, 28}, 0.25, [](double x, double y) { return trochrings(x, y, 14, 14); },
                        {1.5}, 0, true});
    canvases.push_back({"slots, rings and a neck", {140, 80}, 0.25, trochcomb, {1.0, 1.5}, 1, true});
    canvases.push_back({"9.5 mm channels", {115, 75}, 0.25, trochchannels, {1.0, 1.5}, 0, false, 9.5});
    canvases.push_back({"8.5 mm channels", {100, 45}, 0.25, trochnarrowchannels, {1.0, 1.5}, 0, false, 8.5});
    canvases.push_back({"islands in a pocket", {70, 50}, 0.25, trochislands, {2.0}, 0, false});
    canvases.push_back({"four slots", {70, 40}, 0.25, trochfourslots, {1.5, 2.0}, 0, false, 0, true});
    canvases.push_back({"an ellipse's ring and a ring round a boss", {90, 60}, 0.3,
                        [](double x, double y) {
                            return trochellipsering(x, y, 45, 30) || trochbossring(x, y, 45, 30, 9);
                        },
                        {1.2}, 0, true, 8.67, true});
    canvases.push_back({"a Y inside a ring", {80, 80}, 0.4,
                        [](double x, double y) {
                            return std::fabs(std::hypot(x - 40, y - 40) - 30) < 5 || trochy(x, y, 40, 40, 11, 30);
                        },
                        {1.5}, 0, false, 10, true});
    canvases.push_back({"arcs of 26 and 40 mm", {112, 48}, 0.25,
                        [](double x, double y) {
                            return trocharc(x, y, 30, 6, 26, 9, 15, 165) || trocharc(x, y, 106, 0, 40, 11, 95, 165);
                        },
                        {1.0}, 0, false, 9, true});
    for (const trochcanvas &c : canvases) {
        const int w = (int)std::lround(c.size[0] / c.px), h = (int)std::lround(c.size[1] / c.px);
        std::vector<uint8_t> in((size_t)w * h);
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++)
                in[(size_t)j * w + i] = c.hollow((i + 0.5) * c.px, c.size[1] - (j + 0.5) * c.px);
        for (const double step : c.steps) {
            const trochhollow hollow = troch_hollow(in, w, h, c.px, step);
            int toldby25[2] = {-1, -1}; // by metric
            for (const int type : {optype_trochoid25, optype_trochoid2d})
                for (const bool metric : {true, false}) {
                    if (!metric && !c.inch)
                        continue;
                    const std::string name = c.name + ", " + camop_typenames[type] + ", stepover " +
                                             std::to_string(step).substr(0, 3) + (metric ? ", metric" : ", inch");
                    const double unit = metric ? 1.0 : 1.0 / 25.4;
                    const carve_canvas cv = hollowplate(c.size[0], c.size[1], c.px, metric, c.hollow, 10);
                    // The holder 40 mm up: the 2.5D type takes the tool's
                    // length from the top of its cut.
                    cam_settool(1, "flat 6mm", tool_cylinder, 2, 2, 6.0f, 20.0f, 0.0f, 40.0f, 20.0f);
                    resetop();
                    op.type = type;
                    op.aux[0] = type == optype_trochoid2d ? (float)(7 * unit) : 0.0f;
                    op.step = (float)(step * unit), op.z_max = op.z_doc = (float)(6 * unit);
                    op.z_safe = (float)(2 * unit);
                    op.flags = camop_anydoc;
                    op.entry = 2;
                    testlog_capture log;
                    sys_status("%s", "");
                    ASSERT_TRUE(rungenerator(nullptr, 300.0)) << name;
                    const std::vector<std::string> failures = notices();
                    const carve_grid carved = troch_carve(cv, op.toolpath, unit);
                    const trochleft left = troch_left(cv, carved, hollow, unit);
                    const std::string status = sys_statustext;
                    const std::string seen = "\n  toolpath: " +
                                             (op.toolpath >= 0 ? std::to_string(toolpaths[op.toolpath].num_moves) +
                                                                     " moves"
                                                               : std::string("none")) +
                                             "\n  left (reach mm/area mm2):" + left.pieces + "\n  status: " + status;
                    // No cut reaches a pixel whose neighbours all stand
                    // outside the hollow: a loop too wide for its room.
                    int gouged = 0;
                    for (int j = 1; j + 1 < h; j++)
                        for (int i = 1; i + 1 < w; i++) {
                            bool inner = true;
                            for (int y = j - 1; y <= j + 1; y++)
                                for (int x = i - 1; x <= i + 1; x++)
                                    inner = inner && !in[(size_t)y * w + x];
                            gouged += inner && carved.at(i, j) < cv.top() - 1e-3 * unit;
                        }
                    EXPECT_EQ(gouged, 0) << name << ": cut into the walls" << seen;
                    int narrower = 0;
                    const int told = troch_told(status, &narrower);
                    EXPECT_GE(told, left.certain) << name << seen;
                    EXPECT_LE(told, left.possible) << name << seen;
                    if (c.same && type == optype_trochoid25)
                        toldby25[metric] = told;
                    else if (c.same)
                        EXPECT_EQ(told, toldby25[metric]) << name << ": the 2.5D type told otherwise" << seen;
                    if (2 * (3 + step) < c.channel - 0.25) {
                        EXPECT_EQ(left.certain, 0) << name << seen;
                        EXPECT_EQ(told, 0) << name << seen;
                    }
                    if (told == 0) {
                        EXPECT_EQ(log.count("left uncut"), 0) << name << seen;
                    } else {
                        EXPECT_EQ(narrower, c.narrower) << name << seen;
                        const std::string said =
                            std::to_string(told) + (told == 1 ? " feature" : " features") + " left uncut, " +
                            std::to_string(narrower) + " narrower than the tool, " + std::to_string(told - narrower) +
                            " too narrow for a loop but wide enough for a straight pass";
                        EXPECT_EQ(log.count(said), 2) << name << seen << "\n" << log.text();
                    }
                    // No cut at all is no toolpath, and the user hears so.
                    if (op.toolpath < 0)
                        EXPECT_EQ(failures, std::vector<std::string>{"Operation Toolpath Failure"}) << name << seen;
                    toolpath_free(op.toolpath);
                    op.toolpath = -1;
                }
        }
    }
}
