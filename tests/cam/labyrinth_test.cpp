// Labyrinth carving runs: the same input gives the same toolpath bytes, the
// outline stays on the canvas, helical entries compile with every sorted
// entry naming a path, and the sizes and depths that cannot work end through
// the failure notice with the CAM mutex free.
#include "cam/labyrinth.h"

#include "cam/compile.h"
#include "gentest.h"
#include "testlog.h"
#include "teststock.h"

#include <memory>

namespace {
// The canvas origin sits at these fractions of its size, so the outline check below puts the
// canvas at x from -0.25 to 0.75 of its width and y from -0.5 to 0.5 of its height.
const float offset_frac[3] = {0.25f, 0.5f, 1};
} // namespace

class Labyrinth : public GenTest {
protected:
    void SetUp() override
    {
        GenTest::SetUp();
        // A 64 by 64 height field of 0.6 plus or minus 0.3, so every value lies in 0.3 to 0.9;
        // column i = 0 has sin 0 = 0 and is flat at 0.6.
        std::vector<float> field(64 * 64);
        for (int j = 0; j < 64; j++)
            for (int i = 0; i < 64; i++)
                field[(size_t)j * 64 + i] = 0.6f + 0.3f * std::sin(i * 0.2f) * std::cos(j * 0.15f);
        setcanvas(field, 64, 64, canvas_size, offset_frac);
    }
    void setop(float step)
    {
        resetop();
        op.type = 4;
        op.step = step, op.z_max = 0.2f, op.z_doc = 0.1f;
        op.aux[1] = 4.0f; // variance
        // The symmetry mask goes into the float slot as raw bits through memcpy, not as a
        // converted number.
        const uint32_t symmetry = 0x1;
        memcpy(&op.aux[2], &symmetry, 4);
    }
    // A failed generation still returns true from rungenerator; the failure shows only as no
    // toolpath, a single failure notice and a released CAM mutex.
    void expectfailure(const char *what)
    {
        ASSERT_TRUE(rungenerator()) << what;
        EXPECT_EQ(op.toolpath, -1) << what;
        EXPECT_EQ(notices(), std::vector<std::string>{"Operation Toolpath Failure"}) << what;
        EXPECT_TRUE(mutexfree()) << what << ": the CAM mutex is still held";
    }
    // Concatenates the raw bytes of the vertices (three floats each), the paths and the sorted
    // entries, so two runs compare byte for byte; op.toolpath must be a valid index.
    std::vector<uint8_t> toolpathbytes() const
    {
        const toolpath &tp = toolpaths[op.toolpath];
        std::vector<uint8_t> b((const uint8_t *)tp.verts, (const uint8_t *)(tp.verts + 3 * (size_t)tp.num_verts));
        b.insert(b.end(), (const uint8_t *)tp.paths, (const uint8_t *)(tp.paths + tp.num_paths));
        b.insert(b.end(), (const uint8_t *)tp.sorted, (const uint8_t *)(tp.sorted + tp.num_sorted));
        return b;
    }
};

TEST_F(Labyrinth, SameInputSameToolpathAndTheOutlineStaysOnTheCanvas)
{
    std::vector<uint8_t> first;
    for (int run = 0; run < 2; run++) {
        setop(0.1f);
        // The generator writes its outline into op.cont, which the first run checks against the
        // canvas bounds.
        op.cont = cont_new();
        op.entry = 1;
        testlog_capture log;
        ASSERT_TRUE(rungenerator());
        ASSERT_GE(op.toolpath, 0);
        EXPECT_GT(toolpaths[op.toolpath].num_paths, 10u);
        ASSERT_NE(toolpaths[op.toolpath].moves, nullptr);
        if (run == 0) {
            first = toolpathbytes();
            const float x0 = -canvas_size[0] * offset_frac[0], y0 = -canvas_size[1] * offset_frac[1];
            ASSERT_GT(op.cont->numpolys, 0u);
            // Each polygon's vertcount adds to the total, since the vertices of all polygons lie
            // in one array of three floats per vertex.
            size_t n = 0;
            for (uint32_t i = 0; i < op.cont->numpolys; i++)
                n += op.cont->vertcount[i];
            for (size_t k = 0; k < n; k++) {
                const float *v = op.cont->verts + 3 * k;
                ASSERT_TRUE(v[0] >= x0 && v[0] <= x0 + canvas_size[0] && v[1] >= y0 && v[1] <= y0 + canvas_size[1])
                    << "outline vertex " << k << " at " << v[0] << "," << v[1];
            }
        } else {
            EXPECT_TRUE(toolpathbytes() == first) << "a second run differs";
        }
        // Freed in each run so that the second run starts from the same state as the first.
        toolpath_free(op.toolpath);
    }
}

// A helix stored for the labyrinth, which offers none, is taken as the ramp
// the editor would give it: its entries are ramps, and compile.
TEST_F(Labyrinth, HelicalEntriesCompileAndEverySortedEntryNamesAPath)
{
    // Once with plain output and once with sorted paths and linked cuts, so the sorted table is
    // both empty and filled.
    for (uint32_t flags : {0u, camop_sortpaths | camop_linkcuts}) {
        setop(0.1f);
        op.entry = 2;
        op.flags = flags;
        op.dir = 2;
        testlog_capture log;
        ASSERT_TRUE(rungenerator());
        ASSERT_GE(op.toolpath, 0);
        const toolpath &tp = toolpaths[op.toolpath];
        ASSERT_NE(tp.moves, nullptr) << "flags " << flags;
        int helixes = 0, ramps = 0;
        for (uint32_t i = 0; i < tp.num_paths; i++) {
            helixes += (tp.paths[i].flags & ENGAGE_HELIX) != 0;
            ramps += (tp.paths[i].flags & ENGAGE_RAMP) != 0;
        }
        EXPECT_EQ(helixes, 0) << "flags " << flags;
        EXPECT_GT(ramps, 0) << "flags " << flags;
        // The unsupported helix is reported once in each run, not once for each path.
        EXPECT_EQ(log.count("is not offered for Labyrinth Carving"), 1) << "flags " << flags;
        // Each sorted entry must resolve to an index below num_paths.
        for (uint32_t i = 0; i < tp.num_sorted; i++)
            ASSERT_LT(toolpath_sortedpath(tp.sorted[i]), tp.num_paths) << "sorted entry " << i;
        EXPECT_TRUE(notices().empty());
        toolpath_free(op.toolpath);
    }
}

TEST_F(Labyrinth, BadInputEndsThroughTheFailureNotice)
{
    struct Case {
        const char *what;
        float step, zdoc;
        const char *line;
    };
    // Each case changes one value from setop's working defaults and must log its own line exactly
    // once, alongside the failure checks.
    const Case cases[] = {
        {"stepover 0", 0.0f, 0.1f, "stepover 0.000000 must be above 0"},
        {"negative stepover", -0.1f, 0.1f, "must be above 0"},
        {"one cell across", 1.5f, 0.1f, "gives 0 cells"},
        {"70,000 cells across", 2.0f / 70000, 0.1f, "gives 70000 cells"},
        {"depth of cut 0", 0.1f, 0.0f, "depth of cut"},
        {"negative depth of cut", 0.1f, -0.2f, "depth of cut"},
    };
    for (const Case &c : cases) {
        setop(c.step);
        op.z_doc = c.zdoc;
        testlog_capture log;
        expectfailure(c.what);
        EXPECT_EQ(log.count(c.line), 1) << c.what;
    }
    // No image to be had: the first, "labyrinthret", is refused.
    setop(0.1f);
    std::vector<image *> fill;
    // Allocates 1 by 1 images until img_alloc refuses, so the generator's first image request
    // fails.
    while (image *img = img_alloc("fill", 1, 1, 4))
        fill.push_back(img);
    testlog_capture log;
    expectfailure("image table full");
    // The images are freed only after expectfailure has run against the full table.
    for (image *img : fill)
        img_free(img);
    // No "allocating" line shows the generator stopped before growing the maze.
    EXPECT_EQ(log.count("allocating"), 0) << "no maze is grown without its image";
}
