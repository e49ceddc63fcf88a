// Entries judged by the independent carve simulator: the moves of every
// generator that enters its cuts by ramp or helix are carved in order into
// a block of stock, and each move that goes down steeper than the ramp angle
// (a plunge) must end where the stock left at that moment lets the cutter
// stand. Only a ramp or a helix may take the tool down into material.
#include "sys/config.h"

#include "carvetest.h"
#include "engagefixture.h"
#include "gentest.h"

class EntryCarve : public CarveTest {};

TEST_F(EntryCarve, NoPlungeEndsInsideTheStock)
{
    const int entries[] = {1, 2};
    cfg_setf(cfg_trochoidstep, 10.0f);
    testlog_capture log;
    for (const engagefix_case &c : engagefix_cases) {
        const carve_toolcase &t = c.tool;
        const carve_relief &r = c.relief;
        carve_settool(t);
        usecanvas(carve_makecanvas(64, 64, engagefix_size, engagefix_frac, r.height));
        for (const engagefix_gen &g : engagefix_gens)
            for (int entry : entries) {
                resetop();
                engagefix_setop(op, g.type, g.aux, g.edge, entry);
                const std::string name =
                    std::string(g.name) + ", " + t.name + ", " + r.name + (entry == 1 ? ", ramp" : ", helix");
                ASSERT_TRUE(rungenerator(nullptr, 120.0)) << name;
                ASSERT_GE(op.toolpath, 0) << name;
                ASSERT_NE(toolpaths[op.toolpath].moves, nullptr) << name;
                const engagefix_plunges p = engagefix_judge(carve_frommoves(op.toolpath), canvas,
                                                            carve_toolof(1, op.z_max), engage_slope, 0.01);
                EXPECT_GT(p.count, 0) << name;
                EXPECT_EQ(p.into, 0) << name << ": " << engagefix_describe(p);
                toolpath_free(op.toolpath);
            }
    }
}
