// The Config menu's dialogs: "UI Settings" (8), "View Settings" (9),
// "Simulation Settings" (10), "CNC/CAM Settings" (11) and "Predefined
// Themes" (13). Most widgets write their configuration field on the frame
// the user changes it, so the window follows live; the values that force
// expensive work (texture filtering, high quality, the simulation's size,
// units, canvas quality) live in working copies loaded by the opener and
// compared at "Done", which closes, runs the follow-up and saves.
#pragma once
#include <cstdint>
#include "mainwindow/elementids.h"

constexpr int32_t settings_id = elementids_base(eid_settings); // element ids: this plus the place in the .cpp

// Colours a theme sets, in the order they are copied into the configuration.
enum settings_themecolor : int {
    theme_text,
    theme_hitext,
    theme_widget,
    theme_panel,
    theme_canvas1,
    theme_canvas2,
    theme_sim1,
    theme_sim2,
    theme_rapid,
    theme_feed,
    theme_grid,
    theme_background2,
    theme_background1,
    theme_colors
};

struct settings_theme {
    const char *name;
    const char *element;
    int32_t font; // data-font index of the UI font
    float colors[theme_colors][3];
};
constexpr int settings_themecount = 4;
extern const settings_theme settings_themes[settings_themecount];
// The configuration field of each theme colour.
extern const int settings_themefields[theme_colors];

// The working copies, loaded when a dialog opens.
struct settings_workingrecord {
    int32_t texturefilter, highquality;  // View Settings
    float simresolution, simgeometry;    // Simulation Settings
    int32_t projunits;                   // CNC/CAM Settings
    float canvasquality, canvasgeometry;
    float panelwidths[2];                // UI Settings' knobs, rounded into the record
};
extern settings_workingrecord settings_working;

// The first pass: the view follows the saved texture filtering.
void settings_configure();
// Opens dialog n (8, 9, 10, 11 or 13): repairs the fields it shows (a value
// that is not a finite number goes back to its default, logged), loads the
// working copies, then switches.
void settings_open(int32_t n);

// The bodies of the dialog table.
void settings_uidialog();
void settings_viewdialog();
void settings_simdialog();
void settings_camdialog();
void settings_themesdialog();

// The "Done" follow-ups (close, act, save).
void settings_uidone();
void settings_viewdone();
void settings_simdone();
void settings_camdone();
// Escape of CNC/CAM Settings: closes it applying nothing, the units and
// canvas values it holds unapplied and the fields it wrote put back.
void settings_camescape();

// Copies theme i into the configuration (and, by the check boxes, the UI
// font and the project's colours), then rebuilds the grid and releases the
// canvas models.
void settings_applytheme(int i);
// The colour chooser on the colour at a configuration offset: 1 when a
// colour was chosen and written, 0 when cancelled.
int settings_choosecolor(int offset);
// Rounds the two panel widths into the configuration; sets view_redraw
// when they moved by more than 0.1 px together.
void settings_setwidths(float left, float right);
// The bounds of the two segment-length knobs for the project's units; each
// upper bound is at least its lower one.
void settings_segmentbounds(uint32_t units, float minlength, float maxlength, float minbounds[2],
                            float maxbounds[2]);
// The undo/redo buffer and supersampling steps: value + delta held to lo..hi.
int32_t settings_step(int32_t value, int32_t delta, int32_t lo, int32_t hi);
// The settings and themes dialogs' entries, entered into the dialog table at start-up.
void settings_registerdialogs();
