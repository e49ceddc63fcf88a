// Distance-field smoothing: the half-valued edge column, fractional edge
// seeds, fields without seeds, a single row, a disc against brute-force
// Euclidean distances, the release of the result when the temporary image
// cannot be had, and every pixel of every kind of field to the bit against
// the plain one-thread sweeps (kept here as the reference), on workers,
// with and without a workspace kept between calls; and the field without
// its inside distances against the whole one.
#include "img/smooth.h"

#include "imgfixture.h"
#include "sys/mem.h"
#include "sys/thread.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

class Smooth : public ImgTest<0> {
protected:
    image *field(int w, int h, const std::vector<float> &values)
    {
        return keep(img_alloc("mask", w, h, 4, values.data()));
    }
};

// Columns left of edge are 0, the edge column holds edgevalue, the rest 1.
static std::vector<float> sm_edge(int w, int h, int edge, float edgevalue)
{
    std::vector<float> v((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            v[(size_t)y * w + x] = x < edge ? 0.0f : x == edge ? edgevalue : 1.0f;
    return v;
}

TEST_F(Smooth, EdgeColumnsSeedBothSides)
{
    struct Case {
        const char *what;
        float edgevalue;
        float inside, outside; // offsets of the distances measured from the edge column
    };
    const Case cases[] = {
        {"a 0.5 column is at distance 0 on both sides", 0.5f, 0, 0},
        {"a 0.75 column is an inside seed at 0.25 and an outside one at -0.25", 0.75f, 0.25f, -0.25f},
    };
    const int w = 11, h = 6, edge = 5;
    const float scale = 0.5f, offset = 0.25f;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        image *img = field(w, h, sm_edge(w, h, edge, c.edgevalue));
        image *out = keep(img_scalardistsmooth(img, scale, offset));
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out->name, "mask.smth");
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                int j = x - edge;
                float expect = j > 0    ? offset - scale * (j + c.inside)
                               : j < 0 ? offset + scale * (-j + c.outside)
                                       : offset - scale * c.inside;
                ASSERT_NEAR(imgfixture_at(out, x, y), expect, 1e-5f) << x << "," << y;
            }
        }
    }
}

TEST_F(Smooth, FieldsWithoutSeedsAndSingleRows)
{
    struct Case {
        const char *what;
        int w, h;
        std::vector<float> values, expect; // expect: distances before scale and offset
    };
    const float far = img_smoothfar;
    const Case cases[] = {
        {"all inside: no inside seed", 3, 2, std::vector<float>(6, 1), std::vector<float>(6, far)},
        {"all outside: no outside seed", 3, 2, std::vector<float>(6, 0), std::vector<float>(6, -far)},
        {"one row keeps its own seeds", 4, 1, {0, 0.25f, 0.75f, 1}, {-far, -0.25f, 0.25f, far}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        image *out = keep(img_scalardistsmooth(field(c.w, c.h, c.values), 2, 1));
        ASSERT_NE(out, nullptr);
        for (size_t i = 0; i < c.expect.size(); i++)
            EXPECT_FLOAT_EQ(((float *)out->pixels)[i], 1 - 2 * c.expect[i]) << "pixel " << i;
    }
}

TEST_F(Smooth, DiscMatchesBruteForceDistances)
{
    const int w = 41, h = 37;
    std::vector<float> v((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            v[(size_t)y * w + x] = std::hypot(x - 19.3, y - 17.8) < 12.5 ? 1.0f : 0.0f;
    image *out = keep(img_scalardistsmooth(field(w, h, v), 1, 0));
    ASSERT_NE(out, nullptr);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            // Distance to the nearest pixel of the other kind.
            bool in = v[(size_t)y * w + x] > 0;
            double best = 1e9;
            for (int sy = 0; sy < h; sy++)
                for (int sx = 0; sx < w; sx++)
                    if ((v[(size_t)sy * w + sx] > 0) != in)
                        best = std::min(best, std::hypot(sx - x, sy - y));
            double expect = in ? -best : best;
            ASSERT_NEAR(imgfixture_at(out, x, y), expect, 0.02) << x << "," << y;
        }
    }
}

TEST_F(Smooth, NoTemporarySlotReleasesTheResult)
{
    image *img = field(4, 4, std::vector<float>(16, 1));
    // Fill the table but for one slot: the result takes it, the temporary finds none.
    std::vector<image *> fill;
    {
        testlog_capture quiet;
        for (image *p; (p = img_alloc("fill", 1, 1, 4));)
            fill.push_back(p);
    }
    img_free(fill.back());
    fill.pop_back();
    int before = img_count;
    testlog_capture cap;
    EXPECT_EQ(img_scalardistsmooth(img, 1, 0), nullptr);
    EXPECT_TRUE(cap.contains("img_scalardistsmooth: failed to allocate temporary image"));
    EXPECT_EQ(img_count, before);
    for (image *p : fill)
        img_free(p);
}

// The plain transform: one thread, the seed's distance read at the seed, a
// whole sweep to find that nothing changes. The result the field must match.
static bool smref_try(std::vector<float> &dist, std::vector<int> &vec, int w, int h, int x, int y, int nx, int ny)
{
    int cx = x + nx, cy = y + ny;
    if (cx < 0 || cx >= w || cy < 0 || cy >= h)
        return false;
    size_t at = (size_t)y * w + x, from = (size_t)cy * w + cx;
    int vx = vec[2 * from] - nx, vy = vec[2 * from + 1] - ny;
    size_t seed = (size_t)(y - vy) * w + (x - vx);
    float d = dist[seed] + std::sqrt((float)(vx * vx + vy * vy));
    if (!(d < dist[at]))
        return false;
    dist[at] = d;
    vec[2 * at] = vx;
    vec[2 * at + 1] = vy;
    return true;
}

static bool smref_row(std::vector<float> &dist, std::vector<int> &vec, int w, int h, int y, int dir)
{
    auto pixel = [&](int x, bool rowend, std::initializer_list<std::pair<int, int>> nb) {
        float d = dist[(size_t)y * w + x];
        if (rowend ? !(d > 0.0f) : d == 0.0f)
            return false;
        bool changed = false;
        for (auto [nx, ny] : nb)
            changed |= smref_try(dist, vec, w, h, x, y, nx, ny);
        return changed;
    };
    int start = dir > 0 ? 0 : w - 1, end = dir > 0 ? w - 1 : 0;
    bool changed = pixel(start, true, {{0, -dir}, {dir, -dir}});
    for (int x = start + dir; x != end && w > 1; x += dir)
        changed |= pixel(x, false, {{-dir, 0}, {-dir, -dir}, {0, -dir}, {dir, -dir}});
    if (w > 1)
        changed |= pixel(end, true, {{-dir, 0}, {-dir, -dir}, {0, -dir}});
    for (int x = end - dir; w > 1 && x != start - dir; x -= dir)
        changed |= pixel(x, false, {{dir, 0}});
    return changed;
}

static std::vector<float> smref_distsmooth(const image *img, float scale, float offset)
{
    const int w = img->width, h = img->height;
    const size_t n = (size_t)w * h;
    const float *src = (const float *)img->pixels;
    std::vector<float> result(n, 0.0f), dist(n);
    std::vector<int> vec(2 * n);
    for (int s = -1; s <= 1; s += 2) {
        for (size_t i = 0; i < n; i++) {
            float t = s < 0 ? 1.0f - src[i] : src[i];
            dist[i] = t >= 1.0f ? 0.0f : t > 0.0f ? 0.5f - t : img_smoothfar;
            vec[2 * i] = vec[2 * i + 1] = 0;
        }
        for (bool changed = true; changed;) {
            changed = false;
            for (int y = 1; y < h; y++)
                changed |= smref_row(dist, vec, w, h, y, 1);
            for (int y = h - 2; y >= 0; y--)
                changed |= smref_row(dist, vec, w, h, y, -1);
        }
        for (size_t i = 0; i < n; i++)
            result[i] -= (float)s * std::max(dist[i], 0.0f);
    }
    for (size_t i = 0; i < n; i++)
        result[i] = result[i] * -scale + offset;
    return result;
}

class SmoothWorkers : public ImgTest<4> {
};

// A field of w x h pixels whose pixel (x, y) holds f(x, y), with its name.
struct SmoothCase {
    const char *what;
    int w, h;
    std::function<float(int, int)> f;
};

// A workspace carried through masks of one size, then another size, then
// the first again: each field as the plain sweeps make it.
TEST_F(SmoothWorkers, AWorkspaceGivesTheFieldsOfFreshMemory)
{
    const SmoothCase cases[] = {
        {"a disc", 61, 47, [](int x, int y) { return std::hypot(x - 30.2, y - 22.7) < 15 ? 1.0f : 0.0f; }},
        {"its complement, same size", 61, 47,
         [](int x, int y) { return std::hypot(x - 30.2, y - 22.7) < 15 ? 0.0f : 1.0f; }},
        {"strokes, another size", 40, 70, [](int x, int y) { return (x + 2 * y) % 17 < 2 ? 0.8f : 0.0f; }},
        {"seeds on the borders only, the first size again", 61, 47,
         [](int x, int y) { return x == 0 || y == 46 ? 0.4f : 0.0f; }},
    };
    img_smoothwork work{};
    for (const SmoothCase &c : cases) {
        SCOPED_TRACE(c.what);
        image *img = keep(imgfixture_field("mask", c.w, c.h, c.f));
        std::vector<float> expect = smref_distsmooth(img, 0.5f, 0.25f);
        image *out = keep(img_scalardistsmooth(img, 0.5f, 0.25f, &work));
        ASSERT_NE(out, nullptr);
        ASSERT_NE(work.kept, nullptr);
        ASSERT_EQ(std::memcmp(out->pixels, expect.data(), expect.size() * sizeof(float)), 0);
    }
    const uint64_t before = sys_memused();
    img_smoothworkfree(&work);
    EXPECT_EQ(work.kept, nullptr);
    EXPECT_LT(sys_memused(), before);
}

TEST_F(SmoothWorkers, EveryFieldMatchesThePlainSweepsToTheBit)
{
    std::mt19937 rng(62);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Anti-aliased discs and boxes: coverage of each pixel by 4 x 4 samples.
    auto shapes = [&](int w, int h, int count) {
        std::vector<std::array<float, 4>> s;
        for (int i = 0; i < count; i++)
            s.push_back({unit(rng) * w, unit(rng) * h, 1 + unit(rng) * w / 4, unit(rng)});
        return [s](int x, int y) {
            int hit = 0;
            for (int sy = 0; sy < 4; sy++)
                for (int sx = 0; sx < 4; sx++) {
                    float px = x + (sx + 0.5f) / 4, py = y + (sy + 0.5f) / 4;
                    for (const auto &c : s)
                        if (c[3] < 0.5f ? std::hypot(px - c[0], py - c[1]) < c[2]
                                        : std::fabs(px - c[0]) < c[2] && std::fabs(py - c[1]) < c[2] / 2) {
                            hit++;
                            break;
                        }
                }
            return hit / 16.0f;
        };
    };
    const SmoothCase cases[] = {
        {"one pixel", 1, 1, [](int, int) { return 0.25f; }},
        {"one column", 1, 9, [](int, int y) { return y == 4 ? 1.0f : 0.0f; }},
        {"one row", 9, 1, [](int x, int) { return x == 4 ? 1.0f : 0.0f; }},
        {"two rows", 7, 2, [](int x, int y) { return x == 2 && y == 1 ? 0.6f : 0.0f; }},
        {"all inside", 5, 4, [](int, int) { return 1.0f; }},
        {"all outside", 4, 5, [](int, int) { return 0.0f; }},
        {"checkerboard ties", 33, 31, [](int x, int y) { return (x / 3 + y / 3) % 2 ? 1.0f : 0.0f; }},
        {"single seeds on a grid", 64, 48, [](int x, int y) { return x % 13 == 5 && y % 11 == 3 ? 1.0f : 0.0f; }},
        {"uniform noise, out of range too", 57, 43, [&](int, int) { return unit(rng) * 1.4f - 0.2f; }},
        {"sparse noise", 90, 70, [&](int, int) { float v = unit(rng); return v < 0.97f ? 0.0f : v; }},
        {"anti-aliased shapes", 160, 120, shapes(160, 120, 12)},
        {"many small shapes", 121, 200, shapes(121, 200, 60)},
        {"thin diagonal strokes", 100, 100,
         [](int x, int y) { return std::fabs((x - 2 * y) % 37) < 1.0f ? 1.0f : (x + y) % 29 == 0 ? 0.5f : 0.0f; }},
        // Squared lengths past 2^24 are rounded to float as the plain sweeps
        // round them; shorter rows have them exact in float.
        {"one seed at the end of rows longer than 4096", 4800, 8,
         [](int x, int y) { return x == 0 && y == 0 ? 0.3f : 0.0f; }},
        {"rows just longer than the float-exact side", 2897, 4,
         [](int x, int y) { return (x == 0 && y == 0) || (x == 2896 && y == 3) ? 0.6f : 0.0f; }},
    };
    for (const SmoothCase &c : cases) {
        SCOPED_TRACE(c.what);
        image *img = keep(imgfixture_field("mask", c.w, c.h, c.f));
        for (float scale : {1.0f, -0.37f}) {
            std::vector<float> expect = smref_distsmooth(img, scale, 0.5f);
            image *out = keep(img_scalardistsmooth(img, scale, 0.5f));
            ASSERT_NE(out, nullptr);
            const float *got = (const float *)out->pixels;
            for (size_t i = 0; i < expect.size(); i++)
                ASSERT_EQ(std::memcmp(&got[i], &expect[i], sizeof(float)), 0)
                    << "pixel " << i % c.w << "," << i / c.w << ": " << got[i] << " != " << expect[i];
        }
    }
}

// Small random fields of three kinds (sparse fractional seeds, sparse
// whole seeds, half the pixels inside), seven hundred of them: rows whose
// neighbours change in one pass and must run again in the next are common
// enough here that passing one over shows.
TEST_F(SmoothWorkers, ManySmallRandomFieldsMatchThePlainSweeps)
{
    for (int seed = 0; seed < 700; seed++) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const int w = 5 + rng() % 40, h = 5 + rng() % 40, kind = seed % 3;
        const float density = unit(rng) * 0.1f;
        image *img = imgfixture_field("mask", w, h, [&](int, int) {
            const float v = unit(rng);
            return kind == 2 ? (v < 0.5f ? 1.0f : 0.0f) : v >= density ? 0.0f : kind == 0 ? unit(rng) : 1.0f;
        });
        ASSERT_NE(img, nullptr);
        std::vector<float> expect = smref_distsmooth(img, 1.0f, 0.5f);
        image *out = img_scalardistsmooth(img, 1.0f, 0.5f);
        const bool same = out && std::memcmp(out->pixels, expect.data(), expect.size() * sizeof(float)) == 0;
        img_free(out);
        img_free(img);
        ASSERT_TRUE(same) << "field " << seed << " (" << w << " x " << h << ")";
    }
}

// Tall fields whose passes run in segments side by side: a segment starts
// from its first row's done row as it was before the pass and is run again
// once the segment before it is settled. One seed at the top leaves every
// segment's first run wrong all the way down, but its rows run one after
// another (none has a nearer seed beside it before the pass); under a row of
// seeds, a column of them makes every row run in segments, each wrong all
// the way down until the one before it is settled; spread seeds let the
// second runs stop early; seeds only at the bottom leave the forward passes
// with nothing to do.
TEST_F(SmoothWorkers, PassesInSegmentsMatchThePlainSweeps)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const SmoothCase cases[] = {
        {"one seed at the top", 40, 420, [](int x, int y) { return x == 3 && y == 0 ? 0.7f : 0.0f; }},
        {"a row of seeds over a column of them", 400, 300,
         [](int x, int y) { return y == 0 ? 0.99f : x == 0 ? 0.01f : 0.0f; }},
        {"one seed at the bottom", 40, 420, [](int x, int y) { return x == 30 && y == 419 ? 1.0f : 0.0f; }},
        {"spread seeds", 90, 500, [&](int, int) { return unit(rng) < 0.002f ? unit(rng) : 0.0f; }},
        {"bands of inside and outside", 70, 450, [](int x, int y) { return (y / 37 + x / 50) % 2 ? 1.0f : 0.0f; }},
        {"half the pixels inside", 50, 300, [&](int, int) { return unit(rng) < 0.5f ? 1.0f : 0.0f; }},
    };
    for (const SmoothCase &c : cases) {
        SCOPED_TRACE(c.what);
        image *img = keep(imgfixture_field("mask", c.w, c.h, c.f));
        std::vector<float> expect = smref_distsmooth(img, 1.0f, 0.5f);
        img_smoothwork work{};
        for (int call = 0; call < 2; call++) { // the second in the arrays the first left
            image *out = keep(img_scalardistsmooth(img, 1.0f, 0.5f, &work));
            ASSERT_NE(out, nullptr);
            ASSERT_EQ(std::memcmp(out->pixels, expect.data(), expect.size() * sizeof(float)), 0) << "call " << call;
        }
        img_smoothworkfree(&work);
    }
}

// Holds every worker of the pool until release(), so that a call made
// meanwhile finds none idle, as on a loaded machine (at most 30 s).
struct smooth_heldworkers {
    static inline std::atomic<bool> gate{false};
    explicit smooth_heldworkers(int count)
    {
        gate = false;
        for (int i = 0; i < count; i++)
            sys_threadjob("held", [](void *) {
                for (int t = 0; t < 30000 && !gate.load(); t++)
                    SDL_Delay(1);
            }, nullptr);
    }
    void release()
    {
        gate = true;
        for (int t = 0; t < 30000 && sys_jobspending.load() > 0; t++)
            SDL_Delay(1);
    }
    ~smooth_heldworkers() { release(); }
};

// Big fields keep one set of arrays between calls: a call without a
// workspace leaves it behind, a workspace starting empty takes it (the
// shared set is then empty) and gives it back when released, and releasing
// it at the end returns every byte. The passes run in segments only while
// workers are idle, and each transform makes its room for them the first
// time it does, so a later call may add that room to the set: the first
// call here runs with every worker held, the second with them free, as a
// loaded machine may have it. The bytes in use then tell nothing of which
// set the workspace took; the shared set does.
TEST_F(SmoothWorkers, BigFieldsKeepOneSetOfArraysBetweenCalls)
{
    img_smoothpoolfree();
    // A small corner inside: the arrays of any field of its size, made at
    // less cost than round a wide disc.
    image *img = keep(imgfixture_field("mask", 1024, 1024, [](int x, int y) { return x + y < 40 ? 1.0f : 0.0f; }));
    const uint64_t start = sys_memused();
    smooth_heldworkers held(sys_numthreads.load());
    image *first = img_scalardistsmooth(img, 1.0f, 0.0f);
    held.release();
    ASSERT_NE(first, nullptr);
    EXPECT_GT(sys_memused(), start + 1024 * 1024 * (4 + 16)) << "the arrays stay after the call";
    EXPECT_TRUE(img_smoothpoolkept());

    img_smoothwork work{};
    image *again = img_scalardistsmooth(img, 1.0f, 0.0f, &work);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::memcmp(again->pixels, first->pixels, (size_t)1024 * 1024 * 4), 0);
    img_free(again);
    EXPECT_NE(work.kept, nullptr);
    EXPECT_FALSE(img_smoothpoolkept()) << "the workspace took the kept arrays instead of making its own";
    img_smoothworkfree(&work);
    EXPECT_EQ(work.kept, nullptr);
    EXPECT_TRUE(img_smoothpoolkept()) << "the workspace gave its arrays back";

    image *third = img_scalardistsmooth(img, 1.0f, 0.0f);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(std::memcmp(third->pixels, first->pixels, (size_t)1024 * 1024 * 4), 0);
    img_free(third);
    img_free(first);
    img_smoothpoolfree();
    EXPECT_FALSE(img_smoothpoolkept());
    EXPECT_EQ(sys_memused(), start) << "releasing the kept arrays returns every byte";
}

// Without the inside transform, a field differs from the whole one only at
// the pixels wholly on the high side that the inside distances reach: they
// keep img_smoothfar inside, and every pixel round them is the whole
// field's to the bit, their outside distances too (at most sqrt(2) for the
// eight neighbours, which the callers that leave the inside out rely on).
// A field of one row is never swept and comes out whole; the test switch
// makes every field whole.
TEST_F(SmoothWorkers, FieldsWithoutTheInsideDistancesDifferOnlyWhollyInside)
{
    std::mt19937 rng(87);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const SmoothCase cases[] = {
        {"a disc and a box with a soft edge", 160, 120,
         [](int x, int y) {
             const float disc = std::clamp(12.5f - (float)std::hypot(x - 50.3, y - 61.8), 0.0f, 1.0f);
             return std::max(disc, x > 90 && x < 140 && y > 20 && y < 100 ? (x == 91 ? 0.4f : 1.0f) : 0.0f);
         }},
        {"noise out of range", 57, 43, [&](int, int) { return unit(rng) * 1.4f - 0.2f; }},
        {"checkerboard", 33, 31, [](int x, int y) { return (x / 3 + y / 3) % 2 ? 1.0f : 0.0f; }},
        {"thin strokes", 100, 100, [](int x, int y) { return (x + 2 * y) % 23 < 3 ? 1.0f : 0.0f; }},
        {"all inside", 6, 5, [](int, int) { return 1.0f; }},
        {"one column", 1, 9, [](int, int y) { return y > 2 ? 1.0f : 0.0f; }},
        {"one row", 9, 1, [](int x, int) { return x > 2 ? 1.0f : 0.0f; }},
    };
    int reached = 0;
    for (const SmoothCase &c : cases) {
        image *img = keep(imgfixture_field("mask", c.w, c.h, c.f));
        const float *mask = (const float *)img->pixels;
        for (float scale : {1.0f, -0.37f}) {
            SCOPED_TRACE(std::string(c.what) + ", scale " + std::to_string(scale));
            const float offset = 0.5f;
            const std::vector<float> whole = smref_distsmooth(img, scale, offset);
            image *out = keep(img_scalardistsmoothoutside(img, scale, offset));
            ASSERT_NE(out, nullptr);
            const float *got = (const float *)out->pixels;
            for (int y = 0; y < c.h; y++)
                for (int x = 0; x < c.w; x++) {
                    const size_t i = (size_t)y * c.w + x;
                    if (mask[i] >= 1.0f && c.h > 1) {
                        ASSERT_EQ(got[i], img_smoothfar * -scale + offset) << x << "," << y;
                        reached += got[i] != whole[i];
                        continue;
                    }
                    ASSERT_EQ(std::memcmp(&got[i], &whole[i], sizeof(float)), 0)
                        << x << "," << y << ": " << got[i] << " != " << whole[i];
                    const bool besideinside = [&] {
                        for (int ny = std::max(y - 1, 0); ny <= std::min(y + 1, c.h - 1); ny++)
                            for (int nx = std::max(x - 1, 0); nx <= std::min(x + 1, c.w - 1); nx++)
                                if (mask[(size_t)ny * c.w + nx] >= 1.0f)
                                    return true;
                        return false;
                    }();
                    // Its outside distance, from the value less the inside seed's.
                    const float in = std::max(0.0f, mask[i] - 0.5f);
                    if (besideinside && c.h > 1)
                        ASSERT_LE(in - (offset - got[i]) / scale, std::sqrt(2.0f) + 1e-4f) << x << "," << y;
                }
            img_smoothkeepinside = true;
            image *kept = keep(img_scalardistsmoothoutside(img, scale, offset));
            img_smoothkeepinside = false;
            ASSERT_NE(kept, nullptr);
            ASSERT_EQ(std::memcmp(kept->pixels, whole.data(), whole.size() * sizeof(float)), 0);
        }
    }
    EXPECT_GT(reached, 0) << "no field had inside distances to leave out";
}
