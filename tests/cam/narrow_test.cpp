// Features narrower than the cutter: a 3 mm hole and a 4 mm slot in a flat
// top, beside a 14 mm pocket, cut with a 6 mm end mill by every type that
// cuts the relief. No cut goes into the hole or the slot; the run says so
// once, with a count, in the log and on the status line, and says nothing
// of the pocket it cut. A top with only the pocket gives no word at all.
#include "cam/tessellate.h"
#include "gentest.h"
#include "sys/config.h"
#include "testlog.h"

#include <bit>
#include <cmath>
#include <string>
#include <vector>

namespace {

struct narrowcase {
    const char *name;
    int type;
    float aux[3]; // lengths in millimetres
};

const uint32_t tess0 = tess_hexagons | 2u << 16, tess1 = 3u | 2u << 16;

// Contour heights at half the 5 mm canvas.
const narrowcase cases[] = {
    {"parallel", 1, {30, 0, 0}},
    {"chevron", 2, {25, 10, 10}},
    {"spiral", 3, {0, 0, 0}},
    {"labyrinth", 4, {0, 2, 0}},
    {"medial axis", 6, {2.5f, 0, 0}},
    {"offset", 7, {0, 0, 0}},
    {"profiling", 8, {2.5f, 0, 0}},
    {"conformal", 9, {30, 1.5f, 0}},
    {"pocketing", 10, {2.5f, 0, 0}},
    {"tessellated", 13, {std::bit_cast<float>(tess0), std::bit_cast<float>(tess1), 1.27f}},
    {"trochoidal", 14, {0, 0, 0}},
    {"trochoidal 2D", 15, {2.5f, 0, 0}},
    {"drilling", 16, {2.5f, 0.05f, 0}},
    {"fillet", 17, {2.5f, 0, 0}},
};

} // namespace

class NarrowFeatures : public GenTest {
protected:
    // A 40 x 40 x 5 mm canvas (or that in inches, units of 25.4 mm), its
    // top at z = 0: a flat top, the pocket and, when asked, the hole and
    // the slot, all down to the bottom.
    void usetop(bool narrow, bool metric)
    {
        const int n = 160;
        const float unit = metric ? 1.0f : 1.0f / 25.4f;
        const float size[3] = {40 * unit, 40 * unit, 5 * unit}, frac[3] = {0, 0, 1};
        std::vector<float> field((size_t)n * n, 1.0f);
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++) {
                const double x = (i + 0.5) * 40.0 / n, y = 40.0 - (j + 0.5) * 40.0 / n; // millimetres
                const bool pocket = std::hypot(x - 12, y - 28) < 7;
                const bool hole = std::hypot(x - 10, y - 10) < 1.5;
                const bool slot = std::fabs(x - 28) < 2 && y > 8 && y < 24;
                if (pocket || (narrow && (hole || slot)))
                    field[(size_t)j * n + i] = 0.0f;
            }
        project.units = metric ? 2 : 1;
        project.scale = metric ? 1.0f / 25.4f : 1.0f;
        setcanvas(field, n, n, size, frac, project.scale);
        cam_settool(1, "flat 6mm", tool_cylinder, 2, 2, 6.0f, 20.0f, 0.0f, 1.5f, 20.0f);
    }
    void setcase(const narrowcase &c, bool metric)
    {
        const float unit = metric ? 1.0f : 1.0f / 25.4f;
        resetop();
        op.type = c.type;
        for (int a = 0; a < 3; a++)
            op.aux[a] = c.aux[a];
        // Contour heights and the chevron's size are lengths; the rest are not.
        if (c.type == 2 || c.type == 6 || c.type == 8 || c.type == 10 || c.type == 15 || c.type == 16 ||
            c.type == 17)
            for (int a = c.type == 2 ? 1 : 0; a < (c.type == 2 ? 3 : 1); a++)
                op.aux[a] *= unit;
        op.step = 2.0f * unit, op.z_max = 3.0f * unit, op.z_doc = 1.5f * unit, op.z_safe = 2.0f * unit;
        op.flags = camop_anydoc;
        if (c.type == 8)
            op.stock = 3.0f * unit; // the cutter's edge on the outline
    }
};

TEST_F(NarrowFeatures, EveryTypeCountsWhatItLeftUncut)
{
    cfg_setf(cfg_trochoidstep, 10.0f);
    for (const narrowcase &c : cases)
        for (const bool metric : {true, false}) {
            if (!metric && c.type != 1 && c.type != 8 && c.type != 10)
                continue;
            const std::string name = std::string(c.name) + (metric ? ", metric" : ", inch");
            for (const bool narrow : {true, false}) {
                usetop(narrow, metric);
                setcase(c, metric);
                testlog_capture log;
                sys_status("%s", "");
                ASSERT_TRUE(rungenerator(nullptr, 120.0)) << name;
                if (narrow) {
                    EXPECT_EQ(log.count("2 features narrower than the tool left uncut"), 2) << name << "\n"
                                                                                           << log.text();
                    EXPECT_NE(std::string(sys_statustext).find("2 features narrower than the tool left uncut"),
                              std::string::npos)
                        << name << ": " << sys_statustext;
                } else {
                    EXPECT_EQ(log.count("narrower than the tool"), 0) << name << ", the pocket alone";
                }
                toolpath_free(op.toolpath);
                op.toolpath = -1;
                sys_notice n;
                while (sys_takenotice(&n)) {
                }
            }
        }
}
