// Widgets that carry their element name and tooltip: the buttons, check
// boxes, length fields and angle rows the panels lay out, each one call
// instead of the name, tip and widget calls every panel used to repeat.
// The toolkit knows nothing of the project: the caller hands in the units
// a length is shown in.
#pragma once
#include "icons.h" // made from tools/icons.tsv at build time

#include <cstdint>

// Names the next element; a null name or tip sets nothing.
void gui_name(const char *name, const char *tip);

// A text button, its label centred in the interface font.
int gui_namedbutton(int32_t id, const char *name, const char *tip, const char *label);
// A glyph button; with a label (" " as well) the glyph sits at the left,
// without one it is centred.
int gui_namedicon(int32_t id, const char *name, const char *tip, int icon, const char *label = nullptr);
// An action of a panel: the glyph button with its name and tip, or while
// it cannot act a plain label with the same glyph and text, so a click
// there does nothing. The click.
int gui_namedaction(int enabled, int32_t id, const char *name, const char *tip, int icon, const char *label);
// The height of one row of a panel's list (layers, operations, the
// simulation's entries).
constexpr float gui_listrowheight = 23.0f;
// A check box whose element name ends in what a click does: name_enable
// while it is off, name_disable while it is on. The new value.
int gui_namedcheck(int32_t id, const char *name, const char *tip, int value, const char *label);

// What a length is written with in the units (0 none, 1 inches, 2 metric):
// the inch mark, "mm", or nothing.
const char *gui_unitsuffix(uint32_t units);
// A text field of a length, its unit suffix after the number while it is
// not edited. flags as gui_textfield's.
int gui_lengthfield(int32_t id, const char *name, const char *tip, int icon, const char *label, uint32_t units,
                    char *buffer, uint32_t flags, int32_t maxlen);

// The element names and tooltips of an angle row, null for none, and the
// look of its reset button.
struct gui_anglenames {
    const char *knob, *knobtip;
    const char *up, *uptip;
    const char *down, *downtip;
    const char *reset, *resettip;
    int reseticon;
    const char *resetlabel; // as gui_namedicon's label
};
// An angle row in the next four sectors: the knob (id) over -limit..limit,
// the +11.25 (id + 1) and -11.25 (id + 2) buttons and the reset (id + 3).
// The knob and the reset write *angle; a step is the caller's, as where it
// snaps to differs by panel: 1 for up, -1 for down, else 0.
int gui_anglerow(int32_t id, const gui_anglenames &names, const char *fmt, float *angle, float limit, float speed);
