// Advice to the platform's virtual memory about large blocks: the canvas,
// the layers' depth maps, the distance fields' working arrays, the
// importer's 257 MiB vertex hash and the triangulator's arrays. Every large
// allocation of the program passes through here.
#pragma once
#include <cstddef>
#include <cstdint>

// Blocks from this size up are given huge pages: below it the pages a
// block would gain do not pay for the advice.
constexpr size_t plat_bigblock = (size_t)4 << 20;

// Asks for pages of 2 MB under the whole 2 MB extents of a block of
// plat_bigblock bytes or more, before its pages are first touched: one
// page fault and one TLB entry then cover what took 512. Only advice:
// nothing changes when the platform declines, and smaller blocks are left
// alone.
void plat_advisehugepages(void *block, size_t bytes);

// The process's resident memory in bytes, 0 when the system does not say.
uint64_t plat_residentbytes();

// Fixes the system allocator's thresholds where its own adaptation would
// never run. The allocator serves blocks above a threshold from fresh
// mappings and raises that threshold as it sees such blocks freed; the
// program keeps its large freed blocks for reuse instead (sys/mem.cpp), so
// the allocator never sees them and every mid-sized block came fresh from
// the kernel, page faults and all. Set once, before the first allocation
// that matters; the values are the ones the adaptation itself ends at.
void plat_settleallocator();

// Hands the system allocator's free pages back to the kernel, those between
// live blocks included. The thresholds above keep freed memory in the
// process for the next burst of work; an idle program gives it back here.
void plat_trimallocator();
