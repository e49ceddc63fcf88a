// Raster and Text Along Path(s) (dialog 21): the selected raster- or
// text-layer conformed to the paths-layer below it; its dialog body, title
// and the two openers in the layer actions blocks.
#pragma once
#include <cstdint>


// The dialog's source layer and its flag (cleared whenever the dialog is
// left).
extern int32_t pathgen_alongsource;
extern int32_t pathgen_alongflag;

// "Generate": 1 when "genrasteralongpaths" was queued.
int pathgen_alonggenerate();
// Opens the dialog for the selected raster- or text-layer (the caption of
// the box shown when no paths-layer lies below it).
int pathgen_openalong(const char *caption);
// The angle buttons: the next multiple of 11.25 up (dir 1) or down (dir
// -1), within +-180.
float pathgen_anglestep(float angle, int dir);
void pathgen_alongdialogbody();
const char *pathgen_alongtitle();
void rasterlayer_alongpaths();
void textlayer_alongpaths();
// The Along Path(s) dialog's entry, entered into the dialog table at start-up.
void pathgen_registeralong();
