// DXF import: the ASCII group-code form of a drawing turned into paths, one
// per non-empty layer or one for the whole file. The reader keeps the lines,
// arcs, polylines and splines of the ENTITIES section and the names of the
// LAYER table; the geometry step makes circles and circular arcs into
// their cubics directly and samples the rest into point lists that the path
// fitter (geom/pathedit.h) turns into curves.
#pragma once
#include "mainwindow/import/readend.h"

#include <atomic>
#include <cstdint>

struct path;

constexpr int dxf_maxlayers = 1024;

// Fits one point list into a new curve of the path; addcurvepoly unless a
// test puts a recorder in its place. Every curve of the import but a
// circle's or circular arc's, and the two-knot stand-in of a tiny elliptic
// arc, is made through it: a list longer than a piece of 131,072 points a
// piece at a time, each later piece into a path of its own and then joined
// onto the curve.
extern int (*dxf_addcurve)(path *p, int n, const float *verts, int closed, float tolerance);
// How far the running read got, in percent, for the status line: reading
// the lines is the first half, pathing the entities the second; -1 when
// no read runs.
extern std::atomic<int32_t> dxf_percent;

// How a read ended: where a damaged file's read stopped and the entities
// left out (readend.h), and the layers the drawing declares.
struct dxf_readend : import_readend {
    int32_t layers = 0;
};

// Reads the file and writes the new paths (the caller owns them) into
// paths, which holds dxf_maxlayers entries; returns how many, 0 on failure.
// A drawing of several layers asks whether to combine them.
int sys_loadDXF(const char *file, path **paths);
// The two halves of sys_loadDXF. dxf_readfile reads and paths the drawing,
// one path a non-empty layer, and says how the read ended; it asks nothing
// and runs on any thread. dxf_combinepaths, on the main thread, tells in an
// error box where a damaged drawing's read stopped and which entities it
// left out when part of it was made, then asks whether to combine those paths (or says they will be,
// when they would not fit beside the project's layers) and combines them;
// how many paths are left. file names the drawing in the box.
int dxf_readfile(const char *file, path **paths, dxf_readend *end);
int dxf_combinepaths(const char *file, path **paths, int count, const dxf_readend &end);
// The same for a file's text already in memory (size bytes, any content).
// name is the file's path, for the log and the box.
int dxf_loadtext(const char *name, const char *text, int32_t size, path **paths);
