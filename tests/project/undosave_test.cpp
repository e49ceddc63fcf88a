// Undo and redo against the project file: for each kind of content and a
// run of layer events in a table, the project is saved, the events applied,
// all undone and all redone, and saved again; the two files must be byte
// for byte the same, and a save after undoing everything the same as the
// one before the events. Opening a file and saving it unchanged gives its
// bytes back. A difference is named by its header field, or by its place in
// the decoded body, so a failure says what drifted.
#include "cam/cam.h"
#include "cam/tool.h"
#include "geom/model.h"
#include "geom/path.h"
#include "geom/pathedit.h"
#include "img/image.h"
#include "project/brush.h"
#include "project/editor.h"
#include "project/layer.h"
#include "project/layeractions.h"
#include "project/mergedown.h"
#include "project/project.h"
#include "project/projectfile.h"
#include "project/rasteredit.h"
#include "project/results.h"
#include "project/undo.h"
#include "sys/config.h"
#include "sys/event.h"
#include "sys/frame.h"
#include "sys/fse.h"
#include "sys/mem.h"
#include "testlog.h"
#include "undofixture.h"
#include "testtemp.h"
#include "text/fontfixture.h"
#include "text/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// ------------------------------------------------------- naming a byte

// The header in file order: a name, how many times it repeats and the
// bytes of one.
struct us_span {
    // Label printed in a failure message; for a repeated span it gets the index of the repetition
    // appended.
    const char *name;
    // How many records of this size sit back to back, as the 64 layer records do; the span covers
    // count times bytes.
    int count;
    int bytes;
};
// The header spans summed in order give each field's offset. For example, 4+4+12+12+24+4 = 60
// bytes come before the tool records, and the ten of them fill bytes 60 to 899.
const us_span us_header[] = {
    {"magic", 1, 4},          {"version", 1, 4},         {"canvas size", 1, 12},    {"origin fractions", 1, 12},
    {"view words", 1, 24},    {"configuration word", 1, 4}, {"tool", 10, 84},       {"operation", 10, 128},
    {"units", 1, 4},          {"reserved", 1, 12},       {"engage feeds", 1, 40},   {"stocks", 1, 40},
    {"entries", 1, 40},       {"coolants", 1, 40},       {"operation flags", 1, 44}, {"ramp angles", 1, 40},
    {"resolution", 1, 4},     {"layer count", 1, 4},     {"layer", 64, 124},        {"layer crop", 64, 16},
    {"canvas Z fill", 1, 4},  {"tool units", 1, 40},     {"layer uid", 64, 4},      {"layer groups", 64, 4},
    {"operation groups", 1, 40}, {"colours", 1, 56},     {"layer group", 1, 2},     {"render settings", 1, 80},
    {"flutes", 1, 40},        {"wood colours", 1, 24},
};
// One layer-table entry.
const us_span us_layerentry[] = {{"name", 1, 64}, {"type", 1, 4},   {"flags", 1, 4},    {"smooth", 1, 4},
                                 {"blend", 1, 4}, {"zfill", 1, 4},  {"aspect", 1, 4},   {"pos", 3, 4},
                                 {"size", 3, 4},  {"tilt", 2, 4},   {"rotation", 1, 4}};

// Walks the spans, taking each whole span off the offset until the offset falls inside one. Byte
// 70 of the header leaves 10 after the first six spans, which is inside the tool records, so it
// reads "tool[0]". An offset of 194 into the layer records gives "layer[1]" with 70 left over,
// which names "flags" in the entry table.
std::string us_name(const us_span *spans, size_t n, size_t at)
{
    for (size_t i = 0; i < n; i++) {
        const us_span &s = spans[i];
        size_t whole = (size_t)s.count * (size_t)s.bytes;
        if (at < whole) {
            std::string name = s.name;
            if (s.count > 1)
                name += "[" + std::to_string(at / s.bytes) + "]";
            // Only the header's layer records are broken down to their fields, and the pointer
            // test keeps the nested call from recursing again. "layer crop" and the other
            // per-layer arrays keep a plain index.
            if (spans == us_header && std::string(s.name) == "layer")
                name += "." + us_name(us_layerentry, std::size(us_layerentry), at % s.bytes);
            return name;
        }
        at -= whole;
    }
    // Offsets beyond the summed table fall through to here, so a header that grew past the table
    // still gets a label.
    return "past the layout";
}

// Returns the body after the header and its one length word, raw or FSE-decoded. A file too short
// to hold the word, or one that fails to decode to exactly the stated length, gives an empty
// vector. Two such files therefore compare equal as bodies.
bytes us_body(const bytes &file)
{
    if (file.size() < (size_t)projfile_headerbytes + 4)
        return {};
    const uint8_t *w = &file[projfile_headerbytes];
    // The word is read little-endian. The top byte is widened first so that shifting it by 24 is
    // done unsigned rather than on an int.
    uint32_t word = w[0] | w[1] << 8 | w[2] << 16 | (uint32_t)w[3] << 24;
    // With the raw flag cleared, the word's remaining bits are the decoded body length. That
    // length is used only on the compressed path.
    uint32_t n = word & ~projfile_rawbody;
    if (word & projfile_rawbody)
        return bytes(file.begin() + projfile_headerbytes + 4, file.end());
    bytes body(n);
    // The compressed stream runs from just after the length word to the end of the file.
    size_t got = FSE_decompress(body.data(), n, w + 4, file.size() - projfile_headerbytes - 4);
    // A library error code and a short decode both count as failure.
    if (FSE_isError(got) || got != n)
        return {};
    return body;
}

// The header fields that differ, each once, and where the decoded bodies
// first part.
testing::AssertionResult us_same(const bytes &a, const bytes &b)
{
    // Identical files pass at once, so the field-by-field work below runs only for a failing
    // comparison.
    if (a == b)
        return testing::AssertionSuccess();
    std::string what;
    std::string last;
    size_t changed = 0;
    // Counts differing bytes only over the shorter length, so a size difference alone adds nothing
    // to the count.
    for (size_t i = 0; i < std::min(a.size(), b.size()); i++)
        changed += a[i] != b[i];
    // Differing header bytes are named one by one. Because last is left unchanged on equal bytes,
    // a field is listed once even when its differing bytes are not adjacent, unless another field
    // differs in between.
    for (size_t i = 0; i < (size_t)projfile_headerbytes && i < a.size() && i < b.size(); i++) {
        if (a[i] == b[i])
            continue;
        std::string name = us_name(us_header, std::size(us_header), i);
        if (name != last)
            what += " " + name + ";";
        last = name;
    }
    // Bodies are compared decoded, because a small change can shift the whole compressed stream.
    // The decoded position shows where the content itself parts.
    bytes ba = us_body(a), bb = us_body(b);
    if (ba != bb) {
        size_t i = 0;
        // Stops at the first differing byte, or at the end of the shorter body when one is a
        // prefix of the other.
        while (i < ba.size() && i < bb.size() && ba[i] == bb[i])
            i++;
        what += " body of " + std::to_string(ba.size()) + " and " + std::to_string(bb.size()) +
                " bytes from byte " + std::to_string(i) + ";";
    }
    return testing::AssertionFailure() << "files of " << a.size() << " and " << b.size() << " bytes, " << changed
                                       << " bytes differ:" << what;
}

// ------------------------------------------------------------- fixture

class UndoSave : public testing::Test {
public:
    fontfixture fonts;
    // Collected log output, appended to failure messages so a failed write or load shows its
    // cause.
    testlog_capture log;
    std::string dir;
    // Numbers each save so that every save writes a fresh file, p0.kfm, p1.kfm and so on, in the
    // test folder.
    int saves = 0;
    // The renderer's seams, which no test here has.
    decltype(layer_meshmodel) meshmodel = layer_meshmodel;
    decltype(project_selectiontexture) selectiontexture = project_selectiontexture;
    decltype(job_refreshtexture) refreshtexture = job_refreshtexture;

    void SetUp() override
    {
        // The same font file serves both font slots, so text on font 0 and font 1 shares one face.
        fonts.start({fontfixture_dejavu, fontfixture_dejavu});
        // Named as the start-up's naming job leaves system fonts: a file
        // stores the name, and a loaded font keeps it.
        for (int font = 0; font < 2; font++) {
            fontfixture::cache(font, font);
            sys_fontlist[font].name = sys_strdup("DejaVu Sans Book");
        }
        // Workers start only after both slots are cached and named, so whatever they load carries
        // the stored name.
        fonts.startworkers();
        // Configuration starts from its defaults for each test.
        cfg_setbytes(0, cfg_defaults, cfg_size);
        // Allocated only when absent. TearDown frees it and sets it to null, so the next test
        // allocates it again.
        if (!project_brush)
            project_brush = (uint8_t *)sys_calloc(1, project_brushbytes);
        dir = testtemp_folder("undosave");
        ASSERT_FALSE(dir.empty());
        // The hooks are nulled so that no layer or selection operation reaches the renderer.
        layer_meshmodel = nullptr;
        project_selectiontexture = nullptr;
        job_refreshtexture = nullptr;
        // The undo store must be set up afresh for each test.
        ASSERT_EQ(event_alloc(), 1);
        fresh();
    }
    void TearDown() override
    {
        // Layers and the other content are freed while the undo store still exists; event_free
        // runs after.
        clear();
        event_free();
        img_free(brush_strokes);
        img_free(brush_vectors);
        brush_strokes = brush_vectors = nullptr;
        brush_freekept();
        sys_free(project_brush);
        project_brush = nullptr;
        fonts.stop();
        std::filesystem::remove_all(dir);
        // The saved hooks and the clock are restored, so later tests see them as they were.
        layer_meshmodel = meshmodel;
        project_selectiontexture = selectiontexture;
        job_refreshtexture = refreshtexture;
        sys_time = 0.0;
    }

    void clear()
    {
        // The selection is dropped first, before the layers it may refer to are freed below.
        p_clearselection(nullptr);
        p_selcurves.count = p_selknots.count = -1;
        project_selectedlayer = -1;
        for (int i = 0; i < project_maxlayers; i++)
            if (project.layers[i].type != layer_free)
                project_layerfree(i);
        for (int i = 0; i < mdl_maxmodels; i++)
            mdl_free(i);
        // The text_objects check keeps the loop from touching the object table when it was never
        // allocated.
        for (int t = 0; text_objects && t < text_maxobjects; t++)
            if (text_objects[t].font >= 0)
                text_release(t);
        for (int i = 0; i < cam_maxprojectops; i++)
            cam_clearentry(i);
        for (tool &t : cam_tools)
            t = tool{};
        // Drops the undo history, so each case begins with no event to undo.
        event_clear();
    }

    // An empty project of 12 x 6 x 1.5 units at 20 pixels a unit, every
    // slot a free record as a reset leaves it.
    void fresh()
    {
        // Every slot is overwritten with the same free record after clearing. A save then does not
        // depend on what an earlier case left in the slots.
        clear();
        for (project_layer &l : project.layers) {
            memset(&l, 0, sizeof(l));
            snprintf(l.name, sizeof(l.name), "Unused Layer");
            l.uid = 0xFFFFFFFFu;
            l.blend = layer_blendmaximum;
            l.zfill = 1.0f;
        }
        numlayers = 0;
        memset(numlayertypes, 0, sizeof(numlayertypes));
        memset(project_meshuses, 0, sizeof(project_meshuses));
        project_layergroup = 0;
        project_rastertool = -1;
        // The origin fraction z = 1 is set together with size, and the offset is zeroed, so each
        // case starts from the same canvas.
        const float size[3] = {12.0f, 6.0f, 1.5f}, frac[3] = {0.0f, 0.0f, 1.0f};
        memcpy(project.size, size, sizeof(size));
        memcpy(project.originfrac, frac, sizeof(frac));
        memset(project.originoffset, 0, sizeof(project.originoffset));
        project.zfill = 0.0f;
        project.ppi = 20;
        project.units = 1;
        project.scale = 1.0f;
        project.aspect = 0.5f;
        // An 8 × 4 pixel canvas, the size of the images that raster() makes.
        project.pixelwidth = 8;
        project.pixelheight = 4;
        // The clock is fixed at a known value, so any time the save records is the same from save
        // to save.
        sys_time = 1.0;
    }

    bytes save()
    {
        std::string path = dir + "/p" + std::to_string(saves++) + ".kfm";
        // EXPECT rather than ASSERT: a failed write still returns whatever bytes are on disk, and
        // the comparisons that follow report the difference.
        EXPECT_GT(project_write(path.c_str(), nullptr), 0) << log.text();
        std::ifstream f(path, std::ios::binary);
        return bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }

    // ------------------------------------------------------ content

    static int raster(float v)
    {
        // Fills a float ramp: pixel i holds v + 0.013·i. For v = 0.4 that runs from 0.4 to 0.803,
        // so three layers made with different v stay distinguishable in the file.
        int s = project_layeralloc(layer_raster);
        image *img = img_allocfloat("r", 8, 4);
        for (int i = 0; i < 32; i++)
            ((float *)img->pixels)[i] = v + 0.013f * (float)i;
        project.layers[s].data.img = img;
        project.layers[s].aspect = 0.5f;
        return s;
    }
    static int paths(float shift)
    {
        // Three curves of three knots each. Knot x is 0.1k + shift − 0.4, so shift 0.2 gives −0.2,
        // −0.1 and 0.0, and curve c sits at y = 0.07c − 0.3. Prepending stores the knots in
        // reverse order.
        int s = project_layeralloc(layer_paths);
        path *p = path_new();
        for (int c = 0; c < 3; c++) {
            int d = path_newcurve(p);
            for (int k = 0; k < 3; k++) {
                const float pt[3] = {0.1f * (float)k + shift - 0.4f, 0.07f * (float)c - 0.3f, 0.0f};
                path_prependknot(p, d, pt);
            }
        }
        project.layers[s].data.pth = p;
        // Bounds are computed only after the path is attached, so they reflect its knots.
        layer_bounds(s);
        return s;
    }
    static int model(float scale) { return undofixture_modellayer(scale); }
    static int text(const char *str, int font)
    {
        int s = project_layeralloc(layer_text);
        project.layers[s].data.text = text_alloc(font, 25.0f, 0.5f, (float)project.ppi, str);
        return s;
    }
    // Two tools in slots 1 and 2. Project entry k is tied to cam_ops[k] and to tool k + 1, and
    // sits in group k. model and toolpath are set to −1.
    static void operations()
    {
        cam_settool(1, "Flat 6", tool_cylinder, 2, 2, 6.0f, 20.0f, 0.0f, 50.0f, 12.0f);
        cam_settool(2, "Vee 90", tool_vbit, 2, 1, 12.0f, 0.0f, 90.0f, 40.0f, 15.0f);
        for (int k = 0; k < 2; k++) {
            projop &e = project.ops[k];
            snprintf(e.name, sizeof(e.name), "Op %d", k + 1);
            e.camop = k;
            e.tool = k + 1;
            e.include = 1;
            e.group = k;
            camop &r = cam_ops[k];
            r.type = k == 0 ? 1 : 3;
            r.tool = k + 1;
            r.feed = 1000 + k;
            r.step = 2.0f;
            r.z_doc = 1.5f;
            r.z_max = 6.0f;
            r.z_safe = 5.0f;
            r.model = -1;
            r.toolpath = -1;
        }
    }

    // ------------------------------------------------------ events

    // The editor's record applied to the slot, as the properties panel does.
    static void editlayer(int slot, const std::function<void(layer_editorrecord &)> &change)
    {
        // The selection is swapped to the slot and then restored. The editor is reloaded for the
        // held layer, so the panel record matches the selection again afterwards.
        const int32_t held = project_selectedlayer;
        project_selectedlayer = slot;
        layer_loadeditor(&project.layers[slot]);
        change(layer_editor);
        layer_applystate();
        project_selectedlayer = held;
        if (held >= 0)
            layer_loadeditor(&project.layers[held]);
    }
    static void edittext(int slot, const char *str)
    {
        // The new string is written into the text object between entering and leaving text mode,
        // cut at text_maxchars. The selection ends at −1 whatever it was before.
        project_selectedlayer = slot;
        layer_loadeditor(&project.layers[slot]);
        project_textmode(1);
        snprintf(text_objects[project.layers[slot].data.text].text, text_maxchars, "%s", str);
        project_textmode(0);
        project_selectedlayer = -1;
    }
};

struct us_event {
    const char *name;
    std::function<void()> apply;
};

// A label for the kind of content, a builder run on a fresh project, and the events applied in
// order after the first save.
struct us_case {
    const char *content;
    std::function<void()> build;
    std::vector<us_event> events;
};

// Each helper captures its slot numbers by value. The events therefore act on whatever occupies
// that slot when they run, after the events before them.
std::vector<us_case> us_cases()
{
    const auto hide = [](int s) { return us_event{"hide", [s] { project_setlayerhidden(s, 1); }}; };
    const auto group = [](int s, int g) { return us_event{"group", [s, g] { project_setlayergroup(s, g, 1); }}; };
    // Moves the layer by (1.37, −0.71), turns it to 33.3 and scales width by 1.7 and height by
    // 0.3. A layer 4 wide and 2 high becomes 6.8 by 0.6.
    const auto place = [](int s) {
        return us_event{"place", [s] {
                            UndoSave::editlayer(s, [](layer_editorrecord &e) {
                                e.pos[0] += 1.37f;
                                e.pos[1] -= 0.71f;
                                e.rotation = 33.3f;
                                e.size[0] *= 1.7f;
                                e.size[1] *= 0.3f;
                            });
                        }};
    };
    // Changes several editor fields in one apply, including blend, zfill, smoothing, tilt, crop
    // and invert.
    const auto look = [](int s) {
        return us_event{"look", [s] {
                            UndoSave::editlayer(s, [](layer_editorrecord &e) {
                                e.blend = 1;
                                e.zfill = 0.37f;
                                e.smooth = 3.0f;
                                e.tilt[0] = 7.0f;
                                e.crop[2] = 0.8f;
                                e.invert = 1;
                            });
                        }};
    };
    const auto move = [](int s) { return us_event{"move up", [s] { project_movelayer(s, 1); }}; };
    const auto remove = [](int s) { return us_event{"delete", [s] { project_deletelayer(s); }}; };
    const auto add = [](int type) { return us_event{"add", [type] { project_addlayer(type); }}; };
    const auto duplicate = [](int s) { return us_event{"duplicate", [s] { project_duplicatelayer(s, 3); }}; };
    const auto merge = [](int s) { return us_event{"merge down", [s] { project_layermergedown(s); }}; };
    // Both size and origin fractions change, so every layer's placement relative to the canvas is
    // affected.
    const auto canvas = [] {
        return us_event{"canvas", [] {
                            const float size[3] = {13.7f, 7.3f, 2.0f}, frac[3] = {0.5f, 0.5f, 1.0f};
                            project_applycanvas(size, frac, 0.2f, 25);
                        }};
    };
    const auto fit = [] {
        return us_event{"fit", [] {
                            const float shift[3] = {0.31f, 0.77f, 0.0f}, size[3] = {14.1f, 6.9f, 1.5f};
                            project_fitcanvas(shift, size);
                        }};
    };
    const auto textedit = [](int s) { return us_event{"text edit", [s] { UndoSave::edittext(s, "Kerfmill"); }}; };

    // Moves the tail knot of the curve at ctail by 0.123 in x, inside one project_editpath call.
    const auto pathedit = [](int s) {
        return us_event{"path edit", [s] {
                            project_editpath(s, "undosave", [](path *p, void *) {
                                p->knots[p->curves[p->ctail].tail].pos[0] += 0.123f;
                            }, nullptr);
                        }};
    };
    // The Apply of an "Edit Raster" panel on the layer, with the tool's values.
    const auto rasteredit = [](int s, int tool, std::vector<float> values) {
        return us_event{"raster edit", [s, tool, values] {
                            project_selectedlayer = s;
                            project_rastertool = tool;
                            raster_settoolparams((int)values.size() / (tool == 3 ? 2 : 1), values.data());
                            layer_processraster();
                            project_rastertool = -1;
                            project_selectedlayer = -1;
                        }};
    };
    // A stroke across the layer in raster-editing mode, its heights computed
    // as the stroke job does and applied as the frame does.
    const auto stroke = [](int s, float y) {
        return us_event{"brush stroke", [s, y] {
                            project_selectedlayer = s;
                            project_rasterselect(1);
                            project_rastertool = 2;
                            brush_settings = brush_settingsrecord{};
                            brush_settings.size = 2.0f;
                            brush_settings.value = 0.5f;
                            brush_mode = 0;
                            for (int i = 0; i < 8; i++) {
                                const float p[3] = {-0.4f + 0.1f * (float)i, y, 0.0f};
                                i == 0 ? brush_beginstroke(p) : brush_addpoint(p);
                            }
                            brush_busy.store(1);
                            layer_strokedist(brush_ordernow(brush_strokecount.load()));
                            layer_brushstrokes();
                            project_rasterselect(0);
                            project_selectedlayer = -1;
                        }};
    };
    std::vector<us_case> v;
    const auto rasters = [] {
        UndoSave::raster(0.1f);
        UndoSave::raster(0.4f);
        UndoSave::raster(0.7f);
    };
    // Each case runs the same builder, so slot numbers 0 to 2 name the three rasters before any
    // event removes or moves one.
    v.push_back({"rasters", rasters, {hide(0), place(1), look(2), move(0)}});
    v.push_back({"rasters", rasters, {remove(1), add(layer_raster), duplicate(0), merge(2)}});
    v.push_back({"rasters", rasters, {canvas(), fit(), place(0), canvas()}});
    v.push_back({"rasters", rasters,
                 {rasteredit(0, 8, {3.0f}), rasteredit(1, 6, {2.0f, 0.9f, 3.0f, 0.8f}),
                  rasteredit(2, 3, {0.0f, 0.2f, 1.0f, 0.7f}), rasteredit(0, 6, {3.0f, 1.0f, 1.0f, 1.0f})}});
    // Slot 1 is deleted between strokes, so the second stroke lands on whatever occupies slot 1
    // afterwards.
    v.push_back({"rasters", rasters, {stroke(0, 0.1f), remove(1), stroke(1, -0.2f), stroke(0, 0.3f)}});
    const auto paths = [] {
        UndoSave::paths(0.0f);
        UndoSave::paths(0.2f);
        UndoSave::paths(0.3f);
    };
    v.push_back({"paths", paths, {place(0), group(1, 2), merge(2), remove(0)}});
    v.push_back({"paths", paths, {add(layer_paths), duplicate(1), move(1), look(2)}});
    const auto models = [] {
        UndoSave::model(1.0f);
        UndoSave::model(2.0f);
    };
    v.push_back({"models", models, {place(0), look(1), remove(0), duplicate(0)}});
    const auto texts = [] {
        UndoSave::text("Kerf", 0);
        UndoSave::text("Mill", 1);
        UndoSave::text("Cut", 0);
    };
    v.push_back({"texts", texts, {textedit(0), textedit(1), textedit(2), place(1)}});
    v.push_back({"texts", texts, {remove(0), add(layer_text), duplicate(1), textedit(2)}});
    const auto mixed = [] {
        UndoSave::raster(0.2f);
        UndoSave::paths(0.1f);
        UndoSave::model(1.5f);
        UndoSave::text("Kerf", 1);
        UndoSave::operations();
    };
    v.push_back({"mixed with operations", mixed, {hide(3), place(2), remove(1), move(0)}});
    v.push_back({"mixed with operations", mixed, {canvas(), look(0), group(3, 1), fit()}});
    // The two removes run in turn, so the second acts on slot 0 as the first left it.
    v.push_back({"mixed with operations", mixed, {remove(3), remove(0), add(layer_text), duplicate(1)}});
    // The path editor holds layer 0 throughout: its edits replay in the
    // frame it gave the layer on the way in.
    const auto editing = [paths] {
        paths();
        project_selectedlayer = 0;
        layer_loadeditor(&project.layers[0]);
        layer_pathedit(1);
    };
    v.push_back({"paths in the path editor", editing, {pathedit(0), pathedit(0), pathedit(0), look(1)}});
    return v;
}

TEST_F(UndoSave, UndoAllThenRedoAllSavesTheSameBytes)
{
    const std::vector<us_case> cases = us_cases();
    for (size_t i = 0; i < cases.size(); i++) {
        const us_case &c = cases[i];
        std::string names;
        for (const us_event &e : c.events)
            names += std::string(" ") + e.name;
        SCOPED_TRACE(std::string(c.content) + ":" + names + " #" + std::to_string(i));
        // Each case starts from the fixed empty project with an empty undo history.
        fresh();
        c.build();
        bytes before = save();
        const uint32_t start = event_end;
        for (const us_event &e : c.events) {
            const uint32_t end = event_end;
            e.apply();
            // Each event must add at least one record; a silent event would make the undo count
            // below fall short.
            EXPECT_GT(event_end, end) << e.name << " records its event\n" << log.text();
        }
        bytes after = save();
        EXPECT_NE(before, after) << "the events change the file";
        // Counts the records added, not the table's four events, so undo and redo replay exactly
        // what was recorded.
        const int n = (int)(event_end - start);
        for (int k = 0; k < n; k++)
            ASSERT_EQ(project_replay(0), replay_done) << "undo " << k;
        EXPECT_TRUE(us_same(before, save())) << "undo all against the save before the events";
        for (int k = 0; k < n; k++)
            ASSERT_EQ(project_replay(1), replay_done) << "redo " << k;
        EXPECT_TRUE(us_same(after, save())) << "redo all against the save after the events";
    }
}

// Entering and leaving path editing squares the layer and fits it again;
// neither is an undo step. Undo changes the drawing, not the mode: undone
// after leaving, an edit made in the mode leaves the mode off and the file
// as it was before entering, byte for byte; undone while editing, the mode
// stays on. Left without an edit, the layer saves its old bytes.
TEST_F(UndoSave, PathEditingIsNoUndoStepAndUndoKeepsTheMode)
{
    paths(0.0f);
    paths(0.2f);
    // Layer 1 is selected and loaded before the first save, so that save reflects the editor's
    // record.
    project_selectedlayer = 1;
    layer_loadeditor(&project.layers[1]);
    const bytes before = save();
    // The next curve is read before subdividing, so the walk follows the chain as it stood before
    // the call. n caps the steps at csz.
    const auto subdivide = [] {
        return project_editpath(1, "undosave", [](path *p, void *) {
            for (int32_t c = p->ctail, n = 0; c != -1 && n < p->csz; n++) {
                const int32_t next = p->curves[c].next;
                path_subdivide(p, c);
                c = next;
            }
        }, nullptr);
    };

    layer_pathedit(1);
    // project_pathslayeredit is −1 when no layer is being path-edited.
    ASSERT_GE(project_pathslayeredit, 0);
    layer_pathedit(0);
    EXPECT_TRUE(us_same(before, save())) << "entering and leaving without an edit";

    const uint32_t start = event_end;
    layer_pathedit(1);
    ASSERT_EQ(subdivide(), 1);
    ASSERT_EQ(subdivide(), 1);
    // Only the two subdivisions are recorded; entering the mode adds no record.
    EXPECT_EQ(event_end - start, 2u) << "entering is no undo step";
    // An undo and a redo while editing keep the mode.
    ASSERT_EQ(project_replay(0), replay_done);
    EXPECT_GE(project_pathslayeredit, 0) << "an undo while editing left the mode";
    ASSERT_EQ(project_replay(1), replay_done);
    EXPECT_GE(project_pathslayeredit, 0);
    layer_pathedit(0);
    EXPECT_EQ(event_end - start, 2u) << "leaving is no undo step";
    const bytes after = save();
    EXPECT_FALSE(us_same(before, after)) << "the subdivisions change the file";

    ASSERT_EQ(project_replay(0), replay_done);
    EXPECT_EQ(project_pathslayeredit, -1) << "the undo put the layer back into path editing";
    // Leaving by undo must also close all four path panels.
    EXPECT_EQ(project_pathpanels[0] | project_pathpanels[1] | project_pathpanels[2] | project_pathpanels[3], 0);
    ASSERT_EQ(project_replay(0), replay_done);
    EXPECT_EQ(project_pathslayeredit, -1);
    EXPECT_TRUE(us_same(before, save())) << "undo all against the save before entering";
    ASSERT_EQ(project_replay(1), replay_done);
    ASSERT_EQ(project_replay(1), replay_done);
    EXPECT_EQ(project_pathslayeredit, -1);
    EXPECT_TRUE(us_same(after, save())) << "redo all against the save after leaving";

    // Back in the mode, the undo of the first edit squares the layer as the
    // way in did: leaving then gives the bytes from before entering again.
    layer_pathedit(1);
    ASSERT_EQ(project_replay(0), replay_done);
    ASSERT_EQ(project_replay(0), replay_done);
    EXPECT_GE(project_pathslayeredit, 0);
    layer_pathedit(0);
    EXPECT_TRUE(us_same(before, save())) << "undone in the mode, then left";
}

// A rename is no undo event and stands whatever is undone or redone around
// it: the records of a hide and an edit made before it hold the old names.
// Named back, the project saves the bytes it had before.
TEST_F(UndoSave, ARenameStandsThroughUndoAndRedo)
{
    for (float h : {0.1f, 0.4f, 0.7f})
        raster(h);
    // The names are kept so the layers can be renamed back before the last comparison.
    const std::string names[2] = {project.layers[0].name, project.layers[1].name};
    const bytes before = save();
    const uint32_t start = event_end;
    ASSERT_EQ(project_setlayerhidden(0, 1), 1);
    ASSERT_EQ(project_renamelayer(0, "Edge profile"), 1);
    editlayer(1, [](layer_editorrecord &e) { e.zfill = 0.37f; });
    ASSERT_EQ(project_renamelayer(1, "Tabletop"), 1);
    // Two records, the hide and the zfill edit; the renames add none.
    ASSERT_EQ(event_end - start, 2u) << "the hide and the edit, no rename";
    const bytes after = save();
    for (int k = 0; k < 2; k++)
        ASSERT_EQ(project_replay(0), replay_done) << "undo " << k;
    // The new names survive undoing the records made before them.
    EXPECT_STREQ(project.layers[0].name, "Edge profile");
    EXPECT_STREQ(project.layers[1].name, "Tabletop");
    EXPECT_EQ(project.layers[0].flags & layer_hidden, 0u) << "the hide undone";
    for (int k = 0; k < 2; k++)
        ASSERT_EQ(project_replay(1), replay_done) << "redo " << k;
    EXPECT_TRUE(us_same(after, save())) << "redo all against the save after the events";
    for (int k = 0; k < 2; k++)
        ASSERT_EQ(project_replay(0), replay_done) << "undo " << k;
    // Renamed back after undoing everything, the project must save exactly the first file's bytes.
    for (int i = 0; i < 2; i++)
        ASSERT_EQ(project_renamelayer(i, names[i].c_str()), 1);
    EXPECT_TRUE(us_same(before, save())) << "undone and named back against the save before";
}

// A file opened and saved unchanged is the file it was opened from, also
// when the project open before it had layers removed: what those slots held
// must not reach the file.
TEST_F(UndoSave, OpenedAfterAnotherProjectThenSavedGivesItsBytes)
{
    raster(0.3f);
    paths(0.1f);
    text("Kerf", 1);
    operations();
    // The file is written directly rather than through save(), so its bytes are read from a known
    // path.
    const std::string file = dir + "/opened.kfm";
    ASSERT_GT(project_write(file.c_str(), nullptr), 0);
    std::ifstream f(file, std::ios::binary);
    const bytes stored((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());

    fresh();
    // The four rasters are given unusual groups, aspect and crop values. Deleting slots 1 and 0
    // then leaves those values in the freed slots just before the load.
    for (int i = 0; i < 4; i++) {
        int s = raster(0.1f * (float)i);
        project.layers[s].groups = 0x3FEu;
        project.layers[s].aspect = 0.25f;
        project.layers[s].crop[0] = 0.125f;
    }
    ASSERT_EQ(project_deletelayer(1), 1);
    ASSERT_EQ(project_deletelayer(0), 1);
    // The loaded project replaces the one with freed slots, and its save is compared with the
    // stored file.
    ASSERT_EQ(project_load(file.c_str(), 1), 1) << log.text();
    EXPECT_TRUE(us_same(stored, save()));
}

} // namespace
