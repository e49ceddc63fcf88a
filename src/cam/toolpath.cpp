// Toolpath slots and cut paths: claiming and freeing slots, appending cut
// paths with their entry flags, and the packed sorted entries. Sizes are
// computed in 64 bits so a runaway generator is refused, never wrapped.
#include "cam/toolpath.h"

#include "cam/compile.h"
#include "sys/log.h"
#include "sys/mem.h"

#include <climits>
#include <cstring>

toolpath toolpath_store[toolpath_maxslots];
int toolpath_count = 0;

// Each vertex is three floats (x, y, z), so every byte size of verts is a vertex count times these
// 12 bytes.
constexpr int toolpath_vertbytes = 3 * sizeof(float);

int toolpath_valid(int slot, const char *fn)
{
    if (slot < 0 || slot >= toolpath_maxslots || !toolpaths[slot].verts) {
        sys_log("%s: invalid toolpath slot %d", fn, slot);
        return 0;
    }
    return 1;
}

// Resizes one per-path array to room entries; the old block stays when
// the new one cannot be had.
template <typename T> static int toolpath_resize(table_ptr<T> &array, uint32_t room)
{
    // The byte size is taken in 64 bits and passed as int32_t; the largest block, room at
    // toolpath_maxpaths doubles, is 524,288 × 8 = 4,194,304 bytes, so it always fits.
    T *grown = (T *)sys_realloc(array, (int32_t)((uint64_t)room * sizeof(T)));
    if (!grown)
        return 0;
    array = grown;
    return 1;
}

int toolpath_growpaths(toolpath &tp, uint64_t need, const char *fn)
{
    // Enough room already: nothing grows and nothing is logged.
    if (need <= tp.sz_paths)
        return 1;
    if (need > toolpath_maxpaths) {
        sys_log("%s: %llu cut paths are past the %u a toolpath holds", fn, (unsigned long long)need,
                toolpath_maxpaths);
        return 0;
    }
    // Doubles from the current room, or from 256 for an empty record: from 256, need 300 gives 512
    // and need 600 gives 1024.
    uint64_t room = tp.sz_paths ? tp.sz_paths : toolpath_startpaths;
    while (room < need)
        room *= 2;
    // The cap never drops room below need, since need past toolpath_maxpaths was refused above.
    if (room > toolpath_maxpaths)
        room = toolpath_maxpaths;
    // A block that grew before another failed keeps its size; its tail is
    // zeroed when the room is next taken.
    if (!toolpath_resize(tp.pathlen, (uint32_t)room) || !toolpath_resize(tp.sorted, (uint32_t)room) ||
        !toolpath_resize(tp.paths, (uint32_t)room)) {
        sys_error("%s: failed to allocate room for %llu cut paths", fn, (unsigned long long)room);
        return 0;
    }
    // Only the new tail is zeroed, which keeps the rule that the arrays are zero past the entries
    // in use.
    const size_t from = tp.sz_paths, added = (size_t)room - from;
    memset(tp.pathlen + from, 0, added * sizeof(double));
    memset(tp.sorted + from, 0, added * sizeof(toolpath_sorted));
    memset(tp.paths + from, 0, added * sizeof(toolpath_path));
    // sz_paths changes only after all three arrays are resized.
    tp.sz_paths = (uint32_t)room;
    return 1;
}

int toolpath_alloc(toolpath &tp, uint32_t verts, uint32_t paths)
{
    // Zeroed first, so toolpath_release on the failure path frees only what was allocated here.
    memset(&tp, 0, sizeof(tp));
    // At least 4096 vertices, else one more than asked: 10,000 gives 10,001, so 10,000 vertices go
    // in without growing, as toolpath_growverts grows once need reaches sz_verts.
    uint64_t room = verts < toolpath_startverts ? toolpath_startverts : (uint64_t)verts + 1;
    // sys_malloc takes an int32_t, so the byte size is checked in 64 bits: room may be at most
    // 178,956,970 vertices.
    if (room * toolpath_vertbytes > INT_MAX || paths > toolpath_maxpaths)
        return 0;
    tp.sz_verts = (uint32_t)room;
    tp.verts = (float *)sys_malloc((int32_t)(room * toolpath_vertbytes));
    // paths 0 means the starting room of 256 cut paths.
    if (!tp.verts || !toolpath_growpaths(tp, paths ? paths : toolpath_startpaths, "toolpath_alloc")) {
        toolpath_release(tp);
        return 0;
    }
    return 1;
}

void toolpath_release(toolpath &tp)
{
    sys_free(tp.verts);
    sys_free(tp.moves);
    sys_free(tp.parms);
    sys_free(tp.pathlen);
    sys_free(tp.sorted);
    sys_free(tp.paths);
    memset(&tp, 0, sizeof(tp));
}

int toolpath_adopt(int slot, toolpath &tp)
{
    if (slot < 0 || slot >= toolpath_maxslots || toolpaths[slot].verts || !tp.verts)
        return -1;
    // The struct copy hands the array pointers to the slot; zeroing tp leaves the slot their only
    // owner, so releasing tp afterwards frees nothing.
    toolpaths[slot] = tp;
    memset(&tp, 0, sizeof(tp));
    toolpath_count++;
    return slot;
}

int toolpath_takeout(int slot, toolpath &tp)
{
    // tp is emptied before the check, so on failure the caller holds an empty record, not stale
    // pointers.
    memset(&tp, 0, sizeof(tp));
    if (!toolpath_valid(slot, "toolpath_takeout"))
        return 0;
    tp = toolpaths[slot];
    // Zeroing marks the slot free (verts null) without freeing the arrays tp now owns.
    memset(&toolpaths[slot], 0, sizeof(toolpath));
    toolpath_count--;
    return 1;
}

int toolpath_newat(int slot)
{
    if (slot < 0 || slot >= toolpath_maxslots || toolpaths[slot].verts)
        return -1;
    toolpath tp;
    // Verts 0 takes the 4096-vertex start and the 256-path start room.
    if (!toolpath_alloc(tp, 0)) {
        sys_error("toolpath_new: failed to allocate verts buffer");
        return -1;
    }
    // Adoption cannot be refused here: the slot was found free and tp.verts is set.
    return toolpath_adopt(slot, tp);
}

int toolpath_new()
{
    // The lowest-numbered free slot is claimed.
    for (int i = 0; i < toolpath_maxslots; i++)
        if (!toolpaths[i].verts)
            return toolpath_newat(i);
    return -1;
}

void toolpath_free(int slot)
{
    if (slot < 0 || slot >= toolpath_maxslots || !toolpaths[slot].verts)
        return;
    // toolpath_release also zeroes the slot, which is what makes it free.
    toolpath_release(toolpaths[slot]);
    toolpath_count--;
}

// Grows the vertex array by half until it holds more than need vertices.
static int toolpath_growverts(int slot, uint64_t need)
{
    toolpath &tp = toolpaths[slot];
    // sz_verts must exceed need: with 4096 room, a need of 4096 grows.
    if (need < tp.sz_verts)
        return 1;
    uint64_t size = tp.sz_verts;
    // Grows by half with integer division, 4096 to 6144 to 9216, until size is above need.
    while (size <= need)
        size = size * 3 / 2;
    sys_log("toolpath_addpath: realloc toolpath[%d] buffer: sz_verts[%llu] num_verts[%u] (%llu verts)", slot,
            (unsigned long long)size, tp.num_verts, (unsigned long long)(need - tp.num_verts));
    uint64_t bytes = size * toolpath_vertbytes;
    float *grown = nullptr;
    // Past INT_MAX bytes no realloc is tried: grown stays null and the old array and size are
    // kept.
    if (bytes <= INT_MAX)
        grown = (float *)sys_realloc(tp.verts, (int32_t)bytes);
    if (!grown) {
        sys_error("toolpath_addpath: failed to allocate %3.1fmb toolpath verts buffer!", bytes / 1048576.0);
        return 0;
    }
    tp.verts = grown;
    tp.sz_verts = (uint32_t)size;
    return 1;
}

int toolpath_appendverts(int slot, uint8_t flags, int count, const float *verts, int start, int dir)
{
    toolpath &tp = toolpaths[slot];
    // Refused before any entry or vertex changes.
    if (tp.num_paths >= toolpath_maxpaths) {
        sys_log("toolpath_addpath: overflow! (start:%d dir:%d verts:%d)", start, dir, count);
        return -1;
    }
    if (!toolpath_growpaths(tp, (uint64_t)tp.num_paths + 1, "toolpath_addpath"))
        return -1;
    int index = (int)tp.num_paths++;
    toolpath_path &p = tp.paths[index];
    // A path's vertices always start at the current end of the shared array.
    p.first = tp.num_verts;
    p.count = 0;
    p.flags = flags;
    if (!toolpath_growverts(slot, (uint64_t)tp.num_verts + (uint64_t)count)) {
        tp.num_paths--; // not added: no entry without vertices is left behind
        return -1;
    }
    memcpy(tp.verts + (size_t)tp.num_verts * 3, verts, (size_t)count * toolpath_vertbytes);
    p.count = (uint32_t)count;
    tp.num_verts += (uint32_t)count;
    return index;
}

int toolpath_replaceverts(int slot, uint32_t path, int count, const float *verts)
{
    toolpath &tp = toolpaths[slot];
    // The path's old vertices stay in the array and num_verts still counts them; only first and
    // count are moved to the new copy.
    if (path >= tp.num_paths || count < 1 || !toolpath_growverts(slot, (uint64_t)tp.num_verts + (uint64_t)count))
        return -1;
    memcpy(tp.verts + (size_t)tp.num_verts * 3, verts, (size_t)count * toolpath_vertbytes);
    tp.paths[path].first = tp.num_verts;
    tp.paths[path].count = (uint32_t)count;
    tp.num_verts += (uint32_t)count;
    return 0;
}

static uint8_t toolpath_engageflags(int engage)
{
    switch (engage) {
    case 0:
        return 0;
    case 1:
        return ENGAGE_RAMP;
    case 2:
        return ENGAGE_HELIX;
    case 3:
        return ENGAGE_DIRECT;
    }
    // An unknown engage code adds the path with no entry flag.
    sys_log("toolpath_addpath: unknown engage type %d", engage);
    return 0;
}

static void toolpath_setpoint(float out[3], float v)
{
    out[0] = out[1] = out[2] = v;
}

void toolpath_addpath(float out[3], int slot, int engage, int link, int closed, int start, int dir, int count,
                      const float *verts)
{
    // Zeroed first, so each refusal below leaves out at 0, 0, 0.
    toolpath_setpoint(out, 0.0f);
    if (!toolpath_valid(slot, "toolpath_addpath"))
        return;
    if (count < 2) {
        // Fewer than two vertices give the 9999999 sentinel, telling this apart from a failure's
        // 0.
        toolpath_setpoint(out, 9999999.0f);
        return;
    }
    toolpath &tp = toolpaths[slot];
    if (tp.num_paths >= toolpath_maxpaths) {
        sys_log("toolpath_addpath: overflow! (start:%d dir:%d verts:%d)", start, dir, count);
        return;
    }
    if (!toolpath_growpaths(tp, (uint64_t)tp.num_paths + 1, "toolpath_addpath"))
        return;
    uint8_t flags = toolpath_engageflags(engage) | (link ? PATH_LINK : 0) | (closed ? PATH_CLOSED : 0);
    uint32_t index = tp.num_paths++;
    toolpath_path &p = tp.paths[index];
    p.first = tp.num_verts;
    p.count = 0;
    p.flags = flags;
    // A closed path writes its start vertex again at the end: count 4 closed writes 5.
    uint64_t written = (uint64_t)count + (closed ? 1 : 0);
    if (!toolpath_growverts(slot, tp.num_verts + written)) {
        tp.num_paths--; // not added: no entry without vertices is left behind
        return;
    }
    // Walk the source from s, in the chosen direction, modulo n; a closed
    // polyline may start anywhere, an open one starts at its own end.
    int64_t n = count;
    // A closed start wraps into 0..n-1 even when negative: start -1 with n 4 gives 3.
    int64_t s = closed ? ((start % n) + n) % n : (dir >= 1 ? 0 : n - 1);
    int64_t step = dir >= 1 ? 1 : -1;
    float *dst = tp.verts + (size_t)tp.num_verts * 3;
    for (int64_t k = 0; k < (int64_t)written; k++) {
        // Closed, n 4, s 3, dir -1, five written: src runs 3, 2, 1, 0, 3.
        int64_t src = (((s + step * k) % n) + n) % n;
        memcpy(dst + k * 3, verts + src * 3, toolpath_vertbytes);
    }
    p.count = (uint32_t)written;
    tp.num_verts += (uint32_t)written;
    // For a closed path the vertex returned is the start vertex repeated.
    memcpy(out, dst + (written - 1) * 3, toolpath_vertbytes);
}

void toolpath_addpath(float out[3], int slot, int link, int closed, int start, int dir, int count,
                      const float *verts)
{
    // No engage code: the path gets no entry flag.
    toolpath_addpath(out, slot, 0, link, closed, start, dir, count, verts);
}

uint32_t toolpath_sortedpath(const toolpath_sorted &e)
{
    // Three little-endian bytes masked to 23 bits, so the largest index read is 8,388,607; bit 23
    // is not part of it.
    return (e.bytes[0] | (uint32_t)e.bytes[1] << 8 | (uint32_t)e.bytes[2] << 16) & 0x7FFFFF;
}

int toolpath_sorteddir(const toolpath_sorted &e)
{
    return (e.bytes[4] & 1) ? 1 : -1;
}

void toolpath_setsorted(toolpath_sorted &e, uint32_t path, int dir)
{
    e.bytes[0] = (uint8_t)path;
    e.bytes[1] = (uint8_t)(path >> 8);
    // Bits above 22 of path are dropped; bit 23 of byte 2 and bits 1 to 7 of byte 4 keep what they
    // held.
    e.bytes[2] = (uint8_t)((e.bytes[2] & 0x80) | ((path >> 16) & 0x7F));
    e.bytes[4] = (uint8_t)((e.bytes[4] & ~1u) | (dir >= 1 ? 1 : 0));
}

void toolpath_pushsorted(int slot, uint32_t path, int dir)
{
    toolpath &tp = toolpaths[slot];
    // Sorted entries share the per-path room, so it grows for num_sorted + 1; at the cap the entry
    // is dropped without a log line.
    if (tp.num_sorted >= toolpath_maxpaths ||
        !toolpath_growpaths(tp, (uint64_t)tp.num_sorted + 1, "toolpath_pushsorted"))
        return;
    // An entry naming no path is kept as it is: compilation refuses it.
    if (path < tp.sz_paths)
        tp.paths[path].flags &= (uint8_t)~PATH_ENTRYCUT;
    toolpath_setsorted(tp.sorted[tp.num_sorted++], path, dir);
}
