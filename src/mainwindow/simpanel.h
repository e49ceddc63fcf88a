// Simulation mode's panels: the left panel listing the operations to
// simulate with the appearance and heightmap-export buttons, and the
// "Operation Simulation" panel of the right column (side panel 7) with the
// operation's figures and the playback controls. The playback state is the
// viewport's (view/simview.h): these panels only set it and read it back.
// The "Simulation Appearance" panel (side panel 8) is simappearance.h's.
#pragma once
#include <cstdint>
#include "mainwindow/elementids.h"

// Element ids: the left panel's two buttons, then four per operation row,
// then the members of side panel 7.
constexpr int32_t simpanel_id = elementids_base(eid_simpanel);
constexpr int32_t simpanel_rowid = simpanel_id + 10;   // + entry * 4 + cell
constexpr int32_t simpanel_controlid = simpanel_id + 60;

constexpr int32_t simpanel_operationpanel = 7;  // gui_sidepanel of "Operation Simulation"
constexpr int32_t simpanel_appearancepanel = 8; // gui_sidepanel of "Simulation Appearance"

// How long the heightmap export waits for a running simulation update
// before it gives up, seconds (tests shorten it).
extern double simpanel_exportwait;

// "Estimated Time: %s"'s text for an estimate in seconds: "%02dd:" when
// there are whole days, "%02dh:" when the hours of the day are not 0, then
// "%02dm:%02ds". A non-finite or negative estimate shows "00m:00s"; a huge
// one is held to what fits 32 bits.
void simpanel_timetext(char *out, int cap, double seconds);
// The estimated run time of an operation entry in seconds, 0 when the entry
// has no operation record.
double simpanel_estimate(int entry);

// The playback actions, as their buttons and keys do them.
void simpanel_playpause();
void simpanel_stop();
void simpanel_rewind();
// The step of Step-Backward and Step-Forward: (speed / 2)^2 while paused;
// while playing 200 x speed^2 over the project's scale to inches times the
// feed length the simulation works along.
double simpanel_stepsize();
void simpanel_step(int forward);
void simpanel_skiptoend();
// "Done" of side panel 7 (and Escape there).
void simpanel_done();
// "Simulation Appearance" of the left panel.
void simpanel_openappearance();

// Selects an operation entry for simulation (its row's click): refused with
// a message box when its tool is not defined.
void simpanel_select(int entry);
// The row's exclude toggle.
void simpanel_toggleinclude(int entry);

// The two exports; each returns 1 when its job was queued.
int simpanel_exportheightmap();
int simpanel_exportoperation(int entry);

// Takes the panels' settings from the configuration, once it is loaded.
void simpanel_configure();
// The panel functions of the main window's pass: projectmode 4's left
// panel and side panel 7.
void simpanel_draw();
void simpanel_operation();
