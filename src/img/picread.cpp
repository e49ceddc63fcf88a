// The bounds and the quit test the picture decoders share (picread.h).
#include "img/picread.h"

#include "sys/main.h"
#include "sys/thread.h"

#include <climits>
#include <cstdio>

bool img_decodequit()
{
    if (sys_quit.load(std::memory_order_relaxed))
        return true;
    SDL_threadID self = SDL_ThreadID();
    for (int i = 0; i < sys_numthreads.load(std::memory_order_relaxed); i++)
        if (sys_threads[i].id.load(std::memory_order_relaxed) == self)
            return sys_threads[i].quit.load(std::memory_order_relaxed) != 0;
    return false;
}

int img_fitbounds(int64_t w, int64_t h, int64_t bpp, const img_bounds &b, char *why, int32_t cap)
{
    // Each side is checked before the product, which two sides near 2^32
    // would overflow.
    if (w < 1 || h < 1 || w > b.maxside || h > b.maxside || w > b.maxpixels || h > b.maxpixels ||
        w * h > b.maxpixels || w * h * bpp > INT32_MAX) {
        snprintf(why, (size_t)cap, "it decodes to %lld x %lld pixels, outside 1..%lld pixels of sides up to %d",
                 (long long)w, (long long)h, (long long)b.maxpixels, b.maxside);
        return 0;
    }
    return 1;
}
