// Where the edited path's pickable points appear on the screen: once a
// frame the knots of the selected curves and the selected knots with their
// handles are projected and kept in the selection entries themselves, so
// the next frame's picking compares the pointer with screen positions
// instead of projecting the path again.
#pragma once

// Window fractions (x right, y down) and the projection's depth of a point
// in the current matrices.
void view_screenpoint(float out[3], const float point[3]);
// Once a frame while a paths-layer is edited: the selected layer's path
// through its editor transform (position, turn, size and mirrors).
void view_pathproject();
