// The canvas install as the engine's action, with no viewport: what an
// installed view canvas changes in the project and asks of the display (a
// size change, new stacks, the camera), a rectangle stamped into the
// installed canvas, installs held back exactly while the busy table says
// their work is read, and an install with no display at all.
#include "undofixture.h"

#include "cam/cam.h"
#include "cam/simulate.h"
#include "img/image.h"
#include "project/busy.h"
#include "project/canvas.h"
#include "project/canvasinstall.h"
#include "project/layer.h"
#include "project/rasteredit.h"
#include "project/tracepaths.h"
#include "cam/export.h"
#include "sys/config.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

std::vector<project_canvasshow> install_shown;

class CanvasInstall : public UndoProject {
public:
    void SetUp() override
    {
        UndoProject::SetUp();
        install_shown.clear();
        project_canvasdisplay = [](const project_canvasshow &what) { install_shown.push_back(what); };
        project_savebusy = 0;
        cam_simgenerating = 0;
        project.generating[0] = 0;
        project_canvasjob.installs = 0;
    }
    void TearDown() override
    {
        project_canvasdisplay = nullptr;
        project_savebusy = 0;
        cam_simgenerating = 0;
        project.generating[0] = 0;
        if (image *img = project_canvasjob.pendingcanvas.exchange(nullptr))
            img_free(img);
        if (image *img = project_canvasjob.pendingrect.exchange(nullptr))
            img_free(img);
        if (project_canvas.img) {
            img_free(project_canvas.img);
            project_canvas.img = nullptr;
        }
        jobmode.store(0);
        jobrebuild.store(0);
        UndoProject::TearDown();
    }
    // A composition of mode handed over, as the job leaves it.
    static image *hand(uint32_t mode, uint32_t rebuild, int w = 8, int h = 4)
    {
        image *img = img_allocfloat("newcanvas", w, h);
        project_canvasjob.pendingcanvas.store(img);
        jobmode.store(mode);
        jobrebuild.store(rebuild);
        project_canvasjob.inprogress = 1;
        return img;
    }
};

} // namespace

TEST_F(CanvasInstall, ViewCanvasTellsTheDisplayWhatChanged)
{
    // The first install sets the size every later row is compared with.
    hand(canvas_view, 1);
    ASSERT_EQ(project_setcanvasdepth(), 1);

    struct Case {
        const char *what;
        float dx; // added to the canvas width before the install
        uint32_t rebuild;
        int resized;
    };
    // A size change of more than 0.01 (squared 0.0001) in all is a new size.
    const Case cases[] = {
        {"same size, stacks kept", 0.0f, 0, 0},
        {"same size, stacks rebuilt", 0.0f, 1, 0},
        {"a change below the tolerance", 0.009f, 0, 0},
        {"a wider canvas", 1.0f, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        install_shown.clear();
        project.size[0] += c.dx;
        project_marksaved();
        image *img = hand(canvas_view, c.rebuild);
        EXPECT_EQ(project_setcanvasdepth(), 1);
        EXPECT_EQ(project_canvas.img, img);
        EXPECT_EQ(project_canvasjob.pendingcanvas.load(), nullptr);
        EXPECT_EQ(project_canvasjob.inprogress, 0);
        EXPECT_EQ(jobmode.load(), 0u);
        EXPECT_FLOAT_EQ(cfg_getf(cfg_canvassize), project.size[0]);
        EXPECT_FLOAT_EQ(project.aspect, 0.5f);
        EXPECT_FALSE(project_unsaved()) << "an install changes nothing a save writes";
        // The simulation's display goes first, then the canvas is shown.
        ASSERT_EQ(install_shown.size(), (size_t)(1 + c.resized));
        if (c.resized)
            EXPECT_TRUE(install_shown[0].resized && !install_shown[0].fresh);
        const project_canvasshow &s = install_shown.back();
        EXPECT_EQ(s.fresh, img);
        EXPECT_EQ(s.resized, 0);
        EXPECT_EQ(s.rebuild, (int)c.rebuild);
        EXPECT_EQ(s.recentre, (int)c.rebuild);
    }
}

// The install waits for a layer generator, a save and the simulation, and
// for nothing else: the next composition may already run beside it. (The
// canvas installed first leaves the canvas's values as the later ones
// find them.)
TEST_F(CanvasInstall, HeldBackWhileItsWorkIsRead)
{
    hand(canvas_view, 0);
    ASSERT_EQ(project_setcanvasdepth(), 1);
    struct Case {
        const char *what;
        void (*set)(int on);
        int held;
    };
    const Case cases[] = {
        {"a layer generator", [](int on) { project.generating[0] = on; }, 1},
        {"a save", [](int on) { project_savebusy = on; }, 1},
        {"the simulation job", [](int on) { cam_simgenerating = on; }, 1},
        {"the next composition",
         [](int on) { on ? (void)project_claim(owner_compose) : project_release(owner_compose); }, 0},
        {"a raster edit", [](int on) { layer_gentex = on; }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        install_shown.clear();
        image *img = hand(canvas_view, 1);
        image *rect = img_allocfloat("rect", 2, 2);
        c.set(1);
        EXPECT_EQ(project_setcanvasdepth(), 1 - c.held);
        EXPECT_EQ(project_canvasjob.pendingcanvas.load() == img, c.held != 0);
        EXPECT_EQ(install_shown.empty(), c.held != 0);
        project_canvasjob.pendingrect.store(rect);
        EXPECT_EQ(project_setcanvasdepthrect(), 1 - c.held);
        EXPECT_EQ(project_canvasjob.pendingrect.load() == rect, c.held != 0);
        c.set(0);
        // Once the work ends, a later frame installs both.
        project_setcanvasdepth();
        project_setcanvasdepthrect();
        EXPECT_EQ(project_canvas.img, img);
        EXPECT_EQ(project_canvasjob.pendingrect.load(), nullptr);
    }
}

// A displayed canvas that changes what the jobs read beside its image (the
// canvas's pixel size, aspect and resolution, an operation's depth below
// the canvas) waits for every job that reads those, and stores them once it
// goes in: the composition left them to it. One that changes none of them
// goes in beside those jobs.
TEST_F(CanvasInstall, ACanvasThatChangesTheCanvasValuesWaitsForTheirReaders)
{
    struct Change {
        const char *what;
        int w, h;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"nothing", 8, 4, [] {}},
        {"a wider image", 16, 4, [] {}},
        {"a resolution beyond the largest", 8, 4, [] { project.ppi = canvas_maxppi + 1; }},
        {"an operation deeper than the canvas", 8, 4,
         [] {
             project.ops[0].camop = 0;
             cam_ops[0].z_max = project.size[2] + 1.0f;
         }},
    };
    struct Owner {
        const char *what;
        void (*set)(int on);
    };
    const Owner owners[] = {
        {"a generator", [](int on) { cam_ops[5].generating = on; }},
        {"a toolpath export", [](int on) { export_busy = on; }},
        {"a raster edit", [](int on) { layer_gentex = on; }},
        {"a trace", [](int on) { trace_busy = on; }},
    };
    for (const Change &c : changes)
        for (const Owner &o : owners) {
            SCOPED_TRACE(std::string(c.what) + " under " + o.what);
            for (projop &e : project.ops)
                e.camop = -1;
            cam_ops[0].z_max = 0.0f;
            project.ppi = 10;
            hand(canvas_view, 0);
            ASSERT_EQ(project_setcanvasdepth(), 1);
            c.make();
            image *img = hand(canvas_view, 0, c.w, c.h);
            o.set(1);
            const int took = project_setcanvasdepth();
            o.set(0);
            const bool changes = std::string(c.what) != "nothing";
            EXPECT_EQ(took, changes ? 0 : 1);
            EXPECT_EQ(project_canvasjob.pendingcanvas.load() == img, changes);
            if (changes)
                EXPECT_EQ(project_setcanvasdepth(), 1) << "a later frame installs it";
            EXPECT_EQ(project_canvas.img, img);
            EXPECT_EQ(project.pixelwidth, c.w);
            EXPECT_EQ(project.pixelheight, c.h);
            EXPECT_LE(project.ppi, canvas_maxppi);
            EXPECT_EQ(cfg_geti(cfg_ppi), project.ppi);
            EXPECT_LE(cam_ops[0].z_max, project.size[2]);
        }
    project.ops[0].camop = -1;
    cam_ops[0].z_max = 0.0f;
}

TEST_F(CanvasInstall, RectangleStampedIntoTheInstalledCanvas)
{
    hand(canvas_view, 0);
    ASSERT_EQ(project_setcanvasdepth(), 1);
    image *canvas = project_canvas.img;
    image *rect = img_allocfloat("rect", 2, 2);
    for (int i = 0; i < 4; i++)
        ((float *)rect->pixels)[i] = 5.0f;
    project_canvasjob.rect[0] = 3, project_canvasjob.rect[1] = 1;
    project_canvasjob.rect[2] = 5, project_canvasjob.rect[3] = 3;
    project_canvasjob.pendingrect.store(rect);
    project_canvasjob.inprogress = 1;
    jobrebuild.store(1);
    install_shown.clear();
    EXPECT_EQ(project_setcanvasdepthrect(), 1);
    EXPECT_EQ(project_canvasjob.inprogress, 0);
    EXPECT_EQ(jobrebuild.load(), 0u);
    const float *px = (const float *)canvas->pixels;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++)
            EXPECT_FLOAT_EQ(px[y * 8 + x], x >= 3 && x < 5 && y >= 1 && y < 3 ? 5.0f : 0.0f) << x << "," << y;
    ASSERT_EQ(install_shown.size(), 1u);
    EXPECT_EQ(install_shown[0].fresh, canvas);
    EXPECT_EQ(install_shown[0].rebuild, 1);
    EXPECT_EQ(install_shown[0].recentre, 0);
}

// Only a displayed canvas asks anything of the display; with no display
// (a headless run) the project still takes every install.
TEST_F(CanvasInstall, OtherModesAndNoDisplay)
{
    hand(canvas_tolayer, 0);
    EXPECT_EQ(project_setcanvasdepth(), 1);
    EXPECT_TRUE(install_shown.empty());
    EXPECT_EQ(numlayers, 1);

    project_canvasdisplay = nullptr;
    image *img = hand(canvas_view, 1);
    EXPECT_EQ(project_setcanvasdepth(), 1);
    EXPECT_EQ(project_canvas.img, img);
    EXPECT_EQ(project_canvasjob.pendingcanvas.load(), nullptr);
}
