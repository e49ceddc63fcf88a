// The property panels in the real window, driven as a user would, in one
// program start: a layer selected shows Layer Properties; "XYZ Axes" is
// picked, "2*3" typed into X Size and applied, and the project saved
// through the menu is read back here with the layer 6 wide and Y and Z
// scaled by the same ratio. Then Canvas Properties takes 2000 as the
// resolution, shows the box and keeps 1000, and Canvas Appearance opens.
// Each panel's picture is compared with its golden.
#include "mainwindow/realwindow.h"

#include "view/runproject.h"

#include "img/image.h"
#include "project/layer.h"
#include "project/project.h"
#include "project/projectfile.h"
#include "project/undo.h"
#include "sys/config.h"
#include "sys/file.h"
#include "testlog.h"
#include "text/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr double propsrun_startseconds = 120; // start-up under the sanitizers on a loaded machine
constexpr double propsrun_stepseconds = 90;

// One 8 x 8 raster-layer, 2 x 1 x 0.5 inches, on a 12 x 8 x 1 canvas at 20 ppi.
bool propsrun_writeproject(const std::string &file)
{
    const float size[3] = {12.0f, 8.0f, 1.0f};
    runproject_start(size, 20);
    int s = project_layeralloc(layer_raster);
    if (s < 0)
        return false;
    image *img = img_allocfloat("propsrun", 8, 8);
    for (int p = 0; p < 64; p++)
        ((float *)img->pixels)[p] = 0.5f;
    project_layer &l = project.layers[s];
    l.data.img = img;
    l.groups = 1;
    l.aspect = 0.5f;
    const float pos[3] = {6.0f, 4.0f, 0.0f}, lsize[3] = {2.0f, 1.0f, 0.5f};
    memcpy(l.pos, pos, sizeof(pos));
    memcpy(l.size, lsize, sizeof(lsize));
    bool written = project_write(file.c_str(), nullptr) > 0;
    project_reset();
    return written;
}

// The first layer's size in a saved project, read back in this process.
bool propsrun_layersize(const std::string &file, float size[3])
{
    testlog_capture quiet;
    if (!sys_files)
        file_tablealloc();
    cfg_setbytes(0, cfg_defaults, cfg_size);
    text_init();
    project_selectiontexture = nullptr; // a reset's "selection" texture needs GL
    project_reset();
    const bool loaded = project_load(file.c_str(), 1) == 1;
    if (loaded)
        memcpy(size, project.layers[0].size, 3 * sizeof(float));
    project_reset();
    return loaded;
}

} // namespace

class PropsRun : public testing::Test {
protected:
    std::unique_ptr<realwindow> w;
    testfolder work{"propsrun"};
    std::string opened, saved;

    void SetUp() override
    {
        opened = (work.path / "one.kfm").string();
        saved = (work.path / "saved.kfm").string();
        {
            testlog_capture quiet;
            ASSERT_TRUE(propsrun_writeproject(opened)) << quiet.text();
        }
        realwindow_options opt;
        opt.args = {opened};
        opt.dialogpaths = saved;
        opt.msgboxanswers = "ok,ok,ok,ok";
        w = std::make_unique<realwindow>(opt);
        ASSERT_TRUE(w->started()) << w->why;
        ASSERT_TRUE(w->waitlog("...loaded '", propsrun_startseconds)) << w->why << "\n" << w->log();
    }
    void TearDown() override
    {
        if (!w)
            return;
        EXPECT_EQ(w->end(), 0);
        EXPECT_EQ(w->asanreport(), "");
    }
    // Clicks the field, empties it, types the text and ends with Enter.
    bool typeinto(const std::string &field, const std::string &text)
    {
        if (!w->click(field))
            return false;
        std::vector<std::string> keys = {"key", "--delay", "40", "End"};
        for (int i = 0; i < 12; i++)
            keys.push_back("BackSpace");
        return w->xdotool(keys) && w->type(text) && w->key("Return");
    }
    bool clickthen(const std::string &name, const std::string &appears)
    {
        return w->element(name, propsrun_stepseconds) && w->click(name) &&
               w->element(appears, propsrun_stepseconds);
    }
    // The panels only: the view area between the two columns and the status
    // strip change from run to run, and so does the glow of an Apply button
    // that waits (it pulses with the clock).
    bool panelmatches(const char *golden, const char *glowing = nullptr)
    {
        int32_t left = 0, right = 0;
        memcpy(&left, cfg_defaults + cfg_leftpanelwidth, 4);
        memcpy(&right, cfg_defaults + cfg_rightpanelwidth, 4);
        const int strip = realwindow::height - 34;
        std::vector<realwindow_rect> masks = {{left, 38, realwindow::width - left - right, strip - 38},
                                              {0, strip, realwindow::width, 34}};
        if (glowing) {
            const auto e = w->element(glowing, propsrun_stepseconds);
            if (!e)
                return false;
            const realwindow_rect r = e->r;
            masks.push_back({r.x - 4, r.y - 4, r.w + 8, r.h + 8});
        }
        // A resting pointer over the status strip leaves no element hot.
        w->moveto(realwindow::width - 240, realwindow::height - 17);
        return w->matches(fs::path(KERFMILL_TESTS_DIR) / "mainwindow" / golden, masks, 60);
    }
};

TEST_F(PropsRun, LayerSizeLockedAppliedSavedAndCanvasResolutionHeld)
{
    ASSERT_TRUE(clickthen("layer00", "layer_apply")) << "panel 4 shows: " << w->why << w->tail();
    ASSERT_TRUE(clickthen("layer_lockaspect", "layer_lockaspect_xyz")) << w->why;
    size_t from = w->log().size();
    ASSERT_TRUE(w->click("layer_lockaspect_xyz")) << w->why;
    EXPECT_TRUE(w->waitlog("layer locking XYZ Axes", propsrun_stepseconds, from)) << w->log().substr(from);
    ASSERT_TRUE(typeinto("layer_size_x", "2*3")) << w->why;
    from = w->log().size();
    ASSERT_TRUE(w->click("layer_apply")) << w->why;
    ASSERT_TRUE(w->waitlog("queuing event: layer state", propsrun_stepseconds, from)) << w->log().substr(from);
    EXPECT_TRUE(panelmatches("layerprops_panel4.png")) << w->why;

    from = w->log().size();
    ASSERT_TRUE(clickthen("menu_file", "file_saveprojectas")) << w->why;
    ASSERT_TRUE(w->click("file_saveprojectas")) << w->why;
    ASSERT_TRUE(w->waitlog("...saved project", propsrun_stepseconds, from)) << w->log().substr(from);
    float size[3] = {};
    ASSERT_TRUE(propsrun_layersize(saved, size));
    EXPECT_NEAR(size[0], 6.0f, 1e-5f);
    EXPECT_NEAR(size[1], 3.0f, 1e-5f) << "Y scaled by the same ratio, 3";
    EXPECT_NEAR(size[2], 1.5f, 1e-5f) << "Z scaled by the same ratio, 3";

    ASSERT_TRUE(clickthen("canvas_properties", "canvas_resolution")) << w->why;
    from = w->log().size();
    ASSERT_TRUE(typeinto("canvas_resolution", "2000")) << w->why;
    EXPECT_TRUE(w->waitlog("msgbox seam: \"Canvas Resolution\" \"Canvas resolution cannot be greater than 1000",
                           propsrun_stepseconds, from))
        << w->log().substr(from);
    EXPECT_TRUE(panelmatches("layerprops_panel2.png", "canvas_apply")) << "the field holds 1000: " << w->why;

    ASSERT_TRUE(clickthen("canvas_appearance", "canvas_colors_swap")) << w->why;
    EXPECT_TRUE(panelmatches("layerprops_panel3.png")) << w->why;
}

// The fullest right column on a large screen: 64 layers in the list and the
// Layer Properties panel of one of them at 1920 x 1080 lay out without any
// overflow line (the draw lists report theirs as debug lines).
TEST(PropsRunLarge, SixtyFourLayersAndThePanelAt1920x1080)
{
    testfolder work{"propsrun64"};
    const std::string file = (work.path / "full.kfm").string();
    {
        testlog_capture quiet;
        const float size[3] = {12.0f, 8.0f, 1.0f};
        runproject_start(size, 20);
        for (int i = 0; i < project_maxlayers; i++) {
            int s = project_layeralloc(layer_raster);
            ASSERT_GE(s, 0);
            image *img = img_allocfloat("propsrun64", 4, 4);
            memset(img->pixels, 0, 64);
            project.layers[s].data.img = img;
            project.layers[s].groups = 1;
            project.layers[s].aspect = 1.0f;
        }
        ASSERT_GT(project_write(file.c_str(), nullptr), 0) << quiet.text();
        project_reset();
    }
    realwindow_options opt;
    opt.args = {file};
    opt.xvfbargs = {"-screen", "0", "1920x1080x24"};
    opt.configure = [](std::vector<uint8_t> &rec) {
        const int32_t values[][2] = {{cfg_debuginfo, 1},     {cfg_windowx, 0},          {cfg_windowy, 0},
                                     {cfg_windowwidth, 1920}, {cfg_windowheight, 1080}, {cfg_windowmaximised, 0}};
        for (const auto &v : values)
            memcpy(rec.data() + v[0], &v[1], 4);
    };
    realwindow w(opt);
    ASSERT_TRUE(w.started()) << w.why;
    ASSERT_TRUE(w.waitlog("...loaded '", propsrun_startseconds)) << w.why << "\n" << w.log();
    ASSERT_TRUE(w.element("layer63", propsrun_stepseconds)) << w.why;
    ASSERT_TRUE(w.click("layer63")) << w.why;
    ASSERT_TRUE(w.element("layer_apply", propsrun_stepseconds)) << "panel 4 shows: " << w.why << w.tail();
    const auto done = w.element("layer_done");
    ASSERT_TRUE(done);
    EXPECT_GT(done->r.x + done->r.w, realwindow::width) << "laid out for the large window";
    // The GL extension list names an overflow query: only the program's own
    // overflow lines count.
    std::istringstream lines(w.log());
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.find("overflow") == std::string::npos || line.find("GL_") != std::string::npos) << line;
    EXPECT_EQ(w.end(), 0);
    EXPECT_EQ(w.asanreport(), "");
}
