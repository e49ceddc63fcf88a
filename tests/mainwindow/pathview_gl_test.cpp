// Node editing on the canvas in the real window, driven as a new user
// would, in one program start: a paths-layer of three curves (an SVG written
// by svgwrite) loaded through Add Layer and put in path-editing mode;
// Ctrl+A shows where the knots are, a right-click on empty canvas clears the
// selection, then a click near one curve selects it, a click on one of its
// nodes selects the node and a drag moves it (one "layer data" event, a
// golden), Ctrl+Z brings back the screen from before the drag, Delete
// removes the node and the supershape stamp puts a shape where the canvas
// is clicked (a golden). The knots are found through the element file,
// which lists every pickable knot where the last frame drew it.
#include "mainwindow/realwindow.h"

#include "mainwindow/importfixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double viewrun_startseconds = 120; // start-up under the sanitizers on a loaded machine
constexpr double viewrun_stepseconds = 90;
constexpr int viewrun_strip = 34; // the status line at the window's foot
// A point of the view below the canvas, where the user's pointer is when a
// key is pressed for the view.
constexpr int viewrun_viewx = realwindow::width / 2, viewrun_viewy = realwindow::height - 80;
// The pointer's rest over the status strip, off every panel and the view.
constexpr int viewrun_restx = realwindow::width - 240, viewrun_resty = realwindow::height - 17;
// Pixels a golden may differ by: the lines of the software renderer.
constexpr long viewrun_slack = 60;
// Snapping to the grid is on for a new user: a dragged node lands on the
// grid point nearest the pointer, at most this far from it in the view.
constexpr int viewrun_snap = 10;
// How far the node is dragged, in window pixels.
constexpr int viewrun_drag[2] = {0, -40};

// A knot as the element file lists it: "pathknot<curve>_<knot>".
struct viewrun_knot {
    int curve = -1, knot = -1;
    int x = 0, y = 0;
};

std::vector<viewrun_knot> viewrun_knots(const realwindow_elements &e)
{
    std::vector<viewrun_knot> out;
    for (const realwindow_element &i : e.items) {
        viewrun_knot k;
        if (sscanf(i.name.c_str(), "pathknot%d_%d", &k.curve, &k.knot) == 2) {
            k.x = i.cx(), k.y = i.cy();
            out.push_back(k);
        }
    }
    return out;
}

const viewrun_knot *viewrun_find(const std::vector<viewrun_knot> &knots, int curve, int knot)
{
    for (const viewrun_knot &k : knots)
        if (k.curve == curve && k.knot == knot)
            return &k;
    return nullptr;
}

std::string viewrun_where(const std::vector<viewrun_knot> &knots, const viewrun_knot &node)
{
    const viewrun_knot *m = viewrun_find(knots, node.curve, node.knot);
    return m ? "listed at " + std::to_string(m->x) + "," + std::to_string(m->y) + "; " : "not listed; ";
}

// Waits for an element file whose knots please ok; those knots.
bool viewrun_waitknots(realwindow &w, const std::function<bool(const std::vector<viewrun_knot> &)> &ok,
                       std::vector<viewrun_knot> &knots)
{
    return w.waitelements(
        [&](const realwindow_elements &e) {
            knots = viewrun_knots(e);
            return ok(knots);
        },
        viewrun_stepseconds);
}

int viewrun_curves(const std::vector<viewrun_knot> &knots)
{
    std::vector<int> seen;
    for (const viewrun_knot &k : knots)
        if (std::find(seen.begin(), seen.end(), k.curve) == seen.end())
            seen.push_back(k.curve);
    return (int)seen.size();
}

// The second curve in the element file's order: the middle one of three.
int viewrun_middlecurve(const std::vector<viewrun_knot> &knots)
{
    for (const viewrun_knot &k : knots)
        if (k.curve != knots.front().curve)
            return k.curve;
    return -1;
}

// The knots once ok holds and they stayed where they are for a second: the
// view frames a new layer in a camera flight, and knots listed during it
// are not where the view comes to rest.
bool viewrun_settled(realwindow &w, const std::function<bool(const std::vector<viewrun_knot> &)> &ok,
                     std::vector<viewrun_knot> &knots)
{
    auto same = [](const std::vector<viewrun_knot> &a, const std::vector<viewrun_knot> &b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto &p, const auto &q) {
                   return p.curve == q.curve && p.knot == q.knot && p.x == q.x && p.y == q.y;
               });
    };
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(viewrun_stepseconds);
    std::vector<viewrun_knot> earlier;
    while (std::chrono::steady_clock::now() < until) {
        if (!viewrun_waitknots(w, ok, knots))
            return false;
        if (!earlier.empty() && same(earlier, knots))
            return true;
        earlier = knots;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    w.why = "the knots never came to rest";
    return false;
}

// A straight piece between two knots on the screen. The fixture's curves
// are straight between their vertices, so the knots listed next to each
// other for one curve give the curve itself; the closing piece is taken for
// every curve, as the closed one has it.
struct viewrun_segment {
    int x0, y0, x1, y1;
};

std::vector<viewrun_segment> viewrun_segments(const std::vector<viewrun_knot> &knots)
{
    std::vector<viewrun_segment> out;
    size_t first = 0;
    for (size_t i = 0; i < knots.size(); i++) {
        const bool last = i + 1 == knots.size() || knots[i + 1].curve != knots[i].curve;
        const viewrun_knot &next = last ? knots[first] : knots[i + 1];
        out.push_back({knots[i].x, knots[i].y, next.x, next.y});
        if (last)
            first = i + 1;
    }
    return out;
}

double viewrun_distance(const viewrun_segment &s, double x, double y)
{
    const double dx = s.x1 - s.x0, dy = s.y1 - s.y0, len = dx * dx + dy * dy;
    const double t = len > 0 ? std::clamp(((x - s.x0) * dx + (y - s.y0) * dy) / len, 0.0, 1.0) : 0.0;
    return std::hypot(x - s.x0 - t * dx, y - s.y0 - t * dy);
}

// Empty canvas a click can be sure of, on the layer: of the points halfway
// between two knots of different curves (inside the curves' hull), the one
// farthest from every curve. False when it is closer than 20 pixels to one.
bool viewrun_emptypoint(const std::vector<viewrun_knot> &knots, const std::vector<viewrun_segment> &segments,
                        int out[2])
{
    double best = -1;
    for (const viewrun_knot &a : knots)
        for (const viewrun_knot &b : knots) {
            if (a.curve >= b.curve)
                continue;
            const int x = (a.x + b.x) / 2, y = (a.y + b.y) / 2;
            double d = 1e9;
            for (const viewrun_segment &s : segments)
                d = std::min(d, viewrun_distance(s, x, y));
            if (d > best)
                best = d, out[0] = x, out[1] = y;
        }
    return best >= 20;
}

// The pointer at rest over the status strip, where it hovers no element
// and the stamp previews nothing.
bool viewrun_rest(realwindow &w)
{
    return w.moveto(viewrun_restx, viewrun_resty) && w.pointerseen(viewrun_restx, viewrun_resty, 0);
}

// The pointer over the view, off the canvas, where a user's pointer is when
// a key is pressed for the view, and the keyboard focus given to the window
// under it as a window manager gives it on a click: first to the root
// window, then back, so that the program hears it come in. The program
// takes no key after it heard the focus go (SDL's focus-lost), and on a
// server without a window manager that can happen with the focus on the
// window all the time, where setting it again changes nothing.
bool viewrun_overview(realwindow &w)
{
    std::string at, root;
    if (!w.moveto(viewrun_viewx, viewrun_viewy) || !w.xdotool({"getmouselocation", "--shell"}, &at) ||
        !w.xdotool({"search", "--maxdepth", "0", ""}, &root))
        return false;
    const size_t window = at.find("WINDOW=");
    if (window == std::string::npos || root.empty()) {
        w.why = "no window under the pointer: " + at;
        return false;
    }
    const std::string id = at.substr(window + 7, at.find('\n', window) - window - 7);
    root = root.substr(0, root.find('\n'));
    if (!w.xdotool({"windowfocus", "--sync", root}) || !w.xdotool({"windowfocus", "--sync", id}))
        return false;
    // SDL reports a focus change a fifth of a second after it came.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return w.pointerseen(viewrun_viewx, viewrun_viewy, 0);
}

// A key for the view, pressed again (at most three times) when the log does
// not show its line: a loaded X server loses a key now and then. A press
// taken late but taken would be taken twice, which the checks after it see.
bool viewrun_keyagain(realwindow &w, const char *combo, const char *logged)
{
    if (!viewrun_overview(w))
        return false;
    const size_t from = w.log().size();
    for (int attempt = 0; attempt < 3; attempt++) {
        if (attempt > 0)
            printf("%s lost: pressed again\n", combo);
        if (w.key(combo) && w.waitlog(logged, 20, from))
            return true;
    }
    w.why += " (last frame " + std::to_string(w.pointer().frame) + ")";
    return false;
}

// The key, and the toolbar button that does the same when a loaded X
// server lost the key; true once the log shows the line.
bool viewrun_keyor(realwindow &w, const char *combo, const char *button, const char *logged)
{
    if (!viewrun_overview(w))
        return false;
    const size_t from = w.log().size();
    if (w.key(combo) && w.waitlog(logged, 15, from))
        return true;
    printf("%s lost: %s clicked\n", combo, button);
    return w.click(button) && w.waitlog(logged, viewrun_stepseconds, from);
}

size_t viewrun_count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// The screen into png once two screenshots half a second apart agree
// outside the masks (at most viewrun_stepseconds).
bool viewrun_still(realwindow &w, const fs::path &png, const std::vector<realwindow_rect> &masks,
                   const fs::path &folder)
{
    const fs::path earlier = folder / "earlier.png";
    if (!w.screenshot(earlier))
        return false;
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(viewrun_stepseconds);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (w.against(earlier, masks, 0, folder, [](long n) { return n == 0; })) {
            fs::copy_file(folder / "screen.png", png, fs::copy_options::overwrite_existing);
            return true;
        }
        if (std::chrono::steady_clock::now() >= until)
            return false;
        fs::copy_file(folder / "screen.png", earlier, fs::copy_options::overwrite_existing);
    }
}

} // namespace

TEST(PathViewRun, SelectDragUndoDeleteAndStamp)
{
    testfolder work{"pathviewrun"};
    const std::string folder = work.path.string();
    const std::vector<fixture_record> curves = fixtures_make(folder, {"curves", folder}, "loader_fixtures.py");
    ASSERT_EQ(curves.size(), 3u);
    realwindow_options opt;
    opt.dialogpaths = folder + "/curves.svg";
    realwindow w(opt);
    ASSERT_TRUE(w.started()) << w.why;
    ASSERT_TRUE(w.element("canvas_addlayer", viewrun_startseconds)) << w.why;
    size_t from = w.log().size();
    ASSERT_TRUE(w.click("canvas_addlayer")) << w.why;
    ASSERT_TRUE(w.click("addlayer_loadpaths")) << w.why;
    ASSERT_TRUE(w.waitlog(" paths-layer(s) (", viewrun_stepseconds, from)) << w.log().substr(from);
    if (!w.element("pathslayer_edit_enable", 5)) {
        ASSERT_TRUE(w.element("layer00", viewrun_stepseconds)) << w.why;
        ASSERT_TRUE(w.click("layer00")) << w.why;
    }
    ASSERT_TRUE(w.click("pathslayer_edit_enable")) << w.why;
    ASSERT_TRUE(w.element("paths_shapestamp", viewrun_stepseconds)) << w.why;

    // Where the curves are: Ctrl+A selects all three and their knots are
    // listed once the view has come to rest after framing the new layer.
    ASSERT_TRUE(viewrun_keyagain(w, "ctrl+a", "3 paths selected")) << w.why << w.tail();
    std::vector<viewrun_knot> all;
    ASSERT_TRUE(viewrun_settled(w, [](const std::vector<viewrun_knot> &k) { return viewrun_curves(k) == 3; }, all))
        << w.why;
    std::vector<viewrun_segment> segments = viewrun_segments(all);
    int empty[2];
    ASSERT_TRUE(viewrun_emptypoint(all, segments, empty)) << "no free canvas between the curves";
    size_t at = w.log().size();
    ASSERT_TRUE(w.clickat(empty[0], empty[1], 3)) << w.why;
    std::vector<viewrun_knot> knots;
    ASSERT_TRUE(viewrun_waitknots(w, [](const std::vector<viewrun_knot> &k) { return k.empty(); }, knots))
        << "a right-click on empty canvas lets the paths go: " << w.why << w.log().substr(at);

    // A click near the middle curve, halfway along a segment, selects it.
    const int curve = viewrun_middlecurve(all);
    std::vector<viewrun_knot> mine;
    for (const viewrun_knot &k : all)
        if (k.curve == curve)
            mine.push_back(k);
    ASSERT_GE(mine.size(), 3u);
    char line[64];
    snprintf(line, sizeof(line), "path%02d selected", curve);
    at = w.log().size();
    ASSERT_TRUE(w.clickat((mine[0].x + mine[1].x) / 2, (mine[0].y + mine[1].y) / 2)) << w.why;
    ASSERT_TRUE(w.waitlog(line, viewrun_stepseconds, at)) << w.log().substr(at);
    ASSERT_TRUE(viewrun_waitknots(
        w, [&](const std::vector<viewrun_knot> &k) { return k.size() == mine.size() && viewrun_curves(k) == 1; },
        knots))
        << "the selected curve's knots, and only those, can be picked: " << w.why;

    // A click on its second node selects the node; then it is dragged.
    const viewrun_knot node = mine[1];
    snprintf(line, sizeof(line), "node%03d selected", node.knot);
    at = w.log().size();
    ASSERT_TRUE(w.clickat(node.x, node.y)) << w.why;
    ASSERT_TRUE(w.waitlog(line, viewrun_stepseconds, at)) << w.log().substr(at);
    const std::vector<realwindow_rect> strip = {
        {0, realwindow::height - viewrun_strip, realwindow::width, viewrun_strip}};
    const fs::path before = work.path / "before.png";
    ASSERT_TRUE(viewrun_rest(w)) << w.why;
    ASSERT_TRUE(viewrun_still(w, before, strip, work.path)) << w.why;
    at = w.log().size();
    ASSERT_TRUE(w.dragat(node.x, node.y, node.x + viewrun_drag[0], node.y + viewrun_drag[1])) << w.why;
    snprintf(line, sizeof(line), "node%03d released", node.knot);
    ASSERT_TRUE(w.waitlog(line, viewrun_stepseconds, at)) << w.log().substr(at);
    ASSERT_TRUE(viewrun_waitknots(
        w,
        [&](const std::vector<viewrun_knot> &k) {
            const viewrun_knot *m = viewrun_find(k, node.curve, node.knot);
            return m && std::abs(m->x - node.x - viewrun_drag[0]) <= viewrun_snap &&
                   std::abs(m->y - node.y - viewrun_drag[1]) <= viewrun_snap;
        },
        knots))
        << "the node follows the pointer from " << node.x << "," << node.y << ": " << viewrun_where(knots, node)
        << w.why << w.tail();
    ASSERT_TRUE(viewrun_rest(w)) << w.why;
    const fs::path goldens = fs::path(KERFMILL_TESTS_DIR) / "mainwindow";
    EXPECT_TRUE(w.matches(goldens / "pathview_dragged.png", strip, 60, viewrun_slack)) << w.why;
    EXPECT_EQ(viewrun_count(w.log().substr(at), "queuing event: layer data"), 1u) << w.log().substr(at);

    // Ctrl+Z: the node is back, and the screen is the one before the drag.
    ASSERT_TRUE(viewrun_keyor(w, "ctrl+z", "canvas_undo", "applying event: layer data")) << w.why;
    ASSERT_TRUE(viewrun_waitknots(
        w,
        [&](const std::vector<viewrun_knot> &k) {
            const viewrun_knot *m = viewrun_find(k, node.curve, node.knot);
            return m && m->x == node.x && m->y == node.y;
        },
        knots))
        << "the undo puts the node back to " << node.x << "," << node.y << ": " << viewrun_where(knots, node)
        << w.why;
    ASSERT_TRUE(viewrun_rest(w)) << w.why;
    // Redo can be pressed now, and only that tells the screens apart.
    const auto redo = w.element("canvas_redo");
    ASSERT_TRUE(redo) << w.why;
    std::vector<realwindow_rect> undone = strip;
    undone.push_back(redo->r);
    EXPECT_TRUE(w.against(before, undone, 60, work.path, [](long n) { return n <= viewrun_slack; })) << w.why;

    // Delete: the selected node goes, its neighbours stay.
    at = w.log().size();
    ASSERT_TRUE(viewrun_keyagain(w, "Delete", "1 node removed")) << w.why << w.tail();
    ASSERT_TRUE(viewrun_waitknots(
        w,
        [&](const std::vector<viewrun_knot> &k) {
            return k.size() == mine.size() - 1 && !viewrun_find(k, node.curve, node.knot);
        },
        knots))
        << "only the selected node is gone: " << w.why;
    EXPECT_EQ(viewrun_count(w.log().substr(at), "queuing event: layer data"), 1u) << w.log().substr(at);

    // The stamp: its panel opened from the toolbar, a click on empty canvas
    // puts a shape there.
    ASSERT_TRUE(w.click("paths_shapestamp")) << w.why;
    ASSERT_TRUE(w.element("pshape_done", viewrun_stepseconds)) << w.why;
    segments.push_back({mine[0].x, mine[0].y, mine[2].x, mine[2].y});
    ASSERT_TRUE(viewrun_emptypoint(all, segments, empty)) << "no free canvas between the curves";
    at = w.log().size();
    ASSERT_TRUE(w.clickat(empty[0], empty[1])) << w.why;
    ASSERT_TRUE(w.waitlog("...stamped shape at: X", viewrun_stepseconds, at)) << w.log().substr(at);
    ASSERT_TRUE(viewrun_rest(w)) << w.why;
    EXPECT_TRUE(w.matches(goldens / "pathview_stamped.png", strip, 60, viewrun_slack)) << w.why;
    EXPECT_EQ(viewrun_count(w.log().substr(at), "queuing event: layer data"), 1u) << w.log().substr(at);

    EXPECT_EQ(w.end(), 0);
    EXPECT_EQ(w.asanreport(), "");
}
