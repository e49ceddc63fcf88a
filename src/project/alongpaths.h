// "Raster Along Path(s)": the active layer's depth image bent along the
// curves of a paths-layer, along each path (a ribbon following it) or
// between pairs of paths. The main window keeps the settings below, fills
// layer_genrequest with the world polylines and queues
// "genrasteralongpaths". The mapping (cross directions, the along
// coordinate, the two-rail walk) is here for the view's preview too.
#pragma once
#include <cstdint>

// The dialog's settings (main thread), and the copy a generation takes
// when it is queued, which its worker reads while the dialog goes on
// changing its own.
struct alongpath_settings {
    int32_t layer = -1;
    int32_t mode = 1;      // 0 none, 1 single-path, 2 double-path
    int32_t axis = 0;      // 0 the layer's X axis runs along the path, 1 its Y axis
    int32_t reverse = 0;   // flips the mapping in both directions
    float lateral = 0.5f;  // share of the cross size left of the path
    float position = 0.5f; // 0 start at the path's start, 0.5 centred
    int32_t byreps = 0;
    float reps = 1.0f; // 1..32, used truncated
    float scale = 1.0f;
    int32_t repeat = 0;
    float spacing = 0.0f; // gap between repetitions, share of the along size
    int32_t fixed = 0;
    float angle = 0.0f; // degrees
    int32_t swap = 0;
};
extern alongpath_settings alongpath;
// A copy of alongpath in a block from sys_malloc, as the generation's job
// takes it; null when there is no memory for it.
alongpath_settings *alongpath_copy();

// Along size, cross size and spacing length for a path of length len on a
// layer of size (x, y).
struct alongpath_sizes {
    float along, cross, spacing;
};
alongpath_sizes alongpath_measure(const alongpath_settings &set, float len, const float *layersize);
// Cross directions of a polyline of n points (x, y, z): the mean of the
// perpendiculars of the segments meeting at each vertex (a closed polyline
// pairs its ends), or the fixed angle's direction. out holds n x 3.
void alongpath_normals(const alongpath_settings &set, const float *pts, int n, int closed, float *out);
// The along coordinate at arc length s of a path starting at s0.
float alongpath_v(const alongpath_settings &set, float s, float s0, const alongpath_sizes &z);
// The two-rail walk over rails P and Q: calls quad for every step with the
// old and new points on each rail and their arc lengths. Stops at 0.9999 of
// the walk.
typedef void (*alongpath_quadfn)(void *ctx, const float *p0, const float *p1, float sp0, float sp1,
                                 const float *q0, const float *q1, float sq0, float sq1);
void alongpath_walk(const float *P, int np, const float *Q, int nq, alongpath_quadfn quad, void *ctx);

// Body of "genrasteralongpaths"; the argument is an alongpath_settings
// from sys_malloc, which the job frees.
void layer_rasteralongpaths(void *settings);
