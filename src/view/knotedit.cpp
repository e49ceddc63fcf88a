// Knot editing in the view. Every edit is press -> (drag) -> release: the
// before snapshot is taken at the press and the event queued at the release
// (at once for a join and for right-click edits). Positions are in the
// layer's own frame, the frame of the path's knots; Shift and grid snapping
// work in world space, where the user sees the axes and the grid. A closed
// curve's tail and head are one point: the head keeps the incoming handle,
// so whatever moves the tail moves the head with it.
#include "view/knotedit.h"

#include "geom/path.h"
#include "geom/pathedit.h"
#include "geom/pathsel.h"
#include "project/busy.h"
#include "project/layer.h"
#include "project/layeractions.h"
#include "project/project.h"
#include "project/transform.h"
#include "sys/config.h"
#include "sys/event.h"
#include "sys/input.h"
#include "sys/log.h"
#include "view/modes.h"
#include "view/mouse.h"
#include "view/pathselect.h"
#include "view/view.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The grab origin: the press cast into the layer's frame and where the
// grabbed item stood then.
static float edit_press[3];
static float edit_start[3];
// The press edited the path by itself (a join), met stale hover entries or
// lost its grab to a replay: the rest of it is no rectangle and no click.
static int edit_pressused = 0;
// The press selected the knot it grabbed: let go where it was pressed, the
// knot stays selected, as a click on it leaves it.
static int edit_pressselected = 0;

static const char *const edit_joinmodes[4] = {"head on head", "tail on head", "head on tail", "tail on tail"};

static int edit_pressed(int key) { return input_keyframe[key] && !input_keyprev[key]; }
static int edit_released(int key) { return !input_keyframe[key] && input_keyprev[key]; }
static int edit_held(int key) { return input_keyframe[key] && input_keyprev[key]; }

static bool edit_liveknot(const path *p, int k) { return k >= 0 && k < p->ksz && p->kused[k]; }

// The closing head of a closed curve whose tail is k, or -1.
static int edit_closinghead(const path *p, int c, int k)
{
    const curve &s = p->curves[c];
    return s.closed && s.tail == k && s.head != k && edit_liveknot(p, s.head) ? s.head : -1;
}

// The incoming handle the knot shows: a closed curve's tail takes its head's.
static float *edit_incoming(path *p, int c, int k)
{
    const int head = edit_closinghead(p, c, k);
    return head >= 0 ? p->knots[head].h1 : p->knots[k].h1;
}

// Where the item of a part lies.
static float *edit_item(path *p, int c, int k, int part)
{
    switch (part) {
    case 1:
    case 3:
        return edit_incoming(p, c, k);
    case 2:
    case 4:
        return p->knots[k].h2;
    default:
        return p->knots[k].pos;
    }
}

static void edit_letgo()
{
    edit_pressselected = 0;
    view_grab = -1;
    view_dragstates[2] = 0;
}

// The press point on the layer's plane, and snapped to the grid in world
// space when snapping is on.
static void edit_snaplocal(float *local, int slot)
{
    if (!cfg_geti(cfg_snaptogrid))
        return;
    float world[3];
    const float z = local[2];
    layer_localtoworld(world, local, slot);
    view_snap(world);
    layer_worldtolocal(local, world, slot);
    local[2] = z;
}

// ------------------------------------------------------------ grabbing

static void edit_grab(path *p, int slot, int entry, int part, float mx, float my)
{
    const p_selknot &e = p_selknots.entries[entry];
    view_setgrab(p, entry, part);
    sys_log("grabbed node: active%02d moving%03d", entry, e.knot);
    memcpy(edit_start, edit_item(p, e.curve, e.knot, part), sizeof(edit_start));
    sys_status(part == 0 ? "grabbed node%03d origin" : "grabbed node%03d control", e.knot);
    view_screentolayer(edit_press, mx, my, slot);
    view_pathbefore(slot);
    view_dragstates[2] = 1;
}

// Moves the grabbed item to pos (layer frame).
static void edit_apply(path *p, int c, int k, int part, const float pos[3], int alt)
{
    knot &n = p->knots[k];
    if (part == 0) {
        float d[3];
        for (int a = 0; a < 3; a++)
            d[a] = pos[a] - n.pos[a];
        const int head = edit_closinghead(p, c, k);
        for (int a = 0; a < 3; a++) {
            n.pos[a] += d[a];
            n.h1[a] += d[a];
            n.h2[a] += d[a];
            if (head >= 0) {
                p->knots[head].pos[a] += d[a];
                p->knots[head].h1[a] += d[a];
            }
        }
        return;
    }
    float *moved = edit_item(p, c, k, part);
    memcpy(moved, pos, 3 * sizeof(float));
    if (part == 3 || part == 4 || alt) {
        float *other = moved == n.h2 ? edit_incoming(p, c, k) : n.h2;
        vec3_lerp(other, n.pos, moved, -1.0f);
    }
}

static void edit_drag(path *p, int slot, int entry, int part, float mx, float my, int shift, int alt)
{
    const p_selknot &e = p_selknots.entries[entry];
    float hit[3];
    view_screentolayer(hit, mx, my, slot);
    float off[3] = {hit[0] - edit_press[0], hit[1] - edit_press[1], 0.0f};
    if (shift) {
        // One world axis: the one the mouse went farther along.
        float a[3], b[3];
        layer_localtoworld(a, edit_press, slot);
        layer_localtoworld(b, hit, slot);
        if (std::fabs(b[0] - a[0]) >= std::fabs(b[1] - a[1]))
            b[1] = a[1];
        else
            b[0] = a[0];
        layer_worldtolocal(hit, b, slot);
        off[0] = hit[0] - edit_press[0];
        off[1] = hit[1] - edit_press[1];
    }
    float pos[3];
    for (int a = 0; a < 3; a++)
        pos[a] = edit_start[a] + off[a];
    edit_snaplocal(pos, slot);
    edit_apply(p, e.curve, e.knot, part, pos, alt);
    view_redraw = 1;
}

// ------------------------------------------------------------ adding

// The selection after a node was added: the node alone, in the ring unless
// it is an end of a closed curve (whose entries are made again, so the ring
// holds the tail and never the closing head), grabbed by the handle it pulls.
static void edit_takenew(path *p, int slot, int c, int k, bool athead)
{
    p_clearselectedknots(p);
    if (p->curves[c].closed) {
        path_deselectcurve(p, c);
        path_selectcurve(p, c);
        if (athead)
            k = p->curves[c].tail;
    } else {
        p_addcurveknot(c, k);
    }
    const int entry = p_selectknot(p, c, k);
    if (entry < 0) {
        // Nothing to hold (the selection is full): the node stays, as an
        // edit of its own.
        view_pathcommit(slot);
        return;
    }
    const int part = athead ? 4 : 3;
    view_setgrab(p, entry, part);
    memcpy(edit_start, edit_item(p, c, k, part), sizeof(edit_start));
    view_dragstates[2] = 1;
    sys_log("movingselectedknot:%d mode:%d (curve:%d)", entry, part, c);
    view_redraw = 1;
}

static void edit_newcurve(path *p, int slot, const float pt[3])
{
    p_clearselection(p);
    const int c = path_newcurve(p);
    if (c < 0) {
        view_pathdrop();
        return;
    }
    path_selectcurve(p, c);
    const int k = path_prependknot(p, c, pt);
    if (k < 0) {
        path_deselectcurve(p, c);
        path_removecurve(p, c);
        view_pathdrop();
        return;
    }
    sys_status("started path%02d with node%03d", c, k);
    edit_takenew(p, slot, c, k, true);
}

static int edit_athead(path *p, int c, const float pt[3])
{
    const int k = path_prependknot(p, c, pt);
    if (k >= 0) {
        sys_log("curve%02d.head = knot%03d", c, k);
        sys_status("added node%03d", k);
    }
    return k;
}

static int edit_attail(path *p, int c, const float pt[3])
{
    const int k = path_insertcurveknot(p, c, -1, pt);
    if (k >= 0) {
        sys_log("curve%02d.tail = knot%03d", c, k);
        sys_status("added node%03d", k);
    }
    return k;
}

// Insertion on a selected curve near the press: 1 when a node went in and
// is held.
static int edit_insert(path *p, int slot)
{
    int after = -1;
    const int c = view_pathnearest(p, edit_press, view_pathpickdist(0.0075f, slot), 0, 1, &after, "addcurveknot: ");
    if (c < 0)
        return 0;
    const int k = path_insertcurveknot(p, c, after, edit_press);
    if (k < 0)
        return 0;
    p_clearselectedknots(p);
    sys_log("addcurveknot( %d, %d )", c, k);
    p_addcurveknot(c, k);
    sys_log("selectedknot( %d, %d )", c, k);
    const int entry = p_selectknot(p, c, k);
    if (entry < 0) {
        view_pathcommit(slot);
        return 1;
    }
    view_setgrab(p, entry, 0);
    memcpy(edit_start, p->knots[k].pos, sizeof(edit_start));
    view_dragstates[2] = 1;
    // The button is still down: with the press record far away it counts as
    // dragged from the next frame on, so the new node follows at once.
    view_press.x = view_press.y = -99999.0f;
    view_redraw = 1;
    return 1;
}

// Joins the hovered curve's end onto the active one's; the event goes at
// once and nothing is held.
static void edit_join(path *p, int slot, int ac, int hc, int mode)
{
    sys_log("appending curve[%d] to curve[%d] (mode:%s)", hc, ac, edit_joinmodes[mode]);
    const int knum = p->knum;
    if (!path_appendcurves(p, hc, ac, mode, 0.0f)) {
        // A refusal leaves the path as it was; a join cut short by memory
        // has changed it and is kept as an edit.
        if (p->knum == knum) {
            view_pathdrop();
            return;
        }
    } else {
        sys_log("...done");
        sys_status("joined path%02d and path%02d", ac, hc);
        p_pickupdate(p, hc);
    }
    p_clearselection(p);
    path_selectcurve(p, ac);
    sys_log("...selected curve[%d]", ac);
    view_pathcommit(slot);
    edit_pressused = 1;
}

// Closes curve c on knot k, just added beyond one end, onto the other end
// knot: k takes its point and the handle on the side k faces.
static void edit_close(path *p, int c, int k, int other, bool athead)
{
    p->curves[c].closed = 1;
    knot &n = p->knots[k];
    const knot &o = p->knots[other];
    memcpy(n.pos, o.pos, sizeof(n.pos));
    if (athead) {
        memcpy(n.h1, o.h1, sizeof(n.h1));
        sys_log("closed path%02d head:%03d -> tail:%03d", c, k, other);
    } else {
        memcpy(n.h2, o.h2, sizeof(n.h2));
        sys_log("closed path%02d tail:%03d -> head:%03d", c, k, other);
    }
    sys_status("closed path%02d", c);
}

// A node of the active node's own curve is hovered: extend, closing the
// curve when the other end is the hovered one. -1 when a new curve must
// start instead.
static int edit_samecurve(path *p, int c, int ak, int hk, const float pt[3], bool *athead)
{
    curve &s = p->curves[c];
    if (s.closed) {
        sys_log("curve[%d] already closed", c);
        return -1;
    }
    if (ak == s.head || ak == s.tail) {
        const bool head = ak == s.head;
        const int other = head ? s.tail : s.head;
        const int k = head ? edit_athead(p, c, pt) : edit_attail(p, c, pt);
        *athead = head;
        if (k >= 0 && hk == other && other != ak)
            edit_close(p, c, k, other, head);
        return k;
    }
    sys_log("knot[%d] != curve[%d] head/tail", ak, c);
    return -1;
}

static bool edit_openend(const path *p, int c, int k, bool *head)
{
    const curve &s = p->curves[c];
    if (s.closed || (k != s.head && k != s.tail))
        return false;
    *head = k == s.head;
    return true;
}

// Step by step as the user expects: a node on a selected curve, else one
// beyond the active node's end (closing or joining on a hovered end), else
// a new curve.
static void edit_addnode(path *p, int slot, float mx, float my)
{
    view_pathbefore(slot);
    view_screentolayer(edit_press, mx, my, slot);
    const int ring = view_hoveredknot(p);
    if (ring < 0 && edit_insert(p, slot))
        return;
    float pt[3];
    memcpy(pt, edit_press, sizeof(pt));
    edit_snaplocal(pt, slot);
    const int active = p_selknots.last;
    const bool live = active >= 0 && edit_liveknot(p, p_selknots.entries[active].knot) &&
                      p_selknots.entries[active].curve >= 0 && p_selknots.entries[active].curve < p->csz &&
                      p->cused[p_selknots.entries[active].curve];
    if (!live) {
        sys_debuglog("skip to new curve logic...");
        edit_newcurve(p, slot, pt);
        return;
    }
    const int ac = p_selknots.entries[active].curve, ak = p_selknots.entries[active].knot;
    bool athead = false;
    int k = -1;
    if (ring < 0) {
        const curve &s = p->curves[ac];
        if (!s.closed && ak == s.head) {
            k = edit_athead(p, ac, pt);
            athead = true;
        } else if (!s.closed && ak == s.tail) {
            k = edit_attail(p, ac, pt);
        } else {
            sys_log("selected knot[%d] != curve[%d] head/tail, or curve is closed", ak, ac);
        }
    } else {
        const int hc = p_curveknots.entries[ring].curve, hk = p_curveknots.entries[ring].knot;
        if (hc == ac) {
            k = edit_samecurve(p, ac, ak, hk, pt, &athead);
        } else {
            bool activehead = false, hoveredhead = false;
            if (edit_openend(p, ac, ak, &activehead) && edit_openend(p, hc, hk, &hoveredhead)) {
                const int mode = activehead ? (hoveredhead ? 1 : 0) : (hoveredhead ? 3 : 2);
                edit_join(p, slot, ac, hc, mode);
                return;
            }
        }
    }
    if (k < 0) {
        edit_newcurve(p, slot, pt);
        return;
    }
    edit_takenew(p, slot, ac, k, athead);
}

// ------------------------------------------------------------ right click

static void edit_rightclick(path *p, int slot, float mx, float my, int shift)
{
    int part = 0;
    const int entry = view_hoveredhandle(p, &part);
    if (entry >= 0) {
        const p_selknot &e = p_selknots.entries[entry];
        const int c = e.curve, k = e.knot;
        sys_debuglog("activeselectedknot=%02d selectedknot=%02d curve=%02d knot=%02d", p_selknots.last, entry, c, k);
        view_pathbefore(slot);
        if (part == 1) {
            memcpy(edit_incoming(p, c, k), p->knots[k].pos, sizeof(float) * 3);
        } else if (part == 2) {
            memcpy(p->knots[k].h2, p->knots[k].pos, sizeof(float) * 3);
        } else {
            p_removeselectedknot(p, entry, shift);
            sys_status("removed node%03d", k);
        }
        view_hoverhandle = view_hoverknot = -1;
        view_pathcommit(slot);
        return;
    }
    if (view_hoveredknot(p) < 0) {
        const project_layer &l = project.layers[slot];
        const float side = std::max(l.size[0], l.size[1]);
        const float maxdist = side > 0.0f ? 0.015f / side * view_camera.distance : 0.0f;
        float hit[3];
        view_screentolayer(hit, mx, my, slot);
        const int c = view_pathnearest(p, hit, maxdist, 0, 1, nullptr, nullptr);
        if (c >= 0) {
            view_pathbefore(slot);
            p_pickupdate(p, c);
            sys_status("path%02d removed", c);
            view_hoverhandle = view_hoverknot = -1;
            view_pathcommit(slot);
            return;
        }
    }
    if (p_selknots.count > 0) {
        p_clearselectedknots(p);
        view_hoverhandle = view_hoverknot = -1;
        edit_letgo();
    } else if (p_selcurves.count == 1) {
        for (int i = 0; i < p_maxselcurves; i++) {
            if (p_selcurves.curves[i] != -1) {
                path_deselectcurve(p, p_selcurves.curves[i]);
                break;
            }
        }
    } else {
        p_clearselection(p);
    }
    view_redraw = 1;
}

// ------------------------------------------------------------ the pass

// Shift alone with no active node, over a knot or near a curve: the click
// adds to the selection. With an active node Shift extends it, and Ctrl
// always adds a node.
static bool edit_shiftselects(const path *p, int slot, float mx, float my)
{
    if (!input_keyframe[key_shift] || input_keyframe[key_ctrl])
        return false;
    const int active = p_selknots.last;
    if (active >= 0 && edit_liveknot(p, p_selknots.entries[active].knot))
        return false;
    if (view_hoveredknot(p) >= 0)
        return true;
    float hit[3];
    view_screentolayer(hit, mx, my, slot);
    // Close to a selected curve, a node goes in.
    if (view_pathnearest(p, hit, view_pathpickdist(0.0075f, slot), 0, 1, nullptr, nullptr) >= 0)
        return false;
    return view_pathnearest(p, hit, view_pathpickdist(0.015f, slot), 1, 0, nullptr, nullptr) >= 0;
}

static void edit_leftpress(path *p, int slot, float mx, float my)
{
    if (edit_pressused || !view_ownsmouse())
        return;
    int part = 0;
    const int entry = view_hoveredhandle(p, &part);
    const bool plain = !input_keyframe[key_shift] && !input_keyframe[key_ctrl];
    const int ring = plain && entry < 0 ? view_hoveredknot(p) : -1;
    if (entry >= 0) {
        edit_grab(p, slot, entry, part, mx, my);
    } else if (ring >= 0) {
        // A knot of a selected curve pressed is that knot dragged, selected
        // alone as its click would leave it.
        const p_curveknot &e = p_curveknots.entries[ring];
        p_clearselectedknots(p);
        const int selected = p_selectknot(p, e.curve, e.knot);
        view_redraw = 1;
        if (selected >= 0) {
            edit_grab(p, slot, selected, 0, mx, my);
            edit_pressselected = 1;
        }
    } else if (!plain && !edit_shiftselects(p, slot, mx, my)) {
        edit_addnode(p, slot, mx, my);
    }
}

// A left release as the frame saw it: where, with which keys, and whether
// the press had been used or the pointer belonged to the view.
struct edit_release {
    float mx, my;
    int shift, ctrl, alt;
    int still, pressused, ownsmouse;
};

// A release that came while a job read the path: the knot stayed where the
// last free frame put it, and the first frame after the job ends the drag
// and the release where the user let go.
static edit_release edit_pending;
static int edit_haspending = 0;

static void edit_leftrelease(path *p, int slot, const edit_release &r)
{
    int part = 0;
    const int entry = view_grabbed(p, &part);
    if (entry >= 0) {
        const int k = p_selknots.entries[entry].knot;
        if (!r.still) {
            sys_status("node%03d released", k);
            view_pathcommit(slot);
        } else if (part == 0 && edit_pressselected) {
            sys_status("node%03d selected", k);
            view_pathdrop();
        } else if (part == 0) {
            p_deselectknot(p, entry);
            sys_status("node%03d deselected", k);
            view_pathdrop();
            view_redraw = 1;
        } else {
            view_pathcommit(slot);
        }
    } else {
        view_pathrectrelease(p, slot, r.mx, r.my, r.ctrl);
        if (r.still && !r.pressused && !r.ctrl && r.ownsmouse)
            view_pathclick(p, slot, r.mx, r.my, r.shift);
    }
    edit_letgo();
}

// The release left pending, in the first frame the path may change again:
// the held item goes where the pointer was let go first.
static void edit_takepending(path *p, int slot)
{
    if (!edit_haspending)
        return;
    edit_haspending = 0;
    const edit_release &r = edit_pending;
    int part = 0;
    const int entry = view_grabbed(p, &part);
    if (entry >= 0 && !r.still)
        edit_drag(p, slot, entry, part, r.mx, r.my, r.shift, r.alt);
    sys_log("view_editmouse: the release held back by a running job is applied");
    edit_leftrelease(p, slot, r);
}

// Whatever the pass holds is let go: path editing ended, or what it held
// is gone.
static void edit_reset()
{
    edit_haspending = 0;
    if (view_grab != -1) {
        view_pathdrop();
        edit_letgo();
    }
    view_pathrectend();
}

// The frame's input while a job reads the path: a drag waits where it is
// (the first free frame moves the item to the pointer), a release is kept
// for that frame, and a press or right click that would change the path is
// refused on the status line.
static void edit_heldback(const path *shown, const edit_release &now)
{
    int part = 0;
    if (edit_pressed(key_mouseleft) && !edit_pressused) {
        project_refuse(busy_pathedit, "view_editmouse");
        edit_pressused = 1;
    } else if (edit_held(key_mouseleft) && !view_mousestill && view_grabbed(shown, &part) < 0 && !edit_pressused) {
        view_pathrectdrag(now.mx, now.my, now.shift, now.ctrl);
    } else if (edit_released(key_mouseleft) && !edit_haspending) {
        edit_pending = now;
        edit_haspending = 1;
    }
    if (edit_released(key_mouseright) && view_mousestill && now.ownsmouse)
        project_refuse(busy_pathedit, "view_editmouse");
}

void view_editmouse()
{
    int slot = -1;
    const path *shown = projectmode == mode_canvas ? view_editedpath(&slot) : nullptr;
    if (!shown) {
        edit_reset();
        return;
    }
    int part = 0;
    if (view_grab != -1 && view_grabbed(shown, &part) < 0) {
        sys_log("view_editmouse: the grabbed node is gone, the drag ends");
        edit_reset();
        // The rest of this press is no rectangle and no click either.
        edit_pressused = 1;
    }
    const float mx = (float)input_mouse[0], my = (float)input_mouse[1];
    // What the pointer was found over changed under it: a click acts on
    // nothing rather than on whatever lies there now.
    const int stale = view_hoverstale(shown);
    if (stale && (edit_pressed(key_mouseleft) || edit_released(key_mouseleft) || edit_released(key_mouseright))) {
        sys_log("view_editmouse: the hovered node changed since it was found, the click is ignored");
        edit_pressused = 1;
    }
    const edit_release now = {mx, my, input_keyframe[key_shift], input_keyframe[key_ctrl], input_keyframe[key_alt],
                              view_mousestill, edit_pressused, view_ownsmouse()};
    // Asked once a frame: a job that reads the paths holds every change back.
    path *p = project_pathtochange(slot, nullptr);
    if (!p) {
        edit_heldback(shown, now);
        if (!input_keyframe[key_mouseleft])
            edit_pressused = 0;
        return;
    }
    edit_takepending(p, slot);
    if (edit_pressed(key_mouseleft)) {
        edit_leftpress(p, slot, mx, my);
    } else if (edit_held(key_mouseleft) && !view_mousestill) {
        const int entry = view_grabbed(p, &part);
        if (entry >= 0)
            edit_drag(p, slot, entry, part, mx, my, now.shift, now.alt);
        else if (!edit_pressused)
            view_pathrectdrag(mx, my, now.shift, now.ctrl);
    } else if (edit_released(key_mouseleft)) {
        edit_leftrelease(p, slot, now);
    }
    if (edit_released(key_mouseright) && view_mousestill && !stale && view_ownsmouse())
        edit_rightclick(p, slot, mx, my, now.shift);
    if (!input_keyframe[key_mouseleft])
        edit_pressused = 0;
}
