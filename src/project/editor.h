// The layer and canvas editors: the field values the main window shows for
// the selected layer, loaded from its record and applied back with a "layer
// state" event; in-place text editing of a text-layer (one "layer data"
// event for the whole edit); path editing of a paths-layer (the layer
// squared on the way in, fitted to its curves again on the way out); and the
// canvas editor with its "canvas state" event. Main thread only.
#pragma once
#include "geom/pathsel.h"

#include <cstdint>

struct msg_stream;
struct project_layer;

// Bits of project_layer::flags that the editor owns.
constexpr uint32_t layer_orientbits[7] = {0, 0x20, 0x40, 0x80, 0x100, 0x200, 0x800};
constexpr uint32_t layer_lockx = 0x2000, layer_locky = 0x4000, layer_lockz = 0x8000;

struct layer_editorrecord {
    float pos[3];
    float size[3];
    float zfill;
    float smooth; // shown as a float, stored rounded
    float crop[4];
    float tilt[2];
    float rotation;
    int32_t blend;
    int32_t mirrorx, mirrory, invert;
    int32_t display;     // the 0x400 toggle
    int32_t orientation; // model-layers: 0..6
    int32_t lockmode;    // 0 none, 1 X+Y, 2 X+Z, 3 Y+Z, 4 all three
};
extern layer_editorrecord layer_editor;

// Text-object slot of the text-layer under in-place editing, -1 none.
extern int32_t project_textlayeredit;
// The keyboard edit a text-layer's text is typed in: the toolkit's
// text_beginedit, which the start-up sets so that the project needs no
// toolkit header. A null buffer ends the edit. Until it is set no keyboard
// reaches the text.
extern void (*project_textinput)(char *buffer, int32_t maxlen, uint32_t flags, void (*done)());
// The text editor's font (alphabetical position, -1 none), point size,
// spacing and font slider (position / (fonts - 1)).
extern int32_t project_textfont;
extern float project_textptsize;
extern float project_textspacing;
extern float project_fontslider;
// The selected-curve count of the selection tables: -1 while no paths-layer
// is in path-editing mode.
inline int32_t &project_pathslayeredit = p_selcurves.count;

void layer_loadeditor(const project_layer *record);
// The editor's record into the selected layer, with one undo event (the
// editor's working copy stays as it is). 1; 0 without a selected layer, or
// (logged, the status line set, nothing changed) while a job reads the
// layers' placement.
int layer_applystate();
// Keys typed into the edited text while a job reads it wait above this
// folder, in the keyboard's hook (app_textkeys): the start-up sets this to
// type those the jobs now allow and return how many still wait. Unset,
// none ever wait.
extern int32_t (*project_textkeyswaiting)();
// 1 while the edit's end waits for typed keys (project_textmode): the
// keyboard ends the edit in the frame they go in, and takes no key after.
extern int32_t project_textending;
// On begins editing the selected text-layer; off ends the edit, after the
// keys typed into it: 1 done, 0 when they still wait for a job, the end
// then made in the frame they go in (project_textending, logged, the
// status line says so) and the edit on until then.
int project_textmode(int on);
void project_textedit();
// Asked by a key of the text editor that writes the edited text-layer's
// string, which a save prints and the jobs reading the layers' data render,
// where it cannot wait for a later frame: 1 when it may write (or no
// text-layer is edited); 0 while such a job runs, logged under caller's
// name with the status line set, the key not typed, so the user types it
// again. Typed keys wait instead (busy_textedit's row, app_textkeys), and
// those that wait are typed first; while the edit is ending 0 (logged).
int project_textkey(const char *caller);
// What project_rendertext did: refused while a job reads the layers' data
// (nothing changed), nothing to do, or a new render for the look or for
// the string.
enum project_textrender : int32_t { textrender_refused = -1, textrender_none, textrender_look, textrender_string };
// The text editor's font, point size, drawn size and spacing into text
// object t; with none of them changed and checkstring set, its string
// checked. Either change frees the old image and queues a new render.
project_textrender project_rendertext(int t, int32_t font, float ptsize, int32_t drawsize, float spacing,
                                      bool checkstring);
void layer_pathedit(int on);
// The two halves of entering and leaving path editing, undo-neutral: the
// way in squares the paths-layer in slot (its path and size) and keeps the
// state before (its home); the way out puts home back byte for byte when the
// layer is still as squared, else drops degenerate curves and fits the
// layer to the curves. The undo replay squares and fits the states it puts
// back the same way, so that an undo never changes the mode.
void layer_squarepath(int slot);
void layer_fitpath(int slot);
// When the paths-layer in slot is still exactly as the way in squared it:
// appends home's path (raw) to m, gives home's position and size, and
// returns 1; else 0 with nothing written.
int layer_writepathhome(msg_stream *m, int slot, float pos[3], float size[3]);
// The canvas's size, origin (as fractions of the size), fill depth and
// resolution, with one undo event, and a new composition asked for. 1, or
// 0 (logged, nothing changed) while a job reads the canvas's size.
int project_applycanvas(const float size[3], const float fractions[3], float zfill, int32_t ppi);
// Moves every layer by shift and gives the canvas size, its origin kept
// at the same fractions, with one undo event, and asks for a composition
// with new models. 1; 0 (logged, nothing changed) while a job reads the
// canvas's size; -1 (logged, nothing changed) without memory for the undo
// record.
int project_fitcanvas(const float shift[3], const float size[3]);
