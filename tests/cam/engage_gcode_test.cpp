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
} // namespace

class EntryGcode : public GcodeTest<PathsTest> {};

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
    for (const engagefix_case &c : engagefix_cases) {
        carve_settool(c.tool);
        usecanvas(carve_makecanvas(64, 64, engagefix_size, engagefix_frac, c.relief.height));
        if (slot < 0)
            ASSERT_NO_FATAL_FAILURE(addlayer());
        for (const entryrun &r : runs)
            for (const auto &h : heights) {
                resetop();
                engagefix_setop(op, r.gen->type, r.gen->aux, r.gen->edge, r.entry);
                op.flags |= r.flags, op.z_safe = h.rapid;
                if (op.type == 12)
                    memcpy(&op.aux[0], &uid, sizeof(uid));
                const std::string name = std::string(r.gen->name) + ", " + c.tool.name + ", " + c.relief.name +
                                         (r.entry == 1 ? ", ramp" : ", helix") + ", rapid " +
                                         std::to_string(h.rapid);
                ASSERT_TRUE(rungenerator(nullptr, 120.0)) << name;
                ASSERT_GE(op.toolpath, 0) << name << "\n" << log.text();
                gcodetest_publish(op);
                const std::string program = (dir / "entry.ngc").string();
                ASSERT_NO_FATAL_FAILURE(gcodetest_write(program, r.gen->name));
                const rs274_result run = rs274_run(program);
                ASSERT_EQ(run.status, 0) << name << "\n" << run.canon;
                ASSERT_EQ(run.metric, 1) << name;
                const double rapidz = h.rapid * mm, step = gcodetest_resolution();
                int climbs = 0;
                double highest = -1e9;
                for (const rs274_move &m : run.moves)
                    if (m.feed && m.end[2] > rapidz + step) {
                        climbs++;
                        highest = std::max(highest, m.end[2]);
                    }
                EXPECT_EQ(climbs, 0) << name << ": feeds end up to " << highest - rapidz
                                     << " mm above the rapid height";
                // An entry held to the rapid height starts where the rapid
                // ends: no feed of no length between them.
                const std::vector<carve_point> moves = carve_frommoves(op.toolpath);
                int idle = 0;
                for (size_t k = 1; k < moves.size(); k++)
                    idle += moves[k - 1].kind == carve_point::rapid && moves[k].kind == carve_point::feed &&
                            moves[k].x == moves[k - 1].x && moves[k].y == moves[k - 1].y &&
                            moves[k].z == moves[k - 1].z;
                EXPECT_EQ(idle, 0) << name << ": entry feeds of no length after the rapid";
                if (h.judged && r.judged) {
                    const engagefix_plunges p = engagefix_judge(gcodetest_carvemoves(run, mm), canvas,
                                                                carve_toolof(1, op.z_max), engage_slope, 0.01);
                    EXPECT_EQ(p.into, 0) << name << ": " << engagefix_describe(p);
                }
                toolpath_free(op.toolpath);
                cam_ops[0].toolpath = -1;
            }
    }
}
