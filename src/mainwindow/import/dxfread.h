// Internal to the DXF import (dxf.cpp, dxfread.cpp): the drawing as read,
// before it becomes paths. dxfread.cpp fills the record from the text's
// group-code/value pairs and settles its layer names; dxf.cpp allocates it,
// samples and paths it, and frees it when the import ends.
#pragma once
#include "mainwindow/import/dxf.h"

#include <climits>
#include <cstdint>

class sys_memwatch;

constexpr int dxf_namemax = 64;
constexpr int dxf_maxundeclared = 64; // undeclared layer names remembered
constexpr int dxf_maxdegree = 31;      // higher spline degrees are refused
constexpr int32_t dxf_undeclared = INT32_MIN; // a count the file did not declare

struct dxf_layer {
    char name[dxf_namemax];
    int32_t entities;
};

// A layer index >= 0 names a declared layer; -(1 + k) names undeclared
// layer name k; -(1 + dxf_maxundeclared) any further undeclared name.
struct dxf_arc {
    int32_t layer;
    float centre[3];
    float axis[3]; // radius in x for ARC and CIRCLE; ELLIPSE major-axis end
    float ratio;
    float ang1, ang2; // degrees
    int32_t ellipse;
};

struct dxf_polyvert {
    float bulge, x, y, z;
};

struct dxf_poly {
    int32_t layer;
    int32_t count, capacity;
    dxf_polyvert *verts;
    uint8_t flags; // bit 0 closed
};

struct dxf_spline {
    int32_t layer;
    int32_t degree;
    int32_t declaredknots; // dxf_undeclared when the file gave none
    int32_t knotcount, knotcap;
    float *knots;
    int32_t pointcount, pointcap;
    float *points; // x, y, z
    int32_t weightcount, weightcap;
    float *weights; // paired with points by position
    uint8_t flags;  // bit 0 closed
};

struct dxf_drawing {
    const char *name; // file name for the log
    int32_t lines;    // line count of the file, the bound of declared counts
    int32_t layercount;
    dxf_layer layers[dxf_maxlayers];
    char undeclared[dxf_maxundeclared][dxf_namemax];
    int32_t undeclaredcount;
    dxf_arc *arcs;
    int32_t arccount, arccap;
    dxf_poly *polys;
    int32_t polycount, polycap;
    dxf_spline *splines;
    int32_t splinecount, splinecap;
    float bounds[4]; // min x, min y, max x, max y
    // The entity being read: its kind and index, the keyword that began it
    // and that keyword's line, the POLYLINE whose VERTEX entities it takes
    // (-1 none), and the last layer matched.
    int kind, index, keyword, polyline, lastlayer;
    int32_t entityline;
    // What that entity was given so far, so that it is judged whole and
    // sound where it ends rather than made from defaults: the group codes
    // met (bits of dxf_groupbit; a POLYLINE's, of its VERTEX under way), the
    // count of vertices or control points it declared (dxf_undeclared), whether
    // its last vertex still waits for its y, the first value it is drawn
    // from that could not be taken (its code and what was wrong); and the
    // drawing's extent and undeclared layer names before it began.
    uint32_t groups;
    int32_t declared;
    int openvertex;
    int faultcode, fault;
    int32_t faultline;  // the line of that value, and its text when it was no number
    char faulttext[32];
    // A POLYLINE's VERTEX entities: the line of the one under way (0 before
    // the first), how many came, the first that lacked its x or y (its line
    // and the code), and whether its SEQEND ended the list.
    int32_t vertexline, vertexcount, badvertexline;
    int badvertexcode, sequenced;
    float entitybounds[4];
    int32_t entityundeclared;
    int badvalues;
    int inserts; // block references met among the entities, not imported
    // Entities pathed so far, of entitytotal, for the progress.
    mutable int32_t pathed;
    int32_t entitytotal;
    // A request was refused: by the drawing's own arrays (nomemory, the
    // line the parse had reached) or anywhere in the reading thread's
    // allocations since the read began (watch). The read then ends.
    mutable int nomemory;
    int32_t failline;
    const sys_memwatch *watch;
    int32_t made; // paths made so far, in the caller's array
    dxf_readend end; // where a damaged file's read stopped, what it left out
};

// Whether the program is quitting: the read stops where it is.
bool dxf_quitting();
// The progress: reading the lines is the first half (base 0), pathing the
// entities the second (base 50); done of total sets dxf_percent within it.
void dxf_publish(int32_t done, int32_t total, int base);
int32_t dxf_countlines(const char *text, int32_t size);
// Reads pairs until the end of the text, EOF or an error; what was read
// stays in the drawing either way, but for the entities judged where they
// end (the next entity, the end of their section, the end of the read) to
// lack a group they are drawn from or to hold one out of range: those are
// left out, each counted in the drawing's end with its line.
void dxf_parse(dxf_drawing *d, const char *text, int32_t size);
// Layer "0" exists in every drawing whether a table declares it or not, and
// many writers leave the LAYER table out: every layer name an entity used
// without a declaration becomes a layer of its own, declared after the
// table's as the table would have declared it. Only names past what the
// tables hold stay undeclared.
void dxf_declareused(dxf_drawing *d);
// Entities whose layer could not be declared (more names than the tables
// hold) are left out; say how many and on which layer names, in the log
// and in the drawing's end for the box.
void dxf_reportundeclared(dxf_drawing *d);
// The record and every array it holds.
void dxf_free(dxf_drawing *d);
