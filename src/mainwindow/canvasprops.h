// The canvas's two property panels of the right column: "Canvas Properties"
// (side panel 2) edits a copy of the canvas volume (resolution, size,
// machine origin, Z-fill) that Apply commits with one undo event; "Canvas
// Appearance" (side panel 3) edits the canvas gradient's colours and curve
// in the project at once.
#pragma once
#include <cstdint>
#include "mainwindow/elementids.h"

constexpr int32_t canvasprops_id = elementids_base(eid_canvasprops);          // element ids: this plus the place in the .cpp
constexpr int canvasprops_textsize = 64;

// The editor copy: values as the project holds them, the texts shown, and
// the fractions the origin texts were last written from.
struct canvasprops_copy {
    int32_t ppi;
    char ppitext[canvasprops_textsize];
    float size[3];
    char sizetext[3][canvasprops_textsize];
    double fraction[3];
    double shownfraction[3];
    float origin[3];
    char origintext[3][canvasprops_textsize];
    float zfill; // fraction of the canvas height
    char zfilltext[canvasprops_textsize];
};
extern canvasprops_copy canvasprops_edit;

// Loads the copy from the project, clears the unapplied-changes flag, opens
// "Canvas Properties" and ends the layer selection. The layers panel's
// Canvas Properties button calls it.
void canvasprops_load();
// The copy's size and origin follow a canvas changed under it (Fit Canvas
// to Layers); the open panel and the selection stay as they are.
void canvasprops_follow();
// A typed resolution: refused below 5 and above 1000 with a box, and kept
// at the limit; the text shows what was kept.
void canvasprops_setresolution(int32_t ppi);
// Size (refuses 0 and non-finite values), origin and Z-fill of one axis as
// typed, in project units; a refused value keeps the old one. 1 when taken.
int canvasprops_setsize(int axis, float value);
void canvasprops_setorigin(int axis, float value);
int canvasprops_setzfill(float value);
// Apply: refuses a canvas the composition cannot compose with a box naming
// its pixel size (nothing applied, 0); warns once per project of a large
// heightmap; then project_applycanvas and the resolution the project kept.
int canvasprops_apply();
// Done or Escape: asks "Discard Canvas Changes?" when changes are
// unapplied; 1 when the panel closed.
int canvasprops_done();
// The colour curve's announcement, once a frame: a curve differing from the
// last announced one is announced once 0.1 s passed since the last. 1 when
// it announced.
int canvasprops_curvetick(float curve, double now);
// A swatch's click (0 top, 1 bottom) and the swap, each announced.
void canvasprops_choosecolor(int k);
void canvasprops_swapcolors();

void canvasprops_properties();
void canvasprops_appearance();
