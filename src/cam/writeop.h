// The operation writer: one operation's comment, tool change, spindle and
// coolant blocks, then its compiled moves (cam/compile.h) written through
// the open G-code program (cam/cnc.h) once for each cell of an XY grid of
// repetitions. The export's job calls cnc_beginfile, this writer for each
// operation it exports, then cnc_end; the tables it reads are the export's
// while it runs (busy.h).
#pragma once
#include <atomic>
#include <cstdint>

// Points the writer has processed, added as it goes: an export sets it to
// 0 and shows its progress from it. A quit stops the writer early, leaving
// its program unfinished: the caller must not save it then.
extern std::atomic<int64_t> writeop_written;
// The seam of that count, null in the program: called on the writer's
// thread each time it adds to writeop_written. A test holds the writer
// there, in the middle of a program, and changes meanwhile what the writer
// must not read.
extern void (*writeop_published)();

// Writes operation record op (an index into cam_ops) into the open program.
// comment is the text of its comment line; offset is added to every
// coordinate; grid holds the columns and rows of repetitions and spacing
// their X and Y distance. pos and second carry the current point and the
// current second point (the point arc codes give) from one operation to the
// next, in project units. Returns the move points processed, summed over
// the repetitions, 0 for an operation without moves (and then nothing is
// written, not even its tool change); -1 with a logged line,
// and nothing written, when the operation cannot be written: no open
// program, an unknown or generating record, a non-finite offset or spacing,
// or damaged moves (more points than floats, a non-finite float, a point
// that gives no coordinate).
int cam_writeoperation(const char *comment, int op, const float offset[3], const int grid[2], const float spacing[2],
                       float pos[3], float second[3]);
// The compiled moves of operation record op's toolpath, 0 for none; -1 for
// an unknown record and while it generates (the writer refuses those).
int64_t cam_opmoves(int op);
