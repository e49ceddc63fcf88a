// The busy table against the program's real flags and its actions: every
// flag that marks a kind of running work, raised alone, raises its owner
// alone; and each action that changes the project's or the operations'
// tables, driven under each flag, is refused with its logged line, the
// status set and nothing changed exactly where the action's row names the
// flag's owner, and acts where it does not. An action that stops asking, a
// flag dropped from the owners or an owner dropped from a row the program
// relies on all show as a cell that differs. Every row is held to the map
// of what each job reads through a table of what each action writes; a
// new project, whose units every job reads, is driven under each flag too;
// and the selection's writers and a raster edit's result are driven beside
// a real composition held on its worker.
#include "project/busy.h"
#include "busyflags.h"

#include "app/init.h"
#include "cam/applyop.h"
#include "cam/cnc.h"

#include "cam/cam.h"
#include "cam/export.h"
#include "cam/simulate.h"
#include "gui/textedit/textedit.h"
#include "online/upload.h"
#include "project/brush.h"
#include "project/canvas.h"
#include "project/canvasinstall.h"
#include "project/editor.h"
#include "project/layeractions.h"
#include "project/layerdepth.h"
#include "project/genraster.h"
#include "project/layertex.h"
#include "project/meshexport.h"
#include "project/mergedown.h"
#include "project/newlayer.h"
#include "project/project.h"
#include "project/rasteredit.h"
#include "project/rasterselect.h"
#include "project/tracepaths.h"
#include "project/transform.h"
#include "sys/config.h"
#include "sys/input.h"
#include "sys/var.h"
#include "testlog.h"
#include "text/text.h"
#include "undofixture.h"
#include "workerpool.h"

#include "geom/path.h"
#include "testops.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <vector>
#include <string>
#include <thread>

namespace {

class Busy : public ::testing::Test {
protected:
    void SetUp() override
    {
        project_uploadpreparing = conlib_uploadpreparing;
        for (const busyflag &f : busy_flags)
            f.set(0);
        layer_gendone = 0;
    }
    void TearDown() override
    {
        for (const busyflag &f : busy_flags)
            f.set(0);
        project_uploadpreparing = nullptr;
    }
};

TEST_F(Busy, NothingRunningRefusesNothing)
{
    testlog_capture log;
    EXPECT_EQ(project_owners(), 0u);
    for (int a = 0; a < project_actions; a++)
        EXPECT_EQ(project_refuse((project_action)a, "action"), 0) << a;
    EXPECT_FALSE(log.contains("refused"));
}

TEST_F(Busy, EachFlagRaisesItsOwnerAlone)
{
    for (const busyflag &f : busy_flags) {
        f.set(1);
        EXPECT_EQ(project_owners(), f.owner) << f.name;
        f.set(0);
    }
}

// A raster generator that has left its result runs no more: the viewport
// installs the layer in the frame that sees it, and nothing waits for that.
TEST_F(Busy, AFinishedLayerGeneratorOwnsNothing)
{
    layer_genkind = 6;
    layer_gendone = 1;
    EXPECT_EQ(project_owners(), 0u);
    layer_gendone = 0;
    EXPECT_EQ(project_owners(), (uint32_t)owner_layergen);
    layer_genkind = 0;
}

// The composition's bit is claimed by one starter at a time: a rectangle
// job, the full composition and a trace race for it.
TEST_F(Busy, TheCompositionIsClaimedOnce)
{
    EXPECT_TRUE(project_claim(owner_compose));
    EXPECT_FALSE(project_claim(owner_compose));
    EXPECT_EQ(project_blocking(busy_gizmo), (uint32_t)owner_compose);
    project_release(owner_compose);
    EXPECT_TRUE(project_claim(owner_compose));
    project_release(owner_compose);
    EXPECT_EQ(project_owners(), 0u);
}

TEST_F(Busy, TwoOwnersAreBothNamed)
{
    project_savebusy = 1;
    project.generating[0] = 1;
    testlog_capture log;
    EXPECT_EQ(project_blocking(busy_layertoggle), (uint32_t)(owner_layergen | owner_save));
    EXPECT_NE(project_refuse(busy_layertoggle, "toggle"), 0);
    EXPECT_TRUE(log.contains("toggle: refused while work runs (layer generator, save)"));
    EXPECT_EQ(project_blocking(busy_layergroup), (uint32_t)owner_layergen) << "another group waits for no save";
}

// ------------------------------------------------------------ the actions

// The program's promises that the table must keep: the jobs that read what
// an action changes, and the one export at a time.
TEST_F(Busy, TheJobsThatReadWhatAnActionChangesHoldIt)
{
    struct Case {
        project_action action;
        const char *name;
        uint32_t readers;
    };
    const Case cases[] = {
        {busy_layerremove, "remove a layer", owner_layergen | owner_compose | owner_save | owner_texrefresh},
        {busy_layeradd, "add a layer", owner_layergen | owner_compose | owner_save | owner_texrefresh},
        {busy_opmove, "move or remove an operation", owner_stepimages | owner_simulation | owner_save | owner_export},
        {busy_opinclude, "include an operation", owner_simulation | owner_save | owner_export},
        {busy_canvassize, "the canvas's size",
         owner_layergen | owner_compose | owner_save | owner_simulation | owner_export | owner_trace},
        {busy_textfit, "a text-layer's size", owner_layergen | owner_compose | owner_save},
        {busy_renameop, "an operation's name, which the simulation's jobs log",
         owner_stepimages | owner_simulation | owner_save},
        {busy_newop, "a new operation, named as a rename is", owner_stepimages | owner_simulation | owner_save},
        {busy_replaceproject, "a new project, which frees the records and toolpaths the exports write",
         owner_export},
        {busy_replaceproject, "a new project, into which a layer file read for this one would go", owner_layerload},
        {busy_settool, "a tool, whose cutter the generators and both simulation jobs read",
         owner_generator | owner_stepimages | owner_simulation | owner_save | owner_export},
        {busy_toolpanel, "the tools panel's buttons, which change tools",
         owner_generator | owner_stepimages | owner_simulation | owner_save | owner_export},
        {busy_simimages, "the step images, which the simulation and a save read", owner_simulation | owner_save},
        {busy_startsave, "a save, which reads the step images and the toolpaths",
         owner_generator | owner_genpending | owner_stepimages},
        {busy_textrender, "a text's image, which the jobs reading the layers' data scalarize",
         owner_layergen | owner_compose | owner_save | owner_brush | owner_rasteredit | owner_upload |
             owner_texrefresh | owner_trace},
        {busy_layerstate, "a layer's placement, which the generators map paths-layers by",
         owner_generator | owner_compose | owner_save},
        {busy_layertoggle, "a layer's group or hidden flag, by which a generator picks a group's paths-layers",
         owner_generator | owner_compose | owner_save},
        {busy_layermerge, "a merge, which frees the upper layer's record", owner_generator | owner_compose | owner_save},
        {busy_replay, "a replay, which rewrites the canvas's size the simulation's jobs read",
         owner_generator | owner_stepimages | owner_simulation | owner_export | owner_save},
        {busy_simresize, "the simulation's size, by which its jobs size their images",
         owner_stepimages | owner_simulation},
        {busy_applyop, "Apply, which sizes the simulation for a rest map and frees the replaced record",
         owner_stepimages | owner_simulation | owner_save | owner_export},
        {busy_canvasinstall, "a canvas of another size, which sizes the simulation again",
         owner_stepimages | owner_simulation},
        {busy_loadpost, "Export G-Code, whose post and times are not the running export's", owner_export},
    };
    for (const Case &c : cases)
        EXPECT_EQ(project_waitsfor(c.action) & c.readers, c.readers) << c.name;
}

// What each action writes of the tables the jobs read, one entry per row
// in the rows' order, and the owner whose own result the action puts in
// (its job is done by then, so the row leaves it out).
struct busywrite {
    project_action action;
    uint32_t writes;
    uint32_t own = 0;
};

constexpr uint32_t busy_layertables = table_layers | table_groups | table_layerdata | table_paths;

const busywrite busy_writes[] = {
    {busy_layermove, busy_layertables},
    {busy_layerduplicate, busy_layertables},
    {busy_layertoggle, table_groups},
    {busy_layergroup, 0}, // the group new layers join: the view's own
    {busy_pathedit, table_layerdata | table_paths},
    {busy_undo, 0}, // a request for the replay
    {busy_replay, busy_layertables | table_canvas | table_selection},
    {busy_toolpanel, table_tools},
    {busy_settool, table_tools},
    {busy_leaveproject, 0}, // asks, before any question; busy_replaceproject frees
    {busy_replaceproject, table_all},
    {busy_quit, busy_layertables},
    {busy_compose, 0},       // a job's start: it writes the layers' caches, which no other job reads
    {busy_canvasinstall, 0}, // the image handed over; what it fits asks busy_canvasfit, a layer busy_layerinstall
    {busy_toolpathmodels, 0},
    {busy_gizmo, 0}, // a release applies through busy_layerstate
    {busy_backup, 0},
    {busy_canvasexport, 0},
    {busy_applyop, table_entries | table_operations | table_simsize},
    {busy_layermerge, busy_layertables},
    {busy_layerinstall, busy_layertables},
    {busy_rasteredit, table_layers | table_layerdata},
    {busy_renameop, table_entries},
    {busy_layerremove, busy_layertables},
    {busy_layeradd, busy_layertables},
    {busy_canvassize, table_canvas},
    {busy_textfit, table_layers},
    {busy_opmove, table_entries | table_included | table_simimages},
    {busy_opinclude, table_included},
    {busy_opshow, 0}, // the shown flag, which of the jobs only a save reads: its row names it
    {busy_startcanvas, table_selection}, // the selection fitted to the last canvas's size
    {busy_canvasreference, 0},
    {busy_rasterpreview, 0},
    {busy_startexport, 0},
    {busy_starttrace, 0},
    {busy_applyoplabel, 0},
    {busy_newop, table_entries},
    {busy_viewlayers, 0},
    {busy_viewcanvas, 0},
    {busy_drawbusy, 0},
    {busy_drawslices, 0},
    {busy_drawaxes, 0},
    {busy_drawgizmo, 0},
    {busy_layerstate, table_layers | table_groups},
    {busy_drawexporting, 0},
    {busy_drawtracing, 0},
    {busy_viewcanvasframe, 0},
    {busy_modetab, 0},
    {busy_simtab, 0},
    {busy_simresize, table_simsize},
    {busy_simimages, table_simimages},
    {busy_startsave, 0},
    {busy_textrender, table_layerdata},
    {busy_brushapply, table_layerdata, owner_brush},
    {busy_simswitch, 0},
    {busy_rastertake, table_layers | table_layerdata, owner_rasteredit},
    {busy_textedit, table_layerdata},
    {busy_selection, table_selection},
    {busy_canvasfit, table_canvas | table_operations | table_simsize},
    // The window's post, which an export writes through its own copy of,
    // and the times of records no generator fills: no job reads either.
    {busy_loadpost, 0},
    {busy_writefile, 0}, // offers Save, Save As and Export As, which ask their own rows
};
static_assert(std::size(busy_writes) == project_actions, "what each action writes, one entry per row");

// The map of what each job reads on its workers, held against every row: a
// job that starts reading a table without its writers' rows naming it, or a
// row that loses a reader, fails here.
TEST_F(Busy, EveryRowNamesEveryJobThatReadsWhatItsActionWrites)
{
    for (int a = 0; a < project_actions; a++) {
        const busywrite &w = busy_writes[a];
        ASSERT_EQ(w.action, a) << "the entries follow the rows";
        for (uint32_t owner = 1; owner & owner_all; owner <<= 1) {
            if (!(project_jobreads(owner) & w.writes) || (owner & w.own))
                continue;
            EXPECT_NE(project_waitsfor(w.action) & owner, 0u)
                << "row " << a << " lets the " << project_ownername(owner) << " read what it changes";
        }
    }
    EXPECT_EQ(project_jobreads(owner_save), table_all & ~(table_simsize | table_selection))
        << "a save reads every table but the simulation's size and the raster selection, which it does not keep";
    EXPECT_EQ(project_jobreads(owner_compose) & table_selection, (uint32_t)table_selection)
        << "the composition mixes a previewed edit through the selection";
    EXPECT_EQ(project_jobreads(0), 0u);
}

// A project of four layers (two rasters over the canvas, the first selected
// under a selected square, a paths-layer and a text-layer) and two applied
// operations, the project 10 x 10 units at 10 pixels a unit.
class BusyActions : public UndoProject {
public:
    static void SetUpTestSuite() { ASSERT_EQ(cnc_init(), 1); }

    void SetUp() override
    {
        UndoProject::SetUp();
        project_uploadpreparing = conlib_uploadpreparing;
        for (const busyflag &f : busy_flags)
            f.set(0);
        layer_gendone = 0;
        project.scale = 1.0f;
        project.ppi = 10;
        project.size[0] = project.size[1] = 10.0f;
        project.size[2] = 1.0f;
        project.pixelwidth = project.pixelheight = 100;
        project_textscale = 0.0f;
        project.aspect = 1.0f;
        sim_width = sim_height = 0;
        for (int i = 0; i < 2; i++) {
            const int s = rasterlayer(0.25f * (float)(i + 1));
            ASSERT_EQ(s, i);
            project_layer &l = project.layers[s];
            l.pos[0] = l.pos[1] = 5.0f;
            l.size[0] = l.size[1] = 10.0f;
            l.size[2] = 1.0f;
        }
        ASSERT_EQ(pathslayer(2, 0.5f), 2);
        ASSERT_EQ(textlayer("Kerf", 0), 3);
        project_selectedlayer = 0;
        img_free(selectionmap);
        selectionmap = img_allocfloat("sel", 100, 100);
        for (int y = 20; y < 70; y++)
            for (int x = 20; x < 70; x++)
                ((float *)selectionmap->pixels)[y * 100 + x] = 1.0f;
        for (projtool &t : project.tools)
            for (int32_t &place : t.ops)
                place = -1;
        for (int i = 0; i < project_maxops; i++) {
            projop &e = project.ops[i];
            testops_clear(e);
        }
        for (int i = 0; i < 2; i++) {
            projop &e = project.ops[i];
            snprintf(e.name, sizeof(e.name), "%s", i ? "second" : "first");
            e.include = e.show = 1;
        }
        // A version no post has: any load of a post changes it.
        cnc_setnumber(cnc_version, 123.0f);
        ASSERT_EQ(cfg_settext(cfg_postpath, "posts/GRBL (Inches).txt"), 1);
    }
    void TearDown() override
    {
        for (const busyflag &f : busy_flags)
            f.set(0);
        project_uploadpreparing = nullptr;
        for (projop &e : project.ops)
            testops_clear(e);
        project.scale = 0.0f;
        UndoProject::TearDown();
    }

    // Everything an action may change: the layers and the canvas, the
    // operation entries and the undo ring's end.
    static std::string state()
    {
        std::string s = dump();
        for (const projop &e : project.ops) {
            s.append(e.name, sizeof(e.name));
            put(s, &e.include, sizeof(e.include));
            put(s, &e.show, sizeof(e.show));
            put(s, &e.tool, sizeof(e.tool));
        }
        put(s, &event_end, sizeof(event_end));
        put(s, &sim_width, sizeof(sim_width));
        put(s, &sim_height, sizeof(sim_height));
        put(s, &project_selectedlayer, sizeof(project_selectedlayer));
        put(s, &project.units, sizeof(project.units));
        put(s, &project.scale, sizeof(project.scale));
        s += "<post>";
        for (int i = 0; i < cnc_postvarcount; i++) {
            const var_variable &v = cnc_var(i);
            put(s, &v.type, sizeof(v.type));
            put(s, &v.count, sizeof(v.count));
            const int32_t count = std::clamp(v.count, 0, var_valuemax / 4);
            put(s, v.text, v.type == var_numbers ? 4 * (size_t)count : strnlen(v.text, var_valuemax));
        }
        return s;
    }
};

// An action that changes the tables, and the row it answers to.
struct busyaction {
    const char *name;
    project_action row;
    std::function<bool()> act; // true when it reports having acted
};

const float busy_fitshift[3] = {1.0f, 0.0f, 0.0f}, busy_fitsize[3] = {11.0f, 10.0f, 1.0f};
const float busy_newsize[3] = {12.0f, 10.0f, 1.0f}, busy_fractions[3] = {0.0f, 0.0f, 1.0f};

// A loaded image as the loaders hand it over; refused, it stays the
// caller's, who frees it here.
bool busy_loadimage()
{
    layer_payload load;
    load.type = layer_raster;
    load.data.img = img_allocfloat("loaded", 4, 2);
    load.aspect = 0.5f;
    load.sizing = layer_sizefit;
    load.size[2] = 1.0f;
    load.file = "/tmp/loaded.png";
    const int s = project_makelayer(load, 1, "busy");
    if (s < 0)
        img_free(load.data.img);
    return s >= 0;
}

// Two one-segment curves of a drawing; the action takes them either way.
bool busy_loaddrawing()
{
    path *paths[2];
    for (int i = 0; i < 2; i++) {
        paths[i] = path_new();
        const int c = path_newcurve(paths[i]);
        const float a[3] = {0.0f, (float)i, 0.0f}, b[3] = {2.0f, 1.0f + (float)i, 0.0f};
        path_prependknot(paths[i], c, a);
        path_prependknot(paths[i], c, b);
    }
    return project_makepathslayers(paths, 2, layer_pathsplacing{}, "drawing.dxf", -1, "busy") == 2;
}

// The layer editor's record, moved, applied to the layer it was loaded from.
bool busy_applyeditor()
{
    layer_loadeditor(&project.layers[project_selectedlayer]);
    layer_editor.pos[0] += 1.0f;
    return layer_applystate() == 1;
}

// The path editor holds the paths-layer while it edits it.
bool busy_editpath()
{
    const int32_t was = p_selcurves.count;
    p_selcurves.count = 0;
    const int done = project_editpath(2, "busy", [](path *p, void *) { path_normalize(p, {-1.0f, -1.0f, 1.0f, 1.0f}); },
                                      nullptr);
    p_selcurves.count = was;
    return done == 1;
}

// The viewport's way to the path it edits, and a change through it.
bool busy_changepath()
{
    const int32_t was = p_selcurves.count;
    p_selcurves.count = 0;
    path *p = project_pathtochange(2, "busy");
    if (p)
        path_normalize(p, {-1.0f, -1.0f, 1.0f, 1.0f});
    p_selcurves.count = was;
    return p != nullptr;
}

// A square drawn beside the selected one, added to the selection.
bool busy_addarea()
{
    image *area = img_allocfloat("area", 100, 100);
    for (int y = 70; y < 90; y++)
        for (int x = 70; x < 90; x++)
            ((float *)area->pixels)[y * 100 + x] = 1.0f;
    return selection_apply(area, 1, 1.0f, 0) == 1;
}

// A key of the text editor, typed into the text-layer's string as the
// editor's keys do once they may.
bool busy_typetext()
{
    const int32_t was = project_textlayeredit;
    const int32_t t = project.layers[3].data.text;
    project_textlayeredit = t;
    const bool may = project_textkey("busy") == 1;
    if (may)
        strcat(text_objects[t].text, "s");
    project_textlayeredit = was;
    return may;
}

// The configured post, loaded for the operations' times: its path spelled
// apart from the last one's, so that it is not taken for the post loaded.
bool busy_knowpost()
{
    static int calls = 0;
    const int dots = 1 + ++calls % 8;
    std::string path;
    for (int i = 0; i < dots; i++)
        path += "./";
    return cfg_settext(cfg_postpath, (path + "posts/GRBL (Inches).txt").c_str()) && cnc_knowpost() == 1;
}

const busyaction busy_actions[] = {
    {"remove a layer", busy_layerremove, [] { return project_deletelayer(3) == 1; }},
    {"add a layer", busy_layeradd, [] { return project_addlayer(layer_raster) >= 0; }},
    {"a new layer's slot", busy_layeradd,
     [] {
         const int s = project_newlayer(layer_paths, 1, "busy");
         if (s >= 0)
             project.layers[s].data.pth = path_new();
         return s >= 0;
     }},
    {"a new layer from the selection", busy_layeradd, [] { return selection_newlayer() >= 0; }},
    {"a loaded layer", busy_layeradd, busy_loadimage},
    {"a drawing's paths-layers", busy_layeradd, busy_loaddrawing},
    {"edit a path", busy_pathedit, busy_editpath},
    {"change the edited path in the viewport", busy_pathedit, busy_changepath},
    {"apply the layer editor", busy_layerstate, busy_applyeditor},
    {"apply the canvas", busy_canvassize,
     [] { return project_applycanvas(busy_newsize, busy_fractions, 0.0f, 20) == 1; }},
    {"fit the canvas", busy_canvassize, [] { return project_fitcanvas(busy_fitshift, busy_fitsize) == 1; }},
    {"fit a text-layer", busy_textfit, [] { return project_fittextlayer(3, 50, 20) == 1; }},
    {"swap operations", busy_opmove, [] { return cam_swapoperations(0) == 1; }},
    {"remove an operation", busy_opmove, [] { return cam_removeoperation(0, 1) == 1; }},
    {"exclude an operation", busy_opinclude, [] { return cam_setincluded(0, 0) == 1; }},
    {"hide an operation", busy_opshow, [] { return cam_setshown(0, 0) == 1; }},
    {"rename an operation", busy_renameop, [] { return cam_renameoperation(1, "renamed") == 1; }},
    {"duplicate a layer", busy_layerduplicate, [] { return project_duplicatelayer(2, -1) >= 0; }},
    {"move a layer", busy_layermove, [] { return project_movelayer(2, 1) == 3; }},
    {"join a layer group", busy_layertoggle, [] { return project_setlayergroup(2, 5, 1) == 1; }},
    {"hide a layer", busy_layertoggle, [] { return project_setlayerhidden(2, 1) == 1; }},
    {"rename a layer", busy_layerstate, [] { return project_renamelayer(2, "renamed") == 1; }},
    {"merge a layer down", busy_layermerge, [] { return project_layermergedown(1) == 1; }},
    {"select all", busy_selection, [] { return selection_all() == 1; }},
    {"invert the selection", busy_selection, [] { return selection_invert() == 1; }},
    {"grow the selection", busy_selection,
     [] {
         const image *was = selectionmap;
         raster_selectiongrow(1.0f, 0);
         return selectionmap != was;
     }},
    {"add a drawn area to the selection", busy_selection, busy_addarea},
    {"type into the edited text", busy_textedit, busy_typetext},
    {"load the post", busy_loadpost, [] { return cnc_loadpost() == 1; }},
    {"time the operations by the configured post", busy_loadpost, busy_knowpost},
};

TEST_F(BusyActions, EachIsRefusedWhereItsRowNamesTheOwnerAndActsElsewhere)
{
    for (const busyflag &f : busy_flags) {
        SCOPED_TRACE(f.name);
        for (const busyaction &a : busy_actions) {
            SCOPED_TRACE(a.name);
            SetUp();
            const bool waits = (project_waitsfor(a.row) & f.owner) != 0;
            const std::string before = state();
            testlog_capture captured;
            sys_statustext[0] = 0;
            f.set(1);
            const bool acted = a.act();
            f.set(0);
            EXPECT_EQ(acted, !waits) << captured.text();
            EXPECT_EQ(captured.contains(std::string("refused while work runs (") + project_ownername(f.owner) + ")"),
                      waits);
            if (waits) {
                EXPECT_NE(sys_statustext[0], 0);
                EXPECT_TRUE(same(state(), before));
            } else {
                EXPECT_TRUE(state() != before) << "it acted, and changed nothing";
            }
            TearDown();
        }
    }
}

// Asked by a frame every frame: where its row names a running owner the
// change is left pending, silently, and the next frame asks again.
TEST_F(BusyActions, APendingChangeWaitsWhereItsRowNamesTheOwner)
{
    const busyaction pending[] = {
        {"size the simulation", busy_simresize, [] { return sim_resize() == 1; }},
    };
    for (const busyflag &f : busy_flags) {
        SCOPED_TRACE(f.name);
        for (const busyaction &a : pending) {
            SCOPED_TRACE(a.name);
            SetUp();
            const bool waits = (project_waitsfor(a.row) & f.owner) != 0;
            const std::string before = state();
            f.set(1);
            const bool acted = a.act();
            f.set(0);
            EXPECT_EQ(acted, !waits);
            EXPECT_EQ(same(state(), before), waits);
            TearDown();
        }
    }
}

// A new project's units and scale are read by the jobs that read the
// project: it waits (bounded) for those its row names, and where one still
// runs it changes nothing, its units least of all; under the others it acts.
TEST_F(BusyActions, ANewProjectChangesNothingWhileAJobItWaitsForRuns)
{
    const double worklimit = project_worklimit, savelimit = project_savelimit;
    project_worklimit = project_savelimit = 0.005;
    for (const busyflag &f : busy_flags) {
        SCOPED_TRACE(f.name);
        SetUp();
        project.units = 2;
        project.scale = 0.03937008f;
        cfg_seti(cfg_projunits, 1);
        const bool waits = (project_waitsfor(busy_replaceproject) & f.owner) != 0;
        const std::string before = state();
        f.set(1);
        project_new();
        f.set(0);
        EXPECT_EQ(same(state(), before), waits);
        TearDown();
    }
    project_worklimit = worklimit;
    project_savelimit = savelimit;
}

// A raster edit's result, left by its job, goes into its layer only while
// no other job reads the layers: held, nothing changes and the take asks
// again in a later frame; once that job ends, the take puts it in.
TEST_F(BusyActions, ARasterEditsResultWaitsForTheJobsThatReadTheLayers)
{
    workerpool_start(2);
    for (const busyflag &f : busy_flags) {
        SCOPED_TRACE(f.name);
        SetUp();
        project_selectedlayer = 0;
        project_rastertool = 4;
        rasteredit_hradius = 0.5f;
        ASSERT_EQ(layer_processraster(), 1);
        project_rastertool = -1;
        for (int i = 0; i < 3000 && !rasteredit_ready(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(rasteredit_ready()) << "the edit's job never finished";
        const bool waits = (project_waitsfor(busy_rastertake) & f.owner) != 0;
        const std::string before = state();
        f.set(1);
        rasteredit_take();
        const bool held = same(state(), before);
        f.set(0);
        EXPECT_EQ(held, waits);
        if (held) {
            EXPECT_TRUE(rasteredit_ready()) << "the held result is kept";
            rasteredit_take();
        }
        EXPECT_FALSE(rasteredit_ready());
        EXPECT_EQ(layer_gentex.load(), 0);
        EXPECT_TRUE(state() != before) << "the result never went in";
        rasteredit_drop();
        TearDown();
    }
    workerpool_stop();
}

// Leaving raster editing drops the selection: not while the composition
// mixes through it; the mode stays, and a later try leaves it.
TEST_F(BusyActions, LeavingRasterEditingWaitsForTheComposition)
{
    project_rastertool = 1;
    brush_layer = 0;
    const std::string before = state();
    testlog_capture log;
    ASSERT_TRUE(project_claim(owner_compose));
    project_rasterselect(0);
    project_release(owner_compose);
    EXPECT_EQ(project_rastertool, 1);
    EXPECT_TRUE(same(state(), before));
    EXPECT_TRUE(log.contains("project_rasterselect: refused while work runs (composition)")) << log.text();
    project_rasterselect(0);
    EXPECT_EQ(project_rastertool, -1);
    EXPECT_EQ(selectionmap, nullptr);
}

// Keys typed into a text-layer's string while a job reads the layers' data
// wait, in their order, for the first frame after it; keys typed into
// anything else never wait.
TEST_F(BusyActions, KeysTypedIntoATextLayerWaitForTheJobsThatReadIt)
{
    const int32_t t = project.layers[3].data.text;
    const int a = input_keycode(SDL_SCANCODE_A), b = input_keycode(SDL_SCANCODE_B);
    project_textlayeredit = t;
    text_beginedit(text_objects[t].text, text_maxchars - 1, 0, nullptr);
    text_editstate.cursor = 4;
    ASSERT_TRUE(project_claim(owner_compose));
    EXPECT_EQ(input_text.keydown(a), 1);
    EXPECT_EQ(input_text.keydown(b), 1);
    app_textkeys();
    EXPECT_STREQ(text_objects[t].text, "Kerf") << "typed under the composition";
    project_release(owner_compose);
    app_textkeys();
    EXPECT_STREQ(text_objects[t].text, "Kerfab");
    EXPECT_EQ(input_text.keydown(a), 1);
    EXPECT_STREQ(text_objects[t].text, "Kerfaba") << "nothing waits: typed at once";

    char field[16] = "12";
    text_beginedit(field, 15, 0, nullptr);
    text_editstate.cursor = 2;
    ASSERT_TRUE(project_claim(owner_compose));
    EXPECT_EQ(input_text.keydown(a), 1);
    project_release(owner_compose);
    EXPECT_STREQ(field, "12a") << "another field's keys never wait";
    text_beginedit(nullptr, 0, 0, nullptr);
    project_textlayeredit = -1;
}

// A composition held on its worker as it makes a layer's depth map (at
// most 20 s): what the test does meanwhile happens while it reads the
// layers and the selection.
std::atomic<int> busy_composing{0}, busy_letgo{0};

image *busy_helddepth(int, int w, int h, const canvas_editview &)
{
    busy_composing = 1;
    for (int i = 0; i < 4000 && !busy_letgo; i++)
        SDL_Delay(5);
    return img_allocfloat("held", w, h);
}

template <typename F> bool busy_until(F done)
{
    for (int i = 0; i < 6000 && !done(); i++)
        SDL_Delay(5);
    return done();
}

// Beside a real composition, the selection's writers and a raster edit's
// result change nothing; once it is done, each goes in.
TEST_F(BusyActions, TheSelectionAndARasterEditsResultWaitForARealComposition)
{
    workerpool_start(2);
    const bool madelock = project_mutex < 0;
    if (madelock)
        sys_holdmutex(&project_mutex);
    project_selectedlayer = 0;
    project_rastertool = 4;
    rasteredit_hradius = 0.5f;
    ASSERT_EQ(layer_processraster(), 1);
    ASSERT_TRUE(busy_until([] { return rasteredit_ready(); })) << "the edit's job never finished";
    project_rastertool = 1; // the area selection
    brush_layer = 0;
    project.layers[1].groups = 1; // composed with group 0
    canvas_gendepth = busy_helddepth;
    busy_composing = busy_letgo = 0;
    project_changetime = 0.0f;
    project_updatecanvas(0, canvas_view, 0);
    ASSERT_EQ(project_startcanvas(), 1);
    ASSERT_TRUE(busy_until([] { return busy_composing.load() == 1; })) << "the composition never read a layer"
                                                                       << log.text();

    const std::string before = state();
    testlog_capture log;
    EXPECT_EQ(selection_all(), 0);
    EXPECT_EQ(selection_invert(), 0);
    rasteredit_take();
    project_rasterselect(0);
    EXPECT_TRUE(same(state(), before));
    EXPECT_TRUE(rasteredit_ready()) << "the result is kept";
    EXPECT_EQ(project_rastertool, 1);
    EXPECT_TRUE(log.contains("selection_all: refused while work runs (composition)")) << log.text();

    busy_letgo = 1;
    EXPECT_TRUE(busy_until([] { return !project_running(owner_compose); }));
    rasteredit_take();
    EXPECT_FALSE(rasteredit_ready());
    EXPECT_FALSE(same(state(), before)) << "the edit's result never went in";
    EXPECT_EQ(selection_invert(), 1);
    project_rasterselect(0);
    EXPECT_EQ(project_rastertool, -1);
    EXPECT_EQ(selectionmap, nullptr);

    project_setcanvasdepth();
    project_freecanvas(1, 0, 0, 0);
    canvas_gendepth = layer_gendepth;
    workerpool_stop();
    if (madelock) {
        sys_destroymutex(project_mutex);
        project_mutex = -1;
    }
}

} // namespace
