// The memory account: each live image counted once, to the table that holds
// it (a raster-layer, a depth map, the canvas, a simulation) or to the other
// images; the toolpaths, the undo blobs, the heap and the kept blocks read
// from their own tables.
#include "undofixture.h"

#include "cam/toolpath.h"
#include "geom/contour.h"
#include "project/canvas.h"
#include "project/memaccount.h"
#include "sys/event.h"
#include "sys/mem.h"

#include <gtest/gtest.h>

namespace {

class MemAccount : public UndoProject {};

TEST_F(MemAccount, EachImageCountsOnceToItsHolder)
{
    project_memrecord base;
    project_memtake(&base);
    const int slot = rasterlayer(0.5f); // 8 x 4 floats
    ASSERT_GE(slot, 0);
    project_layer &l = project.layers[slot];
    l.depth = img_allocfloat("depth", 16, 8);
    image *canvas = img_allocfloat("canvas", 32, 8), *sim = img_allocfloat("sim", 10, 10);
    image *step = img_alloc("step", 5, 5, 1), *stray = img_alloc("stray", 7, 3, 1);
    image *keptcanvas = project_canvas.img;
    project_canvas.img = canvas;
    project.ops[3].simulation = sim;
    project.ops[3].steps[1].img = step;

    project_memrecord r;
    project_memtake(&r);
    struct Case {
        const char *table;
        uint64_t project_memrecord::*field;
        uint64_t bytes;
    };
    const Case cases[] = {
        {"layers", &project_memrecord::layers, 8 * 4 * 4},
        {"depth maps", &project_memrecord::depths, 16 * 8 * 4},
        {"canvas", &project_memrecord::canvas, 32 * 8 * 4},
        {"simulation", &project_memrecord::simulation, 10 * 10 * 4 + 5 * 5},
        {"other images", &project_memrecord::images, 7 * 3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(r.*c.field - base.*c.field, c.bytes) << c.table;
    EXPECT_EQ(r.heap, sys_memused());
    EXPECT_EQ(r.kept, sys_memkept());
    EXPECT_EQ(r.undo, event_bytes);
    EXPECT_GT(r.resident, r.heap) << "the process holds at least its heap";

    project.ops[3].simulation = nullptr;
    project.ops[3].steps[1].img = nullptr;
    project_canvas.img = keptcanvas;
    for (image *img : {canvas, sim, step, stray})
        img_free(img);
}

TEST_F(MemAccount, ToolpathsCountTheirBlocks)
{
    project_memrecord base;
    project_memtake(&base);
    const int slot = toolpath_new();
    ASSERT_GE(slot, 0);
    project_memrecord r;
    project_memtake(&r);
    const uint64_t perpath = sizeof(double) + sizeof(toolpath_sorted) + sizeof(toolpath_path);
    EXPECT_EQ(r.toolpaths - base.toolpaths,
              (uint64_t)toolpaths[slot].sz_verts * 12 + (uint64_t)toolpaths[slot].sz_paths * perpath);
    EXPECT_GE(r.heap - base.heap, r.toolpaths - base.toolpaths) << "every counted byte is a live allocation";
    // A toolpath of one short path is counted at a few kilobytes.
    const float line[6] = {0, 0, 0, 1, 0, 0};
    ASSERT_EQ(toolpath_appendverts(slot, 0, 2, line, 0, 1), 0);
    project_memtake(&r);
    EXPECT_LT(r.toolpaths - base.toolpaths, 128u * 1024u);
    toolpath_free(slot);
    project_memtake(&r);
    EXPECT_EQ(r.toolpaths, base.toolpaths);
}

// What the memory line names covers what the heap grew by, table by
// table: a block no table counts is memory nobody can account for.
TEST_F(MemAccount, TheNamedTablesHoldWhatTheHeapGrewBy)
{
    struct Case {
        const char *what;
        void *(*make)();
        void (*drop)(void *);
    };
    const Case cases[] = {
        {"an image", [] { return (void *)img_allocfloat("stray", 512, 256); }, [](void *p) { img_free((image *)p); }},
        {"a contour", [] { return (void *)cont_new(); }, [](void *p) { cont_free((contour *)p); }},
        {"a shrunk contour",
         [] {
             contour *c = cont_new();
             const float line[6] = {0, 0, 0, 1, 0, 0};
             cont_addpoly(c, line, 2, 0, -1, "test");
             cont_shrink(c);
             return (void *)c;
         },
         [](void *p) { cont_free((contour *)p); }},
        {"a toolpath", [] { return (void *)(intptr_t)(toolpath_new() + 1); },
         [](void *p) { toolpath_free((int)(intptr_t)p - 1); }},
    };
    auto named = [](const project_memrecord &r) {
        return r.layers + r.depths + r.canvas + r.simulation + r.images + r.toolpaths + r.contours + r.undo;
    };
    for (const Case &c : cases) {
        project_memrecord base, r;
        project_memtake(&base);
        void *held = c.make();
        ASSERT_NE(held, nullptr) << c.what;
        project_memtake(&r);
        const uint64_t grew = r.heap - base.heap, counted = named(r) - named(base);
        EXPECT_GT(grew, 0u) << c.what;
        EXPECT_GE(counted, grew - grew / 100) << c.what << ": " << counted << " of " << grew << " bytes named";
        EXPECT_LE(counted, grew) << c.what;
        c.drop(held);
        project_memtake(&r);
        EXPECT_EQ(named(r), named(base)) << c.what << " dropped";
    }
}

// Taken once start-up is done, the program's own tables and the project's
// add up to the whole heap, and later project tables do not move it.
TEST_F(MemAccount, ProgramTablesCoverTheRestOfTheHeapAtStartUp)
{
    void *table = sys_malloc(3 << 20); // a table of the program's own, made at start-up
    project_memtakeprogram();
    project_memrecord r;
    project_memtake(&r);
    const auto all = [](const project_memrecord &m) {
        return m.layers + m.depths + m.canvas + m.simulation + m.images + m.toolpaths + m.contours + m.undo +
               m.program;
    };
    EXPECT_EQ(all(r), r.heap);
    EXPECT_GE(r.program, (uint64_t)3 << 20);
    image *later = img_allocfloat("later", 64, 64);
    project_memrecord after;
    project_memtake(&after);
    EXPECT_EQ(after.program, r.program);
    EXPECT_EQ(all(after), after.heap);
    img_free(later);
    sys_free(table);
    project_memtakeprogram();
}

} // namespace
