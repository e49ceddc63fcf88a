// The accounting allocator. A block is laid out as [prefix][caller's bytes];
// the prefix is 16 bytes so that the caller's bytes keep the system
// allocator's alignment, and its last 8 bytes hold the bytes the block can
// hold and the requested size. Large freed blocks are kept for reuse. The
// mutex guards the total and the kept blocks only: the system allocator is
// thread-safe, and returning a block of hundreds of megabytes to the system
// takes long enough that every other thread's allocation, the frame's
// included, would stall behind it.
#include "sys/mem.h"

#include "platform/memadvice.h"
#include "sys/log.h"
#include "sys/main.h"
#include "sys/thread.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

uint64_t sys_memtotal = 0;
int sys_memmutex = -1;
void (*sys_systemfree)(void *raw) = free;
void (*sys_memcounts)(char *line, int size) = nullptr;
std::atomic<bool (*)(int64_t size)> sys_memrefuse{nullptr};
std::atomic<int> sys_memfill{-1};

// Requests refused on this thread so far, and the watches it has open.
static thread_local uint32_t mem_refused = 0;
static thread_local int mem_watches = 0;

constexpr int32_t mem_prefix = 16;

static int32_t *mem_sizeword(void *block)
{
    return (int32_t *)((char *)block - sizeof(int32_t));
}

// What the block can hold: its size when made, kept through reuse.
static int32_t *mem_capacityword(void *block)
{
    return (int32_t *)((char *)block - 2 * sizeof(int32_t));
}

// Memory the process has not touched yet costs the kernel a page clear per
// page on first write, on some machines a hundred times what rewriting
// resident memory costs, and serialises the workers that fault it in. The
// working images of the distance fields (canvas-sized, made and freed
// several times per level) went straight back to the system and came back
// fresh each time, so large freed blocks are kept here instead and handed
// out again to a request they fit closely. The table is bounded in slots
// and bytes (an eighth of the machine's memory, at most 1 GiB), the least
// recently kept going first, and emptied by sys_memtrim when a project is
// made or opened and at quit.
constexpr int32_t mem_keepfrom = 1 << 20;
constexpr int mem_keepslots = 32;
constexpr uint64_t mem_keepmost = (uint64_t)1 << 30;

static uint64_t mem_keepbytes()
{
    const uint64_t eighth = (uint64_t)std::max(sys_memorymb, 0) << 17;
    return eighth > 0 ? std::min(eighth, mem_keepmost) : mem_keepmost;
}

struct mem_keptblock {
    char *raw;         // null: free slot
    int32_t capacity;  // caller's bytes the block holds
    uint64_t stamp;    // when it was kept, for eviction
};
static mem_keptblock mem_kept[mem_keepslots];
static uint64_t mem_keptbytes = 0;
static uint64_t mem_keptstamp = 0;

// The most the live total reached since the last trim: what the system
// allocator may still hold, freed, beside the live blocks. A fall from it
// of mem_trimfrom or more is worth a trim when the program is idle.
static uint64_t mem_peak = 0;
constexpr uint64_t mem_trimfrom = (uint64_t)16 << 20;

// A kept block reads as freed memory to AddressSanitizer until reused.
static void mem_poison(void *block, size_t bytes, bool poisoned)
{
#if defined(__SANITIZE_ADDRESS__)
    if (poisoned)
        ASAN_POISON_MEMORY_REGION(block, bytes);
    else
        ASAN_UNPOISON_MEMORY_REGION(block, bytes);
#else
    (void)block, (void)bytes, (void)poisoned;
#endif
}

// Under the memory mutex: the smallest kept block that holds size bytes
// and wastes at most an eighth of itself, taken out of the table; null
// when none fits.
static char *mem_takekept(int64_t size)
{
    int best = -1;
    for (int i = 0; i < mem_keepslots; i++) {
        const mem_keptblock &k = mem_kept[i];
        if (k.raw && k.capacity >= size && k.capacity - size <= k.capacity / 8 &&
            (best < 0 || k.capacity < mem_kept[best].capacity))
            best = i;
    }
    if (best < 0)
        return nullptr;
    char *raw = mem_kept[best].raw;
    mem_keptbytes -= (uint64_t)mem_kept[best].capacity;
    mem_kept[best] = {};
    return raw;
}

// Under the memory mutex: takes a kept block out of the table for the
// caller to hand back to the system once the mutex is let go.
static char *mem_dropkept(mem_keptblock &k)
{
    char *raw = k.raw;
    mem_poison(raw + mem_prefix, (size_t)k.capacity, false);
    mem_keptbytes -= (uint64_t)k.capacity;
    k = {};
    return raw;
}

// The blocks a release or a trim hands back to the system, freed after the
// memory mutex is let go.
struct mem_dropped {
    char *raw[mem_keepslots + 1] = {};
    int count = 0;
    ~mem_dropped()
    {
        for (int i = 0; i < count; i++)
            sys_systemfree(raw[i]);
    }
};

// Under the memory mutex: keeps a block of capacity bytes, making room by
// dropping the least recently kept; false when it is too large to keep at
// all.
static bool mem_keep(char *raw, int32_t capacity, mem_dropped &out)
{
    const uint64_t most = mem_keepbytes();
    if (capacity < mem_keepfrom || (uint64_t)capacity > most)
        return false;
    for (;;) {
        int freeslot = -1, oldest = -1;
        for (int i = 0; i < mem_keepslots; i++) {
            if (!mem_kept[i].raw)
                freeslot = i;
            else if (oldest < 0 || mem_kept[i].stamp < mem_kept[oldest].stamp)
                oldest = i;
        }
        if (freeslot >= 0 && mem_keptbytes + (uint64_t)capacity <= most) {
            mem_poison(raw + mem_prefix, (size_t)capacity, true);
            mem_kept[freeslot] = {raw, capacity, ++mem_keptstamp};
            mem_keptbytes += (uint64_t)capacity;
            return true;
        }
        out.raw[out.count++] = mem_dropkept(mem_kept[oldest]);
    }
}

// Set when the library is loaded, before main and before the first
// allocation, so no allocation pays for asking whether it was done.
static const bool mem_settled = (plat_settleallocator(), true);

static void mem_fail(int64_t size)
{
    // The size goes out as the caller asked for it; a product that overflowed
    // 32 bits is clamped so the report still says how much was wanted.
    int shown = size > INT_MAX ? INT_MAX : (int)size;
    char counts[128] = "";
    if (sys_memcounts)
        sys_memcounts(counts, (int)sizeof(counts));
    mem_refused++;
    if (mem_watches)
        sys_log("malloc: failed to allocate %d bytes (allocated:%.2fmb%s)", shown, sys_memused() / 1048576.0, counts);
    else
        sys_error("malloc: failed to allocate %d bytes (allocated:%.2fmb%s)", shown, sys_memused() / 1048576.0,
                  counts);
}

// A request the test seam refuses fails before it reaches the system.
static bool mem_refusedbyseam(int64_t size)
{
    bool (*refuse)(int64_t) = sys_memrefuse.load(std::memory_order_relaxed);
    return refuse && refuse(size);
}

sys_memwatch::sys_memwatch() : refusedbefore(mem_refused)
{
    mem_watches++;
}

sys_memwatch::~sys_memwatch()
{
    mem_watches--;
}

bool sys_memwatch::failed() const
{
    return mem_refused != refusedbefore;
}

// Allocates a block, refusing sizes outside 0..INT32_MAX less the prefix.
// Zeroed blocks come from calloc, so the pages of a large block are touched
// by whoever first writes them (often the workers) rather than here; a
// large block asks for huge pages before that first touch, as a fresh
// 64 MB canvas otherwise spends a fifth of its composition in page faults.
static void *mem_alloc(int64_t size, bool zero = false)
{
    char *raw = nullptr;
    bool reused = false;
    if (size >= 0 && size <= INT32_MAX - mem_prefix && !mem_refusedbyseam(size)) {
        size_t bytes = (size_t)size + mem_prefix;
        if (size >= mem_keepfrom) {
            sys_mutexguard g(sys_memmutex);
            raw = mem_takekept(size);
        }
        reused = raw != nullptr;
        if (!raw)
            raw = (char *)(zero ? calloc(1, bytes) : malloc(bytes));
        if (raw) {
            sys_mutexguard g(sys_memmutex);
            sys_memtotal += (uint64_t)size;
            mem_peak = std::max(mem_peak, sys_memtotal);
        }
    }
    if (!raw) {
        mem_fail(size);
        return nullptr;
    }
    void *block = raw + mem_prefix;
    if (reused) {
        mem_poison(block, (size_t)*mem_capacityword(block), false);
        if (zero)
            memset(block, 0, (size_t)size);
    } else {
        plat_advisehugepages(raw, (size_t)size + mem_prefix);
        *mem_capacityword(block) = (int32_t)size;
    }
    *mem_sizeword(block) = (int32_t)size;
    if (const int fill = sys_memfill.load(std::memory_order_relaxed); fill >= 0 && !zero)
        memset(block, fill, (size_t)size);
    return block;
}

void *sys_malloc(int32_t size)
{
    return mem_alloc(size);
}

void *sys_calloc(int32_t count, int32_t size)
{
    // The product is taken in 64 bits so that an overflowing request is
    // refused instead of handing out a short block.
    int64_t total = (int64_t)count * (int64_t)size;
    if (count < 0 || size < 0)
        total = -1;
    return mem_alloc(total, true);
}

char *sys_strdup(const char *text)
{
    size_t len = strlen(text) + 1;
    char *copy = (char *)mem_alloc(len > INT32_MAX ? -1 : (int64_t)len);
    if (copy)
        memcpy(copy, text, len);
    return copy;
}

static void mem_release(void *block, bool keep)
{
    int32_t size = *mem_sizeword(block);
    char *raw = (char *)block - mem_prefix;
    mem_dropped dropped; // freed after the guard below lets the mutex go
    sys_mutexguard g(sys_memmutex);
    if (!keep || !mem_keep(raw, *mem_capacityword(block), dropped))
        dropped.raw[dropped.count++] = raw;
    sys_memtotal -= (uint64_t)size;
}

// Grown where it costs least. A block that already holds the size (a kept
// block handed out with room to spare) only has its size changed. A large
// growth takes a kept block that fits, whose pages are resident: copying
// the old bytes costs less than the page faults of fresh ones, and the old
// block is kept in its turn, so a buffer that grows by doubling program
// after program (the G-code writer's) is served from the blocks the last
// one left. Otherwise the system allocator grows it, prefix and all, moving
// a large block's pages rather than copying them.
void *sys_realloc(void *block, int32_t size)
{
    if (!block)
        return mem_alloc(size);
    if (size < 0 || size > INT32_MAX - mem_prefix || mem_refusedbyseam(size)) {
        mem_fail(size);
        return nullptr;
    }
    const int32_t old = *mem_sizeword(block), capacity = *mem_capacityword(block);
    if (size <= capacity && capacity - size <= capacity / 8) {
        sys_mutexguard g(sys_memmutex);
        sys_memtotal = sys_memtotal - (uint64_t)old + (uint64_t)size;
        *mem_sizeword(block) = size;
        return block;
    }
    char *kept = nullptr;
    if (size > old && size >= mem_keepfrom) {
        sys_mutexguard g(sys_memmutex);
        kept = mem_takekept(size);
    }
    if (kept) {
        void *fresh = kept + mem_prefix;
        mem_poison(fresh, (size_t)*mem_capacityword(fresh), false);
        memcpy(fresh, block, (size_t)old);
        {
            sys_mutexguard g(sys_memmutex);
            sys_memtotal += (uint64_t)size;
            mem_peak = std::max(mem_peak, sys_memtotal);
        }
        *mem_sizeword(fresh) = size;
        mem_release(block, true);
        return fresh;
    }
    char *raw = (char *)realloc((char *)block - mem_prefix, (size_t)size + mem_prefix);
    if (!raw) {
        mem_fail(size);
        return nullptr;
    }
    {
        sys_mutexguard g(sys_memmutex);
        sys_memtotal = sys_memtotal - (uint64_t)old + (uint64_t)size;
        mem_peak = std::max(mem_peak, sys_memtotal);
    }
    void *fresh = raw + mem_prefix;
    *mem_capacityword(fresh) = size;
    *mem_sizeword(fresh) = size;
    return fresh;
}

void sys_free(void *block)
{
    if (block)
        mem_release(block, true);
}

void sys_freeback(void *block)
{
    if (block)
        mem_release(block, false);
}

uint64_t sys_memused()
{
    sys_mutexguard g(sys_memmutex);
    return sys_memtotal;
}

uint64_t sys_memkept()
{
    sys_mutexguard g(sys_memmutex);
    return mem_keptbytes;
}

bool sys_memtrimdue()
{
    sys_mutexguard g(sys_memmutex);
    return mem_keptbytes > 0 || mem_peak - sys_memtotal >= mem_trimfrom;
}

void sys_memtrim()
{
    {
        mem_dropped dropped;
        sys_mutexguard g(sys_memmutex);
        for (mem_keptblock &k : mem_kept)
            if (k.raw)
                dropped.raw[dropped.count++] = mem_dropkept(k);
        mem_peak = sys_memtotal;
    }
    plat_trimallocator();
}
