// Linux: madvise(MADV_HUGEPAGE) over the 2 MB-aligned inside of a block, for
// kernels whose transparent huge pages are enabled on request only; the
// resident size from /proc/self/statm; glibc's mallopt thresholds and its
// trim.
#include "platform/memadvice.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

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

uint64_t plat_residentbytes()
{
    FILE *f = fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    unsigned long long size = 0, resident = 0;
    const int read = fscanf(f, "%llu %llu", &size, &resident);
    fclose(f);
    const long page = sysconf(_SC_PAGESIZE);
    return read == 2 && page > 0 ? (uint64_t)resident * (uint64_t)page : 0;
}

void plat_settleallocator()
{
    // glibc's dynamic threshold stops at 32 MB on 64-bit systems, with the
    // heap's trim threshold at twice it.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

void plat_trimallocator()
{
    malloc_trim(0);
}
