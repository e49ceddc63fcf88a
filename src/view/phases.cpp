// Stand-ins for the viewport passes not built yet; see phases.h.
#include "view/phases.h"

void view_overlays() {}
