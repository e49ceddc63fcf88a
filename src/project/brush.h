// Raster brush strokes and the raster selection: the raster-editing mode
// switch, the open tool's parameters, the ring of recorded brush points that
// the viewport fills and the job "brushstrokes" turns into a stroke image,
// the application of the strokes to the layer with its undo event, and the
// growing, shrinking and feathering of the raster selection.
//
// The point ring lives in the project's brush block (project_brush): 4,097
// entries of {x, y, stroke length}, x and y in the edited layer's frame;
// entry 4,096 mirrors entry 0. Points are addressed by running counts
// (entry = count mod 4,096); strokes (pieces handed to the job together) by
// running counts into 8 slots of point counts. The main thread appends, the
// job reads between its done counts and the stroke count it was given; the
// counts are published with release and read with acquire, and an append
// that would overwrite what the job has not read is refused.
#pragma once
#include <atomic>
#include <cstdint>

struct image;

constexpr int brush_ringpoints = 4096;
constexpr int brush_ringstrokes = 8;
static_assert((brush_ringpoints + 1) * 3 * 4 == 49164, "the ring fills the project's brush block");

// The ring's 4,097 entries, or null before the project start.
float (*brush_ring())[3];

extern int32_t brush_layer;                      // the raster-layer being edited
extern std::atomic<int32_t> brush_pointcount;    // points written (brush_end)
extern std::atomic<int32_t> brush_pointsdone;    // points consumed by the job (brush_done)
extern std::atomic<int32_t> brush_strokecount;   // strokes begun
extern std::atomic<int32_t> brush_strokesdone;   // strokes consumed by the job
extern int32_t brush_strokepoints[brush_ringstrokes];
extern int32_t brush_curstroke; // slot of the stroke being drawn
extern int32_t brush_newest;    // entry of the newest point
extern int32_t brush_prevend;   // entry ending the previous stroke, -1 none
extern std::atomic<int32_t> brush_busy;   // a "brushstrokes" job runs
extern std::atomic<int32_t> brush_result; // a finished batch waits for the viewport
// The viewport's take of a finished batch: the job leaves the layer record
// alone (the composition reads it), so the batch that drew strokes marks
// its layer's depth stale here, on the main thread; clears brush_result.
void brush_takebatch();

// The viewport's stroke capture: 1 while the left button paints a stroke
// (the raster-edit drag: the view keeps the pointer, undo and redo wait).
// The brush point under the mouse (world), the smoothed brush position in
// the layer's frame with the stroke length so far, its velocity (layer
// units a sample), the last sample that moved far enough, and the frame
// clock's times of the next sample and of the next stroke cut.
extern int32_t brush_stroking;
extern float brush_point[3];
extern float brush_pos[3];
extern float brush_vel[2];
extern float brush_lastsample[3];
extern float brush_nextsample;
extern float brush_nexttick;
// The viewport's copies of the last batch's stroke image and vectors, which
// a rectangle recomposition stamps over the layer so that a stroke shows
// before it is applied; null when none are kept. Written by the viewport
// only while no rectangle job is queued or running.
extern image *brush_keptstrokes;
extern image *brush_keptvectors;
// Frees the kept copies.
void brush_freekept();

// Accumulated stroke heights over the layer ("brshstrks") and smudge
// vectors ("brshvecs"); null until the first stroke.
extern image *brush_strokes;
extern image *brush_vectors;
// "Brush Mode": 0 "Additive", 1 "Subtractive", 2 "Maximum", 3 "Smooth",
// 4 "Smudge".
extern int32_t brush_mode;
// The area-selection shape the view draws: 2 rectangle, 3 ellipse,
// 4 polygon, 5 height range, 6 contiguous area.
extern int32_t selection_tool;
// Bounds of the last stroke piece as fractions of the canvas: x0, y0, x1, y1.
extern float brush_strokearea[4];

// Manual-brush settings: diameter (project units), Z scale as a share of
// the layer's Z size, centre flat share, the profile's two radii, size and
// value decay, the brush's momentum, the share of the canvas resolution
// strokes are computed at, "Blurred Smudge" and "Follow Surface". The
// configuration record holds them between runs; this is the copy the brush
// code reads, filled from it at start (brush_loadsettings) and written back
// on every change the panel makes (brush_storesettings).
struct brush_settingsrecord {
    float size = 0.1f;
    float value = 0.1f;
    float profile = 0.0f;
    float innerradius = 0.0f;
    float outerradius = 0.0f;
    float sizedecay = 0.0f;
    float valuedecay = 0.0f;
    float momentum = 0.0f;
    float resolution = 1.0f;
    int32_t blursmudge = 0;
    int32_t followsurface = 0;
};
extern brush_settingsrecord brush_settings;
// Fills brush_settings from the configuration record, each value limited
// to its range; and writes it back.
void brush_loadsettings();
void brush_storesettings();

// Raised when the raster preview must be computed again.
extern int32_t raster_previewrefresh;

// Appends a point to the stroke being drawn: 1, or 0 when the ring holds
// 4,096 points the job has not read (the point is refused, nothing lost).
int brush_addpoint(const float *point);
// Begins a new stroke in the next slot with its first point: 1, or 0 when
// 8 strokes wait unread or the point is refused.
int brush_beginstroke(const float *point);

// On (nonzero) enters raster-editing mode for the selected raster-layer; off
// leaves it with a full selection. Either first waits, at most
// brush_waitlimit seconds, for a running stroke job and rectangle
// recompositions, which use the stroke images it frees; when one still runs
// then, nothing changes (logged). Off is refused (status line, nothing
// changed) while a composition reads the selection it drops, or while the
// last strokes wait for a job that reads the layers. 1 when the mode is as
// asked; 0 when refused, nothing changed: a caller that goes on as if the
// mode were left leaves the brush on the old layer.
int project_rasterselect(int on);
extern double brush_waitlimit;
// Stores the open tool's values into the raster-edit settings and asks for
// a new preview; n counts the values. Tool 3 takes n levels points of two
// floats (the mode is set apart, in rasteredit_levelsmode), tool 4 the
// radius, Z radius and vertical switch, tool 5 the angle, tool 6 columns, X
// fill, rows and Y fill, tool 7 count, ring radius, scale and phase, tool 8
// the level count (n > 1: and the quality switch). Other tools, and too few
// values, change nothing.
void raster_settoolparams(int n, const float *values);
// What a "brushstrokes" job draws with: the brush as it was when its strokes
// were queued. The panel's sliders write brush_settings and brush_mode from
// frame to frame while the job runs; the job reads only this copy.
struct brush_strokeorder {
    int32_t target; // the running stroke count it draws up to
    brush_settingsrecord settings;
    int32_t mode;
};
// The order for the strokes up to target with the brush as it is now.
brush_strokeorder brush_ordernow(int32_t target);
// Queues "brushstrokes" for the strokes up to target with a copy of the brush
// now, brush_busy set first: 1, or 0 (logged, brush_busy cleared) when the
// job could not be queued.
int brush_queuestrokes(int32_t target);
// Body of the job "brushstrokes": turns the strokes up to the order's target
// into stroke heights with the order's brush. Only one runs at a time
// (brush_busy, which its starter sets).
void layer_strokedist(const brush_strokeorder &order);
// Applies the accumulated strokes to the edited layer with a "layer data"
// event and a texture refresh. 1 when applied or when there was nothing to
// apply (no stroke image, or no raster-layer: the strokes are dropped); 0
// while a job reads the layers' images (busy_brushapply): nothing changed,
// the strokes are kept for a later frame.
int layer_brushstrokes();
// Replaces the "selection" texture by one made from img.
void brush_showselection(const image *img);
// The selection mask as a blob for a "raster selection" event (sys_free),
// its size in *size; null when no buffer could be had.
uint8_t *brush_selectionblob(const image *sel, int32_t *size);
// Grows (amount > 0, project units) or shrinks the raster selection: mode 0
// by a disc with a one-pixel soft rim, mode 1 feathers by a cone. Nothing
// without a selection or for less than a pixel; refused (status line)
// while a composition reads the selection.
void raster_selectiongrow(float amount, int mode);
