// The lit canvas as a user meets it: the program opens a project holding a
// dome raster-layer, named on the command line, on an X server of the
// test's own, and shows it framed in 3D. The framed picture, a turn by a
// right-drag and a zoom by a wheel notch are held against goldens; with
// "GPU View Buffering" off, the picture two idle seconds after a redraw
// must still be the redrawn one, surface and all.
#include "mainwindow/realwindow.h"
#include "view/runproject.h"

#include "img/image.h"
#include "project/layer.h"
#include "project/project.h"
#include "project/projectfile.h"
#include "sys/config.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

namespace {

constexpr double canvasrun_startseconds = 120; // start-up under the sanitizers on a loaded machine
const float canvasrun_size[3] = {4.0f, 3.0f, 1.0f}; // inches

// A half sphere over the layer's square, 1 at the centre, 0 at the rim.
image *canvasrun_dome(int n)
{
    image *img = img_allocfloat("dome", n, n);
    float *px = (float *)img->pixels;
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            double u = (x + 0.5) / n * 2.0 - 1.0, v = (y + 0.5) / n * 2.0 - 1.0;
            px[y * n + x] = (float)std::sqrt(std::max(0.0, 1.0 - u * u - v * v));
        }
    return img;
}

bool canvasrun_writeproject(const std::string &file)
{
    runproject_start(canvasrun_size, 64);
    int dome = project_layeralloc(layer_raster);
    if (dome < 0)
        return false;
    project_layer &l = project.layers[dome];
    l.data.img = canvasrun_dome(128);
    l.aspect = 1.0f;
    l.pos[0] = 2.0f;
    l.pos[1] = 1.5f;
    l.pos[2] = 0.0f;
    l.size[0] = l.size[1] = 2.6f;
    l.size[2] = 0.8f;
    l.groups = 1;
    bool written = project_write(file.c_str(), nullptr) > 0;
    project_reset();
    return written;
}

std::filesystem::path canvasrun_golden(const char *name)
{
    return std::filesystem::path(KERFMILL_TESTS_DIR) / "view" / name;
}

// The status strip's message and its memory and frame rate.
const std::vector<realwindow_rect> canvasrun_masks = {{0, realwindow::height - 34, 650, 34},
                                                      {1100, realwindow::height - 34, 180, 34}};

// Opens the project and waits for its canvas to be lit, then for the idle
// frames after it.
void canvasrun_open(realwindow &win)
{
    ASSERT_TRUE(win.started()) << win.why;
    ASSERT_TRUE(win.waitlog("...loaded '", canvasrun_startseconds)) << win.why << "\n" << win.log();
    size_t loaded = win.log().find("...loaded '");
    ASSERT_TRUE(win.waitlog("...updated canvas (", 60, loaded)) << win.why << "\n" << win.log().substr(loaded);
}

// One frame under the sanitizers on a loaded machine, and more: the first
// detailed redraw after a move takes tens of seconds there.
constexpr double canvasrun_stepseconds = 90;

// The screen against the golden, shot again until it matches or the bound
// runs out: the detailed redraw after a move comes seconds later on a
// loaded machine. Writing goldens waits the whole bound's share first.
// Every picture is held to its golden whole, the canvas block's outline
// included: a turn or a zoom that ends under a held button still gets it.
bool canvasrun_matches(realwindow &win, const char *name)
{
    const char *update = getenv("KERFMILL_UPDATE_GOLDEN");
    if (update && strcmp(update, "1") == 0)
        std::this_thread::sleep_for(std::chrono::seconds(10));
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(2 * canvasrun_stepseconds);
    while (!win.compare(canvasrun_golden(name), canvasrun_masks)) {
        if (!win.running() || std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return true;
}

} // namespace

class CanvasRun : public ::testing::Test {
protected:
    testfolder work{"canvasrun"};
    std::string project = (work.path / "dome.kfm").string();
    void SetUp() override
    {
        testlog_capture quiet; // the writer's log lines
        ASSERT_TRUE(canvasrun_writeproject(project)) << quiet.text();
    }
    // The 3D view of the project, with or without the view buffer.
    realwindow_options options(bool buffering) const
    {
        realwindow_options opt;
        opt.args = {project};
        opt.configure = [buffering](std::vector<uint8_t> &rec) {
            int32_t off = 0, on = buffering ? 1 : 0;
            memcpy(rec.data() + cfg_viewmode2d, &off, 4);
            memcpy(rec.data() + cfg_gpuviewbuffering, &on, 4);
            // The surface is what this run looks at: the shipped detail.
            float detail = 0.5f;
            memcpy(rec.data() + cfg_canvasgeometry, &detail, 4);
        };
        return opt;
    }
};

TEST_F(CanvasRun, FramedTurnedAndZoomed)
{
    realwindow win(options(true));
    canvasrun_open(win);
    if (HasFatalFailure())
        return;
    std::string log = win.log();
    EXPECT_NE(log.find("slicestacks: X#"), std::string::npos) << log;
    EXPECT_TRUE(canvasrun_matches(win, "canvasrun_framed.png")) << win.why;

    // A right-drag over empty view beside the canvas turns it.
    const int cx = realwindow::width / 2, cy = realwindow::height / 2;
    ASSERT_TRUE(win.dragat(1000, 600, 1000 - 320, 600 - 60, 10, 3)) << win.why;
    EXPECT_TRUE(canvasrun_matches(win, "canvasrun_turned.png")) << win.why;

    // One wheel notch zooms in.
    ASSERT_TRUE(win.clickat(cx, cy, 4)) << win.why;
    EXPECT_TRUE(canvasrun_matches(win, "canvasrun_zoomed.png")) << win.why;

    EXPECT_EQ(win.end(), 0);
    EXPECT_EQ(win.asanreport(), "");
}

// Without the view buffer the window is drawn anew only in frames that
// redraw the view; every other frame shows what that one read back.
TEST_F(CanvasRun, DirectModeKeepsThePicture)
{
    realwindow win(options(false));
    canvasrun_open(win);
    if (HasFatalFailure())
        return;
    std::this_thread::sleep_for(std::chrono::seconds(8));
    // A wheel notch redraws. Once the zoom has come to rest the picture
    // must stay as the last redrawn frame left it: two shots two idle
    // seconds apart are taken until they agree, within a bound (the
    // detailed redraw takes seconds on a loaded machine). Idle frames that
    // lost the picture agree too, as black: the crown below tells.
    ASSERT_TRUE(win.clickat(realwindow::width / 2, realwindow::height / 2, 4)) << win.why;
    auto masked = [](int x, int y) {
        for (const realwindow_rect &m : canvasrun_masks)
            if (x >= m.x && x < m.x + m.w && y >= m.y && y < m.y + m.h)
                return true;
        return false;
    };
    // The idle picture must still hold the lit dome: its crown is neither
    // the cleared window (black) nor the background's blue.
    auto crownof = [](const rgbimage &shot) {
        return &shot.rgb[3 * ((size_t)(realwindow::height / 2 + 30) * shot.width + realwindow::width / 2)];
    };
    auto lit = [&](const rgbimage &shot) {
        const uint8_t *crown = crownof(shot);
        return (int)crown[0] > (int)crown[2] && (int)crown[0] > 40;
    };
    // Two shots count only with frames drawn between them: a loaded machine
    // can spend longer than the pause in one frame, and a screen nobody drew
    // on agrees with itself.
    rgbimage redrawn, idle;
    size_t apart = 0;
    bool drawn = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(canvasrun_stepseconds);
    ASSERT_TRUE(win.screenshot(work.path / "idle.png", &idle)) << win.why;
    do {
        redrawn = idle;
        const long frame = win.pointer().frame;
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ASSERT_TRUE(win.screenshot(work.path / "idle.png", &idle)) << win.why;
        drawn = win.pointer().frame >= frame + 2;
        ASSERT_EQ(redrawn.rgb.size(), idle.rgb.size());
        apart = 0;
        for (int y = 0; y < idle.height; y++)
            for (int x = 0; x < idle.width; x++)
                for (int k = 0; k < 3 && !masked(x, y); k++) {
                    size_t i = 3 * ((size_t)y * idle.width + x) + k;
                    apart += std::abs((int)idle.rgb[i] - (int)redrawn.rgb[i]) > 12;
                }
    } while ((apart != 0 || !drawn || !lit(idle)) && std::chrono::steady_clock::now() < until);
    EXPECT_TRUE(drawn) << "no frames drawn between the last two shots";
    EXPECT_EQ(apart, 0u) << "channels apart after two idle seconds";
    const uint8_t *crown = crownof(idle);
    EXPECT_GT((int)crown[0], (int)crown[2]) << "no surface in the idle frame";
    EXPECT_GT((int)crown[0], 40);

    EXPECT_EQ(win.end(), 0);
    EXPECT_EQ(win.asanreport(), "");
}
