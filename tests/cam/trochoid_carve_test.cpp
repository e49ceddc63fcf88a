// How both trochoidal types enter their cuts under "Helical", on the entry
// tests' dome with the 1/8 inch flat end mill, in inch and metric projects:
// each opening's own helix ends on its level, so no move after it drops
// the tool straight into the stock, and the log says how many pieces were
// ramped down where no helix fits, as the toolpath holds them.
#include "cam/startcuts.h"
#include "sys/config.h"

#include "carvetest.h"
#include "engagefixture.h"
#include "gentest.h"
#include "testlog.h"

#include <cmath>
#include <regex>
#include <string>
#include <vector>

class TrochoidEntry : public CarveTest {
protected:
    // Runs type on the dome with a helical entry; the run's log.
    std::string run(int type, bool metric, const std::string &name)
    {
        const float unit = engagefix_usedome(canvas, metric);
        const carve_toolcase &t = engagefix_flat;
        cam_settool(1, t.name, t.type, metric ? 2 : 1, 2, t.flutediameter * unit, t.flutelength * unit, 0.0f,
                    1.5f * unit, 20.0f);
        resetop();
        const float aux[3] = {type == optype_trochoid2d ? 0.25f * unit : 0.0f, 0, 0};
        engagefix_setop(op, type, aux, false, 2);
        op.step *= unit, op.z_max *= unit, op.z_doc *= unit, op.z_safe *= unit;
        testlog_capture log;
        EXPECT_TRUE(rungenerator(nullptr, 300.0)) << name;
        EXPECT_GE(op.toolpath, 0) << name;
        return log.text();
    }
    static std::string nameof(int type, bool metric)
    {
        return std::string(camop_typenames[type]) + (metric ? ", metric" : ", inch");
    }
};

// The helix of each opening ends on the level the spiral out of it cuts,
// and the move after it is no plunge: none goes down steeper than the ramp
// angle, as the carve tests count plunges. Before, each helix stopped up to
// one of its steps above the level and the spiral dropped the rest straight
// down at feed.
TEST_F(TrochoidEntry, OpeningHelixEndsOnItsLevel)
{
    cfg_setf(cfg_trochoidstep, 10.0f);
    for (const int type : {optype_trochoid25, optype_trochoid2d})
        for (const bool metric : {false, true}) {
            const std::string name = nameof(type, metric);
            run(type, metric, name);
            if (op.toolpath < 0)
                continue;
            const toolpath &tp = toolpaths[op.toolpath];
            std::vector<carve_point> ends;
            for (uint32_t i = 0; i + 1 < tp.num_paths; i++) {
                const toolpath_path &p = tp.paths[i];
                if (!(p.flags & ENGAGE_HELIX))
                    continue;
                const float *last = tp.verts + 3 * ((size_t)p.first + p.count - 1);
                const float *next = tp.verts + 3 * (size_t)tp.paths[i + 1].first;
                EXPECT_EQ(last[2], next[2]) << name << ": the helix ends off the level after it";
                ends.push_back({carve_point::feed, last[0], last[1], last[2]});
            }
            EXPECT_GT(ends.size(), 0u) << name;
            const std::vector<carve_point> moves = carve_frommoves(op.toolpath);
            int plunges = 0, after = 0;
            for (size_t k = 1; k < moves.size(); k++) {
                const carve_point &a = moves[k - 1], &b = moves[k];
                const double drop = a.z - b.z, runxy = std::hypot(b.x - a.x, b.y - a.y);
                if (b.kind != carve_point::feed || !(drop > 1e-6 && drop > 1.02 * engage_slope * runxy + 1e-6))
                    continue;
                plunges++;
                for (const carve_point &e : ends)
                    if (std::hypot(a.x - e.x, a.y - e.y) < 1e-5 && std::fabs(a.z - e.z) < 1e-5)
                        after++;
            }
            EXPECT_EQ(after, 0) << name << ": " << after << " of " << plunges << " plunges follow a helix";
            toolpath_free(op.toolpath);
            op.toolpath = -1;
        }
}

// Under "Helical" a helix fits only at each opening; every other piece the
// tool enters away from the cuts before it is ramped down along itself.
// The log says how many of each, and the toolpath holds as many.
TEST_F(TrochoidEntry, LogSaysHowManyPiecesWereRamped)
{
    cfg_setf(cfg_trochoidstep, 10.0f);
    for (const int type : {optype_trochoid25, optype_trochoid2d})
        for (const bool metric : {false, true}) {
            const std::string name = nameof(type, metric);
            const std::string said = run(type, metric, name);
            if (op.toolpath < 0)
                continue;
            int ramped = 0, helixed = 0;
            const toolpath &tp = toolpaths[op.toolpath];
            for (uint32_t i = 0; i < tp.num_paths; i++) {
                ramped += (tp.paths[i].flags & ENGAGE_RAMP) != 0;
                helixed += (tp.paths[i].flags & ENGAGE_HELIX) != 0;
            }
            EXPECT_GT(ramped, helixed) << name;
            std::smatch m;
            ASSERT_TRUE(std::regex_search(said, m, std::regex("(\\d+) pieces? entered by a ramp where no helix fits, "
                                                              "(\\d+) by a helix")))
                << name;
            EXPECT_EQ(std::stoi(m[1]), ramped) << name;
            EXPECT_EQ(std::stoi(m[2]), helixed) << name;
            toolpath_free(op.toolpath);
            op.toolpath = -1;
        }
}
