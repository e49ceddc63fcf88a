// Model import: STL files written by openscad, admesh, numpy-stl and by
// hand, an OBJ checked against an independent resolver, and damaged files
// that must fail or load in part with the table and memory as they were.
#include "mainwindow/import/modelload.h"

#include "geom/model.h"
#include "mainwindow/meshimport.h"
#include "sys/log.h"
#include "sys/mem.h"

#include "importfixtures.h"
#include "testfolder.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct ModelLoad : testing::Test {
    testlog_capture quiet;
    testfolder dir{"modelload"};
    void TearDown() override
    {
        for (int i = 0; i < mdl_maxmodels; i++)
            mdl_free(i);
        vbucket_free();
    }
    std::string write(const std::string &name, const std::string &bytes)
    {
        std::ofstream(dir.at(name), std::ios::binary) << bytes;
        return dir.at(name);
    }
};

using tri = std::array<std::array<float, 3>, 3>;

// A binary STL: 80-byte header, count, then 50-byte records.
std::string stl_binary(const std::vector<tri> &tris, uint32_t count)
{
    std::string b(80, ' ');
    b.append((const char *)&count, 4);
    for (const tri &t : tris) {
        float rec[12] = {0, 0, 1};
        for (int v = 0; v < 3; v++)
            for (int k = 0; k < 3; k++)
                rec[3 + 3 * v + k] = t[v][k];
        b.append((const char *)rec, 48);
        b.append(2, '\0');
    }
    return b;
}

std::string stl_binary(const std::vector<tri> &tris)
{
    return stl_binary(tris, (uint32_t)tris.size());
}

const std::vector<tri> two_tris = {tri{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, tri{{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}}};

const char *two_ascii = "solid two\n"
                        " facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n   vertex 0 1 0\n"
                        "  endloop\n endfacet\n"
                        " facet normal 0 0 1\n  outer loop\n   vertex 1 0 0\n   vertex 1 1 0\n   vertex 0 1 0\n"
                        "  endloop\n endfacet\nendsolid two\n";

void expect_colours_sound(const model &m)
{
    for (uint32_t i = 0; i < m.num_faces; i++)
        for (float c : m.faces[i].normal) {
            ASSERT_TRUE(std::isfinite(c)) << "face " << i;
            ASSERT_GE(c, 0.0f);
            ASSERT_LE(c, 1.0f);
        }
}

TEST_F(ModelLoad, IndependentStlFilesGiveTheirCountsAndBounds)
{
    std::vector<fixture_record> files = fixtures_make(dir.path.string(), {"stl", dir.path.string()});
    ASSERT_EQ(files.size(), 7u);
    for (const fixture_record &f : files) {
        SCOPED_TRACE(f.fields[1]);
        model_readend end;
        int slot = model_load(dir.at(f.fields[1]).c_str(), &end);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(end.stopline, 0) << "a whole file read as stopped: " << end.stopped;
        const model &m = models[slot];
        EXPECT_EQ(m.num_faces, (uint32_t)f.num(2));
        EXPECT_EQ(m.num_verts, (uint32_t)f.num(3));
        for (int k = 0; k < 3; k++) {
            EXPECT_FLOAT_EQ(m.min[k], (float)f.num(4 + k));
            EXPECT_FLOAT_EQ(m.max[k], (float)f.num(7 + k));
        }
        expect_colours_sound(m);
        EXPECT_EQ(vbuckets, nullptr);
        mdl_free(slot);
    }
}

// New vertices of a binary triangle are numbered from its third corner.
TEST_F(ModelLoad, BinaryNumbersCornersThreeTwoOne)
{
    for (const std::string &bytes : {stl_binary(two_tris), std::string(two_ascii)}) {
        bool binary = bytes.size() == 184;
        SCOPED_TRACE(binary ? "binary" : "ascii");
        int slot = model_load(write("two.stl", bytes).c_str());
        ASSERT_GE(slot, 0);
        const model &m = models[slot];
        ASSERT_EQ(m.num_verts, 4u);
        ASSERT_EQ(m.num_faces, 2u);
        const tri &t = two_tris[0];
        for (int v = 0; v < 3; v++) {
            int corner = binary ? 2 - v : v;
            EXPECT_EQ(0, memcmp(m.verts + 3 * v, t[corner].data(), 12)) << "vertex " << v;
        }
        model_face f = m.faces[0];
        const std::array<uint32_t, 3> want = binary ? std::array<uint32_t, 3>{2, 1, 0} : std::array<uint32_t, 3>{0, 1, 2};
        const std::array<uint32_t, 3> got = {f.a, f.b, f.c};
        EXPECT_EQ(want, got);
        mdl_free(slot);
    }
}

TEST_F(ModelLoad, ObjFacesMatchAReferenceResolver)
{
    std::vector<fixture_record> tris = fixtures_make(dir.path.string(), {"obj", dir.path.string()});
    ASSERT_EQ(tris.size(), 10u);
    model_readend end;
    int slot = model_load(dir.at("parts.obj").c_str(), &end);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(end.stopline, 0) << "a whole file read as stopped: " << end.stopped;
    const model &m = models[slot];
    ASSERT_EQ(m.num_faces, tris.size());
    for (size_t i = 0; i < tris.size(); i++) {
        const model_face &f = m.faces[i];
        const uint32_t idx[3] = {f.a, f.b, f.c};
        for (int v = 0; v < 3; v++)
            for (int k = 0; k < 3; k++) {
                double want = tris[i].num(1 + 3 * v + k);
                EXPECT_NEAR(m.verts[3 * idx[v] + k], want, 1e-6 * std::max(1.0, std::fabs(want)))
                    << "face " << i << " corner " << v;
            }
    }
    expect_colours_sound(m);
}

// A fan over every reference: no bound on the references of one face.
TEST_F(ModelLoad, ObjLongFaceIsFanned)
{
    std::string text = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf";
    for (int i = 0; i < 10000; i++)
        text += " " + std::to_string(1 + i % 4);
    int slot = model_load(write("fan.obj", text + "\n").c_str());
    ASSERT_GE(slot, 0);
    EXPECT_EQ(models[slot].num_faces, 9998u);
}

// A face of fewer than three references, naming a vertex the file has not
// given before it, or with an index that is not a whole number, was cut
// short or written wrong: the read ends at its line with the faces before
// it, and says so for the loader's box. A face is read within its line.
TEST_F(ModelLoad, ObjFacesCutShortOrNamingVerticesNotReadEndTheRead)
{
    struct Case {
        const char *face;
        const char *stopped; // null: the face is whole
    };
    const char *few = "a face names fewer than three vertices";
    const char *unread = "a face names a vertex the file has not given before it";
    const char *fraction = "a face's vertex index is not a whole number";
    const Case cases[] = {
        {"f 1 2 3", nullptr},       {"f -3 -2 -1", nullptr},     {"f 1/1/1 2/2/2 3/3/3", nullptr},
        {"f 1//1\t2/1 3/ # c", nullptr},                          {"f 0 1 2", unread},
        {"f 1 2 4", unread},        {"f -4 -2 -1", unread},      {"f 1 2 3 9", unread},
        {"f 1 2", few},             {"f 2", few},                {"f", few},
        {"f 1 2\n3", few},          {"f 1.9 2.9 3.9", fraction}, {"f 1 2e0 3", fraction},
        {"f 1 2/1.5 3", fraction},  {"f 1 2 3x", fraction}};
    for (const Case &c : cases) {
        for (bool last : {false, true}) {
            SCOPED_TRACE(std::string(c.face) + (last ? " where the file ends" : ""));
            // A good face first, so the load itself succeeds; a later one
            // and the vertex the bad ones name too late after it.
            std::string text = std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n") + c.face;
            if (!last)
                text += "\nf 3 2 1\nv 1 1 0\n";
            model_readend end;
            int slot = model_load(write("refs.obj", text).c_str(), &end);
            ASSERT_GE(slot, 0);
            EXPECT_EQ(models[slot].num_faces, !c.stopped ? (last ? 2u : 3u) : 1u);
            for (uint32_t i = 0; i < models[slot].num_faces; i++) {
                const model_face &f = models[slot].faces[i];
                EXPECT_LT(std::max({f.a, f.b, f.c}), models[slot].num_verts);
            }
            EXPECT_EQ(end.stopline, c.stopped ? 5 : 0);
            EXPECT_STREQ(end.stopped, c.stopped ? c.stopped : "");
            mdl_free(slot);
        }
    }
}

// Faces without area and normals whose colour radicand is negative.
TEST_F(ModelLoad, FaceColoursAreNeverNan)
{
    const std::vector<tri> tris = {tri{{{2, 2, 2}, {2, 2, 2}, {2, 2, 2}}}, tri{{{0, 0, 0}, {0, 0, 1}, {1, -1, 0}}}};
    int slot = model_load(write("colours.stl", stl_binary(tris)).c_str());
    ASSERT_GE(slot, 0);
    const model &m = models[slot];
    ASSERT_EQ(m.num_faces, 2u);
    // No area: the colour of an upward normal.
    EXPECT_FLOAT_EQ(m.faces[0].normal[0], 0.5f);
    EXPECT_FLOAT_EQ(m.faces[0].normal[1], 0.5f);
    EXPECT_NEAR(m.faces[0].normal[2], std::sqrt(0.5), 1e-6);
    // The stored order is corners 3, 2, 1 read as face (1, 2, 3): the
    // normal of the file's triangle, (1, 1, 0) / sqrt 2.
    EXPECT_NEAR(m.faces[1].normal[0], 0.5 + 0.5 / std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(m.faces[1].normal[1], 0.5 + 0.5 / std::sqrt(2.0), 1e-6);
    EXPECT_EQ(m.faces[1].normal[2], 0.0f);
}

// Damaged files: nothing loads, and the table and memory are as they were,
// or the faces before the damage stay and the read says at which line it
// stopped, which the loader's box tells (a model made in part was made
// without a word); a triangle or face naming a point that is not finite is
// left out, the read saying which for the box. A whole file says it was
// read whole.
TEST_F(ModelLoad, DamagedFiles)
{
    const float nan = std::nanf("");
    std::string truncated = stl_binary(two_tris);
    truncated.resize(84 + 75);
    std::string huge = stl_binary({}, 85899346);
    huge.append(4, '\0');
    std::string cut = std::string(two_ascii).substr(0, std::string(two_ascii).find("vertex 1 1 0"));
    std::string noend = std::string(two_ascii).substr(0, std::string(two_ascii).find("endsolid"));
    const std::string facet = "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\n"
                              "endfacet\n";
    const std::string nanfacet = std::string(facet).replace(facet.find("1 0 0"), 5, "1e+60 0 0");
    struct Case {
        const char *name;
        std::string bytes;
        uint32_t faces; // 0: the load fails
        const char *logged;
        int32_t stopline = 0; // where a file loaded in part stopped
        const char *left = ""; // the first part left out, and why
    };
    const Case cases[] = {
        {"empty.stl", "", 0, "model_load: failed to read model file"},
        {"ten.stl", "solid ten\n", 0, "model_load: no faces"},
        {"short.stl", std::string(83, 'x'), 0, "model_load: no faces"},
        {"truncated.stl", truncated, 0, "model_load: no faces"},
        {"huge.stl", huge, 0, "model_load: no faces"},
        {"nan.stl", stl_binary({two_tris[0], tri{{{nan, 0, 0}, {1, 1, 1}, {2, 2, 2}}}}), 1,
         "mdl_loadSTL: dropped 1 triangles", 0, "triangle 2 (at byte 134) has a corner that is not a finite point"},
        {"nanfacet.stl", "solid t\n" + facet + nanfacet + facet + "endsolid t\n", 2, "dropped 1 facets", 0,
         "the facet at line 9 has a corner that is not a finite point"},
        {"cut.stl", cut, 1, "mdl_loadSTL_ASCII: last facet cut after 1 vertices", 12},
        {"noend.stl", noend, 2, "...loaded ASCII STL model (4 verts, 2 faces)", 15},
        {"whole.stl", two_ascii, 2, "...loaded ASCII STL model (4 verts, 2 faces)"},
        {"nan.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 1e+60\nf 1 2 3\nf 2 3 4\n", 1, "mdl_loadOBJ: 1 vertices refused",
         0, "the face at line 6 names vertex 4 (line 4), which is not a finite point"},
        {"badvertex.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nv 1 x 2\nf 1 2 4\n", 1, "mdl_loadOBJ parsing error!",
         5},
        {"cutvertex.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nv 1 2\n", 1, "mdl_loadOBJ parsing error! (line:5)", 5},
        {"noface.obj", "v 0 0 0\n", 0, "model_load: no faces"},
        {"PART.STL", stl_binary(two_tris), 2, "...loaded binary STL model (4 verts, 2 faces)"},
        {"part.st", "solid\n", 0, "model_load: file has no extension"},
        {"part.ply", "ply\n", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testlog_capture log;
        uint64_t memory = sys_memtotal;
        int count = mdl_count, cursor = mdl_cursor;
        model_readend end;
        int slot = model_load(write(c.name, c.bytes).c_str(), &end);
        if (c.faces) {
            ASSERT_GE(slot, 0);
            EXPECT_EQ(models[slot].num_faces, c.faces);
            EXPECT_EQ(end.stopline, c.stopline) << end.stopped;
            EXPECT_EQ(end.stopped[0] != 0, c.stopline != 0) << end.stopped;
            EXPECT_EQ(end.leftout, *c.left ? 1 : 0);
            EXPECT_STREQ(end.firstleft, c.left);
            expect_colours_sound(models[slot]);
            mdl_free(slot);
        } else {
            EXPECT_EQ(slot, -1);
            EXPECT_EQ(sys_memtotal, memory);
            EXPECT_EQ(mdl_count, count);
            EXPECT_EQ(mdl_cursor, cursor);
        }
        if (*c.logged)
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        EXPECT_EQ(vbuckets, nullptr);
    }
}

// An ASCII facet whose loop holds other than three vertices is left out and
// named at its line, and the facets around it are made from their own
// vertices: the third vertex read made a face whatever the facet, so a
// facet of 6 then two sound ones made 4 faces, and one of 2 took the next
// facet's first vertex, shifting every later one. Numbers are read whole:
// "1e1" and Java's "1.0E1" are 10.
TEST_F(ModelLoad, AsciiFacetsOfOtherThanThreeVerticesAreLeftOut)
{
    auto facet = [](const std::vector<std::string> &corners) {
        std::string f = "facet normal 0 0 1\nouter loop\n";
        for (const std::string &c : corners)
            f += "vertex " + c + "\n";
        return f + "endloop\nendfacet\n";
    };
    const std::string a = facet({"0 0 0", "1 0 0", "0 1 0"}), b = facet({"5 5 0", "6 5 0", "5 6 0"});
    const std::string e = facet({"1e1 0 0", "1.0E1 1 0", "10 0 1"});
    struct Case {
        const char *what;
        std::string body; // between the solid and endsolid lines
        std::vector<std::string> made; // the facets made, in order
        const char *left; // the first facet left out, at its line; null when none
        int32_t leftout = 0;
    };
    const Case cases[] = {
        {"sound facets", a + b, {a, b}, nullptr},
        {"exponents", e, {e}, nullptr},
        {"six vertices", facet({"0 0 0", "1 0 0", "0 1 0", "2 2 0", "3 2 0", "2 3 0"}) + a + b, {a, b},
         "the facet at line 2 has 6 vertices, not three", 1},
        {"two vertices", facet({"9 9 9", "8 8 8"}) + b, {b}, "the facet at line 2 has 2 vertices, not three", 1},
        {"four vertices", a + facet({"0 0 0", "1 0 0", "0 1 0", "7 7 7"}) + b, {a, b},
         "the facet at line 9 has 4 vertices, not three", 1},
        {"no vertices, then one", facet({}) + facet({"1 1 1"}) + a, {a},
         "the facet at line 2 has 0 vertices, not three", 2},
        {"a loop without its endloop", "facet normal 0 0 1\nouter loop\nvertex 9 9 9\nvertex 8 8 8\nendfacet\n" + b,
         {b}, "the facet at line 2 has 2 vertices, not three", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        model_readend end;
        const int slot = model_load(write("facets.stl", "solid t\n" + c.body + "endsolid t\n").c_str(), &end);
        ASSERT_GE(slot, 0);
        const model &m = models[slot];
        ASSERT_EQ(m.num_faces, c.made.size());
        for (size_t i = 0; i < c.made.size(); i++) {
            const model_face &f = m.faces[i];
            std::string got = "facet normal 0 0 1\nouter loop\n";
            for (uint32_t v : {f.a, f.b, f.c}) {
                char corner[96];
                snprintf(corner, sizeof(corner), "vertex %g %g %g\n", m.verts[3 * v], m.verts[3 * v + 1],
                         m.verts[3 * v + 2]);
                got += corner;
            }
            std::string want = c.made[i];
            for (const char *form : {"1e1", "1.0E1"})
                for (size_t at; (at = want.find(form)) != std::string::npos;)
                    want.replace(at, strlen(form), "10");
            EXPECT_EQ(got + "endloop\nendfacet\n", want) << "face " << i;
        }
        EXPECT_EQ(end.stopline, 0) << end.stopped;
        EXPECT_EQ(end.leftout, c.leftout);
        EXPECT_STREQ(end.firstleft, c.left ? c.left : "");
        mdl_free(slot);
    }
}

// A model whose read stops before its first face is refused with the line
// and the fault its read ended at, not as one that holds no faces at all;
// one of whose facets none could be made names the first. A coordinate is
// read whole: "3abc" and "0,5" read 3 and 0 and passed over the rest.
TEST_F(ModelLoad, RefusalNamesWhereTheReadStopped)
{
    struct Case {
        const char *name;
        std::string bytes;
        const char *reason;
    };
    const Case cases[] = {
        {"index.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n\nf 1 2.5 3\n",
         "it holds no faces: it could not be read past line 5 (a face's vertex index is not a whole number)"},
        {"cut.stl", "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n",
         "it holds no faces: it could not be read past line 4 (the file ends inside a facet)"},
        {"word.stl", "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 zero\n",
         "it holds no faces: it could not be read past line 4 (three numbers were expected)"},
        {"glued.stl", "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 3abc\nvertex 1 0 0\nvertex 0 1 0\n"
                      "endloop\nendfacet\nendsolid t\n",
         "it holds no faces: it could not be read past line 4 (three numbers were expected)"},
        {"comma.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0,5\nf 1 2 3\n",
         "it holds no faces: it could not be read past line 3 (a vertex needs three numbers)"},
        {"two.stl", "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nendloop\nendfacet\n"
                    "endsolid t\n",
         "it holds nothing that could be made as written: the facet at line 2 has 2 vertices, not three"},
        {"empty.obj", "# nothing\n", "it holds no faces: it is empty, cut short or not a model"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sys_clearreason();
        uint64_t memory = sys_memtotal;
        EXPECT_EQ(model_load(write(c.name, c.bytes).c_str()), -1);
        EXPECT_STREQ(sys_reason(""), c.reason);
        EXPECT_EQ(sys_memtotal, memory);
        sys_clearreason();
    }
}

TEST_F(ModelLoad, FullTableRefusesTheModel)
{
    std::string file = write("two.stl", stl_binary(two_tris));
    ASSERT_GE(model_load(file.c_str()), 0);
    // The other slots taken without arrays: 31 more loads would hold a
    // gigabyte.
    for (int i = 1; i < mdl_maxmodels; i++)
        ASSERT_GE(mdl_alloc(), 0);
    testlog_capture log;
    uint64_t memory = sys_memtotal;
    EXPECT_EQ(model_load(file.c_str()), -1);
    EXPECT_TRUE(log.contains("mdl_alloc: overflow"));
    EXPECT_TRUE(log.contains("model_load: models overflow"));
    EXPECT_EQ(sys_memtotal, memory);
    EXPECT_EQ(mdl_count, mdl_maxmodels);
}

} // namespace
