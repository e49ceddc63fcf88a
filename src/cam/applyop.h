// Applying an operation to a project entry: the rest-machining surface, a
// free camop record filled from the caller's, the generator queued and the
// entry pointed at it; and an entry's rename. The operation editor checks
// its working copy and asks its questions first; this file changes the
// tables and nothing else.
#pragma once
#include "project/project.h"

#include <cstddef>
#include <cstdint>
#include <span>

struct camop;

// What cam_applyoperation did.
enum cam_applyresult : int {
    applyop_full = -1,   // every camop record is taken (the notice was shown)
    applyop_refused = 0, // nothing queued: refused, bad arguments, no tool, or a wait ended on quit
    applyop_queued = 1,  // the generator is queued and the entry names its record
};

// Applies record's values, AUX words and flags (type 1..17, tool 1..10) to
// operation entry 0..9 with layer group 0..9 as its reference, the entry
// named by name: the old record of the entry goes, a free one takes the
// values and its generator is queued. Rest machining on the first entry is
// switched off. Refused (logged, status line, nothing changed) while a save
// or an export reads the records.
int cam_applyoperation(int entry, const camop *record, int group, std::span<const char, project_maxname> name);

// Renames operation entry 0..9 to name (shorter than project_maxname bytes).
// The name field calls it on every edit, so it records no undo event and
// leaves the record and its toolpath alone. 1 when renamed; 0 (logged) for a bad
// entry or name, or refused (status line, nothing changed) while a save
// reads the names.
int cam_renameoperation(int entry, const char *name);

// The rest-machining surface for operation entry index with project tool
// tool (1..10): the earlier included entries' cut depthmaps blended by
// their maximum, inverted, each pixel raised to the highest of itself and
// its eight neighbours (a map draws a cut up to a pixel off) and dilated
// by the cutter, replacing cam_restsurface. Entries without a current map
// and nobody making one get a cut-depthmap job. 0 (logged) when an image could not be had or the
// program quits while waiting; cam_restsurface is then left as it was.
int cam_setrest(int index, int tool);
// The 32-bit hash of an image's bytes that cam_setrest logs.
uint32_t cam_resthash(const uint8_t *bytes, size_t n);

// A cut depthmap is awaited at most cam_restlimit seconds, said every
// cam_restpoll; tests shorten them.
extern double cam_restlimit;
extern double cam_restpoll;
// Where the search for a free camop record starts (kept between applies).
extern int32_t cam_slotcounter;

// The free camop record from the kept counter (counter left where it found
// it), or -1 with the counter advanced by cam_maxops.
int cam_takeslot();
