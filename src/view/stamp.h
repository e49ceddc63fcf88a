// The supershape stamp in the view: a click in path editing adds the
// panel's shape to the edited paths-layer as a new curve.
#pragma once

// A left click in path editing with nothing grabbed or hovered, Ctrl up and
// the stamp on: stamps the shape at window point (mx, my) into the selected
// paths-layer as one undo event of its own (its own before and after
// snapshots). Returns 1 when a curve was stamped, 0 when refused.
int view_stamp(float mx, float my);
