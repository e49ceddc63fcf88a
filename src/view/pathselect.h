// Path and node selection in the view: what the pointer hovers and what it
// holds while a paths-layer is edited, clicks that pick paths and nodes,
// the rectangle that selects many, and the before/after snapshots that turn
// one mouse edit into one "layer data" undo event. The knot edits that use
// them are in knotedit.
#pragma once
#include <cstdint>

struct path;

// Written each frame by the layer gizmo's hit test: the hovered handle as
// selected-knot entry x 3 + part (0 point, 1 incoming, 2 outgoing handle),
// and the hovered curve-knot ring entry; -1 none.
extern int32_t view_hoverhandle;
extern int32_t view_hoverknot;
// The grabbed item as selected-knot entry x 5 + part (parts 0..2 as above;
// 3 and 4 the incoming and outgoing handle of a node just added at a tail
// and at a head); -1 none.
extern int32_t view_grab;

// What the hover and grab entries named when they were taken: the path
// object and (curve, knot). An undo replay or a deletion in between may
// free an entry or hand it to another knot, so an entry counts only while it
// still names the same live knot of the same path.
struct view_pathnames {
    const path *hoverpath;
    int32_t handle[2]; // curve, knot of view_hoverhandle's entry
    int32_t knot[2];   // of view_hoverknot's entry
    const path *grabpath;
    int32_t grab[2];   // of view_grab's entry
};
extern view_pathnames view_pathnamed;

// The selected layer's path while it is a paths-layer in path editing, with
// its slot; null otherwise. Only to read: a change asks for the path again
// through project_pathtochange, which holds it back while a job reads it.
const path *view_editedpath(int *slot);
// The hovered handle's selected-knot entry and part, or -1 when nothing is
// hovered or the entry no longer names what it named.
int view_hoveredhandle(const path *p, int *part);
// The hovered ring entry, or -1 on the same terms.
int view_hoveredknot(const path *p);
// The grabbed entry and part, or -1 on the same terms.
int view_grabbed(const path *p, int *part);
// 1 when a hover entry is set but no longer names what it named: the
// pointer's target changed under it (an undo replay), so a click acts on
// nothing rather than on whatever lies there now.
int view_hoverstale(const path *p);
// Grabs entry's item (part 0..4) of path p.
void view_setgrab(const path *p, int entry, int part);

// The pick distance in the layer's own units: factor over the layer's mean
// side, times the camera distance, over the project's inches per unit.
float view_pathpickdist(float factor, int slot);

// The curve of p nearest to point (the layer's frame), among the selected
// ones with selectedonly, sampled coarsely with coarse, with the knot after
// which the point lies; -1 unless it is closer than maxdist. With a log
// prefix the search is logged after it.
int view_pathnearest(const path *p, const float *point, float maxdist, int coarse, int selectedonly, int *after,
                     const char *logprefix);

// The edit's before snapshot (the path, both selection lists, position,
// size and the path panels' words), kept until the edit ends.
void view_pathbefore(int slot);
// Ends the edit: the after snapshot and one "layer data" event with the
// before one; nothing is queued when the two are equal byte for byte.
void view_pathcommit(int slot);
// Ends the edit without an event.
void view_pathdrop();

// A left click with nothing grabbed and Ctrl up: a hovered knot of a
// selected curve joins the knot selection, else the stamp (when on) or the
// nearest curve's selection changes.
void view_pathclick(path *p, int slot, float mx, float my, int shift);
// The rectangle of a left drag with nothing grabbed: started (and dropped
// at once without Shift), followed by the mouse, and applied on the release
// (Ctrl held: nodes of selected curves, else paths).
void view_pathrectdrag(float mx, float my, int shift, int ctrl);
void view_pathrectrelease(path *p, int slot, float mx, float my, int ctrl);
// Forgets a rectangle in progress.
void view_pathrectend();
