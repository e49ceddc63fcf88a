// The along-paths preview (see alongpreview.h); not drawn yet.
#include "view/alongpreview.h"

void view_alongpreview() {}
