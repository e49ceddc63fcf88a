// Reading a project file into staging: the header blocks of the file's
// version, the body decoded, and every section read and checked into a
// pf_staged record before the open project is touched. What older versions
// stored differently is brought to today's meaning by projectmigrate.cpp;
// projectinstall.cpp hands the staged project over.
//
// Contents: header blocks, the body's sections, decoding the body.
#include "project/projectread.h"

#include "cam/cam.h"
#include "cam/tool.h"
#include "cam/toolpath.h"
#include "geom/model.h"
#include "geom/path.h"
#include "img/chunk.h"
#include "img/image.h"
#include "project/layer.h"
#include "project/projectfile.h"
#include "project/projectmigrate.h"
#include "sys/fse.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "sys/msg.h"
#include "text/fontcache.h"
#include "text/sysfont.h"
#include "text/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

// Frees only what staging still owns when it is destroyed. A layer's data is freed by its l.type,
// which pf_readlayers sets only after the data is read and which pf_installlayers sets to
// layer_free once the project takes the data. Simulation images and font records or blocks are
// freed unless install or prepare has nulled them after handing them on. Every toolpath slot is
// released.
pf_staged::~pf_staged()
{
    for (project_layer &l : layers) {
        if (l.type == layer_raster)
            img_free(l.data.img);
        else if (l.type == layer_paths)
            path_free(l.data.pth);
        else if (l.type == layer_model)
            mdl_free(l.data.mesh);
    }
    for (pf_op &o : ops)
        img_free(o.simulation);
    for (pf_font &f : fonts) {
        sys_free(f.record);
        sys_free(f.block);
    }
    for (toolpath &tp : slots)
        toolpath_release(tp);
}

// Logs the refused value and sets it as the reason text. It always returns false, so each check
// can refuse with a single `return pf_refuse(...)`.
bool pf_refuse(const char *what, int value)
{
    sys_log("project_load: %s %d refused", what, value);
    sys_setreason("the file is damaged (its %s %d cannot be right)", what, value);
    return false;
}

// The float counterpart of pf_refuse. %g shows NaN and infinity as well, which are the values most
// of its callers refuse.
bool pf_refusefloat(const char *what, float value)
{
    sys_log("project_load: %s %g refused", what, (double)value);
    sys_setreason("the file is damaged (its %s %g cannot be right)", what, (double)value);
    return false;
}

// Reads n floats in order. Callers do not check each value as it comes; they test m->failed once a
// whole block or record has been read.
void pf_readfloats(msg_stream *m, float *v, int n)
{
    for (int i = 0; i < n; i++)
        v[i] = msg_readfloat(m);
}

// The bytes still unread, or 0 once the stream has failed. Counts are held to this before anything
// is allocated: with 1200 bytes left, pf_readtoolpath accepts at most 100 vertices of 12 bytes
// each.
int64_t pf_left(const msg_stream *m)
{
    return m->failed ? 0 : (int64_t)m->end - m->position;
}

namespace {

// Names are fixed fields of project_maxname bytes. The last byte is forced to 0 so that a field
// with no terminator in the file still ends within it.
void pf_readname(msg_stream *m, char *out)
{
    msg_read(m, out, project_maxname);
    out[project_maxname - 1] = 0;
}

// Where each header block of the version lies; -1 for one it predates.
// The offset past the last block.
int32_t pf_walkblocks(int32_t version, int32_t at[projfile_blockcount])
{
    // Blocks lie back to back in table order, and a block the version predates takes no room. So
    // the blocks after it move up by its size. at[b] is the block's offset from the start of the
    // file.
    int32_t pos = 0;
    for (int b = 0; b < projfile_blockcount; b++) {
        at[b] = version >= projfile_blocks[b].from ? pos : -1;
        if (at[b] >= 0)
            pos += projfile_blocks[b].size;
    }
    return pos;
}

bool pf_readblock1(msg_stream *m, pf_staged &st)
{
    // The values of block 1 start at offset 8; this function does not read the first 8 bytes.
    m->position = 8;
    pf_readfloats(m, st.size, 3);
    pf_readfloats(m, st.originfrac, 3);
    // The single-raster resolution and every layer fit divide by the size.
    for (int i = 0; i < 3; i++)
        if (!std::isfinite(st.size[i]) || (i < 2 && !(st.size[i] > 0.0f)))
            return pf_refusefloat("canvas size", st.size[i]);
    // The canvas depth only has to be finite and may be zero or negative. Width and height must be
    // above zero, and the `!(x > 0)` form also refuses NaN.
    for (uint32_t &w : st.viewwords)
        w = (uint32_t)msg_readint(m);
    st.cfgword = (uint32_t)msg_readint(m);
    for (pf_tool &t : st.tools) {
        pf_readname(m, t.name);
        uint8_t type[4];
        msg_read(m, type, 4);
        t.type = type[0];
        // The type is one unsigned byte, so only an upper bound is needed.
        if (t.type > tool_taperball)
            return pf_refuse("tool type", t.type);
        t.length = msg_readfloat(m);
        t.flutelength = msg_readfloat(m);
        t.flutediameter = msg_readfloat(m);
        t.aux = msg_readfloat(m);
    }
    for (pf_op &o : st.ops) {
        pf_readname(m, o.name);
        int32_t *ints[] = {&o.type, &o.tool, &o.feed, &o.speed, &o.dir};
        for (int32_t *v : ints)
            *v = msg_readint(m);
        float *floats[] = {&o.step, &o.z_doc, &o.z_max, &o.z_min, &o.z_safe, &o.aux[0], &o.aux[1], &o.aux[2]};
        for (float *v : floats)
            *v = msg_readfloat(m);
        o.toolpath = msg_readint(m);
        o.include = (uint32_t)msg_readint(m);
        o.show = (uint32_t)msg_readint(m);
        // Type -1 marks an empty operation slot. Its other values are left unchecked, and later
        // passes skip it by the same test.
        if (o.type == -1)
            continue;
        if (o.type < 0 || o.type >= camop_types)
            return pf_refuse("operation type", o.type);
        if (o.tool < 0 || o.tool > project_maxtools)
            return pf_refuse("operation tool", o.tool);
        // -1 means no toolpath; any other value must name an existing slot.
        if (o.toolpath < -1 || o.toolpath >= toolpath_maxslots)
            return pf_refuse("operation toolpath slot", o.toolpath);
    }
    return !m->failed;
}

// A value of a layer's extent: finite, not past the largest canvas, and
// zero or not below the smallest side.
static bool pf_extentvalue(float v)
{
    // NaN fails the first comparison and infinity exceeds the maximum, so both are refused. Zero
    // is allowed, but a magnitude between zero and project_minextent is not.
    const float a = std::fabs(v);
    return a <= project_maxextent && (a == 0.0f || a >= project_minextent);
}

// Like the canvas, a layer whose size or aspect cannot be right refuses the
// file: composing it would fill or overflow the canvas with no end.
static bool pf_layerextent(const project_layer &l)
{
    for (int i = 0; i < 3; i++) {
        if (!pf_extentvalue(l.size[i]))
            return pf_refusefloat("layer size", l.size[i]);
        if (!std::isfinite(l.pos[i]))
            return pf_refusefloat("layer position", l.pos[i]);
    }
    if (!pf_extentvalue(l.aspect))
        return pf_refusefloat("layer aspect", l.aspect);
    return true;
}

bool pf_readlayertable(msg_stream *m, pf_staged &st)
{
    // The resolution is stored as it stands. The layer count must equal project_maxlayers exactly,
    // because the table has one fixed record per layer.
    st.ppi = msg_readint(m);
    int32_t count = msg_readint(m);
    if (count != project_maxlayers)
        return pf_refuse("layer count", count);
    for (project_layer &l : st.layers) {
        pf_readname(m, l.name);
        // The type goes to st.layertypes, not to l.type. l.type marks the layers whose data
        // staging owns and frees, and that data has not been read yet.
        const int32_t type = msg_readint(m);
        l.flags = (uint32_t)msg_readint(m);
        l.smooth = msg_readint(m);
        l.blend = msg_readint(m);
        l.zfill = msg_readfloat(m);
        l.aspect = msg_readfloat(m);
        pf_readfloats(m, l.pos, 3);
        pf_readfloats(m, l.size, 3);
        pf_readfloats(m, l.tilt, 2);
        l.rotation = msg_readfloat(m);
        // The type is checked after the whole record has been read. A free layer's extents are not
        // checked.
        if (type < layer_free || type >= layer_types)
            return pf_refuse("layer type", type);
        if (type != layer_free && !pf_layerextent(l))
            return false;
        st.layertypes[&l - st.layers] = type;
    }
    return !m->failed;
}

// Blocks 5 to 10: the operation records' remaining values and the ramp angles.
void pf_readopblocks(msg_stream *m, pf_staged &st, const int32_t at[projfile_blockcount])
{
    // Seeks to block b if the version has it and reports whether it does. Indices count from 0, so
    // block(4) is block 5.
    auto block = [&](int b) { return at[b] >= 0 ? (m->position = at[b], true) : false; };
    if (block(4))
        for (pf_op &o : st.ops)
            o.engagefeed = msg_readint(m);
    if (block(5))
        for (pf_op &o : st.ops)
            o.stock = msg_readfloat(m);
    if (block(6))
        for (pf_op &o : st.ops)
            o.entry = msg_readint(m);
    if (block(7))
        for (pf_op &o : st.ops)
            o.coolant = msg_readint(m);
    if (block(8)) {
        for (pf_op &o : st.ops)
            o.flags = (uint32_t)msg_readint(m);
        st.detail = msg_readint(m);
    }
    if (block(9))
        for (pf_tool &t : st.tools)
            t.rampangle = msg_readfloat(m);
    // Empty slots always get an engage feed of 0. Files without block 5 take the operation's feed,
    // just as the defaults did.
    for (pf_op &o : st.ops) {
        if (o.type == -1)
            o.engagefeed = 0;
        else if (at[4] < 0)
            o.engagefeed = o.feed;
    }
}

// Block 17 to 21: colours, the current group, the render style and wood
// grain.
void pf_readlooks(msg_stream *m, pf_staged &st, const int32_t at[projfile_blockcount])
{
    // Two colours of three floats each, for the canvas and for the simulation. haslooks tells
    // install to replace the reset's colours only when this block was present.
    if (at[16] >= 0) {
        m->position = at[16];
        pf_readfloats(m, &st.canvascolor[0][0], 6);
        pf_readfloats(m, &st.simcolor[0][0], 6);
        pf_readfloats(m, st.colorcurve, 2);
        st.haslooks = 1;
    }
    if (at[17] >= 0) {
        m->position = at[17];
        // The current group is a 16-bit value; pf_readheader checks it against project_maxgroups
        // once the looks are read.
        st.layergroup = (uint16_t)msg_readshort(m);
    }
    if (at[18] >= 0) {
        m->position = at[18];
        st.renderstyle = (uint32_t)msg_readint(m);
        // Nineteen render settings follow the style word, matching the nineteen defaults of
        // pf_defaultheader.
        pf_readfloats(m, st.rendersettings, 19);
    }
    if (at[19] >= 0) {
        m->position = at[19];
        for (pf_tool &t : st.tools)
            t.flutes = msg_readint(m);
    }
    if (at[20] >= 0) {
        m->position = at[20];
        pf_readfloats(m, &st.woodcolor[0][0], 6);
        st.haswood = 1;
    }
    // Runs after every looks block has been read, because moving wood grain depends on both the
    // render style and whether block 21 exists.
    pf_migratelooks(st, at[20] >= 0);
}

// Blocks 2 to 21 as the version has them, defaults for those it predates.
// The caller has checked that the file holds them all.
bool pf_readheader(msg_stream *m, pf_staged &st)
{
    int32_t at[projfile_blockcount];
    // The walk is repeated here only to get the offsets; pf_stage has already checked the header's
    // length.
    pf_walkblocks(st.version, at);
    if (!pf_readblock1(m, st))
        return false;
    // The defaults come after block 1 because they copy each operation's feed into its engage
    // feed. They come before the optional blocks, which overwrite them.
    pf_defaultheader(st);
    if (at[1] >= 0) {
        m->position = at[1];
        st.units = (uint32_t)msg_readint(m);
    }
    if (at[2] >= 0) {
        m->position = at[2];
        st.invert = msg_readint(m);
    }
    if (at[3] >= 0) {
        m->position = at[3];
        st.autolevel = msg_readint(m);
    }
    pf_readopblocks(m, st, at);
    if (at[10] >= 0) {
        m->position = at[10];
        if (!pf_readlayertable(m, st))
            return false;
    }
    if (at[11] >= 0) {
        m->position = at[11];
        for (project_layer &l : st.layers)
            pf_readfloats(m, l.crop, 4);
    }
    if (at[12] >= 0) {
        m->position = at[12];
        st.zfill = msg_readfloat(m);
    }
    // Tools take the project's units, which are known only now; block 14, when present, gives each
    // tool its own.
    for (pf_tool &t : st.tools)
        t.units = (int32_t)st.units;
    if (at[13] >= 0) {
        m->position = at[13];
        for (pf_tool &t : st.tools)
            t.units = msg_readint(m);
    }
    if (at[14] >= 0) {
        m->position = at[14];
        for (project_layer &l : st.layers)
            l.uid = (uint32_t)msg_readint(m);
    }
    if (at[15] >= 0) {
        m->position = at[15];
        for (project_layer &l : st.layers)
            l.groups = (uint32_t)msg_readint(m);
        for (pf_op &o : st.ops)
            o.group = msg_readint(m);
    }
    pf_readlooks(m, st, at);
    if (st.layergroup >= project_maxgroups)
        return pf_refuse("current layer group", st.layergroup);
    // Migration runs last because it needs values from several blocks, such as the canvas size,
    // the units and the tools' diameters and units.
    return pf_migrateheader(st) && !m->failed;
}

// Sections 1 and 2.
bool pf_readtext(msg_stream *m, pf_staged &st)
{
    int32_t fonts = msg_readint(m);
    sys_log("reading %d fonts...", fonts);
    // A font takes at least its name's terminator and its byte count.
    if (fonts < 0 || fonts > pf_left(m) / 5 || fonts > sys_maxfontfiles)
        return pf_refuse("font count", fonts);
    for (int i = 0; i < fonts; i++) {
        pf_font f;
        char name[msg_textmax];
        if (!msg_readtext(m, name, sizeof(name)))
            return pf_refuse("font name of font", i);
        f.name = name;
        int32_t n = msg_readint(m);
        // No font file is empty: a font of no bytes could draw nothing.
        if (n < 1 || n > pf_left(m) || n > sys_maxfontbytes)
            return pf_refuse("font byte count", n);
        f.bytes.resize((size_t)n);
        msg_read(m, f.bytes.data(), n);
        st.fonts.push_back(std::move(f));
    }
    int32_t texts = msg_readint(m);
    sys_debuglog("reading %d text objects...", texts);
    if (texts < 0 || texts > text_maxobjects)
        return pf_refuse("text-object count", texts);
    for (int i = 0; i < texts; i++) {
        pf_text t;
        t.slot = msg_readint(m);
        t.font = msg_readint(m);
        // Files before version 35 store an integer size step in place of the float.
        if (!pf_readptsize(m, st.version, &t.ptsize))
            return false;
        t.spacing = st.version >= 25 ? msg_readfloat(m) : 0.0f;
        char text[text_maxchars];
        if (!msg_readtext(m, text, sizeof(text)))
            return pf_refuse("text of text object", i);
        t.text = text;
        // Slot and font are checked after the whole record is read. The font index counts only
        // this file's fonts; install adds the number of system fonts to it.
        if (t.slot < 0 || t.slot >= text_maxobjects)
            return pf_refuse("text-object slot", t.slot);
        if (t.font < 0 || t.font >= fonts)
            return pf_refuse("font index", t.font);
        // A slot named twice is refused, since both records would be written into one text object.
        for (const pf_text &o : st.texts)
            if (o.slot == t.slot)
                return pf_refuse("second record of text-object slot", t.slot);
        st.texts.push_back(std::move(t));
    }
    return !m->failed;
}

// Section 3: each layer's data by its type; a free slot is the magic word.
bool pf_readlayers(msg_stream *m, pf_staged &st)
{
    sys_log("@%08X: reading layers...", m->position);
    for (int i = 0; i < project_maxlayers; i++) {
        project_layer &l = st.layers[i];
        const int type = st.layertypes[i];
        int32_t start = m->position;
        // A magic word in place of a layer's data marks the layer empty. If the table gave it a
        // type, that is only logged, and l.type stays as it was, so nothing is freed for it.
        if ((uint32_t)msg_readint(m) == projfile_magic) {
            if (type != layer_free)
                sys_log("@%08X !!!! layer[%d].type:%02X has no data !!!!", start, i, type);
            continue;
        }
        // The word was the start of the layer's data, so the stream goes back to read it whole.
        m->position = start;
        // Files before version 22 have no stored uid, so one is derived from the data's offset
        // plus the layer's index.
        if (st.version < 22)
            l.uid = project_layeruid((uint32_t)(start + i));
        sys_log("layer[%02d].name: \"%s\"", i, l.name);
        sys_log("layer[%02d].uid:%08X type:%02X", i, l.uid, type);
        sys_log("@%08X reading layer data...", start);
        switch (type) {
        case layer_raster: {
            image *img = img_read(m, pf_rasterkind(st.version));
            if (!img)
                return pf_refuse("raster data of layer", i);
            l.data.img = img;
            break;
        }
        case layer_paths:
            if (!(l.data.pth = path_read(m, st.version < 17, pf_pathform(st.version))))
                return pf_refuse("path data of layer", i);
            break;
        case layer_model:
            // model_read returns a model index, negative on failure.
            if ((l.data.mesh = model_read(m, st.version >= 20)) < 0)
                return pf_refuse("model data of layer", i);
            break;
        case layer_text:
            l.data.text = msg_readint(m);
            if (l.data.text < 0 || l.data.text >= text_maxobjects)
                return pf_refuse("text-object slot", l.data.text);
            // Each text-layer owns its object: a shared one would be released twice.
            for (int k = 0; k < i; k++)
                if (st.layers[k].type == layer_text && st.layers[k].data.text == l.data.text)
                    return pf_refuse("text-object slot of a second layer", l.data.text);
            break;
        default:
            return pf_refuse("data without a type for layer", i);
        }
        // The type is set only once the data exists, so the destructor frees the data exactly when
        // it was read.
        l.type = type;
        sys_log("...read %d bytes", m->position - start);
        // Stops at the first layer that runs the stream out, rather than reading the rest from a
        // failed stream.
        if (m->failed)
            return false;
    }
    return !m->failed;
}

// A section begins with its name as text, and the name must match exactly. A name that does not
// fit in 64 bytes fails the read and counts as missing.
bool pf_readsection(msg_stream *m, const char *expect)
{
    char name[64];
    if (!msg_readtext(m, name, sizeof(name)) || strcmp(name, expect) != 0) {
        sys_log("project_load: section \"%s\" missing", expect);
        return false;
    }
    sys_log("%08X: %s", m->position, name);
    return true;
}

bool pf_readtoolpath(msg_stream *m, const pf_staged &st, pf_toolpath &tp)
{
    tp.slot = msg_readint(m);
    if (tp.slot < 0 || tp.slot >= toolpath_maxslots)
        return pf_refuse("toolpath slot", tp.slot);
    // Files before version 10 have no sorted entries, and a count of 0 reads nothing.
    int32_t sorted = st.version >= 10 ? msg_readint(m) : 0;
    if (!pf_readsorted(m, st.version, sorted, tp.sorted))
        return false;
    int32_t paths = msg_readint(m);
    if (!pf_readpaths(m, st.version, paths, tp.paths))
        return false;
    int32_t verts = msg_readint(m);
    // Each vertex is three floats of 4 bytes. Bounding the count by the remaining bytes also keeps
    // verts * 12 within int32.
    if (verts < 0 || verts > pf_left(m) / 12)
        return pf_refuse("vertex count", verts);
    tp.verts.resize((size_t)verts * 3);
    msg_read(m, tp.verts.data(), verts * 12);
    // The sum is taken in 64 bits. With 32 bits, first 0xFFFFFFFF and count 2 would wrap to 1 and
    // pass.
    for (const toolpath_path &p : tp.paths)
        if ((uint64_t)p.first + p.count > (uint64_t)verts)
            return pf_refuse("cut path past the vertices of toolpath", tp.slot);
    for (const toolpath_sorted &e : tp.sorted)
        if (toolpath_sortedpath(e) >= (uint32_t)paths)
            return pf_refuse("sorted entry past the cut paths of toolpath", tp.slot);
    // Vertices are shifted only after the checks, and only for files before version 42.
    pf_shifttoolpath(st, tp.verts);
    sys_log("...read toolpath%d (sorted:%d paths:%d verts:%d)", tp.slot, sorted, paths, verts);
    return !m->failed;
}

// Sections 4 and 5.
bool pf_readcam(msg_stream *m, pf_staged &st)
{
    if (!pf_readsection(m, "[toolpaths]"))
        return false;
    int32_t count = msg_readint(m);
    sys_log("reading %d toolpaths... (sorted:%d version:%d)", count, st.version >= 10, st.version);
    // A slot may appear more than once within this count; pf_preparetoolpaths keeps the last
    // record for a slot.
    if (count < 0 || count > toolpath_maxslots)
        return pf_refuse("toolpath count", count);
    for (int i = 0; i < count; i++) {
        pf_toolpath tp;
        if (!pf_readtoolpath(m, st, tp))
            return false;
        st.toolpaths.push_back(std::move(tp));
    }
    // k counts only the occupied operations. With operations 0 and 3 in use, the sections are
    // named [simimage0] and [simimage1].
    for (int i = 0, k = 0; i < project_maxops; i++) {
        pf_op &o = st.ops[i];
        if (o.type == -1)
            continue;
        char name[32];
        snprintf(name, sizeof(name), "[simimage%d]", k++);
        if (!pf_readsection(m, name))
            return false;
        // From version 40 on, simulations use the 10-bit packing; before that they use the raster
        // kind of the version.
        o.simulation = img_read(m, st.version >= 40 ? img_pack10 : pf_rasterkind(st.version));
        if (m->failed)
            return pf_refuse("simulation image of operation", i);
    }
    return !m->failed;
}

using pf_block = std::unique_ptr<uint8_t, decltype(&sys_free)>;

// The body after the header: its size word, then FSE code, or with
// projfile_rawbody the bytes themselves. The decoded body, or null.
pf_block pf_decodebody(const uint8_t *file, int32_t size, int32_t at, int32_t version, int32_t *bodysize)
{
    pf_block body(nullptr, sys_free);
    // The size word alone needs 4 bytes after the header.
    if (size - at < 4) {
        sys_setreason("the file is cut short after its header");
        pf_refuse("file without a body, size", size);
        return body;
    }
    // The size word is little-endian; its top bit is projfile_rawbody and the rest is the decoded
    // size.
    uint32_t word = (uint32_t)file[at] | (uint32_t)file[at + 1] << 8 | (uint32_t)file[at + 2] << 16 |
                    (uint32_t)file[at + 3] << 24;
    const uint8_t *code = file + at + 4;
    int32_t codesize = size - at - 4;
    int32_t n = (int32_t)(word & ~projfile_rawbody);
    sys_log("@%08X decompressing %db to %db...", at, codesize, n);
    const bool zlib = pf_zlibversion(version);
    // Only the current version may store its body uncoded, so the raw bit in an older file is
    // refused.
    if (version < projfile_version && (word & projfile_rawbody)) {
        pf_refuse("body size word", (int)(word >> 1));
        return body;
    }
    // zlib codes at most about 1032 bytes in one.
    if (zlib && (int64_t)n > (int64_t)codesize * 1032 + 1024) {
        pf_refuse("zlib body size", n);
        return body;
    }
    // An uncoded body must fill exactly the rest of the file.
    if ((word & projfile_rawbody) && n != codesize) {
        pf_refuse("raw body size", n);
        return body;
    }
    // At least one byte is allocated, so an empty body still gets a pointer and a null result
    // always means failure.
    body.reset((uint8_t *)sys_malloc(n > 0 ? n : 1));
    if (!body) {
        pf_refuse("body size", n);
        return body;
    }
    *bodysize = n;
    if (word & projfile_rawbody) {
        memcpy(body.get(), code, (size_t)n);
        return body;
    }
    if (zlib) {
        if (!pf_inflate(body.get(), n, code, codesize))
            body.reset();
        else
            sys_log("...decompressed %db to %db", codesize, n);
        return body;
    }
    // FSE_decompress returns the decoded size or an error code, and FSE_isError tells the two
    // apart.
    size_t r = FSE_decompress(body.get(), (size_t)n, code, (size_t)codesize);
    if (FSE_isError(r)) {
        sys_log("project_load: body does not decode (%s)", FSE_getErrorName(r));
        body.reset();
    } else if (r != (size_t)n) {
        // A cut body decodes short without an error of its own.
        pf_refuse("decoded body size", (int)r);
        body.reset();
    } else {
        sys_log("...decompressed %db to %db", codesize, n);
    }
    return body;
}

} // namespace

// st.version must be set before the call: it fixes the header's length and every version rule
// below. On failure, st keeps what was read so far, and its destructor frees it.
bool pf_stage(const uint8_t *file, int32_t size, pf_staged &st)
{
    msg_stream m;
    int32_t at[projfile_blockcount];
    int32_t headerend = pf_walkblocks(st.version, at);
    if (size < headerend) {
        sys_setreason("the file is cut short: it holds %d bytes, fewer than its %d-byte header", size, headerend);
        return pf_refuse("file shorter than its header, size", size);
    }
    // The header stream ends at the header's length, so a block's reads cannot run into the body.
    msg_readfrom(&m, file, headerend);
    if (!pf_readheader(&m, st)) {
        sys_log("project_load: header damaged");
        return false;
    }
    int32_t n = 0;
    pf_block body(nullptr, sys_free);
    if (st.version < 19) {
        // The body stood uncoded after the header, without a size word.
        msg_readfrom(&m, file, size);
        m.position = headerend;
        n = size;
    } else {
        body = pf_decodebody(file, size, headerend, st.version, &n);
        if (!body)
            return false;
        msg_readfrom(&m, body.get(), n);
    }
    // Versions 1 to 11 hold a single raster, versions 12 and 13 have layers but no text sections,
    // and later versions have text before layers. The toolpath sections follow in every version.
    bool ok = st.version < 12 ? pf_readsingle(&m, st)
                              : (st.version < 14 || pf_readtext(&m, st)) && pf_readlayers(&m, st);
    if (ok && pf_readcam(&m, st))
        return true;
    // The position shows where reading stopped when a section failed or ran out.
    sys_log("project_load: body damaged or cut (at %08X of %08X)", m.position, n);
    return false;
}
