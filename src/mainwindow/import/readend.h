// How the read of an imported file ended, for the DXF and model readers and
// their loaders: where a damaged file's read stopped, and the parts it left
// out because they could not be made as written (an entity lacking a group
// it is drawn from, a face naming a vertex that is not a finite point). The
// readers fill the record on any thread; the loader tells it in one error
// box on the main thread, so no part of a file goes missing without a word.
#pragma once
#include <cstdint>

constexpr int import_listedlines = 6; // lines of left-out parts a box names

// What a file's parts are called, one and many ("entity", "entities").
struct import_parts {
    const char *one, *many;
};

struct import_readend {
    // The line (1-based) where the read of a damaged file stopped and what
    // was wrong there; 0 when the whole file was read.
    int32_t stopline = 0;
    char stopped[96] = {};
    // Parts left out: how many, the first one and why ("the ARC at line 12
    // has no end angle (group 51)"), and the lines of the first few (0 for
    // a part without a line, a binary STL's triangle).
    int32_t leftout = 0;
    char firstleft[192] = {};
    int32_t leftlines[import_listedlines] = {};
};

// Counts count parts left out, the first at line (0 for none); the first
// one's words are the formatted text, which the log gets every time.
void import_leaveout(import_readend *end, int32_t count, int32_t line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// The reason a file of which nothing could be made gives its loader's box
// when parts of it were left out, naming the first ("it holds nothing that
// could be made as written: ..."); nothing when none were.
void import_leftreason(const import_readend &end, const import_parts &parts);
// The error box of a file made without part of it: where its read stopped
// and what was lost after, the parts left out and their lines. kind names
// the file ("drawing", "model"); no box when the whole file was made.
void import_tellread(const char *kind, const import_parts &parts, const char *file, const import_readend &end);
