// Starting canvas compositions and installing what they hand back, on the
// main thread. A request becomes the job "updatecanvas" (text-layers
// measured at the composition's resolution first), an edited area the job
// "updatecanvasrect". A finished composition is installed by the job's
// mode: the composed canvas becomes the displayed one (its size
// into the settings, the operations' depths held to it, the simulation
// sized anew when the canvas changed size), an operation's reference
// image, a tracing job's own copy, or a new raster-layer; a finished
// rectangle is stamped into the installed canvas. An install waits while
// the busy table says the work it replaces is read: the result stays in
// its hand-over for a later frame, and the main thread never waits.
// What the installed canvas asks of the display (its depth texture, slice
// stacks, camera) goes to the viewport through project_canvasdisplay.
#pragma once

struct image;

// The display's part of an install: fresh is the canvas whose depth
// texture is to be made (null: none); resized, the canvas changed size and
// the simulation's textures and models go; rebuild, the slice stacks are
// counted anew; recentre, the camera goes to the canvas's middle height.
struct project_canvasshow {
    const image *fresh;
    int resized;
    int rebuild;
    int recentre;
};
// Set by the viewport at its start; null shows nothing (a headless run).
extern void (*project_canvasdisplay)(const project_canvasshow &what);

// Pixels per project unit of the text images: the resolution the last view
// composition was started with.
extern float project_textscale;

// Starts a full composition when one is requested, nothing is composing and
// no result waits. 1 when started.
int project_startcanvas();
// Starts the rectangle job over area {x0, y0, x1, y1} in canvas fractions,
// y up. 1 when queued, 0 when there is no canvas or the area is empty.
int project_startcanvasrect(const float *area);
// Rectangle jobs started and not yet ended.
int project_canvasrectjobs();

// Installs a finished full composition by its mode. 1 when installed, 0
// when there is none, when the busy table defers it, or when a later frame
// must take it.
int project_setcanvasdepth();
// Stamps a finished rectangle into the installed canvas; 1 when done, 0
// when there is none or it is deferred.
int project_setcanvasdepthrect();
