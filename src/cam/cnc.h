// G-code output: the program interface. The engine fills the run-time
// post variables (CNC_X ...) and expands the post's block templates into one
// growing text buffer: cnc_begin opens a program, the writers append
// blocks, cnc_end saves it. The post's variables are in cncpost.h, included
// here. One program at a time, written through the variables of the
// writing thread's table: the export's job installs the copy of the post
// taken when it was queued, so that it writes nothing the window loads and
// reads nothing the window writes; a test writes through the live table.
#pragma once
#include "cam/cncpost.h"
#include "sys/var.h"

#include <cstdint>
#include <cstdio>

constexpr int cnc_startcapacity = 32768; // bytes of a new program buffer
constexpr int cnc_textmax = 1064;        // bytes of one formatted line of a writer
constexpr int cnc_blockmax = 4096;       // bytes of one expanded template
// Bytes of a program written to its file that wait in the buffer: the same
// buffer serves every such program, so an export never grows a fresh one.
constexpr int cnc_streamcapacity = 1 << 20;
// Bytes one move's block may take: a post whose moves expand beyond this
// (its templates may name text of any length) would write hundreds of
// megabytes for a toolpath, and is refused at the first such move.
constexpr int cnc_movemax = 256;

// The output state of the one open program.
struct cnc_state {
    char *text; // null while no program is open
    int32_t length, capacity;
    // The temporary file of a program opened with its path, and the bytes
    // already handed to it; null and 0 for a program held whole in text.
    FILE *stream;
    int64_t streamed;
    // Why text was lost (the buffer could not grow, a line did not format,
    // the file could not take a write), or null. Sticky until the next
    // cnc_begin: a program with a hole in it must never reach a machine, so
    // cnc_end refuses to write it. Logged, never a box: the caller tells the
    // user once.
    const char *failure;
    int sequence; // next sequence number; negative: numbering off
    char delimiter[var_valuemax], endofblock[var_valuemax];
    char commentbegin[var_valuemax], commentend[var_valuemax];
    int delimiterlen, endofblocklen;
    // Last coordinates written, in whole resolution steps of post units, and
    // whether each axis has been written at all: an axis whose position is
    // unknown is never written.
    int64_t last[3];
    int known[3];
    float lastfeed; // project units per minute; negative: none written yet
    int units;      // the project's: 1 inches, 2 metric
    float unitfactor;
    int lasttool, motion, plane, coolant;
    int spindlemode, spindlespeed;
    // The post's settings, read once by cnc_begin.
    float scale[3], resolution;
    int decimals, trailingzeroes, plussign, relative;
    int modalcoord, modalfeed, modalspeed, modalmotion, modalcenter;
    int usespindle, usecoolant, usecomments, usetoolchange, sequencecomments;
};
extern cnc_state cncout;

// Opens a program: postname is shown in the header, units are the
// project's (1 inches, 2 metric). 1 when output is open; 0 when a program is
// already open or the buffer cannot be allocated.
int cnc_begin(const char *postname, int units);
// Opens a program written to a temporary file beside path as it goes,
// through one buffer of cnc_streamcapacity bytes kept for the run: cnc_end
// renames it over path once it is whole. 1 when open; 0 as cnc_begin; -1
// (logged, the reason set) when the temporary file cannot be made.
int cnc_beginfile(const char *postname, int units, const char *path);
// Appends formatted text as it is.
void cnc_write(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Writes a comment line (with UseComments); parentheses in the text become
// brackets, so that no comment can nest or end early.
void cnc_comment(const char *format, ...) __attribute__((format(printf, 1, 2)));
void cnc_comment(int repetitionx, int repetitiony, float x, float y);
// Appends a block line with runs of delimiters and block ends collapsed.
void cnc_block(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Sets CNC_SEQUENCE to the current number and advances the counter.
void cnc_sequence();
// Moves to pos (project units): 0 when nothing changed by half a resolution
// step, else 1. axes (bits 1 X, 2 Y, 4 Z) names the coordinates the caller
// sets; the others are left alone. pos is overwritten with the post-unit
// values written.
int cnc_rapid(float pos[3], uint32_t axes = 7);
int cnc_linear(float pos[3], float feed, uint32_t axes = 7);
// mode 1 clockwise, 2 counter-clockwise, 3 off.
void cnc_spindle(int mode, int speed);
// Coolant off, spindle off and a change to cncout.lasttool.
void cnc_coolanttool(int tool);
// The coolant block of the current coolant state.
void cnc_varline();
// Installed as var_expandhook while a program is open.
void cnc_varhook(int index);
// Saves the program to path (temporary file renamed into place) and closes
// it: bytes written, or 0 (nothing left at path but what was there), also
// when any text was lost while the program was written. A program opened by
// cnc_beginfile goes to the path it was opened with.
int32_t cnc_end(const char *path);
// Hands back the buffer cnc_end holds for the next program; the end of an
// export, and cnc_init.
void cnc_releasebuffer();
// The program buffer's growth; tests swap it to refuse growth.
extern void *(*cnc_realloc)(void *block, int32_t size);
