// Path-editing keys. A deletion is undone from a blob of the whole edited
// state (path, selection lists, position, size and the path panels'
// words), written before and after it, so an undo puts back exactly what
// the key stroke took.
#include "view/pathkeys.h"

#include "geom/path.h"
#include "geom/pathsel.h"
#include "gui/textedit/textedit.h"
#include "project/editor.h"
#include "project/layer.h"
#include "project/layeractions.h"
#include "project/project.h"
#include "project/undo.h"
#include "sys/event.h"
#include "sys/input.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "sys/msg.h"
#include "view/view.h"

#include <vector>

static int keys_pressed(int key) { return input_keyframe[key] && !input_keyprev[key]; }

// The edit blob of the layer in a fresh buffer the caller frees. A failed
// allocation leaves the buffer null and the blob empty.
static msg_stream keys_blob(int slot)
{
    msg_stream m;
    if (msg_alloc(&m))
        layer_writepathedit(&m, slot);
    return m;
}

// Removes the selected knots, or the selected curves when no knot is
// selected: the number of knots or curves removed.
static int keys_remove(path *p)
{
    int removed = 0;
    if (p_selknots.count > 0) {
        // Removing a knot unlinks its entry and clears its links, and
        // removing the last knot of a curve takes the curve's other entries
        // with it: the whole list is read before anything is removed.
        std::vector<int32_t> order(p_maxselknots);
        order.resize((size_t)p_selectedknotorder(order.data()));
        for (int32_t e : order) {
            if (p_selknots.entries[e].knot == -1)
                continue; // gone with its curve
            p_removeselectedknot(p, e, 0);
            // A knot that could not be removed (logged) keeps its entry.
            if (p_selknots.entries[e].knot == -1)
                removed++;
        }
        return removed;
    }
    for (int i = 0; i < p_maxselcurves; i++) {
        int32_t c = p_selcurves.curves[i];
        if (c == -1)
            continue;
        if (p_pickupdate(p, c))
            removed++;
        p_selcurves.curves[i] = -1;
    }
    return removed;
}

static void keys_delete(int slot, path *p)
{
    if (p_selknots.count <= 0 && p_selcurves.count <= 0)
        return;
    msg_stream before = keys_blob(slot);
    // Read before the removal empties the knot list.
    const bool knots = p_selknots.count > 0;
    const int removed = keys_remove(p);
    if (!removed) {
        sys_free(before.buffer);
        return;
    }
    // The key acts on what the view shows without a mark of its own: the
    // status line says what went.
    if (removed == 1)
        sys_status(knots ? "1 node removed" : "1 path removed");
    else
        sys_status(knots ? "%d nodes removed" : "%d paths removed", removed);
    msg_stream after = keys_blob(slot);
    event_queue(event_layerdata, slot, before.buffer ? (uint32_t)before.position : 0u, before.buffer,
                after.buffer ? (uint32_t)after.position : 0u, after.buffer);
    sys_free(after.buffer);
    sys_free(before.buffer);
    view_redraw = 1;
}

static void keys_selectall(path *p, int knots)
{
    int n = 0;
    if (knots) {
        for (int i = 0; i < p_maxselcurves; i++)
            if (p_selcurves.curves[i] != -1)
                n += p_selectcurveknots(p, p_selcurves.curves[i]);
        sys_status("%d nodes selected", n);
    } else {
        int32_t c = p->ctail;
        for (int guard = 0; c != -1 && guard < p->csz; guard++) {
            if (path_selectcurve(p, c))
                n++;
            c = p->curves[c].next;
        }
        sys_status("%d paths selected", n);
    }
    view_redraw = 1;
}

void view_pathkeys()
{
    if (project_pathslayeredit < 0 || text_editstate.string)
        return;
    const bool del = keys_pressed(pathkeys_delete), all = keys_pressed(pathkeys_a) && input_keyframe[key_ctrl];
    if (!del && !all)
        return;
    // A key stroke while a job reads the path is refused on the status line.
    path *p = project_pathtochange(project_selectedlayer, "view_pathkeys");
    if (!p)
        return;
    if (del)
        keys_delete(project_selectedlayer, p);
    if (all)
        keys_selectall(p, input_keyframe[key_shift]);
}
