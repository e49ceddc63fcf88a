// Owning pointers for the contours and images the geometry tests make, so
// that a failed assertion frees them too.
#pragma once
#include "geom/contour.h"
#include "img/image.h"

#include <memory>

struct cont_deleter {
    void operator()(contour *c) const { cont_free(c); }
};
using cont_ptr = std::unique_ptr<contour, cont_deleter>;
struct img_deleter {
    void operator()(image *i) const { img_free(i); }
};
using img_ptr = std::unique_ptr<image, img_deleter>;
