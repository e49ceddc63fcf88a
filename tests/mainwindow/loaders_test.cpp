// The layer loaders, answered through the open-dialog seam: where the
// layers land (checked against svgelements', numpy's and ezdxf's measures
// of the same files through the placement rules), the undo event of each
// loader replayed both ways, and the files that must give no layer at all.
#include "importfixtures.h"
#include "mainwindowfixture.h"
#include "testenv.h"
#include "testlog.h"
#include "testtemp.h"
#include "workerpool.h"

#include "mainwindow/fileactions.h"
#include "mainwindow/import/dxf.h"
#include "mainwindow/import/loaders.h"
#include "project/busy.h"
#include "sys/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// A job that stands on its worker until the test lets it go (within a
// minute): with both workers held, a read queued behind them is still in
// flight at the checks, however the threads are scheduled.
std::atomic<int> loaders_release{0};
void loaders_hold(void *)
{
    const double end = sys_seconds() + 60.0;
    while (!loaders_release.load() && sys_seconds() < end)
        SDL_Delay(1);
}

struct box {
    double x0, y0, x1, y1;
    double w() const { return x1 - x0; }
    double h() const { return y1 - y0; }
};
struct placed {
    double pos[2], size[2];
};

// A box too thin to have an area is grown by 5 % of its longer side.
box grown(box b)
{
    if (b.w() * b.h() < 0.001) {
        double g = 0.05 * std::max(b.w(), b.h());
        b = {b.x0 - g, b.y0 - g, b.x1 + g, b.y1 + g};
    }
    return b;
}

// Where the boxes of one file's paths land: fitted together into the
// canvas, or scaled by unit with the file's origin at the canvas centre.
std::vector<placed> placement(const std::vector<box> &boxes, bool fit, double unit)
{
    box sum = boxes.at(0);
    for (const box &b : boxes)
        sum = {std::min(sum.x0, b.x0), std::min(sum.y0, b.y0), std::max(sum.x1, b.x1), std::max(sum.y1, b.y1)};
    const double c0 = project.size[0], c1 = project.size[1];
    double sx = unit, sy = unit, ox = 0.5 * c0, oy = 0.5 * c1, mx = 0, my = 0;
    if (fit) {
        double a = sum.h() / sum.w();
        mx = sum.x0;
        my = sum.y0;
        if (project.aspect > a) {
            sx = c0 / sum.w();
            sy = a * c0 / sum.h();
            ox = 0;
            oy = 0.5 * c1 - 0.5 * a * c0;
        } else {
            sy = c1 / sum.h();
            sx = c1 / a / sum.w();
            oy = 0;
            ox = 0.5 * c0 - 0.5 * c1 / a;
        }
    }
    std::vector<placed> out;
    for (const box &b : boxes)
        out.push_back({{(0.5 * (b.x0 + b.x1) - mx) * sx + ox, (0.5 * (b.y0 + b.y1) - my) * sy + oy},
                       {b.w() * sx, b.h() * sy}});
    return out;
}

int modelsinuse()
{
    int n = 0;
    for (const model &m : models)
        n += m.sz_verts != 0;
    return n;
}

class Loaders : public MainWindow {
public:
    static inline std::string folder;
    static inline std::map<std::string, std::vector<fixture_record>> records;
    scoped_env env;

    static void SetUpTestSuite()
    {
        // A DXF drawing is read by a job.
        workerpool_start(2);
        folder = testtemp_folder("loaders");
        for (const char *kind : {"stl", "dxf", "png"})
            records[kind] = fixtures_make(folder, {kind, folder}, "loader_fixtures.py");
        records["svg"] = fixtures_make(folder, {"svg", folder, "100", "1"}, "loader_fixtures.py");
        // The DXF run writes the damaged drawings and the unsound one too.
        std::vector<fixture_record> &dxf = records["dxf"];
        const auto others = std::stable_partition(dxf.begin(), dxf.end(),
                                                  [](const fixture_record &r) { return r.fields.at(0) == "dxf"; });
        for (auto r = others; r != dxf.end(); ++r)
            records[r->fields.at(0)].push_back(*r);
        dxf.erase(others, dxf.end());
        for (const char *name : {"empty.svg", "empty.dxf", "empty.stl", "drawing.Svg"})
            fclose(fopen((folder + "/" + name).c_str(), "wb"));
        std::ofstream(folder + "/broken.svg") << "<svg xmlns='http://www.w3.org/2000/svg'><path d='M0 0 L10";
        std::ofstream(folder + "/blank.dxf") << "  0\nSECTION\n  2\nENTITIES\n  0\nENDSEC\n  0\nEOF\n";
        std::ofstream(folder + "/notes.dxf") << "  0\nSECTION\nthese are notes, not a drawing\n";
    }
    static void TearDownTestSuite()
    {
        workerpool_stop();
        std::filesystem::remove_all(folder);
    }

    void SetUp() override
    {
        MainWindow::SetUp();
        // The DXF reader asks whether to combine its layers: never here.
        env.set("KERFMILL_MSGBOX_ANSWERS", "no");
        inches();
        project.path[0] = '\0';
        project_hasfile = 0;
        gui_setdialog(14);
    }

    static void inches()
    {
        project.units = 1;
        project.scale = 1.0f;
        const float size[3] = {12.0f, 6.0f, 1.5f};
        memcpy(project.size, size, sizeof(size));
    }
    static void metric()
    {
        project.units = 2;
        project.scale = 1.0f / 25.4f;
        const float size[3] = {300.0f, 150.0f, 20.0f};
        memcpy(project.size, size, sizeof(size));
    }

    static std::string file(const std::string &name) { return folder + "/" + name; }
    // A drawing's read is waited for (bounded) and taken as a frame takes
    // it: the outcome is the loader's.
    static int load(int (*loader)(), const std::string &name)
    {
        dialogpaths({file(name)});
        int made = loader();
        if (!made || !layer_readingdrawing())
            return made;
        return takedrawing() == 1;
    }
    static int takedrawing(double seconds = 60.0)
    {
        const double end = sys_seconds() + seconds;
        for (int taken = 0; sys_seconds() < end; SDL_Delay(1))
            if ((taken = layer_takedrawing()) != 0)
                return taken;
        ADD_FAILURE() << "the drawing was not read within " << seconds << " s";
        return 0;
    }
    static const fixture_record &record(const std::string &kind, const std::string &name, const std::string &extra = "")
    {
        for (const fixture_record &r : records[kind])
            if (r.fields.at(1) == name && (extra.empty() || r.fields.at(2) == extra))
                return r;
        ADD_FAILURE() << "no fixture record for " << kind << " " << name;
        static fixture_record none{{"", "", "", "0", "0", "0", "0", "0", "0"}};
        return none;
    }
    static std::vector<int> usedslots()
    {
        std::vector<int> slots;
        for (int i = 0; i < project_maxlayers; i++)
            if (project.layers[i].type != layer_free)
                slots.push_back(i);
        return slots;
    }
    // The newest event undone gives back the project as it was before the
    // load, and redone gives back the project as it is now, byte for byte.
    void expectundoredo(const std::string &before)
    {
        const event e = lastevent();
        std::string after = dump();
        ASSERT_EQ(project_applystate(1, e.type, e.aux, (int32_t)e.oldsize, e.olddata), 1);
        EXPECT_TRUE(same(dump(), before));
        ASSERT_EQ(project_applystate(0, e.type, e.aux, (int32_t)e.newsize, e.newdata), 1);
        EXPECT_TRUE(same(dump(), after));
    }
    // The layer's placement against the expected one, within 1e-4 of the
    // canvas on each axis.
    static void expectplaced(int slot, const placed &want)
    {
        const project_layer &l = project.layers[slot];
        for (int a = 0; a < 2; a++) {
            double tol = 1e-4 * project.size[a];
            EXPECT_NEAR(l.pos[a], want.pos[a], tol) << "position " << a;
            EXPECT_NEAR(l.size[a], want.size[a], tol) << "size " << a;
        }
        EXPECT_EQ(l.pos[2], 0.0f);
        EXPECT_EQ(l.size[2], project.size[2]);
    }
};

// ------------------------------------------------------------- images

TEST_F(Loaders, ImageAtItsOwnScaleTakesOneCanvasPixelPerPixel)
{
    struct Case {
        bool metric, fit;
        float w, h;
    };
    const Case cases[] = {
        {false, false, 10.0f, 5.0f},
        {true, false, 254.0f, 127.0f}, // not 10 x 5 mm
        {false, true, 12.0f, 6.0f},
    };
    const fixture_record &png = record("png", "picture.png");
    ASSERT_EQ(png.num(2), 1000);
    for (const Case &c : cases) {
        SetUp();
        SCOPED_TRACE(std::string(c.metric ? "metric" : "inches") + (c.fit ? " fitted" : ""));
        if (c.metric)
            metric();
        cfg_seti(cfg_fittocanvas, c.fit);
        ASSERT_EQ(load(layer_loadimage, "picture.png"), 1);
        ASSERT_EQ(usedslots(), std::vector<int>{0});
        const project_layer &l = project.layers[0];
        EXPECT_EQ(l.type, layer_raster);
        EXPECT_NEAR(l.size[0], c.w, 1e-4 * c.w);
        EXPECT_NEAR(l.size[1], c.h, 1e-4 * c.h);
        EXPECT_EQ(l.size[2], project.size[2]);
        EXPECT_FLOAT_EQ(l.aspect, 0.5f);
        EXPECT_STREQ(l.name, "picture.png");
        EXPECT_EQ(l.groups, 1u);
        ASSERT_NE(l.data.img, nullptr);
        EXPECT_EQ(l.data.img->width, 1000);
        // Levelled: the picture's darkest and lightest grey become 0 and 1.
        const float *px = (const float *)l.data.img->pixels;
        auto [lo, hi] = std::minmax_element(px, px + 1000 * 500);
        EXPECT_FLOAT_EQ(*lo, 0.0f);
        EXPECT_FLOAT_EQ(*hi, 1.0f);
        EXPECT_EQ(gui_selectedlayer, 0);
        EXPECT_EQ(gui_dialogid, 0);
        EXPECT_EQ(lastevent().type, event_layeraddremove);
        EXPECT_EQ(lastevent().aux, 0);
        EXPECT_TRUE(log.contains("layer_loadimage: " + file("picture.png")));
        EXPECT_TRUE(log.contains("...loaded image to layer[00] \"picture.png\""));
        EXPECT_TRUE(log.contains("layer[00] event (remove:0)"));
    }
}

TEST_F(Loaders, ChosenFileStartsTheNextDialogAndNamesAnUntitledProject)
{
    ASSERT_EQ(load(layer_loadimage, "picture.png"), 1);
    EXPECT_EQ(std::string(cfg_gettext(cfg_openpath)), file("picture.png"));
    EXPECT_EQ(std::string(project.path), file("picture.png"));
    EXPECT_EQ(project_hasfile, 0u);

    // A project with a path of its own keeps it.
    snprintf(project.path, sizeof(project.path), "/work/box.kfm");
    gui_setdialog(14);
    ASSERT_EQ(load(layer_loadmodel, "solid_binary.stl"), 1);
    EXPECT_STREQ(project.path, "/work/box.kfm");
    EXPECT_EQ(std::string(cfg_gettext(cfg_openpath)), file("solid_binary.stl"));
}

// ------------------------------------------------------------- models

TEST_F(Loaders, StlExtentsAndAspectAreNumpys)
{
    static std::vector<int> built;
    for (const char *name : {"solid_binary.stl", "solid_ascii.stl"}) {
        for (int fit = 0; fit < 2; fit++) {
            SetUp();
            layer_meshmodel = [](int mesh) {
                built.push_back(mesh);
                return 7;
            };
            built.clear();
            SCOPED_TRACE(std::string(name) + (fit ? " fitted" : ""));
            cfg_seti(cfg_fittocanvas, fit);
            const fixture_record &r = record("stl", name);
            double ext[3] = {r.num(5) - r.num(2), r.num(6) - r.num(3), r.num(7) - r.num(4)};
            ASSERT_EQ(load(layer_loadmodel, name), 1);
            const project_layer &l = project.layers[0];
            ASSERT_EQ(l.type, layer_model);
            EXPECT_NEAR(l.aspect, ext[1] / ext[0], 1e-5);
            if (fit) {
                // The canvas is wider than the model: the height is filled,
                // and depth follows the same scale.
                ASSERT_LT(project.aspect, l.aspect);
                EXPECT_FLOAT_EQ(l.size[1], project.size[1]);
                EXPECT_NEAR(l.size[0], project.size[1] / (ext[1] / ext[0]), 1e-4);
                EXPECT_NEAR(l.size[2], std::min(ext[2] * l.size[0] / ext[0], (double)project.size[2]), 1e-4);
            } else {
                for (int a = 0; a < 3; a++)
                    EXPECT_NEAR(l.size[a], ext[a], 1e-5) << a;
            }
            EXPECT_EQ(built, std::vector<int>{l.data.mesh});
            EXPECT_EQ(l.rendermodel, 7);
            EXPECT_EQ(project_meshuses[l.data.mesh], 1u);
            EXPECT_TRUE(log.contains("...loaded model layer[0] \"" + std::string(name) + "\""));
        }
    }
}

// ------------------------------------------------------------ vectors

// Every SVG drawing, fitted or not, in pixels or physical units, in inch and
// metric projects: one layer where svgelements' box says.
TEST_F(Loaders, SvgLayersLandWhereSvgelementsMeasures)
{
    for (const char *name : {"lines.svg", "oneline.svg", "rects.svg", "circles.svg", "group.svg", "millimetres.svg"}) {
        for (int variant = 0; variant < 8; variant++) {
            bool fit = variant & 1, physical = variant & 2, inmetric = variant & 4;
            SetUp();
            if (inmetric)
                metric();
            // Drawing units become project units: a canvas that holds them.
            if (physical) {
                project.size[0] = 600.0f;
                project.size[1] = 300.0f;
            }
            cfg_seti(cfg_fittocanvas, fit);
            cfg_seti(cfg_physicalsvgunits, physical);
            SCOPED_TRACE(std::string(name) + (fit ? " fitted" : "") + (physical ? " physical" : "") +
                         (inmetric ? " metric" : ""));
            const fixture_record &r = record("svg", name, physical ? "1" : "100");
            // The reader moves the drawing to start at (0, 0) and turns y up.
            box b = grown({0, -(r.num(6) - r.num(4)), r.num(5) - r.num(3), 0});
            double unit = physical ? 1.0 : 1.0 / (project.ppi * project.scale);
            ASSERT_EQ(load(layer_loadpaths, name), 1);
            ASSERT_EQ(usedslots(), std::vector<int>{0});
            EXPECT_EQ(project.layers[0].type, layer_paths);
            expectplaced(0, placement({b}, fit, unit)[0]);
            EXPECT_NEAR(project.layers[0].aspect, b.h() / b.w(), 1e-4 * b.h() / b.w());
            EXPECT_EQ(lastevent().type, event_layeraddmulti);
            EXPECT_EQ(lastevent().aux, 1);
            EXPECT_EQ(gui_dialogid, 0);
            // Vectors leave the selection as it was.
            EXPECT_EQ(gui_selectedlayer, -1);
        }
    }
}

TEST_F(Loaders, OneLineSvgGetsAFivePercentBox)
{
    cfg_seti(cfg_fittocanvas, 0);
    cfg_seti(cfg_physicalsvgunits, 1);
    ASSERT_EQ(load(layer_loadpaths, "oneline.svg"), 1);
    const project_layer &l = project.layers[0];
    EXPECT_NEAR(l.size[0], 220.0, 1e-3); // 200 px and 10 px on each side
    EXPECT_NEAR(l.size[1], 20.0, 1e-3);
    EXPECT_TRUE(log.contains("vector shape[0] bounds = (-10.000000,-10.000000)(210.000000,10.000000)"));
}

// Three layers of one drawing keep their places relative to each other, as
// ezdxf measures them, fitted or not; one undo takes all three away.
TEST_F(Loaders, DxfLayersKeepTheirPlacesAndUndoAsOne)
{
    for (int fit = 0; fit < 2; fit++) {
        SetUp();
        SCOPED_TRACE(fit ? "fitted" : "own scale");
        cfg_seti(cfg_fittocanvas, fit);
        std::vector<box> boxes;
        for (const fixture_record &r : records["dxf"])
            boxes.push_back({r.num(3), r.num(4), r.num(5), r.num(6)});
        ASSERT_EQ(boxes.size(), 3u);
        std::vector<placed> want = placement(boxes, fit, 1.0);
        std::string before = dump();
        uint32_t events = event_end;
        ASSERT_EQ(load(layer_loadpaths, "three.dxf"), 1);
        ASSERT_EQ(usedslots(), (std::vector<int>{0, 1, 2}));
        // The layers are told apart by their sizes.
        for (const placed &p : want) {
            int match = -1;
            for (int s = 0; s < 3; s++)
                if (std::fabs(project.layers[s].size[0] - p.size[0]) < 1e-3 &&
                    std::fabs(project.layers[s].size[1] - p.size[1]) < 1e-3)
                    match = s;
            ASSERT_NE(match, -1) << p.size[0] << " x " << p.size[1];
            expectplaced(match, p);
        }
        ASSERT_EQ(event_end, events + 1);
        const event &e = lastevent();
        EXPECT_EQ(e.type, event_layeraddmulti);
        EXPECT_EQ(e.aux, 3);
        EXPECT_EQ(e.oldsize, 12u);
        expectundoredo(before);
    }
}

// A drawing, SVG or DXF, is read by a job, and a picture decoded by one:
// the load returns at once and the frames go on, taking nothing and
// refusing a second read, until the read is done; the next frame then makes
// its layers. Both workers are held busy here, so the read cannot have
// happened before the checks.
TEST_F(Loaders, AFileIsReadWhileTheFramesGoOn)
{
    struct Case {
        int (*loader)();
        const char *file;
        std::vector<int> slots;
        uint32_t event;
        const char *busy; // the status of a second load meanwhile
    };
    const Case cases[] = {
        {layer_loadpaths, "three.dxf", {0, 1, 2}, event_layeraddmulti, "...a drawing is still being read"},
        {layer_loadpaths, "group.svg", {0}, event_layeraddmulti, "...a drawing is still being read"},
        {layer_loadimage, "picture.png", {0}, event_layeraddremove, "...an image is still being read"},
    };
    for (const Case &c : cases) {
        SetUp();
        SCOPED_TRACE(c.file);
        loaders_release = 0;
        for (int i = 0; i < 2; i++)
            ASSERT_GE(sys_threadjob("hold", loaders_hold, nullptr), 0);
        testlog_capture caselog;
        dialogpaths({file(c.file)});
        ASSERT_EQ(c.loader(), 1);
        EXPECT_TRUE(layer_readingdrawing());
        EXPECT_EQ(layer_takedrawing(), 0);
        EXPECT_EQ(usedslots(), std::vector<int>{});
        // A DXF read tells how far it got (here as if it had got that far).
        if (std::string(c.file).ends_with(".dxf")) {
            dxf_percent = 42;
            EXPECT_EQ(layer_takedrawing(), 0);
            dxf_percent = -1;
            EXPECT_STREQ(sys_statustext, "reading drawing... 42%");
        }
        for (int (*second)() : {layer_loadpaths, layer_loadimage}) {
            dialogpaths({file(c.file)});
            EXPECT_EQ(second(), 0);
            EXPECT_STREQ(sys_statustext, c.busy);
        }
        const uint32_t events = event_end;
        loaders_release = 1;
        if (c.loader == layer_loadpaths) {
            // The read done, the workers are held again: the frame that
            // takes the read makes no layer, it queues the making of their
            // paths and undo blob, and frames go on while that runs.
            const char *readline = std::string(c.file).ends_with(".dxf") ? "pathed in" : "...loaded";
            const double end = sys_seconds() + 60.0;
            while (!caselog.contains(readline) && sys_seconds() < end)
                SDL_Delay(1);
            ASSERT_TRUE(caselog.contains(readline)) << caselog.text();
            loaders_release = 0;
            for (int i = 0; i < 2; i++)
                ASSERT_GE(sys_threadjob("hold", loaders_hold, nullptr), 0);
            while (strcmp(sys_statustext, "making layers... 0%") && sys_seconds() < end) {
                EXPECT_EQ(layer_takedrawing(), 0);
                SDL_Delay(1);
            }
            EXPECT_STREQ(sys_statustext, "making layers... 0%");
            for (int frame = 0; frame < 3; frame++)
                EXPECT_EQ(layer_takedrawing(), 0);
            EXPECT_TRUE(layer_readingdrawing());
            EXPECT_EQ(usedslots(), std::vector<int>{});
            EXPECT_EQ(event_end, events);
            loaders_release = 1;
        }
        EXPECT_EQ(takedrawing(), 1);
        EXPECT_FALSE(layer_readingdrawing());
        EXPECT_EQ(usedslots(), c.slots);
        EXPECT_EQ(event_end, events + 1);
        if (c.loader == layer_loadpaths)
            EXPECT_TRUE(caselog.contains("made ready on a worker")) << caselog.text();
        EXPECT_EQ(lastevent().type, c.event);
        EXPECT_EQ(gui_dialogid, 0);
        if (c.loader == layer_loadimage)
            EXPECT_TRUE(caselog.contains("layer_loadimage: decoded 1000x500 on a worker")) << caselog.text();
    }
}

// A quit ends a drawing's read where it is: the shutdown waits for the
// workers, and a large drawing would hold it for as long as its read takes.
// Nothing read (drawing or picture) is kept, and a quit the user asked for
// is no failure: no box.
TEST_F(Loaders, AQuitEndsADrawingsRead)
{
    const std::pair<int (*)(), const char *> cases[] = {
        {layer_loadpaths, "three.dxf"}, {layer_loadpaths, "group.svg"}, {layer_loadimage, "picture.png"}};
    for (const auto &[loader, name] : cases) {
        SetUp();
        SCOPED_TRACE(name);
        loaders_release = 0;
        for (int i = 0; i < 2; i++)
            ASSERT_GE(sys_threadjob("hold", loaders_hold, nullptr), 0);
        testlog_capture caselog;
        harness_rec.boxes.clear();
        dialogpaths({file(name)});
        ASSERT_EQ(loader(), 1);
        sys_quit = 1;
        loaders_release = 1;
        const int taken = takedrawing();
        sys_quit = 0;
        EXPECT_EQ(taken, -1);
        if (loader == layer_loadpaths)
            EXPECT_TRUE(caselog.contains("stopped, the program is quitting")) << caselog.text();
        EXPECT_TRUE(caselog.contains("not loaded, the program is quitting")) << caselog.text();
        EXPECT_EQ(harness_rec.boxes, std::vector<std::string>{});
        EXPECT_EQ(usedslots(), std::vector<int>{});
    }
}

// Read with an empty table, placed into one with two free slots: two
// layers and one event naming just them.
TEST_F(Loaders, DxfIntoTwoFreeSlotsMakesTwoLayersAndOneEvent)
{
    std::vector<path *> paths(dxf_maxlayers, nullptr);
    ASSERT_EQ(sys_loadDXF(file("three.dxf").c_str(), paths.data()), 3);
    for (int i = 0; i < project_maxlayers - 2; i++)
        ASSERT_GE(anylayer(1 + i % 4, 0.1f * (float)(i % 7)), 0);
    std::string before = dump();
    uint32_t events = event_end;
    EXPECT_EQ(layer_placepaths(paths.data(), 3, 0, file("three.dxf").c_str()), 2);
    EXPECT_EQ(numlayers, project_maxlayers);
    EXPECT_TRUE(log.contains("project_layeralloc: canvas layers overflow!"));
    ASSERT_EQ(event_end, events + 1);
    const event &e = lastevent();
    EXPECT_EQ(e.type, event_layeraddmulti);
    EXPECT_EQ(e.aux, 2);
    expectundoredo(before);
}

// ----------------------------------------------------------- undo/redo

// Beside a selected raster-layer and a paths-layer, each loader's new layer
// goes right after the selection; its one event undoes exactly it and
// redoes it byte for byte.
TEST_F(Loaders, EachLoadUndoesAndRedoesExactly)
{
    struct Case {
        int (*loader)();
        const char *file;
        int type;
    };
    const Case cases[] = {
        {layer_loadimage, "picture.png", layer_raster},
        {layer_loadmodel, "solid_ascii.stl", layer_model},
        {layer_loadpaths, "group.svg", layer_paths},
        {layer_loadpaths, "three.dxf", layer_paths},
    };
    for (const Case &c : cases) {
        SetUp();
        SCOPED_TRACE(c.file);
        ASSERT_EQ(rasterlayer(0.25f), 0);
        ASSERT_EQ(pathslayer(2, 0.1f), 1);
        selectlayer(0);
        std::string before = dump();
        uint32_t events = event_end;
        project_canvasjob.requested = 0;
        ASSERT_EQ(load(c.loader, c.file), 1);
        EXPECT_NE(project_canvasjob.requested.load(), 0u) << "the canvas is not composed with the new layer";
        EXPECT_EQ(project.layers[1].type, c.type);
        EXPECT_EQ(project.layers[numlayers - 1].type, layer_paths); // the old paths-layer moved up
        ASSERT_EQ(event_end, events + 1);
        expectundoredo(before);
    }
}

// The window's selection leads the editor's: while the canvas is composed
// the editor keeps the layer selected before, and a load made meanwhile
// still goes right after the layer the user sees selected (the last one
// loaded), so three loads in a row stand in the order they were made.
TEST_F(Loaders, LoadsFollowTheWindowsSelectionBeforeTheEditorDoes)
{
    ASSERT_EQ(rasterlayer(0.25f), 0);
    selectlayer(0);
    ASSERT_EQ(load(layer_loadmodel, "solid_ascii.stl"), 1);
    EXPECT_EQ(gui_selectedlayer, 1);
    EXPECT_EQ(project_selectedlayer, 0) << "the editor follows in the view's frame, not here";
    ASSERT_EQ(load(layer_loadpaths, "group.svg"), 1);
    EXPECT_EQ(project.layers[0].type, layer_raster);
    EXPECT_EQ(project.layers[1].type, layer_model);
    for (int i = 2; i < numlayers; i++)
        EXPECT_EQ(project.layers[i].type, layer_paths) << i;
}

// --------------------------------------------------------- bad input

TEST_F(Loaders, BadFilesMakeNoLayerAndNoEvent)
{
    struct Case {
        int (*loader)();
        const char *file;
        const char *status; // the status line, or "" for a log-only failure
        const char *logged;
        const char *box; // the one box: the file's name and why
    };
    const Case cases[] = {
        {layer_loadimage, "empty.png", "...failed to load image", "layer_loadimage: ",
         "The image \"empty.png\" could not be loaded: the file is empty."},
        {layer_loadimage, "truncated.png", "...failed to load image", "layer_loadimage: ",
         "The image \"truncated.png\" could not be loaded: its IDAT chunk at byte 33 declares 3635 bytes, past its end"},
        {layer_loadimage, "huge.png", "...failed to load image", "100000",
         "The image \"huge.png\" could not be loaded: it declares 100000 x "},
        {layer_loadmodel, "degenerate.stl", "", "...failed to load model",
         "The model \"degenerate.stl\" could not be loaded: it is flat: it has no extent in x or y."},
        {layer_loadmodel, "flat.stl", "", "has no extent in x or y",
         "The model \"flat.stl\" could not be loaded: it is flat: it has no extent in x or y."},
        {layer_loadmodel, "empty.stl", "", "...failed to load model",
         "The model \"empty.stl\" could not be loaded: the file is empty."},
        {layer_loadpaths, "onepoint.svg", "...failed to load paths", "vector shape[0] of",
         "The drawing \"onepoint.svg\" could not be loaded: "},
        {layer_loadpaths, "empty.svg", "...failed to load paths", "sys_loadSVG",
         "The drawing \"empty.svg\" could not be loaded: the file is empty."},
        {layer_loadpaths, "broken.svg", "...failed to load paths", "sys_loadSVG",
         "The drawing \"broken.svg\" could not be loaded: it is not a readable SVG file ("},
        {layer_loadpaths, "faces.dxf", "...failed to load paths", "loaded \"",
         "The drawing \"faces.dxf\" could not be loaded: it holds no lines, arcs, circles, polylines or splines."},
        {layer_loadpaths, "blank.dxf", "...failed to load paths", "loaded \"",
         "The drawing \"blank.dxf\" could not be loaded: it holds no lines, arcs, circles, polylines or splines."},
        {layer_loadpaths, "empty.dxf", "...failed to load paths", "sys_loadDXF: failed to load DXF file empty.dxf",
         "The drawing \"empty.dxf\" could not be loaded: the file is empty."},
        {layer_loadpaths, "notes.dxf", "...failed to load paths", "dxf_parse: ",
         "The drawing \"notes.dxf\" could not be loaded: it could not be read past line 3 (not a group code)."},
        {layer_loadpaths, "drawing.Svg", "...failed to load paths", "unknown vector format: \"",
         "The drawing \"drawing.Svg\" could not be loaded: its name does not end in .svg or .dxf."},
    };
    for (const Case &c : cases) {
        SetUp();
        SCOPED_TRACE(c.file);
        ASSERT_EQ(rasterlayer(0.5f), 0);
        selectlayer(0);
        std::string before = dump();
        uint32_t events = event_end;
        project_canvasjob.requested = 0;
        harness_rec.boxes.clear();
        std::string logged;
        {
            testlog_capture caselog;
            EXPECT_EQ(load(c.loader, c.file), 0);
            logged = caselog.text();
        }
        // An error logged as such is a box of its own, posted from the
        // reader's worker for a later frame.
        ASSERT_EQ(harness_rec.boxes.size(), 1u);
        EXPECT_EQ(logged.find("[ ERROR ]"), std::string::npos) << "a second box:\n" << logged;
        EXPECT_NE(harness_rec.boxes[0].find(c.box), std::string::npos) << harness_rec.boxes[0];
        EXPECT_EQ(project_canvasjob.requested.load(), 0u);
        EXPECT_TRUE(same(dump(), before));
        EXPECT_EQ(event_end, events);
        EXPECT_EQ(modelsinuse(), 0);
        EXPECT_EQ(gui_dialogid, 14);
        EXPECT_STREQ(sys_statustext, c.status);
        EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
        if (c.loader != layer_loadpaths)
            EXPECT_EQ(gui_selectedlayer, -1);
    }
}

// A drawing damaged part way (written by ezdxf, then damaged) is made as
// far as it was read, and an error box says at which line the rest was
// lost; one damaged before any of it could be read is refused, the reason
// naming that line.
TEST_F(Loaders, ADamagedDrawingIsMadeAsFarAsItWasReadAndSaysWhereItStopped)
{
    const std::vector<fixture_record> &damaged = records["damaged"];
    ASSERT_EQ(damaged.size(), 6u);
    for (const fixture_record &r : damaged) {
        SetUp();
        const std::string name = r.fields.at(1);
        const int kept = (int)r.num(3);
        SCOPED_TRACE(name);
        const std::string drawing = "The drawing \"" + name + "\" ";
        const std::string where = "could not be read past line " + std::to_string((int)r.num(2)) + " (";
        harness_rec.boxes.clear();
        testlog_capture caselog;
        EXPECT_EQ(load(layer_loadpaths, name), kept > 0);
        if (kept > 0) {
            EXPECT_EQ(caselog.count("msgbox seam: \"Error\""), 1) << caselog.text();
            EXPECT_TRUE(caselog.contains("msgbox seam: \"Error\" \"" + drawing + where)) << caselog.text();
            ASSERT_EQ(usedslots(), std::vector<int>{0});
            ASSERT_NE(project.layers[0].data.pth, nullptr);
            EXPECT_EQ(project.layers[0].data.pth->cnum, kept);
            EXPECT_STREQ(sys_statustext, "...loaded 1 paths-layer(s)");
        } else {
            ASSERT_EQ(harness_rec.boxes.size(), 1u);
            EXPECT_NE(harness_rec.boxes[0].find(drawing + "could not be loaded: it " + where), std::string::npos)
                << harness_rec.boxes[0];
            EXPECT_EQ(usedslots(), std::vector<int>{});
            EXPECT_STREQ(sys_statustext, "...failed to load paths");
        }
    }
}

// A model read only in part (an ASCII STL cut in a facet or before its
// endsolid line, an OBJ cut inside a face) is made as far as it was read,
// and a box names the line where the read stopped, as a drawing's does:
// for a file cut short its last line, as an editor numbers it. A face
// naming a point that is not finite is left out, the read going on, and
// the box names it and its line (it was dropped with a log line only). The whole file makes the model without a box. Either load ends
// with its word on the status line, as a picture's and a drawing's do.
TEST_F(Loaders, AModelMadeInPartSaysWhereItsReadStoppedAndWhatWasLeftOut)
{
    std::ifstream in(file("solid_ascii.stl"), std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t half = whole.find("vertex", whole.size() / 2);
    ASSERT_NE(half, std::string::npos);
    // The last line of a text: an ending line end begins none.
    auto lastline = [](const std::string &t) {
        return std::to_string((int)std::count(t.begin(), t.end(), '\n') + (t.empty() || t.back() == '\n' ? 0 : 1));
    };
    const std::string tetra = "v 0 0 0\nv 2 0 0\nv 0 2 0\nv 0 0 2\nf 1 3 2\nf 1 2 4\nf 1 4 3\n";
    struct Case {
        const char *name;
        std::string bytes;
        std::string told; // what the box says after the model's name; empty: no box
    };
    const std::string cutfacet = whole.substr(0, half), noendsolid = whole.substr(0, whole.rfind("endsolid"));
    const std::string without = "is loaded without ";
    const Case cases[] = {
        {"solid_ascii.stl", whole, ""},
        {"cutfacet.stl", cutfacet, "could not be read past line " + lastline(cutfacet) + " ("},
        {"noendsolid.stl", noendsolid, "could not be read past line " + lastline(noendsolid) + " ("},
        {"cutface.obj", tetra + "f 2\n", "could not be read past line 8 (a face names fewer than three vertices)"},
        {"nan.obj", std::string(tetra).replace(tetra.find("0 0 2"), 5, "0 0 1e+60"),
         without + "2 faces that could not be made as written: the face at line 6 names vertex 4 (line 4), which is "
                   "not a finite point; the other begins at line 7."},
    };
    for (const Case &c : cases) {
        SetUp();
        SCOPED_TRACE(c.name);
        std::ofstream(file(c.name), std::ios::binary) << c.bytes;
        testlog_capture caselog;
        ASSERT_EQ(load(layer_loadmodel, c.name), 1);
        EXPECT_EQ(usedslots(), std::vector<int>{0});
        EXPECT_EQ(caselog.count("msgbox seam: \"Error\""), c.told.empty() ? 0 : 1) << caselog.text();
        if (!c.told.empty())
            EXPECT_TRUE(
                caselog.contains("msgbox seam: \"Error\" \"The model \"" + std::string(c.name) + "\" " + c.told))
                << caselog.text();
        EXPECT_STREQ(sys_statustext, "...loaded model");
    }
}

// A drawing written by ezdxf whose ARC lacks its end angle, whose
// LWPOLYLINE declares 5 vertices and gives 3 and whose CIRCLE has a radius
// of -2, between two whole lines, is made of the lines; the box names each
// entity left out by its line and the first by why ("...loaded 1
// paths-layer(s)" without a word made a whole circle, a three-point
// polyline and a circle of radius 2).
TEST_F(Loaders, ADrawingIsMadeWithoutItsUnsoundEntitiesAndSaysWhich)
{
    const std::vector<fixture_record> &r = records["unsound"];
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].fields.size(), 6u);
    testlog_capture caselog;
    ASSERT_EQ(load(layer_loadpaths, r[0].fields[1]), 1);
    ASSERT_EQ(usedslots(), std::vector<int>{0});
    EXPECT_EQ(project.layers[0].data.pth->cnum, (int)r[0].num(2));
    EXPECT_STREQ(sys_statustext, "...loaded 1 paths-layer(s)");
    EXPECT_EQ(caselog.count("msgbox seam: \"Error\""), 1) << caselog.text();
    EXPECT_TRUE(caselog.contains("msgbox seam: \"Error\" \"The drawing \"unsound.dxf\" is loaded without 3 entities "
                                 "that could not be made as written: the ARC at line " + r[0].fields[3] +
                                 ": it has no end angle (group 51); the others begin at lines " + r[0].fields[4] +
                                 ", " + r[0].fields[5] + ".\""))
        << caselog.text();
}

// A load ends its read's progress on the status line ("making layers...
// 0%" stayed after every drawing) with what it made; unless the new
// layer's undo record pushed earlier steps out of the undo memory, which
// is then what it says.
TEST_F(Loaders, TheStatusLineEndsWithTheLoad)
{
    const int32_t undomemory = cfg_geti(cfg_undomemory);
    cfg_seti(cfg_undomemory, 256);
    struct Case {
        int (*loader)();
        const char *file;
        int32_t undomb;
        const char *status;
    };
    // One after another: the last picture's record, just under 1 MB, leaves
    // room in 1 MB for the last drawing's alone.
    const Case cases[] = {
        {layer_loadimage, "picture.png", 256, "...loaded image"},
        {layer_loadpaths, "group.svg", 256, "...loaded 1 paths-layer(s)"},
        {layer_loadpaths, "three.dxf", 256, "...loaded 3 paths-layer(s)"},
        {layer_loadimage, "picture.png", 1,
         "of the 1.0 MB of undo memory, so the 2 oldest steps can no longer be undone"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        cfg_seti(cfg_undomemory, c.undomb);
        ASSERT_EQ(load(c.loader, c.file), 1);
        const std::string status = sys_statustext;
        if (c.undomb < 256)
            EXPECT_TRUE(status.starts_with("undo: this change takes ") && status.ends_with(c.status)) << status;
        else
            EXPECT_EQ(status, c.status);
        gui_setdialog(14);
    }
    cfg_seti(cfg_undomemory, undomemory);
}

// A file read while a save reads the layers makes no layer: what was read
// is freed.
TEST_F(Loaders, ALoadWhileASaveRunsMakesNoLayerAndKeepsNothing)
{
    struct Case {
        int (*loader)();
        const char *file;
    };
    const Case cases[] = {
        {layer_loadimage, "picture.png"},
        {layer_loadmodel, "solid_ascii.stl"},
    };
    for (const Case &c : cases) {
        SetUp();
        SCOPED_TRACE(c.file);
        ASSERT_EQ(rasterlayer(0.5f), 0);
        selectlayer(0);
        const std::string before = dump();
        const uint32_t events = event_end;
        harness_rec.boxes.clear();
        testlog_capture caselog;
        project_savebusy = 1;
        EXPECT_EQ(load(c.loader, c.file), 0);
        project_savebusy = 0;
        EXPECT_TRUE(same(dump(), before));
        EXPECT_EQ(event_end, events);
        EXPECT_EQ(modelsinuse(), 0);
        EXPECT_TRUE(caselog.contains("refused while work runs (save)")) << caselog.text();
        EXPECT_TRUE(harness_rec.boxes.empty());
    }
}

// A layer file's read is for the project it was begun in: while it is in
// flight New and Open are refused before any question, and a replacement
// asked for without them (a tutorial's start) keeps the project; its layers
// then land in that project. Both workers are held, so the read is still
// in flight at the checks.
TEST_F(Loaders, AFileReadForOneProjectLandsInNoOther)
{
    struct Case {
        int (*loader)();
        const char *file;
        std::vector<int> slots;
    };
    const Case cases[] = {
        {layer_loadpaths, "three.dxf", {0, 1, 2}},
        {layer_loadpaths, "group.svg", {0}},
        {layer_loadimage, "picture.png", {0}},
    };
    const double worklimit = project_worklimit;
    project_worklimit = 0.005;
    for (const Case &c : cases) {
        SetUp();
        SCOPED_TRACE(c.file);
        snprintf(project.path, sizeof(project.path), "%s", "/keep/me.kfm");
        project_hasfile = 1;
        project_changetime = 2.0f;
        loaders_release = 0;
        for (int i = 0; i < 2; i++)
            ASSERT_GE(sys_threadjob("hold", loaders_hold, nullptr), 0);
        dialogpaths({file(c.file)});
        ASSERT_EQ(c.loader(), 1);
        harness_rec.boxes.clear();
        harness_rec.boxanswer = 1;
        EXPECT_FALSE(fileact_canleave());
        EXPECT_EQ(fileact_new(), 0);
        EXPECT_STREQ(sys_statustext, "...busy: try again when the layer load is done");
        EXPECT_EQ(fileact_open(), 0);
        EXPECT_EQ(project_reset(), 0);
        EXPECT_TRUE(harness_rec.boxes.empty()) << "asked, then refused";
        EXPECT_STREQ(project.path, "/keep/me.kfm");
        loaders_release = 1;
        EXPECT_EQ(takedrawing(), 1);
        EXPECT_EQ(usedslots(), c.slots);
        EXPECT_STREQ(project.path, "/keep/me.kfm") << "the layers went into another project";
        EXPECT_TRUE(fileact_canleave());
    }
    project_worklimit = worklimit;
}

// A drawing, SVG or DXF, is read by a job while a save reads the layers;
// its layers wait for the save and are made by the first frame after it.
TEST_F(Loaders, ADrawingReadDuringASaveIsPlacedAfterIt)
{
    const std::pair<const char *, const char *> cases[] = {{"group.svg", "...loaded "},
                                                           {"three.dxf", "...generated "}};
    for (const auto &[name, readline] : cases) {
        SetUp();
        SCOPED_TRACE(name);
        testlog_capture caselog;
        project_savebusy = 1;
        dialogpaths({file(name)});
        ASSERT_EQ(layer_loadpaths(), 1);
        const double end = sys_seconds() + 60.0;
        while (!caselog.contains(readline) && sys_seconds() < end)
            SDL_Delay(1);
        ASSERT_TRUE(caselog.contains(readline)) << caselog.text();
        EXPECT_EQ(layer_takedrawing(), 0);
        EXPECT_TRUE(layer_readingdrawing());
        EXPECT_EQ(usedslots(), std::vector<int>{});
        project_savebusy = 0;
        EXPECT_EQ(takedrawing(), 1);
        EXPECT_FALSE(usedslots().empty());
    }
}

TEST_F(Loaders, ACancelledDialogOnlyLogs)
{
    for (int (*loader)() : {layer_loadimage, layer_loadpaths, layer_loadmodel}) {
        SetUp();
        cfg_settext(cfg_openpath, "/home/me/last.png");
        ASSERT_EQ(rasterlayer(0.5f), 0);
        selectlayer(0);
        std::string before = dump();
        uint32_t events = event_end;
        dialogpaths({""});
        EXPECT_EQ(loader(), 0);
        EXPECT_TRUE(log.contains("failed to get fileopen path"));
        EXPECT_TRUE(same(dump(), before));
        EXPECT_EQ(event_end, events);
        EXPECT_EQ(gui_dialogid, 14);
        EXPECT_EQ(gui_selectedlayer, 0);
        EXPECT_STREQ(cfg_gettext(cfg_openpath), "/home/me/last.png");
        EXPECT_STREQ(project.path, "");
        EXPECT_STREQ(sys_statustext, "");
    }
}

} // namespace
