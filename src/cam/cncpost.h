// The post-processor's variables. A post is a script that sets them; the
// writer addresses them by their fixed position in this table, so the order
// of registration is part of the file format of every post. cnc.h, the
// program interface, includes this header.
#pragma once
#include "sys/var.h"

#include <cmath>

constexpr int cnc_postvarcount = 105;

extern const char *const cnc_postvarnames[cnc_postvarcount];
// Variable ids of the post-processor variables, in the order of the names.
extern int postvars[cnc_postvarcount];

// Positions in postvars of the variables the engine reads or fills.
enum cnc_postvar : int {
    cnc_version = 0, cnc_readstart = 2, cnc_readstop = 3, cnc_userelative = 4, cnc_usetoolchange = 5,
    cnc_usespindle = 6, cnc_usecoolant = 7, cnc_usecomments = 8, cnc_commentbegin = 9, cnc_commentend = 10,
    cnc_usesequence = 11, cnc_sequencecomments = 12, cnc_sequenceprefix = 13, cnc_sequencedigits = 14,
    cnc_sequencestart = 15, cnc_sequenceinc = 16, cnc_delimiter = 17, cnc_endofblock = 18, cnc_useplus = 19,
    cnc_twodigittool = 20, cnc_units = 21, cnc_modalmotion = 22, cnc_modalcoord = 23, cnc_modalcenter = 24,
    cnc_modalspeed = 25, cnc_modalfeed = 26, cnc_speedscale = 27, cnc_speedmin = 28, cnc_speedmax = 29,
    cnc_speeddecimals = 30, cnc_speedzeroes = 31, cnc_feedscale = 32, cnc_feedmin = 33, cnc_feedmax = 34,
    cnc_feeddecimals = 35, cnc_feedzeroes = 36, cnc_motionscalex = 37, cnc_motiondecimals = 40,
    cnc_motionzeroes = 41, cnc_coderapid = 49, cnc_codelinear = 50, cnc_codexyplane = 55, cnc_codeinches = 56,
    cnc_codemetric = 57, cnc_codeabsolute = 58, cnc_coderelative = 59, cnc_registerx = 68,
    cnc_registerspeed = 75, cnc_registerfeed = 76, cnc_registertool = 77, cnc_prefixblock = 78,
    cnc_postfixblock = 79, cnc_toolchangeblock = 80, cnc_spindlecwblock = 81, cnc_spindleccwblock = 82,
    cnc_spindleoffblock = 83, cnc_coolantmistblock = 84, cnc_coolantfloodblock = 85, cnc_coolantoffblock = 86,
    cnc_rapidblock = 87, cnc_linearblock = 88, cnc_seqvar = 90, cnc_unitsvar = 91, cnc_distancevar = 92,
    cnc_planevar = 93, cnc_toolvar = 94, cnc_feedvar = 95, cnc_speedvar = 96, cnc_xvar = 97, cnc_ivar = 100,
    cnc_rvar = 103, cnc_gcodevar = 104,
};

// The "cnc..." start: registers every post-processor variable. 0 when the
// variable table refused one (reported by the table).
int cnc_init();

// Resets every post-processor variable (numbers to 0, texts empty), runs the
// configured post with script_run and checks that it can write a program
// controllers read. 1 when it can; 0 after an error box naming the file and
// the cause, and 0 with the status line, nothing reset, while an export
// writes (busy_loadpost). The window's thread, into the live table.
int cnc_loadpost();
// Makes the run-time estimates follow the post the export would use: loads
// the configured post when the one last loaded (or tried) is another, its
// failures logged, not shown. 1 when it loaded (or tried) now, so that the
// estimates made before may be stale; 0 when it had no need, and while an
// export writes (refused as cnc_loadpost is). Main thread; a program being
// written on it is left alone.
int cnc_knowpost();
// Factor from units (1 inches, 2 millimetres) to the loaded post's.
float cnc_unitfactor(int units);
// The rate, in units a minute, at which a program the loaded post writes
// runs a feed of feed units a minute: its feed word is held within the
// post's "FeedMin" and "FeedMax", so a feed above the ceiling runs at the
// ceiling. feed itself while no post is loaded (cnc_knowpost loads the
// configured one before a generation). Safe on any thread.
float cnc_programfeed(float feed, int units);

// The writer's reads of a variable by its position, in the calling thread's
// table (the export's job writes through its own copy). Inline: the moves'
// blocks read them for every word.
inline var_variable &cnc_var(int position)
{
    return var_slots()[postvars[position]];
}

// A number variable's first value; 0 when it holds none.
inline float cnc_num(int position)
{
    const var_variable &v = cnc_var(position);
    return v.type == var_numbers && v.count > 0 ? v.numbers[0] : 0.0f;
}

// Rounded half up, so that -1 stays -1.
inline int cnc_int(int position)
{
    double r = floor((double)cnc_num(position) + 0.5);
    return r > 1e9 ? 1000000000 : r < -1e9 ? -1000000000 : (int)r;
}

void cnc_empty(int position);
void cnc_setnumber(int position, float value);
// Expands a variable into out with the open program's decimals; a failed
// expansion is reported and leaves out empty (0).
int cnc_expand(int position, char *out, int cap);
