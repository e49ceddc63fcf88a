// What a save writes changes exactly when the project says it has unsaved
// work. From a project just saved, every element the main window shows is
// clicked, a field clicked takes a digit and Enter, in every state the
// window reaches by clicking from a project with a layer of each kind, a
// tool and a generated operation; the frames run as the program's do, the
// viewport's pass and the take of job results included. The bytes compared
// are the project writer's own, header and body, built into a buffer.
#include "app/frame.h"
#include "app/init.h"
#include "cam/generate.h"
#include "cam/simmodels.h"
#include "cam/simulate.h"
#include "cam/tool.h"
#include "cam/toolpath.h"
#include "gui/textedit/textedit.h"
#include "mainwindow/fileactions.h"
#include "mainwindow/layerspanel.h"
#include "mainwindow/operations.h"
#include "project/busy.h"
#include "project/rasteredit.h"
#include "project/transform.h"
#include "render/gl.h"
#include "savebytes.h"
#include "shellscene.h"
#include "sys/thread.h"
#include "view/canvasinstall.h"
#include "view/backup.h"
#include "view/grid.h"
#include "view/viewcalls.h"
#include "../view/viewrecorder.h"
#include "workerpool.h"

#include <SDL.h>

#include <chrono>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// Elements that leave the open project for another, or reach past this
// machine: New Project replaces it (and asks first when it is unsaved),
// the update check goes to the online host.
const std::set<std::string> savebytes_skipped = {"file_newproject", "project_new", "help_updates"};

// Straight down onto the canvas: window pixel (x, y) is canvas (x, y)
// hundredths, whatever the depth.
float *savebytes_unproject(float *out, const float *in)
{
    out[0] = in[0] * 0.01f;
    out[1] = in[1] * 0.01f;
    out[2] = in[2];
    return out;
}

constexpr int savebytes_depth = 4; // clicks from the project to the state an element is clicked in

// A change of the project made by a click (or the typing and work that
// follow it), the project saved just before.
struct savebytes_case {
    const char *what;
    std::vector<std::string> path; // clicks to the state, the last one the change
    std::function<void()> then;    // what follows the last click, or null
    std::function<void()> before;  // what the saved project is made from the state by, or null
};

class SaveBytes : public ShellScene {
protected:
    static void SetUpTestSuite() { workerpool_start(2); }
    static void TearDownTestSuite() { workerpool_stop(); }

    bool ready = false; // UndoProject::SetUp calls TearDown before this SetUp ran
    int32_t saveddefault = -1;
    void (*savedtextinput)(char *, int32_t, uint32_t, void (*)()) = nullptr;

    void SetUp() override
    {
        ShellScene::SetUp();
        if (cam_mutex < 0)
            sys_holdmutex(&cam_mutex);
        view_calls = &vrec_calls;
        vrec.reset();
        project_canvasdisplay = view_showcanvas;
        view_gridrebuild = [] {};
        transform_unproject = savebytes_unproject;
        mainwindow_panels[panel_canvas] = layerspanel_draw;
        mainwindow_panels[panel_operations] = operations_panel;
        cfg_seti(cfg_autobackup, 0);
        harness_rec.boxanswer = 1;
        // The text panel offers Edit Text once the default font is known,
        // and Edit Text types into the text object as the toolkit's start
        // sets it up.
        saveddefault = sys_fontdefault;
        sys_fontdefault = 0;
        savedtextinput = project_textinput;
        project_textinput = text_beginedit;
        ready = true;
    }
    void TearDown() override
    {
        if (!ready) {
            ShellScene::TearDown();
            return;
        }
        ready = false;
        settle();
        savebytes_freefonts();
        sys_fontdefault = saveddefault;
        project_textinput = savedtextinput;
        view_calls = &view_realcalls;
        project_canvasdisplay = nullptr;
        view_gridrebuild = regengridmodel;
        transform_unproject = r_unproject;
        project_canvasjob.requested = 0;
        ShellScene::TearDown();
    }

    // One frame of the program: the viewport's pass, the window's, then the
    // results the frame takes after them.
    static void frame()
    {
        input_takemotion();
        input_endframe();
        sys_time = sys_time + 1.0 / 60.0;
        harness_rec.clear();
        harness_elements.clear();
        // The simulation is drawn by models only a GL context can build:
        // there the view takes the canvas and notes the changes only.
        if (projectmode == mode_simulation) {
            project_startcanvas();
            view_backup();
        } else {
            view_frame();
        }
        gui_refresh();
        input_wheelrelease();
        frame_toolpathstatus();
        project_takesave();
        rasteredit_take();
        app_textkeys();
    }
    // Frames until no job runs or waits (a simulation's step images counted
    // apart), and one more that takes what the last job posted; at most 20 s.
    bool settle()
    {
        const auto t0 = std::chrono::steady_clock::now();
        for (bool idle = false;;) {
            frame();
            if (idle)
                return true;
            if (sys_jobspending.load() == 0 && !project_blocking(busy_quit) && !project_blocking(busy_startsave) &&
                !project_blocking(busy_canvasinstall) && !project_canvasjob.requested.load() &&
                !project_canvasjob.pendingcanvas.load() && sim_jobcount.load() == 0)
                idle = true;
            if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(20))
                return false;
            SDL_Delay(2);
        }
    }
    static void click(const rec_element &e)
    {
        harness_move((int)(e.rect.x + e.rect.w / 2), (int)(e.rect.y + e.rect.h / 2));
        frame();
        harness_press();
        frame();
        harness_release();
        frame();
    }
    static void press(int k)
    {
        harness_press(k);
        frame();
        harness_release(k);
        frame();
    }

    // A layer of each kind, tool 1, and operation 1 generated over the
    // composed canvas; then saved.
    void makeproject()
    {
        TearDown();
        SetUp();
        savebytes_cachefonts(2);
        for (int i = 0; i < cam_maxprojectops; i++)
            cam_clearentry(i);
        for (camop &op : cam_ops)
            if (op.type != 0)
                cam_clearop(&op);
        cam_settooldefaults();
        cfg_seti(cfg_simresolution, 64);
        project.ppi = 4;
        project.scale = 1.0f;
        const int slots[4] = {rasterlayer(0.3f), pathslayer(2, 0.0f), modellayer(0.5f), textlayer("Kerf", 0)};
        for (int i = 0; i < 4; i++) {
            ASSERT_GE(slots[i], 0);
            project_layer &l = project.layers[slots[i]];
            const float pos[3] = {2.0f + 2.5f * (float)i, 3.0f, 0.0f}, size[3] = {2.0f, 2.0f, 0.5f};
            memcpy(l.pos, pos, sizeof(pos));
            memcpy(l.size, size, sizeof(size));
            l.groups = 1;
        }
        ASSERT_EQ(cam_settool(1, "flat", tool_cylinder, 1, 2, 0.25f, 0.5f, 0.0f, 1.5f, 10.0f), 1);
        project_updatecanvas(1, 1, 0);
        ASSERT_TRUE(settle());
        // Operation 1 as its Apply leaves it, its toolpath three passes
        // made here rather than by its generator, then its step images.
        const int slot = toolpath_new();
        ASSERT_GE(slot, 0);
        const float d = -0.1f;
        const float passes[3][6] = {
            {0.5f, 0.75f, d, 3.5f, 0.75f, d}, {3.5f, 1.5f, d, 0.5f, 1.5f, d}, {0.5f, 2.25f, d, 3.5f, 2.25f, d}};
        for (const float(&p)[6] : passes)
            toolpath_pushsorted(slot, (uint32_t)toolpath_appendverts(slot, 0, 2, p, 0, 1), 1);
        camop &r = cam_ops[0];
        r.type = 1;
        r.tool = 1;
        r.feed = 60, r.engagefeed = 20, r.speed = 12000;
        r.step = 0.5f, r.z_doc = 0.25f, r.z_max = 0.25f, r.z_safe = 0.1f;
        r.toolpath = slot;
        projop &e = project.ops[0];
        snprintf(e.name, sizeof(e.name), "operation01");
        e.camop = 0;
        e.tool = 1;
        e.include = e.show = 1;
        e.created = (float)sys_seconds();
        project.tools[0].ops[0] = 0;
        float tried[project_maxops];
        std::fill(tried, tried + project_maxops, -1.0f);
        ASSERT_EQ(sim_refreshsteps(tried, sys_threadjob), 1);
        ASSERT_TRUE(settle());
        resetmodes();
        snprintf(project.path, sizeof(project.path), "%s", dir.at("named.kfm").c_str());
        project_hasfile = 1;
        frame();
    }

    // The project, then the clicks of path, each settled; false when an
    // element of the path is not shown.
    bool reach(const std::vector<std::string> &path)
    {
        makeproject();
        for (const std::string &name : path) {
            const rec_element *e = harness_find(name);
            if (!e)
                return false;
            click(*e);
            if (!settle())
                return false;
        }
        return true;
    }

    // Whether the window's close asks before it drops the project (the
    // answer No keeps it), and whether the toolbar's Save is a button.
    static bool closeasks()
    {
        harness_rec.boxes.clear();
        harness_rec.boxanswer = 0;
        const int quits = fileact_mayclose();
        harness_rec.boxanswer = 1;
        const bool asked = !harness_rec.boxes.empty();
        EXPECT_EQ(quits, asked ? 0 : 1);
        if (asked)
            EXPECT_EQ(harness_rec.boxes[0].rfind("Unsaved Project Changes|", 0), 0u) << harness_rec.boxes[0];
        return asked;
    }
    static bool savebutton()
    {
        frame();
        return harness_present("project_save");
    }

    // The case's state reached and saved, then its last click and what
    // follows it, settled; the bytes a save wrote before the change.
    void change(const savebytes_case &c, std::vector<uint8_t> *before);
};

void SaveBytes::change(const savebytes_case &c, std::vector<uint8_t> *before)
{
    std::vector<std::string> to(c.path.begin(), c.path.end() - (c.path.empty() ? 0 : 1));
    ASSERT_TRUE(reach(to));
    if (c.before)
        c.before();
    project_marksaved();
    *before = savebytes_now();
    ASSERT_FALSE(closeasks());
    if (!c.path.empty()) {
        const rec_element *e = harness_find(c.path.back());
        ASSERT_NE(e, nullptr);
        click(*e);
    }
    if (c.then)
        c.then();
    ASSERT_TRUE(settle());
}



// The changes no undo event records: each must make Save a button and the
// close ask.
TEST_F(SaveBytes, ChangesOutsideTheUndoRingMakeTheCloseAsk)
{
    const savebytes_case cases[] = {
        {"a tool deleted", {"projectmode_tools", "tool01", "tool_remove"}, nullptr},
        {"the tools list cleared", {"projectmode_tools", "tools_clearlist"}, nullptr},
        {"a word typed, Edit Text still on",
         {"layer03", "textlayer_edit_enable"},
         [] {
             for (char c : std::string("mill"))
                 press(letter(c));
         }},
        // The images a file saved without them lacks, made as the
        // simulation's pass asks each frame.
        {"a simulation's images",
         {},
         [] {
             float tried[project_maxops];
             std::fill(tried, tried + project_maxops, -1.0f);
             EXPECT_EQ(sim_refreshsteps(tried, sys_threadjob), 1);
         },
         [] { sim_freesteps(project.ops[0]); }},
    };
    for (const savebytes_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> before;
        ASSERT_NO_FATAL_FAILURE(change(c, &before));
        EXPECT_NE(savebytes_now(), before) << "the file would change";
        EXPECT_TRUE(savebutton());
        EXPECT_TRUE(closeasks());
    }
}

// An Apply that changes nothing, and the canvas the view composes again,
// leave a saved project saved: no question at the close about nothing.
TEST_F(SaveBytes, AppliesThatChangeNothingLeaveTheProjectSaved)
{
    const savebytes_case cases[] = {
        {"Canvas Properties' Apply", {"canvas_properties", "canvas_apply"}, nullptr},
        {"the tool editor's Apply", {"projectmode_tools", "tool01", "tool_apply"}, nullptr},
        {"Adjust Levels at its defaults", {"layer00", "rasterlayer_edit_enable", "raster_adjustlevels", "levels_apply"},
         nullptr},
        {"Expand/Contract at its defaults",
         {"layer00", "rasterlayer_edit_enable", "raster_expandcontract", "expand_apply"},
         nullptr},
        {"Column/Row Tiling at its defaults", {"layer00", "rasterlayer_edit_enable", "raster_2dtiling", "tile2d_apply"},
         nullptr},
        {"the canvas composed again", {}, [] { project_updatecanvas(1, canvas_view, 0); }},
    };
    for (const savebytes_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> before;
        ASSERT_NO_FATAL_FAILURE(change(c, &before));
        EXPECT_EQ(savebytes_now(), before) << "the file would be the same";
        EXPECT_FALSE(savebutton());
        EXPECT_FALSE(closeasks());
    }
}

// Every element the window shows: a state is the clicks that reach it from
// the project; each element is clicked in the first state that shows it,
// and a click that shows elements not met before makes the state they are
// clicked in. The changes of an element that draws in the view area are
// the view's own (unsaved_test.cpp drives its tools).
TEST_F(SaveBytes, EveryClickChangesTheFileExactlyWhenItMarksTheProject)
{
    std::set<std::string> seen, promised;
    std::deque<std::vector<std::string>> states = {{}};
    std::string faults;
    int clicked = 0;
    while (!states.empty()) {
        const std::vector<std::string> path = states.front();
        states.pop_front();
        if (!reach(path))
            continue;
        std::vector<std::string> names;
        for (const rec_element &e : harness_elements)
            if (e.name != "-" && !savebytes_skipped.count(e.name) && seen.insert(e.name).second)
                names.push_back(e.name);
        std::string where;
        for (const std::string &p : path)
            where += p + " > ";
        bool fresh = true;
        for (const std::string &name : names) {
            // A click before may have closed the state: it is reached again.
            if (!fresh && !harness_find(name) && !reach(path))
                break;
            fresh = false;
            const rec_element *e = harness_find(name);
            if (!e)
                continue;
            project_marksaved();
            const std::vector<uint8_t> before = savebytes_now();
            click(*e);
            if (text_editstate.string) {
                press(digit('7'));
                press(k_enter);
            }
            const bool settled = settle();
            clicked++;
            const bool changed = savebytes_now() != before, marked = project_unsaved();
            if (!settled)
                faults += where + name + ": work still runs after 20 s\n";
            else if (changed != marked)
                faults += where + name + (changed ? ": changed, not marked\n" : ": marked, not changed\n");
            bool shows = false;
            for (const rec_element &n : harness_elements)
                if (n.name != "-" && !seen.count(n.name) && !savebytes_skipped.count(n.name) &&
                    promised.insert(n.name).second)
                    shows = true;
            if (shows && (int)path.size() + 1 < savebytes_depth) {
                std::vector<std::string> next = path;
                next.push_back(name);
                states.push_back(next);
            }
        }
    }
    EXPECT_EQ(faults, "");
    // The reach of the crawl: the three menus' items, each mode's panel and
    // editor, the layers' panels and the raster, path and text editors.
    RecordProperty("clicked", clicked);
    EXPECT_GT(clicked, 500);
    for (const char *name : {"tool_remove", "tools_clearlist", "levels_apply", "tile2d_apply", "op_apply",
                             "canvas_apply", "layer_apply", "paths_shapestamp", "sim_renderstyle", "cfg_defaults"})
        EXPECT_TRUE(seen.count(name)) << name;
}

} // namespace
