// The canvas-mode actions block in the real main window (headless harness):
// which actions are labels when, the proposals of the export dialogs, the
// generators' request filled by Copy to Raster-Layer, and the exports with
// their files read back outside the program (PIL for the PNG heightmap,
// admesh for the STL, xml.etree for the SVG) and by img_load. The export
// jobs run on a pool started only when a test lets them: until then a
// queued job waits, which holds the window between a click and the job's
// start open for the two-click race.
#include "cam/export.h"
#include "geom/path.h"
#include "img/image.h"
#include "img/imagefile.h"
#include "mainwindow/canvasactions.h"
#include "mainwindow/fitscale.h"
#include "mainwindow/layerspanel.h"
#include "project/genraster.h"
#include "project/meshexport.h"
#include "shellscene.h"
#include "testchild.h"
#include "testlog.h"
#include "workerpool.h"

#include <SDL.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

class CanvasActions : public ShellScene {
protected:
    testfolder files{"canvasactions"};
    void SetUp() override
    {
        ShellScene::SetUp();
        mainwindow_panels[panel_canvas] = layerspanel_draw;
        project.scale = 1.0f;
        export_busy = 0;
        mesh_exporting = 0;
        layer_genkind = 0;
        harness_frame();
    }
    void TearDown() override
    {
        img_free(project_canvas.img);
        project_canvas.img = nullptr;
        export_busy = 0;
        mesh_exporting = 0;
        layer_genkind = 0;
        project_release(owner_compose);
        project_canvasjob.requested = 0;
        canvasactions_exportwait = 30.0;
        project.path[0] = 0;
        ShellScene::TearDown();
    }
    // A smooth canvas of 48 x 32 heights in 0.1..0.9.
    static void makecanvas()
    {
        project_canvas.img = img_allocfloat("canvas", 48, 32);
        float *px = (float *)project_canvas.img->pixels;
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 48; x++)
                px[y * 48 + x] = 0.5f + 0.4f * std::sin(0.13f * x) * std::cos(0.17f * y);
    }
    // Runs the queued jobs on a pool of one worker until both export flags
    // are down (at most 20 s).
    static bool runjobs()
    {
        workerpool_start(1);
        for (int i = 0; i < 2000 && canvasactions_exporting(); i++)
            SDL_Delay(10);
        workerpool_stop();
        return !canvasactions_exporting();
    }
};

TEST_F(CanvasActions, ExportsProposeTheProjectsName)
{
    struct Case {
        const char *what, *path;
        int mesh;
        std::string want;
    } const cases[] = {
        {"image beside the project", "part.kfm", 0, files.at("part.qcsf")},
        {"mesh beside the project", "part.kfm", 1, files.at("part.stl")},
        {"a name without an extension", "part", 0, files.at("part.qcsf")},
        {"the last project's name", nullptr, 1, files.at("last.stl")},
    };
    cfg_settext(cfg_projectpath, files.at("last.kfm").c_str());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        snprintf(project.path, sizeof(project.path), "%s", c.path ? files.at(c.path).c_str() : "");
        dialogpaths({""});
        testlog_capture lines;
        EXPECT_EQ(c.mesh ? canvasactions_exportmesh() : canvasactions_exportimage(), 0);
        EXPECT_TRUE(lines.contains("proposing [" + c.want + "]")) << lines.text();
        EXPECT_TRUE(lines.contains("failed to get filesave path"));
        EXPECT_EQ(canvasactions_exporting(), 0);
    }
    // A project file in no folder gives no proposal.
    snprintf(project.path, sizeof(project.path), "part.kfm");
    dialogpaths({""});
    testlog_capture lines;
    canvasactions_exportimage();
    EXPECT_TRUE(lines.contains("proposing []")) << lines.text();
}

// What is a label when: the fit while its dialog is open, a hidden
// model-layer's trace, both copies while a generator runs.
TEST_F(CanvasActions, DisabledActionsAreLabels)
{
    const int model = modellayer(1.0f);
    const int text = textlayer("Kerf", 0);
    project.layers[model].groups = project.layers[text].groups = 1; // shown in the current group
    struct Case {
        const char *what;
        int slot;
        int dialog;
        uint32_t flags;
        int32_t genkind;
        const char *element, *label;
    } const cases[] = {
        {"fit while its dialog is open", -1, dialog_fit, 0, 0, "canvas_fittolayers", "Fit Canvas to Layers"},
        {"trace while the trace dialog is open", -1, 17, 0, 0, "canvas_tracetopaths", "Trace Canvas to Paths"},
        {"a hidden model-layer's trace", model, 0, layer_hidden, 0, "modellayer_tracetopaths",
         "Trace Model to Paths"},
        {"a model copy while a generator runs", model, 0, 0, 6, "modellayer_copytoraster", "Copy to Raster-Layer"},
        {"a text copy while a generator runs", text, 0, 0, 3, "textlayer_copytoraster", "Copy to Raster-Layer"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        selectlayer(c.slot);
        layer_genkind = 0;
        gui_dialogid = 0;
        harness_frame();
        EXPECT_TRUE(harness_present(c.element)) << "a button first";
        if (c.slot >= 0)
            project.layers[c.slot].flags = c.flags;
        gui_dialogid = c.dialog;
        gui_dialoglayer = c.slot;
        layer_genkind = c.genkind;
        harness_frame();
        EXPECT_FALSE(harness_present(c.element));
        EXPECT_TRUE(drawn(c.label));
        if (c.slot >= 0)
            project.layers[c.slot].flags = 0;
    }
    gui_dialogid = 0;
}

// The request is filled field by field from the layer, everything else 0;
// the job waits in the queue (no pool), and while it does both copies are
// labels and a copy asked for anyway leaves the request alone.
TEST_F(CanvasActions, CopyFillsTheGeneratorsRequest)
{
    struct Case {
        const char *what;
        int type;
        const char *element;
        bool angles;
    } const cases[] = {
        {"model-layer", layer_model, "modellayer_copytoraster", false},
        {"text-layer", layer_text, "textlayer_copytoraster", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int s = c.type == layer_model ? modellayer(1.0f) : textlayer("Mill", 0);
        project_layer &l = project.layers[s];
        const float pos[3] = {1.5f, 2.5f, 0.25f}, size[3] = {3, 2, 0.5f}, tilt[2] = {10, -20};
        memcpy(l.pos, pos, 12);
        memcpy(l.size, size, 12);
        memcpy(l.tilt, tilt, 8);
        l.rotation = 33.0f;
        l.smooth = 7;
        l.blend = 3;
        memset(&layer_genrequest, 0x5A, sizeof(layer_genrequest));
        selectlayer(s);
        harness_frame();
        testlog_capture lines;
        ASSERT_EQ(harness_click(c.element), 1);
        EXPECT_EQ(layer_genkind.load(), 6);
        const layer_genrequestrecord &r = layer_genrequest;
        EXPECT_EQ(r.layer, s);
        EXPECT_GT(r.starttime, 0.0f);
        EXPECT_EQ(r.polylines, nullptr);
        EXPECT_EQ(r.centre[0], 1.5f);
        EXPECT_EQ(r.centre[1], 2.5f);
        EXPECT_EQ(r.zorigin, 0.25f);
        for (int a = 0; a < 3; a++)
            EXPECT_EQ(r.size[a], size[a]);
        EXPECT_EQ(r.tilt[0], c.angles ? 10.0f : 0.0f);
        EXPECT_EQ(r.tilt[1], c.angles ? -20.0f : 0.0f);
        EXPECT_EQ(r.rotation, c.angles ? 33.0f : 0.0f);
        EXPECT_EQ(r.width, 0);
        EXPECT_EQ(r.height, 0);
        EXPECT_EQ(r.samples, 0.0f);
        EXPECT_EQ(r.chamfer, 7.0f) << "the smoothing radius";
        EXPECT_EQ(r.exterior, 0);
        EXPECT_EQ(r.blend, 3);
        EXPECT_EQ(r.result, nullptr);
        // A second copy cannot rewrite the request under the queued job.
        harness_frame();
        EXPECT_FALSE(harness_present(c.element));
        layer_genrequest.layer = -7;
        EXPECT_EQ(canvasactions_copylayer(s), 0);
        EXPECT_EQ(layer_genrequest.layer, -7);
        // Without its source the queued job ends as a failed one, which
        // frees the generators again.
        layer_genrequest.layer = -1;
        workerpool_start(1);
        for (int i = 0; i < 2000 && layer_genkind.load(); i++)
            SDL_Delay(10);
        workerpool_stop();
        EXPECT_EQ(layer_genkind.load(), 0);
    }
}

// The mesh export's path is the job's before the job starts: from the click
// on, both exports are labels and no second export reaches the shared path.
// The job then writes the STL, which admesh reads and checks.
TEST_F(CanvasActions, TwoClickExportRaceIsHeldAndTheMeshPassesAdmesh)
{
    makecanvas();
    const std::string stl = files.at("canvas.stl"), png = files.at("other.png");
    dialogpaths({stl, png});
    ASSERT_EQ(harness_click("canvas_exportmesh"), 1);
    EXPECT_EQ(mesh_exporting.load(), 1) << "raised before the job was queued";
    EXPECT_STREQ(export_path, stl.c_str());
    harness_frame();
    EXPECT_FALSE(harness_present("canvas_exportimage"));
    EXPECT_FALSE(harness_present("canvas_exportmesh"));
    EXPECT_TRUE(drawn("Export Image"));
    EXPECT_TRUE(drawn("Export Mesh"));
    EXPECT_EQ(canvasactions_exportimage(), 0);
    EXPECT_STREQ(export_path, stl.c_str());
    ASSERT_TRUE(runjobs());
    EXPECT_FALSE(std::filesystem::exists(png));
    ASSERT_TRUE(std::filesystem::exists(stl));
    const std::string report = files.at("admesh.txt");
    ASSERT_EQ(testchild_run({"admesh", stl}, 60, report), 0);
    std::ifstream in(report);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first number after a statistic's name: for the facet table, the
    // original file's column.
    auto stat = [&](const char *name) {
        const size_t at = text.find(name);
        int v = -1;
        if (at != std::string::npos)
            sscanf(text.c_str() + text.find(':', at) + 1, "%d", &v);
        return v;
    };
    EXPECT_GT(stat("Number of facets"), 0) << text;
    for (const char *name : {"Degenerate facets", "Facets removed", "Backwards edges", "Edges fixed"})
        EXPECT_EQ(stat(name), 0) << name << "\n" << text;
    harness_frame();
    EXPECT_TRUE(harness_present("canvas_exportimage")) << "a button again once the job ended";
}

// The PNG heightmap as PIL reads it against the canvas (8 bits a channel,
// three channels summed: 1/765), the .qcsf reloaded with img_load against
// the canvas within the primal encoding's bound, and the two against each
// other.
TEST_F(CanvasActions, ImageExportsReadBackOutside)
{
    makecanvas();
    const std::string png = files.at("canvas.png"), qcsf = files.at("canvas.qcsf");
    dialogpaths({png});
    ASSERT_EQ(harness_click("canvas_exportimage"), 1);
    EXPECT_EQ(export_busy.load(), 1);
    ASSERT_TRUE(runjobs());
    dialogpaths({qcsf});
    ASSERT_EQ(canvasactions_exportimage(), 1);
    ASSERT_TRUE(runjobs());
    const std::vector<double> pil =
        testchild_asknumbers("mainwindow/canvasactions_check.py", "{\"kind\":\"png\",\"file\":\"" + png + "\"}");
    ASSERT_EQ(pil.size(), 2u + 48 * 32) << "PIL did not read " << png;
    EXPECT_EQ(pil[0], 48);
    EXPECT_EQ(pil[1], 32);
    image *back = img_load(qcsf.c_str(), 1);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->width, 48);
    ASSERT_EQ(back->height, 32);
    const float *canvas = (const float *)project_canvas.img->pixels, *q = (const float *)back->pixels;
    const double primal = 0.9 / 31.0 + 3.0 / 65535.0;
    double worstpng = 0, worstqcsf = 0, worstboth = 0;
    for (int i = 0; i < 48 * 32; i++) {
        worstpng = std::fmax(worstpng, std::fabs(pil[2 + i] - canvas[i]));
        worstqcsf = std::fmax(worstqcsf, std::fabs((double)q[i] - canvas[i]));
        worstboth = std::fmax(worstboth, std::fabs(pil[2 + i] - q[i]));
    }
    img_free(back);
    EXPECT_LE(worstpng, 1.0 / 765.0 + 1e-6);
    EXPECT_LE(worstqcsf, primal);
    EXPECT_LE(worstboth, 1.0 / 765.0 + primal);
}

// The export waits for a running composition with the frame mutex let go;
// a quit ends the wait at once and nothing is queued.
TEST_F(CanvasActions, ExportWaitEndsOnQuit)
{
    makecanvas();
    dialogpaths({files.at("late.png")});
    project_claim(owner_compose);
    std::thread quitter([] {
        SDL_Delay(100);
        sys_quit.store(1);
    });
    testlog_capture lines;
    const double start = sys_seconds();
    EXPECT_EQ(canvasactions_exportimage(), 0);
    const double took = sys_seconds() - start;
    quitter.join();
    sys_quit.store(0);
    EXPECT_LT(took, 5.0) << "the wait's own bound is 30 s";
    EXPECT_TRUE(lines.contains("export abandoned")) << lines.text();
    EXPECT_EQ(canvasactions_exporting(), 0);
    EXPECT_FALSE(std::filesystem::exists(files.at("late.png")));
}

// The layer exports: the raster-layer reloads with its pixels; the paths
// export appends ".svg" to a name typed without it and gives the curves at
// the drawing size (canvas pixels by default); a file that cannot be
// written says so.
TEST_F(CanvasActions, LayerExports)
{
    const int raster = rasterlayer(0.3f);
    const int paths = pathslayer(2, 0.1f);
    const float size[3] = {2.0f, 1.5f, 0.5f};
    memcpy(project.layers[paths].size, size, 12);
    snprintf(project.layers[raster].name, sizeof(project.layers[raster].name), "Relief");
    snprintf(project.path, sizeof(project.path), "%s", files.at("part.kfm").c_str());

    selectlayer(raster);
    harness_frame();
    dialogpaths({""});
    testlog_capture proposal;
    ASSERT_EQ(harness_click("rasterlayer_export"), 1);
    EXPECT_TRUE(proposal.contains("proposing [" + files.at("Relief.qcsf") + "]")) << proposal.text();
    const std::string png = files.at("relief.png");
    dialogpaths({png});
    ASSERT_EQ(harness_click("rasterlayer_export"), 1);
    EXPECT_EQ(status().rfind("...exported raster-layer (", 0), 0u) << status();
    image *back = img_load(png.c_str(), 1);
    ASSERT_NE(back, nullptr);
    const image *layer = project.layers[raster].data.img;
    ASSERT_EQ(back->width, layer->width);
    ASSERT_EQ(back->height, layer->height);
    for (int i = 0; i < layer->width * layer->height; i++)
        EXPECT_NEAR(((const float *)back->pixels)[i], ((const float *)layer->pixels)[i], 1.0 / 765.0 + 1e-6) << i;
    img_free(back);

    selectlayer(paths);
    harness_frame();
    const std::string svg = files.at("curves.svg");
    dialogpaths({files.at("curves")});
    ASSERT_EQ(harness_click("pathslayer_export"), 1);
    EXPECT_EQ(status().rfind("...exported paths-layer (", 0), 0u) << status();
    ASSERT_TRUE(std::filesystem::exists(svg)) << "the default extension appended";
    const std::vector<double> got =
        testchild_asknumbers("mainwindow/canvasactions_check.py", "{\"kind\":\"svg\",\"file\":\"" + svg + "\"}");
    ASSERT_GE(got.size(), 3u) << "xml.etree did not read " << svg;
    const float w = size[0] * (float)project.ppi, h = size[1] * (float)project.ppi;
    EXPECT_NEAR(got[0], w, 1e-4);
    EXPECT_NEAR(got[1], h, 1e-4);
    // The curves' numbers in the order the document gives them: the tail
    // and its outgoing handle, then each knot's incoming handle, point and
    // (but the head's) outgoing handle.
    const path *p = project.layers[paths].data.pth;
    std::vector<double> want;
    auto point = [&](const float *v) {
        want.push_back(((double)v[0] + 0.5) * w);
        want.push_back((0.5 - (double)v[1]) * h);
    };
    int curves = 0;
    for (int c = p->ctail; c != -1; c = p->curves[c].next) {
        const knot &t = p->knots[p->curves[c].tail];
        curves++;
        point(t.pos);
        point(t.h2);
        for (int k = t.next; k != -1; k = p->knots[k].next) {
            point(p->knots[k].h1);
            point(p->knots[k].pos);
            if (p->knots[k].next != -1)
                point(p->knots[k].h2);
        }
    }
    EXPECT_EQ(got[2], curves);
    ASSERT_EQ(got.size(), 3 + want.size());
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_NEAR(got[3 + i], want[i], 1e-4) << i;

    // Failures are said, not passed over.
    const std::string nowhere = files.at("no/such/folder/x");
    dialogpaths({nowhere + ".svg"});
    ASSERT_EQ(harness_click("pathslayer_export"), 1);
    EXPECT_EQ(status(), "...failed to export paths-layer");
    selectlayer(raster);
    harness_frame();
    dialogpaths({nowhere + ".png"});
    ASSERT_EQ(harness_click("rasterlayer_export"), 1);
    EXPECT_EQ(status(), "...failed to export raster-layer");
}

} // namespace
