// The program's one heap allocator. Every block records its requested size
// in front of the caller's bytes and a running total of live bytes is kept,
// so the program can report its memory use, name the size of a failed
// request and log what is still allocated at exit. Large freed blocks are
// kept for reuse until sys_memtrim. A reader can watch its thread's requests
// for a refusal (sys_memwatch). Callable from any thread.
#pragma once
#include <atomic>
#include <cstdint>

extern uint64_t sys_memtotal; // bytes of live blocks, prefixes not counted
extern int sys_memmutex;      // mutex id guarding the total; -1 before start-up

void *sys_malloc(int32_t size);
void *sys_calloc(int32_t count, int32_t size);
char *sys_strdup(const char *text);
void *sys_realloc(void *block, int32_t size);
void sys_free(void *block);
// Frees a block straight back to the system, never kept: a one-off buffer
// (a save's bytes, a loaded file) that no working image will ask for again
// and that would otherwise stay resident in the kept table.
void sys_freeback(void *block);

// The total read under the memory mutex.
uint64_t sys_memused();

// The system allocator's release of a whole block, prefix included: free,
// unless a test watches what a release holds.
extern void (*sys_systemfree)(void *raw);

// Writes what the program's tables hold (" images:%d contours:%d meshes:%d")
// for the end of the out-of-memory line. Those tables live in the folders
// above this one, so start-up sets it; unset, the line ends at the total.
// It runs where an allocation just failed: it must not allocate.
extern void (*sys_memcounts)(char *line, int size);

// A reader's watch over the allocations of its own thread while it lives:
// whether a request was refused since it began, however deep in the code
// it calls (a path or a mesh that cannot grow carries on with what it has),
// so that the reader can end at the first refusal and make nothing.
// Meanwhile a refusal is logged without the error box: the reader's own box
// tells the user what was lost. Watches nest.
class sys_memwatch {
public:
    sys_memwatch();
    ~sys_memwatch();
    sys_memwatch(const sys_memwatch &) = delete;
    sys_memwatch &operator=(const sys_memwatch &) = delete;
    bool failed() const;

private:
    uint32_t refusedbefore;
};

// Tests only: when set, every request is put to it first (its size in
// bytes), and one it answers true for fails as a request the system
// refused does: logged, null. Null in the program.
extern std::atomic<bool (*)(int64_t size)> sys_memrefuse;

// Tests only: when 0..255, every block sys_malloc hands out is first
// filled with it, as a heap that held other data would give it; a reader
// that shows bytes it never wrote then makes a picture of them. -1 in the
// program.
extern std::atomic<int> sys_memfill;

// Bytes of freed large blocks kept for reuse (not counted in the total).
uint64_t sys_memkept();

// Hands every kept block back to the system, and the system allocator's
// free pages back to the kernel: a new or opened project, whose canvas may
// differ in size, an idle program, and the quit.
void sys_memtrim();

// Whether a trim would give memory back: blocks are kept, or the live
// total fell by many megabytes since the last trim (the system allocator
// keeps what is freed for the next request).
bool sys_memtrimdue();
