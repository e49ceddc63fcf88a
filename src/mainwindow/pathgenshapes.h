// Shapes From Paths (dialog 15): a raster-layer of shapes from the closed
// paths of a paths-layer; its parameters, its dialog body and the opener in
// the paths-layer's actions block.
#pragma once
#include <cstdint>


struct pathgen_shapesrecord {
    int32_t kind;    // genshape_flat .. genshape_rounded
    float chamfer;   // degrees from horizontal
    float zorigin;   // project units above the canvas bottom
    float zsize;
};
extern pathgen_shapesrecord pathgen_shapes;

// "Generate": 1 when the generator was started.
int pathgen_shapesgenerate();
// The Z sliders, each keeping origin + size within the canvas depth: moving
// the origin shrinks the size, growing the size lowers the origin.
void pathgen_zorigin(float v);
void pathgen_zsize(float v);
void pathgen_shapesdialogbody();
void pathslayer_shapesfrompaths();
// The Shapes From Paths dialog's entry, entered into the dialog table at start-up.
void pathgen_registershapes();
