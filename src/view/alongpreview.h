// The along-paths preview: the band the raster-along-paths generator would
// fill, drawn over the view while its panel is open.
#pragma once

// Once a frame among the editing overlays; nothing unless the mode is on.
void view_alongpreview();
