// The selected layer as a user edits it in the real window, in one program
// start on a project written here (the checks run in this file's order, the
// one that turns the view last): a raster-layer whose picture is an "F"
// and a 12 x 9.5 inch paths-layer holding a circle, in the flat top view.
// The selected raster's picture must lie on the relief it previews (the F's
// bar where the relief has it, not mirrored); a dragged layer handle must
// stay under the pointer at two zooms and two window sizes; in Edit Paths
// the circle's knots must be drawn round, a click on its drawn line must
// pick it,
// and a knot pressed and dragged must follow the pointer; the project saved
// under a new name before the drag must count the drag as unsaved (Save a
// button again, the close button asking). The handles and knots are read
// where the program drew them, from its element file.
#include "mainwindow/realwindow.h"
#include "view/runproject.h"

#include "geom/path.h"
#include "project/projectfile.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double editrun_stepseconds = 90; // one edit and its redraw, under load
constexpr int editrun_panel = 320;         // both side panels
const float editrun_canvas[3] = {40.0f, 20.0f, 4.0f};
// The F's layer and the paths-layer: centre and size, inches.
const float editrun_fpos[2] = {10.0f, 10.0f}, editrun_fsize[3] = {12.0f, 12.0f, 2.0f};
const float editrun_ppos[2] = {30.0f, 10.0f}, editrun_psize[2] = {12.0f, 9.5f};
constexpr float editrun_radius = 4.0f; // the circle's, inches
constexpr int editrun_circleknots = 24;
// The picture: 60 x 60 pixels, an F of full height on a floor of 0. Its
// top bar and its middle bar reach right; its foot does not.
constexpr int editrun_fpixels = 60;

bool editrun_inf(int x, int y)
{
    const bool stem = x >= 10 && x < 22 && y >= 6 && y < 54;
    const bool top = x >= 10 && x < 52 && y >= 6 && y < 18;
    const bool middle = x >= 10 && x < 40 && y >= 26 && y < 34;
    return stem || top || middle;
}

// The project: the F raster-layer (slot 0) and the paths-layer (slot 1).
bool editrun_write(const std::string &file)
{
    testlog_capture quiet;
    runproject_start(editrun_canvas, 10);
    const int f = project_layeralloc(layer_raster);
    if (f < 0)
        return false;
    image *img = img_allocfloat("F", editrun_fpixels, editrun_fpixels);
    float *px = (float *)img->pixels;
    for (int y = 0; y < editrun_fpixels; y++)
        for (int x = 0; x < editrun_fpixels; x++)
            px[y * editrun_fpixels + x] = editrun_inf(x, y) ? 1.0f : 0.0f;
    project_layer &l = project.layers[f];
    l.data.img = img;
    l.groups = 1;
    const float fpos[3] = {editrun_fpos[0], editrun_fpos[1], 0.0f};
    memcpy(l.pos, fpos, sizeof(fpos));
    memcpy(l.size, editrun_fsize, sizeof(editrun_fsize));
    l.aspect = 1.0f;
    l.blend = layer_blendmaximum;
    const int s = project_layeralloc(layer_paths);
    if (s < 0)
        return false;
    project_layer &pl = project.layers[s];
    path *p = pl.data.pth = path_new();
    pl.groups = 1;
    const float ppos[3] = {editrun_ppos[0], editrun_ppos[1], 0.0f}, psize[3] = {editrun_psize[0], editrun_psize[1], 1};
    memcpy(pl.pos, ppos, sizeof(ppos));
    memcpy(pl.size, psize, sizeof(psize));
    pl.aspect = editrun_psize[1] / editrun_psize[0];
    // A circle in the world is an ellipse in the layer's own frame.
    const int c = path_newcurve(p);
    for (int i = 0; i <= editrun_circleknots; i++) {
        const double a = 2.0 * M_PI * ((i % editrun_circleknots) + 0.5) / editrun_circleknots;
        const float v[3] = {(float)(editrun_radius * std::cos(a) / editrun_psize[0]),
                            (float)(editrun_radius * std::sin(a) / editrun_psize[1]), 0.0f};
        path_prependknot(p, c, v);
    }
    p->curves[c].closed = 1;
    const bool ok = project_write(file.c_str(), nullptr) > 0;
    project_reset();
    return ok;
}

// The window pixel over a canvas point, by the framing's rule for a window
// of w x h: the camera looks straight down at the canvas centre from the
// distance that fits 768 pixels' worth of canvas (its width and half its
// depth) into 1280, and the orthographic view spans twice that distance
// top to bottom.
void editrun_pixel(double x, double y, int *px, int *py)
{
    const double distance = 768.0 / realwindow::width * (0.5 * editrun_canvas[1] + editrun_canvas[0]);
    const double perpixel = 2.0 * distance / realwindow::height;
    *px = (int)std::lround(0.5 * realwindow::width + (x - 0.5 * editrun_canvas[0]) / perpixel);
    *py = (int)std::lround(0.5 * realwindow::height - (y - 0.5 * editrun_canvas[1]) / perpixel);
}

double editrun_perpixel()
{
    return 2.0 * 768.0 / realwindow::width * (0.5 * editrun_canvas[1] + editrun_canvas[0]) / realwindow::height;
}

// The mean grey of a screen rectangle.
double editrun_mean(const rgbimage &img, int x0, int y0, int x1, int y1)
{
    double sum = 0.0;
    long n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, img.height); y++)
        for (int x = std::max(x0, 0); x < std::min(x1, img.width); x++) {
            const uint8_t *p = &img.rgb[3 * ((size_t)y * img.width + x)];
            sum += (p[0] + p[1] + p[2]) / 3.0;
            n++;
        }
    return n ? sum / (double)n : 0.0;
}

struct editrun_point {
    int x = 0, y = 0;
};

class EditRun : public realwindow_suite<EditRun> {
public:
    static constexpr const char *folder = "editrun";
    static bool prepare(testfolder &files, realwindow_options &opt)
    {
        const std::string file = (files.path / "edit.kfm").string();
        if (!editrun_write(file))
            return false;
        opt.args = {file};
        opt.dialogpaths = (files.path / "saved.kfm").string();
        // The first box is the close button's question about the dragged
        // knot, which must not end the run; the quit at the end says yes.
        opt.msgboxanswers = "no,ok";
        opt.configure = [](std::vector<uint8_t> &rec) { runproject_flatview(rec, editrun_panel); };
        return true;
    }
    // The project named on the command line, after the empty one of the
    // start.
    static constexpr const char *readyline = "...loaded 'edit.kfm'";

protected:
    // The empty view below the canvas, where the pointer rests.
    static constexpr int restx = realwindow::width / 2, resty = realwindow::height - 80;

    // Clicks a layer inside its area and waits for its selection, unless
    // it is the one selected last.
    static bool select(int slot, double x, double y)
    {
        char line[64];
        snprintf(line, sizeof(line), "...selected layer #%02d", slot);
        const std::string log = w->log();
        const size_t last = log.rfind("...selected layer #");
        if (last != std::string::npos && log.compare(last, strlen(line), line) == 0)
            return w->moveto(restx, resty);
        int px, py;
        editrun_pixel(x, y, &px, &py);
        return w->clickat(px, py) && w->waitlog(line, editrun_stepseconds, log.size()) && w->moveto(restx, resty);
    }
    // A pseudo-element's centre once it has stood still in two frames.
    static bool settled(const std::string &name, editrun_point &at)
    {
        const auto e = w->atrest(name, editrun_stepseconds);
        if (!e) {
            w->why += "; the pseudo-elements listed:";
            for (const realwindow_element &i : w->last.items)
                if (i.name.starts_with("layerhandle") || i.name.starts_with("pathknot"))
                    w->why += " " + i.name;
            return false;
        }
        at = {e->cx(), e->cy()};
        return true;
    }
};

// The preview's picture over the relief: the difference the selection
// makes on the screen is the picture itself. Where the F has its top bar
// (right of the stem, near the picture's top) the picture must brighten
// the screen; where a mirrored F would have it (near the bottom), where the
// F has nothing, much less.
TEST_F(EditRun, TheSelectedPictureLiesOnItsRelief)
{
    const size_t loaded = w->log().find(readyline);
    ASSERT_TRUE(w->waitlog("...updated canvas", editrun_stepseconds, loaded)) << w->why;
    ASSERT_TRUE(w->moveto(restx, resty)) << w->why;
    ASSERT_TRUE(w->waitframes(2)) << w->why;
    rgbimage before, after;
    ASSERT_TRUE(w->screenshot(w->home.at("unselected.png"), &before)) << w->why;
    const size_t at = w->log().size();
    ASSERT_TRUE(select(0, editrun_fpos[0] - 3.0, editrun_fpos[1] - 3.0)) << w->why << w->tail();
    // The picture shows once its display texture is made and a frame after
    // it has drawn the view again: the screen is taken until the picture is
    // there (at most editrun_stepseconds), the question being where.
    ASSERT_TRUE(w->waitlog("job_refreshtexture processing done", editrun_stepseconds, at)) << w->why;
    // The picture's rows and columns on the screen: its top row at the
    // layer's back (+Y) edge.
    auto region = [&](double u0, double v0, double u1, double v1) {
        int x0, y0, x1, y1;
        editrun_pixel(editrun_fpos[0] + (u0 - 0.5) * editrun_fsize[0], editrun_fpos[1] + (0.5 - v0) * editrun_fsize[1],
                      &x0, &y0);
        editrun_pixel(editrun_fpos[0] + (u1 - 0.5) * editrun_fsize[0], editrun_fpos[1] + (0.5 - v1) * editrun_fsize[1],
                      &x1, &y1);
        return editrun_mean(after, x0, y0, x1, y1) - editrun_mean(before, x0, y0, x1, y1);
    };
    // Inside the top bar, right of the stem; and its mirror image below.
    double bar = 0.0, mirrored = 0.0;
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(editrun_stepseconds);
    do {
        ASSERT_TRUE(w->waitframes(2)) << w->why;
        ASSERT_TRUE(w->screenshot(w->home.at("selected.png"), &after)) << w->why;
        bar = region(0.55, 0.13, 0.8, 0.27);
        mirrored = region(0.55, 0.73, 0.8, 0.87);
    } while (!(bar > mirrored + 10.0) && std::chrono::steady_clock::now() < until);
    RecordProperty("bar", std::to_string(bar));
    RecordProperty("mirrored", std::to_string(mirrored));
    EXPECT_GT(bar, mirrored + 10.0) << "the picture's top bar brightens " << bar << " grey levels, the place a "
                                    << "mirrored one would take " << mirrored;
}

// The knots of the edited paths-layer as the element file lists them.
std::vector<editrun_point> editrun_knots(const realwindow_elements &e)
{
    std::vector<editrun_point> out;
    for (const realwindow_element &i : e.items) {
        int c = -1, k = -1;
        if (sscanf(i.name.c_str(), "pathknot%d_%d", &c, &k) == 2)
            out.push_back({i.cx(), i.cy()});
    }
    return out;
}

// Save Project As writes the project under a new name, and the project is
// clean then: the toolbar's Save is a plain label.
TEST_F(EditRun, SaveAsLeavesTheProjectClean)
{
    const size_t at = w->log().size();
    ASSERT_TRUE(w->click("menu_file")) << w->why;
    ASSERT_TRUE(w->element("file_saveprojectas", editrun_stepseconds)) << w->why;
    ASSERT_TRUE(w->click("file_saveprojectas")) << w->why;
    ASSERT_TRUE(w->waitlog("...saved project (", editrun_stepseconds, at)) << w->why << w->tail();
    ASSERT_TRUE(w->moveto(restx, resty)) << w->why;
    EXPECT_TRUE(w->waitelements([](const realwindow_elements &e) { return e.frame >= 0 && !e.find("project_save"); },
                                editrun_stepseconds))
        << "Save is a button on a project just saved";
}

// In Edit Paths the circle is drawn round, a click on its drawn line
// selects it, and a knot pressed and dragged follows the pointer.
TEST_F(EditRun, EditedPathsAreDrawnWherePicksFindThem)
{
    ASSERT_TRUE(select(1, editrun_ppos[0] + 0.3 * editrun_psize[0], editrun_ppos[1] + 0.3 * editrun_psize[1]))
        << w->why << w->tail();
    size_t at = w->log().size();
    ASSERT_TRUE(w->click("pathslayer_edit_enable")) << w->why;
    ASSERT_TRUE(w->waitlog("path-editing mode enabled", editrun_stepseconds, at)) << w->why;
    ASSERT_TRUE(w->moveto(restx, resty)) << w->why;

    // Ctrl+A lists every knot where the view draws it: the circle is round.
    std::vector<editrun_point> knots;
    auto listed = [&](size_t n, double seconds = editrun_stepseconds) {
        return w->waitelements(
            [&](const realwindow_elements &e) {
                knots = editrun_knots(e);
                return knots.size() == n;
            },
            seconds);
    };
    // A loaded X server loses a key now and then: it is pressed again.
    bool all = false;
    for (int attempt = 0; attempt < 3 && !all; attempt++)
        all = w->key("ctrl+a") && listed(editrun_circleknots, 20);
    ASSERT_TRUE(all) << w->why;
    int x0 = realwindow::width, x1 = 0, y0 = realwindow::height, y1 = 0;
    for (const editrun_point &k : knots) {
        x0 = std::min(x0, k.x), x1 = std::max(x1, k.x);
        y0 = std::min(y0, k.y), y1 = std::max(y1, k.y);
    }
    int cx, cy;
    editrun_pixel(editrun_ppos[0], editrun_ppos[1], &cx, &cy);
    // Knots half a step off the axes: the box of the polygon's corners.
    const double across = 2.0 * editrun_radius * std::cos(M_PI / editrun_circleknots) / editrun_perpixel();
    EXPECT_NEAR(x1 - x0, across, 2.0) << "the circle drawn " << x1 - x0 << " x " << y1 - y0 << " pixels";
    EXPECT_NEAR(y1 - y0, across, 2.0) << "the circle drawn " << x1 - x0 << " x " << y1 - y0 << " pixels";
    EXPECT_NEAR(0.5 * (x0 + x1), cx, 2.0);
    EXPECT_NEAR(0.5 * (y0 + y1), cy, 2.0);

    // A right-click on empty canvas clears the selection; a click on the
    // drawn line, half way between its two highest knots, picks the circle.
    std::vector<editrun_point> drawn = knots;
    std::sort(drawn.begin(), drawn.end(), [](const editrun_point &a, const editrun_point &b) { return a.y < b.y; });
    const int tx = (drawn[0].x + drawn[1].x) / 2, ty = (drawn[0].y + drawn[1].y) / 2;
    int ex, ey;
    editrun_pixel(20.0, 3.0, &ex, &ey);
    ASSERT_TRUE(w->clickat(ex, ey, 3)) << w->why;
    ASSERT_TRUE(listed(0)) << w->why;
    at = w->log().size();
    ASSERT_TRUE(w->clickat(tx, ty)) << w->why;
    ASSERT_TRUE(w->waitlog("path00 selected", editrun_stepseconds, at)) << "a click on the drawn line at " << tx
                                                                         << "," << ty << ": " << w->why;
    ASSERT_TRUE(w->moveto(restx, resty)) << w->why;
    ASSERT_TRUE(listed(editrun_circleknots)) << w->why;

    // The rightmost knot pressed and dragged up: it is drawn under the
    // pointer after the drag, and the drag is one edit.
    const editrun_point k = *std::max_element(knots.begin(), knots.end(),
                                              [](const editrun_point &a, const editrun_point &b) { return a.x < b.x; });
    at = w->log().size();
    ASSERT_TRUE(w->dragat(k.x, k.y, k.x, k.y - 40, 8)) << w->why;
    ASSERT_TRUE(w->waitlog("released", editrun_stepseconds, at)) << "the knot at " << k.x << "," << k.y
                                                                  << " was not dragged: " << w->why << w->tail();
    ASSERT_TRUE(w->moveto(restx, resty)) << w->why;
    ASSERT_TRUE(w->waitelements(
        [&](const realwindow_elements &e) {
            for (const editrun_point &m : editrun_knots(e))
                if (std::abs(m.x - k.x) <= 2 && std::abs(m.y - (k.y - 40)) <= 2)
                    return true;
            return false;
        },
        editrun_stepseconds))
        << "no knot drawn where the drag let go: " << w->why;
}

// The dragged knot is an unsaved change: once Done Editing ends path
// editing, the toolbar's Save is a button, and the window's close button
// asks before the edit is lost (answered No, the program runs on).
TEST_F(EditRun, ADraggedKnotIsAnUnsavedChange)
{
    size_t at = w->log().size();
    ASSERT_TRUE(w->click("paths_done")) << w->why;
    ASSERT_TRUE(w->waitlog("path-editing mode disabled", editrun_stepseconds, at)) << w->why;
    ASSERT_TRUE(w->moveto(restx, resty)) << w->why;
    EXPECT_TRUE(w->element("project_save", editrun_stepseconds)) << "Save stays a label after the drag: " << w->why;
    at = w->log().size();
    x11_api x;
    ASSERT_TRUE(xdisplay_closewindow(x, w->display.name.c_str(), [](pid_t) { return true; }))
        << "no close request could be sent";
    EXPECT_TRUE(w->waitlog("sys_messagebox \"Unsaved Project Changes\"", editrun_stepseconds, at))
        << "the close quits without asking: " << w->tail();
    ASSERT_TRUE(w->waitlog("= no", editrun_stepseconds, at)) << w->tail();
    ASSERT_TRUE(w->waitframes(2)) << w->why;
    EXPECT_TRUE(w->running()) << "the No keeps the program";
}

// View Settings opened from its menu: "GPU View Buffering" switched off
// shows the view at once, not a black one until the camera moves; Escape
// then closes the dialog as its "Done" does.
TEST_F(EditRun, ViewBufferingSwitchesAtOnceAndEscapeCloses)
{
    ASSERT_TRUE(w->moveto(restx, resty)) << w->why;
    ASSERT_TRUE(w->waitframes(2)) << w->why;
    // A strip of canvas left of the layers, which the dialog leaves
    // uncovered: its picture with buffering on.
    int x0, y0, x1, y1;
    editrun_pixel(0.3, 19.0, &x0, &y0);
    editrun_pixel(2.5, 1.0, &x1, &y1);
    rgbimage buffered, direct;
    ASSERT_TRUE(w->screenshot(w->home.at("buffered.png"), &buffered)) << w->why;
    const double before = editrun_mean(buffered, x0, y0, x1, y1);
    ASSERT_GT(before, 20.0) << "the canvas is drawn";

    bool open = false;
    for (int tries = 0; tries < 3 && !open; tries++)
        open = w->click("menu_config") && w->element("cfg_viewsettings", 10) && w->click("cfg_viewsettings");
    ASSERT_TRUE(open) << w->why;
    ASSERT_TRUE(w->waitelements([](const realwindow_elements &e) { return e.dialog == 9; }, editrun_stepseconds))
        << w->why;
    size_t at = w->log().size();
    ASSERT_TRUE(w->click("viewsettings_gpubuffering_disable")) << w->why;
    ASSERT_TRUE(w->element("viewsettings_gpubuffering_enable", editrun_stepseconds)) << w->why;
    // The pointer rests off the canvas and the camera stays: only the
    // switch can bring the view back.
    ASSERT_TRUE(w->moveto(restx, resty)) << w->why;
    ASSERT_TRUE(w->waitframes(3)) << w->why;
    ASSERT_TRUE(w->screenshot(w->home.at("direct.png"), &direct)) << w->why;
    const double after = editrun_mean(direct, x0, y0, x1, y1);
    EXPECT_NEAR(after, before, 3.0) << "the canvas's mean grey with buffering off, then on";

    // Escape closes View Settings; a loaded X server may lose the key.
    bool closed = false;
    for (int tries = 0; tries < 3 && !closed; tries++)
        closed = w->key("Escape") &&
                 w->waitelements([](const realwindow_elements &e) { return e.dialog == 0; }, 20);
    EXPECT_TRUE(closed) << w->why;
    EXPECT_TRUE(w->waitlog("...saved configuration", editrun_stepseconds, at)) << "closed as \"Done\" does";
}

// The centre handle dragged by the pointer stays under it: at the first
// zoom, zoomed in by a wheel notch, in a smaller window, in perspective and
// in the turned view of the 3D mode.
TEST_F(EditRun, ADraggedHandleStaysUnderThePointer)
{
    // Path editing, left on by the checks before, ends first.
    if (w->element("pathslayer_edit_disable", 5)) {
        const size_t at = w->log().size();
        ASSERT_TRUE(w->click("pathslayer_edit_disable")) << w->why;
        ASSERT_TRUE(w->waitlog("path-editing mode disabled", editrun_stepseconds, at)) << w->why;
    }
    ASSERT_TRUE(select(0, editrun_fpos[0] - 3.0, editrun_fpos[1] - 3.0)) << w->why << w->tail();
    struct Step {
        const char *what;
        const char *button; // a toolbar button clicked before, or null
        const char *said;   // the status line the button sets
        int wheel;          // notches toward the picture before the drag (button 4)
        int width, height;  // the window's size, 0 as it is
        int dx, dy;
    };
    const Step steps[] = {
        {"the framed view", nullptr, nullptr, 0, 0, 0, 90, 40},
        {"zoomed in", nullptr, nullptr, 1, 0, 0, -70, -30},
        {"a smaller window", nullptr, nullptr, 0, 1000, 640, 60, -50},
        {"a smaller window zoomed out", nullptr, nullptr, -2, 0, 0, -40, 60},
        {"the 3D mode's turned view", "view_mode", "[ STATUS ] 3D view mode active", 0, 0, 0, -50, -30},
        {"the 3D mode in perspective", "view_projection", "[ STATUS ] perspective view active", 0, 0, 0, 50, 30},
    };
    std::string window;
    ASSERT_TRUE(w->xdotool({"search", "--name", "Kerfmill"}, &window)) << w->why;
    window = window.substr(0, window.find('\n'));
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        if (s.width) {
            ASSERT_TRUE(w->xdotool({"windowsize", "--sync", window, std::to_string(s.width),
                                    std::to_string(s.height)}))
                << w->why;
            ASSERT_TRUE(w->waitframes(3)) << w->why;
        }
        if (s.button) {
            // The button says what it switched to on the status line.
            const size_t clicked = w->log().size();
            ASSERT_TRUE(w->click(s.button)) << w->why;
            ASSERT_TRUE(w->waitlog(s.said, editrun_stepseconds, clicked)) << w->why << w->tail();
            ASSERT_TRUE(w->moveto(restx, resty)) << w->why;
        }
        editrun_point h;
        ASSERT_TRUE(settled("layerhandle1", h)) << w->why;
        // Each notch is seen zoomed before the next: the handle is taken
        // where the last one left it, not between two.
        for (int n = 0; n < std::abs(s.wheel); n++) {
            const size_t turned = w->log().size();
            ASSERT_TRUE(w->clickat(h.x, h.y, s.wheel > 0 ? 4 : 5)) << w->why;
            ASSERT_TRUE(w->waitlog("view: wheel zoom", editrun_stepseconds, turned)) << w->why << w->tail();
        }
        if (s.wheel)
            ASSERT_TRUE(settled("layerhandle1", h)) << w->why;
        // The program holds its pointer on the grabbed handle, so a frame
        // reports the handle's pixel, not the pointer's: each step is given
        // two frames instead of being waited for.
        const size_t at = w->log().size();
        ASSERT_TRUE(w->press(h.x, h.y, 1)) << w->why << w->tail();
        for (int i = 1; i <= 5; i++) {
            ASSERT_TRUE(w->moveto(h.x + s.dx * i / 5, h.y + s.dy * i / 5)) << w->why;
            ASSERT_TRUE(w->waitframes(2)) << w->why;
        }
        ASSERT_TRUE(w->xdotool({"mouseup", "1"})) << w->why;
        ASSERT_TRUE(w->waitlog("gizmo: layer[00] dragged to (", editrun_stepseconds, at)) << w->why;
        editrun_point moved;
        ASSERT_TRUE(settled("layerhandle1", moved)) << w->why;
        EXPECT_LE(std::abs(moved.x - (h.x + s.dx)), 2) << "handle at " << moved.x << "," << moved.y << ", pointer at "
                                                       << h.x + s.dx << "," << h.y + s.dy;
        EXPECT_LE(std::abs(moved.y - (h.y + s.dy)), 2) << "handle at " << moved.x << "," << moved.y << ", pointer at "
                                                       << h.x + s.dx << "," << h.y + s.dy;
        ASSERT_TRUE(w->moveto(restx, resty)) << w->why;
    }
}

} // namespace
