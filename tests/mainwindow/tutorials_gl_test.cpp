// The shipped main-road tutorial as a new user takes it, in the real window
// on an X server of the test's own: one start of the program serves the
// whole run. "About" is opened from the Help menu and compared with its
// golden (tutorials_about.png); then the tutorial is started from the Help
// menu, its bar at step 1 with its picture and the highlighted tab compared
// (tutorials_step1.png), and each step's element, read from the shipped
// script, clicked once the window shows it until the last step and Done.
// Message boxes are answered "yes" through the seam.
// KERFMILL_UPDATE_GOLDEN=1 writes the goldens from this run (look at them),
// and also remakes the tutorial's project with the program's project writer
// and its step picture from this run's screen, in data/tuts.
#include "mainwindow/realwindow.h"
#include "mainwindow/quarterproject.h"

#include "cam/tool.h"
#include "gui/tutorial.h"
#include "mainwindow/dialogs.h"
#include "mainwindow/mainwindow.h"
#include "project/project.h"
#include "project/projectfile.h"
#include "sys/config.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace fs = std::filesystem;

namespace {

constexpr double tutrun_startseconds = 120; // start-up under the sanitizers on a loaded machine
constexpr double tutrun_clickseconds = 60;  // a click's effect, a slow redraw included
// A step's element may wait for a toolpath: the mode tabs are labels while
// an operation generates.
constexpr double tutrun_elementseconds = 240;
constexpr double tutrun_screenseconds = 90;

const fs::path tutrun_source = fs::path(KERFMILL_TESTS_DIR) / ".." / "data" / "tuts";
const fs::path tutrun_installed = fs::path(KERFMILL_BIN).parent_path() / "tuts";

bool tutrun_updating()
{
    const char *update = getenv("KERFMILL_UPDATE_GOLDEN");
    return update && strcmp(update, "1") == 0;
}

fs::path tutrun_golden(const char *name)
{
    return fs::path(KERFMILL_TESTS_DIR) / "mainwindow" / (std::string(name) + ".png");
}

// The tutorial's project: the small canvas and tool 1 of quarterproject.h,
// as the project writer stores them.
bool tutrun_writeproject(const fs::path &file)
{
    if (!quarterproject_start("Quarter-Inch Flat"))
        return false;
    const bool written = project_write(file.string().c_str(), nullptr) > 0;
    project_reset();
    return written;
}

// The element each step of the shipped main-road script names.
std::vector<std::string> tutrun_steps()
{
    std::vector<std::string> names;
    const std::string folder = tutrun_source.string();
    testlog_capture quiet;
    tut_folder = folder.c_str();
    tut_freeall();
    for (int i = 0; i < tut_count && names.empty(); i++)
        if (tut_scripts[i].name && strcmp(tut_scripts[i].name, "The Main Road") == 0)
            for (int k = 0; k < tut_scripts[i].stepcount; k++)
                names.push_back(tut_scripts[i].steps[k].element ? tut_scripts[i].steps[k].element : "");
    tut_freerecords();
    tut_folder = "tuts";
    return names;
}

// The status strip's texts blink and its figures move.
std::vector<realwindow_rect> tutrun_masks()
{
    const int status = (int)mainwindow_statusheight;
    return {{0, realwindow::height - status, realwindow::width, status}};
}

class TutorialRun : public ::testing::Test {
protected:
    std::unique_ptr<realwindow> w;

    void SetUp() override
    {
        if (tutrun_updating()) {
            testlog_capture quiet;
            ASSERT_TRUE(tutrun_writeproject(tutrun_source / "mainroad.kfm")) << quiet.text();
            fs::copy_file(tutrun_source / "mainroad.kfm", tutrun_installed / "mainroad.kfm",
                          fs::copy_options::overwrite_existing);
        }
        realwindow_options opt;
        opt.msgboxanswers = "yes";
        w = std::make_unique<realwindow>(opt);
        ASSERT_TRUE(w->started()) << w->why;
        ASSERT_TRUE(w->element("menu_help", tutrun_startseconds)) << w->why << w->tail();
    }
    void TearDown() override { w.reset(); }

    // A Help menu item; a click on the head that slow frames let pass
    // without opening the menu is made again, within a bound.
    bool helpmenu(const std::string &item)
    {
        auto open = [&](const realwindow_elements &e) { return e.find(item) != nullptr; };
        for (int tries = 0; tries < 3; tries++) {
            if (!w->click("menu_help"))
                return false;
            if (w->waitelements(open, tutrun_clickseconds / 2))
                return w->click(item);
        }
        return false;
    }
    bool clickuntil(const std::string &name, const std::function<bool(const realwindow_elements &)> &ok)
    {
        return w->element(name, tutrun_clickseconds) && w->click(name) && w->waitelements(ok, tutrun_clickseconds);
    }
    // The step picture: the mode tabs of this screen, cut by ImageMagick;
    // the command is kept beside the picture.
    void makepicture()
    {
        const auto tools = w->element("projectmode_tools");
        const auto sim = w->element("projectmode_simulation");
        ASSERT_TRUE(tools && sim) << w->why;
        const fs::path screen = w->home.path / "screen.png";
        ASSERT_TRUE(w->screenshot(screen)) << w->why;
        const int x = 0, y = tools->r.y - 2, width = sim->r.x + sim->r.w + 2, height = tools->r.h + 4;
        const std::string crop =
            std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
        const fs::path picture = tutrun_source / "step_tools.png";
        ASSERT_EQ(testchild_run({"convert", screen.string(), "-crop", crop, "+repage", picture.string()}, 30), 0);
        fs::copy_file(picture, tutrun_installed / "step_tools.png", fs::copy_options::overwrite_existing);
        std::ofstream(tutrun_source / "pictures.txt")
            << "step_tools.png: the mode tabs of the program's own window at its start (1280 x 800),\n"
               "remade by KERFMILL_UPDATE_GOLDEN=1 of the test TutorialRun (tests/mainwindow/tutorials_gl_test.cpp):\n"
               "  import -window root screen.png\n"
               "  convert screen.png -crop "
            << crop << " +repage step_tools.png\n";
    }
};

TEST_F(TutorialRun, AboutThenTheMainRoadToItsEnd)
{
    const std::vector<std::string> steps = tutrun_steps();
    ASSERT_FALSE(steps.empty()) << "no main-road script in " << tutrun_source;
    if (tutrun_updating())
        makepicture();

    // About, with its build date masked.
    ASSERT_TRUE(helpmenu("help_about")) << w->why;
    ASSERT_TRUE(w->waitelements([](const realwindow_elements &e) { return e.dialog == 19 && e.find("textwindow_done"); },
                                tutrun_clickseconds))
        << w->why;
    ASSERT_TRUE(w->moveto(realwindow::width / 2, realwindow::height - 17)) << w->why;
    std::vector<realwindow_rect> masks = tutrun_masks();
    if (const realwindow_element *build = w->last.nth(dialogs_windowbase + 19, 3))
        masks.push_back({build->r.x, build->r.y, build->r.w, build->r.h});
    EXPECT_TRUE(w->matches(tutrun_golden("tutorials_about"), masks, tutrun_screenseconds)) << w->why;
    ASSERT_TRUE(clickuntil("textwindow_done", [](const realwindow_elements &e) { return e.dialog == 0; })) << w->why;

    // The tutorial, started from its dialog.
    ASSERT_TRUE(helpmenu("help_tutorials")) << w->why;
    ASSERT_TRUE(clickuntil("tutorial01", [](const realwindow_elements &e) { return e.find("tutorials_start"); }))
        << w->why;
    size_t from = w->log().size();
    ASSERT_TRUE(w->click("tutorials_start")) << w->why;
    ASSERT_TRUE(w->waitlog("started tutorial[0] \"The Main Road\"", tutrun_clickseconds, from)) << w->why << w->tail();
    ASSERT_TRUE(w->waitlog("...loaded '", tutrun_clickseconds, from)) << w->why << w->tail();

    // Step 1: the bar with its picture, and the first element tinted. The
    // pointer rests over the view, clear of the panels (whose tooltips come
    // and go) and within 300 px of the element, where the guide line is
    // faded out; the tint pulses, so the element is masked.
    const auto first = w->element(steps[0], tutrun_elementseconds);
    ASSERT_TRUE(first) << w->why;
    const realwindow_element firstcopy = *first;
    ASSERT_TRUE(w->moveto(firstcopy.cx() + 250, firstcopy.cy() + 100)) << w->why;
    masks = tutrun_masks();
    masks.push_back({firstcopy.r.x - 4, firstcopy.r.y - 4, firstcopy.r.w + 8, firstcopy.r.h + 8});
    EXPECT_TRUE(w->matches(tutrun_golden("tutorials_step1"), masks, tutrun_screenseconds)) << w->why;

    const int n = (int)steps.size();
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + steps[i]);
        ASSERT_TRUE(w->element(steps[i], tutrun_elementseconds)) << w->why << w->tail();
        from = w->log().size();
        ASSERT_TRUE(w->click(steps[i])) << w->why;
        const int next = i + 2 > n ? n : i + 2;
        ASSERT_TRUE(w->waitlog("tutorial step " + std::to_string(next) + "/" + std::to_string(n), tutrun_clickseconds,
                               from))
            << w->why << w->tail();
    }
    from = w->log().size();
    ASSERT_TRUE(w->click("tutorial_done")) << w->why;
    ASSERT_TRUE(w->waitlog("stopping tutorial 0", tutrun_clickseconds, from)) << w->why << w->tail();
    EXPECT_EQ(w->log().find("!!! gui"), std::string::npos) << "a GUI list overflowed";
    EXPECT_EQ(w->end(), 0);
    EXPECT_EQ(w->asanreport(), "");
}

} // namespace
