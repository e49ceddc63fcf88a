// The "Simulation Appearance" panel (side panel 8): the render style of the
// simulated stock, its two colours, the gradient's colour curve, the wood
// presets and the wood-grain sliders. Every change is announced
// (simappearance_announce), so the view follows.
#pragma once
#include "project/project.h"
#include "mainwindow/elementids.h"

#include <cmath>
#include <cstdint>

constexpr int32_t simappearance_id = elementids_base(eid_simappearance); // element ids: this plus the place below

// The wood-grain values of project.rendersettings the panel edits; a change
// of any of them is announced.
enum simappearance_grain : int {
    grain_scale = render_grainscale,
    grain_pitch = render_angles,
    grain_yaw,
    grain_roll,
    grain_offsetx = render_offset,
    grain_offsety,
    grain_offsetz,
    grain_ringfreq = render_freq,
    grain_longfreq,
    grain_radialfreq,
    grain_ringamp = render_amp,
    grain_longamp,
    grain_radialamp,
    grain_tubedensity = render_tubes,
    grain_tubelength,
};
constexpr int simappearance_graincount = 15;
extern const int simappearance_grainvalues[simappearance_graincount];

// The fixed wood presets: name, element name, primary and ring colours.
struct simappearance_preset {
    const char *name, *element;
    uint8_t primary[3], ring[3];
};
constexpr int simappearance_presetcount = 7;
extern const simappearance_preset simappearance_presets[simappearance_presetcount];

// Writes both wood colours from preset i and announces.
void simappearance_choosepreset(int i);
// The two colours of the active style: the gradient's or the wood's.
float (*simappearance_colors())[3];
// Swaps the active style's two colours and announces.
void simappearance_swapcolors();
// A swatch's click: the chooser starting at colour k of the active style;
// a chosen colour is stored and announced, a cancel changes nothing.
void simappearance_choosecolor(int k);
// The rate of a colour curve's announcements, shared by both appearance
// panels: the first look only takes the reference; after it a curve that
// differs from the last announced one is due once 0.1 s have passed since
// the last announcement. 1 when due (the gate then holds the curve and time).
struct appearance_curvegate {
    float curve = NAN; // NaN: nothing looked at yet
    double time = -1e9;
};
int appearance_curvedue(appearance_curvegate &gate, float curve, double now);
// The colour curve's announcement, once a frame with the curve and the
// frame's time: a curve that differs from the last announced one is sent
// once 0.1 s have passed since the last announcement, whether or not it
// still moves. 1 when it announced.
int simappearance_curvetick(float curve, double now);
// The wood-grain values against the reference of the last check: any
// difference announces and becomes the reference. 1 when it announced.
int simappearance_graincheck();
// Forgets the curve's and the grain's references: the next look takes them
// again without announcing (the panel's opening, tests).
void simappearance_reset();
// A change of what the simulated stock shows: marks the simulation texture
// stale and redraws the view.
void simappearance_announce();

void simappearance_panel();
