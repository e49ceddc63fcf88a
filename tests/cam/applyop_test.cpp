// Applying and renaming an operation without the editor: the record lands
// in a free camop with the entry pointing at it and its generator queued;
// arguments no entry can take and a save or an export reading the records
// refuse it with nothing changed. A rename changes the name alone.
#include "cam/applyop.h"

#include "cam/cam.h"
#include "cam/export.h"
#include "cam/generate.h"
#include "cam/simulate.h"
#include "cam/tool.h"
#include "img/image.h"
#include "project/busy.h"
#include "project/canvas.h"
#include "project/meshexport.h"
#include "project/project.h"
#include "sys/config.h"
#include "sys/event.h"
#include "sys/log.h"
#include "sys/thread.h"
#include "testconfig.h"
#include "testlog.h"
#include "workerpool.h"
#include "testops.h"

#include <SDL.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// A 12 x 6 x 1 inch canvas whose installed heightfield is flat, a cylinder
// as tool 1, two workers for the generators.
class ApplyOperation : public WorkerPoolTest<2> {
protected:
    // 48 x 24 pixels over the 12 x 6 inch project gives 4 pixels per inch on both axes (48 / 12 =
    // 24 / 6 = 4).
    static constexpr int canvasw = 48, canvash = 24;
    // Config bytes taken before any cfg_setf and written back in TearDown, so one test's settings
    // never reach the next.
    std::vector<uint8_t> savedcfg;
    testlog_capture quiet;

    void SetUp() override
    {
        savedcfg = testconfig_bytes();
        // The mutex is held only while cam_mutex is still below zero, so a later test's SetUp does
        // not call it again.
        if (cam_mutex < 0)
            sys_holdmutex(&cam_mutex);
        project.size[0] = 12.0f;
        project.size[1] = 6.0f;
        project.size[2] = 1.0f;
        project.units = 1;
        project.scale = 1.0f;
        cam_settooldefaults();
        // The cases record tool 1, so it must exist; the refusals for tools 0 and 11 then test
        // only the range check.
        ASSERT_EQ(cam_settool(1, "flat", tool_cylinder, 1, 2, 0.25f, 0.5f, 0.0f, 1.5f, 10.0f), 1);
        cfg_setf(cfg_canvasquality, 1.0f);
        project_layergroup = 0;
        project_canvas.img = img_allocfloat("canvas", canvasw, canvash);
        // One float per pixel, all 0.75, so the installed heightfield is flat.
        std::fill_n((float *)project_canvas.img->pixels, canvasw * canvash, 0.75f);
        // Resets the records before the slot counter, so each test starts with free records, empty
        // entries and empty tool lists.
        resetrecords();
        cam_slotcounter = 0;
    }
    void TearDown() override
    {
        // Each generator must end before its record is cleared or the canvas freed, because
        // resetrecords skips records still generating.
        for (camop &op : cam_ops)
            waitfor([&] { return !op.generating.load(); });
        // Queued jobs, such as a removal, must also finish before the tables they write are reset.
        waitfor([] { return sys_jobspending.load() == 0; });
        resetrecords();
        sys_notice n;
        // Drains any notices the test left, so none reach the next test.
        while (sys_takenotice(&n)) {
        }
        img_free(project_canvas.img);
        project_canvas.img = nullptr;
        const float none[3] = {1, 1, 1};
        img_setrefimage(nullptr, none, none, 1.0f, 0, 0.0);
        cam_settooldefaults();
        cfg_setbytes(0, savedcfg.data(), (int)savedcfg.size());
    }

    // Polls every 5 ms until done returns true or the deadline passes. A timeout returns false, so
    // an EXPECT reports it instead of the test hanging.
    static bool waitfor(const std::function<bool()> &done, double seconds = 60.0)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            SDL_Delay(5);
        }
        return true;
    }

    // Free records, empty entries, tools that list nothing.
    static void resetrecords()
    {
        // A record whose generator still runs is left alone; TearDown waits before calling this,
        // so there are none by then.
        for (camop &op : cam_ops)
            if (op.type != 0 && !op.generating.load())
                cam_clearop(&op);
        for (projop &e : project.ops)
            testops_clear(e);
        for (projtool &t : project.tools)
            for (int32_t &o : t.ops)
                o = -1;
        cam_generatingop = -1;
    }

    // A Parallel Carving on tool 1 with values every check passes.
    static void record(camop &r, uint32_t flags = 0)
    {
        r.type = optype_parallel;
        r.coolant = 1;
        r.tool = 1;
        r.engagefeed = 20;
        r.feed = 60;
        r.speed = 12000;
        r.step = 0.5f;
        r.z_doc = 0.25f;
        r.z_max = 0.25f;
        r.z_safe = 0.1f;
        const float angle = 45.0f;
        // The angle goes in as the bytes of a float, copied with memcpy into aux[0].
        memcpy(&r.aux[0], &angle, sizeof(angle));
        r.flags = flags;
    }

    // An entry's name field holding text.
    static std::array<char, project_maxname> name(const char *text)
    {
        // Zero-filled, so every byte after the text is zero. snprintf cuts text longer than
        // project_maxname - 1 bytes.
        std::array<char, project_maxname> field{};
        snprintf(field.data(), field.size(), "%s", text);
        return field;
    }

    // A record counts as used when its type is nonzero.
    static int usedrecords()
    {
        int n = 0;
        for (const camop &op : cam_ops)
            n += op.type != 0;
        return n;
    }

    // Everything an apply changes, as bytes.
    static std::string tables()
    {
        std::string s;
        for (const projop &e : project.ops)
            s.append((const char *)static_cast<const projopfields *>(&e), sizeof(projopfields));
        for (const projtool &t : project.tools)
            s.append((const char *)t.ops, sizeof(t.ops));
        for (const camop &op : cam_ops)
            s.append((const char *)&op.type, sizeof(op.type));
        // Comparing the strings before and after a call shows whether it changed any of these
        // bytes.
        s.append((const char *)&cam_generatingop, sizeof(cam_generatingop));
        return s;
    }
};

TEST_F(ApplyOperation, TheRecordGoesToAFreeCamopThatTheEntryNames)
{
    struct Case {
        const char *what;
        int entry;
        uint32_t flags, kept; // given, and kept on the record
    };
    const Case cases[] = {
        {"second entry, paths sorted", 1, camop_sortpaths, camop_sortpaths},
        {"rest machining on the first entry is dropped", 0, camop_rest | camop_sortpaths, camop_sortpaths},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        camop r{};
        record(r, c.flags);
        // Marked saved first, so project_unsaved afterwards shows that the apply itself marked the
        // project changed.
        project_marksaved();
        ASSERT_EQ(cam_applyoperation(c.entry, &r, 0, name("roughing")), applyop_queued);
        const projop &e = project.ops[c.entry];
        ASSERT_GE(e.camop, 0);
        EXPECT_EQ(cam_generatingop, e.camop);
        const camop &op = cam_ops[e.camop];
        EXPECT_EQ(op.type, r.type);
        EXPECT_EQ(op.tool, 1);
        EXPECT_EQ(op.feed, 60);
        EXPECT_EQ(op.step, 0.5f);
        EXPECT_EQ(memcmp(op.aux, r.aux, sizeof(op.aux)), 0);
        EXPECT_EQ(op.flags, c.kept);
        EXPECT_EQ(op.group, 0);
        EXPECT_STREQ(e.name, "roughing");
        EXPECT_EQ(e.tool, 1);
        EXPECT_EQ(e.include, 1u);
        EXPECT_EQ(e.show, 1u);
        // resetrecords emptied every list between cases, so the entry must be the first place in
        // tool 1's list.
        EXPECT_EQ(project.tools[0].ops[0], c.entry);
        EXPECT_TRUE(project_unsaved());
        // The generator must finish before resetrecords, which would skip the record while it is
        // still generating.
        EXPECT_TRUE(waitfor([&] { return !op.generating.load() && sys_jobspending.load() == 0; }));
        resetrecords();
    }
}

TEST_F(ApplyOperation, ArgumentsNoEntryTakesChangeNothing)
{
    struct Case {
        const char *what;
        int entry, group;
        std::function<void(camop &)> spoil;
        const char *logged;
    };
    // The logged numbers tie to the constants: entry 10 is project_maxops and type 18 is
    // camop_types.
    const Case cases[] = {
        {"entry -1", -1, 0, [](camop &) {}, "cam_applyoperation: no operation entry -1"},
        {"entry 10", project_maxops, 0, [](camop &) {}, "cam_applyoperation: no operation entry 10"},
        {"type none", 1, 0, [](camop &r) { r.type = optype_none; }, "cam_applyoperation: no operation type 0"},
        {"type past the table", 1, 0, [](camop &r) { r.type = camop_types; },
         "cam_applyoperation: no operation type 18"},
        {"tool 0", 1, 0, [](camop &r) { r.tool = 0; }, "cam_applyoperation: no project tool 0"},
        {"tool 11", 1, 0, [](camop &r) { r.tool = 11; }, "cam_applyoperation: no project tool 11"},
        {"group -1", 1, -1, [](camop &) {}, "cam_applyoperation: no layer group -1"},
        {"group 10", 1, project_maxgroups, [](camop &) {}, "cam_applyoperation: no layer group 10"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        camop r{};
        record(r);
        c.spoil(r);
        // The snapshot is taken after the spoil, so only the apply call can change it.
        const std::string before = tables();
        testlog_capture log;
        EXPECT_EQ(cam_applyoperation(c.entry, &r, c.group, name("x")), applyop_refused);
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        EXPECT_EQ(tables(), before);
    }
}

// A save, an export, the generators and the simulation's jobs read the
// records an apply frees and replaces, and the simulation's jobs the size
// a rest map sets.
TEST_F(ApplyOperation, RefusedWhileAJobReadsTheRecords)
{
    struct Owner {
        const char *what, *name;
        std::function<void(int)> set;
    };
    const Owner owners[] = {
        {"a save", "save", [](int on) { project_savebusy = on; }},
        {"a toolpath export", "export", [](int on) { export_busy = on; }},
        {"a canvas mesh export", "export", [](int on) { mesh_exporting = on; }},
        {"an entry's step images", "step images", [](int on) { project.ops[0].simbusy = on; }},
        {"the simulation", "simulation", [](int on) { cam_simgenerating = on; }},
        // Apply frees the reference surface and the record a generator reads.
        {"another entry's generator", "generator", [](int on) { cam_ops[cam_maxops - 1].generating = on; }},
    };
    for (const Owner &o : owners) {
        SCOPED_TRACE(o.what);
        camop first{};
        record(first);
        // A successful first apply gives entry 1 a record for the refused second apply to try to
        // replace.
        ASSERT_EQ(cam_applyoperation(1, &first, 0, name("first")), applyop_queued);
        // The first generator must end, or the case would be refused because of it rather than
        // because of the owner being tested.
        ASSERT_TRUE(waitfor([] { return !cam_ops[project.ops[1].camop].generating.load(); }));
        // Cleared by hand so the snapshot starts from no generating operation.
        cam_generatingop = -1;
        o.set(1);
        const std::string before = tables();
        testlog_capture log;
        // Cleared so the check below shows that the refusal itself wrote a status message.
        sys_statustext[0] = 0;
        camop again{};
        record(again, camop_sortpaths);
        EXPECT_EQ(cam_applyoperation(1, &again, 0, name("second")), applyop_refused);
        EXPECT_EQ(tables(), before);
        // The owner flag is cleared right after the call, so the next case and TearDown run with
        // nothing busy.
        o.set(0);
        EXPECT_TRUE(log.contains(std::string("cam_applyoperation: refused while work runs (") + o.name + ")"))
            << log.text();
        EXPECT_NE(sys_statustext[0], 0);
        EXPECT_STREQ(project.ops[1].name, "first");
        // The refused apply took no second record; only the first one's remains.
        EXPECT_EQ(usedrecords(), 1);
        resetrecords();
    }
}

// The name field renames the entry on every edit: the name is all that
// changes, the project counts as changed, and no undo event is recorded.
// A bad entry or name, or a save writing the names, changes nothing.
TEST_F(ApplyOperation, RenameChangesTheNameAlone)
{
    // With a project_maxname of 64, 63 'n' characters plus the terminator fit, while 64 characters
    // need 65 bytes and are refused.
    const std::string longest(project_maxname - 1, 'n'), toolong(project_maxname, 'n');
    struct Case {
        const char *what;
        int entry;
        const char *name;
        bool saving;
        const char *logged; // null: renamed, nothing logged
    };
    const Case cases[] = {
        {"a new name", 1, "Roughing pass", false, nullptr},
        {"the empty name", 1, "", false, nullptr},
        {"the longest name", 1, longest.c_str(), false, nullptr},
        {"a name a byte too long", 1, toolong.c_str(), false,
         "cam_renameoperation: the name must be shorter than 64 bytes"},
        {"no name", 1, nullptr, false, "cam_renameoperation: the name must be shorter than 64 bytes"},
        {"entry -1", -1, "x", false, "cam_renameoperation: no operation entry -1"},
        {"entry 10", project_maxops, "x", false, "cam_renameoperation: no operation entry 10"},
        {"a save writing the names", 1, "Finish", true, "cam_renameoperation: refused while work runs (save)"},
    };
    // The event store must exist so that event_end can show no undo event was recorded.
    ASSERT_EQ(event_alloc(), 1);
    camop first{};
    record(first);
    ASSERT_EQ(cam_applyoperation(1, &first, 0, name("first")), applyop_queued);
    ASSERT_TRUE(waitfor([] { return !cam_ops[project.ops[1].camop].generating.load(); }));
    cam_generatingop = -1;
    const std::string before = tables();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The save flag stays set only for the call and is cleared straight after it.
        project_savebusy = c.saving;
        // Marked saved so project_unsaved shows whether this rename, not an earlier call, marked a
        // change.
        project_marksaved();
        sys_statustext[0] = 0;
        // The event count before the call; a rename must leave it unchanged.
        const uint32_t events = event_end;
        testlog_capture log;
        // A refusal returns 0 and a rename returns 1.
        EXPECT_EQ(cam_renameoperation(c.entry, c.name), c.logged ? 0 : 1);
        project_savebusy = false;
        if (c.logged)
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        else
            EXPECT_FALSE(log.contains("cam_renameoperation")) << log.text();
        EXPECT_STREQ(project.ops[1].name, c.logged ? "first" : c.name);
        EXPECT_EQ(project_unsaved() != 0, !c.logged);
        // Only the refusal during a save writes status text; the other refusals only log.
        EXPECT_EQ(sys_statustext[0] != 0, c.saving) << sys_statustext;
        EXPECT_EQ(event_end, events);
        // The name put back, every byte of the tables is as it was.
        ASSERT_EQ(cam_renameoperation(1, "first"), 1);
        EXPECT_EQ(tables(), before);
    }
    event_free();
}

} // namespace
