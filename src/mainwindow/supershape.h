// The supershape stamp panel of path editing: the stamp's parameters, kept
// for the run, their widgets and the fifteen presets. The viewport reads the
// parameters when it previews and stamps the shape; the panel only sets
// them, and keeps them where the superformula stays finite.
#pragma once
#include "project/undo.h"

#include <cstdint>

constexpr int32_t supershape_id = 21200; // element ids: this plus the place in the .cpp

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

struct supershape_preset {
    const char *name; // null ends the table
    const char *element;
    float sides; // 0: continuous
    float aspect, ratio, cycles, dilate, func1, func2;
};
extern const supershape_preset supershape_presets[];
// Rows of the table before its end row, counted at start-up.
extern const int supershape_presetcount;

// The ratio's bounds: at 0 or 1 one basis function's scale is 0 and the
// superformula divides by it.
constexpr float supershape_minratio = 0.001f, supershape_maxratio = 0.999f;
// The sliders' minimum of dilate and the two exponents; the minus buttons
// stop there too (dilate 0 divides by zero).
constexpr float supershape_minexponent = 0.01f;

// Applies preset i (status and log line as a pick in the list does).
void supershape_pick(int i);
// "+11.25" (dir 1) and "-11.25" (dir -1): clamped to +-180, then snapped.
float supershape_anglestep(float angle, int dir);
// The size buttons: +-0.25 in inch projects, +-10 otherwise, within 0 and
// the knob's maximum.
float supershape_sizestep(float size, int dir);
// The panel, drawn in the paths-edit panel's place while the stamp is on.
void supershape_panel();
