// The project file: a small project with a layer of each type, a text
// object, two tools and two operations with toolpaths and a simulation
// image is saved; the header is checked field by field by a reader of the
// layout written here, the body section by section; loading and saving
// again gives the same bytes, and a copy kept in tests/data loads to the
// same state. Damaged files of every kind are refused and leave the open
// project as it was. GL: a model-layer gets a render model on load.
#include "cam/applyop.h"
#include "cam/cam.h"
#include "cam/compile.h"
#include "cam/tool.h"
#include "cam/toolpath.h"
#include "geom/model.h"
#include "geom/path.h"
#include "img/image.h"
#include "project/layer.h"
#include "project/layeractions.h"
#include "project/project.h"
#include "project/projectfile.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "sys/fse.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "testenv.h"
#include "testfolder.h"
#include "testlog.h"
#include "text/fontcache.h"
#include "text/fontfixture.h"
#include "view/simview.h"
#include "cam/simulate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

const char *const pft_font = "/usr/share/fonts/truetype/ocr-a/OCRACondensed.ttf";
constexpr uint32_t pft_magic = 0x5A17C3E9;

bytes pft_readfile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void pft_writefile(const std::string &path, const bytes &b)
{
    std::ofstream f(path, std::ios::binary);
    f.write((const char *)b.data(), (std::streamsize)b.size());
}

// Little-endian fields in file order, as the layout describes them.
struct pft_reader {
    const bytes &b;
    size_t at = 0;
    bool over = false;
    uint32_t u32()
    {
        if (at + 4 > b.size()) {
            over = true;
            return 0;
        }
        uint32_t v = b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
        at += 4;
        return v;
    }
    int32_t i32() { return (int32_t)u32(); }
    float f32()
    {
        uint32_t v = u32();
        float f;
        memcpy(&f, &v, 4);
        return f;
    }
    uint16_t u16()
    {
        uint16_t v = (uint16_t)(b[at] | b[at + 1] << 8);
        at += 2;
        return v;
    }
    std::string name64()
    {
        std::string s((const char *)&b[at], strnlen((const char *)&b[at], 64));
        for (size_t i = s.size(); i < 64; i++)
            EXPECT_EQ(b[at + i], 0) << "byte " << i << " after the name \"" << s << "\"";
        at += 64;
        return s;
    }
    std::string text()
    {
        size_t end = at;
        while (end < b.size() && b[end])
            end++;
        std::string s((const char *)&b[at], end - at);
        at = end + 1;
        return s;
    }
    void skip(size_t n) { at += n; }
};

// The body of a file: decoded, or taken as stored when the raw bit is set.
bytes pft_body(const bytes &file)
{
    pft_reader r{file, (size_t)projfile_headerbytes};
    uint32_t word = r.u32();
    uint32_t n = word & 0x7FFFFFFFu;
    if (word & 0x80000000u)
        return bytes(file.begin() + r.at, file.end());
    bytes body(n);
    size_t got = FSE_decompress(body.data(), n, file.data() + r.at, file.size() - r.at);
    EXPECT_EQ(got, n);
    return body;
}

// A file with the same header and another body, coded as the writer codes it.
bytes pft_withbody(const bytes &file, const bytes &body, bool raw = false)
{
    bytes out(file.begin(), file.begin() + projfile_headerbytes);
    bytes code(body.size() * 2 + 64);
    size_t r = raw ? 0 : FSE_compress(code.data(), code.size(), body.data(), body.size());
    uint32_t word = (uint32_t)body.size();
    if (r <= 1 || FSE_isError(r)) {
        word |= 0x80000000u;
        code = body;
    } else {
        code.resize(r);
    }
    for (int i = 0; i < 4; i++)
        out.push_back((uint8_t)(word >> (8 * i)));
    out.insert(out.end(), code.begin(), code.end());
    return out;
}

// What a failed load must leave untouched.
struct pft_snapshot {
    std::vector<std::string> names;
    std::vector<int> types;
    std::vector<uint32_t> uids;
    std::vector<std::string> tools, ops;
    int layers;
    float size[3];
    static pft_snapshot take()
    {
        pft_snapshot s;
        for (const project_layer &l : project.layers) {
            s.names.push_back(l.name);
            s.types.push_back(l.type);
            s.uids.push_back(l.uid);
        }
        for (const projtool &t : project.tools)
            s.tools.push_back(t.name);
        for (const projop &o : project.ops)
            s.ops.push_back(o.name);
        s.layers = numlayers;
        memcpy(s.size, project.size, sizeof(s.size));
        return s;
    }
    bool operator==(const pft_snapshot &o) const
    {
        return names == o.names && types == o.types && uids == o.uids && tools == o.tools && ops == o.ops &&
               layers == o.layers && memcmp(size, o.size, sizeof(size)) == 0;
    }
};

// No job is queued or running on the fixture's workers (waited for, up to
// ten seconds).
bool pft_workersidle()
{
    return fontfixture::eventually([] { return sys_jobspending.load() == 0; });
}

class ProjectFile : public GlTest {
protected:
    fontfixture fonts;
    testlog_capture log;
    std::string dir;

    void SetUp() override
    {
        GlTest::SetUp();
        r_cleartextures();
        fonts.start({pft_font});
        ASSERT_EQ(startworkercontext(), 1) << SDL_GetError();
        fonts.startworkers();
        cfg_setbytes(0, cfg_defaults, cfg_size);
        sys_time = 5.0;
        dir = (std::filesystem::temp_directory_path() / ("kerfmill-pf-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(dir);
        project_reset();
    }
    void TearDown() override
    {
        project_reset();
        std::filesystem::remove_all(dir);
        fonts.stop();
        stopworkercontext();
        freetextures();
        sys_time = 0.0;
    }
    std::string file(const char *name) const { return dir + "/" + name; }

    // The project the tests save: canvas 120 x 80 x 12 mm, layers 0..3 of
    // types raster, paths, model and text, two tools, two operations.
    void build()
    {
        const float size[3] = {120, 80, 12}, frac[3] = {0, 0, 1};
        memcpy(project.size, size, sizeof(size));
        memcpy(project.originfrac, frac, sizeof(frac));
        for (int i = 0; i < 6; i++)
            project.viewwords[i] = 100 + i;
        project.cfgword = 77;
        project.units = 2;
        project.ppi = 50;
        project.zfill = 0.25f;
        for (int i = 0; i < 6; i++) {
            (&project.canvascolor[0][0])[i] = 0.1f * i;
            (&project.simcolor[0][0])[i] = 0.05f * i;
            (&project.woodcolor[0][0])[i] = 1.0f - 0.1f * i;
        }
        project.colorcurve[0] = 1.5f;
        project.colorcurve[1] = 2.5f;
        project_layergroup = 3;
        project.renderstyle = 1;
        for (int i = 0; i < 19; i++)
            project.rendersettings[i] = 0.01f * i;

        ASSERT_EQ(project_layeralloc(layer_raster), 0);
        image *img = img_allocfloat("raster", 8, 6);
        for (int i = 0; i < 48; i++)
            ((float *)img->pixels)[i] = (float)(i % 8 + i / 8) / 16.0f;
        project.layers[0].data.img = img;
        project.layers[0].aspect = 0.75f;
        const float crop[4] = {0.1f, 0.2f, 0.9f, 1.0f};
        memcpy(project.layers[0].crop, crop, sizeof(crop));
        project.layers[0].groups = 5;
        project.layers[0].flags = layer_invert;

        ASSERT_EQ(project_layeralloc(layer_paths), 1);
        path *p = path_new();
        int c = path_newcurve(p);
        for (float x : {-0.5f, 0.0f, 0.5f}) {
            const float pt[3] = {x, x * x - 0.25f, 0.0f};
            path_prependknot(p, c, pt);
        }
        project.layers[1].data.pth = p;
        project.layers[1].groups = 1;

        ASSERT_EQ(project_layeralloc(layer_model), 2);
        int mesh = mdl_alloc();
        ASSERT_GE(mesh, 0);
        ASSERT_TRUE(mdl_reserve(4, 4));
        const float v[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (auto &q : v)
            mdl_vert(q);
        mdl_face(0, 1, 2);
        mdl_face(0, 1, 3);
        project.layers[2].data.mesh = mesh;
        project_meshuses[mesh]++;
        project.layers[2].groups = 2;

        ASSERT_EQ(project_layeralloc(layer_text), 3);
        int text = text_alloc(0, 24.0f, 0.5f, (float)project.ppi, "Kerf");
        ASSERT_GE(text, 0);
        project.layers[3].data.text = text;
        project.layers[3].groups = 1;

        cam_settool(1, "Flat 6", tool_cylinder, 2, 2, 6.0f, 20.0f, 0.0f, 50.0f, 12.0f);
        cam_settool(2, "Vee 90", tool_vbit, 2, 1, 12.0f, 0.0f, 90.0f, 40.0f, 15.0f);
        for (int k = 0; k < 2; k++) {
            projop &e = project.ops[k];
            snprintf(e.name, sizeof(e.name), "Op %d", k + 1);
            e.camop = k;
            e.tool = k + 1;
            e.include = 1;
            e.show = (uint32_t)k;
            e.group = k;
            project.tools[k].ops[0] = k;
            camop &r = cam_ops[k];
            r.type = k == 0 ? 1 : 3;
            r.coolant = 2;
            r.tool = k + 1;
            r.engagefeed = 300 + k;
            r.feed = 1000 + k;
            r.speed = 18000;
            r.dir = k;
            r.entry = 1;
            r.stock = 0.2f;
            r.step = 2.0f;
            r.z_doc = 1.5f;
            r.z_max = 6.0f;
            r.z_min = 0.0f;
            r.z_safe = 5.0f;
            r.aux[0] = 45.0f;
            r.aux[1] = k;
            r.aux[2] = -1.0f;
            r.flags = 4u << k;
            r.model = -1;
            r.toolpath = toolpath_new();
            ASSERT_EQ(r.toolpath, k);
            const float verts[4][3] = {{0, 0, -1}, {10, 0, -1}, {10, 10, -2}, {0, 10, -2}};
            ASSERT_EQ(toolpath_appendverts(r.toolpath, 0, 4, &verts[0][0], 0, 1), 0);
            ASSERT_EQ(toolpath_appendverts(r.toolpath, 0, 2, &verts[1][0], 0, 1), 1);
            toolpath_pushsorted(r.toolpath, 1, 1);
            toolpath_pushsorted(r.toolpath, 0, -1);
        }
        image *sim = img_allocfloat("sim", 3, 1);
        const float simpx[3] = {0.0f, 0.5f, 1.0f};
        memcpy(sim->pixels, simpx, sizeof(simpx));
        project.ops[0].simulation = sim;
    }
};

} // namespace

TEST_F(ProjectFile, HeaderFieldsAndBodySections)
{
    build();
    std::string path = file("plan.kfm");
    int32_t n = project_write(path.c_str(), nullptr);
    bytes b = pft_readfile(path);
    ASSERT_GT(n, 0);
    ASSERT_EQ((size_t)n, b.size());
    pft_reader r{b};
    EXPECT_EQ(r.u32(), pft_magic);
    EXPECT_EQ(r.i32(), 44);
    for (float v : {120.0f, 80.0f, 12.0f, 0.0f, 0.0f, 1.0f})
        EXPECT_EQ(r.f32(), v);
    for (uint32_t v = 100; v < 106; v++)
        EXPECT_EQ(r.u32(), v);
    EXPECT_EQ(r.u32(), 77u);
    // Tool entries, 84 bytes.
    EXPECT_EQ(r.at, 60u);
    EXPECT_EQ(r.name64(), "Flat 6");
    EXPECT_EQ(r.u32(), 1u); // type byte and three zeros
    for (float v : {50.0f, 20.0f, 6.0f, 0.0f})
        EXPECT_EQ(r.f32(), v);
    EXPECT_EQ(r.name64(), "Vee 90");
    EXPECT_EQ(r.u32(), 3u);
    EXPECT_EQ(r.f32(), 40.0f);
    r.skip(12); // a V-bit's flute length is derived from its angle
    r.at = 60 + 84 * 10;
    // Operation entries, 128 bytes.
    EXPECT_EQ(r.name64(), "Op 1");
    for (int32_t v : {1, 1, 1000, 18000, 0})
        EXPECT_EQ(r.i32(), v);
    for (float v : {2.0f, 1.5f, 6.0f, 0.0f, 5.0f, 45.0f, 0.0f, -1.0f})
        EXPECT_EQ(r.f32(), v);
    for (uint32_t v : {0u, 1u, 0u})
        EXPECT_EQ(r.u32(), v);
    r.at = 900 + 128;
    EXPECT_EQ(r.name64(), "Op 2");
    EXPECT_EQ(r.i32(), 3);
    r.at = 900 + 128 * 2;
    EXPECT_EQ(r.name64(), "");
    EXPECT_EQ(r.i32(), -1);
    for (int i = 0; i < 60; i++)
        EXPECT_EQ(b[r.at + i], 0) << "unused operation entry byte " << i;
    r.at = 2180;
    EXPECT_EQ(r.u32(), 2u); // units
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.i32(), 300); // engage feeds
    EXPECT_EQ(r.i32(), 301);
    r.skip(32);
    EXPECT_EQ(r.f32(), 0.2f); // stock
    r.skip(36);
    EXPECT_EQ(r.i32(), 1); // entry method
    r.skip(36);
    EXPECT_EQ(r.i32(), 2); // coolant
    r.skip(36);
    EXPECT_EQ(r.u32(), 4u); // flags
    EXPECT_EQ(r.u32(), 8u);
    r.skip(36);
    EXPECT_EQ(r.f32(), 12.0f); // ramp angles
    EXPECT_EQ(r.f32(), 15.0f);
    r.skip(32);
    // Layer table at 2440.
    EXPECT_EQ(r.at, 2440u);
    EXPECT_EQ(r.i32(), 50);
    EXPECT_EQ(r.i32(), 64);
    const char *names[4] = {"RasterLayer", "PathsLayer", "ModelLayer", "TextLayer"};
    for (int i = 0; i < 4; i++) {
        size_t start = r.at;
        EXPECT_EQ(r.name64(), names[i]);
        EXPECT_EQ(r.i32(), i + 1);
        EXPECT_EQ(r.u32(), i == 0 ? layer_invert : 0u);
        r.at = start + 124;
    }
    r.at = 2448 + 124 * 4;
    EXPECT_EQ(r.name64(), "Unused Layer");
    EXPECT_EQ(r.i32(), 0);
    r.at = 10384; // crops
    for (float v : {0.1f, 0.2f, 0.9f, 1.0f})
        EXPECT_EQ(r.f32(), v);
    r.at = 11408;
    EXPECT_EQ(r.f32(), 0.25f);
    EXPECT_EQ(r.u32(), 2u); // tool units
    r.at = 11452;
    EXPECT_EQ(r.u32(), project.layers[0].uid);
    EXPECT_EQ(r.u32(), project.layers[1].uid);
    r.at = 11708;
    for (uint32_t g : {5u, 1u, 2u, 1u})
        EXPECT_EQ(r.u32(), g);
    r.at = 11708 + 256;
    EXPECT_EQ(r.u32(), 0u); // operation layer groups
    EXPECT_EQ(r.u32(), 1u);
    r.at = 12004;
    EXPECT_EQ(r.f32(), 0.0f);
    EXPECT_EQ(r.f32(), 0.1f);
    r.at = 12004 + 48;
    EXPECT_EQ(r.f32(), 1.5f);
    EXPECT_EQ(r.f32(), 2.5f);
    EXPECT_EQ(r.u16(), 3u); // current layer group: 2 bytes, so what follows is unaligned
    EXPECT_EQ(r.at, 12062u);
    EXPECT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.f32(), 0.0f);
    EXPECT_EQ(r.f32(), 0.01f);
    r.at = 12142;
    EXPECT_EQ(r.i32(), 2); // flutes
    EXPECT_EQ(r.i32(), 1);
    r.at = 12182;
    EXPECT_EQ(r.f32(), 1.0f);
    EXPECT_EQ(r.f32(), 0.9f);
    r.at = 12206;

    bytes body = pft_body(b);
    pft_reader s{body};
    EXPECT_EQ(s.u32(), 1u); // one font, stored whole
    EXPECT_FALSE(s.text().empty());
    bytes font = pft_readfile(pft_font);
    ASSERT_EQ(s.u32(), font.size());
    EXPECT_TRUE(std::equal(font.begin(), font.end(), body.begin() + (long)s.at));
    s.skip(font.size());
    EXPECT_EQ(s.u32(), 1u); // one text object
    EXPECT_EQ(s.u32(), (uint32_t)project.layers[3].data.text);
    EXPECT_EQ(s.u32(), 0u);
    EXPECT_EQ(s.f32(), 24.0f);
    EXPECT_EQ(s.f32(), 0.5f);
    EXPECT_EQ(s.text(), "Kerf");
    // Layer data: the raster's pack16 chunk first.
    EXPECT_EQ(s.u32(), 8u);
    EXPECT_EQ(s.u32(), 6u);
    EXPECT_EQ(s.u32(), 4u);
    uint16_t first = (uint16_t)(body[s.at] | body[s.at + 1] << 8);
    EXPECT_EQ(first, (uint16_t)(1.0 / 3.0 * 65535 + 0.5)); // height 0 over -1..2
    // From the toolpaths back: the last section is the one simulation image.
    size_t at = std::string(body.begin(), body.end()).rfind("[simimage0]");
    ASSERT_NE(at, std::string::npos);
    pft_reader sim{body, at + 12};
    EXPECT_EQ(sim.u32(), 3u);
    EXPECT_EQ(sim.u32(), 1u);
    EXPECT_EQ(sim.u32(), 4u);
    EXPECT_EQ(body.size() - sim.at, 4u + 12u + 4u) << "4 bytes of samples, then \"[simimage1]\" and no image";
    uint32_t packed = body[sim.at] | body[sim.at + 1] << 8 | body[sim.at + 2] << 16 | (uint32_t)body[sim.at + 3] << 24;
    EXPECT_EQ(packed & 0x3FF, 0u);
    EXPECT_EQ((packed >> 10) & 0x3FF, 511u);
    EXPECT_EQ((packed >> 20) & 0x3FF, 1023u);
    size_t tp = std::string(body.begin(), body.end()).rfind("[toolpaths]");
    ASSERT_NE(tp, std::string::npos);
    pft_reader t{body, tp + 12};
    EXPECT_EQ(t.u32(), 2u); // count = slots written
    EXPECT_EQ(t.u32(), 0u); // slot 0
    EXPECT_EQ(t.u32(), 2u); // sorted entries
}

TEST_F(ProjectFile, EmptyProjectAndNameRules)
{
    // No text objects: counts 0 and 0; each free slot costs its magic word.
    std::string path = file("empty");
    ASSERT_GT(project_write(path.c_str(), nullptr), 0);
    bytes b = pft_readfile(path + ".kfm");
    bytes body = pft_body(b);
    pft_reader r{body};
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.u32(), 0u);
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(r.u32(), pft_magic) << i;
    EXPECT_EQ(r.text(), "[toolpaths]");
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.at, body.size());

    struct Case {
        const char *given, *written;
    };
    const Case cases[] = {
        {"plan", "plan.kfm"},
        {"plan.KFM", "plan.KFM"},
        {"plan.kfm", "plan.kfm"},
        {"a.kfm.d/plan", "a.kfm.d/plan"},
        {"plan.txt", "plan.txt.kfm"},
    };
    std::filesystem::create_directories(file("a.kfm.d"));
    for (const Case &c : cases) {
        EXPECT_GT(project_write(file(c.given).c_str(), nullptr), 0) << c.given;
        EXPECT_TRUE(std::filesystem::exists(file(c.written))) << c.given;
    }
}

TEST_F(ProjectFile, LoadAndSaveAgainGiveTheSameBytes)
{
    build();
    std::string a = file("a.kfm"), b = file("b.kfm");
    ASSERT_GT(project_write(a.c_str(), nullptr), 0);
    ASSERT_EQ(project_load(a.c_str(), 1), 1);
    EXPECT_EQ(numlayers, 4);
    EXPECT_EQ(project.layers[2].type, layer_model);
    EXPECT_GE(project.layers[2].rendermodel, 0);
    EXPECT_EQ(std::string(text_objects[project.layers[3].data.text].text), "Kerf");
    EXPECT_GE(text_objects[project.layers[3].data.text].font, font_systemcount) << "a data font";
    EXPECT_EQ(cam_ops[1].feed, 1001);
    EXPECT_EQ(toolpaths[1].num_paths, 2u);
    EXPECT_GT(cam_ops[0].eta, 0.0f);
    image *sim = project.ops[0].simulation;
    ASSERT_NE(sim, nullptr);
    EXPECT_NEAR(((float *)sim->pixels)[1], 511.0f / 1023.0f, 1e-6);
    ASSERT_GT(project_write(b.c_str(), nullptr), 0);
    EXPECT_EQ(pft_readfile(a), pft_readfile(b));
}

// An operation entry left free is written as one never used, whatever it
// still holds: a removed operation's name and layer group, or the name New
// Operation gave an entry that was never applied. Such leftovers made a
// project opened and saved again differ from its file. A file that keeps
// them, as older saves wrote them, still opens, and is saved canonically.
TEST_F(ProjectFile, FreeOperationEntriesAreWrittenAsNeverUsedOnes)
{
    build();
    ASSERT_EQ(cam_removeoperation(1, 1), 1); // "Op 2", group 1, freed to the end of the list
    ASSERT_EQ(cam_renameoperation(1, "operation02"), 1);
    constexpr size_t entries = 900, groups = 11964; // operation entries of 128 bytes; groups of 4
    std::string a = file("a.kfm"), b = file("b.kfm"), c = file("c.kfm");
    ASSERT_GT(project_write(a.c_str(), nullptr), 0);
    const bytes written = pft_readfile(a);
    pft_reader r{written};
    for (int i = 0; i < project_maxops; i++) {
        SCOPED_TRACE("entry " + std::to_string(i));
        r.at = entries + 128 * (size_t)i;
        EXPECT_EQ(r.name64(), i == 0 ? "Op 1" : "");
        r.at = groups + 4 * (size_t)i;
        EXPECT_EQ(r.i32(), 0);
    }

    bytes old = written;
    const std::pair<int, const char *> leftovers[] = {{1, "operation02"}, {9, "Op 2"}};
    for (const auto &[entry, name] : leftovers)
        memcpy(&old[entries + 128 * (size_t)entry], name, strlen(name));
    old[groups + 4 * 9] = 1;
    pft_writefile(c, old);
    ASSERT_EQ(project_load(c.c_str(), 1), 1);
    EXPECT_STREQ(project.ops[0].name, "Op 1");
    ASSERT_GT(project_write(b.c_str(), nullptr), 0);
    EXPECT_TRUE(pft_readfile(b) == written) << "the file saved again differs";
}

// A project opened and saved again, with the frames in between that the
// window runs, is the file it was opened from: the operation's stored
// simulation image is the one its toolpath made and stays current, so the
// viewport neither frees nor makes it again (a new image differs from the
// stored one in its last bits, and the file with it).
TEST_F(ProjectFile, OpenedThenSavedAfterFramesGivesTheSameBytes)
{
    build();
    // The image is of the size the simulation has for this canvas, as the
    // opened project's scale gives it: one of another size is remade.
    project.scale = 0.03937008f;
    project.aspect = project.size[1] / project.size[0];
    cfg_seti(cfg_simresolution, 64);
    sim_depthmapsize();
    img_free(project.ops[0].simulation);
    image *sim = img_allocfloat("sim", sim_width, sim_height);
    ASSERT_NE(sim, nullptr);
    for (int i = 0; i < sim_width * sim_height; i++)
        ((float *)sim->pixels)[i] = (float)(i % 97) / 97.0f;
    project.ops[0].simulation = sim;
    std::string a = file("a.kfm"), b = file("b.kfm");
    ASSERT_GT(project_write(a.c_str(), nullptr), 0);
    ASSERT_EQ(project_load(a.c_str(), 1), 1);
    const image *loaded = project.ops[0].simulation;
    ASSERT_NE(loaded, nullptr);

    // The viewport's simulation pass as the frame runs it, its jobs and
    // uploads recorded instead of run.
    static std::vector<std::string> queued;
    queued.clear();
    const auto savedqueue = sim_queuejob;
    const auto savedtool = sim_maketoolmodel;
    const auto savedupload = sim_uploaddepth;
    const auto savedreplace = sim_replacedepth;
    sim_queuejob = [](const char *n, void (*)(void *), void *) {
        queued.push_back(n);
        return (int)queued.size();
    };
    sim_maketoolmodel = [](const tool &, const float *) { return -1; };
    sim_uploaddepth = [](const image *, int) { return -1; };
    sim_replacedepth = [](int, const image *, int, int, int) { return 1; };
    for (int frame = 0; frame < 3; frame++) {
        sys_time = sys_time + 0.1;
        view_simulation();
    }
    sim_queuejob = savedqueue;
    sim_maketoolmodel = savedtool;
    sim_uploaddepth = savedupload;
    sim_replacedepth = savedreplace;
    // The second operation was saved without an image: the viewport makes it.
    EXPECT_EQ(std::count(queued.begin(), queued.end(), "simimgjob( 0)"), 0) << log.text();
    EXPECT_EQ(project.ops[0].simulation, loaded);
    // The recorded jobs never run: nothing may wait for them.
    for (projop &e : project.ops)
        e.simbusy = 0;
    sim_jobcount = 0;

    ASSERT_GT(project_write(b.c_str(), nullptr), 0);
    EXPECT_TRUE(pft_readfile(a) == pft_readfile(b)) << "the file saved again differs";
}

// The highest Z the compiled moves of a slot reach: their rapids' height.
static float pft_highestz(int slot)
{
    const toolpath &tp = toolpaths[slot];
    float top = -INFINITY;
    size_t at = 0;
    for (uint32_t m = 0; m < tp.num_moves; m++)
        for (uint32_t k = 0; k < tp.moves[m].count; k++) {
            const uint32_t code = tp.moves[m].code;
            const float *f = tp.parms + at;
            if (code & move_z)
                top = std::max(top, f[((code & move_x) != 0) + ((code & move_y) != 0)]);
            at += (size_t)move_pointfloats(code);
        }
    return top;
}

// A loaded operation is compiled with its safe height above the canvas top
// in machine coordinates, where the generator put it: the top lies at the
// canvas size less the origin's height (z_safe is 5 on a 12 deep canvas).
TEST_F(ProjectFile, LoadCompilesRapidsAtTheSafeHeightOverTheCanvasTop)
{
    struct Case {
        float originz, rapids;
    };
    const Case cases[] = {{1.0f, 5.0f}, {0.0f, 17.0f}, {0.25f, 14.0f}};
    for (const Case &c : cases) {
        project_reset();
        build();
        project.originfrac[2] = c.originz;
        std::string path = file("safe.kfm");
        ASSERT_GT(project_write(path.c_str(), nullptr), 0);
        ASSERT_EQ(project_load(path.c_str(), 1), 1);
        for (int k = 0; k < 2; k++) {
            ASSERT_GT(toolpaths[cam_ops[k].toolpath].num_moves, 0u) << c.originz;
            EXPECT_FLOAT_EQ(pft_highestz(cam_ops[k].toolpath), c.rapids) << "origin at " << c.originz << ", op " << k;
        }
    }
}

TEST_F(ProjectFile, GoldenCopyLoadsToTheSameState)
{
    std::string golden = std::string(KERFMILL_TESTS_DIR) + "/data/project44.kfm";
    ASSERT_EQ(project_load(golden.c_str(), 1), 1);
    EXPECT_EQ(numlayers, 4);
    const int types[4] = {layer_raster, layer_paths, layer_model, layer_text};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(project.layers[i].type, types[i]) << i;
    EXPECT_EQ(project.layers[0].data.img->width, 8);
    EXPECT_NEAR(((float *)project.layers[0].data.img->pixels)[9], 2.0f / 16.0f, 1e-4);
    EXPECT_EQ(project.layers[1].data.pth->knum, 3);
    EXPECT_EQ(models[project.layers[2].data.mesh].num_faces, 2u);
    EXPECT_EQ(std::string(project.tools[1].name), "Vee 90");
    EXPECT_EQ(cam_tools[1].type, tool_vbit);
    EXPECT_EQ(std::string(project.ops[1].name), "Op 2");
    EXPECT_EQ(cam_ops[1].type, 3);
    EXPECT_EQ(project.ops[1].tool, 2);
    EXPECT_EQ(project_layergroup, 3);
    EXPECT_EQ(project.ppi, 50);
    EXPECT_EQ(std::string(project.path), golden);
    EXPECT_EQ(std::string(project_filename), "project44.kfm");
    // Written again: the same header and body. The body's code need not be
    // the copy's byte for byte: the coder may pick other shares for it.
    std::string again = file("again.kfm");
    ASSERT_GT(project_write(again.c_str(), nullptr), 0);
    const bytes written = pft_readfile(again), kept = pft_readfile(golden);
    ASSERT_GE(written.size(), (size_t)projfile_headerbytes);
    EXPECT_TRUE(std::equal(written.begin(), written.begin() + projfile_headerbytes, kept.begin()));
    EXPECT_EQ(pft_body(written), pft_body(kept));
}

TEST_F(ProjectFile, BackupLoadsUntitledNamedFileTitled)
{
    build();
    std::string path = file("named.kfm");
    ASSERT_GT(project_write(path.c_str(), nullptr), 0);
    sys_time = 42.0;
    ASSERT_EQ(project_load(path.c_str(), 0), 1);
    EXPECT_EQ(project_hasfile, 0u);
    EXPECT_STREQ(project.path, "");
    EXPECT_GT(project_changetime, 0.0f);
    EXPECT_TRUE(project_unsaved()) << "the backup's work is in no file of its own";
    ASSERT_EQ(project_load(path.c_str(), 1), 1);
    EXPECT_EQ(project_hasfile, 1u);
    EXPECT_EQ(std::string(project.path), path);
    EXPECT_EQ(project_changetime, 0.0f);
    EXPECT_FALSE(project_unsaved());
    EXPECT_STREQ(cfg_gettext(cfg_projectpath), path.c_str());
}

TEST_F(ProjectFile, NoiseBodyIsStoredRawAndLoads)
{
    // A raster of noise: no byte value reaches n/128 times often enough to
    // code, so the body goes raw instead of failing the save.
    ASSERT_EQ(project_layeralloc(layer_raster), 0);
    image *img = img_allocfloat("noise", 96, 96);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 2.0f);
    for (int i = 0; i < 96 * 96; i++)
        ((float *)img->pixels)[i] = u(rng);
    project.layers[0].data.img = img;
    const float sample = ((float *)img->pixels)[100];
    std::string path = file("noise.kfm");
    int32_t n = project_write(path.c_str(), nullptr);
    ASSERT_GT(n, 0);
    bytes b = pft_readfile(path);
    pft_reader r{b, (size_t)projfile_headerbytes};
    uint32_t word = r.u32();
    EXPECT_TRUE(word & 0x80000000u);
    EXPECT_EQ(b.size() - r.at, word & 0x7FFFFFFFu);
    ASSERT_EQ(project_load(path.c_str(), 1), 1);
    ASSERT_EQ(project.layers[0].type, layer_raster);
    EXPECT_NEAR(((float *)project.layers[0].data.img->pixels)[100], sample, 3.0f / 65535);
}

TEST_F(ProjectFile, FailedSaveLeavesThePreviousFileWhole)
{
    std::string path = file("keep.kfm");
    ASSERT_GT(project_write(path.c_str(), nullptr), 0);
    bytes before = pft_readfile(path);
    build();
    // A folder where the temporary file should go: the write fails.
    std::filesystem::create_directories(path + ".tmp");
    EXPECT_EQ(project_write(path.c_str(), nullptr), 0);
    EXPECT_EQ(pft_readfile(path), before);
    EXPECT_EQ(project_write(file("missing/x.kfm").c_str(), nullptr), 0);
    EXPECT_GE(log.count("...unable to open"), 1);
}

// A save never replaces a file its owner made read-only (no write bit for
// anyone: root's own access checks would let it through) and names it; a
// temporary file a killed save left, or a link left in its place, goes at
// the next save and nothing is written through it.
TEST_F(ProjectFile, SavesRefuseReadOnlyFilesAndClearStaleTemporaries)
{
    namespace fs = std::filesystem;
    build();
    const std::string path = file("plan.kfm"), temp = path + ".tmp", victim = file("victim.txt"),
                      nowhere = file("nowhere.txt");
    ASSERT_GT(project_write(path.c_str(), nullptr), 0);
    const bytes file0 = pft_readfile(path), previous = {'o', 'l', 'd'}, other = {'k', 'e', 'e', 'p'};
    struct Case {
        const char *what;
        std::function<void()> set;
        bool written;
        std::string message;
    };
    const Case cases[] = {
        {"read-only file", [&] { fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read); },
         false, "file_replace: \"" + path + "\" is read-only, not replaced"},
        {"stale temporary file, read-only",
         [&] {
             pft_writefile(temp, bytes(5000, 'x'));
             fs::permissions(temp, fs::perms::owner_read);
         },
         true, "...wrote"},
        {"stale link to another file", [&] { fs::create_symlink(victim, temp); }, true, "...wrote"},
        {"stale link to nothing", [&] { fs::create_symlink(nowhere, temp); }, true, "...wrote"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path);
        pft_writefile(path, previous);
        pft_writefile(victim, other);
        c.set();
        testlog_capture caught;
        EXPECT_EQ(project_write(path.c_str(), nullptr) > 0, c.written);
        EXPECT_GE(caught.count(c.message.c_str()), 1) << caught.text();
        EXPECT_TRUE(pft_readfile(path) == (c.written ? file0 : previous));
        EXPECT_EQ((fs::status(path).permissions() & fs::perms::owner_write) != fs::perms::none, c.written);
        EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
        EXPECT_TRUE(pft_readfile(victim) == other);
        EXPECT_FALSE(fs::exists(nowhere));
        fs::permissions(path, fs::perms::owner_all);
    }
}

// Opening a project clears the temporary file a killed save of it left,
// once the project is open and unless a save is writing one this moment. A
// file of that name that does not start as a project file is not ours and
// stays, as does a link there (its target untouched), and a refused open
// keeps even our own: it may hold the last copy of the work.
TEST_F(ProjectFile, OpeningAProjectClearsItsStaleTemporary)
{
    namespace fs = std::filesystem;
    build();
    const std::string path = file("plan.kfm"), temp = path + ".tmp", victim = file("victim.txt");
    ASSERT_GT(project_write(path.c_str(), nullptr), 0);
    const bytes good = pft_readfile(path), other = {'k', 'e', 'e', 'p'};
    bytes ours(good.begin(), good.begin() + (long)good.size() / 2);
    struct Case {
        const char *what;
        std::function<void()> set;
        int savebusy;
        bool opens;
        bool cleared;
    };
    const Case cases[] = {
        {"partial temporary file of ours", [&] { pft_writefile(temp, ours); }, 0, true, true},
        {"someone's file of that name", [&] { pft_writefile(temp, bytes(5000, 'x')); }, 0, true, false},
        {"link to another file", [&] { fs::create_symlink(victim, temp); }, 0, true, false},
        {"a save writing it now", [&] { pft_writefile(temp, ours); }, 1, false, false},
        {"a refused open", [&] {
             pft_writefile(temp, ours);
             pft_writefile(path, bytes(good.begin(), good.begin() + 40));
         }, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(temp);
        pft_writefile(victim, other);
        c.set();
        // While a save runs, the open itself waits for it and gives up; the
        // temporary file must outlive that.
        project_savebusy = c.savebusy;
        const int loaded = project_load(path.c_str(), 1);
        project_savebusy = 0;
        if (!c.savebusy)
            EXPECT_EQ(loaded, c.opens ? 1 : 0);
        EXPECT_EQ(fs::exists(fs::symlink_status(temp)), !c.cleared);
        if (!c.cleared && !c.savebusy && fs::is_regular_file(fs::symlink_status(temp)))
            EXPECT_TRUE(pft_readfile(temp) == (c.opens ? bytes(5000, 'x') : ours));
        EXPECT_TRUE(pft_readfile(victim) == other);
        pft_writefile(path, good);
    }
    fs::remove(temp);
}

TEST_F(ProjectFile, DamagedFilesAreRefusedAndChangeNothing)
{
    build();
    std::string good = file("good.kfm");
    ASSERT_GT(project_write(good.c_str(), nullptr), 0);
    const bytes file0 = pft_readfile(good);
    const bytes body = pft_body(file0);
    const std::string bs(body.begin(), body.end());
    // Body offsets of the sections, found by their contents.
    bytes font = pft_readfile(pft_font);
    size_t fontcount = 0, textcount = bs.find('\0', 4) + 1 + 4 + font.size();
    size_t layers = textcount + 4 + 16 + 5;
    size_t toolpaths = bs.rfind("[toolpaths]"), sim0 = bs.rfind("[simimage0]");
    auto put = [](bytes b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            b[at + i] = (uint8_t)(v >> (8 * i));
        return b;
    };
    auto cut = [](const bytes &b, size_t n) { return bytes(b.begin(), b.begin() + (long)n); };
    auto flip = [](bytes b, size_t at) {
        b[at] ^= 0x5A;
        return b;
    };

    struct Case {
        std::string name;
        bytes file;
        const char *message; // a log line the refusal gives
    };
    std::vector<Case> cases = {
        {"wrong magic", put(file0, 0, 0x12345678), "does not start as a project file"},
        {"version 45", put(file0, 4, 45), "from a newer version"},
        {"version 0", put(file0, 4, 0), "version 0 refused"},
        {"layer count 65", put(file0, 2444, 65), "layer count 65 refused"},
        {"layer type 5", put(file0, 2448 + 64, 5), "layer type 5 refused"},
        // Layer 0 (a raster-layer): aspect at +84, position at +88, size at +100.
        {"layer aspect 1e38", put(file0, 2448 + 84, std::bit_cast<uint32_t>(1e38f)), "layer aspect 1e+38 refused"},
        {"layer aspect NaN", put(file0, 2448 + 84, 0x7FC00000u), "layer aspect nan refused"},
        {"layer width 6e-38", put(file0, 2448 + 100, std::bit_cast<uint32_t>(6e-38f)), "layer size 6e-38 refused"},
        {"layer depth 8e30", put(file0, 2448 + 108, std::bit_cast<uint32_t>(8e30f)), "layer size 8e+30 refused"},
        {"layer depth infinite", put(file0, 2448 + 108, 0x7F800000u), "layer size inf refused"},
        {"layer position NaN", put(file0, 2448 + 88, 0x7FC00000u), "layer position nan refused"},
        {"toolpath slot 10 in an operation", put(file0, 900 + 116, 10), "toolpath slot 10 refused"},
        {"size word above the decoded size", put(file0, projfile_headerbytes, (uint32_t)body.size() + 1),
         "decoded body size"},
        {"size word below the decoded size", put(file0, projfile_headerbytes, (uint32_t)body.size() - 1),
         "body does not decode"},
        {"font count past the bytes", pft_withbody(file0, put(body, fontcount, 0x7FFFFFF)), "font count"},
        {"font index past the fonts", pft_withbody(file0, put(body, textcount + 8, 1)), "font index 1 refused"},
        {"text slot 64", pft_withbody(file0, put(body, textcount + 4, 64)), "text-object slot 64 refused"},
        {"image past the body", pft_withbody(file0, put(body, layers + 4, 100000)), "raster data of layer 0"},
        {"toolpath count 11", pft_withbody(file0, put(body, toolpaths + 12, 11)), "toolpath count 11 refused"},
        {"toolpath slot 10", pft_withbody(file0, put(body, toolpaths + 16, 10)), "toolpath slot 10 refused"},
        {"vertex count past the body", pft_withbody(file0, put(body, sim0 - 4 - 72, 0x1000000)), "refused"},
        // Toolpath 0: sorted count at +20 (2 entries), path count at +34 (2 paths of 9 bytes), 6 vertices.
        {"sorted count past the body", pft_withbody(file0, put(body, toolpaths + 20, 0x100000)),
         "sorted count 1048576 refused"},
        {"sorted entry past the cut paths", pft_withbody(file0, put(body, toolpaths + 24, 5)),
         "sorted entry past the cut paths of toolpath 0"},
        {"path count past the body", pft_withbody(file0, put(body, toolpaths + 34, 0x100000)),
         "path count 1048576 refused"},
        {"cut path past the vertices", pft_withbody(file0, put(body, toolpaths + 38 + 4, 7)),
         "cut path past the vertices of toolpath 0"},
        {"unterminated text", pft_withbody(file0, cut(body, textcount + 22)), "refused"},
        {"raw size word above the bytes", put(pft_withbody(file0, body, true), projfile_headerbytes,
                                              0x80000000u | (uint32_t)(body.size() + 1)),
         "raw body size"},
    };
    // Cut at every header block boundary and at every section of the body.
    int32_t at = 0;
    for (int i = 0; i < projfile_blockcount; i++) {
        at += projfile_blocks[i].size;
        cases.push_back({"cut after block " + std::to_string(i + 1), cut(file0, (size_t)at),
                         i + 1 < projfile_blockcount ? "shorter than its header" : "without a body"});
    }
    for (size_t n : {(size_t)4, textcount, layers, toolpaths, toolpaths + 12, sim0, body.size() - 1})
        cases.push_back({"body cut at " + std::to_string(n), pft_withbody(file0, cut(body, n)), "project_load: "});
    for (size_t i = projfile_headerbytes + 4; i < file0.size(); i += file0.size() / 23)
        cases.push_back({"coded byte " + std::to_string(i) + " flipped", flip(file0, i), "project_load: "});

    const pft_snapshot before = pft_snapshot::take();
    std::string bad = file("bad.kfm"), after = file("after.kfm");
    for (const Case &c : cases) {
        pft_writefile(bad, c.file);
        testlog_capture caught;
        EXPECT_EQ(project_load(bad.c_str(), 1), 0) << c.name;
        EXPECT_GE(caught.count(c.message), 1) << c.name;
        EXPECT_TRUE(pft_snapshot::take() == before) << c.name;
        // Written again, the open project gives the very bytes it gave before.
        ASSERT_GT(project_write(after.c_str(), nullptr), 0) << c.name;
        EXPECT_TRUE(pft_readfile(after) == file0) << c.name;
        EXPECT_STREQ(sys_statustext, "...failed to load project") << c.name;
        // One box names the file and says why.
        EXPECT_EQ(caught.count("msgbox seam: \"Open Project\" \"The project \"bad.kfm\" could not be opened: "), 1)
            << c.name;
        if (c.name.rfind("cut after block", 0) == 0)
            EXPECT_TRUE(caught.contains("could not be opened: the file is cut short")) << c.name;
        if (c.name == "version 45")
            EXPECT_TRUE(caught.contains("could not be opened: it was saved by a newer version of Kerfmill")) << c.name;
    }
}

// Files made to hurt the reader: values no version writes, counts the
// tables cannot hold, empty blocks, a cut inside a model-layer's data while
// the open project's mesh sits in slot 0. Each is refused with its reason
// logged, under the sanitizers without a report, leaving the open project
// byte-identical and every staged byte released.
TEST_F(ProjectFile, HostileFilesAreRefusedAndLeaveTheOpenProjectWhole)
{
    project_reset();
    mdl_cursor = 0; // a staged layer that frees "its" mesh 0 frees the open one
    build();
    ASSERT_EQ(project.layers[2].data.mesh, 0);
    std::string good = file("good.kfm");
    ASSERT_GT(project_write(good.c_str(), nullptr), 0);
    const bytes file0 = pft_readfile(good);
    const bytes body = pft_body(file0);
    const std::string bs(body.begin(), body.end());
    const bytes font = pft_readfile(pft_font);
    const size_t fontname = 4, textcount = bs.find('\0', 4) + 1 + 4 + font.size();
    const size_t toolpaths = bs.rfind("[toolpaths]");
    auto le32 = [](bytes &b, uint32_t v) {
        for (int i = 0; i < 4; i++)
            b.push_back((uint8_t)(v >> (8 * i)));
    };
    auto putf = [](bytes b, size_t at, float f) {
        memcpy(&b[at], &f, 4);
        return b;
    };
    auto puti = [](bytes b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            b[at + i] = (uint8_t)(v >> (8 * i));
        return b;
    };
    // The header blocks an older version has, taken from the current file.
    auto older = [&](int32_t version) {
        bytes out;
        size_t at = 0;
        for (int b = 0; b < projfile_blockcount; b++) {
            if (version >= projfile_blocks[b].from)
                out.insert(out.end(), file0.begin() + (long)at, file0.begin() + (long)(at + projfile_blocks[b].size));
            at += projfile_blocks[b].size;
        }
        out.insert(out.end(), file0.begin() + projfile_headerbytes, file0.end());
        return puti(out, 4, (uint32_t)version);
    };
    // Operation 0's record in block 1: type at 964, step at 984, values at 1004.
    const size_t optype = 964, opvalue = 1004;

    // Data fonts of one byte, more than the font cache has entries.
    bytes manyfonts;
    le32(manyfonts, font_cacheentries + 8);
    for (int i = 0; i < font_cacheentries + 8; i++) {
        manyfonts.insert(manyfonts.end(), {'f', 0});
        le32(manyfonts, 1);
        manyfonts.push_back('x');
    }
    manyfonts.insert(manyfonts.end(), body.begin() + (long)textcount, body.end());
    // A font of no bytes.
    bytes emptyfont(body.begin(), body.begin() + (long)textcount - 4 - (long)font.size());
    le32(emptyfont, 0);
    emptyfont.insert(emptyfont.end(), body.begin() + (long)textcount, body.end());
    // A toolpath of no vertices, then the body ends before the simulation image.
    bytes emptypath(body.begin(), body.begin() + (long)toolpaths + 12);
    for (uint32_t v : {1u, 0u, 0u, 0u, 0u}) // count, slot, sorted, paths, vertices
        le32(emptypath, v);
    // Layers 4 to 63 are magic words and layer 3 holds its text slot: the
    // model-layer's data ends 244 bytes before the toolpaths.
    bytes modelcut(body.begin(), body.begin() + (long)toolpaths - 244 - 10);

    struct Case {
        std::string name;
        bytes file;
        const char *message;
    };
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        // Stopped before the layers' data, the staged model-layer has its
        // type but no mesh of its own.
        {"body cut inside the font section", pft_withbody(file0, bytes(body.begin(), body.begin() + 4 + 3)),
         "project_load: "},
        {"model-layer cut inside its data", pft_withbody(file0, modelcut), "model data of layer 2 refused"},
        {"canvas width infinite", putf(file0, 8, inf), "canvas size inf refused"},
        {"canvas width not a number", putf(file0, 8, nan), "canvas size nan refused"},
        {"canvas width hugely negative", putf(file0, 8, -1e30f), "canvas size -1e+30 refused"},
        {"canvas depth infinite", putf(file0, 16, -inf), "canvas size -inf refused"},
        {"version 22 tessellation shape not a number",
         putf(puti(older(22), optype, 13), opvalue, nan), "shape of a tessellation operation nan refused"},
        {"version 22 tessellation cut count infinite",
         putf(puti(older(22), optype, 13), optype + 20, inf), "cut count of a tessellation operation inf refused"},
        {"version 20 profiling value negative", putf(puti(older(20), optype, 8), opvalue + 4, -5.0f),
         "value 2 of a profiling operation -5 refused"},
        {"font of no bytes", pft_withbody(file0, emptyfont), "font byte count 0 refused"},
        {"toolpath of no vertices, body cut after it", pft_withbody(file0, emptypath),
         "section \"[simimage0]\" missing"},
        {"more data fonts than cache entries", pft_withbody(file0, manyfonts),
         "data fonts beyond the free font-cache entries"},
    };
    std::string bad = file("bad.kfm"), after = file("after.kfm");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pft_writefile(bad, c.file);
        testlog_capture caught;
        // The count is the process's: the fixture's font workers allocate
        // beside the test, so it is read with them idle, before and after.
        ASSERT_TRUE(pft_workersidle());
        const uint64_t memory = sys_memtotal;
        EXPECT_EQ(project_load(bad.c_str(), 1), 0);
        ASSERT_TRUE(pft_workersidle());
        EXPECT_EQ(sys_memtotal, memory);
        EXPECT_GE(caught.count(c.message), 1) << caught.text();
        ASSERT_GT(project_write(after.c_str(), nullptr), 0);
        EXPECT_TRUE(pft_readfile(after) == file0);
    }
}

// A good file that the program cannot take in, found out only while
// installing it: here every font record is taken, so its data font has
// none. The open project stays as it was, byte for byte.
TEST_F(ProjectFile, AFileThatCannotBeInstalledChangesNothing)
{
    build();
    std::string good = file("good.kfm"), after = file("after.kfm");
    ASSERT_GT(project_write(good.c_str(), nullptr), 0);
    const bytes file0 = pft_readfile(good);
    const int32_t count = sys_fontcount, systemcount = font_systemcount;
    sys_fontcount = font_systemcount = sys_maxfontfiles;
    testlog_capture caught;
    EXPECT_EQ(project_load(good.c_str(), 1), 0);
    sys_fontcount = count;
    font_systemcount = systemcount;
    EXPECT_GE(caught.count("data fonts beyond the font table, count 1 refused"), 1) << caught.text();
    ASSERT_GT(project_write(after.c_str(), nullptr), 0);
    EXPECT_TRUE(pft_readfile(after) == file0);
    EXPECT_EQ(numlayers, 4);
}

// A load frees the toolpath slots and images that generators and step-image
// jobs fill: it waits for them, bounded, and refuses when they still run.
TEST_F(ProjectFile, LoadWaitsForRunningWorkAndRefusesAtTheLimit)
{
    build();
    std::string good = file("good.kfm"), after = file("after.kfm");
    ASSERT_GT(project_write(good.c_str(), nullptr), 0);
    const bytes file0 = pft_readfile(good);
    project_reset(); // an empty project is open
    std::string empty = file("empty.kfm");
    ASSERT_GT(project_write(empty.c_str(), nullptr), 0);
    const bytes emptybytes = pft_readfile(empty);
    struct Case {
        const char *what;
        std::function<void(int)> set; // 1 sets the flag, 0 clears it
        int clearafterms;             // -1: still running at the limit
        const char *status;
    };
    const Case cases[] = {
        {"generator", [](int v) { cam_ops[5].generating = (uint32_t)v; }, -1,
         "...busy: try again when the generator is done"},
        {"step-image job", [](int v) { project.ops[2].simbusy = v; }, -1,
         "...busy: try again when the step images are done"},
        {"save", [](int v) { project_savebusy = v; }, -1, "...busy: try again when the save is done"},
        {"generator that ends", [](int v) { cam_ops[5].generating = (uint32_t)v; }, 100, "...loaded 'good.kfm'"},
    };
    const double limit = project_worklimit;
    project_worklimit = 0.5;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testlog_capture caught;
        c.set(1);
        std::atomic<bool> cleared{false};
        std::thread clearer;
        if (c.clearafterms >= 0)
            clearer = std::thread([&] {
                SDL_Delay((Uint32)c.clearafterms);
                cleared = true;
                c.set(0);
            });
        auto start = std::chrono::steady_clock::now();
        int loaded = project_load(good.c_str(), 1);
        auto took = std::chrono::steady_clock::now() - start;
        if (clearer.joinable())
            clearer.join();
        c.set(0);
        EXPECT_EQ(loaded, c.clearafterms >= 0 ? 1 : 0);
        EXPECT_EQ(std::string(sys_statustext).rfind(c.status, 0), 0u) << sys_statustext;
        EXPECT_LT(took, std::chrono::seconds(5));
        ASSERT_GT(project_write(after.c_str(), nullptr), 0);
        if (loaded) {
            EXPECT_TRUE(cleared) << "loaded while the generator ran";
            EXPECT_TRUE(pft_readfile(after) == file0);
        } else {
            EXPECT_TRUE(pft_readfile(after) == emptybytes);
            EXPECT_GE(caught.count("project_reset: gave up waiting after"), 1) << caught.text();
        }
    }
    project_worklimit = limit;
}

// A slot whose vertex block is larger than the file's 32-bit size word can
// say: refused before anything is written, the previous file left whole.
// The counts are set by hand: the writer refuses before it reads a vertex.
TEST_F(ProjectFile, ToolpathTooLargeForTheFileRefusesTheSave)
{
    build();
    std::string path = file("plan.kfm");
    ASSERT_GT(project_write(path.c_str(), nullptr), 0);
    const bytes file0 = pft_readfile(path);
    const uint32_t kept = toolpaths[1].num_verts;
    // The first vertex count past 2^31 - 1 bytes, and one whose 12 bytes a
    // vertex wrap to 8 in 32 bits (a short block under the full count).
    for (uint32_t verts : {178956971u, 357913942u}) {
        testlog_capture caught;
        toolpaths[1].num_verts = verts;
        EXPECT_EQ(project_write(path.c_str(), nullptr), 0) << verts;
        toolpaths[1].num_verts = kept;
        EXPECT_GE(caught.count("project_write: toolpath 1 is too large for a project file"), 1) << caught.text();
        EXPECT_TRUE(pft_readfile(path) == file0) << verts;
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    }
}

TEST_F(ProjectFile, SaveFailsWhenATextFontCannotBeCached)
{
    // A text object in a font whose file is gone: the save gives up at once
    // (logged) instead of waiting for the cache forever, and writes nothing.
    fontfixture_copy copy(pft_font);
    int font = sys_fontcount++;
    sys_fontlist[font] = {nullptr, sys_strdup(copy.path.c_str()), 1, 0, 0};
    font_systemcount = sys_fontcount;
    std::filesystem::remove(copy.path);
    text_object &o = text_objects[7];
    snprintf(o.text, sizeof(o.text), "gone");
    o.font = font;
    o.ptsize = 12.0f;
    std::string path = file("font.kfm");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(project_write(path.c_str(), nullptr), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "the wait has a bound";
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_GE(log.count("project_write: font["), 1);
    o.font = -1;
}

TEST_F(ProjectFile, ChangesWaitForARunningSave)
{
    // The save reads layers, tools and operations without a lock: replacing
    // a tool waits until the save-busy flag clears.
    build();
    struct Case {
        const char *name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"tool change", [] { cam_settool(1, "Other", tool_cylinder, 2, 2, 3.0f, 10.0f, 0.0f, 30.0f, 10.0f); }},
    };
    for (const Case &c : cases) {
        project_savebusy = 1;
        std::atomic<bool> cleared{false};
        std::thread saver([&] {
            SDL_Delay(100);
            cleared = true;
            project_savebusy = 0;
        });
        c.change();
        EXPECT_TRUE(cleared) << c.name << " went ahead during the save";
        saver.join();
    }
    // Removing an operation or a layer does not wait: it is refused while
    // the save runs, and the layer's data stays where the save reads it.
    project_savebusy = 1;
    EXPECT_EQ(cam_removeoperation(1), 0) << "operation removal went ahead during the save";
    project_selectedlayer = -1;
    const int layers = numlayers;
    EXPECT_EQ(project_deletelayer(0), 0) << "layer removal went ahead during the save";
    EXPECT_EQ(numlayers, layers);
    project_savebusy = 0;
}

// A box that the load asks (an operation saved without cutpaths) waits for
// the user; the status line times the load alone. The box is shown by a
// stand-in zenity that takes two seconds to be answered (without a display
// SDL shows none).
TEST_F(ProjectFile, TheLoadStatusTimesTheLoadNotItsBox)
{
    build();
    toolpath_free(cam_ops[1].toolpath);
    cam_ops[1].toolpath = -1;
    const std::string saved = file("nocut.kfm");
    ASSERT_GT(project_write(saved.c_str(), nullptr), 0);
    project_reset();
    testfolder tools{"zenity"};
    const std::filesystem::path zenity = tools.path / "zenity";
    std::ofstream(zenity) << "#!/bin/sh\n/bin/sleep 2\nexit 0\n";
    std::filesystem::permissions(zenity, std::filesystem::perms::owner_all);
    scoped_env env;
    env.set("PATH", tools.path.c_str());
    env.set("DISPLAY", nullptr);
    env.set("WAYLAND_DISPLAY", nullptr);
    env.set("KERFMILL_MSGBOX_ANSWERS", nullptr);
    testlog_capture caught;
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_EQ(project_load(saved.c_str(), 1), 1);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    EXPECT_EQ(caught.count("sys_messagebox \"Load Project\""), 1) << caught.text();
    const std::string status = sys_statustext;
    const size_t version = status.find(", v");
    ASSERT_NE(version, std::string::npos) << status;
    const size_t at = status.find(", ", version + 1);
    ASSERT_NE(at, std::string::npos) << status;
    const double reported = atof(status.c_str() + at + 2);
    ASSERT_GE(took, 2.0) << "the box was not waited for";
    EXPECT_LT(reported, took - 1.5) << status;
}
