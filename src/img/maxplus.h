// Exact fast grey-scale dilation for the CPU bands of img_scalarconvo: the
// kernel is taken apart by rows, and each row is dilated in one dimension by
// the cheapest exact method its samples allow (a sparse table of window
// maxima for flat rows, an upper envelope of translates for very wide concave
// rows, vector taps for the rest, skipping the stretches whose bound cannot
// raise the running maximum; a row whose run lies within the peak row's is
// first bounded by the peak row's own dilation of the same image row).
// convolve.cpp calls it for mode 0 bands.
#pragma once
#include "img/convolve.h"

#include "sys/mem.h"

#include <cstddef>
#include <memory>
#include <vector>

// Kernels narrower or lower than this keep the plain taps for every row:
// below it the fixed costs of the decomposition outweigh what it saves
// (measured by bench/convolve_bench.cpp).
extern int img_maxplusmin;
// Concave rows at least this wide go through the upper envelope of their
// translates, narrower ones through their taps. Measured on a 6-core x86-64:
// the envelope's per-pixel search lost to the vectorised taps at every width
// up to 127, so by default only wider rows take it.
extern int img_maxplusenvelope;

// Most bytes a band keeps of the peak kernel row's dilations of the image
// rows it reads (one float per pixel of its rows and of the kernel's reach
// beyond them); a taller band is done in parts.
extern size_t img_maxpluspeakbytes;

// Widest column strip of a tile: img_scalarconvocpu cuts a fast dilation
// into row bands by strips of about this many columns, which the workers
// take one at a time (see maxplus_scratch for why not whole bands).
extern int img_maxplusstrip;

// The working arrays a worker keeps from tile to tile of one dilation: the
// pages of a fresh block are faulted in (and cleared) on first touch, a cost
// a band otherwise pays for every tile. A tile's kernel reach beyond it is
// read again by its neighbours, but its output rows and peak-row dilations,
// a strip wide, stay in the core's own cache while the kernel rows sweep
// over them, where whole rows of a wide field did not.
struct maxplus_scratch {
    std::unique_ptr<float, void (*)(void *)> peaks{nullptr, sys_free};
    size_t peakbytes = 0; // what peaks holds
    // The tile's output rows, side by side.
    std::unique_ptr<float, void (*)(void *)> acc{nullptr, sys_free};
    size_t accbytes = 0;
    std::vector<float> table;
    std::vector<char> ready;
    std::vector<float> floors;
};

// True when the band's kernel is worth decomposing: big enough, and every
// scaled kernel value finite (an infinite sample would make sums the taps
// never form).
bool img_maxplusfits(const convo_job &j);
// Mode 0 rows row0 .. row1 - 1, columns col0 .. col1 - 1, of the tile by
// the row decomposition, in scratch's arrays; the
// same values as the plain taps, up to the sign of a zero where a +0 and a -0
// sum tie, and the last bit where two sums tie within rounding.
void img_maxplusband(const convo_job &j, maxplus_scratch &scratch);
