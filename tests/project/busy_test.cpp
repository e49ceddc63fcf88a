// The busy table against the program's real flags: every flag that marks a
// kind of running work, raised alone, refuses exactly the actions that wait
// for its owner, with a logged line and the status set, and lets the others
// run silently. The waits of each action are written out here as the
// program promises them, so a flag dropped from the owners, an owner
// dropped from a row or a row that grows all show as a cell that differs.
#include "project/busy.h"

#include "cam/cam.h"
#include "cam/export.h"
#include "cam/simulate.h"
#include "online/upload.h"
#include "project/brush.h"
#include "project/genraster.h"
#include "project/layertex.h"
#include "project/meshexport.h"
#include "project/project.h"
#include "project/rasteredit.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// One flag of one owner, raised (1) and lowered (0) as its work does.
struct busyflag {
    const char *name;
    uint32_t owner;
    std::function<void(int)> set;
};

const busyflag busy_flags[] = {
    {"an operation's generator", owner_generator, [](int on) { cam_ops[4].generating = on; }},
    {"a generation not yet reported", owner_genpending, [](int on) { cam_generatingop = on ? 4 : -1; }},
    {"an entry's step-image job", owner_stepimages, [](int on) { project.ops[2].simbusy = on; }},
    {"step-image jobs queued", owner_stepimages, [](int on) { sim_jobcount = on; }},
    {"a layer generator", owner_layergen, [](int on) { project.generating[0] = on; }},
    {"a trace to paths", owner_layergen, [](int on) { project.generating[1] = on; }},
    {"a raster generator's request", owner_layergen, [](int on) { layer_genkind = on ? 6 : 0; }},
    {"a composition", owner_compose,
     [](int on) { on ? (void)project_claim(owner_compose) : project_release(owner_compose); }},
    {"a save reading the project", owner_save, [](int on) { project_savebusy = on; }},
    {"a brush job", owner_brush, [](int on) { brush_busy = on; }},
    {"a brush drag", owner_brush, [](int on) { brush_stroking = on; }},
    {"a raster edit", owner_rasteredit, [](int on) { layer_gentex = on; }},
    {"the simulation job", owner_simulation, [](int on) { cam_simgenerating = on; }},
    {"the simulation job queued", owner_simulation, [](int on) { sim_state.busy = on; }},
    {"a toolpath or heightmap export", owner_export, [](int on) { export_busy = on; }},
    {"a canvas mesh export", owner_export, [](int on) { mesh_exporting = on; }},
    {"an upload's buffers", owner_upload, [](int on) { conlib_upload.job = on ? 7 : -1; }},
    {"a texture refresh", owner_texrefresh, [](int on) { layer_texrefreshes = on; }},
};

// What each action waits for.
struct busyrow {
    project_action action;
    const char *name;
    uint32_t waits;
};

constexpr uint32_t readers = owner_layergen | owner_compose | owner_save;
const busyrow busy_rows[] = {
    {busy_layermove, "layer move", readers | owner_texrefresh},
    {busy_layerduplicate, "layer duplicate", readers | owner_texrefresh},
    {busy_layertoggle, "layer toggle", readers},
    {busy_layergroup, "layer group", owner_layergen | owner_compose},
    {busy_pathedit, "path edit", readers},
    {busy_undo, "undo", readers | owner_rasteredit},
    {busy_replay, "replay", readers | owner_brush | owner_rasteredit},
    {busy_toolpanel, "tools panel", owner_genpending | owner_compose},
    {busy_settool, "set tool", owner_generator},
    {busy_leaveproject, "leave project", owner_genpending},
    {busy_replaceproject, "replace project", owner_generator | owner_stepimages | owner_simulation | readers},
    {busy_quit, "quit", readers},
    {busy_compose, "compose", owner_layergen | owner_save},
    {busy_canvasinstall, "canvas install", owner_layergen | owner_save | owner_simulation},
    {busy_toolpathmodels, "toolpath models", owner_layergen | owner_compose},
    {busy_gizmo, "gizmo", owner_compose | owner_rasteredit},
    {busy_backup, "backup", owner_all},
    {busy_canvasexport, "canvas export", owner_layergen | owner_compose | owner_texrefresh},
    {busy_applyop, "apply operation", owner_save | owner_export},
    {busy_layermerge, "layer merge", readers | owner_texrefresh},
    {busy_layerinstall, "layer install", readers},
    {busy_rasteredit, "raster edit", readers | owner_brush | owner_rasteredit},
    {busy_renameop, "rename operation", owner_save},
};
static_assert(std::size(busy_rows) == project_actions, "every action has its row");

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
    for (const busyrow &r : busy_rows)
        EXPECT_EQ(project_refuse(r.action, r.name), 0) << r.name;
    EXPECT_FALSE(log.contains("refused"));
}

TEST_F(Busy, EachFlagRefusesExactlyTheActionsThatWaitForItsOwner)
{
    for (const busyflag &f : busy_flags) {
        SCOPED_TRACE(f.name);
        f.set(1);
        EXPECT_EQ(project_owners(), f.owner);
        for (const busyrow &r : busy_rows) {
            SCOPED_TRACE(r.name);
            bool waits = (r.waits & f.owner) != 0;
            testlog_capture log;
            sys_statustext[0] = 0;
            EXPECT_EQ(project_refuse(r.action, r.name) != 0, waits);
            EXPECT_EQ(log.contains(std::string(r.name) + ": refused while work runs (" +
                                   project_ownername(f.owner) + ")"),
                      waits);
            EXPECT_EQ(sys_statustext[0] != 0, waits) << sys_statustext;
        }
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
    EXPECT_EQ(project_blocking(busy_settool), 0u) << "a tool change waits for neither";
}

} // namespace
