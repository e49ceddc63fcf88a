// The working contour read as the window reads it while a generator writes
// it on another thread: the generators that take polylines off their
// contour as they go (tessellation's reset, the trochoidal generators' and
// the horizontal generator's cut-backs) run on a thread of their own, and
// every reading the window could have drawn is checked for what the
// drawing relies on.
#include "cam/startcuts.h"
#include "cam/tessellate.h"
#include "pocketingfixture.h"
#include "sys/config.h"
#include "teststock.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// What the readings of one run found.
struct wc_tally {
    uint64_t reads = 0;
    uint64_t bad = 0;   // readings that held something the window must not draw
    uint64_t falls = 0; // readings under which the writer took polylines off
};

// The cut-backs of the watched contour, held on the writer's thread (the
// contour's seam) until the reader has begun a reading of the polylines
// they take off: however the two threads are scheduled, every cut-back then
// meets a reading it must wait for. Asked and answered count the cut-backs.
struct wc_cutbacks {
    static inline const contour *watched = nullptr;
    static inline std::atomic<int> asked{0}, answered{0};
    static void seam(const contour *c, uint32_t)
    {
        if (c != watched)
            return;
        const int n = asked.fetch_add(1) + 1;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (answered.load() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }
    static bool waiting() { return asked.load() > answered.load(); }
    explicit wc_cutbacks(const contour *c)
    {
        watched = c;
        asked = answered = 0;
        cont_cuttingback = seam;
    }
    ~wc_cutbacks()
    {
        cont_cuttingback = nullptr;
        watched = nullptr;
    }
};

// One reading, as the window's drawing takes it: the polylines below the
// reading's count, back to back from the first point. Bad when their points
// pass the reading's vertex total or room, or when a count or point changes
// while the reading holds it. The window copies and lets go; this reading
// holds on while the run goes on, so that a writer that does not wait for
// it writes over what it holds: until the writer publishes more, or a
// cut-back turns the side and so waits for it, or one waits for a reading
// of its polylines to begin, or 20 ms pass; once the count fell under it,
// 500 ms, in which a writer that took polylines off without waiting writes
// its next ones over them.
bool wc_check(const camop &op, const cont_reading &r, bool *fell, std::vector<uint32_t> &counts,
              std::vector<float> &points)
{
    const contour *c = r.c;
    counts.assign(c->vertcount, c->vertcount + r.polys);
    uint64_t sum = 0;
    for (uint32_t n : counts)
        sum += n;
    if (sum > r.verts || sum > c->room)
        return false;
    points.assign(c->verts, c->verts + 3 * sum);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    *fell = false;
    for (uint32_t last = r.polys; op.generating.load() && std::chrono::steady_clock::now() < until;) {
        const cont_reading now(c);
        if (now.polys < last && !*fell) {
            *fell = true;
            until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        }
        if (now.polys > last || now.side != r.side || (!*fell && wc_cutbacks::waiting()))
            break;
        last = now.polys;
        std::this_thread::yield();
    }
    return std::memcmp(counts.data(), c->vertcount, counts.size() * sizeof(uint32_t)) == 0 &&
           std::memcmp(points.data(), c->verts, points.size() * sizeof(float)) == 0;
}

} // namespace

class WorkContour : public TrochoidTest {
protected:
    // Runs op's generator on a thread of its own and reads op's contour, as
    // the window does while it generates, until the run ends (60 s at most).
    wc_tally readwhilegenerating()
    {
        wc_tally t;
        std::vector<uint32_t> counts;
        std::vector<float> points;
        op.generating = 1;
        op.time = (float)sys_seconds();
        // The first reading begins before the run, and each next one before
        // the one before it ends: no cut-back finds the contour unread. A
        // cut-back held at the seam is let go once the next reading, begun
        // after it asked, holds the polylines it takes off.
        wc_cutbacks cutbacks(op.cont);
        auto held = std::make_unique<cont_reading>(op.cont);
        std::thread worker(camop_table[op.type].generator, (void *)&op);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (op.generating.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
            bool fell = false;
            t.bad += !wc_check(op, *held, &fell, counts, points);
            t.reads++;
            const int asked = wc_cutbacks::asked.load();
            auto next = std::make_unique<cont_reading>(op.cont);
            t.falls += fell || next->polys < held->polys;
            held = std::move(next);
            wc_cutbacks::answered.store(asked);
        }
        wc_cutbacks::answered.store(INT_MAX);
        held.reset();
        if (waitidle(10.0))
            worker.join();
        else
            worker.detach(); // the test fails below; never block the suite on it
        EXPECT_FALSE(op.generating.load()) << "the run did not end";
        return t;
    }
};

// Each generator kind on a small plate. Tessellation shows the rings of its
// tiles, then takes them all off to show its passes; the trochoidal
// generators keep each pocket's outline and axis and take its start cuts
// off again; the horizontal generator keeps each level's outlines and
// takes their offset rings off. Every reading must hold, and each run
// must have taken polylines off under one (else the case shows nothing).
TEST_F(WorkContour, ReadingsWhileGeneratorsTakePolylinesOff)
{
    struct Case {
        const char *what;
        int type;
    };
    const Case cases[] = {
        {"tessellation", optype_tessellate},
        {"2D trochoidal", optype_trochoid2d},
        {"2.5D trochoidal", optype_trochoid25},
        {"horizontal", optype_offset25},
    };
    // Two pockets side by side, the right one round an island, at the
    // floor of a 1 x 1 x 1 canvas: what one pocket's cut-back takes off,
    // the next pocket's polylines write over.
    auto twopockets = [](float x, float y) {
        const float dx = x - 0.72f, dy = y - 0.5f;
        return y > 0.15f && y < 0.85f && ((x > 0.1f && x < 0.42f) || (x > 0.5f && x < 0.9f && dx * dx + dy * dy > 0.01f));
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        resetop();
        PocketTest::SetUp();
        startcut_heading = 0.0f;
        op.type = c.type;
        if (c.type == optype_tessellate) {
            // 4 x 3 square tiles, two rings each, over a flat 32 x 32 canvas.
            setcanvas(std::vector<float>(32 * 32, 0.5f), 32, 32, canvas_size, canvas_frac);
            const uint32_t a0 = tess_quads | 2u << 16, a1 = 4u | 3u << 16;
            std::memcpy(&op.aux[0], &a0, 4);
            std::memcpy(&op.aux[1], &a1, 4);
            op.aux[2] = 0.0f;
            op.z_max = op.z_doc = 0.1f, op.dir = 1, op.step = 0.05f, op.flags = 0;
        } else {
            formulacanvas(40, twopockets);
        }
        op.cont = cont_new();
        ASSERT_NE(op.cont, nullptr);
        const wc_tally t = readwhilegenerating();
        EXPECT_GE(op.toolpath, 0);
        EXPECT_TRUE(notices().empty());
        EXPECT_GT(t.reads, 0u);
        EXPECT_EQ(t.bad, 0u) << "of " << t.reads << " readings, " << t.falls << " of them under a cut-back";
        EXPECT_GT(t.falls, 0u) << "no polylines were taken off under a reading";
        toolpath_free(op.toolpath);
        op.toolpath = -1;
        cont_free(op.cont);
        op.cont = nullptr;
    }
}
