// The named widgets: each sets the element name and tooltip of the next
// element, then draws the toolkit's widget with the look every panel gives
// it: the interface font, button labels centred.
#include "gui/widgets/named.h"

#include "gui/element.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/textfield.h"
#include "gui/widgets/values.h"
#include "render/drawstate.h"

// Sets the tooltip before the element id; either is skipped when its pointer is null.
void gui_name(const char *name, const char *tip)
{
    if (tip)
        gui_tooltip("%s", tip);
    if (name)
        gui_elementid("%s", name);
}

int gui_namedbutton(int32_t id, const char *name, const char *tip, const char *label)
{
    gui_name(name, tip);
    return gui_button(id, gui_interfacefont, 1, "%s", label);
}

int gui_namedicon(int32_t id, const char *name, const char *tip, int icon, const char *label)
{
    gui_name(name, tip);
    // A null label takes the call without a format, so the glyph is centred; any non-null label,
    // even " ", puts the glyph at the left.
    if (!label)
        return gui_iconbutton(id, icon, 0, gui_interfacefont, nullptr);
    return gui_iconbutton(id, icon, 0, gui_interfacefont, "%s", label);
}

int gui_namedaction(int enabled, int32_t id, const char *name, const char *tip, int icon, const char *label)
{
    // No name, tooltip or element check while disabled, and 0 is returned, so nothing can report a
    // click.
    if (!enabled) {
        gui_label(icon, 0, gui_interfacefont, "%s", label);
        return 0;
    }
    return gui_namedicon(id, name, tip, icon, label);
}

int gui_namedcheck(int32_t id, const char *name, const char *tip, int value, const char *label)
{
    if (tip)
        gui_tooltip("%s", tip);
    // The name is always formatted here: for "grid" with value 0 the element is "grid_enable",
    // with value 1 "grid_disable".
    gui_elementid("%s_%s", name, value ? "disable" : "enable");
    return gui_checkbox(id, value, label);
}

const char *gui_unitsuffix(uint32_t units)
{
    // 1 gives the inch mark, 2 gives "mm", and 0 or any other value gives the empty suffix.
    return units == 1 ? "\"" : units == 2 ? "mm" : "";
}

int gui_lengthfield(int32_t id, const char *name, const char *tip, int icon, const char *label, uint32_t units,
                    char *buffer, uint32_t flags, int32_t maxlen)
{
    gui_name(name, tip);
    return gui_textfield(id, icon, label, gui_unitsuffix(units), buffer, flags, maxlen);
}

int gui_anglerow(int32_t id, const gui_anglenames &names, const char *fmt, float *angle, float limit, float speed)
{
    gui_name(names.knob, names.knobtip);
    *angle = gui_valueknob(id, fmt, *angle, -limit, limit, speed);
    // The row takes ids id to id + 3; the step starts at 0 and changes only when a button reports
    // a click.
    int step = 0;
    if (gui_namedbutton(id + 1, names.up, names.uptip, "+11.25"))
        step = 1;
    if (gui_namedbutton(id + 2, names.down, names.downtip, "-11.25"))
        step = -1;
    // Reset is checked last, so its click zeroes both the angle and any step from an up or down
    // click in the same frame.
    if (gui_namedicon(id + 3, names.reset, names.resettip, names.reseticon, names.resetlabel)) {
        *angle = 0.0f;
        step = 0;
    }
    return step;
}
