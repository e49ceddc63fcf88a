// The menus: list sizes, the unsaved-changes question of New and Open, the
// Save item's state, the check boxes, Default Configuration, the Help items
// and the dialogs the items open, and the file items under a running
// generator.
#include "mainwindow/fileactions.h"
#include "mainwindow/toollib.h"
#include "online/upload.h"
#include "project/busyflags.h"
#include "project/projectfile.h"
#include "shellscene.h"
#include "view/grid.h"
#include "view/simview.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

namespace {

using Menus = ShellScene;

TEST_F(Menus, ListsAre250PixelsWideWithTheirRowHeights)
{
    struct Case {
        const char *head, *first, *last;
        float height;
    };
    const Case cases[] = {
        {"menu_file", "file_newproject", "file_viewlogs", 198.0f},
        {"menu_config", "cfg_themes", "cfg_defaults", 231.0f},
        {"menu_help", "help_tutorials", "help_about", 237.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.head);
        ASSERT_TRUE(harness_click(c.head));
        harness_frame();
        const rec_element *head = harness_find(c.head), *first = harness_find(c.first), *last = harness_find(c.last);
        ASSERT_TRUE(head && first && last);
        float sp = (float)gui_spacing;
        // Windows sit on whole pixels.
        EXPECT_NEAR(first->rect.x, head->rect.x, 1.0f) << "the list hangs below its head";
        EXPECT_FLOAT_EQ(first->rect.y, head->rect.y + 20.0f);
        EXPECT_FLOAT_EQ(first->rect.w + sp, 250.0f);
        EXPECT_FLOAT_EQ(last->rect.y + last->rect.h - (first->rect.y - sp), c.height);
        EXPECT_EQ(first->window, last->window);
        EXPECT_NE(first->window, 10300) << "a list is a window of its own";
    }
}

// Nothing of the 3D view shows through the menu row, in the gaps between
// the heads' boxes and under them least of all: a dark theme's grid ran
// along its foot.
TEST_F(Menus, TheMenuRowIsOpaque)
{
    harness_frame();
    const rec_element *file = harness_find("menu_file"), *help = harness_find("menu_help");
    ASSERT_NE(file, nullptr);
    ASSERT_NE(help, nullptr);
    const float s = (float)gui_spacing;
    // The heads' sectors and the seam the spacing leaves under them.
    const gui_rect row = {file->rect.x - s, file->rect.y - s, help->rect.x + help->rect.w - (file->rect.x - s),
                          help->rect.y + help->rect.h + s - (file->rect.y - s)};
    std::vector<const gui_drawvertex *> opaque;
    for (const rec_primitive &p : harness_rec.primitives)
        if (p.kind == 4)
            for (size_t i = 0; i + 2 < p.verts.size(); i += 3)
                if (p.verts[i].a == 255 && p.verts[i + 1].a == 255 && p.verts[i + 2].a == 255)
                    opaque.insert(opaque.end(), {&p.verts[i], &p.verts[i + 1], &p.verts[i + 2]});
    auto covered = [&](float x, float y) {
        for (size_t i = 0; i < opaque.size(); i += 3) {
            const gui_drawvertex &a = *opaque[i], &b = *opaque[i + 1], &c = *opaque[i + 2];
            const float d1 = (x - b.x) * (a.y - b.y) - (a.x - b.x) * (y - b.y);
            const float d2 = (x - c.x) * (b.y - c.y) - (b.x - c.x) * (y - c.y);
            const float d3 = (x - a.x) * (c.y - a.y) - (c.x - a.x) * (y - a.y);
            if (!((d1 < 0 || d2 < 0 || d3 < 0) && (d1 > 0 || d2 > 0 || d3 > 0)))
                return true;
        }
        return false;
    };
    int open = 0;
    for (float y = row.y + 0.5f; y < row.y + row.h; y += 1.0f)
        for (float x = row.x + 0.5f; x < row.x + row.w; x += 1.0f)
            open += !covered(x, y);
    EXPECT_EQ(open, 0) << "pixels of the menu row " << row.x << "," << row.y << " " << row.w << "x" << row.h;
}

TEST_F(Menus, NewAndOpenAnsweredNoLeaveTheProjectAlone)
{
    for (const char *item : {"file_newproject", "file_openproject"}) {
        SCOPED_TRACE(item);
        snprintf(project.path, sizeof(project.path), "%s", "/keep/me.kfm");
        project_hasfile = 1;
        project_changetime = 12.5f;
        gui_sidepanel = 3;
        env.set("KERFMILL_DIALOG_PATHS", dir.at("other.kfm").c_str());
        harness_rec.boxes.clear();
        harness_rec.boxanswer = 0;
        ASSERT_TRUE(menuclick("menu_file", item));
        ASSERT_EQ(harness_rec.boxes.size(), 1u);
        EXPECT_EQ(harness_rec.boxes[0],
                  "Unsaved Project Changes|Changes have been made to this project and will be lost if not saved. "
                  "Would you like to continue without saving?|2|4");
        EXPECT_STREQ(project.path, "/keep/me.kfm");
        EXPECT_EQ(project_changetime.load(), 12.5f);
        EXPECT_EQ(gui_sidepanel, 3);
        EXPECT_FALSE(log.contains("GetOpenFileName")) << "no dialog, no load";
    }
}

TEST_F(Menus, NewWithoutChangesAsksNothing)
{
    gui_sidepanel = 3;
    ASSERT_TRUE(menuclick("menu_file", "file_newproject"));
    EXPECT_TRUE(harness_rec.boxes.empty());
    EXPECT_EQ(gui_sidepanel, 0);
    EXPECT_EQ(project_hasfile, 0u);
}

TEST_F(Menus, ACancelledOpenIsLogged)
{
    ASSERT_TRUE(menuclick("menu_file", "file_openproject"));
    EXPECT_TRUE(log.contains("failed to get fileopen path")) << log.text();
    EXPECT_TRUE(harness_rec.boxes.empty()) << "nothing unsaved, nothing asked";
}

// Named means clickable: a label carries no name.
TEST_F(Menus, SaveProjectIsAButtonOnlyForASavedProjectWithChanges)
{
    struct Case {
        uint32_t hasfile;
        float changed;
        bool button;
    };
    const Case cases[] = {{0, 0.0f, false}, {0, 3.0f, false}, {1, 0.0f, false}, {1, 3.0f, true}};
    ASSERT_TRUE(harness_click("menu_file"));
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "file " << c.hasfile << " changed " << c.changed);
        project_hasfile = c.hasfile;
        project_changetime = c.changed;
        harness_frame();
        EXPECT_EQ(harness_present("file_saveproject"), c.button);
        EXPECT_TRUE(harness_present("file_saveprojectas"));
    }
}

TEST_F(Menus, EachCheckBoxFlipsItsField)
{
    struct Case {
        const char *name;
        std::function<int()> value;
    };
    const Case cases[] = {
        {"cfg_autobackup", [] { return cfg_geti(cfg_autobackup); }},
        {"cfg_gpuconvo", [] { return cfg_geti(cfg_gpuconvo); }},
        {"cfg_debuginfo", [] { return cfg_geti(cfg_debuginfo); }},
        {"cfg_showconsole", [] { return (int)gui_consoleopen; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int before = c.value();
        ASSERT_TRUE(menuclick("menu_config", c.name));
        EXPECT_EQ(c.value(), !before);
        ASSERT_TRUE(menuclick("menu_config", c.name));
        EXPECT_EQ(c.value(), before);
    }
    gui_consoleopen = 0;
}

TEST_F(Menus, DefaultConfigurationKeepsUnitsGridAndLibrary)
{
    cfg_seti(cfg_units, 2);
    cfg_seti(cfg_projunits, 2);
    cfg_setf(cfg_gridsubdiv, 5.0f);
    cfg_settext(cfg_toolnames + 64 * 9, "Kept Mill");
    cfg_seti(cfg_guispacing, 4);
    harness_rec.boxanswer = 0;
    ASSERT_TRUE(menuclick("menu_config", "cfg_defaults"));
    EXPECT_EQ(cfg_geti(cfg_guispacing), 4) << "No keeps everything";
    ASSERT_EQ(harness_rec.boxes.size(), 1u);
    EXPECT_EQ(harness_rec.boxes[0], "Configuration|Are you sure you want to reset user\nconfiguration to defaults?|2|4");

    // The grid's tile is built again in the restored colour, and the
    // playback speed is the restored one.
    static float gridred;
    gridred = -1.0f;
    void (*savedgrid)() = view_gridrebuild;
    view_gridrebuild = [] { gridred = cfg_getf(cfg_viewcolor8); };
    cfg_setf(cfg_viewcolor8, 0.9f);
    sim_speed = 0.2;
    harness_rec.boxanswer = 1;
    view_redraw = 0;
    ASSERT_TRUE(menuclick("menu_config", "cfg_defaults"));
    view_gridrebuild = savedgrid;
    EXPECT_FLOAT_EQ(gridred, 0.196078f);
    EXPECT_EQ(sim_speed, 0.5);
    EXPECT_EQ(cfg_geti(cfg_guispacing), 1) << "the rest is the built-in record";
    EXPECT_EQ(cfg_geti(cfg_units), 2);
    EXPECT_EQ(cfg_geti(cfg_projunits), 2);
    EXPECT_EQ(cfg_getf(cfg_gridsubdiv), 5.0f);
    EXPECT_STREQ(cfg_gettext(cfg_toolnames + 64 * 9), "Kept Mill");
    EXPECT_TRUE(log.contains("GRIDSUBDIV:5.000000 PROJUNITS:2 UNITS:2")) << log.text();
    EXPECT_NE(view_redraw.load(), 0);
}

TEST_F(Menus, HelpItemsOpenTheirDocumentsAndPages)
{
    struct Case {
        const char *head, *item, *logged;
        bool asks; // the browser question comes first
    };
    const Case cases[] = {
        {"menu_help", "help_userguide", "\"xdg-open\" \"UserGuide.html\"", false},
        {"menu_help", "help_changes", "\"xdg-open\" \"changes.txt\"", false},
        {"menu_help", "help_issues", "\"xdg-open\" \"issues.txt\"", false},
        {"menu_help", "help_examples", "\"xdg-open\" \"https://kerfmill.example/downloads\"", true},
        {"menu_help", "help_youtube", "\"xdg-open\" \"https://kerfmill.example/videos\"", true},
        {"menu_help", "help_forum", "\"xdg-open\" \"https://kerfmill.example/forum\"", true},
        {"menu_help", "help_news", "\"xdg-open\" \"https://kerfmill.example/news\"", true},
        {"menu_help", "help_visit", "\"xdg-open\" \"https://kerfmill.example/\"", true},
        {"menu_file", "file_viewposts", "\"xdg-open\" \"posts\"", false},
    };
    env.set("KERFMILL_SHELL_LOG", "1");
    env.set("KERFMILL_MSGBOX_ANSWERS", "yes");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        testlog_capture each;
        ASSERT_TRUE(menuclick(c.head, c.item));
        EXPECT_TRUE(each.contains(c.logged)) << each.text();
        EXPECT_EQ(each.contains("sys_messagebox \"Open Internet Browser\""), c.asks) << each.text();
    }
    testlog_capture logs;
    ASSERT_TRUE(menuclick("menu_file", "file_viewlogs"));
    EXPECT_TRUE(logs.contains(std::string("\"xdg-open\" \"") + sys_userfolder + "\"")) << logs.text();

    env.set("KERFMILL_MSGBOX_ANSWERS", "no");
    testlog_capture refused;
    ASSERT_TRUE(menuclick("menu_help", "help_visit"));
    EXPECT_FALSE(refused.contains("xdg-open")) << "No opens nothing";
}

TEST_F(Menus, ItemsOpenTheirDialogs)
{
    struct Case {
        const char *head, *item;
        int dialog;
    };
    const Case cases[] = {
        {"menu_config", "cfg_themes", 13},       {"menu_config", "cfg_uisettings", 8},
        {"menu_config", "cfg_viewsettings", 9},  {"menu_config", "cfg_camsettings", 11},
        {"menu_config", "cfg_simsettings", 10},  {"menu_help", "help_about", 19},
        {"menu_help", "help_tutorials", 28},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        gui_setdialog(0);
        harness_frame();
        ASSERT_TRUE(menuclick(c.head, c.item));
        EXPECT_EQ(gui_dialogid, c.dialog);
    }
    // However many an earlier test of the process left loaded.
    EXPECT_TRUE(std::regex_search(log.text(), std::regex("freed [0-9]+ tutorials")))
        << "the tutorials are reloaded first";
    ASSERT_TRUE(harness_click("menu_help"));
    EXPECT_FALSE(harness_present("help_tutorials")) << "a label while its dialog is open";
    EXPECT_TRUE(harness_present("help_about"));
}

TEST_F(Menus, ToolLibraryItemsMoveTheBlock)
{
    env.set("KERFMILL_DIALOG_PATHS", dir.at("menu.ktl").c_str());
    ASSERT_TRUE(menuclick("menu_file", "file_exporttools"));
    EXPECT_EQ(std::filesystem::file_size(dir.at("menu.ktl")), (uintmax_t)toollib_bytes);
    cfg_settext(cfg_toolnames, "Changed");
    ASSERT_TRUE(menuclick("menu_file", "file_importtools"));
    EXPECT_STREQ(cfg_gettext(cfg_toolnames), "None") << log.text();
    cfg_settext(cfg_toolnames, "Changed");
    ASSERT_TRUE(menuclick("menu_config", "cfg_cleartoollib"));
    EXPECT_STREQ(cfg_gettext(cfg_toolnames), "None");
}

// While an operation generates, the file items that read or replace the
// project are labels; the rest of the menu stays.
TEST_F(Menus, FileItemsAreLabelsWhileAnOperationGenerates)
{
    struct Case {
        const char *name;
        bool whilegenerating;
    };
    const Case cases[] = {
        {"file_newproject", false},  {"file_openproject", false}, {"file_saveproject", false},
        {"file_saveprojectas", false}, {"file_exportgcode", true}, {"file_importtools", true},
        {"file_exporttools", true},  {"file_viewposts", true},   {"file_viewlogs", true},
    };
    project_hasfile = 1;
    project_changetime = 3.0f;
    ASSERT_TRUE(harness_click("menu_file"));
    for (int generating : {0, 1}) {
        cam_generatingop = generating ? 2 : -1;
        harness_frame();
        for (const Case &c : cases)
            EXPECT_EQ(harness_present(c.name), generating ? c.whilegenerating : true)
                << c.name << (generating ? " while generating" : "");
    }
}

} // namespace

namespace {

// The actions refuse on their own too, whoever calls them: a generator may
// be filling a toolpath slot that a save reads and a new project frees, and
// a step-image job frees and replaces the images a save writes and reads
// the records a new project frees: the status line names the one that runs.
TEST_F(Menus, FileActionsRefuseWhileAnOperationGenerates)
{
    struct Case {
        const char *what;
        std::function<int()> action;
        const char *status;
        bool stepimages; // a step-image job runs instead of a generation
    };
    const Case cases[] = {
        {"new", fileact_new, "...busy: try again when the toolpath calculation is done", false},
        {"open", fileact_open, "...busy: try again when the toolpath calculation is done", false},
        {"save", fileact_save, "...busy: try again when the toolpath calculation is done", false},
        {"save as", fileact_saveas, "...busy: try again when the toolpath calculation is done", false},
        {"new beside step images", fileact_new, "...busy: try again when the step images are done", true},
        {"open beside step images", fileact_open, "...busy: try again when the step images are done", true},
        {"save beside step images", fileact_save, "...busy: try again when the step images are done", true},
        {"save as beside step images", fileact_saveas, "...busy: try again when the step images are done", true},
    };
    snprintf(project.path, sizeof(project.path), "%s", dir.at("p.kfm").c_str());
    project_hasfile = 1;
    project_changetime = 2.0f;
    env.set("KERFMILL_DIALOG_PATHS", dir.at("other.kfm").c_str());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cam_generatingop = c.stepimages ? -1 : 3;
        project.ops[4].simbusy = c.stepimages ? 1 : 0;
        EXPECT_EQ(c.action(), 0);
        project.ops[4].simbusy = 0;
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(project_savebusy.load(), 0);
        EXPECT_EQ(project_changetime.load(), 2.0f) << "the project is as it was";
        EXPECT_TRUE(harness_rec.boxes.empty()) << "nothing asked";
    }
    EXPECT_FALSE(log.contains("GetOpenFileName")) << log.text();
    EXPECT_FALSE(std::filesystem::exists(dir.at("p.kfm")));
}

// New and Open replace the project: under every kind of running work the
// replacement would wait for, the toolbar's buttons and the menu's items
// are labels, and the actions are refused before any question with the
// status line naming that work and the project as it was; under the others
// they ask and act. Neither waits: a wait held the window, after the user
// had agreed to lose the changes, and then refused.
TEST_F(Menus, NewAndOpenAreRefusedBeforeAnyQuestionWhileWorkRuns)
{
    const std::string other = dir.at("other.kfm");
    ASSERT_GT(project_write(other.c_str(), nullptr), 0);
    int (*const uploadhook)() = project_uploadpreparing;
    project_uploadpreparing = conlib_uploadpreparing;
    const double worklimit = project_worklimit, savelimit = project_savelimit;
    project_worklimit = project_savelimit = 0.005; // short, should an action wait all the same
    struct Case {
        const char *what, *button, *item;
        int (*action)();
    };
    const Case cases[] = {
        {"new", "project_new", "file_newproject", fileact_new},
        {"open", "project_open", "file_openproject", fileact_open},
    };
    for (const busyflag &f : busy_flags) {
        SCOPED_TRACE(f.name);
        const bool refused = (project_waitsfor(busy_leaveproject) & f.owner) != 0;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            snprintf(project.path, sizeof(project.path), "%s", "/keep/me.kfm");
            project_hasfile = 1;
            project_changetime = 2.0f;
            env.set("KERFMILL_DIALOG_PATHS", other.c_str());
            harness_rec.boxes.clear();
            harness_rec.boxanswer = 1;
            sys_status("%s", "");
            f.set(1);
            harness_frame();
            EXPECT_EQ(harness_present(c.button), !refused);
            ASSERT_TRUE(harness_click("menu_file"));
            EXPECT_EQ(harness_present(c.item), !refused);
            harness_click("menu_file");
            testlog_capture each;
            const int done = c.action();
            f.set(0);
            EXPECT_FALSE(each.contains("gave up waiting")) << each.text();
            if (refused) {
                EXPECT_EQ(done, 0);
                EXPECT_TRUE(harness_rec.boxes.empty()) << "asked, then refused";
                const std::string named =
                    std::string("...busy: try again when the ") + project_ownername(f.owner) + " ";
                EXPECT_EQ(status().rfind(named, 0), 0u) << status();
                EXPECT_STREQ(project.path, "/keep/me.kfm");
                EXPECT_EQ(project_changetime.load(), 2.0f);
            } else {
                EXPECT_EQ(done, 1) << each.text();
                EXPECT_EQ(harness_rec.boxes.size(), 1u) << "the unsaved-changes question, and nothing else";
                EXPECT_NE(project_changetime.load(), 2.0f);
            }
        }
    }
    project_worklimit = worklimit;
    project_savelimit = savelimit;
    project_uploadpreparing = uploadhook;
}

// Save and Save As are buttons exactly while a click on them would start a
// save: under any work the save waits for they are labels, so no click is
// taken and then refused; Ctrl+S then says what runs.
TEST_F(Menus, SaveIsALabelWhileItsClickWouldBeRefused)
{
    constexpr int letter_s = 19; // the keyboard table's S
    snprintf(project.path, sizeof(project.path), "%s", dir.at("p.kfm").c_str());
    for (const busyflag &f : busy_flags) {
        SCOPED_TRACE(f.name);
        const bool refused = (project_waitsfor(busy_startsave) & f.owner) != 0;
        project_hasfile = 1;
        project_changetime = 2.0f;
        sys_status("%s", "");
        f.set(1);
        harness_frame();
        // A running save shows its own label, the saving icon.
        EXPECT_EQ(harness_present("project_save"), !refused && f.owner != owner_save);
        ASSERT_TRUE(harness_click("menu_file"));
        EXPECT_EQ(harness_present("file_saveproject"), !refused);
        EXPECT_EQ(harness_present("file_saveprojectas"), !refused);
        harness_click("menu_file");
        if (refused) {
            harness_press(key_ctrl);
            harness_press(letter_s);
            harness_frame();
            harness_release(letter_s);
            harness_release(key_ctrl);
            harness_frame();
            EXPECT_EQ(status().rfind(std::string("...busy: try again when the ") + project_ownername(f.owner), 0),
                      0u)
                << status();
            EXPECT_EQ(project_savebusy.load(), 0);
        }
        f.set(0);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.at("p.kfm")));
}

} // namespace
