// Entries under a low rapid height, read from the written program by rs274:
// every generator that enters its cuts by ramp or helix, run with a rapid
// height under the entries' usual start (1 mm above the stock) or under the
// top itself. No feed may climb above the rapid height (the entry starts at
// it, not above), and the carve simulator, fed rs274's moves in order, finds
// no plunge that ends inside the stock left.
#include "engagefixture.h"
#include "gcodetest.h"
#include "pathsfixture.h"
#include "sys/config.h"

#include <bit>
#include <future>
#include <iterator>
#include <span>

namespace {
// One run of the table: a generator, its entry, its flags beyond the
// fixture's and whether its plunges are judged against the stock (the line
// generators' are not: they enter lower levels beside stock at any rapid
// height).
struct entryrun {
    const engagefix_gen *gen;
    int entry;
    uint32_t flags;
    bool judged;
};

// A run written into its case's program: its name (the operation's
// comment), its rapid height in millimetres and whether its plunges are
// judged.
struct entrywritten {
    std::string name;
    double rapidz;
    bool judged;
};

// A case's program while rs274 reads it, with what its runs are judged by.
struct entryprogram {
    std::string what;
    std::vector<entrywritten> written;
    carve_canvas canvas;
    carve_tool tool;
    std::future<rs274_result> read;
};

// Each run of the program by rs274: no feed climbs above its rapid height,
// and a judged run's plunges end above the stock left.
void entry_check(entryprogram &p, double step)
{
    const double mm = 25.4;
    const rs274_result run = p.read.get();
    ASSERT_EQ(run.status, 0) << p.what << "\n" << run.canon;
    ASSERT_EQ(run.metric, 1) << p.what;
    // Where each run's moves begin: at its own comment, in the order written.
    std::vector<size_t> begins;
    for (const rs274_comment &k : run.comments)
        if (begins.size() < p.written.size() && k.text == p.written[begins.size()].name)
            begins.push_back(k.move);
    ASSERT_EQ(begins.size(), p.written.size()) << p.what;
    begins.push_back(run.moves.size());
    for (size_t w = 0; w < p.written.size(); w++) {
        const entrywritten &e = p.written[w];
        const std::span<const rs274_move> made(run.moves.data() + begins[w], begins[w + 1] - begins[w]);
        int climbs = 0;
        double highest = -1e9;
        for (const rs274_move &m : made)
            if (m.feed && m.end[2] > e.rapidz + step) {
                climbs++;
                highest = std::max(highest, m.end[2]);
            }
        EXPECT_EQ(climbs, 0) << e.name << ": feeds end up to " << highest - e.rapidz << " mm above the rapid height";
        if (e.judged) {
            const engagefix_plunges j =
                engagefix_judge(gcodetest_carvemoves(made, mm), p.canvas, p.tool, engage_slope, 0.01);
            EXPECT_EQ(j.into, 0) << e.name << ": " << engagefix_describe(j);
        }
    }
}
} // namespace

class EntryGcode : public GcodeTest<PathsTest> {};

// The runs of one case are written as the operations of one program, read
// by rs274 while the next case's runs are generated: its start costs more
// than reading a run's moves. Each operation's comment names its run, and
// its moves are those up to the next run's comment.
TEST_F(EntryGcode, NoFeedClimbsAboveTheRapidHeight)
{
    const double mm = 25.4;
    std::vector<entryrun> runs;
    for (const engagefix_gen &g : engagefix_gens)
        for (int entry : {1, 2})
            runs.push_back({&g, entry, 0, true});
    for (const engagefix_rampgen &r : engagefix_rampgens)
        runs.push_back({&r.gen, 1, r.flags, false});
    // Above the top by less than the entries' 1 mm: the entry starts at the
    // rapid height. Below the top, where the rapids themselves run through
    // the stock as asked: the entry still starts at the rapid height and
    // ramps down from there, so only the climb is judged.
    const struct {
        float rapid;
        bool judged;
    } heights[] = {{0.02f, true}, {-0.03f, false}};
    cfg_setf(cfg_trochoidstep, 10.0f);
    testlog_capture log;
    entryprogram reading; // the case before, while rs274 reads it
    for (size_t ci = 0; ci < std::size(engagefix_cases); ci++) {
        const engagefix_case &c = engagefix_cases[ci];
        carve_settool(c.tool);
        usecanvas(carve_makecanvas(64, 64, engagefix_size, engagefix_frac, c.relief.height));
        if (slot < 0)
            ASSERT_NO_FATAL_FAILURE(addlayer());
        ASSERT_NO_FATAL_FAILURE(gcodetest_begin());
        entryprogram next{std::string(c.tool.name) + ", " + c.relief.name, {}, canvas, {}, {}};
        for (const entryrun &r : runs)
            for (const auto &h : heights) {
                resetop();
                engagefix_setop(op, r.gen->type, r.gen->aux, r.gen->edge, r.entry);
                op.flags |= r.flags, op.z_safe = h.rapid;
                if (op.type == 12)
                    memcpy(&op.aux[0], &uid, sizeof(uid));
                const std::string name = std::string(r.gen->name) + ", " + next.what +
                                         (r.entry == 1 ? ", ramp" : ", helix") + ", rapid " +
                                         std::to_string(h.rapid);
                ASSERT_TRUE(rungenerator(nullptr, 120.0)) << name;
                ASSERT_GE(op.toolpath, 0) << name << "\n" << log.text();
                // An entry held to the rapid height starts where the rapid
                // ends: no feed of no length between them.
                const std::vector<carve_point> moves = carve_frommoves(op.toolpath);
                int idle = 0;
                for (size_t k = 1; k < moves.size(); k++)
                    idle += moves[k - 1].kind == carve_point::rapid && moves[k].kind == carve_point::feed &&
                            moves[k].x == moves[k - 1].x && moves[k].y == moves[k - 1].y &&
                            moves[k].z == moves[k - 1].z;
                EXPECT_EQ(idle, 0) << name << ": entry feeds of no length after the rapid";
                gcodetest_publish(op);
                // Each operation written as if alone: from the machine's
                // origin, as a program of its own starts.
                const float nowhere[3] = {0, 0, 0};
                const int once[2] = {1, 1};
                float pos[3] = {0, 0, 0}, second[3] = {0, 0, 0};
                ASSERT_GT(cam_writeoperation(name.c_str(), 0, nowhere, once, nowhere, pos, second), 0) << name;
                next.written.push_back({name, h.rapid * mm, h.judged && r.judged});
                next.tool = carve_toolof(1, op.z_max);
                toolpath_free(op.toolpath);
                cam_ops[0].toolpath = -1;
            }
        const std::string program = (dir / ("entry" + std::to_string(ci) + ".ngc")).string();
        ASSERT_GT(cnc_end(program.c_str()), 0) << next.what;
        next.read = std::async(std::launch::async, [program] { return rs274_run(program, 300); });
        if (reading.read.valid())
            ASSERT_NO_FATAL_FAILURE(entry_check(reading, gcodetest_resolution()));
        reading = std::move(next);
    }
    ASSERT_NO_FATAL_FAILURE(entry_check(reading, gcodetest_resolution()));
}

// A profile over tabs is entered afresh on every level below the tab top:
// the tool lifts, and comes down again where it stands. A move to where
// the tool already is gives the machine nothing to do, and no program
// carries one. Read by rs274, metric and inch projects, every entry.
TEST_F(EntryGcode, TabbedProfileHasNoMoveOfNoLength)
{
    const auto halves = [](uint32_t lo, uint32_t hi) { return std::bit_cast<float>(lo | hi << 16); };
    const auto part = [](double u, double v) {
        const bool rect = u > 0.15 && u < 0.45 && v > 0.3 && v < 0.7;
        return rect || std::hypot(u - 0.7, v - 0.5) < 0.15 ? 1.0 : 0.0;
    };
    testlog_capture log;
    for (const bool metric : {false, true})
        for (int entry : {0, 1, 2}) {
            const std::string name = std::string(metric ? "metric" : "inch") + ", entry " + std::to_string(entry);
            const float unit = metric ? 25.4f : 1.0f;
            const float size[3] = {2 * unit, 2 * unit, 0.5f * unit}, frac[3] = {0, 0, 1};
            project.units = metric ? 2 : 1;
            project.scale = 1.0f / unit;
            canvas = carve_makecanvas(128, 128, size, frac, part);
            setcanvas(canvas.field, canvas.w, canvas.h, canvas.size, canvas.frac, project.scale);
            carve_settool(engagefix_flat);
            resetop();
            op.type = 8, op.entry = entry, op.dir = 2;
            op.aux[0] = 0.25f * unit;
            // Tabs 0.1 in long every 0.3 in, 0.15 in high; the codes are in inches.
            op.aux[1] = halves(0, 819), op.aux[2] = halves(6554, 19661);
            op.stock = 0.5f * engagefix_flat.flutediameter * unit;
            op.z_doc = 0.1f * unit, op.z_max = 0.3f * unit, op.z_safe = 0.1f * unit;
            op.flags = camop_anydoc | camop_linkcuts;
            ASSERT_TRUE(rungenerator(nullptr, 120.0)) << name;
            ASSERT_GE(op.toolpath, 0) << name << "\n" << log.text();
            const std::vector<carve_point> moves = carve_frommoves(op.toolpath);
            EXPECT_EQ(carve_zeromoves(moves), 0) << name << ": of " << moves.size() << " compiled moves";
            gcodetest_publish(op);
            const std::string program = (dir / "tabs.ngc").string();
            ASSERT_NO_FATAL_FAILURE(gcodetest_write(program, name.c_str(), "LinuxCNC (mm)", project.units));
            const rs274_result run = rs274_run(program);
            ASSERT_EQ(run.status, 0) << name << "\n" << run.canon;
            int idle = 0;
            for (size_t k = 1; k < run.moves.size(); k++)
                idle += run.moves[k].end[0] == run.moves[k - 1].end[0] &&
                        run.moves[k].end[1] == run.moves[k - 1].end[1] &&
                        run.moves[k].end[2] == run.moves[k - 1].end[2];
            EXPECT_EQ(idle, 0) << name << ": of " << run.moves.size() << " moves in the program";
            EXPECT_GT(log.count("tabulated"), 0) << name;
            toolpath_free(op.toolpath);
            cam_ops[0].toolpath = -1;
        }
}
