// Path editing: curves fitted to polylines checked with the test's own
// Bezier evaluation and least-squares residuals, knot insertion against the
// original shape, the join modes and their refusals, knot reduction,
// picking and the point at a fraction of the length.
#include "geom/pathedit.h"

#include "geom/path.h"
#include "sys/mem.h"

#include "pathfitref.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using pt = std::array<double, 2>;

// The cubic Bernstein form, in double precision: our own evaluation.
pt cubic(const float *p0, const float *p1, const float *p2, const float *p3, double t)
{
    double u = 1.0 - t;
    double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
    return {b0 * p0[0] + b1 * p1[0] + b2 * p2[0] + b3 * p3[0], b0 * p0[1] + b1 * p1[1] + b2 * p2[1] + b3 * p3[1]};
}

std::vector<int> walk(const path *p, int c)
{
    std::vector<int> k;
    for (int i = p->curves[c].tail; i != -1 && (int)k.size() <= p->ksz; i = p->knots[i].next)
        k.push_back(i);
    return k;
}

// Dense samples of a whole curve.
std::vector<pt> dense(const path *p, int c, int per)
{
    std::vector<pt> s;
    std::vector<int> k = walk(p, c);
    for (size_t i = 0; i + 1 < k.size(); i++) {
        const knot &a = p->knots[k[i]], &b = p->knots[k[i + 1]];
        for (int j = 0; j <= per; j++)
            s.push_back(cubic(a.pos, a.h2, b.h1, b.pos, (double)j / per));
    }
    return s;
}

double nearest(const std::vector<pt> &s, double x, double y)
{
    double best = 1e300;
    for (const pt &q : s)
        best = std::min(best, std::hypot(q[0] - x, q[1] - y));
    return best;
}

std::vector<float> line(int n, float dx, float dy)
{
    std::vector<float> v;
    for (int i = 0; i < n; i++)
        v.insert(v.end(), {i * dx, i * dy, 0.0f});
    return v;
}

} // namespace

TEST(PathEdit, FewVerticesOrNoToleranceMakePlainKnots)
{
    struct Case {
        int n;
        float tolerance;
        int curve; // -1 refused, else the knots expected
    };
    const Case cases[] = {{1, 1.0f, -1}, {0, 1.0f, -1}, {2, 1.0f, 2}, {4, 1.0f, 4}, {30, 0.0f, 30}};
    for (const Case &cs : cases) {
        path *p = path_new();
        std::vector<float> v = line(cs.n > 0 ? cs.n : 1, 0.1f, 0.05f);
        int c = addcurvepoly(p, cs.n, v.data(), 0, cs.tolerance);
        if (cs.curve == -1) {
            EXPECT_EQ(c, -1) << cs.n;
            EXPECT_EQ(p->cnum, 0);
        } else {
            ASSERT_GE(c, 0);
            std::vector<int> k = walk(p, c);
            ASSERT_EQ((int)k.size(), cs.curve) << cs.n;
            for (int i = 0; i < cs.curve; i++)
                for (int j = 0; j < 3; j++) {
                    EXPECT_EQ(p->knots[k[i]].pos[j], v[3 * i + j]);
                    EXPECT_EQ(p->knots[k[i]].h1[j], v[3 * i + j]);
                    EXPECT_EQ(p->knots[k[i]].h2[j], v[3 * i + j]);
                }
        }
        path_free(p);
    }
}

TEST(PathEdit, CollinearVerticesGiveSixteenKnots)
{
    path *p = path_new();
    std::vector<float> v = line(100, 0.01f, 0.0f);
    int c = addcurvepoly(p, 100, v.data(), 0, 0.5f);
    std::vector<int> k = walk(p, c);
    ASSERT_EQ(k.size(), 16u);
    // Vertex 0, every eighth vertex from 8 to 96, then 97..99.
    std::vector<int> at = {0};
    for (int i = 8; i <= 96; i += 8)
        at.push_back(i);
    at.insert(at.end(), {97, 98, 99});
    for (size_t i = 0; i < k.size(); i++)
        EXPECT_FLOAT_EQ(p->knots[k[i]].pos[0], v[3 * at[i]]) << i;
    EXPECT_EQ(p->knum, 16);
    path_free(p);
}

TEST(PathEdit, FittedCurvesStayWithinTolerance)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> turn(-0.3f, 0.3f);
    for (int trial = 0; trial < 14; trial++) {
        // A smooth wandering polyline: the heading changes a little per
        // vertex. The last two are long enough for windows far past 16
        // vertices.
        int n = trial < 12 ? 40 + (int)(rng() % 160) : 3000;
        std::vector<float> v;
        float x = 0, y = 0, heading = 0, bend = turn(rng);
        for (int i = 0; i < n; i++) {
            v.insert(v.end(), {x, y, 0.0f});
            if (i % 25 == 0)
                bend = turn(rng) * 0.2f;
            heading += bend;
            x += 0.02f * std::cos(heading);
            y += 0.02f * std::sin(heading);
        }
        float tolerance = 0.05f + 0.1f * (float)(trial % 4);
        path *p = path_new();
        int c = addcurvepoly(p, n, v.data(), 0, tolerance);
        ASSERT_GE(c, 0);
        const int per = n > 1000 ? 200 : 2000;
        std::vector<pt> s = dense(p, c, per);
        // The largest gap between neighbouring samples bounds the error of
        // measuring by samples.
        double gap = 0;
        for (size_t i = 1; i < s.size(); i++)
            gap = std::max(gap, std::hypot(s[i][0] - s[i - 1][0], s[i][1] - s[i - 1][1]));
        for (int i = 0; i < n; i++)
            EXPECT_LE(nearest(s, v[3 * i], v[3 * i + 1]), tolerance * 0.01 + gap) << trial << " vertex " << i;
        EXPECT_LT(p->knum, n) << "fitting removed no knots";
        path_free(p);
    }
}

namespace {

// Ordinary drawings as a DXF holds them: n vertices along a shape of about
// 100 units.
std::vector<float> shape(int kind, int n)
{
    std::vector<float> v;
    for (int i = 0; i < n; i++) {
        const double t = (double)i / (n - 1), a = 2 * M_PI * t;
        double x = 0, y = 0;
        switch (kind) {
        case 0: x = 50 * std::cos(a), y = 50 * std::sin(a); break;              // circle
        case 1: x = 80 * std::cos(a), y = 30 * std::sin(a); break;              // ellipse
        case 2: x = 5 * a * std::cos(4 * a), y = 5 * a * std::sin(4 * a); break; // spiral
        case 3: x = 100 * t, y = 5 * std::sin(6 * a); break;                    // wave
        case 4: {                                                              // star outline
            const double r = (i * 10 / n) % 2 ? 20 : 50;
            x = r * std::cos(a), y = r * std::sin(a);
            break;
        }
        default: x = 100 * t, y = 0.001 * std::sin(40 * a) + (t > 0.5 ? 30 * (t - 0.5) : 0); // bend
        }
        v.insert(v.end(), {(float)x, (float)y, 0.0f});
    }
    return v;
}

} // namespace

// On ordinary drawings the fit makes the curves the window-by-window scan
// made: the same knots, the same handles, from short polylines (every
// window tried) to long ones whose windows reach past 16 vertices.
TEST(PathEdit, FitMakesTheCurvesOfTheWindowByWindowScan)
{
    struct Case {
        const char *name;
        int kind, n;
    };
    const Case cases[] = {
        {"circle", 0, 100}, {"circle", 0, 2000}, {"ellipse", 1, 1200}, {"spiral", 2, 3000},
        {"wave", 3, 1500},  {"star", 4, 1000},   {"bend", 5, 400},
    };
    // The DXF reader's tolerances for a drawing of 100 units, and a coarse one.
    for (float tolerance : {0.005f, 0.02f, 2.0f})
        for (const Case &cs : cases) {
            SCOPED_TRACE(std::string(cs.name) + " of " + std::to_string(cs.n) + " at " + std::to_string(tolerance));
            std::vector<float> v = shape(cs.kind, cs.n);
            path *p = path_new(), *q = path_new();
            const int c = addcurvepoly(p, cs.n, v.data(), 0, tolerance);
            const int d = pathfitref::addcurvepoly(q, cs.n, v.data(), 0, tolerance);
            std::vector<int> a = walk(p, c), b = walk(q, d);
            ASSERT_EQ(a.size(), b.size());
            for (size_t i = 0; i < a.size(); i++) {
                const knot &x = p->knots[a[i]], &y = q->knots[b[i]];
                ASSERT_EQ(0, memcmp(x.pos, y.pos, sizeof(x.pos))) << "knot " << i;
                ASSERT_EQ(0, memcmp(x.h1, y.h1, sizeof(x.h1))) << "knot " << i;
                ASSERT_EQ(0, memcmp(x.h2, y.h2, sizeof(x.h2))) << "knot " << i;
            }
            path_free(p);
            path_free(q);
        }
}

namespace {

// The samples the fit is defined over: chord-length parameters and three
// extra samples on each interval.
struct fitsample {
    double u, x, y;
};

std::vector<fitsample> fitsamples(const std::vector<float> &v)
{
    int n = (int)v.size() / 3;
    std::vector<double> u(n, 0.0);
    for (int i = 1; i < n; i++)
        u[i] = u[i - 1] + std::hypot(v[3 * i] - v[3 * i - 3], v[3 * i + 1] - v[3 * i - 2]);
    std::vector<fitsample> s;
    for (int i = 0; i < n; i++) {
        u[i] /= u[n - 1];
        s.push_back({u[i], v[3 * i], v[3 * i + 1]});
        if (i > 0)
            for (double f : {0.333, 0.666, 0.999})
                s.push_back({u[i - 1] + f * (u[i] - u[i - 1]), v[3 * i - 3] + f * (v[3 * i] - v[3 * i - 3]),
                             v[3 * i - 2] + f * (v[3 * i + 1] - v[3 * i - 2])});
    }
    return s;
}

double residual(const std::vector<fitsample> &s, const float c[4][3])
{
    double sum = 0;
    for (const fitsample &q : s) {
        pt p = cubic(c[0], c[1], c[2], c[3], q.u);
        sum += (p[0] - q.x) * (p[0] - q.x) + (p[1] - q.y) * (p[1] - q.y);
    }
    return sum;
}

} // namespace

TEST(PathEdit, FitIsALeastSquaresMinimum)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int trial = 0; trial < 20; trial++) {
        int n = 3 + (int)(rng() % 12);
        std::vector<float> v;
        for (int i = 0; i < n; i++)
            v.insert(v.end(), {(float)i * 0.3f + u(rng) * 0.1f, std::sin((float)i * 0.5f) + u(rng) * 0.1f, 0.0f});
        float c[4][3];
        path_fitpoly(n, v.data(), c);
        EXPECT_EQ(c[0][0], v[0]);
        EXPECT_EQ(c[3][1], v[3 * n - 2]);
        std::vector<fitsample> s = fitsamples(v);
        double base = residual(s, c);
        for (int handle : {1, 2})
            for (int axis : {0, 1})
                for (float d : {-1e-4f, 1e-4f}) {
                    float moved[4][3];
                    memcpy(moved, c, sizeof(c));
                    moved[handle][axis] += d;
                    EXPECT_GE(residual(s, moved), base * (1 - 1e-9)) << trial << " P" << handle << " axis " << axis;
                }
    }
}

TEST(PathEdit, CoincidentPointsPutHandlesOnTheEnds)
{
    std::vector<float> v = {0.25f, -0.5f, 1.0f, 0.25f, -0.5f, 1.0f, 0.25f, -0.5f, 1.0f};
    float c[4][3];
    path_fitpoly(3, v.data(), c);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(c[i][0], 0.25f) << i;
        EXPECT_EQ(c[i][1], -0.5f) << i;
        EXPECT_TRUE(std::isfinite(c[i][2]));
    }
    // A curve fitted through a polyline that stops and turns back on
    // itself stays finite too.
    path *p = path_new();
    std::vector<float> w(3 * 12, 0.0f);
    int c2 = addcurvepoly(p, 12, w.data(), 0, 1.0f);
    for (int k : walk(p, c2))
        for (int j = 0; j < 3; j++)
            ASSERT_TRUE(std::isfinite(p->knots[k].h1[j]) && std::isfinite(p->knots[k].h2[j]));
    path_free(p);
}

namespace {

// An S-shaped open curve of three knots.
path *scurve(int *c)
{
    path *p = path_new();
    *c = path_newcurve(p);
    const float pts[3][3] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}};
    for (auto &q : pts)
        path_prependknot(p, *c, q);
    std::vector<int> k = walk(p, *c);
    p->knots[k[0]].h2[0] = 0.5f, p->knots[k[0]].h2[1] = -0.4f;
    p->knots[k[1]].h1[0] = 0.4f, p->knots[k[1]].h1[1] = 1.3f;
    p->knots[k[1]].h2[0] = 1.6f, p->knots[k[1]].h2[1] = 0.7f;
    p->knots[k[2]].h1[0] = 1.7f, p->knots[k[2]].h1[1] = -0.5f;
    return p;
}

} // namespace

TEST(PathEdit, InsertionKeepsTheShape)
{
    const float clicks[][3] = {{0.3f, 0.2f, 0}, {0.9f, 1.5f, 0}, {1.8f, 0.4f, 0}, {-5, -5, 0}};
    for (auto &click : clicks) {
        int c;
        path *p = scurve(&c);
        std::vector<int> before = walk(p, c);
        // The original segments, kept for comparison.
        std::vector<knot> orig;
        for (int k : before)
            orig.push_back(p->knots[k]);
        int seg = click[0] < 1.0f ? 0 : 1;
        int k = path_insertcurveknot(p, c, before[seg], click);
        ASSERT_GE(k, 0);
        std::vector<int> after = walk(p, c);
        ASSERT_EQ(after.size(), 4u);
        EXPECT_EQ(after[seg + 1], k);
        const knot &a = orig[seg], &b = orig[seg + 1];
        // Where the knot lies on the original segment: a fine search.
        double t0 = 0, best = 1e300;
        for (int i = 0; i <= 200000; i++) {
            pt q = cubic(a.pos, a.h2, b.h1, b.pos, i / 200000.0);
            double d = std::hypot(q[0] - p->knots[k].pos[0], q[1] - p->knots[k].pos[1]);
            if (d < best)
                best = d, t0 = i / 200000.0;
        }
        EXPECT_LT(best, 1e-5);
        const knot &na = p->knots[after[seg]], &nk = p->knots[k], &nb = p->knots[after[seg + 2]];
        for (int i = 0; i <= 50; i++) {
            double s = i / 50.0;
            pt o1 = cubic(a.pos, a.h2, b.h1, b.pos, t0 * s);
            pt n1 = cubic(na.pos, na.h2, nk.h1, nk.pos, s);
            pt o2 = cubic(a.pos, a.h2, b.h1, b.pos, t0 + (1 - t0) * s);
            pt n2 = cubic(nk.pos, nk.h2, nb.h1, nb.pos, s);
            EXPECT_NEAR(n1[0], o1[0], 1e-5);
            EXPECT_NEAR(n1[1], o1[1], 1e-5);
            EXPECT_NEAR(n2[0], o2[0], 1e-5);
            EXPECT_NEAR(n2[1], o2[1], 1e-5);
        }
        path_free(p);
    }
}

TEST(PathEdit, InsertionRefusals)
{
    testlog_capture log;
    int c;
    path *p = scurve(&c);
    std::vector<int> k = walk(p, c);
    const float at[3] = {5, 5, 0};
    int knum = p->knum;
    // After the head: reported, nothing taken.
    EXPECT_EQ(path_insertcurveknot(p, c, k[2], at), -1);
    EXPECT_TRUE(log.contains("path_insertcurveknot: previous knot next == NULL!"));
    // A knotless curve, a knot that is not in use, a curve that is not.
    int empty = path_newcurve(p);
    EXPECT_EQ(path_insertcurveknot(p, empty, -1, at), -1);
    EXPECT_EQ(path_insertcurveknot(p, c, 200, at), -1);
    EXPECT_EQ(path_insertcurveknot(p, 20, -1, at), -1);
    EXPECT_EQ(p->knum, knum);
    EXPECT_EQ(walk(p, c), k);
    EXPECT_EQ(p->curves[empty].head, -1);
    EXPECT_EQ(p->curves[empty].tail, -1);
    // Before the tail: the point itself becomes the new tail.
    int t = path_insertcurveknot(p, c, -1, at);
    ASSERT_GE(t, 0);
    EXPECT_EQ(p->curves[c].tail, t);
    EXPECT_EQ(p->knots[t].next, k[0]);
    EXPECT_EQ(p->knots[k[0]].prev, t);
    EXPECT_EQ(p->knots[t].pos[0], 5.0f);
    path_free(p);
}

namespace {

// Two open curves along x: dst 0..2 and src starting at start, three knots
// each one apart; every knot's handles are pos -/+ (0.1, 0.2) so handle
// swaps show.
path *twocurves(float start, int *src, int *dst)
{
    path *p = path_new();
    *dst = path_newcurve(p);
    *src = path_newcurve(p);
    for (int i = 0; i < 3; i++) {
        float a[3] = {(float)i, 0, 0}, b[3] = {start + (float)i, 0, 0};
        int ka = path_prependknot(p, *dst, a);
        int kb = path_prependknot(p, *src, b);
        for (int k : {ka, kb}) {
            p->knots[k].h1[0] -= 0.1f, p->knots[k].h1[1] -= 0.2f;
            p->knots[k].h2[0] += 0.1f, p->knots[k].h2[1] += 0.2f;
        }
    }
    return p;
}

std::vector<float> xs(const path *p, int c)
{
    std::vector<float> x;
    for (int k : walk(p, c))
        x.push_back(p->knots[k].pos[0]);
    return x;
}

} // namespace

TEST(PathEdit, JoinModes)
{
    struct Case {
        int mode;
        float start;             // source's first x
        std::vector<float> xs;   // destination after the join
        bool swapped;            // copied knots have h1 and h2 exchanged
    };
    const Case cases[] = {
        {0, 3, {0, 1, 2, 3, 4, 5}, false},
        {1, 3, {0, 1, 2, 5, 4, 3}, true},
        {2, -3, {-1, -2, -3, 0, 1, 2}, true},
        {3, -3, {-3, -2, -1, 0, 1, 2}, false},
    };
    for (const Case &cs : cases) {
        int src, dst;
        path *p = twocurves(cs.start, &src, &dst);
        ASSERT_EQ(path_appendcurves(p, src, dst, cs.mode, 1e-6f), 1) << cs.mode;
        EXPECT_EQ(xs(p, dst), cs.xs) << cs.mode;
        EXPECT_EQ(xs(p, src).size(), 3u) << "the source stays";
        for (int k : walk(p, dst)) {
            const knot &n = p->knots[k];
            bool copied = n.pos[0] < 0 || n.pos[0] > 2;
            float h1dy = n.h1[1] - n.pos[1];
            EXPECT_FLOAT_EQ(h1dy, copied && cs.swapped ? 0.2f : -0.2f) << cs.mode << " x " << n.pos[0];
        }
        EXPECT_EQ(p->knum, 9);
        path_free(p);
    }
}

TEST(PathEdit, JoinMergesACoincidentEnd)
{
    int src, dst;
    path *p = twocurves(2, &src, &dst);
    int head = p->curves[dst].head;
    int first = p->curves[src].tail;
    p->knots[first].h2[0] = 7, p->knots[first].h2[1] = 8;
    ASSERT_EQ(path_appendcurves(p, src, dst, 0, 1e-6f), 1);
    EXPECT_EQ(xs(p, dst), (std::vector<float>{0, 1, 2, 3, 4}));
    // The shared point is not duplicated: its outgoing handle is the
    // source's.
    EXPECT_EQ(walk(p, dst)[2], head);
    EXPECT_EQ(p->knots[head].h2[0], 7.0f);
    EXPECT_EQ(p->knots[head].h2[1], 8.0f);
    path_free(p);
}

TEST(PathEdit, JoinRefusals)
{
    struct Case {
        const char *what;
        int mode;
        int closesrc, closedst;
        bool self;
    };
    const Case cases[] = {
        {"closed source", 0, 1, 0, false}, {"closed destination", 0, 0, 1, false}, {"mode 4", 4, 0, 0, false},
        {"mode -1", -1, 0, 0, false},      {"a curve onto itself", 0, 0, 0, true},
    };
    for (const Case &cs : cases) {
        int src, dst;
        path *p = twocurves(3, &src, &dst);
        p->curves[src].closed = cs.closesrc;
        p->curves[dst].closed = cs.closedst;
        int knum = p->knum;
        EXPECT_EQ(path_appendcurves(p, cs.self ? dst : src, dst, cs.mode, 0.0f), 0) << cs.what;
        EXPECT_EQ(xs(p, dst), (std::vector<float>{0, 1, 2})) << cs.what;
        EXPECT_EQ(p->knum, knum) << cs.what;
        path_free(p);
    }
    // The same knot at both chosen ends (a knot shared by two curves).
    testlog_capture log;
    int src, dst;
    path *p = twocurves(3, &src, &dst);
    int shared = p->curves[dst].head;
    p->curves[src].tail = shared;
    EXPECT_EQ(path_appendcurves(p, src, dst, 0, 0.0f), 0);
    EXPECT_TRUE(log.contains("SRC/DEST KNOTS!!!"));
    path_free(p);
    // A knotless source joins as nothing.
    p = twocurves(3, &src, &dst);
    int empty = path_newcurve(p);
    EXPECT_EQ(path_appendcurves(p, empty, dst, 0, 0.0f), 1);
    EXPECT_EQ(xs(p, dst), (std::vector<float>{0, 1, 2}));
    path_free(p);
}

TEST(PathEdit, ReductionRespectsItsCap)
{
    struct Case {
        int knots;
        float maxarea;
        int most;
    };
    const Case cases[] = {{3, 1e9f, 0}, {10, 1e9f, 5}, {10, 0.0f, 0}, {40, 1e9f, 20}};
    for (const Case &cs : cases) {
        path *p = path_new();
        std::vector<float> v;
        for (int i = 0; i < cs.knots; i++)
            v.insert(v.end(), {(float)i, std::sin((float)i), 0.0f});
        int c = addcurvepoly(p, cs.knots, v.data(), 0, 0.0f);
        int removed = path_reduceknots(p, c, cs.maxarea);
        EXPECT_LE(removed, cs.most) << cs.knots;
        if (cs.maxarea == 0.0f || cs.knots < 4)
            EXPECT_EQ(removed, 0);
        else
            EXPECT_GT(removed, 0);
        std::vector<int> k = walk(p, c);
        EXPECT_EQ((int)k.size(), cs.knots - removed);
        EXPECT_EQ(p->knum, cs.knots - removed);
        // The ends stay.
        EXPECT_EQ(p->knots[k.front()].pos[0], 0.0f);
        EXPECT_EQ(p->knots[k.back()].pos[0], (float)(cs.knots - 1));
        path_free(p);
    }
}

// Reduction picks, among all interior knots, the one whose removal costs
// least, the first along the curve among equals: the knots left and their
// handles are compared bit for bit with what the search over the whole
// curve for each knot left on the same curves (recorded from it): wavy with
// detail, straight, where every knot costs the same, and detail only, where
// the limit stops it early.
TEST(PathEdit, ReductionKeepsTheKnotsOfTheCheapestFirstSearch)
{
    struct Case {
        const char *what;
        int knots;
        float wave, detail, maxarea;
        int removed;
        uint64_t hash; // FNV-1a of the remaining knots' positions and handles
    };
    const Case cases[] = {
        {"wavy", 3000, 0.2f, 0.001f, 0.00025f, 2933, 0xfec2b6badc941c54ull},
        {"straight", 600, 0.0f, 0.0f, 1e-6f, 597, 0x0d6fcd228d1ee871ull},
        {"fine detail only", 2000, 0.0f, 0.01f, 1e-7f, 15, 0xdcd7d48d269da96eull},
    };
    for (const Case &cs : cases) {
        path *p = path_new();
        const int c = path_newcurve(p);
        for (int k = 0; k < cs.knots; k++) {
            const float x = -0.5f + (float)k / (float)cs.knots;
            const float v[3] = {x, cs.wave * std::sin(40.0f * x) + cs.detail * std::sin(3000.0f * x), 0.0f};
            path_prependknot(p, c, v);
        }
        int removed = 0;
        for (int r = path_reduceknots(p, c, cs.maxarea); r > 0; r = path_reduceknots(p, c, cs.maxarea))
            removed += r;
        uint64_t hash = 1469598103934665603ull;
        for (int k : walk(p, c))
            for (const float *f : {p->knots[k].pos, p->knots[k].h1, p->knots[k].h2})
                for (int i = 0; i < 3; i++) {
                    uint32_t bits;
                    memcpy(&bits, &f[i], 4);
                    for (int b = 0; b < 4; b++)
                        hash = (hash ^ ((bits >> (8 * b)) & 0xFF)) * 1099511628211ull;
                }
        EXPECT_EQ(removed, cs.removed) << cs.what;
        EXPECT_EQ(hash, cs.hash) << cs.what;
        EXPECT_EQ((int)walk(p, c).size(), cs.knots - removed) << cs.what;
        path_free(p);
    }
}

TEST(PathEdit, NearestCurveAndPointAtLength)
{
    path *p = path_new();
    std::vector<float> a = line(3, 1.0f, 0.0f);             // y = 0, x 0..2
    std::vector<float> b = {0, 1, 0, 2, 1, 0};             // y = 1, x 0..2
    int ca = addcurvepoly(p, 3, a.data(), 0, 0.0f);
    int cb = addcurvepoly(p, 2, b.data(), 0, 0.0f);
    struct Case {
        float x, y;
        int coarse, selected;
        int curve, knot; // knot: index along the curve's walk
        float distance;
    };
    p->csel[cb >> 3] |= (uint8_t)(1 << (cb & 7));
    const Case cases[] = {
        {1.5f, 0.2f, 0, 0, ca, 1, 0.2f},
        {0.5f, 0.9f, 1, 0, cb, 0, 0.1f},
        {1.5f, 0.1f, 0, 1, cb, 0, 0.9f},
    };
    for (const Case &cs : cases) {
        float pt2[2] = {cs.x, cs.y}, d = -1;
        int k = -1;
        EXPECT_EQ(path_nearestcurve(p, pt2, cs.coarse, cs.selected, &d, &k), cs.curve);
        EXPECT_EQ(k, walk(p, cs.curve)[cs.knot]);
        EXPECT_NEAR(d, cs.distance, 1e-4);
    }
    // Point at half the length of a straight curve: its midpoint, within
    // half a length sample (1,000 per segment, here up to 0.003 long).
    float out[3], dir[3];
    path_pointatlength(out, p, cb, 0.5f, 1.0f, dir);
    EXPECT_NEAR(out[0], 1.0f, 0.0016);
    EXPECT_NEAR(out[1], 1.0f, 1e-6);
    EXPECT_GT(dir[0], 0.0f);
    path_pointatlength(out, p, ca, 1.0f, 1.0f, nullptr);
    EXPECT_EQ(out[0], 2.0f);
    path_free(p);
    path *none = path_new();
    float q[2] = {0, 0};
    EXPECT_EQ(path_nearestcurve(none, q, 0, 0, nullptr, nullptr), -1);
    path_free(none);
}

// Subdivision: every segment split at its middle. The original curve's 64
// samples per segment must lie on the new halves at t' = 2t and 2t - 1; an
// open curve of n knots gets 2n - 1, a closed one of n corners (n + 1 knots,
// the last on the first) 2n corners; degenerate curves add no NaN.
TEST(PathEdit, SubdivisionKeepsTheShape)
{
    std::mt19937 rng(66);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    struct Case {
        const char *what;
        int corners;
        bool closed;
        int knotsafter;
    } const cases[] = {
        {"open, 5 knots", 5, false, 9},
        {"open, 2 knots", 2, false, 3},
        {"closed square, 4 corners", 4, true, 9},
        {"one knot", 1, false, 1},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.what);
        path *p = path_new();
        int c = path_newcurve(p);
        std::vector<std::array<float, 3>> first;
        for (int i = 0; i < cs.corners + (cs.closed ? 1 : 0); i++) {
            float v[3] = {u(rng), u(rng), 0};
            if (cs.closed && i == cs.corners)
                v[0] = p->knots[p->curves[c].tail].pos[0], v[1] = p->knots[p->curves[c].tail].pos[1];
            int k = path_prependknot(p, c, v);
            for (int a = 0; a < 2; a++) {
                p->knots[k].h1[a] = v[a] + 0.1f * u(rng);
                p->knots[k].h2[a] = v[a] + 0.1f * u(rng);
            }
        }
        p->curves[c].closed = cs.closed;
        std::vector<int> before = walk(p, c);
        std::vector<knot> old;
        for (int k : before)
            old.push_back(p->knots[k]);
        path_subdivide(p, c);
        std::vector<int> after = walk(p, c);
        ASSERT_EQ((int)after.size(), cs.knotsafter);
        for (size_t s = 0; s + 1 < old.size(); s++) {
            const knot &a = old[s], &b = old[s + 1];
            const knot &m0 = p->knots[after[2 * s]], &m = p->knots[after[2 * s + 1]],
                       &m1 = p->knots[after[2 * s + 2]];
            for (int j = 0; j <= 64; j++) {
                double t = (double)j / 64.0;
                pt want = cubic(a.pos, a.h2, b.h1, b.pos, t);
                pt got = t <= 0.5 ? cubic(m0.pos, m0.h2, m.h1, m.pos, 2.0 * t)
                                  : cubic(m.pos, m.h2, m1.h1, m1.pos, 2.0 * t - 1.0);
                EXPECT_NEAR(got[0], want[0], 1e-6);
                EXPECT_NEAR(got[1], want[1], 1e-6);
            }
        }
        if (cs.closed) {
            const float *tail = p->knots[after.front()].pos, *head = p->knots[after.back()].pos;
            EXPECT_EQ(tail[0], head[0]);
            EXPECT_EQ(tail[1], head[1]);
        }
        path_free(p);
    }
}

TEST(PathEdit, SubdivisionOfDegenerateCurves)
{
    path *p = path_new();
    int c = path_newcurve(p);
    const float v[3] = {0.1f, 0.2f, 0};
    for (int i = 0; i < 3; i++)
        path_prependknot(p, c, v);
    EXPECT_EQ(path_subdivide(p, c), 2);
    for (int k : walk(p, c))
        for (int a = 0; a < 3; a++) {
            EXPECT_EQ(p->knots[k].pos[a], v[a]);
            EXPECT_EQ(p->knots[k].h1[a], v[a]);
        }
    int empty = path_newcurve(p);
    EXPECT_EQ(path_subdivide(p, empty), 0);
    EXPECT_EQ(path_subdivide(p, 999), 0) << "no such curve";
    path_free(p);
}
