// Features narrower than the cutter: a 3 mm hole and a 4 mm slot in a flat
// top, beside a 14 mm pocket, cut with a 6 mm end mill by every type that
// cuts the relief. No cut goes into the hole or the slot; the run says so
// once, with a count, in the log and on the status line, and says nothing
// of the pocket it cut. A top with only the pocket gives no word at all.
// Medial-axis carving sinks its tool to each stroke's width and sets out to
// clear no hollow: it says nothing. The same count finds a channel between
// two pockets, which the tool cannot pass, and a hole and a slot in a plate
// below the top of the cuts.
#include "cam/tessellate.h"
#include "gentest.h"
#include "sys/config.h"
#include "testlog.h"

#include <array>
#include <bit>
#include <cmath>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

struct narrowcase {
    const char *name;
    int type;
    float aux[3]; // lengths in millimetres
    int found;    // features the run reports with the hole and the slot
};

const uint32_t tess0 = tess_hexagons | 2u << 16, tess1 = 3u | 2u << 16;

// Contour heights at half the 5 mm canvas.
const narrowcase cases[] = {
    {"parallel", 1, {30, 0, 0}, 2},
    {"chevron", 2, {25, 10, 10}, 2},
    {"spiral", 3, {0, 0, 0}, 2},
    {"labyrinth", 4, {0, 2, 0}, 2},
    {"medial axis", 6, {2.5f, 0, 0}, 0},
    {"offset", 7, {0, 0, 0}, 2},
    {"profiling", 8, {2.5f, 0, 0}, 2},
    {"conformal", 9, {30, 1.5f, 0}, 2},
    {"pocketing", 10, {2.5f, 0, 0}, 2},
    {"tessellated", 13, {std::bit_cast<float>(tess0), std::bit_cast<float>(tess1), 1.27f}, 2},
    {"trochoidal", 14, {0, 0, 0}, 2},
    {"trochoidal 2D", 15, {2.5f, 0, 0}, 2},
    {"drilling", 16, {2.5f, 0.05f, 0}, 2},
    {"fillet", 17, {2.5f, 0, 0}, 2},
};

} // namespace

class NarrowFeatures : public GenTest {
protected:
    // A 40 x 40 x 5 mm canvas (or that in inches, units of 25.4 mm), its
    // top at z = 0: a flat top, the pocket and, when asked, the hole and
    // the slot, all down to the bottom.
    // The canvas of height(x, y) (millimetres, 0 the bottom, 1 the top).
    template <class Height> void usecanvas(bool metric, Height height, int n = 160)
    {
        const float unit = metric ? 1.0f : 1.0f / 25.4f;
        const float size[3] = {40 * unit, 40 * unit, 5 * unit}, frac[3] = {0, 0, 1};
        std::vector<float> field((size_t)n * n, 1.0f);
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++)
                field[(size_t)j * n + i] = height((i + 0.5) * 40.0 / n, 40.0 - (j + 0.5) * 40.0 / n);
        project.units = metric ? 2 : 1;
        project.scale = metric ? 1.0f / 25.4f : 1.0f;
        setcanvas(field, n, n, size, frac, project.scale);
        cam_settool(1, "flat 6mm", tool_cylinder, 2, 2, 6.0f, 20.0f, 0.0f, 1.5f, 20.0f);
    }
    static bool hole(double x, double y) { return std::hypot(x - 10, y - 10) < 1.5; }
    static bool slot(double x, double y) { return std::fabs(x - 28) < 2 && y > 8 && y < 24; }
    void usetop(bool narrow, bool metric)
    {
        usecanvas(metric, [&](double x, double y) {
            const bool pocket = std::hypot(x - 12, y - 28) < 7;
            return pocket || (narrow && (hole(x, y) || slot(x, y))) ? 0.0f : 1.0f;
        });
    }
    // Runs c on the canvas set; the run's log and status line say that it
    // left found features (none: no word of them).
    void expectfound(const narrowcase &c, bool metric, int found, const std::string &name)
    {
        setcase(c, metric);
        testlog_capture log;
        sys_status("%s", "");
        ASSERT_TRUE(rungenerator(nullptr, 120.0)) << name;
        if (found) {
            const std::string said = std::to_string(found) + (found == 1 ? " feature" : " features") +
                                     " narrower than the tool left uncut";
            EXPECT_EQ(log.count(said), 2) << name << "\n" << log.text();
            EXPECT_NE(std::string(sys_statustext).find(": " + said), std::string::npos)
                << name << ": " << sys_statustext;
        } else {
            EXPECT_EQ(log.count("narrower than the tool"), 0) << name << "\n" << log.text();
        }
        toolpath_free(op.toolpath);
        op.toolpath = -1;
        sys_notice n;
        while (sys_takenotice(&n)) {
        }
    }
    void setcase(const narrowcase &c, bool metric)
    {
        const float unit = metric ? 1.0f : 1.0f / 25.4f;
        resetop();
        op.type = c.type;
        for (int a = 0; a < 3; a++)
            op.aux[a] = c.aux[a];
        // Contour heights and the chevron's size are lengths; the rest are not.
        if (c.type == 2 || c.type == 6 || c.type == 8 || c.type == 10 || c.type == 15 || c.type == 16 ||
            c.type == 17)
            for (int a = c.type == 2 ? 1 : 0; a < (c.type == 2 ? 3 : 1); a++)
                op.aux[a] *= unit;
        op.step = 2.0f * unit, op.z_max = 3.0f * unit, op.z_doc = 1.5f * unit, op.z_safe = 2.0f * unit;
        op.flags = camop_anydoc;
        if (c.type == 8)
            op.stock = 3.0f * unit; // the cutter's edge on the outline
    }
};

TEST_F(NarrowFeatures, EveryTypeCountsWhatItLeftUncut)
{
    cfg_setf(cfg_trochoidstep, 10.0f);
    for (const narrowcase &c : cases)
        for (const bool metric : {true, false}) {
            if (!metric && c.type != 1 && c.type != 8 && c.type != 10)
                continue;
            const std::string name = std::string(c.name) + (metric ? ", metric" : ", inch");
            for (const bool narrow : {true, false}) {
                usetop(narrow, metric);
                expectfound(c, metric, narrow ? c.found : 0, name + (narrow ? "" : ", the pocket alone"));
            }
        }
}

// Two 12 mm pockets joined by a 3 mm channel 8 mm long: the 6 mm tool clears
// both pockets and leaves the channel's middle, which the types that clear
// the hollows under a contour, and 2.5D offset milling, count once, at
// 4 pixels a millimetre and at 16.
TEST_F(NarrowFeatures, ChannelBetweenPocketsIsCounted)
{
    cfg_setf(cfg_trochoidstep, 10.0f);
    const narrowcase channel[] = {
        {"pocketing", 10, {2.5f, 0, 0}, 1},
        {"offset", 7, {0, 0, 0}, 1},
        {"trochoidal 2D", 15, {2.5f, 0, 0}, 1},
        {"profiling", 8, {2.5f, 0, 0}, 1},
    };
    // In pixels of 1/16 mm the tool's reach, 1.5 radii of 48 pixels, spans
    // more than a word of the level types' bit masks either side.
    const struct {
        bool metric;
        int pixels;
    } canvases[] = {{true, 160}, {false, 160}, {true, 640}};
    for (const narrowcase &c : channel)
        for (const auto &canvas : canvases) {
            usecanvas(
                canvas.metric,
                [](double x, double y) {
                    const bool pockets = std::hypot(x - 10, y - 20) < 6 || std::hypot(x - 30, y - 20) < 6;
                    const bool passage = x > 10 && x < 30 && std::fabs(y - 20) < 1.5;
                    return pockets || passage ? 0.0f : 1.0f;
                },
                canvas.pixels);
            expectfound(c, canvas.metric, c.found,
                        std::string(c.name) + (canvas.metric ? ", metric, " : ", inch, ") +
                            std::to_string(canvas.pixels) + " pixels");
        }
}

// The level types' count against one worked out pixel by pixel: the tool's
// centres are the hollow pixels with every pixel of the disc of its reach
// round them hollow too (beyond the canvas a wall when the cut is kept on
// it, open otherwise), and the pixels left are the hollow ones with no
// centre within 1.5 such radii, counted as 8-connected regions. Random
// hollows of slots, holes and pockets, some running off the canvas, for
// pocketing with the cut kept on the canvas and off it.
TEST_F(NarrowFeatures, LevelCountMatchesOnePixelByPixel)
{
    const int n = 120;
    const narrowcase c = {"pocketing", 10, {2.5f, 0, 0}, 0};
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> at(-2, 42), len(0.5, 9);
    for (int round = 0; round < 6; round++) {
        std::vector<std::array<double, 5>> shapes; // x, y, half width, half height, a disc when > 0
        for (int k = 0; k < 14; k++)
            shapes.push_back({at(rng), at(rng), len(rng), len(rng), (double)(rng() % 3 == 0)});
        auto hollowat = [&](double x, double y) {
            for (const auto &h : shapes)
                if (h[4] > 0 ? std::hypot(x - h[0], y - h[1]) < h[2] : std::fabs(x - h[0]) < h[2] && std::fabs(y - h[1]) < h[3])
                    return true;
            return false;
        };
        usecanvas(true, [&](double x, double y) { return hollowat(x, y) ? 0.0f : 1.0f; }, n);
        std::vector<uint8_t> hollow((size_t)n * n);
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++)
                hollow[(size_t)j * n + i] = hollowat((i + 0.5) * 40.0 / n, 40.0 - (j + 0.5) * 40.0 / n);
        for (const bool confined : {false, true}) {
            SCOPED_TRACE(std::to_string(round) + (confined ? ", kept on the canvas" : ", free"));
            // The disc of radius r as the count takes it: rows within
            // floor(r), each out to floor(sqrt(r^2 - dy^2)).
            auto within = [](float r, int dx, int dy) {
                const int rows = (int)std::floor(r);
                return std::abs(dy) <= rows &&
                       std::abs(dx) <= (int)std::floor(std::sqrt(std::max(0.0f, r * r - (float)(dy * dy))));
            };
            const float keep = 3.0f * n / 40.0f, reach = 1.5f * keep; // the 3 mm radius in pixels
            std::vector<uint8_t> centre((size_t)n * n), left((size_t)n * n);
            const int span = (int)reach + 1;
            for (int j = 0; j < n; j++)
                for (int i = 0; i < n; i++) {
                    bool fits = hollow[(size_t)j * n + i];
                    for (int dy = -span; fits && dy <= span; dy++)
                        for (int dx = -span; fits && dx <= span; dx++) {
                            if (!within(keep, dx, dy))
                                continue;
                            const int x = i + dx, y = j + dy;
                            const bool inside = x >= 0 && y >= 0 && x < n && y < n;
                            fits = inside ? hollow[(size_t)y * n + x] != 0 : !confined;
                        }
                    centre[(size_t)j * n + i] = fits;
                }
            for (int j = 0; j < n; j++)
                for (int i = 0; i < n; i++) {
                    bool out = hollow[(size_t)j * n + i] && !centre[(size_t)j * n + i];
                    for (int dy = -span; out && dy <= span; dy++)
                        for (int dx = -span; out && dx <= span; dx++) {
                            const int x = i + dx, y = j + dy;
                            if (within(reach, dx, dy) && x >= 0 && y >= 0 && x < n && y < n &&
                                centre[(size_t)y * n + x])
                                out = false;
                        }
                    left[(size_t)j * n + i] = out;
                }
            int regions = 0;
            std::vector<int> stack;
            for (size_t p0 = 0; p0 < left.size(); p0++) {
                if (!left[p0])
                    continue;
                regions++;
                left[p0] = 0;
                stack.assign(1, (int)p0);
                while (!stack.empty()) {
                    const int q = stack.back();
                    stack.pop_back();
                    for (int dy = -1; dy <= 1; dy++)
                        for (int dx = -1; dx <= 1; dx++) {
                            const int x = q % n + dx, y = q / n + dy;
                            if (x >= 0 && y >= 0 && x < n && y < n && left[(size_t)y * n + x]) {
                                left[(size_t)y * n + x] = 0;
                                stack.push_back(y * n + x);
                            }
                        }
                }
            }
            setcase(c, true);
            if (confined)
                op.flags |= camop_confine;
            testlog_capture log;
            ASSERT_TRUE(rungenerator(nullptr, 120.0));
            const std::string said = log.text();
            std::smatch m;
            const bool told = std::regex_search(said, m, std::regex("(\\d+) features? narrower than the tool left uncut"));
            EXPECT_EQ(told ? std::stoi(m[1]) : 0, regions);
            // The count waits for the frame that reports the run's end.
            char kept[256];
            cam_gentold(kept, (int)sizeof(kept));
            EXPECT_EQ(std::string(kept), told ? m.str(0) : std::string()) << said;
            toolpath_free(op.toolpath);
            op.toolpath = -1;
            sys_notice notice;
            while (sys_takenotice(&notice)) {
            }
        }
    }
}

// A groove one pixel wide along a row, from 4 to 36 mm of the 160 pixel
// canvas: its pixels lie in three words of the count's bit masks (and
// across the relief types' byte rows), and it is one feature, not one per
// word it crosses.
TEST_F(NarrowFeatures, AGrooveOneRowHighIsOneFeature)
{
    cfg_setf(cfg_trochoidstep, 10.0f);
    const narrowcase groove[] = {
        {"pocketing", 10, {2.5f, 0, 0}, 1},
        {"drilling", 16, {2.5f, 0.05f, 0}, 1},
        {"parallel", 1, {30, 0, 0}, 1},
    };
    for (const narrowcase &c : groove) {
        usecanvas(true, [](double x, double y) { return x > 4 && x < 36 && std::fabs(y - 20.125) < 0.1 ? 0.0f : 1.0f; });
        expectfound(c, true, c.found, c.name);
    }
}

// A plate 1 mm under the top of the stock with the hole and the slot through
// it: the types that clear the relief level by level from the top leave
// both, and count them.
TEST_F(NarrowFeatures, HollowsInALoweredPlateAreCounted)
{
    const narrowcase plate[] = {
        {"offset", 7, {0, 0, 0}, 2},
        {"parallel", 1, {30, 0, 0}, 2},
        {"spiral", 3, {0, 0, 0}, 2},
        {"tessellated", 13, {std::bit_cast<float>(tess0), std::bit_cast<float>(tess1), 1.27f}, 2},
    };
    for (const narrowcase &c : plate) {
        usecanvas(true, [](double x, double y) { return hole(x, y) || slot(x, y) ? 0.0f : 0.8f; });
        expectfound(c, true, c.found, c.name);
    }
}

// Raised lettering: an "8" on the floor, its two counters 3 mm across, far
// narrower than the tool. Medial-axis carving of the floor around it never
// sets out to clear them, so it says nothing of them.
TEST_F(NarrowFeatures, MedialAxisLetteringSaysNothing)
{
    const narrowcase medial = {"medial axis", 6, {2.5f, 0, 0}, 0};
    for (const bool metric : {true, false}) {
        usecanvas(metric, [](double x, double y) {
            const double a = std::hypot(x - 20, y - 15), b = std::hypot(x - 20, y - 25);
            const bool stroke = (a < 5 && a > 1.5) || (b < 5 && b > 1.5);
            return stroke ? 1.0f : 0.0f;
        });
        expectfound(medial, metric, 0, metric ? "metric" : "inch");
    }
}

// Two 2 mm square hollows whose corners touch at one pixel's corner: the
// left pixels of both are one region, counted once, by the relief count and
// by the hollow count alike (a count of side-by-side neighbours only would
// say two).
TEST_F(NarrowFeatures, HollowsTouchingAtACornerAreOneFeature)
{
    const narrowcase corner[] = {
        {"parallel", 1, {30, 0, 0}, 1},
        {"pocketing", 10, {2.5f, 0, 0}, 1},
    };
    for (const narrowcase &c : corner) {
        // The pixels are 0.25 mm: the hollows' pixels meet only at (10, 10).
        usecanvas(true, [](double x, double y) {
            const bool low = (x > 8 && x < 10 && y > 8 && y < 10) || (x > 10 && x < 12 && y > 10 && y < 12);
            return low ? 0.0f : 1.0f;
        });
        expectfound(c, true, c.found, c.name);
    }
}

// A comb of three 2 mm arms joined by a 2 mm bar, the bar along the arms'
// top or bottom, and a lone 2 mm square: the comb is one region whichever
// end its arms meet at (a count that joined the arms only where it first
// met them would say three or four), the square another.
TEST_F(NarrowFeatures, CombOfArmsIsOneFeature)
{
    const narrowcase comb[] = {
        {"parallel", 1, {30, 0, 0}, 2},
        {"pocketing", 10, {2.5f, 0, 0}, 2},
    };
    for (const narrowcase &c : comb)
        for (const bool bartop : {false, true}) {
            usecanvas(true, [bartop](double x, double y) {
                const bool arm = y > 6 && y < 18 && ((x > 6 && x < 8) || (x > 11 && x < 13) || (x > 16 && x < 18));
                const bool bar = x > 6 && x < 18 && (bartop ? y > 16 && y < 18 : y > 6 && y < 8);
                const bool square = x > 30 && x < 32 && y > 30 && y < 32;
                return arm || bar || square ? 0.0f : 1.0f;
            });
            expectfound(c, true, c.found, std::string(c.name) + (bartop ? ", bar on top" : ", bar below"));
        }
}

// A 4 mm slot running 14 mm out of the 14 mm pocket, below it or above it:
// its first few millimetres lie within the tool's reach of the pocket's
// middle and are no feature, its far end is one. The count walks the rows
// down the canvas, and each row past the pocket's edge is settled by tips
// further up or down the disc than the row before: where the tips stop
// reaching, the slot's end must still be found.
TEST_F(NarrowFeatures, SlotOutOfAPocketIsCountedAtItsEnd)
{
    const narrowcase slot[] = {
        {"parallel", 1, {30, 0, 0}, 1},
        {"spiral", 3, {0, 0, 0}, 1},
        {"pocketing", 10, {2.5f, 0, 0}, 1},
    };
    for (const narrowcase &c : slot)
        for (const bool below : {true, false}) {
            usecanvas(true, [below](double x, double y) {
                const double cy = below ? 26 : 14, end = below ? cy - 21 : cy + 21;
                const bool pocket = std::hypot(x - 20, y - cy) < 7;
                const bool arm = std::fabs(x - 20) < 2 && (below ? y > end && y < cy : y < end && y > cy);
                return pocket || arm ? 0.0f : 1.0f;
            });
            expectfound(c, true, c.found, std::string(c.name) + (below ? ", slot below" : ", slot above"));
        }
}
