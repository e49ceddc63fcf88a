// Linux: madvise(MADV_HUGEPAGE) over the 2 MB-aligned inside of a block, for
// kernels whose transparent huge pages are enabled on request only.
#include "platform/memadvice.h"

#include <sys/mman.h>

#include <cstdint>

void plat_advisehugepages(void *block, size_t bytes)
{
    constexpr uintptr_t huge = (uintptr_t)2 << 20;
    if (!block || bytes < plat_bigblock)
        return;
    uintptr_t start = ((uintptr_t)block + huge - 1) & ~(huge - 1);
    uintptr_t end = ((uintptr_t)block + bytes) & ~(huge - 1);
    if (end > start)
        madvise((void *)start, end - start, MADV_HUGEPAGE);
}
