// The passes of the viewport's frame that are still empty: each is called
// in its place in view_frame, so the order and the skip rules hold now, and
// moves into its own file in src/view/ when it is built.
#pragma once

void view_overlays();      // path-editing overlays and previews
