// The toolpath pass of the viewport's frame: the preview texture hand-over,
// the operations' display models kept in their project entries (made with
// toolpath_render when missing or older than the toolpath), and the drawing
// of the selected operation, the simulation's toolpath with the cut part
// marked, the one being generated and the overview of all included ones.
//
// Switches it reads (the main window owns them):
//   view_toolpathsvisible   the toolbar's toolpath toggle: 0 draws nothing;
//   cfg_toolpathocclusion   the toolbar's occlusion button: 0 "drawing all"
//                           draws every line without the depth test,
//                           1 "hiding occluded" draws only the lines in
//                           front of the surface, 2 "showing occluded" adds
//                           the lines behind it, stippled;
//   project_layergroup      in canvas mode an operation's toolpath shows only
//                           when its layer group is this one.
#pragma once

// Seconds between the redraws asked for while an operation generates.
constexpr double toolpaths_genredraw = 0.05;

// Step 1: takes the display texture the last layer refresh job uploaded
// (which ends that job's wait) in place of the viewport's preview texture,
// and asks for a redraw. Runs every frame.
void view_takelayertexture();
// The whole pass, called once a frame after the simulation's.
void view_drawtoolpaths();
