// Text-layer editing in the main window: the switch in the text-layer
// actions block, the Edit Text panel of the right column (size, spacing and
// the system-font list, whose icons are cached on demand) and the Character
// Map (dialog 25), whose glyphs the "gencharmap" job renders and whose
// clicks insert characters at the text cursor.
#pragma once
#include <cstdint>
#include "mainwindow/elementids.h"

constexpr int32_t textpanel_id = elementids_base(eid_textpanel);   // element ids: this plus the place in the .cpp
constexpr float textpanel_fontrow = 56.0f; // height of a font-list row
constexpr float textpanel_charmapbase = 400.0f; // Character Map width without the glyph size

// The panel's state for the run: the font list's scroll, and the Character
// Map's regenerate flag and row scroll.
struct textpanel_staterecord {
    float scroll = 0.0f;
    int32_t regenerate = 0;
    float charmapscroll = 0.0f;
};
extern textpanel_staterecord textpanel_state;

// How jobs are queued (sys_threadjob); tests record them instead.
extern int (*textpanel_queuejob)(const char *name, void (*function)(void *), void *argument);

// The font list's rows for a list height, a font count and a scroll position.
struct textpanel_rowrange {
    int32_t visible; // rows that fit, int(height / 56 - 1)
    int32_t range;   // scroll range, at least 0
    int32_t first, last;
};
textpanel_rowrange textpanel_rows(float height, int32_t count, float scroll);
// The scroll position of a jump to the first font of a letter; 0 when the
// whole list fits.
float textpanel_jumpscroll(int32_t first, int32_t range);

// "Edit Text: Enable" / "Edit Text: Disable" with the caching label, in the
// text-layer actions block.
void textedit_actions();
// The Edit Text panel (right column while a text-layer is edited).
void textpanel_draw();
// Dialog 25's body.
void textpanel_charmap();

// The font-list row's cache entry for the font at an alphabetical position:
// stamped and returned when ready; claimed (and the caching job queued) when
// the font's entry serves another font; -1 while there is no icon to draw.
int textpanel_fontentry(int32_t position);
// Makes the font at an alphabetical position the chosen one.
void textpanel_choosefont(int32_t position);
// "Show Character Map": begins the edit of the layer's text when needed,
// raises the regenerate flag when the map is stale, opens dialog 25.
void textpanel_opencharmap();
// Inserts the character of a map cell at the text cursor: 1 when inserted.
int textpanel_insertglyph(int code);
// The Character Map's entry, entered into the dialog table at start-up.
void textpanel_registerdialogs();
