// Test helper for toolpath drawing: operation records with toolpath slots
// whose moves a test lays out run by run, cleared again after each test,
// and the decoding of a line vertex's place along its toolpath as the
// renderer stores it (16-bit coordinates x 4096) and the "toolpath" program
// reads it back (s/4096 + t/4096^2).
#pragma once
#include "viewfixture.h"

#include "cam/cam.h"
#include "cam/compile.h"
#include "cam/toolpath.h"
#include "geom/contour.h"
#include "geom/mesh.h"
#include "sys/mem.h"
#include "view/toolpathdraw.h"

#include <cmath>
#include <cstring>

// Lays out moves in a slot from a start position; each point gives all
// three axes unless the code says otherwise.
struct tpscene_moves {
    int slot;
    float pos[3];
    void rapid(float x, float y, float z, uint32_t code = move_x | move_y | move_z)
    {
        const float v[3] = {x, y, z};
        float given[3];
        pack(code, v, given);
        move_addpoints(pos, slot, pos, code, given);
    }
    void feed(uint32_t bits, float x, float y, float z, uint32_t axes = move_x | move_y | move_z)
    {
        const float v[3] = {x, y, z};
        float given[3];
        pack(axes, v, given);
        move_addpoints(pos, slot, pos, 0, bits | axes, given);
    }
    static void pack(uint32_t code, const float *v, float *out)
    {
        int k = 0;
        for (int a = 0; a < 3; a++)
            if (code & (1u << a))
                out[k++] = v[a];
    }
};

// The place along the toolpath as the shader sees it.
inline double tpscene_place(float u, float v)
{
    auto stored = [](float t) { return (double)(int16_t)(t * 4096.0f); };
    return stored(u) / 4096.0 + stored(v) / (4096.0 * 4096.0);
}

class ToolpathScene : public ViewProject {
protected:
    void SetUp() override
    {
        ViewProject::SetUp();
        ASSERT_EQ(mesh_init(), 1);
        for (camop &op : cam_ops)
            op.cont = nullptr;
        clearrecords();
    }
    void TearDown() override
    {
        clearrecords();
        for (int i = 0; i < toolpath_maxslots; i++)
            toolpath_free(i);
        mesh_quit();
        ViewProject::TearDown();
    }
    // Every record free, without contour, mesh or toolpath.
    static void clearrecords()
    {
        for (camop &op : cam_ops) {
            cont_free(op.cont);
            op.cont = nullptr;
            op.type = 0;
            op.generating = 0;
            op.model = -1;
            op.toolpath = -1;
        }
        cam_generatingop = -1;
    }
    // Record op with a fresh toolpath slot; the moves start at start.
    static tpscene_moves record(int op, float x = 0.0f, float y = 0.0f, float z = 0.0f)
    {
        int slot = toolpath_new();
        EXPECT_GE(slot, 0);
        cam_ops[op].type = 4;
        cam_ops[op].toolpath = slot;
        // Compilation gives a slot its move buffers; the tests lay out moves
        // themselves. The buffers grow as moves are added.
        toolpath &tp = toolpaths[slot];
        tp.sz_moves = tp.sz_parms = 16;
        tp.moves = (move *)sys_calloc(16, sizeof(move));
        tp.parms = (float *)sys_calloc(16, sizeof(float));
        return tpscene_moves{slot, {x, y, z}};
    }
    // The feed total the playback measures against, as compilation sets it.
    static void total(int slot, double feeds) { toolpaths[slot].feeds = feeds; }
};
