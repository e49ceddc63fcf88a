// The path-editing keys of the view: Delete removes the selected knots (or,
// with none, the selected curves) as one undo step; Ctrl+A selects every
// curve of the edited path, Ctrl+Shift+A every knot of the selected curves.
#pragma once

constexpr int pathkeys_a = 1;
constexpr int pathkeys_delete = 78;

// Once a frame while a paths-layer is edited, after the layer is drawn and
// before its points are projected. Nothing while a text field is edited:
// the keys are the field's then.
void view_pathkeys();
