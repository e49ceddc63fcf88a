// Test helper for the undo replay and the editors: an empty project of 12 x
// 6 x 1.5 units and 8 x 4 pixels, the event ring, a text-object table over
// two fonts that exist only as records (no render is ever queued), layers of
// each type made by hand, and a canonical dump of everything an undo must
// restore, compared byte for byte.
#pragma once
#include "geom/model.h"
#include "geom/path.h"
#include "geom/pathsel.h"
#include "img/chunk.h"
#include "img/image.h"
#include "project/canvas.h"
#include "project/editor.h"
#include "project/layer.h"
#include "project/transform.h"
#include "project/undo.h"
#include "sys/event.h"
#include "sys/frame.h"
#include "sys/mem.h"
#include "sys/msg.h"
#include "testlog.h"
#include "text/sysfont.h"
#include "text/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// A model-layer holding a tetrahedron of the given size; -1 with no free slot.
inline int undofixture_modellayer(float scale)
{
    int s = project_layeralloc(layer_model);
    if (s < 0)
        return -1;
    int m = mdl_alloc();
    // Capacities as a read gives them back (they are carried by the raw
    // form, and cut back to the counts when far beyond them).
    mdl_reserve(4, 2);
    // The four corners are the origin and one point on each axis at the given scale; scale 2 gives
    // (2,0,0), (0,2,0) and (0,0,2).
    const float v[4][3] = {{0, 0, 0}, {scale, 0, 0}, {0, scale, 0}, {0, 0, scale}};
    for (const auto &p : v)
        mdl_vert(p);
    // Only two faces are added, which matches the two reserved above.
    mdl_face(0, 1, 2);
    mdl_face(0, 2, 3);
    project.layers[s].data.mesh = m;
    // The layer takes one use of mesh m. dump() copies project_meshuses whole, so an undo must
    // bring this count back as well.
    project_meshuses[m]++;
    return s;
}

// A fixture that sets up and releases the project state for each test, with builders for layers of
// every type and byte dumps of the state for comparison.
class UndoProject : public testing::Test {
public:
    testlog_capture log;
    // sys_fontorder points at this member, so it must stay alive as long as the fixture is set up.
    int32_t fontorder[2] = {0, 1};

    // Tables may set the fixture up again inside one test: everything is
    // released first.
    void SetUp() override
    {
        // On the first SetUp of a test, the loops in TearDown only meet slots and models that the
        // previous test already released.
        TearDown();
        // Every slot gets the same zeroed record, the same name and the uid sentinel, so slots
        // start out alike whatever an earlier test left in them.
        for (int i = 0; i < project_maxlayers; i++) {
            project_layer &l = project.layers[i];
            memset(&l, 0, sizeof(l));
            snprintf(l.name, sizeof(l.name), "Unused Layer");
            l.uid = 0xFFFFFFFFu;
        }
        numlayers = 0;
        memset(numlayertypes, 0, sizeof(numlayertypes));
        memset(project_meshuses, 0, sizeof(project_meshuses));
        project_selectedlayer = -1;
        project_selectlayer = -1;
        project_layergroup = 0;
        project_rastertool = -1;
        // The canvas is 12 x 6 x 1.5, with the z origin fraction at 1.
        const float size[3] = {12.0f, 6.0f, 1.5f}, frac[3] = {0.0f, 0.0f, 1.0f};
        memcpy(project.size, size, sizeof(size));
        memcpy(project.originfrac, frac, sizeof(frac));
        memset(project.originoffset, 0, sizeof(project.originoffset));
        project.zfill = 0.0f;
        // dump() leaves out ppi, aspect and the pixel size. The 8 x 4 pixels match the images that
        // rasterlayer builds.
        project.ppi = 100;
        project.aspect = 0.5f;
        project.pixelwidth = 8;
        project.pixelheight = 4;
        // The model test adds to sys_time before each insert so that every layer gets a uid of its
        // own.
        sys_time = 1.0;
        // The ring is released before it is allocated, so each set-up starts with an empty ring. A
        // failed ASSERT ends SetUp at this point.
        event_free();
        ASSERT_EQ(event_alloc(), 1);
        ASSERT_EQ(text_init(), 1);
        // Two zeroed font records with no fonts behind them. textlayer counts its objects in their
        // uses fields.
        sys_fontlist = (sys_fontrecord *)sys_calloc(2, (int32_t)sizeof(sys_fontrecord));
        sys_fontcount = 2;
        sys_fontorder = fontorder;
        layer_meshmodel = nullptr;
        project_selectiontexture = nullptr;
        job_refreshtexture = nullptr;
        p_clearselection(nullptr);
        p_selcurves.count = p_selknots.count = -1;
        memset(project_pathpanels, 0, sizeof(project_pathpanels));
        project_textlayeredit = -1;
        // The project starts marked as saved after all the resets above.
        project_marksaved();
    }
    void TearDown() override
    {
        // The selection is cleared before the layers and their paths are freed.
        p_clearselection(nullptr);
        p_selcurves.count = p_selknots.count = -1;
        for (int i = 0; i < project_maxlayers; i++)
            if (project.layers[i].type != layer_free)
                project_layerfree(i);
        // Every model slot is freed, including models that no layer holds any more.
        for (int i = 0; i < mdl_maxmodels; i++)
            mdl_free(i);
        // The pointer is set to null so that dump() in the next set-up does not include a stale
        // selection map.
        img_free(selectionmap);
        selectionmap = nullptr;
        text_quit();
        sys_free(sys_fontlist);
        sys_fontlist = nullptr;
        sys_fontorder = nullptr;
        sys_fontcount = 0;
        event_free();
        project_selectedlayer = -1;
        sys_time = 0.0;
    }

    // ------------------------------------------------------ making layers

    static int rasterlayer(float value)
    {
        int s = project_layeralloc(layer_raster);
        if (s < 0)
            return -1;
        // An 8 x 4 float image of 32 pixels holding value + 0.01 i, so value 0.2 gives 0.2 up to
        // 0.51.
        image *img = img_allocfloat("r", 8, 4);
        float *px = (float *)img->pixels;
        for (int i = 0; i < 32; i++)
            px[i] = value + 0.01f * (float)i;
        project.layers[s].data.img = img;
        return s;
    }
    // A paths-layer of n open three-knot curves and one closed four-knot one.
    static int pathslayer(int n, float shift)
    {
        int s = project_layeralloc(layer_paths);
        if (s < 0)
            return -1;
        path *p = path_new();
        // c runs from 0 to n, so there are n + 1 curves, and the last one is the closed curve.
        for (int c = 0; c <= n; c++) {
            int d = path_newcurve(p);
            bool closed = c == n;
            for (int k = 0; k < (closed ? 4 : 3); k++) {
                // x takes 0, 0.1 and 0.2, and the fourth knot returns to x 0. For n = 2, the
                // closed curve gets y of -0.1, 0.1, -0.1 and -0.1 once shifted.
                float x = k == 3 ? 0.0f : 0.1f * (float)k, y = k == 1 && closed ? 0.3f : 0.05f * (float)c;
                const float pt[3] = {x + shift - 0.4f, y - 0.4f + (closed ? 0.2f : 0.0f), 0.0f};
                path_prependknot(p, d, pt);
            }
            p->curves[d].closed = closed;
        }
        project.layers[s].data.pth = p;
        return s;
    }
    static int modellayer(float scale) { return undofixture_modellayer(scale); }
    static int textlayer(const char *text, int font)
    {
        int s = project_layeralloc(layer_text);
        if (s < 0)
            return -1;
        int t = 0;
        // The first object whose font is negative is taken as free.
        while (t < text_maxobjects && text_objects[t].font >= 0)
            t++;
        text_object &o = text_objects[t];
        snprintf(o.text, sizeof(o.text), "%s", text);
        o.hash = text_hash(o.text);
        o.font = font;
        o.ptsize = 25.0f;
        o.drawsize = 156;
        o.spacing = 0.5f;
        // Counts one use of the font record for this object.
        sys_fontlist[font].uses++;
        project.layers[s].data.text = t;
        return s;
    }
    static int anylayer(int type, float v)
    {
        switch (type) {
        case layer_raster:
            return rasterlayer(v);
        case layer_paths:
            return pathslayer(2, v);
        case layer_model:
            return modellayer(1.0f + v);
        default:
            // Every other type makes a text layer: "Kerf" in font 1 when v > 0.5, otherwise "Mill"
            // in font 0.
            return textlayer(v > 0.5f ? "Kerf" : "Mill", v > 0.5f ? 1 : 0);
        }
    }

    // ----------------------------------------------------------- blobs

    struct blob {
        std::vector<uint8_t> bytes;
        int32_t size() const { return (int32_t)bytes.size(); }
        // An empty blob gives null, so an absent side reaches project_applystate as size 0 with no
        // data.
        const void *data() const { return bytes.empty() ? nullptr : bytes.data(); }
    };
    // Writes through a 65536-byte stream and copies the bytes up to its position. Both checks are
    // non-fatal, so a failed write still returns the bytes that were written.
    template <typename F> static blob writeblob(F fn)
    {
        msg_stream m;
        EXPECT_TRUE(msg_alloc(&m, 65536));
        EXPECT_TRUE(fn(&m));
        blob b{std::vector<uint8_t>(m.buffer, m.buffer + m.position)};
        sys_free(m.buffer);
        return b;
    }
    // The newest event of the ring as its two blobs.
    static const event &lastevent() { return event_ring[(event_end - 1) % event_slots]; }

    // ------------------------------------------------------------- dump

    static void put(std::string &s, const void *p, size_t n) { s.append((const char *)p, n); }

    // A free slot is only free: what it held before does not matter.
    static std::string layerdump(int slot)
    {
        // The record is copied so that its pointer fields can be cleared without touching the live
        // layer.
        project_layer r = project.layers[slot];
        if (r.type == layer_free)
            return "free;";
        // Pointers and cached render fields differ between a layer and its restored copy. The
        // content behind the pointers is dumped below instead.
        r.data.img = nullptr;
        r.depth = nullptr;
        r.stale = 0;
        r.rendermodel = 0;
        std::string s((const char *)&r, sizeof(r));
        msg_stream m;
        msg_alloc(&m, 4096);
        switch (r.type) {
        case layer_raster:
            img_write(&m, project.layers[slot].data.img);
            break;
        case layer_paths:
            msg_writepath(&m, project.layers[slot].data.pth);
            // One bit per curve, then one per knot, rounded up to whole bytes; csz 10 gives 2
            // bytes.
            put(s, project.layers[slot].data.pth->csel, (size_t)(project.layers[slot].data.pth->csz + 7) >> 3);
            put(s, project.layers[slot].data.pth->ksel, (size_t)(project.layers[slot].data.pth->ksz + 7) >> 3);
            break;
        case layer_model:
            model_write(&m, project.layers[slot].data.mesh, 0);
            break;
        case layer_text: {
            int t = project.layers[slot].data.text;
            // A negative text index dumps only the layer record.
            if (t >= 0) {
                const text_object &o = text_objects[t];
                s += o.text;
                put(s, &o.font, 4);
                put(s, &o.ptsize, 4);
                put(s, &o.drawsize, 4);
                put(s, &o.spacing, 4);
            }
            break;
        }
        }
        // Any stream output is appended after the record and the text fields.
        put(s, m.buffer, (size_t)m.position);
        sys_free(m.buffer);
        return s;
    }

    static std::string selectiondump()
    {
        std::string s;
        // The two counts come first, then the curve table with its -1 holes skipped.
        put(s, &p_selcurves.count, 4);
        put(s, &p_selknots.count, 4);
        for (int32_t c : p_selcurves.curves)
            if (c != -1)
                put(s, &c, 4);
        s += "|";
        // Each list is walked backward from last through prev. The count cap keeps a broken link
        // from looping forever.
        for (int x = p_curveknots.last, n = 0; x != -1 && n < p_maxcurveknots; x = p_curveknots.entries[x].prev, n++)
            put(s, &p_curveknots.entries[x], 8);
        s += "|";
        for (int x = p_selknots.last, n = 0; x != -1 && n < p_maxselknots; x = p_selknots.entries[x].prev, n++)
            put(s, &p_selknots.entries[x], 8);
        return s;
    }

    // Where two dumps first differ, by the section marker before it.
    static testing::AssertionResult same(const std::string &a, const std::string &b)
    {
        if (a == b)
            return testing::AssertionSuccess();
        // i is the first byte that differs. The nearest '<' at or before it names the section, so
        // a '<L0>' at byte 280 with a difference at byte 300 reports 20 bytes into <L0>.
        size_t i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i])
            i++;
        size_t mark = a.rfind('<', i);
        // When no marker comes before i, the difference lies in the leading canvas fields.
        std::string section = mark == std::string::npos ? "canvas" : a.substr(mark, a.find('>', mark) - mark + 1);
        return testing::AssertionFailure() << "dumps of " << a.size() << " and " << b.size() << " bytes differ at "
                                           << i << ", " << (mark == std::string::npos ? i : i - mark)
                                           << " bytes into " << section;
    }

    // Everything an undo must restore, the resolution apart.
    static std::string dump()
    {
        std::string s;
        // Each 12-byte put is three floats.
        put(s, project.size, 12);
        put(s, project.originfrac, 12);
        put(s, &project.zfill, 4);
        put(s, project.originoffset, 12);
        put(s, &numlayers, 4);
        put(s, numlayertypes, sizeof(numlayertypes));
        put(s, project_meshuses, sizeof(project_meshuses));
        for (int i = 0; i < project_maxlayers; i++)
            s += "<L" + std::to_string(i) + ">" + layerdump(i);
        s += "<selection>";
        s += selectiondump();
        put(s, project_pathpanels, sizeof(project_pathpanels));
        // The selection map adds bytes only while one exists.
        if (selectionmap) {
            msg_stream m;
            msg_alloc(&m, 4096);
            img_write(&m, selectionmap);
            put(s, m.buffer, (size_t)m.position);
            sys_free(m.buffer);
        }
        return s;
    }
};
