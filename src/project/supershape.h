// The supershape stamp's parameters, kept for the run: the paths-edit
// panel sets them, the viewport previews and stamps the shape they give
// (geom/supershape.h evaluates it). Here, below both, so neither reaches
// into the other's folder.
#pragma once
#include "geom/supershape.h"
#include "project/undo.h"

#include <cstdint>

// The stamp is on: the third paths-edit panel flag, carried by every
// "layer data" blob of a paths-layer.
inline int16_t &pathstamp_mode = project_pathpanels[2];

extern float pshape_size;   // largest extent, project units
extern float pshape_angle;  // degrees, -180..180
extern float pshape_aspect; // 0..1, 0.5 = 1:1
extern int32_t pshape_continuous;
extern float pshape_sides;   // corners of the polygonal shape, 3..36
extern float pshape_quality; // 0..1
extern int32_t pshape_center; // centre the shape on the stamp position
extern float pshape_ratio;    // 0.001..0.999
extern float pshape_cycles;
extern float pshape_dilate;
extern float pshape_func1;
extern float pshape_func2;

// Samples of a continuous shape: the stamp's, and the preview's drawn
// under the mouse every frame.
constexpr int supershape_stampsamples = 1024;
constexpr int supershape_previewsamples = 256;

// The parameters above as the superformula takes them.
supershape_params supershape_current();
// The samples of the shape: smooth when it is continuous, else the integer
// part of the corner count; 0 when that is not 1..supershape_maxsamples.
int supershape_samples(int smooth);
