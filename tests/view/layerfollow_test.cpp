// The layer follow-up of the view's frame: text images picked up and fitted
// (or left for later during a mode 2 or 3 composition), the text editor's
// properties and string pushed at most 15 times a second, removals (two
// frames for the editor's layer, the slots above shifting, bad requests
// refused), selection changes loaded into the editor, and the display
// texture taken over from the refresh job.
#include "viewfixture.h"

#include "project/busy.h"
#include "project/layertex.h"
#include "view/backup.h"
#include "view/layerfollow.h"
#include "view/readout.h"
#include "view/toolpaths.h"
#include "gui/textedit/textedit.h"

#include <functional>

namespace {

// The trace dialog's id as the view reads it through dialogid; zero stands for no open dialog, and
// TraceDialogHoldsTheRecomposition sets it nonzero.
int32_t dialog = 0;
int32_t dialogid() { return dialog; }

// Resets the follow-up's shared globals around ViewProject, so a case that calls SetUp again
// inside a loop starts with no composition mode, no requested canvas job, no dialog and no
// list-driven selection.
class LayerFollow : public ViewProject {
public:
    void SetUp() override
    {
        ViewProject::SetUp();
        // With text scale 100 and project scale 1, the tests expect a fitted text-layer of n image
        // pixels to measure (n + 1) / 100; for example, 300 pixels gives 3.01.
        project_textscale = 100.0f;
        project.scale = 1.0f;
        jobmode = 0;
        project_canvasjob.requested = 0;
        dialog = 0;
        // view_dialogid is a function pointer, redirected here so each test controls the dialog id
        // through the dialog variable.
        view_dialogid = dialogid;
        gui_layerfromlist = 0;
        // Renders are refused, so no job outlives the test; a refused render
        // leaves its object idle.
        sys_quit = 1;
    }
    void TearDown() override
    {
        // Clears the flag set in SetUp so refused renders do not carry over into other fixtures.
        sys_quit = 0;
        ViewProject::TearDown();
    }
    // A text-layer of size w x h whose object holds a fresh image of iw x ih.
    static int textimage(float w, float h, int iw, int ih)
    {
        // With a fresh image flagged updated and the layer not stale, view_layerfollow alone
        // decides whether to take the image, resize the layer and request a canvas job.
        int s = textlayer("Kerf", 0);
        project_layer &l = project.layers[s];
        l.size[0] = w;
        l.size[1] = h;
        text_object &o = text_objects[l.data.text];
        o.img = img_alloc("text", iw, ih, 3, nullptr);
        o.updated = 1;
        l.stale = 0;
        return s;
    }
    // A text-layer selected and in text editing, the editor's panel agreeing
    // with its object; its text-object slot.
    static int editedtext()
    {
        int s = textimage(2.0f, 1.0f, 200, 100);
        int t = project.layers[s].data.text;
        // updated is cleared before select, so the selecting follow-up has no image to take. The
        // panel values copied below match the object, so no change is pushed until a test alters
        // one.
        text_objects[t].updated = 0;
        select(s);
        project_textlayeredit = t;
        project_textfont = -1;
        project_textptsize = text_objects[t].ptsize;
        project_textspacing = text_objects[t].spacing;
        // The draw size comes from text_drawsize, the same rounding the follow-up uses, so the
        // panel and the object start out equal.
        text_objects[t].drawsize = text_drawsize(project_textptsize, 100.0f);
        return t;
    }
    static void select(int s)
    {
        // The GUI only requests a selection; it takes effect in the follow-up, so select runs one
        // frame immediately.
        gui_selectedlayer = s;
        view_layerfollow();
    }
};

TEST_F(LayerFollow, TextImagePickUp)
{
    // taken means the follow-up cleared the object's updated flag. fitted means the layer was
    // resized to the image, marked stale and a canvas job was requested.
    struct Case {
        const char *name;
        float w, h;
        int iw, ih;
        uint32_t mode;
        bool taken, fitted;
    };
    // A matching 200 x 100 image on a sized layer is only taken. A zero width is fitted even when
    // the image matches, giving 2.01 x 1.01. A different size on an unedited layer keeps its size.
    // Modes 2 and 3 leave the image flagged for later, while mode 1 takes and fits it.
    const Case cases[] = {
        {"exact size", 2.0f, 1.0f, 200, 100, 0, true, false},
        {"exact size, no size yet", 0.0f, 1.0f, 200, 100, 0, true, true},
        {"another size, not edited", 2.0f, 1.0f, 300, 100, 0, true, false},
        {"during a mode 2 composition", 0.0f, 0.0f, 300, 100, 2, false, false},
        {"during a mode 3 composition", 0.0f, 0.0f, 300, 100, 3, false, false},
        {"during a view composition", 0.0f, 0.0f, 300, 150, 1, true, true},
    };
    for (const Case &c : cases) {
        // SetUp runs again for each case so that a previous case's canvas request and mode do not
        // leak into this one.
        SetUp();
        int s = textimage(c.w, c.h, c.iw, c.ih);
        jobmode = c.mode;
        testlog_capture local;
        view_layerfollow();
        const project_layer &l = project.layers[s];
        EXPECT_EQ(text_objects[l.data.text].updated, c.taken ? 0u : 1u) << c.name;
        EXPECT_EQ(project_canvasjob.requested.load(), c.fitted ? 1u : 0u) << c.name;
        EXPECT_EQ(l.stale, c.fitted ? 1u : 0u) << c.name;
        if (c.fitted) {
            // For the view-composition case, 300 x 150 pixels should give 3.01 x 1.51.
            EXPECT_FLOAT_EQ(l.size[0], (c.iw + 1) / 100.0f) << c.name;
            EXPECT_FLOAT_EQ(l.size[1], (c.ih + 1) / 100.0f) << c.name;
            EXPECT_TRUE(local.contains("updating canvas for 1 text-layers...")) << c.name;
        } else {
            EXPECT_EQ(l.size[0], c.w) << c.name;
        }
    }
}

TEST_F(LayerFollow, EditedTextLayerFitsAndItsEditorFollows)
{
    int s = textimage(2.0f, 1.0f, 250, 100);
    text_objects[project.layers[s].data.text].updated = 0;
    select(s);
    project_textlayeredit = project.layers[s].data.text;
    // The image arrives while the layer is in text editing. Unlike the unedited case, a 250-pixel
    // image on a 2.0-wide layer is refitted to 2.51, and the editor panel takes the new width.
    text_objects[project.layers[s].data.text].updated = 1;
    view_layerfollow();
    EXPECT_FLOAT_EQ(project.layers[s].size[0], 2.51f);
    EXPECT_FLOAT_EQ(layer_editor.size[0], 2.51f);
}

TEST_F(LayerFollow, TextLayerWithoutItsObjectIsReportedOnce)
{
    // Tries a negative slot, the free slot 5 and slot 70 in turn. Two frames with the same bad
    // slot must log only one report.
    for (int t : {-1, 5, 70}) {
        SetUp();
        int s = textlayer("Kerf", 0);
        int own = project.layers[s].data.text;
        view_layerfollow(); // a sound layer clears an earlier report
        project.layers[s].data.text = t; // 5 is a free slot
        testlog_capture local;
        view_layerfollow();
        view_layerfollow();
        EXPECT_EQ(local.count("has no text object"), 1) << t;
        // Gives back the layer's own slot so the next pass and TearDown see a sound text-layer.
        project.layers[s].data.text = own;
    }
}

TEST_F(LayerFollow, TextEditorChangesReachTheObject)
{
    int t = editedtext();
    text_object &o = text_objects[t];
    // A point size whose draw size single and double precision round apart,
    // where there is one: the wanted size must be the object's own rounding.
    float pt = 25.0f;
    for (float p = 1.0f; p < 300.0f; p += 0.01f)
        if ((int32_t)(0.5 * p * 0.5 * p * 100.0 * 0.01) != text_drawsize(p, 100.0f)) {
            pt = p;
            break;
        }
    o.ptsize = pt;
    o.drawsize = text_drawsize(pt, 100.0f);
    project_textptsize = pt;
    {
        testlog_capture local;
        // Five frames with the panel equal to the object must push nothing. A check that computed
        // the wanted draw size with different rounding would see a change every frame at such a
        // point size.
        for (int i = 0; i < 5; i++)
            view_layerfollow();
        EXPECT_FALSE(local.contains("text_setproperties")) << "point size " << pt;
    }
    // A 10-point change is pushed in a single frame and sets both ptsize and the matching
    // drawsize.
    project_textptsize = pt + 10.0f;
    testlog_capture local;
    view_layerfollow();
    EXPECT_TRUE(local.contains("text_setproperties: job_updatetext text["));
    EXPECT_EQ(o.ptsize, pt + 10.0f);
    EXPECT_EQ(o.drawsize, text_drawsize(pt + 10.0f, 100.0f));
}

// The new render frees the text's image, which a texture refresh may be
// scalarizing on its worker: the change waits for a frame after it.
TEST_F(LayerFollow, TextEditorChangesWaitForAJobReadingTheImage)
{
    int t = editedtext();
    text_object &o = text_objects[t];
    const float pt = o.ptsize;
    image *drawn = o.img;
    project_textptsize = pt + 10.0f;
    // A nonzero count marks a texture refresh in flight. For three frames the image pointer, its
    // pixels and ptsize must stay untouched.
    layer_texrefreshes.store(1);
    for (int frame = 0; frame < 3; frame++)
        view_layerfollow();
    EXPECT_EQ(o.img, drawn);
    EXPECT_NE(drawn->pixels, nullptr) << "the text's image was freed under its reader";
    EXPECT_EQ(o.ptsize, pt);
    // Once no refresh is counted, one frame is enough for the change to go through.
    layer_texrefreshes.store(0);
    testlog_capture local;
    view_layerfollow();
    EXPECT_TRUE(local.contains("text_setproperties: job_updatetext text["));
    EXPECT_EQ(o.ptsize, pt + 10.0f);
}

TEST_F(LayerFollow, StringIsCheckedAtMostFifteenTimesASecond)
{
    int t = editedtext();
    testlog_capture local;
    // Sixty frames at 60 per second cover one second of sys_time starting from 10.0. The string
    // changes every frame, so only the rate limit bounds the checks, and the range 10 to 15 allows
    // for where the 1/15 s boundaries fall.
    for (int frame = 0; frame < 60; frame++) {
        sys_time = 10.0 + frame / 60.0;
        snprintf(text_objects[t].text, 16, "K%d", frame); // typed every frame
        view_layerfollow();
    }
    int checks = local.count("text_checkstring: job_updatetext");
    EXPECT_GE(checks, 10);
    EXPECT_LE(checks, 15);
}

TEST_F(LayerFollow, CursorIsMeasuredOnlyWhenItOrTheSelectionMoves)
{
    int t = editedtext();
    struct Step {
        int cursor, selection;
    };
    // No face is cached here: each measuring attempt logs that.
    const Step steps[] = {{0, 0}, {0, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 1}, {2, 1}, {3, 1}};
    testlog_capture local;
    for (const Step &st : steps) {
        text_editstate.cursor = st.cursor;
        text_editstate.selection = st.selection;
        view_layerfollow();
    }
    EXPECT_EQ(local.count("ttf_textwidthn: text["), 4);
    // One frame out of text editing followed by a return must measure the unchanged cursor 3 and
    // selection 1 again.
    project_textlayeredit = -1;
    view_layerfollow();
    project_textlayeredit = t;
    testlog_capture again;
    view_layerfollow();
    EXPECT_EQ(again.count("ttf_textwidthn: text["), 1) << "leaving text editing forgets the cursor";
    // The edit state is global, so it is reset for the tests that follow.
    text_editstate.cursor = 0;
    text_editstate.selection = 0;
}

TEST_F(LayerFollow, RemovingTheEditorsLayerTakesTwoFrames)
{
    int a = rasterlayer(0.1f), b = rasterlayer(0.2f), c = rasterlayer(0.3f);
    (void)a;
    // The uid of the top layer follows it after the slots below it shift.
    uint32_t uid = project.layers[c].uid;
    select(b);
    // b is selected, so its data is loaded in the editor. The first frame must only deselect it.
    // The second removes it, moves c's layer into slot b, frees slot c and records exactly one
    // event.
    project_removelayer = b;
    view_layerfollow();
    EXPECT_EQ(project.layers[b].type, layer_raster) << "first frame only deselects";
    EXPECT_EQ(project_selectedlayer, -1);
    view_layerfollow();
    EXPECT_EQ(project_removelayer, -1);
    EXPECT_EQ(project.layers[b].uid, uid) << "the slot above moved down";
    EXPECT_EQ(project.layers[c].type, layer_free);
    EXPECT_EQ((int)(event_end - event_oldest), 1);
}

TEST_F(LayerFollow, RemovalShiftsTheSelectionAboveAndKeepsTheOneBelow)
{
    struct Case {
        int selected, removed, after;
    };
    // Removing slot 2 below selection 0 keeps 0, while removing slot 1 under selection 3 shifts
    // the selection to 2. Neither removed slot is selected, so the removal happens in one frame
    // and sets the status text, for example removed layer02.
    const Case cases[] = {{0, 2, 0}, {3, 1, 2}};
    for (const Case &c : cases) {
        SetUp();
        for (int i = 0; i < 4; i++)
            rasterlayer(0.1f * i);
        select(c.selected);
        testlog_capture local;
        project_removelayer = c.removed;
        view_layerfollow();
        EXPECT_EQ(gui_selectedlayer, c.after) << c.removed;
        EXPECT_EQ(project_selectedlayer, c.after) << c.removed;
        EXPECT_FALSE(local.contains("...selected layer")) << "the same layer, not a new selection";
        EXPECT_EQ(numlayers, 3);
        EXPECT_TRUE(project_unsaved());
        EXPECT_STREQ(sys_statustext, (std::string("removed layer0") + std::to_string(c.removed)).c_str());
    }
}

// The slots above a removed layer move down: while a job reads the layers
// by slot the removal stays asked for, nothing changed, and is made in the
// first frame after it.
TEST_F(LayerFollow, RemovalWaitsForTheJobsThatReadTheLayers)
{
    struct Case {
        const char *what;
        std::function<void(int)> set;
    };
    // Each case switches one slot-reading job on and off: the texture refresh counter, the compose
    // claim, a generator flag and the save busy flag.
    const Case cases[] = {
        {"a texture refresh", [](int on) { layer_texrefreshes = on; }},
        {"a composition", [](int on) { on ? (void)project_claim(owner_compose) : project_release(owner_compose); }},
        {"a layer generator", [](int on) { project.generating[0] = on; }},
        {"a save", [](int on) { project_savebusy = on; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        for (int i = 0; i < 3; i++)
            rasterlayer(0.1f * (float)(i + 1));
        const uint32_t uid = project.layers[1].uid, above = project.layers[2].uid;
        // The dump taken before the request is compared after three held frames to show that no
        // layer state changed.
        const std::string before = dump();
        c.set(1);
        project_removelayer = 1;
        for (int frame = 0; frame < 3; frame++)
            view_layerfollow();
        c.set(0);
        EXPECT_EQ(project_removelayer, 1);
        EXPECT_EQ(project.layers[1].uid, uid);
        EXPECT_EQ((int)(event_end - event_oldest), 0);
        EXPECT_TRUE(same(dump(), before));
        // The first frame after release performs the removal, so slot 1 now holds the former slot
        // 2.
        view_layerfollow();
        EXPECT_EQ(project_removelayer, -1);
        EXPECT_EQ(numlayers, 2);
        EXPECT_EQ(project.layers[1].uid, above);
        EXPECT_EQ((int)(event_end - event_oldest), 1);
    }
}

TEST_F(LayerFollow, TraceDialogHoldsTheRecomposition)
{
    // Zero means no dialog is open and 17 is an open one. Removing b while slot 0 stays selected
    // must request the canvas job only when no dialog is open.
    for (int open : {0, 17}) {
        SetUp();
        rasterlayer(0.1f);
        int b = rasterlayer(0.2f);
        select(0);
        project_canvasjob.requested = 0;
        dialog = open;
        project_removelayer = b;
        view_layerfollow();
        EXPECT_EQ(project_canvasjob.requested.load(), open ? 0u : 1u) << open;
    }
}

TEST_F(LayerFollow, BadRemovalRequestsChangeNothing)
{
    rasterlayer(0.1f);
    rasterlayer(0.2f);
    // Covers a large slot, a negative one and a free one. Each request is cleared, logged by
    // number, leaves both layers in place and records no event.
    for (int r : {64, -2, 5}) {
        testlog_capture local;
        project_removelayer = r;
        view_layerfollow();
        EXPECT_EQ(project_removelayer, -1) << r;
        EXPECT_EQ(numlayers, 2) << r;
        EXPECT_EQ((int)(event_end - event_oldest), 0) << r;
        EXPECT_TRUE(local.contains("no layer " + std::to_string(r) + " to remove")) << r;
    }
}

TEST_F(LayerFollow, NewSelectionLeavesEditModesAndLoadsTheEditor)
{
    int a = rasterlayer(0.1f);
    int b = rasterlayer(0.2f);
    project.layers[b].pos[0] = 4.5f;
    select(a);
    // A measuring tool and a raster tool are left on while a is selected. Selecting b must switch
    // both off.
    view_measuretool.on = 1;
    project_rastertool = 3;
    gui_layerfromlist = 0;
    testlog_capture local;
    view_redraw = 0;
    select(b);
    EXPECT_EQ(project_selectedlayer, b);
    EXPECT_EQ(view_redraw.load(), 1) << "the boxes follow the selection";
    EXPECT_EQ(project_rastertool, -1);
    EXPECT_EQ(view_measuretool.on, 0);
    EXPECT_EQ(layer_editor.pos[0], 4.5f);
    EXPECT_TRUE(local.contains("...selected layer #01"));
    // With b at index 1 of 2 layers, 1 - 1/2 = 0.5.
    EXPECT_FLOAT_EQ(gui_layerscroll, 0.5f) << "1 - selected / count: the list scrolls toward the selected row";
    view_redraw = 0;
    select(-1);
    EXPECT_TRUE(local.contains("...deselected layer #01"));
    EXPECT_EQ(view_redraw.load(), 1);
    // Slot 40 holds no layer, so the follow-up refuses it and resets the GUI's selection to -1.
    gui_selectedlayer = 40;
    view_layerfollow();
    EXPECT_EQ(gui_selectedlayer, -1) << "a free slot is not selected";
}

TEST_F(LayerFollow, DisplayTextureIsTakenEveryFrame)
{
    // view_takelayertexture moves the refresh job's texture into view_layertexture, leaves -1
    // behind so it is taken only once, and asks for a redraw.
    view_layertexture = -1;
    layer_activetexture = 900;
    view_redraw = 0;
    view_takelayertexture();
    EXPECT_EQ(view_layertexture, 900);
    EXPECT_EQ(layer_activetexture.load(), -1);
    EXPECT_EQ(view_redraw.load(), 1);
    project.generating[0] = 1; // a frame that skips the follow-up still takes it
    layer_activetexture = 901;
    view_frame();
    project.generating[0] = 0;
    EXPECT_EQ(view_layertexture, 901);
    EXPECT_EQ(layer_activetexture.load(), -1);
    // Drops the test's texture id so later tests do not treat it as a real display texture.
    view_layertexture = -1;
}

} // namespace
