// Test helper for the map of what each job reads (project_jobreads): the
// storage of every table it names, field by field where one record holds
// several, made unreadable with AddressSanitizer's manual poisoning for the
// tables a job's entry does not name. A job that reads one more table than
// its entry says then stops on a use-after-poison report whose stack names
// the job and whose address is in the table's storage. Outside the
// sanitizer build the poisoning functions are absent: the jobs still run
// on their fixtures, and nothing is made unreadable.
// The sanitizer leaves unchecked a read at a fixed place in a variable its
// own unit defines: records read by slot and data behind pointers are
// checked everywhere, which is why the simulation's size has a unit of its
// own; a fixed field of the project record (the canvas's size) only in
// units outside the project record's.
#pragma once
#include "cam/cam.h"
#include "cam/simulate.h"
#include "cam/tool.h"
#include "cam/toolpath.h"
#include "geom/model.h"
#include "geom/path.h"
#include "img/image.h"
#include "project/busy.h"
#include "project/project.h"
#include "project/transform.h"
#include "text/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// The sanitizer's runtime, linked only into the sanitizer build (the test
// files themselves are compiled without it, so its macros would be empty).
extern "C" void __asan_poison_memory_region(void const volatile *addr, size_t size) __attribute__((weak));
extern "C" void __asan_unpoison_memory_region(void const volatile *addr, size_t size) __attribute__((weak));
extern "C" void *__asan_get_report_address() __attribute__((weak));
extern "C" void __asan_set_death_callback(void (*callback)()) __attribute__((weak));

inline bool testpoison_available()
{
    return __asan_poison_memory_region && __asan_unpoison_memory_region;
}

// The sanitizer build must have the runtime: without it these tests would
// check nothing and pass.
inline bool testpoison_ready()
{
#ifdef KERFMILL_TEST_SANITIZED
    return testpoison_available();
#else
    return true;
#endif
}

// A stretch of storage and the tables it holds: poisoned when the job reads
// none of them.
struct testpoison_region {
    const char *name;
    uint32_t tables;
    const void *at;
    size_t bytes;
};

// Every table's storage now: the records' fields by table, the canvas's
// values, the entries, the tools, the operation records and toolpaths, the
// raster selection, the simulation's size, and the data behind the layers
// and entries: images, curves, the text objects with their strings and
// images, and the mesh models with their vertices and faces.
inline std::vector<testpoison_region> testpoison_regions()
{
    std::vector<testpoison_region> out;
    auto field = [&](const char *name, uint32_t tables, const void *record, size_t from, size_t to) {
        out.push_back({name, tables, (const char *)record + from, to - from});
    };
    constexpr uint32_t slotdata = table_layerdata | table_paths;
    for (const project_layer &l : project.layers) {
        using L = project_layer;
        field("a layer's name", table_layers, &l, offsetof(L, name), offsetof(L, type));
        field("a layer's type", slotdata, &l, offsetof(L, type), offsetof(L, flags));
        // The flags hold the hidden flag, which the groups' table keeps.
        field("a layer's flags and blend", table_layers | table_groups, &l, offsetof(L, flags),
              offsetof(L, rendermodel));
        field("a layer's render model", table_layerdata, &l, offsetof(L, rendermodel), offsetof(L, uid));
        field("a layer's uid", slotdata | table_layers, &l, offsetof(L, uid), offsetof(L, zfill));
        field("a layer's placement", table_layers, &l, offsetof(L, zfill), offsetof(L, data));
        field("a layer's data", slotdata, &l, offsetof(L, data), offsetof(L, depth));
        field("a layer's depth", table_layerdata, &l, offsetof(L, depth), offsetof(L, groups));
        field("a layer's groups", table_groups, &l, offsetof(L, groups), offsetof(L, extra));
        if (l.type == layer_raster && l.data.img && l.data.img->pixels)
            out.push_back({"a raster layer's image", table_layerdata, l.data.img->pixels,
                           (size_t)l.data.img->width * l.data.img->height * 4});
        if (l.type == layer_paths && l.data.pth) {
            const path *p = l.data.pth;
            out.push_back({"a paths-layer's curves", table_paths, p->curves, (size_t)p->csz * sizeof(*p->curves)});
            out.push_back({"a paths-layer's knots", table_paths, p->knots, (size_t)p->ksz * sizeof(*p->knots)});
        }
    }
    // The project record holds atomics, so its fields are found by address.
    auto span = [&](const char *name, uint32_t tables, const void *from, const void *to) {
        out.push_back({name, tables, from, (size_t)((const char *)to - (const char *)from)});
    };
    span("the canvas's offset and resolution", table_canvas, project.originoffset, project.canvascolor);
    span("the canvas's size", table_canvas, project.size, project.layers);
    out.push_back({"the operation entries", table_entries | table_included | table_simimages, project.ops,
                   sizeof(project.ops)});
    for (const projop &e : project.ops)
        for (const projsimstep &s : e.steps)
            if (s.img && s.img->pixels)
                out.push_back({"an entry's step image", table_simimages, s.img->pixels,
                               (size_t)s.img->width * s.img->height * 4});
    out.push_back({"the project's tools", table_tools, project.tools, sizeof(project.tools)});
    out.push_back({"the tools", table_tools, cam_tools, sizeof(cam_tools)});
    out.push_back({"the operation records", table_operations, cam_ops, sizeof(cam_ops)});
    out.push_back({"the toolpaths", table_operations, toolpaths, sizeof(toolpaths)});
    if (selectionmap && selectionmap->pixels)
        out.push_back({"the raster selection", table_selection, selectionmap->pixels,
                       (size_t)selectionmap->width * selectionmap->height * 4});
    if (text_objects) {
        out.push_back({"the text objects", table_layerdata, &text_objects[0], text_maxobjects * sizeof(text_object)});
        for (int t = 0; t < text_maxobjects; t++)
            if (const image *img = text_objects[t].img; img && img->pixels)
                out.push_back({"a text's image", table_layerdata, img->pixels,
                               (size_t)img->width * img->height * img->bytesperpixel});
    }
    out.push_back({"the models", table_layerdata, models, sizeof(models)});
    for (const model &m : models) {
        if (m.verts && m.sz_verts)
            out.push_back({"a model's vertices", table_layerdata, m.verts, (size_t)m.sz_verts * 3 * sizeof(float)});
        if (m.faces && m.sz_faces)
            out.push_back({"a model's faces", table_layerdata, m.faces, (size_t)m.sz_faces * sizeof(model_face)});
    }
    out.push_back({"the simulation's width", table_simsize, &sim_width, sizeof(sim_width)});
    out.push_back({"the simulation's height", table_simsize, &sim_height, sizeof(sim_height)});
    out.push_back({"the simulation's value", table_simsize, &sim_value, sizeof(sim_value)});
    return out;
}

// The poisoned regions and the owner of the scope in force: the report's
// end names the table a read outside the map touched.
inline std::vector<testpoison_region> testpoison_held;
inline uint32_t testpoison_owner = 0;

inline void testpoison_report()
{
    const char *at = __asan_get_report_address ? (const char *)__asan_get_report_address() : nullptr;
    for (const testpoison_region &r : testpoison_held)
        if (at >= (const char *)r.at && at < (const char *)r.at + r.bytes)
            fprintf(stderr, "testpoison: the %s job read %s, which its map entry does not name\n",
                    project_ownername(testpoison_owner), r.name);
}

// Poisons, while it lives, the storage of every table the owner's map entry
// does not name. The regions are poisoned from the highest address down:
// the sanitizer poisons a part of an 8-byte granule only up to its end, so
// a field whose neighbour above is poisoned too is then poisoned whole.
class testpoison_scope {
public:
    explicit testpoison_scope(uint32_t owner) : reads(project_jobreads(owner))
    {
        for (const testpoison_region &r : testpoison_regions())
            if (!(r.tables & reads) && r.bytes)
                held.push_back(r);
        std::sort(held.begin(), held.end(),
                  [](const testpoison_region &a, const testpoison_region &b) { return a.at > b.at; });
        testpoison_held = held;
        testpoison_owner = owner;
        if (__asan_set_death_callback)
            __asan_set_death_callback(testpoison_report);
        if (testpoison_available())
            for (const testpoison_region &r : held)
                __asan_poison_memory_region(r.at, r.bytes);
    }
    ~testpoison_scope()
    {
        if (testpoison_available())
            for (const testpoison_region &r : held)
                __asan_unpoison_memory_region(r.at, r.bytes);
        if (__asan_set_death_callback)
            __asan_set_death_callback(nullptr);
        testpoison_held.clear();
    }
    testpoison_scope(const testpoison_scope &) = delete;
    testpoison_scope &operator=(const testpoison_scope &) = delete;

    // The names of the regions made unreadable, for the test's trace.
    std::string names() const
    {
        std::string s;
        for (const testpoison_region &r : held)
            if (s.find(r.name) == std::string::npos)
                s += (s.empty() ? "" : ", ") + std::string(r.name);
        return s;
    }

private:
    uint32_t reads;
    std::vector<testpoison_region> held;
};
