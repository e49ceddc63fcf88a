// Entry cuts and path ordering. Ramps and helixes descend gradually to the
// start of a cut path and are appended as cut paths of their own; the two
// orderings give the unsorted paths of a slot their place in the sorted
// order and make the entry cuts those paths ask for.
#pragma once

// Engage settings shared by every entry cut; the generator that owns the
// CAM mutex sets them before it adds paths.
extern float engage_cutz;        // top of an entry cut, project units
extern float engage_slope;       // height change per unit of horizontal travel
extern int engage_flag;          // non-zero: entry cuts carry their engage flag
extern float engage_helixradius; // radius of the helixes the orderings make
// The rapid height the run's moves are compiled with (project units; no
// limit outside a run). An entry cut never starts above it: the tool would
// rapid down to it and then feed up to the entry's start.
extern float engage_rapidz;

// Where entry cuts start: engage_cutz, held at or below engage_rapidz.
float engage_top();

// Sets engage_helixradius for tool n (1..10): a quarter of its flute
// diameter, in the project's units.
void engage_sethelixradius(int n);

// A ramp into the cut polyline from vertex start in steps of dir (+1 or -1).
// Closed, it runs round the loop and returns the vertex where it met the
// cut, where the cut is to start. Open (closed 0), it runs back and forth
// along the polyline and ends at its first vertex in the direction of
// travel, where an open cut starts; it returns the vertex under its top.
// Every caller says which: a ramp run round an open piece as a ring would
// cross from its last vertex to its first, through what the piece goes
// round. -1 when none was added and the cut is entered from the rapid
// height as it is, by a plunge: no ramp angle, no height to ramp down from,
// no room, or a piece no ramp can descend along (its vertices all but
// coincide, or it would take more laps than any ramp is given; logged with
// where it is plunged).
int toolpath_addramp(int slot, int link, int dir, int start, int count, const float *verts, int closed);

// A helix of the given radius that descends from engage_cutz onto vertex
// start. 1 when done (also when no helix was needed), 0 when it would take
// too many points, -1 when it could not be stored.
int cam_addhelicalengage(int slot, int dir, int start, int count, const float *verts, float radius);

// 1 when a link from a to b goes down no steeper than a ramp. The next
// level's first cut may start right under the last one's end, and a link
// straight down to it is a plunge through a depth of cut.
int engage_linkgentle(const float a[3], const float b[3]);

// 1 when the cut along the polyline from vertex start in steps of dir goes
// down a wall steeper than a ramp to below z before it first reaches its
// lowest level. Linked from a cut that ended at z, it would be that wall,
// not a ramp, that takes the tool down into the level's stock.
int engage_dropsbelow(int dir, int start, int count, const float *verts, int closed, float z);

// Orders the unsorted paths nearest-next from pos; writes the end of the
// last path ordered (pos when none) into out.
void toolpath_sortpaths(float out[3], int slot, const float pos[3], int bidir, int mode, float linkdist);
// Places the unsorted paths in the order they were added.
void toolpath_engagepaths(int slot);
