// The element-file seam. The first line says where the program stands (frame,
// mode, open dialog, open drop-down); then one line per element in call
// order: its name ("-" for none), its window and its rectangle, and as
// pseudo-elements the selected layer's handles and, while a paths-layer is
// edited, its pickable knots.
#include "mainwindow/elements.h"

#include "geom/pathsel.h"
#include "gui/dialog.h"
#include "gui/element.h"
#include "project/editor.h"
#include "project/project.h"
#include "render/texture.h"
#include "sys/file.h"
#include "sys/frame.h"
#include "sys/input.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "view/gizmo.h"
#include "view/modes.h"

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

static std::string elements_path;
static std::string elements_frame;   // this frame's element lines
static std::string elements_written; // the state last written, frame number left out
static double elements_writtentime = 0; // sys_time of that writing
static gui_elementhookfn elements_next = nullptr;

static void elements_hook(const char *name, int32_t id, const gui_rect &rect, int32_t window, int result)
{
    char line[gui_maxelementtext + 96];
    snprintf(line, sizeof(line), "%s %d %.0f %.0f %.0f %.0f\n", name && name[0] ? name : "-", window, rect.x,
             rect.y, rect.w, rect.h);
    elements_frame += line;
    if (elements_next)
        elements_next(name, id, rect, window, result);
}

void elements_record(const char *path)
{
    if (gui_elementhook != elements_hook)
        elements_next = gui_elementhook;
    gui_elementhook = elements_hook;
    elements_path = path;
    elements_frame.clear();
    elements_written.clear();
    elements_writtentime = 0;
}

void elements_stop()
{
    if (gui_elementhook == elements_hook)
        gui_elementhook = elements_next;
    elements_next = nullptr;
    elements_path.clear();
}

void elements_start()
{
    const char *path = getenv("KERFMILL_ELEMENTS");
    if (!path || !path[0])
        return;
    elements_record(path);
}

// The knots the viewport can pick (those of the selected curves), where the
// last frame projected them: "pathknot<curve>_<knot>", a 7-pixel square
// around the point on the main window. A test clicks and drags them like
// elements, and a knot that moves or goes changes the file. A path of
// hundreds of thousands of knots would write megabytes a frame: the first
// elements_maxknots of the ring are listed.
constexpr int elements_maxknots = 4096;

static void elements_pathknots()
{
    if (project_pathslayeredit < 0)
        return;
    int32_t x = p_curveknots.last;
    for (int n = 0, listed = 0; x >= 0 && x < p_maxcurveknots && n < p_maxcurveknots && listed < elements_maxknots;
         n++) {
        const p_curveknot &e = p_curveknots.entries[x];
        const float px = e.screen[0] * (float)r_viewport[0], py = e.screen[1] * (float)r_viewport[1];
        if (e.knot != -1 && std::isfinite(px) && std::isfinite(py)) {
            char line[96];
            snprintf(line, sizeof(line), "pathknot%d_%d 0 %.0f %.0f 7 7\n", e.curve, e.knot, std::round(px) - 3.0f,
                     std::round(py) - 3.0f);
            elements_frame += line;
            listed++;
        }
        x = e.prev;
    }
}

// The selected layer's handles where the last frame put them for its gizmo:
// "layerhandle<n>", a 7-pixel square around the anchor, for the handles in
// front of the camera. A test drags them like elements and sees where a
// dragged handle is drawn.
static void elements_layerhandles()
{
    const int s = project_selectedlayer;
    if (s < 0 || s >= project_maxlayers || project.layers[s].type == layer_free || project_pathslayeredit >= 0)
        return;
    for (int i = 1; i <= gizmo_layerhandles; i++) {
        const layer_gizmohandle &h = gizmo_layer[i];
        const float px = h.x * (float)r_viewport[0], py = h.y * (float)r_viewport[1];
        if (!(h.depth > 1.0f) || !std::isfinite(px) || !std::isfinite(py))
            continue;
        char line[96];
        snprintf(line, sizeof(line), "layerhandle%d 0 %.0f %.0f 7 7\n", i, std::round(px) - 3.0f,
                 std::round(py) - 3.0f);
        elements_frame += line;
    }
}

void elements_takedialog()
{
    if (elements_path.empty())
        return;
    const std::string request = elements_path + ".dialog";
    std::error_code ec;
    if (!std::filesystem::exists(request, ec))
        return;
    int32_t size = 0;
    char *text = (char *)file_load(request.c_str(), &size, 1, 64);
    if (!text)
        return;
    std::remove(request.c_str());
    char *end = nullptr;
    const long n = strtol(text, &end, 10);
    sys_free(text);
    if (end == text || n < 0 || n > INT32_MAX) {
        sys_log("elements_takedialog: no dialog number in %s", request.c_str());
        return;
    }
    gui_setdialog((int32_t)n);
    sys_log("elements: dialog %ld asked for, dialog %d open", n, (int)gui_dialogid);
}

void elements_endframe()
{
    if (elements_path.empty())
        return;
    elements_layerhandles();
    elements_pathknots();
    // The pointer as this frame saw it (position, then the left, middle and
    // right buttons as bits 1, 2, 4): a test driving a drag waits for each
    // step to be taken in a frame before it makes the next, so the drag does
    // not depend on how many events one frame happens to gather.
    int buttons = (input_keys[key_mouseleft] ? 1 : 0) | (input_keys[key_mousemiddle] ? 2 : 0) |
                  (input_keys[key_mouseright] ? 4 : 0);
    // Then the count of presses dropped after long frames: a test presses
    // again only when it knows its press was dropped, never on a guess that
    // could turn one click into two.
    char state[192];
    snprintf(state, sizeof(state), " mode %d dialog %d open %d pointer %d %d %d dropped %u\n", projectmode,
             gui_dialogid, gui_openid, (int)input_mouse[0], (int)input_mouse[1], buttons, sys_droppedpresses);
    std::string now = state + elements_frame;
    elements_frame.clear();
    // An unchanged state is written again four times a second: its frame
    // number tells a test that frames go by, so that it can tell an input the
    // program ignored (a click just after a long frame) from one not yet
    // taken.
    if (now == elements_written && sys_time - elements_writtentime < 0.25)
        return;
    std::string text = "frame " + std::to_string(sys_framecount) + now;
    if (file_writeall(elements_path.c_str(), text.data(), (int32_t)text.size())) {
        elements_written = now;
        elements_writtentime = sys_time;
    }
}
