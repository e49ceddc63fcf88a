// Every edit a user can undo is an unsaved change: after each one, on a
// project that was just saved under a name, what a save writes differs, the
// toolbar's Save is a button again and the window's close button asks
// before the edit is lost. The edits run as the view, the panels and the
// frame run them, in the real main window of the headless harness.
#include "geom/path.h"
#include "geom/pathorder.h"
#include "geom/pathsel.h"
#include "mainwindow/fileactions.h"
#include "mainwindow/pathsedit.h"
#include "project/brush.h"
#include "project/layeractions.h"
#include "project/rasteredit.h"
#include "project/rasterselect.h"
#include "project/supershape.h"
#include "project/transform.h"
#include "render/gl.h"
#include "savebytes.h"
#include "shellscene.h"
#include "sys/input.h"
#include "sys/mem.h"
#include "text/text.h"
#include "view/pathkeys.h"
#include "view/pathselect.h"
#include "view/results.h"
#include "view/stamp.h"
#include "testlog.h"
#include "workerpool.h"

#include <chrono>
#include <functional>
#include <thread>

namespace {

class Unsaved : public ShellScene {
protected:
    static void SetUpTestSuite() { workerpool_start(1); }
    static void TearDownTestSuite() { workerpool_stop(); }
    void SetUp() override
    {
        ShellScene::SetUp();
        // The stroke ring lives in the block the project's start makes.
        if (!project_brush)
            project_brush = (uint8_t *)sys_calloc(1, project_brushbytes);
        savebytes_cachefonts(2);
    }
    void TearDown() override
    {
        img_free(brush_strokes);
        img_free(brush_vectors);
        brush_strokes = brush_vectors = nullptr;
        brush_freekept();
        sys_free(project_brush);
        project_brush = nullptr;
        pathstamp_mode = 0;
        transform_unproject = r_unproject;
        memset(input_keyframe, 0, sizeof(input_keyframe));
        memset(input_keyprev, 0, sizeof(input_keyprev));
        project_rastertool = -1;
        project_canvasjob.requested = 0;
        savebytes_freefonts();
        ShellScene::TearDown();
    }

    // The project as a Save under a name leaves it.
    void saved()
    {
        snprintf(project.path, sizeof(project.path), "%s", dir.at("named.kfm").c_str());
        project_hasfile = 1;
        project_marksaved();
    }

    // A paths-layer selected in path editing, its first curve selected.
    static int editedpaths()
    {
        const int s = pathslayer(2, 0.0f);
        EXPECT_GE(s, 0);
        project_layer &l = project.layers[s];
        const float pos[3] = {6.0f, 3.0f, 0.0f}, size[3] = {4.0f, 4.0f, 0.2f};
        memcpy(l.pos, pos, sizeof(pos));
        memcpy(l.size, size, sizeof(size));
        selectlayer(s);
        path *p = l.data.pth;
        p_clearselection(p); // both counts 0: path editing on
        const int c = pathorder_curves(p)[0];
        EXPECT_EQ(path_selectcurve(p, c), 1);
        for (int i = 0; i < p_maxselcurves; i++)
            if (p_selcurves.curves[i] == c)
                p_pickcurve = i;
        return s;
    }

    // A raster-layer selected for raster editing.
    static int editedraster()
    {
        const int s = rasterlayer(0.3f);
        EXPECT_GE(s, 0);
        project_layer &l = project.layers[s];
        const float pos[3] = {6.0f, 3.0f, 0.0f}, size[3] = {12.0f, 6.0f, 1.0f};
        memcpy(l.pos, pos, sizeof(pos));
        memcpy(l.size, size, sizeof(size));
        l.groups = 1;
        project.ppi = 20;
        project.scale = 1.0f;
        selectlayer(s);
        return s;
    }
};

// Straight down onto the canvas: window pixel (mx, my) is canvas (mx, my)
// hundredths, whatever the depth.
float *unsaved_unproject(float *out, const float *in)
{
    out[0] = in[0] * 0.01f;
    out[1] = in[1] * 0.01f;
    out[2] = in[2];
    return out;
}

struct unsaved_edit {
    const char *what;
    std::function<int()> make; // the layer the edit works on, made before the save
    std::function<void(int)> edit;
};

// The knot editor: the press keeps the path, the drag moves the knot, the
// release commits.
void unsaved_knotdrag(int s)
{
    path *p = project.layers[s].data.pth;
    view_pathbefore(s);
    const int c = pathorder_curves(p)[0];
    p->knots[p->curves[c].tail].pos[0] += 0.05f;
    view_pathcommit(s);
}

void unsaved_stamp(int)
{
    pathstamp_mode = 1;
    pshape_size = 0.5f;
    transform_unproject = unsaved_unproject;
    EXPECT_EQ(view_stamp(500.0f, 250.0f), 1);
}

// Delete goes down for one frame of the path keys.
void unsaved_pathkey(int)
{
    input_keyframe[pathkeys_delete] = 1;
    input_keyprev[pathkeys_delete] = 0;
    view_pathkeys();
    input_keyframe[pathkeys_delete] = 0;
}

void unsaved_pathtool(int s)
{
    EXPECT_EQ(pathsedit_subdivide(s), 1);
}

// A stroke across the layer, its heights computed as the stroke job does
// and applied as the frame does.
void unsaved_stroke(int)
{
    project_rasterselect(1);
    project_rastertool = 2;
    brush_settings = brush_settingsrecord{};
    brush_settings.size = 2.0f;
    brush_settings.value = 0.5f;
    brush_mode = 0;
    for (int i = 0; i < 8; i++) {
        const float p[3] = {-0.4f + 0.1f * (float)i, 0.1f, 0.0f};
        i == 0 ? brush_beginstroke(p) : brush_addpoint(p);
    }
    brush_busy.store(1);
    layer_strokedist(brush_ordernow(brush_strokecount.load()));
    EXPECT_EQ(layer_brushstrokes(), 1);
    project_rasterselect(0);
}

// The Apply of the Quantize panel; its job's result is taken by the frames
// that follow.
void unsaved_rasteredit(int)
{
    project_rastertool = 8;
    const float levels = 3.0f;
    raster_settoolparams(1, &levels);
    ASSERT_EQ(layer_processraster(), 1);
    for (int i = 0; i < 3000 && layer_gentex.load(); i++) {
        rasteredit_take();
        if (layer_gentex.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(layer_gentex.load(), 0);
    project_rastertool = -1;
}

// Edit Text on, a word typed, Edit Text off.
void unsaved_textedit(int s)
{
    layer_loadeditor(&project.layers[s]);
    project_textmode(1);
    ASSERT_NE(project_textlayeredit, -1);
    snprintf(text_objects[project.layers[s].data.text].text, text_maxchars, "%s", "Kerfmill");
    project_textmode(0);
}

TEST_F(Unsaved, EveryUndoableEditMakesSaveAButtonAndTheCloseAsk)
{
    const unsaved_edit edits[] = {
        {"knot drag", editedpaths, unsaved_knotdrag},
        {"stamp", editedpaths, unsaved_stamp},
        {"path key", editedpaths, unsaved_pathkey},
        {"panel path tool", editedpaths, unsaved_pathtool},
        {"brush stroke", editedraster, unsaved_stroke},
        {"raster edit", editedraster, unsaved_rasteredit},
        {"text edit",
         [] {
             const int s = textlayer("Kerf", 0);
             selectlayer(s);
             return s;
         },
         unsaved_textedit},
        {"layer hidden", editedraster, [](int s) { EXPECT_EQ(project_setlayerhidden(s, 1), 1); }},
        {"canvas size", [] { return -1; },
         [](int) {
             const float size[3] = {13.0f, 7.0f, 2.0f}, fractions[3] = {0.5f, 0.5f, 1.0f};
             EXPECT_EQ(project_applycanvas(size, fractions, 0.2f, 25), 1);
         }},
        {"new layer", [] { return -1; }, [](int) { EXPECT_GE(project_addlayer(layer_paths), 0); }},
    };
    for (const unsaved_edit &e : edits) {
        SCOPED_TRACE(e.what);
        SetUp();
        const int slot = e.make();
        saved();
        harness_frame();
        ASSERT_FALSE(harness_present("project_save")) << "a saved project's Save is a label";
        harness_rec.boxes.clear();
        ASSERT_EQ(fileact_mayclose(), 1);
        ASSERT_TRUE(harness_rec.boxes.empty());

        const uint32_t events = event_end;
        const std::vector<uint8_t> before = savebytes_now();
        ASSERT_FALSE(before.empty());
        testlog_capture log;
        e.edit(slot);
        ASSERT_EQ(event_end, events + 1) << "the edit is one undo step" << log.text();
        EXPECT_NE(savebytes_now(), before) << "the file would change";
        harness_frame();
        EXPECT_TRUE(harness_present("project_save")) << "Save is a button again";
        harness_rec.boxanswer = 0;
        EXPECT_EQ(fileact_mayclose(), 0) << "answered No, the program stays";
        EXPECT_EQ(harness_rec.boxes.size(), 1u);
        if (!harness_rec.boxes.empty())
            EXPECT_EQ(harness_rec.boxes[0].rfind("Unsaved Project Changes|", 0), 0u) << harness_rec.boxes[0];
    }
}

// Edit Text switched on and off without a keystroke changed nothing: no
// undo step, and the saved project stays saved.
TEST_F(Unsaved, TextEditWithoutAChangeLeavesTheProjectSaved)
{
    const int s = textlayer("Kerf", 0);
    selectlayer(s);
    saved();
    layer_loadeditor(&project.layers[s]);
    const uint32_t events = event_end;
    project_textmode(1);
    ASSERT_NE(project_textlayeredit, -1);
    project_textmode(0);
    EXPECT_EQ(event_end, events);
    harness_frame();
    EXPECT_FALSE(harness_present("project_save"));
    EXPECT_FALSE(project_unsaved());
}

// The raster selection is a step to undo but no part of the file: making
// it, and undoing it, leave a saved project saved.
TEST_F(Unsaved, ARasterSelectionIsNoUnsavedChange)
{
    editedraster();
    saved();
    const uint32_t events = event_end;
    selection_all();
    ASSERT_EQ(event_end, events + 1) << "the selection is one undo step";
    EXPECT_FALSE(project_unsaved());
    gui_undorequest = 1;
    view_undoredo();
    ASSERT_EQ(event_position, events) << "undone";
    harness_frame();
    EXPECT_FALSE(harness_present("project_save"));
    EXPECT_FALSE(project_unsaved());
}

// The undo of an edit made before the last save changes the project away
// from what the file holds.
TEST_F(Unsaved, UndoingAnEditIsAChangeToo)
{
    const int s = editedpaths();
    saved();
    unsaved_knotdrag(s);
    ASSERT_NE(project_changetime.load(), 0.0f);
    saved();
    gui_undorequest = 1;
    view_undoredo();
    harness_frame();
    EXPECT_TRUE(harness_present("project_save")) << "the undone drag is not what the file holds";
    EXPECT_TRUE(project_unsaved());
}

} // namespace
