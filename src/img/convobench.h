// Start-up measurement of scalar-field convolution on the processor and on
// the graphics card. Each path dilates growing square reliefs by a ball
// cutter an eighth of their side until one run takes more than 0.01 s, so
// the cost of the measurement stays bounded however fast the machine is;
// the sides grow by the measured cost, so a few sizes reach it. The two
// speeds decide whether convolutions go to the GPU and size its sections.
#pragma once

struct image;

using img_convoroutine = int (*)(image *out, const image *img, const image *kernel, int mode, float scale,
                                 float minval, float offset);

// Seconds per 2^20 pixel operations of one routine (an n x n field against
// a k x k cutter is n^2 k^2 operations) at the first size over the limit,
// logging each size's time and that size's average of three runs; -1 when
// the images could not be had. One untimed size goes first, so one-time
// costs of the path do not count.
double img_measureconvo(img_convoroutine routine);
// Keeps the configured GPU path only when the GPU was measured and no
// slower than the processor.
void img_choosegpuconvo(double cpuspeed, double gpuspeed);
// The image start's part: with framebuffer objects the six image shaders,
// without them the GPU path switched off; the timing is left to
// img_timeconvo (img_gpupending set meanwhile). With
// KERFMILL_SKIP_CONVO_TIMING=1 nothing is timed: both speeds take one
// nominal figure at once.
void img_benchmarkconvo();
// Both measurements, run once after the first frame is shown: they only
// decide later convolutions, and on a software renderer they take a part
// of a second the first frame must not wait for. Sets img_cpuspeed and,
// with framebuffer objects, img_gpuspeed, keeps or clears cfg_gpuconvo,
// then clears img_gpupending; nothing when no timing is pending.
void img_timeconvo();
