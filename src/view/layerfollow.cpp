// Text-layer refresh, layer textures, removal and selection. A removal of
// the layer the editor holds first deselects it, so the editor lets go of
// it before its slot is freed; the removal itself runs the frame after.
#include "view/layerfollow.h"

#include "gui/textedit/textedit.h"
#include "img/image.h"
#include "project/actions.h"
#include "project/brush.h"
#include "project/busy.h"
#include "project/canvas.h"
#include "project/canvasinstall.h"
#include "project/editor.h"
#include "project/layer.h"
#include "project/layeractions.h"
#include "project/layertex.h"
#include "project/project.h"
#include "project/undo.h"
#include "render/texture.h"
#include "sys/event.h"
#include "sys/frame.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "sys/msg.h"
#include "text/sysfont.h"
#include "text/text.h"
#include "view/backup.h"
#include "view/modes.h"
#include "view/readout.h"
#include "view/view.h"

#include <algorithm>
#include <atomic>

int32_t view_layertexture = -1;

float view_textcursor[2];
float view_textselect[2];
float view_textchar[2];

static int32_t follow_cursor = -1;    // cursor position last measured, -1 none
static int32_t follow_sellength = 0;  // selection length last measured
static double follow_lastcheck = 0.0;  // last string check of the text-edit layer
static uint64_t follow_reported = 0;   // text-layers reported without a text object

static int follow_textobject(int slot)
{
    int t = project.layers[slot].data.text;
    bool ok = text_objects && t >= 0 && t < text_maxobjects && text_objects[t].font >= 0;
    uint64_t bit = 1ull << slot;
    if (!ok && !(follow_reported & bit))
        sys_log("view_layerfollow: text-layer[%d] has no text object (%d)", slot, t);
    follow_reported = ok ? follow_reported & ~bit : follow_reported | bit;
    return ok ? t : -1;
}

static float follow_scale()
{
    return project_textscale > 0.0f ? project_textscale : (float)project.ppi;
}

// Step 2.2: 1 when the layer took the image's size.
static int follow_fitsize(int slot, int t, const image *img)
{
    if (!project_fittextlayer(slot, img->width, img->height))
        return 0;
    sys_log("queued canvas update for layer[%d].text[%d]...", slot, t);
    return 1;
}

// Step 2.1 to 2.3: 1 when the layer's size was fitted.
static int follow_pickup(int slot, int t, bool editing)
{
    uint32_t mode = jobmode.load();
    // The fit changes the layer's size, which the jobs of the row read: the
    // new image waits, flag set, for a frame without them.
    if (!text_updated(t) || mode == 2 || mode == 3 || project_blocking(busy_textfit))
        return 0;
    const project_layer &l = project.layers[slot];
    sys_log("layer[%d].text[%d] image regenerated... (size:%fx%f)", slot, t, l.size[0], l.size[1]);
    text_takenupdate(t);
    const image *img = text_getimage(t, 0);
    if (!img) {
        sys_log("layer[%d].text[%d] generated with no image!", slot, t);
        return 0;
    }
    int fitted = (l.size[0] == 0.0f || l.size[1] == 0.0f || editing) ? follow_fitsize(slot, t, img) : 0;
    if (slot == project_selectedlayer && layer_texrefreshes.load() == 0)
        layer_refreshtexture(slot);
    return fitted;
}

// The caret after n bytes as fractions of the image; 0 when unmeasured.
static int follow_caret(int t, int n, const image *img, float point[2], float charsize[2])
{
    int extent[2], size[2];
    if (!ttf_textwidthn(t, n, extent, size))
        return 0;
    float w = (float)img->width, h = (float)img->height;
    point[0] = extent[0] / w;
    point[1] = extent[1] / h;
    if (charsize) {
        charsize[0] = size[0] / w;
        charsize[1] = size[1] / h;
    }
    return 1;
}

// The caret is measured again only when the cursor or the selection moved.
static void follow_measurecursor(int slot, int t, int fitted)
{
    int cursor = text_editstate.cursor, selection = text_editstate.selection;
    if (cursor == follow_cursor && selection == follow_sellength)
        return;
    follow_cursor = cursor;
    follow_sellength = selection;
    const image *img = text_getimage(t, 0);
    if (!img || img->width <= 0 || img->height <= 0) {
        sys_log("cursorpos: layer[%d].text[%d] has no image!", slot, t);
        return;
    }
    if (!follow_caret(t, cursor, img, view_textcursor, view_textchar))
        return;
    view_textselect[0] = view_textcursor[0];
    view_textselect[1] = view_textcursor[1];
    if (selection != 0)
        follow_caret(t, cursor + selection, img, view_textselect, nullptr);
    const float *c = view_textcursor, *e = view_textselect, *k = view_textchar;
    if (fitted)
        sys_log("...updated text-layer[%d] cursor:%.3f,%.3f select:%.3f,%.3f char:%.3f,%.3f (%dx%d)", slot, c[0],
                c[1], e[0], e[1], k[0], k[1], img->width, img->height);
    else
        sys_log("...updated cursor:%.3f,%.3f select:%.3f,%.3f char:%.3f,%.3f (%dx%d)", c[0], c[1], e[0], e[1], k[0],
                k[1], img->width, img->height);
}

// Step 2.4: the caret, and the text editor's properties and string go to
// the text object. A busy object is left for a later frame rather than
// waited for, and so is one whose image a job may be reading: the new
// render frees it.
static void follow_textedit(int slot, int t, int fitted)
{
    const text_object &o = text_objects[t];
    if (text_rendering(t))
        return;
    follow_measurecursor(slot, t, fitted);
    int32_t font = o.font;
    if (project_textfont >= 0 && project_textfont < sys_fontcount && sys_fontorder)
        font = sys_fontorder[project_textfont];
    // The text objects' own rounding: computed otherwise, the two sizes may
    // never agree and the text would be rendered again every frame.
    const float pt = project_textptsize;
    const bool due = sys_time - follow_lastcheck > 0.0667;
    const project_textrender done =
        project_rendertext(t, font, pt, text_drawsize(pt, follow_scale()), project_textspacing, due);
    if (due && (done == textrender_none || done == textrender_string))
        follow_lastcheck = sys_time;
}

static void follow_textlayers()
{
    if (project_textlayeredit == -1)
        follow_cursor = -1;
    int fitted = 0;
    for (int i = 0; i < project_maxlayers; i++) {
        if (project.layers[i].type != layer_text)
            continue;
        int t = follow_textobject(i);
        if (t < 0)
            continue;
        bool editing = project_textlayeredit != -1 && i == project_selectedlayer;
        int fit = follow_pickup(i, t, editing);
        fitted += fit;
        if (editing)
            follow_textedit(i, t, fit);
    }
    if (fitted) {
        sys_log("updating canvas for %d text-layers...", fitted);
        project_updatecanvas(0, 1, (uint32_t)project_layergroup);
    }
}

static bool follow_inuse(int slot)
{
    return slot >= 0 && slot < project_maxlayers && project.layers[slot].type != layer_free;
}

// Step 4: the removal with its undo event; the slots above move down.
static void follow_remove(int r)
{
    const bool below = project_selectedlayer > r;
    if (!project_deletelayer(r))
        return;
    if (gui_selectedlayer == r)
        gui_selectedlayer = -1;
    if (below)
        gui_selectedlayer = project_selectedlayer;
    // The trace dialog composes the layer it holds itself.
    if (!(view_dialogid() == 17 && project_selectedlayer != -1))
        project_updatecanvas(0, 1, (uint32_t)project_layergroup);
}

static void follow_removal()
{
    int r = project_removelayer;
    if (r == -1)
        return;
    if (!follow_inuse(r)) {
        sys_log("view_layerfollow: no layer %d to remove", r);
        project_removelayer = -1;
        return;
    }
    if (r == project_selectedlayer) {
        gui_selectedlayer = -1;
        return;
    }
    // The jobs the removal waits for read the layers by slot: the request
    // stays for a later frame.
    if (project_blocking(busy_layerremove))
        return;
    follow_remove(r);
    project_removelayer = -1;
}

// Step 5: the main window's selection goes into the editor.
static void follow_selection()
{
    int sel = gui_selectedlayer;
    if (sel == project_selectedlayer)
        return;
    if (sel != -1 && !follow_inuse(sel)) {
        sys_log("view_layerfollow: no layer %d to select", sel);
        gui_selectedlayer = sel = -1;
        if (sel == project_selectedlayer)
            return;
    }
    // The old layer's editing mode ends first. Leaving raster editing may be
    // refused while a job reads its selection or strokes: the click is
    // refused with it, and the layer it would remove stays too, or the next
    // frame would ask again. The text edit's end may wait for keys typed
    // into it: the selection then waits with it for a later frame.
    if (!project_rasterselect(0)) {
        if (project_removelayer == project_selectedlayer)
            project_removelayer = -1;
        gui_selectedlayer = project_selectedlayer;
        return;
    }
    layer_pathedit(0);
    if (!project_textmode(0))
        return;
    if (sel != -1)
        view_measuretool.on = 0;
    int previous = project_selectedlayer;
    if (sel != -1) {
        layer_loadeditor(&project.layers[sel]);
        sys_status("...selected layer #%02d", sel);
    } else if (projectmode == mode_canvas) {
        sys_status("...deselected layer #%02d", previous);
    }
    project_setselectedlayer(sel);
    // The boxes follow the selection (the selected layer shows none until
    // it is edited): without a redraw the buffered view would keep the old
    // ones until some other change, such as the display texture, came.
    view_redraw = 1;
    if (sel != -1) {
        layer_refreshtexture(sel);
        // The list shows the highest slot on top: bring the row into view.
        if (!gui_layerfromlist && numlayers > 0)
            gui_layerscroll = std::clamp(1.0f - (float)sel / (float)numlayers, 0.0f, 1.0f);
    }
    gui_layerfromlist = 0;
}

void view_layerfollow()
{
    follow_textlayers();
    follow_removal();
    follow_selection();
}
