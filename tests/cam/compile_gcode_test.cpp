// The run-time estimate against the program it estimates: every generator's
// toolpath, cut from the input it needs (raised blocks, strokes, round holes
// or a paths-layer), is written through a shipped post and read back by
// rs274, and the time of rs274's moves, summed here (each feed move's length
// at the rate in force, each traverse by the acceleration model the program
// states: accelerate, cruise, brake), must match the estimate within 5%.
#include "cam/compile.h"
#include "cam/tessellate.h"
#include "gcodetest.h"
#include "pathsfixture.h"
#include "sys/config.h"
#include "teststock.h"
#include "workerpool.h"

#include <bit>
#include <cmath>

namespace {

// Round holes a 1/4 in drill fits, in a flat top: the drilling input.
double holes(double u, double v)
{
    const double p = 2.0 / 64, r = 0.125, at[3][2] = {{0.3, 0.3}, {0.7, 0.4}, {0.5, 0.75}};
    double f = 1.0;
    for (const auto &h : at)
        f = std::min(f, std::clamp((std::hypot(u - h[0], v - h[1]) * 2.0 - r) / p + 0.5, 0.0, 1.0));
    return f;
}

// Raised strokes clear of the edges: the medial axis's input.
double strokes(double u, double v)
{
    const bool across = std::fabs(v - 0.3) < 0.04 && std::fabs(u - 0.5) < 0.3;
    const bool up = (std::fabs(u - 0.3) < 0.04 || std::fabs(u - 0.7) < 0.05) && v > 0.45 && v < 0.85;
    return across || up ? 1.0 : 0.0;
}

const carve_toolcase flat = {"flat 1/8", tool_cylinder, 0.125f, 1.0f, 0.0f};
const carve_toolcase vee = {"V 90deg 1/4", tool_vbit, 0.25f, 0.0f, 90.0f};
const carve_toolcase drill = {"drill 1/4", tool_cylinder, 0.25f, 1.0f, 0.0f};

struct timedgen {
    const char *name;
    int type;
    float aux[3];
    int entry;
    uint32_t flags;
    bool edge = false; // profiling offset by the cutter's radius
    // The input and the cutter, where the raised blocks and a 1/8 in flat
    // end will not do.
    double (*relief)(double, double) = carve_blocks;
    carve_toolcase tool = flat;
    bool layer = false; // cuts the paths-layer: its uid in aux[0]
    float feed = 80;    // inch a minute
    float doc = 0.15f;  // depth of a level: the whole depth makes one finishing pass
};

const uint32_t profiling_width = 10362u;
const uint32_t tess_aux0 = tess_hexagons | 2u << 16, tess_aux1 = 3u | 2u << 16;

const timedgen gens[] = {
    {"parallel", 1, {30, 0, 0}, 1, camop_sortpaths},
    {"chevron", 2, {25, 0.3f, 0.2f}, 0, 0},
    {"spiral", 3, {0.1f, -0.05f, 0}, 1, camop_sortpaths},
    {"labyrinth", 4, {0, 2, 0}, 1, camop_sortpaths},
    {"stippling", 5, {0, 0.06f, 0.18f}, 0, 0, false, carve_blocks, vee},
    {"medial axis", 6, {0.25f, 0, 0}, 0, 0, false, strokes, vee},
    {"offset", 7, {0, 0, 0}, 2, 0},
    {"profiling", 8, {0.25f, std::bit_cast<float>(profiling_width), 0}, 1, 0, true},
    {"conformal", 9, {30, 1.5f, 0}, 1, camop_sortpaths},
    {"pocketing", 10, {0.25f, 0, 0}, 2, 0},
    {"dithered stippling", 11, {0.5f, 0.5f, 0.5f}, 0, 0, false, carve_blocks, vee},
    {"paths", 12, {0, std::bit_cast<float>(pathscut_surface | pathscut_cutter), 0}, 1, 0, false, carve_blocks, flat,
     true},
    {"tessellated", 13, {std::bit_cast<float>(tess_aux0), std::bit_cast<float>(tess_aux1), 0.05f}, 1, 0},
    {"trochoidal", 14, {0, 0, 0}, 2, 0},
    {"trochoidal 2D", 15, {0.25f, 0, 0}, 1, 0},
    {"drilling", 16, {0.25f, 0.05f, 0}, 0, 0, false, holes, drill},
    {"vertical profile", 17, {0.25f, 0, 0}, 0, 0},
    // One finishing pass at feeds around the post's ceiling (10,000 mm a
    // minute, 394 inch): above it the program runs at the ceiling.
    {"parallel finishing 300", 1, {30, 0, 0}, 1, camop_sortpaths, false, dome, flat, false, 300, 1.0f},
    {"parallel finishing 600", 1, {30, 0, 0}, 1, camop_sortpaths, false, dome, flat, false, 600, 1.0f},
};

// Seconds of one traverse of len at top speed v with acceleration a: up to
// speed, cruise, down again; a short one never reaches v.
double traverse(double len, double v, double a)
{
    if (v <= 0)
        return 0;
    if (a <= 0)
        return len / v;
    const double t = v / a, d = 0.5 * a * t * t;
    return len <= 2 * d ? 2 * std::sqrt(len / a) : (len - 2 * d) / v + 2 * t;
}

// Seconds of rs274's moves: feeds at their rate (per minute), traverses at
// rapid (per minute) with accel (per second squared).
double programtime(const std::vector<rs274_move> &moves, double rapid, double accel)
{
    double at[3] = {0, 0, 0}, total = 0;
    for (const rs274_move &m : moves) {
        const double len = std::hypot(m.end[0] - at[0], m.end[1] - at[1], m.end[2] - at[2]);
        if (m.feed)
            total += m.rate > 0 ? len / m.rate * 60.0 : 0.0;
        else
            total += traverse(len, rapid / 60.0, accel);
        for (int a = 0; a < 3; a++)
            at[a] = m.end[a];
    }
    return total;
}

} // namespace

class EtaGcode : public GcodeTest<PathsTest> {};

TEST_F(EtaGcode, EstimateMatchesTheProgramsMoves)
{
    cfg_setf(cfg_trochoidstep, 10.0f);
    // As the program starts up: 100 inch a minute, 25 inch per second squared.
    cfg_setf(cfg_rapidfeed, 100.0f);
    cfg_setf(cfg_rapidaccel, 25.0f);
    const double mm = 25.4;
    const double rapid = cfg_getf(cfg_rapidfeed) * mm, accel = cfg_getf(cfg_rapidaccel) * mm;
    ASSERT_GT(rapid, 0);
    // The post is loaded before the toolpaths are made, as the export
    // dialog loads it: the estimates time feeds at the rates it writes.
    ASSERT_EQ(cfg_settext(cfg_postpath, "posts/LinuxCNC (mm).txt"), 1);
    ASSERT_EQ(cnc_loadpost(), 1);
    testlog_capture log;
    for (const timedgen &g : gens) {
        usecanvas(carve_makecanvas(64, 64, canvas_size, canvas_frac, g.relief));
        carve_settool(g.tool);
        if (slot < 0)
            ASSERT_NO_FATAL_FAILURE(addlayer());
        resetop();
        op.type = g.type;
        op.step = 0.06f, op.z_max = 0.4f, op.z_doc = g.doc, op.z_min = 0.0f;
        op.flags = camop_anydoc | camop_linkcuts | g.flags, op.entry = g.entry, op.dir = 2;
        op.engagefeed = 15, op.feed = g.feed;
        memcpy(op.aux, g.aux, sizeof(op.aux));
        if (g.layer)
            memcpy(&op.aux[0], &uid, sizeof(uid));
        if (g.edge)
            op.stock = 0.5f * cam_tools[0].flutediameter;
        ASSERT_TRUE(rungenerator(nullptr, 120.0)) << g.name;
        ASSERT_GE(op.toolpath, 0) << g.name << "\n" << log.text();
        gcodetest_publish(op);
        const std::string program = (dir / "eta.ngc").string();
        ASSERT_NO_FATAL_FAILURE(gcodetest_write(program, g.name));
        const rs274_result run = rs274_run(program);
        ASSERT_EQ(run.status, 0) << g.name << "\n" << run.canon;
        ASSERT_EQ(run.metric, 1) << g.name;
        const double seconds = programtime(run.moves, rapid, accel);
        ASSERT_GT(seconds, 0) << g.name;
        EXPECT_NEAR(op.eta / seconds, 1.0, 0.05) << g.name << ": estimated " << op.eta << " s, the program takes "
                                                  << seconds << " s";
        toolpath_free(op.toolpath);
        cam_ops[0].toolpath = -1;
    }
}

// The estimate times the feeds at the rates of the post the export would
// use, whether or not an export has loaded it yet: made by the generation
// the window queues, before any export dialog opened, it equals the one the
// dialog makes when it loads the post, and both lie within 5% of the
// program's own time. A post whose feed ceiling (6,000 mm a minute) no
// shipped post has, a finishing pass fed far above it; inch and metric
// projects.
class EtaQueued : public EtaGcode {
protected:
    static void SetUpTestSuite() { workerpool_start(1); }
    static void TearDownTestSuite() { workerpool_stop(); }
};

TEST_F(EtaQueued, EstimateFollowsThePostBeforeAnyExport)
{
    cfg_setf(cfg_rapidfeed, 100.0f);
    cfg_setf(cfg_rapidaccel, 25.0f);
    const double mm = 25.4;
    const double rapid = cfg_getf(cfg_rapidfeed) * mm, accel = cfg_getf(cfg_rapidaccel) * mm;
    std::ifstream in("posts/LinuxCNC (mm).txt");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    ASSERT_NE(text.find("FeedMax 10000"), std::string::npos);
    text.replace(text.find("FeedMax 10000"), 13, "FeedMax 6000");
    const std::string post = (dir / "slow.txt").string();
    std::ofstream(post) << text;
    ASSERT_EQ(cfg_settext(cfg_postpath, post.c_str()), 1);
    carve_settool(flat);
    testlog_capture log;
    for (const bool metric : {false, true}) {
        const std::string name = metric ? "metric" : "inch";
        const float unit = metric ? 25.4f : 1.0f;
        resetop();
        op.type = 1, op.entry = 1, op.dir = 2, op.aux[0] = 30;
        op.step = 0.06f * unit, op.z_max = 0.4f * unit, op.z_doc = 1.0f * unit, op.z_safe = 0.1f * unit;
        op.flags = camop_anydoc | camop_linkcuts | camop_sortpaths;
        op.engagefeed = (int32_t)(15 * unit), op.feed = (int32_t)(600 * unit);
        project.units = metric ? 2 : 1;
        project.scale = 1.0f / unit;
        // Queued as the window queues it; the canvas composed after.
        ASSERT_GE(camop_queue(&op, 0), 0) << name;
        const float size[3] = {canvas_size[0] * unit, canvas_size[1] * unit, canvas_size[2] * unit};
        canvas = carve_makecanvas(64, 64, size, canvas_frac, dome);
        setcanvas(canvas.field, canvas.w, canvas.h, canvas.size, canvas.frac, project.scale);
        ASSERT_TRUE(waitidle(120.0)) << name;
        ASSERT_GE(op.toolpath, 0) << name << "\n" << log.text();
        const float before = op.eta;
        // As the export dialog opens: the post loaded, every operation
        // estimated again.
        camop &rec = gcodetest_publish(op);
        rec.eta = 0.0f;
        ASSERT_EQ(cnc_loadpost(), 1);
        cam_estimateops();
        EXPECT_NEAR(before / rec.eta, 1.0, 1e-4) << name << ": estimated " << before << " s before the export, "
                                                 << rec.eta << " s after";
        const std::string program = (dir / "eta.ngc").string();
        ASSERT_EQ(cnc_begin("slow", project.units), 1);
        const float nowhere[3] = {0, 0, 0};
        const int once[2] = {1, 1};
        float pos[3] = {0, 0, 0}, second[3] = {0, 0, 0};
        ASSERT_GT(cam_writeoperation(name.c_str(), 0, nowhere, once, nowhere, pos, second), 0) << name;
        ASSERT_GT(cnc_end(program.c_str()), 0) << name;
        const rs274_result run = rs274_run(program);
        ASSERT_EQ(run.status, 0) << name << "\n" << run.canon;
        const double seconds = programtime(run.moves, rapid, accel);
        EXPECT_NEAR(before / seconds, 1.0, 0.05) << name << ": estimated " << before << " s, the program takes "
                                                 << seconds << " s";
        toolpath_free(op.toolpath);
        cam_ops[0].toolpath = -1;
        cam_ops[0].type = 0;
    }
}
