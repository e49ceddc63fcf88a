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
#include <regex>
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

// Both trochoidal types against the carve simulator, round the loops' own
// width: a 6 mm flat end mill at a stepover of 1.5 mm sweeps loops 9 mm
// wide. One ring channel 6 mm deep to a canvas, 8.6 to 9.4 mm wide, at
// 0.2 mm a pixel with an inner radius of 5 mm and at 0.25 mm with 3 mm,
// where the 2D run's loops fit a ring narrower than a loop here and there
// and leave the pieces between them; rings of 6.5, 7.5 and 9 mm on one
// canvas; slots of 4 to 10 mm off a wide pocket, the three rings and a
// 7 mm neck between two round pockets, also at a stepover of 1 mm, where
// the 8 mm slot is exactly as wide as a loop. A 10 mm plate, the contour at
// 7 mm; metric and inch projects. The count the run tells lies between
// the pieces its feed moves leave that are surely features and those that
// may be, which on the rings are the same but on few runs. Its words say
// that none of them is narrower than the tool but the 4 mm slot, and a run
// that cuts nothing tells every feature as left besides the failure.
namespace {

// What the cut leaves, by the carve simulator: the hollow pixels the feed
// moves (a rapid only places the cutter) leave more than half the depth
// above the floor, with no cut pixel within two pixels: the run works at
// the canvas's pixels, and a line of them along a wall is no feature. A
// loop's rounding of a right angle leaves (1 - pi/4) (r + S)^2: a region
// of more than twice that is a feature and one of less than half is not,
// where the walls are smooth. A corner keeps more where the last loop
// before it stops short, which the loops' spacing along the pocket
// decides: there only a region larger than a loop's whole disc,
// pi (r + S)^2, is surely a feature.
struct trochleft {
    int certain = 0, possible = 0; // regions surely features, and those that may be
    std::string areas;             // every region's, in square millimetres
};

trochleft troch_carveleft(const carve_canvas &cv, const std::vector<uint8_t> &hollow, int slot, double unit,
                          double loop, bool cornerless)
{
    const int w = cv.w, h = cv.h;
    carve_grid carved = cv.grid(cv.top());
    if (slot >= 0) {
        std::vector<carve_point> moves = carve_frommoves(slot);
        for (carve_point &m : moves)
            if (m.kind == carve_point::rapid)
                m.kind = carve_point::start;
        carve_run(carved, carve_flat(6 * unit), moves);
    }
    const double floor = cv.top() - 6 * unit;
    std::vector<uint8_t> cut((size_t)w * h), left((size_t)w * h, 0);
    for (size_t k = 0; k < cut.size(); k++)
        cut[k] = hollow[k] && carved.z[k] <= floor + 3 * unit;
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            const size_t k = (size_t)j * w + i;
            bool near = false;
            for (int dj = -2; dj <= 2 && !near; dj++)
                for (int di = -2; di <= 2 && !near; di++) {
                    const int x = i + di, y = j + dj;
                    near = di * di + dj * dj <= 4 && x >= 0 && y >= 0 && x < w && y < h && cut[(size_t)y * w + x];
                }
            left[k] = hollow[k] && !cut[k] && !near;
        }
    const double pxarea = carved.px * carved.py / (unit * unit);
    const double corner = (1 - M_PI / 4) * loop * loop;
    trochleft out;
    std::vector<uint8_t> seen((size_t)w * h, 0);
    for (size_t seed = 0; seed < left.size(); seed++) {
        if (!left[seed] || seen[seed])
            continue;
        std::vector<size_t> stack{seed};
        seen[seed] = 1;
        size_t n = 0;
        while (!stack.empty()) {
            const size_t k = stack.back();
            stack.pop_back();
            n++;
            const int i = (int)(k % w), j = (int)(k / w);
            for (int dj = -1; dj <= 1; dj++)
                for (int di = -1; di <= 1; di++) {
                    const int x = i + di, y = j + dj;
                    const size_t q = (size_t)y * w + x;
                    if (x >= 0 && y >= 0 && x < w && y < h && left[q] && !seen[q]) {
                        seen[q] = 1;
                        stack.push_back(q);
                    }
                }
        }
        const double area = n * pxarea;
        out.certain += area > (cornerless ? 2 * corner : M_PI * loop * loop);
        out.possible += area > corner / 2;
        char text[32];
        snprintf(text, sizeof(text), " %.1f", area);
        out.areas += text;
    }
    return out;
}

// A canvas of the table: its size and pixel (millimetres), where it is
// sunk, the stepovers it is cut at, how many of the features any run
// leaves are narrower than the tool, whether it has no corner, and whether
// it is cut in an inch project too.
struct trochcanvas {
    std::string name;
    double size[2], px;
    std::function<bool(double x, double y)> hollow;
    std::vector<double> steps;
    int narrower;
    bool cornerless, inch;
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
            {1.5}, 0, true, !oncorner};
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
                        {1.5}, 0, true, true});
    canvases.push_back({"slots, rings and a neck", {140, 80}, 0.25, trochcomb, {1.0, 1.5}, 1, false, true});
    for (const trochcanvas &c : canvases)
        for (const double step : c.steps)
            for (const int type : {optype_trochoid25, optype_trochoid2d})
                for (const bool metric : {true, false}) {
                    if (!metric && !c.inch)
                        continue;
                    const std::string name = c.name + ", " + camop_typenames[type] + ", stepover " +
                                             std::to_string(step).substr(0, 3) + (metric ? ", metric" : ", inch");
                    const double unit = metric ? 1.0 : 1.0 / 25.4;
                    const carve_canvas cv = hollowplate(c.size[0], c.size[1], c.px, metric, c.hollow, 10);
                    std::vector<uint8_t> hollow((size_t)cv.w * cv.h);
                    for (int j = 0; j < cv.h; j++)
                        for (int i = 0; i < cv.w; i++)
                            hollow[(size_t)j * cv.w + i] = c.hollow((i + 0.5) * c.px, c.size[1] - (j + 0.5) * c.px);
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
                    const trochleft left = troch_carveleft(cv, hollow, op.toolpath, unit, 3 + step, c.cornerless);
                    const std::string status = sys_statustext;
                    const std::string seen = "\n  toolpath: " +
                                             (op.toolpath >= 0 ? std::to_string(toolpaths[op.toolpath].num_moves) +
                                                                     " moves"
                                                               : std::string("none")) +
                                             "\n  left (mm2):" + left.areas + "\n  status: " + status;
                    int narrower = 0;
                    const int told = troch_told(status, &narrower);
                    EXPECT_GE(told, left.certain) << name << seen;
                    EXPECT_LE(told, left.possible) << name << seen;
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
