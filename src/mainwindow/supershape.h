// The supershape stamp panel of path editing: the widgets of the stamp's
// parameters (project/supershape.h) and the fifteen presets. The viewport
// reads the parameters when it previews and stamps the shape; the panel
// only sets them, and keeps them where the superformula stays finite.
#pragma once
#include "project/supershape.h"
#include "mainwindow/elementids.h"

#include <cstdint>

constexpr int32_t supershape_id = elementids_base(eid_supershape); // element ids: this plus the place in the .cpp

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
