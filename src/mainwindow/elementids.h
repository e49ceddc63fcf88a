// The main window's element ids in one table: each panel, dialog and strip
// owns the ids from its base to base + count - 1. Two elements sharing an
// id press, hold and open each other, so the table is checked for overlaps
// when it is compiled, and each component checks its own ids against its
// range where they are defined.
#pragma once
#include <cstdint>

enum elementids_owner : int {
    eid_mainwindow,    // the main window and its four tabs
    eid_dialogwindows, // dialog windows: base + dialog number
    eid_dialogtitles,  // their title bars: base + dialog number
    eid_dialogcancel,  // the placeholder dialog body's button
    eid_menus,
    eid_toolbar,
    eid_addlayer,
    eid_tools,
    eid_toollib,
    eid_layerspanel,
    eid_canvasprops,
    eid_layerprops,
    eid_opeditor,
    eid_optypes,
    eid_opapply,
    eid_operations,
    eid_opcodes,
    eid_gcodeexport,
    eid_simpanel,
    eid_simappearance,
    eid_fitscale,
    eid_canvasactions,
    eid_tutorials,
    eid_textwindow,
    eid_conlibdialog,
    eid_rasterpanel,
    eid_rasterparams,
    eid_brushpanel,
    eid_pathsedit,
    eid_supershape,
    eid_pathgen,
    eid_settings,
    eid_textpanel,
    eid_panelscroll, // the scrolled column of each panel: window, then its bar
    eid_dialogscroll, // the scrolled body of each dialog: window, then its bar
    eid_count
};

struct elementids_range {
    int32_t base, count;
};

constexpr elementids_range elementids_table[eid_count] = {
    {10300, 5},   {10400, 100}, {10500, 100}, {10600, 1},   {10700, 70},  {10900, 100}, {11400, 100},
    {12000, 100}, {12100, 800}, {13000, 400}, {13400, 100}, {13500, 100}, {14000, 200}, {14200, 400},
    {14600, 100}, {15000, 500}, {15500, 100}, {16600, 100}, {17000, 100}, {17100, 100}, {17200, 100},
    {17300, 100}, {18600, 160}, {18760, 40},  {19000, 700}, {20000, 50},  {20050, 100}, {20150, 50},
    {21100, 100}, {21200, 100}, {21400, 500}, {22000, 200}, {22400, 400}, {22800, 100}, {22900, 64},
};

constexpr int32_t elementids_base(elementids_owner o)
{
    return elementids_table[o].base;
}

// The first id past the owner's range.
constexpr int32_t elementids_end(elementids_owner o)
{
    return elementids_table[o].base + elementids_table[o].count;
}

// Components assert their last id with it.
constexpr bool elementids_holds(elementids_owner o, int32_t id)
{
    return id >= elementids_table[o].base && id < elementids_end(o);
}

constexpr bool elementids_disjoint()
{
    for (int a = 0; a < eid_count; a++)
        for (int b = a + 1; b < eid_count; b++) {
            const elementids_range &p = elementids_table[a], &q = elementids_table[b];
            if (p.count <= 0 || q.count <= 0 || (p.base < q.base + q.count && q.base < p.base + p.count))
                return false;
        }
    return true;
}
static_assert(elementids_disjoint(), "two element-id ranges overlap");
