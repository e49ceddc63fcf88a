// The supershape stamp in the view; see stamp.h.
#include "view/stamp.h"

// The stamp itself comes with its own change; until then a click stamps nothing.
int view_stamp(float, float) { return 0; }
