// Trochoidal milling judged by the carve simulator: what its loops leave
// and what the run says of it.
#include "cam/narrow.h"
#include "sys/config.h"

#include "carvetest.h"
#include "gentest.h"
#include "testlog.h"

#include <array>
#include <cmath>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

// 2D trochoidal milling cuts only where its loops fit: a slot, a gap or a
// ring wider than the tool but narrower than a loop of the tool's radius
// plus the stepover is left as deep as it was. The carve simulator judges
// the run: the count the run reports equals the regions it shows uncut, and
// of those, the ones the tool's own centre fits are told as wanting a
// straight pass. A comb of slots 2 to 8 mm off a wide pocket, a 6.1 mm gap
// round an island and a 0.32 inch ring groove, 6 mm deep, with a 6 mm flat
// end mill and a 2 mm stepover; metric and inch projects.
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

// A plate of W x H millimetres and 6 mm deep, cut through where hollow
// says (millimetres from its front left corner), at px millimetres a
// pixel, installed as the canvas of a metric or an inch project.
template <class Hollow>
carve_canvas hollowplate(double W, double H, double px, bool metric, Hollow hollow)
{
    const double unit = metric ? 1.0 : 1.0 / 25.4;
    const int w = (int)std::lround(W / px), h = (int)std::lround(H / px);
    const float size[3] = {(float)(W * unit), (float)(H * unit), (float)(6 * unit)};
    const float frac[3] = {0, 0, 1};
    carve_canvas cv = carve_makecanvas(w, h, size, frac, [&](double u, double v) {
        return hollow(u * W, (1 - v) * H) ? 0.0 : 1.0;
    });
    project.units = metric ? 2 : 1;
    project.scale = metric ? 1.0f / 25.4f : 1.0f;
    GenTest::setcanvas(cv.field, w, h, size, frac, project.scale);
    return cv;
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
            const int w = cv.w, h = cv.h;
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
            carve_grid carved = cv.grid(cv.top());
            if (op.toolpath >= 0)
                carve_run(carved, carve_flat(6 * unit), carve_frommoves(op.toolpath));
            // Uncut: a hollow pixel the cutter left more than half the depth
            // above its floor. A loop of the tool's radius and the stepover
            // rounds a corner, and leaves a cusp on a wall between two loops,
            // of at most (1 - pi/4) (r + S)^2; a feature is a region of more
            // than twice that.
            const double floor = -6 * unit, loop = 5 * unit;
            std::vector<uint8_t> uncut((size_t)w * h, 0);
            for (int j = 0; j < h; j++)
                for (int i = 0; i < w; i++)
                    uncut[(size_t)j * w + i] =
                        cv.field[(size_t)j * w + i] < 0.5f && carved.at(i, j) > floor + 3 * unit;
            const double fillet = 2 * (1 - M_PI / 4) * loop * loop / (carved.px * carved.py);
            std::vector<int> region((size_t)w * h, -1);
            int features = 0;
            for (size_t seed = 0; seed < uncut.size(); seed++) {
                if (!uncut[seed] || region[seed] >= 0)
                    continue;
                std::vector<size_t> stack{seed}, members;
                region[seed] = (int)seed;
                while (!stack.empty()) {
                    const size_t k = stack.back();
                    stack.pop_back();
                    members.push_back(k);
                    const int i = (int)(k % w), j = (int)(k / w);
                    for (int dj = -1; dj <= 1; dj++)
                        for (int di = -1; di <= 1; di++) {
                            const int x = i + di, y = j + dj;
                            const size_t q = (size_t)y * w + x;
                            if (x >= 0 && y >= 0 && x < w && y < h && uncut[q] && region[q] < 0) {
                                region[q] = (int)seed;
                                stack.push_back(q);
                            }
                        }
                }
                if ((double)members.size() > fillet)
                    features++;
            }
            EXPECT_EQ(features, (int)c.left.size()) << name;
            for (const auto &p : c.left) {
                const int i = (int)(p[0] / px), j = (int)((c.size[1] - p[1]) / px);
                EXPECT_TRUE(uncut[(size_t)j * w + i]) << name << ": the feature at " << p[0] << "," << p[1];
                EXPECT_NEAR(carved.at(i, j), 0.0, 1e-6) << name << ": left as deep as it was";
            }
            const int told = (int)c.left.size();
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

// Both trochoidal types against the carve simulator: the count the run
// reports equals the features of the canvas that no feed move of its
// toolpath enters, and the count's words say which take a straight pass.
// A 6 mm flat end mill, 6 mm deep, at stepovers of 1 and 1.5 mm: slots of 4
// to 10 mm off a wide pocket, rings of 6.5, 7.5 and 9 mm and a 7 mm neck
// between two round pockets; and the rings alone, where a run whose loops
// fit none of them makes no toolpath. The 8 mm slot is exactly as wide as a
// loop at 1 mm (2 (r + S)) and the 9 mm slot and ring at 1.5 mm: a loop
// takes none of them. Metric and inch projects.
namespace {

// One feature of a canvas: its name and the part of it that only a move
// into it can cut, beyond the reach of the tool working the pocket it
// opens from (millimetres).
struct trochfeature {
    std::string name;
    std::function<bool(double x, double y)> probe;
};

// A canvas, its features, and how many of them any run leaves: at least
// those narrower than a loop at either stepover, at most all but those
// wider than a loop at both; of them, how many are narrower than the tool.
struct trochcanvas {
    const char *name;
    std::function<bool(double x, double y)> hollow;
    std::vector<trochfeature> features;
    int fewest, most, narrower;
};

constexpr double troch_slots[] = {4, 6.5, 7, 7.5, 8, 9, 10};
constexpr double troch_rings[] = {6.5, 7.5, 9};

bool trochring(double x, double y)
{
    for (int k = 0; k < 3; k++) {
        const double r = std::hypot(x - (16 + 28 * k), y - 60);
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
    return pockets || (std::fabs(x - 126) < 3.5 && y > 12 && y < 66) || trochring(x, y);
}

std::vector<trochfeature> trochringfeatures()
{
    std::vector<trochfeature> out;
    for (int k = 0; k < 3; k++)
        out.push_back({std::to_string(troch_rings[k]) + " mm ring",
                       [k](double x, double y) { return std::hypot(x - (16 + 28 * k), y - 60) < 12.5; }});
    return out;
}

std::vector<trochfeature> trochcombfeatures()
{
    std::vector<trochfeature> out;
    for (int k = 0; k < (int)std::size(troch_slots); k++) {
        const double left = trochslotleft(k), right = left + troch_slots[k];
        out.push_back({std::to_string(troch_slots[k]) + " mm slot",
                       [=](double x, double y) { return x > left && x < right && y > 30 && y < 40; }});
    }
    for (const trochfeature &f : trochringfeatures())
        out.push_back(f);
    out.push_back({"7 mm neck", [](double x, double y) { return std::fabs(x - 126) < 4 && y > 26 && y < 52; }});
    return out;
}

} // namespace

TEST_F(TrochoidalLeft, BothTypesCountWhatNoFeedMoveEnters)
{
    cfg_setf(cfg_trochoidstep, 10.0f);
    const trochcanvas canvases[] = {
        {"slots, rings and a neck", trochcomb, trochcombfeatures(), 8, 10, 1},
        {"rings alone", trochring, trochringfeatures(), 2, 3, 0},
    };
    const double W = 140, H = 80, px = 0.25; // millimetres
    const int w = (int)std::lround(W / px), h = (int)std::lround(H / px);
    for (const trochcanvas &c : canvases)
        for (const int type : {optype_trochoid25, optype_trochoid2d})
            for (const double step : {1.0, 1.5})
                for (const bool metric : {true, false}) {
                    const std::string name = std::string(c.name) + ", " + camop_typenames[type] + ", stepover " +
                                             std::to_string(step) + (metric ? ", metric" : ", inch");
                    const double unit = metric ? 1.0 : 1.0 / 25.4;
                    const carve_canvas cv = hollowplate(W, H, px, metric, c.hollow);
                    // The holder 40 mm up: the 2.5D type takes the tool's
                    // length from the top of its cut.
                    cam_settool(1, "flat 6mm", tool_cylinder, 2, 2, 6.0f, 20.0f, 0.0f, 40.0f, 20.0f);
                    resetop();
                    op.type = type;
                    op.aux[0] = type == optype_trochoid2d ? (float)(3 * unit) : 0.0f;
                    op.step = (float)(step * unit), op.z_max = op.z_doc = (float)(6 * unit);
                    op.z_safe = (float)(2 * unit);
                    op.flags = camop_anydoc;
                    op.entry = 2;
                    testlog_capture log;
                    sys_status("%s", "");
                    ASSERT_TRUE(rungenerator(nullptr, 300.0)) << name;
                    // The feed moves alone carve: a rapid only places the cutter.
                    carve_grid carved = cv.grid(cv.top());
                    if (op.toolpath >= 0) {
                        std::vector<carve_point> moves = carve_frommoves(op.toolpath);
                        for (carve_point &m : moves)
                            if (m.kind == carve_point::rapid)
                                m.kind = carve_point::start;
                        carve_run(carved, carve_flat(6 * unit), moves);
                    }
                    // A feature is entered where the cutter went into its
                    // probe at all.
                    int left = 0;
                    std::string which;
                    for (const trochfeature &f : c.features) {
                        bool entered = false;
                        for (int j = 0; j < h && !entered; j++)
                            for (int i = 0; i < w && !entered; i++) {
                                const double x = (i + 0.5) * px, y = H - (j + 0.5) * px;
                                entered = c.hollow(x, y) && f.probe(x, y) && carved.at(i, j) < cv.top() - 0.06 * unit;
                            }
                        left += !entered;
                        which += "\n  " + f.name + (entered ? ": entered" : ": left");
                    }
                    EXPECT_GE(left, c.fewest) << name << which;
                    EXPECT_LE(left, c.most) << name << which;
                    const int narrower = c.narrower;
                    const std::string said = std::to_string(left) + (left == 1 ? " feature" : " features") +
                                             " left uncut, " + std::to_string(narrower) +
                                             " narrower than the tool, " + std::to_string(left - narrower) +
                                             " too narrow for a loop but wide enough for a straight pass";
                    EXPECT_EQ(log.count(said), 2) << name << which << "\n" << sys_statustext;
                    EXPECT_NE(std::string(sys_statustext).find(said), std::string::npos)
                        << name << ": " << sys_statustext;
                    toolpath_free(op.toolpath);
                    op.toolpath = -1;
                    sys_notice n;
                    while (sys_takenotice(&n)) {
                    }
                }
}
