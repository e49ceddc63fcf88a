// The program's one heap allocator. Every block records its requested size
// in front of the caller's bytes and a running total of live bytes is kept,
// so the program can report its memory use, name the size of a failed
// request and log what is still allocated at exit. Large freed blocks are
// kept for reuse until sys_memtrim. Callable from any thread.
#pragma once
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
