// DXF import: drawings written by ezdxf whose every fitted point list must
// match ezdxf's own constructions, the reader's edge cases, damaged or
// hostile files that must end in a logged error with what was read kept,
// and a drawing read on a worker beside the window's own text reads.
#include "mainwindow/import/dxf.h"

#include "geom/model.h"
#include "geom/path.h"
#include "geom/pathedit.h"
#include "gui/tutorial.h"
#include "mainwindow/import/modelload.h"
#include "online/update.h"
#include "platform/seam.h"
#include "project/layer.h"
#include "project/newlayer.h"
#include "sys/config.h"
#include "sys/log.h"
#include "sys/main.h"
#include "sys/mem.h"
#include "sys/script.h"
#include "sys/var.h"

#include "importfixtures.h"
#include "testenv.h"
#include "testfolder.h"
#include "testlog.h"
#include "workerpool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// What reached the path fitter.
struct fitcall {
    const path *p;
    std::vector<float> pts;
    int closed;
    float tolerance;
};
std::vector<fitcall> calls;
bool realfit = true; // fit for real, or one knot per point (cheap)

int recordcall(path *p, int n, const float *verts, int closed, float tolerance)
{
    calls.push_back({p, std::vector<float>(verts, verts + 3 * n), closed, tolerance});
    return addcurvepoly(p, n, verts, closed, realfit ? tolerance : 0);
}

struct Dxf : testing::Test {
    // The drawings ezdxf writes, made once for the suite: what they must
    // import as, the drilling pattern's circles and the damaged ones.
    static inline std::string drawings;
    static inline std::vector<fixture_record> ezdxf, circles, damaged;
    static void SetUpTestSuite()
    {
        drawings = testtemp_folder("dxfdrawings");
        for (const fixture_record &r : fixtures_make(drawings, {"drawings", drawings, "0.5", "10000"}))
            (r.fields[0] == "circle" ? circles : r.fields[0] == "damaged" ? damaged : ezdxf).push_back(r);
    }
    static void TearDownTestSuite()
    {
        std::filesystem::remove_all(drawings);
        ezdxf.clear();
        circles.clear();
        damaged.clear();
    }
    static std::string drawing(const std::string &name) { return drawings + "/" + name; }

    testlog_capture quiet; // the import logs a line per curve
    testfolder dir{"dxf"};
    scoped_env env;
    path *paths[dxf_maxlayers] = {};
    int count = 0;
    void SetUp() override
    {
        calls.clear();
        realfit = true;
        dxf_addcurve = recordcall;
        cfg_setf(cfg_dxftolerance, 0.5f);
        cfg_setf(cfg_dxfautojoin, 0.0f);
        numlayers = 0;
        env.set("KERFMILL_MSGBOX_ANSWERS", "no");
    }
    void TearDown() override
    {
        release();
        dxf_addcurve = addcurvepoly;
        cfg_setf(cfg_dxftolerance, 0.0f);
        numlayers = 0;
    }
    void release()
    {
        for (int i = 0; i < count; i++)
            path_free(paths[i]);
        count = 0;
        calls.clear();
    }
    int load(const std::string &text)
    {
        release();
        count = dxf_loadtext("C:\\drawings/part.dxf", text.data(), (int32_t)text.size(), paths);
        return count;
    }
};

// Pairs as a DXF writes them: code line, value line.
using dxf_pairs = std::vector<std::pair<int, std::string>>;
std::string pairs(const dxf_pairs &list)
{
    std::string s;
    for (const auto &p : list)
        s += std::to_string(p.first) + "\n" + p.second + "\n";
    return s;
}

std::string layertable(const std::vector<std::string> &names)
{
    std::string s = pairs({{0, "SECTION"}, {2, "TABLES"}, {0, "TABLE"}, {2, "LAYER"}, {70, std::to_string(names.size())}});
    for (const std::string &n : names)
        s += pairs({{0, "LAYER"}, {2, n}, {70, "0"}});
    return s + pairs({{0, "ENDTAB"}, {0, "ENDSEC"}});
}

std::string entities(const std::string &body)
{
    return pairs({{0, "SECTION"}, {2, "ENTITIES"}}) + body + pairs({{0, "ENDSEC"}, {0, "EOF"}});
}

std::string line(double x1, double y1, double x2, double y2, const std::string &layer = "0")
{
    return pairs({{0, "LINE"}, {8, layer}, {10, std::to_string(x1)}, {20, std::to_string(y1)}, {30, "0.0"},
                  {11, std::to_string(x2)}, {21, std::to_string(y2)}, {31, "0.0"}});
}

// A circle or circular arc (centre, radius, start and span in degrees, as
// ezdxf reads them) made as its cubics: a knot at each end of pieces of at
// most 90 degrees, on the circle, and each cubic within the construction's
// 0.027% of the radius of the circle, at the piece's middle angle in its
// middle.
void expectarc(const path *p, int c, const double arc[5], int closed, double size)
{
    const double cx = arc[0], cy = arc[1], r = arc[2], start = arc[3], span = arc[4];
    const int pieces = (int)std::ceil(span / 90.0 - 1e-9);
    const double near = 1e-5 * size, off = 2.8e-4 * r + near;
    auto circle = [&](double deg, double out[2]) {
        out[0] = cx + r * std::cos(deg * M_PI / 180.0);
        out[1] = cy + r * std::sin(deg * M_PI / 180.0);
    };
    EXPECT_EQ(p->curves[c].closed, closed);
    std::vector<int> knots;
    for (int k = p->curves[c].tail; k != -1 && (int)knots.size() <= pieces + 1; k = p->knots[k].next)
        knots.push_back(k);
    ASSERT_EQ((int)knots.size(), pieces + 1);
    for (int i = 0; i <= pieces; i++) {
        SCOPED_TRACE("knot " + std::to_string(i));
        double at[2];
        circle(start + span * i / pieces, at);
        EXPECT_NEAR(p->knots[knots[i]].pos[0], at[0], near);
        EXPECT_NEAR(p->knots[knots[i]].pos[1], at[1], near);
        if (i == pieces)
            break;
        const knot &a = p->knots[knots[i]], &b = p->knots[knots[i + 1]];
        float mid[3], quarter[3];
        bezier_point(mid, a.pos, a.h2, b.h1, b.pos, 0.5f);
        circle(start + span * (i + 0.5) / pieces, at);
        EXPECT_LE(std::hypot(mid[0] - at[0], mid[1] - at[1]), off);
        for (float t : {0.1f, 0.25f, 0.75f, 0.9f}) {
            bezier_point(quarter, a.pos, a.h2, b.h1, b.pos, t);
            EXPECT_LE(std::fabs(std::hypot(quarter[0] - cx, quarter[1] - cy) - std::fabs(r)), off) << "t " << t;
        }
    }
}

// Every fitted point list of the ezdxf drawings matches ezdxf's ellipses,
// bulges and B-splines in points, closed flag and tolerance, and every
// circle and circular arc is its cubics on ezdxf's circle; each in its
// layer's path in the file's order.
TEST_F(Dxf, EzdxfDrawingsMatchEzdxfConstructions)
{
    const std::vector<fixture_record> &recs = ezdxf;
    ASSERT_FALSE(recs.empty());
    for (size_t r = 0; r < recs.size();) {
        ASSERT_EQ(recs[r].fields[0], "file");
        std::string name = recs[r].fields[1];
        SCOPED_TRACE(name);
        double size = recs[r].num(2), tolerance = recs[r].num(3);
        std::vector<fixture_record> want;
        for (r++; r < recs.size() && recs[r].fields[0] != "file"; r++)
            want.push_back(recs[r]);
        release();
        count = sys_loadDXF(drawing(name).c_str(), paths);
        std::vector<int> layers; // of the paths, in order
        size_t made = 0;
        int curve = -1;
        for (size_t i = 0; i < want.size(); i++) {
            SCOPED_TRACE("curve " + std::to_string(i));
            const fixture_record &w = want[i];
            if (layers.empty() || layers.back() != (int)w.num(1)) {
                layers.push_back((int)w.num(1));
                ASSERT_LE((int)layers.size(), count);
                curve = paths[layers.size() - 1]->ctail;
            }
            const path *p = paths[layers.size() - 1];
            ASSERT_NE(curve, -1);
            if (w.fields[0] == "arc") {
                const double arc[5] = {w.num(3), w.num(4), w.num(5), w.num(6), w.num(7)};
                ASSERT_NO_FATAL_FAILURE(expectarc(p, curve, arc, (int)w.num(2), size));
                curve = p->curves[curve].next;
                continue;
            }
            ASSERT_LT(made, calls.size());
            const fitcall &c = calls[made++];
            int n = (int)w.num(3);
            ASSERT_EQ((int)c.pts.size(), 3 * n);
            EXPECT_EQ(c.closed, (int)w.num(2));
            EXPECT_NEAR(c.tolerance, tolerance, 1e-6 * tolerance);
            for (int k = 0; k < n; k++) {
                ASSERT_NEAR(c.pts[3 * k], w.num(4 + 2 * k), 1e-5 * size) << "point " << k;
                ASSERT_NEAR(c.pts[3 * k + 1], w.num(5 + 2 * k), 1e-5 * size) << "point " << k;
                ASSERT_EQ(c.pts[3 * k + 2], 0.0f);
            }
            EXPECT_EQ(c.p, p);
            curve = p->curves[curve].next;
        }
        EXPECT_EQ(made, calls.size());
        EXPECT_EQ(count, (int)layers.size());
    }
}

// A drilling pattern of 10,000 circles written by ezdxf: every circle is
// its cubics on ezdxf's circle, none goes through the fitter, and the read
// ends in seconds where fitting each circle took a millisecond or more. The
// read's size and time are logged, and its progress published.
TEST_F(Dxf, TenThousandCirclesAreReadExactlyAndPromptly)
{
    const std::vector<fixture_record> &recs = circles;
    ASSERT_EQ(recs.size(), 10000u);
    testlog_capture log;
    const double start = sys_seconds();
    count = sys_loadDXF(drawing("circles.dxf").c_str(), paths);
    const double took = sys_seconds() - start;
    EXPECT_LT(took, 5.0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(calls.size(), 0u);
    EXPECT_EQ(paths[0]->cnum, 10000);
    EXPECT_TRUE(log.contains("10000 arcs and circles, 0 polylines, 0 splines; read in ")) << log.text();
    EXPECT_EQ(dxf_percent.load(), -1);
    int c = paths[0]->ctail;
    for (size_t i = 0; i < recs.size() && c != -1; i++, c = paths[0]->curves[c].next) {
        SCOPED_TRACE("circle " + std::to_string(i));
        const double arc[5] = {recs[i].num(1), recs[i].num(2), recs[i].num(3), 0.0, 360.0};
        ASSERT_NO_FATAL_FAILURE(expectarc(paths[0], c, arc, 1, 400.0));
    }
    EXPECT_EQ(c, -1);
}

// The read's progress rises through its second half while it paths the
// entities, and no read leaves none published.
TEST_F(Dxf, ProgressRisesWhilePathing)
{
    static std::vector<int> seen;
    seen.clear();
    dxf_addcurve = [](path *p, int n, const float *verts, int closed, float) {
        seen.push_back(dxf_percent.load());
        return addcurvepoly(p, n, verts, closed, 0);
    };
    std::string body;
    for (int i = 0; i < 5000; i++)
        body += line(i, 0, i + 0.5, 1);
    load(layertable({"0"}) + entities(body));
    ASSERT_EQ(seen.size(), 5000u);
    EXPECT_GE(seen.front(), 50);
    EXPECT_LE(seen.back(), 100);
    EXPECT_GT(seen.back(), seen.front());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(dxf_percent.load(), -1);
}

// The parse, the read's first half, publishes its progress too: as its
// line count passes each step, though a pair's value line is read where the
// count is not looked at (a million circles showed 0 % for their whole
// parse). Sampled from another thread while the read runs.
TEST_F(Dxf, ProgressRisesWhileParsing)
{
    std::string body;
    for (int i = 0; i < 20000; i++)
        body += line(i, 0, i + 0.5, 1);
    const std::string text = layertable({"0"}) + entities(body);
    std::atomic<bool> done{false};
    std::vector<int> seen;
    std::thread reader([&] {
        load(text);
        done = true;
    });
    while (!done.load())
        if (const int p = dxf_percent.load(); seen.empty() || seen.back() != p)
            seen.push_back(p);
    reader.join();
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int p) { return p > 0 && p < 50; }))
        << "no progress within the parse";
    EXPECT_EQ(dxf_percent.load(), -1);
}

TEST_F(Dxf, ReaderEdgeCases)
{
    const std::string walls = layertable({"0", "WALLS"});
    struct Case {
        const char *what;
        std::string text;
        float autojoin;
        std::vector<int> points; // point count of each fitted list
        std::vector<int> closed;
    };
    const Case cases[] = {
        {"one line", layertable({"0"}) + entities(line(0, 0, 10, 0)), 0, {2}, {0}},
        {"exact continuation chains", layertable({"0"}) + entities(line(0, 0, 10, 0) + line(10, 0, 10, 5)), 0, {3}, {0}},
        {"a gap does not chain", layertable({"0"}) + entities(line(0, 0, 10, 0) + line(10.001, 0, 10, 5)), 0,
         {2, 2}, {0, 0}},
        {"a gap within the join distance chains", layertable({"0"}) + entities(line(0, 0, 10, 0) + line(10.001, 0, 10, 5)),
         0.2f, {4}, {0}},
        {"closed LWPOLYLINE repeats its first point",
         layertable({"0"}) + entities(pairs({{0, "LWPOLYLINE"}, {8, "0"}, {90, "3"}, {70, "1"}, {10, "0"}, {20, "0"},
                                             {10, "4"}, {20, "0"}, {10, "4"}, {20, "3"}})),
         0, {4}, {1}},
        {"layer names match without case, numbers as numbers",
         layertable({"0", "Walls"}) + entities(line(0, 0, 1, 0, "WALLS") + line(5, 5, 6, 6, "0")), 0, {2, 2}, {0, 0}},
        {"keywords match only in their own case",
         layertable({"0"}) + entities(pairs({{0, "line"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"}}) + line(0, 0, 2, 0)),
         0, {2}, {0}},
        {"number tokens and padded codes",
         layertable({"0"}) + entities(pairs({{0, "LINE"}, {8, "0"}}) + "  10\n1e-05\n 20\n0.00000000E+00\n11\n-1.5E+02\n21\n2\n"),
         0, {2}, {0}},
        {"unknown characters make ignored pairs",
         layertable({"0"}) + entities(pairs({{0, "LINE"}, {8, "0"}, {1, "\x01weird"}, {10, "0"}, {20, "0"}, {11, "3"}, {21, "0"}})),
         0, {2}, {0}},
        {"no EOF ends at the text's end", layertable({"0"}) + pairs({{0, "SECTION"}, {2, "ENTITIES"}}) + line(0, 0, 1, 1), 0,
         {2}, {0}},
        {"a cut entity keeps what came before", layertable({"0"}) + pairs({{0, "SECTION"}, {2, "ENTITIES"}}) +
                                                     line(0, 0, 1, 1) + "0\nLINE\n8\n0\n10\n5\n20\n",
         0, {2}, {0}},
        {"a VERTEX's flags do not open a closed POLYLINE",
         layertable({"0"}) + entities(pairs({{0, "POLYLINE"}, {8, "0"}, {66, "1"}, {10, "0"}, {20, "0"}, {70, "1"},
                                             {0, "VERTEX"}, {8, "0"}, {10, "1"}, {20, "1"}, {70, "0"},
                                             {0, "VERTEX"}, {8, "0"}, {10, "5"}, {20, "1"}, {70, "0"},
                                             {0, "VERTEX"}, {8, "0"}, {10, "5"}, {20, "4"}, {70, "0"}, {0, "SEQEND"}})),
         0, {4}, {1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cfg_setf(cfg_dxfautojoin, c.autojoin);
        load(c.text);
        ASSERT_EQ(calls.size(), c.points.size());
        for (size_t i = 0; i < calls.size(); i++) {
            EXPECT_EQ((int)calls[i].pts.size() / 3, c.points[i]);
            EXPECT_EQ(calls[i].closed, c.closed[i]);
        }
    }
}

TEST_F(Dxf, NumberTokensReadExactly)
{
    load(layertable({"0"}) + entities(pairs({{0, "LINE"}, {8, "0"}}) + "  10\n1e-05\n 20\n0.00000000E+00\n11\n-1.5E+02\n21\n2\n"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FLOAT_EQ(calls[0].pts[0], 1e-05f);
    EXPECT_EQ(calls[0].pts[1], 0.0f);
    EXPECT_FLOAT_EQ(calls[0].pts[3], -150.0f);
    EXPECT_FLOAT_EQ(calls[0].pts[4], 2.0f);
}

// Parse errors end the parse with a logged error; what came before stays,
// and the user is told where the read stopped: in an error box when a part
// of the drawing was made (the rest would be missing without a word), else
// in the reason the caller's box gives. Each parse error, and a file cut
// short inside a section, in drawings written by ezdxf and then damaged.
TEST_F(Dxf, DamagedFilesAreLoggedAndKeepWhatWasRead)
{
    const std::string good = layertable({"0"}) + pairs({{0, "SECTION"}, {2, "ENTITIES"}}) + line(0, 0, 1, 1);
    const int goodlines = (int)std::count(good.begin(), good.end(), '\n');
    struct Case {
        std::string what;
        std::string text;
        int fitted;
        std::string logged;
        int stopline; // where the read stops; 0 when it reads the whole file
    };
    std::vector<Case> cases = {
        {"no leading zero code", "2\nSECTION\n", 0, "dxf_parse: expected zero groupcode (part.dxf:1)", 1},
        {"neither SECTION nor EOF", "0\nLINE\n", 0, "dxf_parse: expected SECTION or EOF (part.dxf:1)", 1},
        {"a group code with a decimal point", good + "10.0\n5\n", 1,
         "dxf_parse: token not a group code (part.dxf:" + std::to_string(goodlines + 1) + ")", goodlines + 1},
        {"a group code with an exponent", good + "1e1\n5\n", 1,
         "dxf_parse: token not a group code (part.dxf:" + std::to_string(goodlines + 1) + ")", goodlines + 1},
        {"a group code with letters after it", good + "10abc\n5\n", 1,
         "dxf_parse: token not a group code (part.dxf:" + std::to_string(goodlines + 1) + ")", goodlines + 1},
        {"the binary sentinel", std::string("AutoCAD Binary DXF\r\n\x1a\0\0\x01\x02", 26), 0, "token not a group code",
         1},
        {"a byte order mark", "\xEF\xBB\xBF" + good, 0, "token not a group code", 1},
        // Layer "0" and any layer no table declares are imported as declared.
        {"ENTITIES only", entities(line(0, 0, 1, 1) + line(3, 3, 4, 4, "GHOST")), 2,
         "2 entities on 2 layers the LAYER table does not declare, imported as declared ones", 0},
        {"an undeclared layer", layertable({"0"}) + entities(line(0, 0, 1, 1) + line(3, 3, 4, 4, "GHOST")), 2,
         "1 entities on 1 layers the LAYER table does not declare, imported as declared ones", 0},
        // The block's own line is not drawn either: only entities are imported.
        {"block references",
         layertable({"0"}) +
             pairs({{0, "SECTION"}, {2, "BLOCKS"}, {0, "BLOCK"}, {8, "0"}, {2, "BOLT"}, {70, "0"}, {10, "0"},
                    {20, "0"}}) +
             line(0, 0, 2, 2) + pairs({{0, "ENDBLK"}, {0, "ENDSEC"}}) +
             entities(line(0, 0, 1, 1) + pairs({{0, "INSERT"}, {8, "0"}, {2, "BOLT"}, {10, "5"}, {20, "5"}}) +
                      pairs({{0, "INSERT"}, {8, "0"}, {2, "BOLT"}, {10, "9"}, {20, "5"}})),
         1, "sys_loadDXF: skipped 2 INSERT entities (block references are not imported)", 0},
    };
    const std::map<std::string, std::string> logs = {
        {"badcode.dxf", "dxf_parse: token not a group code (part.dxf:"},
        {"nozero.dxf", "dxf_parse: expected zero groupcode (part.dxf:"},
        {"nosection.dxf", "dxf_parse: expected SECTION or EOF (part.dxf:"},
        {"cutshort.dxf", "dxf_parse: the file ends inside a section (part.dxf:"},
        {"cutarc.dxf", "import: left out the ARC at line "},
        {"layers.dxf", "dxf_newlayer: DXF layers overflow! (max allowed = 1024)"},
    };
    for (const fixture_record &r : damaged) {
        const std::string name = r.fields.at(1);
        const int stop = (int)r.num(2);
        std::ifstream in(drawing(name), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const bool numbered = name != "layers.dxf" && name != "cutarc.dxf";
        const std::string logged = logs.at(name) + (numbered ? std::to_string(stop) + ")" : "");
        cases.push_back({"ezdxf's " + name, text, (int)r.num(3), logged, stop});
    }
    ASSERT_EQ(cases.size(), 16u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sys_clearreason();
        testlog_capture log;
        uint64_t memory = sys_memtotal;
        load(c.text);
        EXPECT_EQ((int)calls.size(), c.fitted);
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        const std::string where = "could not be read past line " + std::to_string(c.stopline) + " (";
        const bool told = c.stopline && c.fitted;
        EXPECT_EQ(log.count("msgbox seam: \"Error\""), told ? 1 : 0) << log.text();
        if (told)
            EXPECT_TRUE(log.contains("msgbox seam: \"Error\" \"The drawing \"part.dxf\" " + where)) << log.text();
        else if (c.stopline)
            EXPECT_NE(std::string(sys_reason("")).find(where), std::string::npos) << sys_reason("");
        release();
        EXPECT_EQ(sys_memtotal, memory);
    }
}

// Every curve of the paths read, knots and handles, layer by layer, as
// bytes.
std::string drawingbytes(path *const *paths, int count)
{
    std::string b = std::to_string(count) + ":";
    for (int i = 0; i < count; i++)
        for (int c = paths[i]->ctail; c != -1; c = paths[i]->curves[c].next) {
            b += paths[i]->curves[c].closed ? "C" : "O";
            for (int k = paths[i]->curves[c].tail; k != -1; k = paths[i]->knots[k].next) {
                const knot &n = paths[i]->knots[k];
                for (const float *f : {n.pos, n.h1, n.h2})
                    b.append((const char *)f, 3 * sizeof(float));
            }
        }
    return b;
}

// A drawing cut short inside an entity: the entity is left out unless the
// cut came after every group it is drawn from (DXF's required codes), and
// nothing is made from the defaults of the groups it lacks. Each entity, in
// the order ezdxf writes its groups, is cut before each of its pairs and
// after the whole, and once between the code and the value of the last pair
// it needs, behind a whole line that is kept and boxed as the part read.
TEST_F(Dxf, EntitiesTheReadStoppedInsideAreLeftOut)
{
    realfit = false;
    using list = std::initializer_list<std::pair<int, std::string>>;
    struct Case {
        const char *what;
        std::string entity;
        int needed; // pairs the entity is drawn from, counted from its start
    };
    const Case cases[] = {
        {"LINE", pairs(list{{0, "LINE"}, {8, "0"}, {10, "1"}, {20, "2"}, {30, "0"}, {11, "4"}, {21, "6"}, {31, "0"}}), 7},
        {"CIRCLE", pairs(list{{0, "CIRCLE"}, {8, "0"}, {10, "3"}, {20, "3"}, {30, "0"}, {40, "1.5"}}), 6},
        {"ARC", pairs(list{{0, "ARC"}, {8, "0"}, {10, "3"}, {20, "3"}, {30, "0"}, {40, "2"}, {50, "30"}, {51, "120"}}), 8},
        {"ELLIPSE", pairs(list{{0, "ELLIPSE"}, {8, "0"}, {10, "5"}, {20, "5"}, {30, "0"}, {11, "4"}, {21, "0"}, {31, "0"},
                               {40, "0.5"}, {41, "0"}, {42, "3.141593"}}),
         11},
        {"open LWPOLYLINE", pairs(list{{0, "LWPOLYLINE"}, {8, "0"}, {90, "3"}, {70, "0"}, {10, "0"}, {20, "0"}, {10, "4"},
                                       {20, "0"}, {10, "4"}, {20, "3"}}),
         10},
        {"closed LWPOLYLINE", pairs(list{{0, "LWPOLYLINE"}, {8, "0"}, {90, "4"}, {70, "1"}, {10, "0"}, {20, "0"},
                                         {10, "4"}, {20, "0"}, {10, "4"}, {20, "3"}, {10, "0"}, {20, "3"}}),
         12},
        {"POLYLINE", pairs(list{{0, "POLYLINE"}, {8, "0"}, {66, "1"}, {10, "0"}, {20, "0"}, {30, "0"}, {70, "1"},
                                {0, "VERTEX"}, {8, "0"}, {10, "1"}, {20, "1"}, {0, "VERTEX"}, {8, "0"}, {10, "5"},
                                {20, "1"}, {0, "VERTEX"}, {8, "0"}, {10, "5"}, {20, "4"}, {0, "SEQEND"}}),
         20},
        {"SPLINE", pairs(list{{0, "SPLINE"}, {8, "0"}, {70, "8"}, {71, "2"}, {72, "6"}, {73, "3"}, {40, "0"}, {40, "0"},
                              {40, "0"}, {40, "1"}, {40, "1"}, {40, "1"}, {10, "0"}, {20, "0"}, {30, "0"}, {10, "1"},
                              {20, "2"}, {30, "0"}, {10, "2"}, {20, "0"}, {30, "0"}}),
         20},
    };
    const std::string head = layertable({"0"}) + pairs({{0, "SECTION"}, {2, "ENTITIES"}}) + line(50, 50, 60, 50);
    const std::string tail = pairs({{0, "ENDSEC"}, {0, "EOF"}});
    const int headlines = (int)std::count(head.begin(), head.end(), '\n');
    load(head + tail);
    const std::string without = drawingbytes(paths, count);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        load(head + c.entity + tail);
        const std::string whole = drawingbytes(paths, count);
        ASSERT_NE(whole, without);
        std::vector<size_t> ends = {0}; // offset after each line of the entity
        for (size_t i = 0; i < c.entity.size(); i++)
            if (c.entity[i] == '\n')
                ends.push_back(i + 1);
        std::vector<int> cuts; // lines kept of the entity
        for (size_t k = 0; k < ends.size(); k += 2)
            cuts.push_back((int)k);
        cuts.push_back(2 * c.needed - 1);
        testlog_capture log;
        int inside = 0, fromdefaults = 0;
        for (int k : cuts) {
            SCOPED_TRACE("cut after " + std::to_string(k) + " lines");
            load(head + c.entity.substr(0, ends[(size_t)k]));
            const bool drawn = k >= 2 * c.needed;
            const std::string got = drawingbytes(paths, count);
            EXPECT_EQ(got, drawn ? whole : without);
            inside += !drawn;
            fromdefaults += !drawn && got != without;
        }
        EXPECT_EQ(fromdefaults, 0) << "of " << inside << " cuts inside " << c.what;
        const std::string text = log.text();
        for (int k : cuts)
            EXPECT_NE(text.find("msgbox seam: \"Error\" \"The drawing \"part.dxf\" could not be read past line " +
                                std::to_string(headlines + k) + " ("),
                      std::string::npos)
                << "no box for the cut after " << k << " lines";
    }
}

TEST_F(Dxf, LayersUpTo1024KeepTheirEntities)
{
    std::vector<std::string> names;
    for (int i = 0; i < 1025; i++)
        names.push_back("L" + std::to_string(i));
    {
        testlog_capture log;
        load(layertable(names) + entities(line(0, 0, 1, 1, "L3")));
        EXPECT_TRUE(log.contains("DXF layers overflow! (max allowed = 1024)"));
        EXPECT_EQ(calls.size(), 0u);
    }
    names.pop_back();
    load(layertable(names) + entities(line(0, 0, 1, 1, "L1000") + line(5, 5, 6, 6, "L130")));
    EXPECT_EQ(count, 1); // the answer "no" is ignored: 1024 layers are forced into one
    ASSERT_EQ(calls.size(), 2u);
}

// Entities' pairs with groups taken out or their values changed:
// without the k-th (0 first, -1 last) pair of that code.
dxf_pairs without(dxf_pairs list, int code, int k = 0)
{
    std::vector<size_t> at;
    for (size_t i = 0; i < list.size(); i++)
        if (list[i].first == code)
            at.push_back(i);
    list.erase(list.begin() + (ptrdiff_t)at.at(k < 0 ? at.size() - 1 : (size_t)k));
    return list;
}
// With the k-th pair of that code given value.
dxf_pairs with(dxf_pairs list, int code, const std::string &value, int k = 0)
{
    int seen = 0;
    for (auto &p : list)
        if (p.first == code && seen++ == k)
            p.second = value;
    return list;
}

const dxf_pairs dxf_line = {{0, "LINE"}, {8, "0"}, {10, "1"}, {20, "2"}, {30, "0"}, {11, "4"}, {21, "6"}, {31, "0"}};
const dxf_pairs dxf_circle = {{0, "CIRCLE"}, {8, "0"}, {10, "3"}, {20, "3"}, {30, "0"}, {40, "1.5"}};
const dxf_pairs dxf_arc = {{0, "ARC"}, {8, "0"}, {10, "3"}, {20, "3"}, {30, "0"}, {40, "2"}, {50, "30"}, {51, "120"}};
const dxf_pairs dxf_ellipse = {{0, "ELLIPSE"}, {8, "0"}, {10, "5"}, {20, "5"}, {30, "0"}, {11, "4"}, {21, "0"},
                               {31, "0"}, {40, "0.5"}, {41, "0"}, {42, "3.141593"}};
const dxf_pairs dxf_lwpolyline = {{0, "LWPOLYLINE"}, {8, "0"}, {90, "3"}, {70, "0"}, {10, "0"},
                                  {20, "0"}, {10, "4"}, {20, "0"}, {10, "4"}, {20, "3"}};
const dxf_pairs dxf_polyline = {{0, "POLYLINE"}, {8, "0"}, {66, "1"}, {10, "0"}, {20, "0"}, {30, "0"}, {70, "1"},
                                {0, "VERTEX"}, {8, "0"}, {10, "1"}, {20, "1"}, {0, "VERTEX"}, {8, "0"}, {10, "5"},
                                {20, "1"}, {0, "VERTEX"}, {8, "0"}, {10, "5"}, {20, "4"}, {0, "SEQEND"}};
const dxf_pairs dxf_spline = {{0, "SPLINE"}, {8, "0"}, {70, "8"}, {71, "2"}, {72, "6"}, {73, "3"}, {40, "0"},
                              {40, "0"}, {40, "0"}, {40, "1"}, {40, "1"}, {40, "1"}, {10, "0"}, {20, "0"},
                              {30, "0"}, {10, "1"}, {20, "2"}, {30, "0"}, {10, "2"}, {20, "0"}, {30, "0"}};

// Wherever an entity ends (the next entity, the end of its section, the
// end of the file), one that lacks a group it is drawn from or holds one
// out of range is left out, and the error box names it, its line and why:
// made from the defaults of what it lacks, an ARC without its angles would
// be a whole circle, a LINE without its end y would end at y = 0, an
// LWPOLYLINE declaring 5 vertices would be made of the 3 it gave. Each
// entity type, each required group missing and values out of range; and
// entities that lean on the defaults the format defines (no z, no bulge,
// no weights, no declared counts) are made without a box.
TEST_F(Dxf, UnsoundEntitiesAreLeftOutAndToldWhereverTheyEnd)
{
    realfit = false;
    const dxf_pairs rational = {{0, "SPLINE"}, {8, "0"}, {71, "2"}, {40, "0"}, {40, "0"}, {40, "0"}, {40, "1"},
                                {40, "1"}, {40, "1"}, {41, "1"}, {41, "0"}, {41, "1"}, {10, "0"}, {20, "0"},
                                {10, "1"}, {20, "2"}, {10, "2"}, {20, "0"}};
    // A cubic of four control points whose header declares 12 knots and
    // which gives the 8 it needs.
    dxf_pairs cubic = {{0, "SPLINE"}, {8, "0"}, {71, "3"}, {72, "12"}, {73, "4"}};
    for (const char *k : {"0", "0", "0", "0", "1", "1", "1", "1"})
        cubic.push_back({40, k});
    for (const char *x : {"0", "1", "2", "3"})
        cubic.insert(cubic.end(), {{10, x}, {20, x[0] == '1' ? "2" : "0"}});
    struct Case {
        const char *what;
        std::string entity;
        const char *told; // after "the <keyword> at line <n>: "; null when it is sound
    };
    const Case cases[] = {
        {"LINE", pairs(dxf_line), nullptr},
        {"LINE without z", pairs(without(without(dxf_line, 30), 31)), nullptr},
        {"LINE without end y", pairs(without(dxf_line, 21)), "it has no end y (group 21)"},
        {"LINE without start x", pairs(without(dxf_line, 10)), "it has no start x (group 10)"},
        {"LINE, end y not finite", pairs(with(dxf_line, 21, "1e+39")), "its end y (group 21) is not a finite number"},
        {"LINE of three points", pairs(dxf_line) + "11\n7\n21\n7\n", "it gives 3 points where a LINE has two"},
        {"CIRCLE without z", pairs(without(dxf_circle, 30)), nullptr},
        {"CIRCLE without radius", pairs(without(dxf_circle, 40)), "it has no radius (group 40)"},
        {"CIRCLE without centre y", pairs(without(dxf_circle, 20)), "it has no centre y (group 20)"},
        {"CIRCLE of radius 0", pairs(with(dxf_circle, 40, "0")), "its radius (group 40) is 0, not above 0"},
        {"CIRCLE of radius -2", pairs(with(dxf_circle, 40, "-2")), "its radius (group 40) is -2, not above 0"},
        {"ARC", pairs(dxf_arc), nullptr},
        {"ARC without start angle", pairs(without(dxf_arc, 50)), "it has no start angle (group 50)"},
        {"ARC without end angle", pairs(without(dxf_arc, 51)), "it has no end angle (group 51)"},
        {"ARC, end angle 1e+39", pairs(with(dxf_arc, 51, "1e+39")),
         "its end angle (group 51) is not a finite number"},
        {"ARC, start angle 1e+06", pairs(with(dxf_arc, 50, "1e+06")), "its start angle (group 50) is out of range"},
        {"ARC, radius not finite", pairs(with(dxf_arc, 40, "-1e+39")), "its radius (group 40) is not a finite number"},
        {"ELLIPSE", pairs(dxf_ellipse), nullptr},
        {"ELLIPSE without end parameter", pairs(without(dxf_ellipse, 42)), "it has no end parameter (group 42)"},
        {"ELLIPSE without axis ratio", pairs(without(dxf_ellipse, 40)), "it has no axis ratio (group 40)"},
        {"ELLIPSE without major axis y", pairs(without(dxf_ellipse, 21)), "it has no major axis y (group 21)"},
        {"ELLIPSE of ratio 0", pairs(with(dxf_ellipse, 40, "0")),
         "its axis ratio (group 40) is 0, not above 0 and at most 1"},
        {"ELLIPSE of ratio 2", pairs(with(dxf_ellipse, 40, "2")),
         "its axis ratio (group 40) is 2, not above 0 and at most 1"},
        {"ELLIPSE without a major axis", pairs(with(dxf_ellipse, 11, "0")),
         "its major axis (groups 11, 21) has length 0"},
        {"LWPOLYLINE without a count", pairs(without(dxf_lwpolyline, 90)), nullptr},
        {"LWPOLYLINE declaring 5 vertices, giving 3", pairs(with(dxf_lwpolyline, 90, "5")),
         "it declares 5 vertices (group 90) and gives 3"},
        {"closed LWPOLYLINE declaring 4 vertices, giving 2",
         pairs({{0, "LWPOLYLINE"}, {8, "0"}, {90, "4"}, {70, "1"}, {10, "0"}, {20, "0"}, {10, "4"}, {20, "0"}}),
         "it declares 4 vertices (group 90) and gives 2"},
        {"LWPOLYLINE whose last vertex has no y", pairs(without(dxf_lwpolyline, 20, -1)),
         "its last vertex has no y (group 20)"},
        {"LWPOLYLINE, a y not finite", pairs(with(dxf_lwpolyline, 20, "1e+39", 1)),
         "its vertex y (group 20) is not a finite number"},
        {"LWPOLYLINE, a bulge not finite", pairs(dxf_lwpolyline) + "42\n-1e+40\n",
         "its bulge (group 42) is not a finite number"},
        {"LWPOLYLINE, a y without its x", pairs(without(dxf_lwpolyline, 10, 1)),
         "it gives group 20 (vertex y) without its x"},
        {"LWPOLYLINE of one vertex", pairs({{0, "LWPOLYLINE"}, {8, "0"}, {10, "0"}, {20, "0"}}),
         "it has fewer than two vertices (1)"},
        {"POLYLINE", pairs(dxf_polyline), nullptr},
        {"POLYLINE, a VERTEX without y", pairs(without(dxf_polyline, 20, 2)), "its VERTEX at line "},
        {"POLYLINE without SEQEND", pairs(without(dxf_polyline, 0, -1)),
         "it has no SEQEND after its VERTEX entities"},
        {"POLYLINE of one VERTEX",
         pairs({{0, "POLYLINE"}, {8, "0"}, {10, "0"}, {20, "0"}, {0, "VERTEX"}, {10, "1"}, {20, "1"}, {0, "SEQEND"}}),
         "it has fewer than two VERTEX entities (1)"},
        {"SPLINE", pairs(dxf_spline), nullptr},
        {"SPLINE without counts", pairs(without(without(dxf_spline, 72), 73)), nullptr},
        {"rational SPLINE", pairs(with(rational, 41, "5", 1)), nullptr},
        {"SPLINE declaring 12 knots, giving 8", pairs(cubic), "it declares 12 knots (group 72) and gives 8"},
        {"SPLINE declaring 2 knots, giving 6", pairs(with(dxf_spline, 72, "2")),
         "it gives more knots than the 2 it declares (group 72)"},
        {"SPLINE declaring 0 control points, giving 3", pairs(with(dxf_spline, 73, "0")),
         "it declares 0 control points (group 73) and gives 3"},
        {"SPLINE declaring more knots than the file holds", pairs(with(dxf_spline, 72, "2000000000")),
         "it declares 2000000000 knots (group 72) and gives 6"},
        {"SPLINE whose knots disagree with degree and points", pairs(with(without(dxf_spline, 72), 71, "3")),
         "it has 3 control points, too few for its degree 3"},
        {"SPLINE of one knot too many", pairs(without(without(dxf_spline, 72), 73)) + "40\n1\n",
         "it has 7 knots where 3 control points of degree 2 take 6"},
        {"SPLINE of degree 0", pairs(with(dxf_spline, 71, "0")), "its degree (group 71) is 0, not 1 to 31"},
        {"SPLINE, knots out of order", pairs(with(dxf_spline, 40, "2", 3)), "its knots (group 40) are out of order"},
        {"SPLINE, knots spanning nothing", pairs(with(with(with(dxf_spline, 40, "1", 0), 40, "1", 1), 40, "1", 2)),
         "its knots (group 40) span no range"},
        {"SPLINE, a knot not finite", pairs(with(dxf_spline, 40, "1e+39", 4)),
         "its knot (group 40) is not a finite number"},
        {"SPLINE, its last control point without y", pairs(without(dxf_spline, 20, -1)),
         "its last control point has no y (group 20)"},
        {"SPLINE of fit points only",
         pairs({{0, "SPLINE"}, {8, "0"}, {71, "3"}, {73, "0"}, {74, "2"}, {11, "0"}, {21, "0"}, {11, "1"}, {21, "1"}}),
         "it has no control points (a spline given by fit points only is not imported)"},
        {"SPLINE, more weights than points", pairs(with(rational, 41, "5", 1)) + "41\n1\n",
         "it gives 4 weights (group 41) for 3 control points"},
        {"SPLINE, a weight 0", pairs(rational), "its weight (group 41) is 0, not above 0"},
    };
    const std::string head = layertable({"0"}) + pairs({{0, "SECTION"}, {2, "ENTITIES"}}) + line(50, 50, 60, 50);
    const std::string after = line(70, 50, 80, 50), tail = pairs({{0, "ENDSEC"}, {0, "EOF"}});
    const int keywordline = (int)std::count(head.begin(), head.end(), '\n') + 2;
    struct End {
        const char *what;
        std::string rest; // what follows the entity
    };
    const End ends[] = {
        {"the next entity", after + tail}, {"the end of the section", tail}, {"the end of the file", ""}};
    for (const End &e : ends) {
        load(head + e.rest);
        const std::string without = drawingbytes(paths, count);
        // One log for the end's cases, each reading what it added: a log
        // file of its own each cost more than the loads.
        testlog_capture log;
        size_t seen = 0;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + " ended by " + e.what);
            ASSERT_GE(load(head + c.entity + e.rest), 1);
            const std::string all = log.text(), logged = all.substr(seen);
            seen = all.size();
            const std::string made = drawingbytes(paths, count);
            const std::string keyword = c.entity.substr(2, c.entity.find('\n', 2) - 2);
            const size_t box = logged.find("msgbox seam: \"Error\"");
            EXPECT_EQ(box == std::string::npos ? 0 : 1 + (logged.find("msgbox seam", box + 1) != std::string::npos),
                      c.told || e.rest.empty() ? 1 : 0)
                << logged;
            if (!c.told) {
                EXPECT_NE(made, without) << "not made";
                EXPECT_EQ(logged.find("left out"), std::string::npos) << logged;
                continue;
            }
            EXPECT_EQ(made, without) << "made from what it holds";
            // After where the read stopped, when it stopped at the file's end.
            const std::string told =
                (e.rest.empty() ? "Of what was read, 1 entity could not be made as written and was left out: "
                                : "msgbox seam: \"Error\" \"The drawing \"part.dxf\" is loaded without 1 entity "
                                  "that could not be made as written: ") +
                std::string("the ") + keyword + " at line " + std::to_string(keywordline) + ": " + c.told;
            EXPECT_NE(logged.find(told), std::string::npos) << logged;
        }
    }
}

// A value is read whole as the C library reads a number ("1e2" is 100, as
// Java writes ten million "1.0E7"), or the entity it draws is left out and
// told with the value's line: "1e2" made 1, and "1d2", "100,5" and
// "100abc" made 1 and 100 without a word. Flags and counts are whole
// numbers of 32 bits; a degree of 2147483647 is refused without its sum
// wrapping. Each value given to a LINE's end x, an LWPOLYLINE's count or a
// SPLINE's degree, behind a sound LINE.
TEST_F(Dxf, NumbersAreReadWholeOrRefused)
{
    realfit = false;
    struct Case {
        std::string entity;
        int valueline; // of the value, counted from the entity's keyword line
        float x;        // the end x made, when told is null
        const char *told;
    };
    auto endx = [](const std::string &v) { return pairs(with(dxf_line, 11, v)); };
    auto count = [](const std::string &v) { return pairs(with(dxf_lwpolyline, 90, v)); };
    auto degree = [](const std::string &v) { return pairs(with(dxf_spline, 71, v)); };
    const Case cases[] = {
        {endx("1e2"), 10, 100.0f, nullptr},
        {endx("1E2"), 10, 100.0f, nullptr},
        {endx("1.0E7"), 10, 1e7f, nullptr},
        {endx("  -2.5e-1\t"), 10, -0.25f, nullptr},
        {endx("+5"), 10, 5.0f, nullptr},
        {endx("1d2"), 10, 0, "its end x (group 11) at line %d is not a number: \"1d2\""},
        {endx("100,5"), 10, 0, "its end x (group 11) at line %d is not a number: \"100,5\""},
        {endx("100abc"), 10, 0, "its end x (group 11) at line %d is not a number: \"100abc\""},
        {endx("abc"), 10, 0, "its end x (group 11) at line %d is not a number: \"abc\""},
        {endx(""), 10, 0, "its end x (group 11) at line %d is not a number: \"\""},
        {count("3e0"), 4, 4.0f, nullptr},
        {count("3.5"), 4, 0, "its vertex count (group 90) at line %d is not a whole number of 32 bits: \"3.5\""},
        {count("1e10"), 4, 0, "its vertex count (group 90) at line %d is not a whole number of 32 bits: \"1e10\""},
        {degree("2147483647"), 6, 0, "its degree (group 71) is 2147483647, not 1 to 31"},
    };
    const std::string head = layertable({"0"}) + pairs({{0, "SECTION"}, {2, "ENTITIES"}}) + line(50, 50, 60, 50);
    const std::string tail = pairs({{0, "ENDSEC"}, {0, "EOF"}});
    const int keywordline = (int)std::count(head.begin(), head.end(), '\n') + 2;
    testlog_capture log;
    size_t seen = 0;
    for (const Case &c : cases) {
        const std::string keyword = c.entity.substr(2, c.entity.find('\n', 2) - 2);
        SCOPED_TRACE(keyword + " " + c.entity.substr(0, 60));
        ASSERT_GE(load(head + c.entity + tail), 1);
        const std::string all = log.text(), logged = all.substr(seen);
        seen = all.size();
        if (!c.told) {
            ASSERT_EQ(calls.size(), 2u);
            EXPECT_FLOAT_EQ(calls[1].pts[3], c.x);
            EXPECT_EQ(logged.find("left out"), std::string::npos) << logged;
            continue;
        }
        EXPECT_EQ(calls.size(), 1u) << "made from a value the file does not hold";
        char why[256];
        snprintf(why, sizeof(why), c.told, keywordline + c.valueline);
        const std::string told = "msgbox seam: \"Error\" \"The drawing \"part.dxf\" is loaded without 1 entity that "
                                 "could not be made as written: the " +
                                 keyword + " at line " + std::to_string(keywordline) + ": " + why;
        EXPECT_NE(logged.find(told), std::string::npos) << logged;
    }
}

// A polyline's bulges take their samples from each arc's own size at the
// drawing's tolerance: an LWPOLYLINE of 2,048 vertices a unit apart, each
// bulge 1e6 (a near-whole turn of radius 250,000 on each chord), took the
// 2,048 samples of the cap on every segment, 4 million points and knots
// from 56 KB (14.7 s and 488 MB). Each arc's samples stay on it, and the
// chord between two leaves it by at most the tolerance's share of the
// larger of the drawing and the arc.
TEST_F(Dxf, BulgeSamplesComeFromEachArcsOwnSize)
{
    realfit = false;
    cfg_setf(cfg_dxftolerance, 0.0f);
    constexpr int vertices = 2048;
    std::string lw = pairs({{0, "LWPOLYLINE"}, {8, "0"}, {90, std::to_string(vertices)}, {70, "0"}});
    for (int i = 0; i < vertices; i++)
        lw += pairs({{10, std::to_string(i)}, {20, "0"}, {42, "1000000"}});
    ASSERT_EQ(load(layertable({"0"}) + entities(lw)), 1);
    // Fitted a piece at a time, each piece beginning where the last ended.
    ASSERT_FALSE(calls.empty());
    std::vector<float> pts = calls[0].pts;
    for (size_t i = 1; i < calls.size(); i++)
        pts.insert(pts.end(), calls[i].pts.begin() + 3, calls[i].pts.end());
    const size_t n = pts.size() / 3;
    EXPECT_LE(n, (size_t)vertices * 230) << "samples a segment past a whole turn's share";
    const double size = vertices - 1, share = calls[0].tolerance / size;
    // Segment k runs from x = k to k + 1; its centre lies below the chord.
    const double bulge = 1e6, half = 0.5, radius = half * (1 + bulge * bulge) / (2 * bulge);
    size_t at = 0;
    double worst = 0;
    for (int k = 0; k + 1 < vertices; k++) {
        ASSERT_LT(at, n);
        ASSERT_EQ(pts[3 * at], (float)k);
        const double cx = k + 0.5, cy = half * (1 - bulge * bulge) / (2 * bulge);
        for (size_t j = at + 1;; j++) {
            ASSERT_LT(j, n);
            const double mx = 0.5 * (pts[3 * (j - 1)] + pts[3 * j]) - cx, my = 0.5 * (pts[3 * (j - 1) + 1] + pts[3 * j + 1]) - cy;
            worst = std::max(worst, (radius - std::hypot(mx, my)) / std::max(size, 2 * radius));
            if (pts[3 * j] == (float)(k + 1) && pts[3 * j + 1] == 0.0f) {
                at = j;
                break;
            }
        }
    }
    EXPECT_LE(worst, share * 1.01) << "a chord leaves its arc by more than the tolerance's share";
}

// Finite numbers whose geometry no float holds: a bulge of 1e38, a LINE
// from x -3e38 to 3e38, and arcs, ellipses and splines reaching past what a
// layer's box can multiply. Each is left out and named like any entity that
// cannot be made as written, and the sound LINE and CIRCLE beside it are
// made into a path the window can box; one just within the reach is made.
TEST_F(Dxf, EntitiesReachingPastAFloatsRangeAreLeftOut)
{
    realfit = false;
    const std::string sound = line(0, 0, 10, 0) + pairs(dxf_circle);
    const dxf_pairs bulged = {{0, "LWPOLYLINE"}, {8, "0"}, {90, "2"}, {70, "0"}, {10, "0"}, {20, "0"}, {42, "1e38"},
                              {10, "1"}, {20, "0"}};
    struct Case {
        std::string entity;
        const char *told; // null when it is made
    };
    const Case cases[] = {
        {pairs(bulged), "the arc of its bulge 1e+38 (group 42) reaches past 1e+18 from the origin"},
        {pairs(with(with(dxf_line, 10, "-3e38"), 11, "3e38")), "its vertex at (-3e+38, 2) lies past 1e+18"},
        {pairs(with(dxf_circle, 40, "2e18")), "it reaches past 1e+18 from the origin"},
        {pairs(with(dxf_ellipse, 11, "9e17")), "it reaches past 1e+18 from the origin"},
        {pairs(with(dxf_spline, 20, "-5e20", 1)), "its control point at (1, -5e+20) lies past 1e+18"},
        {pairs(with(dxf_circle, 40, "9e17")), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entity.substr(0, 80));
        testlog_capture log;
        ASSERT_EQ(load(layertable({"0"}) + entities(sound + c.entity)), 1);
        EXPECT_EQ(log.contains("left out the "), c.told != nullptr) << log.text();
        if (c.told)
            EXPECT_TRUE(log.contains(c.told)) << log.text();
        EXPECT_EQ(paths[0]->cnum, c.told ? 2 : 3);
        layer_preparedpath prepared;
        EXPECT_TRUE(project_preparebox(paths[0], &prepared)) << "the window cannot box the drawing's layer";
        paths[0] = prepared.p;
        for (const float v : {prepared.box.minx, prepared.box.miny, prepared.box.maxx, prepared.box.maxy})
            EXPECT_TRUE(std::isfinite(v));
    }
}

// Weights pair with control points by position, before or after them.
TEST_F(Dxf, WeightsPairWithPointsByPosition)
{
    std::string knots = pairs({{40, "0"}, {40, "0"}, {40, "0"}, {40, "1"}, {40, "1"}, {40, "1"}});
    std::string before = pairs({{41, "1"}, {41, "5"}, {41, "1"}}) +
                         pairs({{10, "0"}, {20, "0"}, {10, "1"}, {20, "2"}, {10, "2"}, {20, "0"}});
    std::string after = pairs({{10, "0"}, {20, "0"}, {41, "1"}, {10, "1"}, {20, "2"}, {41, "5"}, {10, "2"}, {20, "0"}, {41, "1"}});
    std::vector<std::vector<float>> got;
    for (const std::string &body : {before, after}) {
        load(layertable({"0"}) + entities(pairs({{0, "SPLINE"}, {8, "0"}, {71, "2"}, {72, "6"}, {73, "3"}}) + knots + body));
        ASSERT_EQ(calls.size(), 1u);
        got.push_back(calls[0].pts);
    }
    EXPECT_EQ(got[0], got[1]);
    // The rational quadratic Bezier (0,0) (1,2) (2,0) with weights 1, 5, 1
    // passes (1, 5/3) at its middle parameter, which the 177 samples hit.
    ASSERT_EQ(got[0].size(), 3u * 177);
    EXPECT_NEAR(got[0][3 * 88], 1.0f, 1e-6);
    EXPECT_NEAR(got[0][3 * 88 + 1], 5.0f / 3.0f, 1e-6);
}

// A SPLINE's samples grow with the control points that give it, never with
// a ratio to an extent the rest of the drawing set. Ten cubic SPLINEs in a
// kilobyte, each of whose control points alternates an x alone and an x
// with its y, left the drawing's extent near 0 and their own 5 tall: each
// took 2^20 samples and their fit (25 s and 788 MB in all); they are left
// out and told. Whole, they take at most the 6 + 71 samples a control point
// of a spline spanning the whole drawing. A spline longer than a piece is
// fitted a piece at a time into one curve, and a quit ends it within.
TEST_F(Dxf, SplineSamplesGrowWithItsControlPointsAndAQuitEndsThem)
{
    realfit = false;
    auto splines = [](bool whole) {
        std::string body;
        for (int i = 0; i < 10; i++) {
            body += pairs({{0, "SPLINE"}, {8, "0"}, {71, "3"}, {72, "8"}, {73, "4"}});
            for (const char *k : {"0", "0", "0", "0", "1", "1", "1", "1"})
                body += pairs({{40, k}});
            for (int k = 0; k < 4; k++)
                body += k % 2 || whole ? pairs({{10, "0"}, {20, k % 2 ? "5" : "0"}}) : pairs({{10, "0"}});
        }
        return entities(body);
    };
    // Each sample list a fit is given, counted; a longer one than any
    // spline here asks for is refused at once, as a refused allocation.
    static int64_t longest, fitted;
    longest = fitted = 0;
    dxf_addcurve = [](path *p, int n, const float *verts, int closed, float) {
        longest = std::max<int64_t>(longest, n);
        fitted += n;
        return n > 4 * 77 ? -1 : addcurvepoly(p, n, verts, closed, 0);
    };
    testlog_capture log;
    const std::string damaged = splines(false);
    ASSERT_LT(damaged.size(), 1200u);
    sys_clearreason();
    EXPECT_EQ(load(damaged), 0);
    EXPECT_EQ(fitted, 0);
    EXPECT_NE(std::string(sys_reason("")).find("it holds nothing that could be made as written: the SPLINE at line 6: "
                                               "one of its points has no y"),
              std::string::npos)
        << sys_reason("");
    EXPECT_TRUE(std::string(sys_reason("")).ends_with(", and 9 more entities")) << sys_reason("");
    sys_clearreason();
    EXPECT_EQ(load(splines(true)), 1);
    EXPECT_EQ(paths[0]->cnum, 10);
    EXPECT_LE(longest, 4 * 77);
    EXPECT_LE(fitted, 10 * 4 * 77);

    // 1,800 control points zigzagging across a square, at the finest
    // tolerance: the most a control point asks, 138,000 samples, two pieces.
    cfg_setf(cfg_dxftolerance, 0.0f);
    dxf_addcurve = recordcall;
    std::string zigzag = pairs({{0, "SPLINE"}, {8, "0"}, {71, "1"}});
    for (int i = 0; i < 1802; i++)
        zigzag += pairs({{40, std::to_string(std::clamp(i - 1, 0, 1799))}});
    for (int i = 0; i < 1800; i++)
        zigzag += pairs({{10, std::to_string(i)}, {20, i % 2 ? "1799" : "0"}});
    ASSERT_EQ(load(entities(zigzag)), 1);
    ASSERT_EQ(calls.size(), 2u);
    size_t samples = 0;
    for (const fitcall &c : calls) {
        EXPECT_LE(c.pts.size(), 3u * 131072);
        samples += c.pts.size() / 3;
    }
    EXPECT_LE(samples, 1800u * 77);
    // Each piece begins where the one before ended: one curve, a knot a
    // sample.
    ASSERT_EQ(paths[0]->cnum, 1);
    EXPECT_EQ(paths[0]->knum, (int)samples - 1);
    const curve &c = paths[0]->curves[paths[0]->ctail];
    EXPECT_EQ(paths[0]->knots[c.tail].pos[0], 0.0f);
    EXPECT_EQ(paths[0]->knots[c.head].pos[0], 1799.0f);

    // The quit comes while the first piece is fitted (as its two ends): the
    // rest is neither sampled nor fitted.
    dxf_addcurve = [](path *p, int n, const float *verts, int closed, float) {
        calls.push_back({p, {}, closed, 0});
        longest = n;
        sys_quit = 1;
        const float ends[6] = {verts[0], verts[1], verts[2], verts[3 * n - 3], verts[3 * n - 2], verts[3 * n - 1]};
        return addcurvepoly(p, 2, ends, closed, 0);
    };
    calls.clear();
    EXPECT_EQ(load(entities(zigzag)), 0);
    sys_quit = 0;
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(longest, 131072) << "the quit waited for the whole spline";
}

// Counts far past 16 bits: many entities, long polylines, and chains that
// go on in a new one when full instead of dropping the rest of the layer.
TEST_F(Dxf, LargeCountsDoNotWrap)
{
    realfit = false;
    std::string many;
    for (int i = 0; i < 40000; i++)
        many += line(i, 0, i + 1, 0);
    testlog_capture log;
    load(layertable({"0"}) + entities(many));
    EXPECT_EQ(log.count("polyline chain overflow!!!"), 19);
    ASSERT_EQ(calls.size(), 20u);
    for (size_t i = 0; i < 19; i++)
        EXPECT_EQ(calls[i].pts.size() / 3, 2049u);
    EXPECT_EQ(calls[19].pts.size() / 3, 40000u - 19 * 2048 + 1);
    EXPECT_EQ(calls[19].pts[3 * 1088], 40000.0f);

    std::string lw = pairs({{0, "LWPOLYLINE"}, {8, "0"}, {90, "70000"}, {70, "0"}});
    for (int i = 0; i < 70000; i++)
        lw += pairs({{10, std::to_string(i % 1000)}, {20, std::to_string(i / 1000)}});
    load(layertable({"0"}) + entities(lw));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].pts.size(), 3u * 70000);
}

// A drawing of one point has no size; counts that divide by it stay bounded.
TEST_F(Dxf, OnePointDrawing)
{
    load(layertable({"0"}) +
         entities(pairs({{0, "LWPOLYLINE"}, {8, "0"}, {10, "3"}, {20, "3"}, {42, "1"}, {10, "3"}, {20, "3"}, {42, "1e+30"}, {10, "3"}, {20, "3"}}) +
                  pairs({{0, "CIRCLE"}, {8, "0"}, {10, "3"}, {20, "3"}, {40, "0"}}) +
                  pairs({{0, "ARC"}, {8, "0"}, {10, "3"}, {20, "3"}, {40, "0"}, {50, "0"}, {51, "7200"}})));
    for (const fitcall &f : calls) {
        EXPECT_LE(f.pts.size() / 3, 1000u);
        for (float v : f.pts)
            ASSERT_EQ(v == 3.0f || v == 0.0f, true);
    }
}

TEST_F(Dxf, LongLineIsCutNotFatal)
{
    std::string text = layertable({"0"}) + pairs({{0, "SECTION"}, {2, "ENTITIES"}}) + "999\n" + std::string(1000000, 'x') +
                       "\n" + line(0, 0, 1, 1) + "1\n" + std::string(1000000, '7') + "\n" + pairs({{0, "ENDSEC"}, {0, "EOF"}});
    load(text);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(Dxf, CombiningLayers)
{
    std::string three = layertable({"A", "B", "C"}) + entities(line(0, 0, 1, 0, "A") + line(0, 1, 1, 1, "B") + line(0, 2, 1, 2, "C"));
    struct Case {
        int projectlayers;
        const char *answer;
        int paths;
        const char *box;
    };
    const Case cases[] = {
        {62, "ok", 1, "sys_messagebox \"Combining DXF Geometry\""},
        {0, "yes", 1, "sys_messagebox \"Combine DXF Geometry\""},
        {0, "no", 3, "sys_messagebox \"Combine DXF Geometry\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        scoped_env answers;
        answers.set("KERFMILL_MSGBOX_ANSWERS", c.answer);
        numlayers = c.projectlayers;
        testlog_capture log;
        load(three);
        EXPECT_EQ(count, c.paths);
        EXPECT_TRUE(log.contains(c.box));
        int curves = 0;
        for (int i = 0; i < count; i++)
            curves += paths[i]->cnum;
        EXPECT_EQ(curves, 3);
    }
}

// The settings are read clamped to 0..1.
TEST_F(Dxf, SettingsAreClamped)
{
    const std::string text = layertable({"0"}) + entities(line(0, 0, 10, 0) + line(0, 5, 10, 5));
    struct Case {
        float setting;
        double factor; // of the size 10
    };
    const Case cases[] = {{7.0f, 0.0002}, {-3.0f, 0.00005}, {std::nanf(""), 0.00005}, {1.0f, 0.0002}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting);
        cfg_setf(cfg_dxftolerance, c.setting);
        cfg_setf(cfg_dxfautojoin, c.setting);
        load(text);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_NEAR(calls[0].tolerance, 10 * c.factor, 1e-9);
        EXPECT_EQ(paths[0]->cnum, 2); // ends 5 apart never join
    }
}

// admesh writes a mesh as 3DFACEs, none of which this reader keeps.
TEST_F(Dxf, AdmeshDxfHasNoPaths)
{
    // A tetrahedron.
    const char *faces[4][3] = {{"0 0 0", "0 1 0", "1 0 0"}, {"0 0 0", "1 0 0", "0 0 1"},
                               {"0 0 0", "0 0 1", "0 1 0"}, {"1 0 0", "0 1 0", "0 0 1"}};
    std::string stl = "solid t\n";
    for (const auto &f : faces)
        stl += std::string("facet normal 0 0 0\nouter loop\nvertex ") + f[0] + "\nvertex " + f[1] + "\nvertex " + f[2] +
               "\nendloop\nendfacet\n";
    std::ofstream(dir.at("t.stl")) << stl << "endsolid t\n";
    ASSERT_EQ(testchild_run({"admesh", "--write-dxf=" + dir.at("t.dxf"), dir.at("t.stl")}, 60, "/dev/null"), 0);
    testlog_capture log;
    EXPECT_EQ(sys_loadDXF(dir.at("t.dxf").c_str(), paths), 0);
    EXPECT_TRUE(log.contains("parsed dxf:"));
    EXPECT_EQ(calls.size(), 0u);
}

TEST_F(Dxf, AutoJoinClosesAndJoinsCurves)
{
    cfg_setf(cfg_dxfautojoin, 1.0f);
    // Two arcs of a circle's halves: their ends meet, and the joined curve's
    // own ends meet too.
    testlog_capture log;
    load(layertable({"0"}) + entities(pairs({{0, "ARC"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "5"}, {50, "0"}, {51, "180"}}) +
                                      pairs({{0, "ARC"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "5"}, {50, "180"}, {51, "360"}})));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(paths[0]->cnum, 1);
    int c = paths[0]->ctail;
    EXPECT_EQ(paths[0]->curves[c].closed, 1);
    EXPECT_TRUE(log.contains("...closed path["));
}

std::string scan_num(double v)
{
    char b[32];
    snprintf(b, sizeof(b), "%.4f", v);
    return b;
}

// Lines, circles, arcs and closed polylines on three declared layers:
// about 6,000 lines, every value a token.
std::string scan_drawing()
{
    std::string body;
    for (int i = 0; i < 80; i++) {
        const double x = 7.0 * (i % 10), y = 7.0 * (i / 10);
        body += pairs({{0, "LINE"}, {8, "WALLS"}, {10, scan_num(x)}, {20, scan_num(y)}, {11, scan_num(x + 5)},
                       {21, scan_num(y + 0.5 * (i % 3))}});
        body += pairs({{0, "CIRCLE"}, {8, "HOLES"}, {10, scan_num(x + 2)}, {20, scan_num(y + 3)},
                       {40, scan_num(0.5 + 0.1 * (i % 7))}});
        body += pairs({{0, "ARC"}, {8, "HOLES"}, {10, scan_num(x + 4)}, {20, scan_num(y + 4)}, {40, "1.25"},
                       {50, scan_num(10 * (i % 9))}, {51, scan_num(200 + 10 * (i % 5))}});
        body += pairs({{0, "LWPOLYLINE"}, {8, "PARTS"}, {90, "4"}, {70, "1"}});
        const double corners[4][2] = {{0, 0}, {3, 0}, {3, 2}, {0, 2}};
        for (const auto &c : corners)
            body += pairs({{10, scan_num(x + c[0])}, {20, scan_num(y - 10 - c[1])}});
    }
    return layertable({"WALLS", "HOLES", "PARTS"}) + entities(body);
}

// What the load job makes of the drawing, as bytes; the paths freed.
std::string scan_readdrawing(const std::string &file)
{
    path *paths[dxf_maxlayers] = {};
    dxf_readend end;
    const int count = dxf_readfile(file.c_str(), paths, &end);
    std::string b = drawingbytes(paths, count) + "/" + std::to_string(end.layers) + "/" +
                    std::to_string(end.stopline);
    for (int i = 0; i < count; i++)
        path_free(paths[i]);
    return b;
}

// A quad grid written as an OBJ: 1,600 vertices, 1,521 faces.
std::string scan_obj()
{
    std::string s = "# grid\no grid\n";
    const int n = 40;
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++)
            s += "v " + scan_num(i) + " " + scan_num(j) + " " + scan_num(0.01 * ((i * j) % 17)) + "\n";
    for (int j = 0; j + 1 < n; j++)
        for (int i = 0; i + 1 < n; i++) {
            const int a = j * n + i + 1;
            s += "f " + std::to_string(a) + "/1 " + std::to_string(a + 1) + "/2 " + std::to_string(a + n + 1) +
                 "/3 " + std::to_string(a + n) + "/4\n";
        }
    return s;
}

// The tutorials' folder: an index and six scripts of 30 steps.
void scan_writetutorials(const std::filesystem::path &dir)
{
    std::ofstream index(dir / "index.txt", std::ios::binary);
    for (int t = 0; t < 6; t++) {
        const std::string name = "tut" + std::to_string(t) + ".txt";
        index << "\"" << name << "\" // script " << t << "\n";
        std::ofstream script(dir / name, std::ios::binary);
        script << "\"Tutorial " << t << "\"\n\"What tutorial " << t << " shows\"\n\"project" << t << ".kfm\"\n";
        for (int i = 0; i < 30; i++)
            script << "\"Step " << i << " of " << t << "\" \"Then press the button\" toolbar_button" << i
                   << " 0 // step " << i << "\n";
    }
}

std::string scan_tutorials()
{
    tut_freeall();
    std::string b = std::to_string(tut_count) + ":";
    for (int i = 0; i < tut_count; i++) {
        const tut_script &s = tut_scripts[i];
        b += std::string(s.name ? s.name : "-") + "|" + (s.description ? s.description : "-") + "|" +
             (s.project ? s.project : "-") + "|" + std::to_string(s.stepcount) + "|";
        for (int k = 0; k < s.stepcount; k++)
            for (const char *t : {s.steps[k].text1, s.steps[k].text2, s.steps[k].element, s.steps[k].image})
                b += std::string(t ? t : "-") + ";";
    }
    return b;
}

const char *const scan_postvars[] = {"ScanUnits", "ScanRapid", "ScanFeed", "ScanHome", "ScanHost", "ScanMark"};

// A post of 600 assignments with comments: the last of each stays.
std::string scan_post()
{
    std::string s = "// a post-processor of many lines\r\n";
    for (int i = 0; i < 100; i++) {
        s += "ScanUnits \"mm" + std::to_string(i) + "\" // units\r\n";
        s += "ScanRapid \"G0 X[X] Y[Y]\"\r\n";
        s += "ScanFeed " + scan_num(100 + i) + "\r\n";
        s += "ScanHome '" + scan_num(i) + " -2.5 " + scan_num(0.5 * i) + "'\r\n";
        s += "ScanHost @192.168.1." + std::to_string(1 + i) + ":80" + std::to_string(i % 10) + "\r\n";
        s += "ScanMark %\r\n";
    }
    return s;
}

std::string scan_runpost()
{
    const int ok = script_run();
    std::string b = std::to_string(ok) + ":";
    for (const char *name : scan_postvars) {
        const var_variable &v = var_variables[var_find(name)];
        b += std::to_string(v.type) + "," + std::to_string(v.count) + ",";
        if (v.type == var_numbers)
            b.append((const char *)v.numbers, sizeof(float) * (size_t)v.count);
        else if (v.type == var_address)
            b.append((const char *)&v.address, sizeof(v.address));
        else
            b += v.text;
        b += ";";
    }
    return b;
}

// A newer version declined: what the reply held is what is remembered.
std::string scan_updatereply()
{
    static const std::string reply = "'1 87' \"Update Available\" \"Changes in this version...\"";
    cfg_seti(cfg_declinedmajor, 0);
    cfg_seti(cfg_declinedminor, 0);
    update_state.manual = 0;
    const int ok = parse_version((uint32_t)reply.size(), (const uint8_t *)reply.data());
    return std::to_string(ok) + ":" + std::to_string(cfg_geti(cfg_declinedmajor)) + "." +
           std::to_string(cfg_geti(cfg_declinedminor));
}

std::string scan_loadmodel(const std::string &text)
{
    model_readend end;
    const int slot = model_loadbuffer("grid.obj", text.c_str(), (int32_t)text.size(), &end);
    if (slot < 0)
        return "refused";
    const model &m = models[slot];
    std::string b = std::to_string(m.num_verts) + "," + std::to_string(m.num_faces) + "," +
                    std::to_string(end.stopline) + ":";
    b.append((const char *)&m.verts[0], sizeof(float) * 3 * m.num_verts);
    b.append((const char *)&m.faces[0], sizeof(model_face) * m.num_faces);
    mdl_free(slot);
    return b;
}

// What the window's scans need beside the drawing's read, set up for one
// test and put back after it: the locks start-up makes, the tutorials'
// folder, a configuration file of the test's own, the post-processor and
// its variables.
struct scan_window {
    const char *savedfolder = tut_folder;
    char savedconfig[sizeof(sys_configpath)];
    std::vector<var_variable> savedvars{var_variables, var_variables + var_max};
    int32_t savedcount = var_count;
    std::string tutorials;

    explicit scan_window(const testfolder &dir)
    {
        workerpool_makelocks();
        plat_seamreset();
        tutorials = dir.at("tuts");
        std::filesystem::create_directories(tutorials);
        scan_writetutorials(tutorials);
        tut_folder = tutorials.c_str();
        memcpy(savedconfig, sys_configpath, sizeof(savedconfig));
        snprintf(sys_configpath, sizeof(sys_configpath), "%s", dir.at("config.dat").c_str());
        std::ofstream(dir.at("post.txt"), std::ios::binary) << scan_post();
        EXPECT_EQ(cfg_settext(cfg_postpath, dir.at("post.txt").c_str()), 1);
        for (const char *name : scan_postvars)
            EXPECT_GE(var_new(name), 0);
    }
    ~scan_window()
    {
        tut_freerecords();
        tut_folder = savedfolder;
        memcpy(sys_configpath, savedconfig, sizeof(savedconfig));
        std::copy(savedvars.begin(), savedvars.end(), var_variables);
        var_count = savedcount;
        plat_seamreset();
        workerpool_droplocks();
    }
};

// Text read on a worker beside the window's own text reads: the drawing is
// read three times by the load job's call on a thread of its own while the
// window loads a model, reloads the tutorials, compiles the post-processor
// or reads the update reply again and again beside it. Every result, of
// either, is the one each gives alone (under ThreadSanitizer, without a
// report).
TEST_F(Dxf, ReadOnAWorkerBesideEachScanOfTheWindow)
{
    realfit = false;
    scan_window window(dir);
    const std::string file = dir.at("floor.dxf");
    std::ofstream(file, std::ios::binary) << scan_drawing();
    const std::string obj = scan_obj();
    struct Case {
        const char *what;
        std::function<std::string()> scan;
    };
    const Case cases[] = {
        {"an OBJ model loaded", [&] { return scan_loadmodel(obj); }},
        {"the tutorials reloaded", scan_tutorials},
        {"the post-processor compiled", scan_runpost},
        {"the update reply read", scan_updatereply},
    };
    const std::string drawing = scan_readdrawing(file);
    ASSERT_GT(drawing.size(), 1000u);
    ASSERT_EQ(drawing.substr(0, 2), "3:");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string alone = c.scan();
        ASSERT_GT(alone.size(), 4u);
        constexpr int reads = 3;
        std::vector<std::string> beside;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            for (int i = 0; i < reads; i++)
                beside.push_back(scan_readdrawing(file));
            done = true;
        });
        int scans = 0, differ = 0;
        do {
            differ += c.scan() != alone;
            scans++;
        } while (!done.load());
        worker.join();
        EXPECT_EQ(differ, 0) << "of " << scans << " scans";
        for (int i = 0; i < reads; i++)
            EXPECT_TRUE(beside[i] == drawing) << "drawing read " << i << " differs";
    }
}

} // namespace
