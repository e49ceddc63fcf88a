// The map of what each job reads, held to what the project's own jobs
// really read: a brush stroke, a raster edit and a save, each run once on a
// small project with every table its map entry does not name made
// unreadable (testpoison.h). The project holds a layer of each kind, an
// entry's step images, the simulation's size and a raster selection, so
// that every table has storage to poison; the poisoning itself is shown to
// reach the text objects and the models. A job queued before its workers
// start is poisoned from its first instruction on, and the main thread
// reads nothing meanwhile but the job's own flags.
#include "project/brush.h"
#include "project/busy.h"
#include "project/project.h"
#include "project/rasteredit.h"
#include "testpoison.h"
#include "testtemp.h"
#include "undofixture.h"
#include "workerpool.h"
#include "brushbuffers.h"

#include <SDL.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

namespace {

class JobReads : public UndoProject {
public:
    int raster = -1, paths = -1, text = -1, mesh = -1;

    void SetUp() override
    {
        UndoProject::SetUp();
        if (!project_brush)
            project_brush = (uint8_t *)sys_calloc(1, project_brushbytes);
        project.scale = 1.0f;
        project.ppi = 10;
        project.size[0] = project.size[1] = 8.0f;
        project.size[2] = 1.0f;
        raster = project_layeralloc(layer_raster);
        ASSERT_GE(raster, 0);
        project_layer &l = project.layers[raster];
        l.data.img = img_allocfloat("r", 64, 48);
        l.pos[0] = l.pos[1] = 4.0f;
        l.size[0] = 6.4f, l.size[1] = 4.8f, l.size[2] = 1.0f;
        l.groups = 1;
        paths = pathslayer(2, 0.5f);
        text = textlayer("Kerf", 0);
        mesh = modellayer(1.0f);
        ASSERT_GE(paths, 0);
        ASSERT_GE(text, 0);
        ASSERT_GE(mesh, 0);
        selectionmap = img_allocfloat("sel", 80, 80);
        for (projsimstep &s : project.ops[1].steps)
            s.img = img_allocfloat("step", 4, 4);
        sim_width = sim_height = 16;
        brush_settings = brush_settingsrecord{};
        brush_settings.size = 1.0f;
        brush_settings.value = 0.5f;
        brush_settings.innerradius = 0.3f;
        brush_settings.outerradius = 0.2f;
        brush_mode = 2;
        brush_busy.store(0);
        brush_result.store(0);
    }
    void TearDown() override
    {
        for (projsimstep &s : project.ops[1].steps) {
            img_free(s.img);
            s.img = nullptr;
        }
        brushtest_freebuffers();
        sim_width = sim_height = 0;
        UndoProject::TearDown();
    }

    // Runs the job that queue() leaves queued on workers started only once
    // the tables its owner does not read are unreadable, and waits at most
    // 60 s for done(); true when it came.
    static bool runqueued(uint32_t owner, const std::function<bool()> &queue, const std::function<bool()> &done)
    {
        workerpool_start(0);
        bool finished = false;
        if (queue()) {
            testpoison_scope poisoned(owner);
            SCOPED_TRACE(poisoned.names());
            sys_threadsstart(2);
            for (int i = 0; i < 12000 && !done(); i++)
                SDL_Delay(5);
            finished = done();
        }
        workerpool_stop();
        return finished;
    }
};

// A stroke across the raster-layer in raster-editing mode, its distances
// made by the brush's job.
TEST_F(JobReads, ABrushStrokeReadsOnlyWhatItsMapNames)
{
    ASSERT_TRUE(testpoison_ready()) << "the sanitizer build has no sanitizer runtime";
    project_selectedlayer = raster;
    project_rasterselect(1);
    project_rastertool = 2;
    for (int i = 0; i < 20; i++) {
        const float t = (float)i / 19.0f, p[3] = {-0.3f + 0.5f * t, 0.1f * t, 0.0f};
        ASSERT_EQ(i == 0 ? brush_beginstroke(p) : brush_addpoint(p), 1);
    }
    brush_busy.store(1);
    {
        testpoison_scope poisoned(owner_brush);
        SCOPED_TRACE(poisoned.names());
        layer_strokedist(brush_ordernow(brush_strokecount.load()));
    }
    EXPECT_EQ(brush_busy.load(), 0);
    EXPECT_EQ(brush_result.load(), 1);
    ASSERT_NE(brush_strokes, nullptr);
    project_rastertool = -1;
}

// An expansion, the edit whose dilation runs as a job, of the raster-layer.
TEST_F(JobReads, ARasterEditReadsOnlyWhatItsMapNames)
{
    ASSERT_TRUE(testpoison_ready()) << "the sanitizer build has no sanitizer runtime";
    project_selectedlayer = raster;
    project_rastertool = 4;
    rasteredit_hradius = 0.5f;
    const int before = project.layers[raster].data.img->width;
    EXPECT_TRUE(runqueued(
        owner_rasteredit, [] { return layer_processraster() == 1 && layer_gentex.load() != 0; },
        [] { return rasteredit_ready(); }));
    rasteredit_take();
    EXPECT_EQ(layer_gentex.load(), 0);
    EXPECT_GT(project.layers[raster].data.img->width, before) << "the layer grew by the edit";
    project_rastertool = -1;
}

// A named save of the project, its worker reading every table it keeps.
TEST_F(JobReads, ASaveReadsOnlyWhatItsMapNames)
{
    ASSERT_TRUE(testpoison_ready()) << "the sanitizer build has no sanitizer runtime";
    // The text keeps its string but names no font, which the save would
    // need the font cache for.
    text_objects[project.layers[text].data.text].font = -1;
    const std::string file = testtemp_file("jobreads") + ".kfm";
    EXPECT_TRUE(runqueued(
        owner_save, [&file] { return project_save(file.c_str(), 0) == 1; }, [] { return !project_saving(); }));
    project_takesave();
    ASSERT_TRUE(std::filesystem::exists(file)) << log.text();
    EXPECT_GT(std::filesystem::file_size(file), 0u);
    std::filesystem::remove(file);
    std::filesystem::remove(file.substr(0, file.size() - 4));
}

// A job whose entry leaves out the layers' data stops at its first read of
// a text's string or a model's vertices, and the report names what it read.
TEST_F(JobReads, TextsAndModelsAreUnreadableToAJobThatReadsNoLayerData)
{
    if (!testpoison_available())
        GTEST_SKIP() << "storage is made unreadable only in the sanitizer build";
    ASSERT_EQ(project_jobreads(owner_export) & table_layerdata, 0u);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char *string = text_objects[project.layers[text].data.text].text;
    const float *vertex = models[project.layers[mesh].data.mesh].verts;
    ASSERT_NE(vertex, nullptr);
    EXPECT_DEATH(
        {
            testpoison_scope poisoned(owner_export);
            text_hash(string);
        },
        "the export job read the text objects");
    EXPECT_DEATH(
        {
            testpoison_scope poisoned(owner_export);
            mdl_hash(vertex);
        },
        "the export job read a model's vertices");
}

} // namespace
