// "Trace to Paths": a layer's depth (or the canvas) cut at a horizontal
// plane, the outline optionally offset, traced into polylines and fitted
// with curves. "genlayerpathingdepth" hands the layer's depth map over like
// a finished composition of mode canvas_trace; the viewport's install step
// then queues job_tracetopaths on a copy, which leaves the curves in
// trace_result for the viewport to make a paths-layer of.
#pragma once
#include <atomic>
#include <cstdint>

struct path;
struct image;

// 1 while job_tracetopaths runs; cleared before trace_result is stored.
extern std::atomic<int32_t> trace_busy;
// The traced curves, for the viewport (release by the job, acquire by it).
extern std::atomic<path *> trace_result;
extern float trace_starttime;

// Tolerance of the curve fit in project units: 2 pixels at error 0, 128 at 1.
float trace_tolerance(float error, float upp);

// Body of "genlayerpathingdepth"; the argument is the layer slot. Makes the
// layer's full-resolution depth map, waits until no composition is queued,
// running or pending, counts itself in progress and stores the map in
// pendingcanvas with jobmode canvas_trace, which it sets itself; or reports
// "Failed to produce depthmap for tracing!". A map of a layer that went
// meanwhile (a reset) is dropped.
void job_genlayerpathingdepth(void *slot);
// What a trace of the layer in slot waits for now (owner bits, 0 when it
// can start): the trace's own row, and for a text-layer whose text must be
// drawn again at the canvas's full resolution, every job reading the
// layers' data.
uint32_t trace_layerwaits(int slot);
// Queues "genlayerpathingdepth" for slot, resizing a text-layer's text here
// on the main thread. 1 when queued; 0 when something it waits for runs or
// the queue refused it (logged).
int trace_startlayer(int slot);
// A trace of a depth map with the configuration's plane, offset and error
// threshold (cfg_tracezplane, cfg_traceoffset, cfg_traceerror) as they are
// when it is made: the job reads this copy, never the settings the window
// changes while it runs. A value out of range is logged and its fallback
// taken.
struct trace_job {
    image *depth;
    float zplane, offset, error;
};
// Main thread: the trace of depth (taken over) with the settings now; null,
// depth freed, when it cannot be had.
trace_job *trace_jobof(image *depth);
// Queues the tracing job on depth (taken over); 0 when the queue refused
// it, depth freed (logged).
int trace_queue(image *depth);
// Body of the unnamed tracing job; the argument is a trace_job, which the
// job frees with its map.
void job_tracetopaths(void *job);
