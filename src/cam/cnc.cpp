// The program interface of the G-code writer: a program opened with the
// post's settings, the moves, spindle, coolant, tool and comment lines the
// generators write, and the program saved whole or not at all.
#include "cam/cnc.h"

#include "cam/cnctemplate.h"
#include "cam/cncword.h"
#include "sys/file.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "sys/var.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

cnc_state cncout;

// The last program's buffer, held for the next one: the programs of one
// export are written one after another, and a buffer grown afresh for each
// paid a page fault for every 4 KB of text, half the writer's time.
static char *cnc_heldtext = nullptr;
static int32_t cnc_heldcapacity = 0;

// The buffer of every program written to its file, and that file's path.
// A buffer the size of the program, grown afresh for each export, cost a
// page fault for every 4 KB of text: after the idle trim handed the kept
// blocks back, every export a user made paid them again, more than the
// writing itself. One buffer of a fixed size, kept for the run, stays
// resident and in the cache.
static char cnc_streamtext[cnc_streamcapacity];
static char cnc_streampath[sys_maxpath];

void cnc_write(const char *format, ...)
{
    char line[cnc_textmax];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (n < 0) {
        cnc_fail("cnc_write", "a line could not be formatted", 0);
        return;
    }
    if (n < (int)sizeof(line)) {
        cnc_append(line, n);
        return;
    }
    // Longer than a line: formatted again straight into the grown buffer.
    if (!cnc_reserve(n))
        return;
    va_start(args, format);
    vsnprintf(cncout.text + cncout.length, n + 1, format, args);
    va_end(args);
    cncout.length += n;
}

void cnc_block(const char *format, ...)
{
    char line[cnc_blockmax];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    cnc_normalise(line, (int32_t)strlen(line));
}


// Comment text may not hold the characters that end or begin a comment, nor
// a line end: parentheses become brackets, the other characters of the
// comment's own delimiters and line ends become blanks.
static void cnc_commenttext(char *text)
{
    for (char *c = text; *c; c++) {
        if (*c == '(')
            *c = '[';
        else if (*c == ')')
            *c = ']';
        else if (*c == '\n' || *c == '\r')
            *c = ' ';
        else if (*c != ' ' && (strchr(cncout.commentbegin, *c) || strchr(cncout.commentend, *c)))
            *c = ' ';
    }
}

static void cnc_commentline(char *text)
{
    if (!cncout.text || !cncout.usecomments)
        return;
    cnc_commenttext(text);
    if (cncout.sequencecomments)
        cnc_numberline();
    cnc_append(cncout.commentbegin, (int)strlen(cncout.commentbegin));
    cnc_append(text, (int)strlen(text));
    cnc_append(cncout.commentend, (int)strlen(cncout.commentend));
    cnc_append(cncout.endofblock, cncout.endofblocklen);
}

void cnc_comment(const char *format, ...)
{
    char text[cnc_textmax];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    cnc_commentline(text);
}

void cnc_comment(int repetitionx, int repetitiony, float x, float y)
{
    char text[cnc_textmax];
    snprintf(text, sizeof(text), "repetition %d,%d at %.4f,%.4f", repetitionx, repetitiony, x, y);
    cnc_commentline(text);
}

static double cnc_steplength(int64_t steps)
{
    return (double)steps * cncout.resolution;
}

// Whether cnc_formatnumber's rounding gives a coordinate word's steps back
// exactly. The step (cncout.resolution, a float) is 10^-decimals within a
// relative 2^-24, and the two products of the round trip add 2^-52: below
// 2^22 steps the value times 10^decimals stays within a quarter of the
// steps, so adding a half and taking the floor gives them back.
static int cnc_exactsteps(int64_t steps)
{
    return cncout.decimals >= 1 && cncout.decimals <= var_maxdecimals && steps >= -(1 << 22) && steps <= (1 << 22);
}

// The feed word of a new feed, in post units within the post's limits.
static cnc_newword cnc_feedword(float feed)
{
    double f = (double)feed * cncout.unitfactor * cnc_num(cnc_feedscale);
    f = fmax(f, (double)cnc_num(cnc_feedmin));
    f = fmin(f, (double)cnc_num(cnc_feedmax));
    cncout.lastfeed = feed;
    return {cnc_registerfeed, f, cnc_int(cnc_feeddecimals), cnc_int(cnc_feedzeroes), 0, 0};
}

// floor(x) for the step counts of a move: the C library's is a call here.
// Beyond 2^52 every double is whole already (and NaN stays NaN).
static double cnc_floor(double x)
{
    if (!(fabs(x) < 4503599627370496.0))
        return x;
    double whole = (double)(int64_t)x;
    return whole > x ? whole - 1 : whole;
}

// The last coordinate handed in for each axis, bit for bit, with its value
// in post units and its whole steps: most moves change one or two axes, and
// the division by the step is the slow part of the rest. Reset per program.
struct cnc_axis {
    uint32_t bits;
    int valid;
    double value;
    int64_t steps;
};
static cnc_axis cnc_axes[3];

// Shared by rapids and feed moves: finds the changed axes in whole
// resolution steps, sets their words and writes the template.
static int cnc_move(float pos[3], uint32_t axes, int motion, float feed)
{
    if (!cncout.text)
        return 0;
    int64_t steps[3];
    int changed = 0;
    double v[3];
    for (int a = 0; a < 3; a++) {
        cnc_axis &axis = cnc_axes[a];
        uint32_t bits;
        memcpy(&bits, &pos[a], sizeof(bits));
        if (!axis.valid || bits != axis.bits) {
            axis.value = (double)pos[a] * cncout.unitfactor * cncout.scale[a];
            axis.steps = (int64_t)cnc_floor(axis.value / cncout.resolution + 0.5);
            axis.bits = bits;
            axis.valid = 1;
        }
        v[a] = axis.value;
        steps[a] = axis.steps;
        if ((axes >> a & 1) && (!cncout.known[a] || steps[a] != cncout.last[a]))
            changed |= 1 << a;
    }
    if (!changed)
        return 0;
    const int32_t before = cncout.length;
    const int64_t streamed = cncout.streamed;
    if (cncout.motion != motion) {
        cncout.motion = motion;
        char code[var_valuemax];
        cnc_expand(motion == 1 ? cnc_coderapid : cnc_codelinear, code, sizeof(code));
        var_setf(postvars[cnc_gcodevar], "%s%s", cncout.delimiter, code);
    }
    cnc_newword words[cnc_runtimecount];
    uint32_t mask = 0;
    for (int a = 0; a < 3; a++) {
        pos[a] = (float)v[a];
        if (!(changed >> a & 1)) {
            // Relative words of an unchanged axis would repeat its last
            // distance; the axis stays where it is.
            if (cncout.relative)
                cnc_empty(cnc_xvar + a);
            continue;
        }
        int64_t word = cncout.relative && cncout.known[a] ? steps[a] - cncout.last[a] : steps[a];
        int k = cnc_xvar + a - cnc_seqvar;
        words[k] = {cnc_registerx + a, cnc_steplength(word), cncout.decimals, cncout.trailingzeroes,
                    cnc_exactsteps(word), word};
        mask |= 1u << k;
        cncout.last[a] = steps[a];
        cncout.known[a] = 1;
    }
    if (motion == 2 && (cncout.lastfeed < 0 || fabsf(feed - cncout.lastfeed) >= 1.0f)) {
        words[cnc_feedvar - cnc_seqvar] = cnc_feedword(feed);
        mask |= 1u << (cnc_feedvar - cnc_seqvar);
    }
    cnc_movetemplate(motion == 1 ? cnc_rapidblock : cnc_linearblock, words, mask);
    const int64_t block = cncout.streamed + cncout.length - streamed - before;
    static_assert(cnc_movemax == 256, "the failure names the bound");
    if (block > cnc_movemax)
        cnc_fail("cnc_move", "a move's block is longer than the 256 bytes a move may write", block);
    return 1;
}

int cnc_rapid(float pos[3], uint32_t axes)
{
    return cnc_move(pos, axes, 1, 0);
}

int cnc_linear(float pos[3], float feed, uint32_t axes)
{
    return cnc_move(pos, axes, 2, feed);
}

void cnc_spindle(int mode, int speed)
{
    if (!cncout.text || !cncout.usespindle)
        return;
    if (mode == cncout.spindlemode && speed == cncout.spindlespeed)
        return;
    if (mode == 1 || mode == 2) {
        if (speed != cncout.spindlespeed) {
            cncout.spindlespeed = speed;
            double s = (double)speed * cnc_num(cnc_speedscale);
            s = fmax(s, (double)cnc_num(cnc_speedmin));
            s = fmin(s, (double)cnc_num(cnc_speedmax));
            cnc_number word = {cnc_registerspeed, s, cnc_int(cnc_speeddecimals), cnc_int(cnc_speedzeroes), 0, 0};
            cnc_setword(cnc_speedvar, word);
        }
        cnc_comment(" Spindle: %s %d ", mode == 1 ? "CW" : "CCW", speed);
        cnc_template(mode == 1 ? cnc_spindlecwblock : cnc_spindleccwblock);
    } else {
        mode = 3;
        if (mode == cncout.spindlemode)
            return;
        cnc_comment(" Spindle: %s ", "STOP");
        cnc_template(cnc_spindleoffblock);
    }
    cncout.spindlemode = mode;
}

static void cnc_coolantoff()
{
    if (!cncout.usecoolant || cncout.coolant == 1)
        return;
    cncout.coolant = 1;
    cnc_comment(" Coolant: %s ", "OFF");
    cnc_template(cnc_coolantoffblock);
}

void cnc_varline()
{
    if (!cncout.text)
        return;
    static const int blocks[4] = {cnc_coolantoffblock, cnc_coolantoffblock, cnc_coolantmistblock,
                                  cnc_coolantfloodblock};
    cnc_template(blocks[cncout.coolant >= 1 && cncout.coolant <= 3 ? cncout.coolant : 1]);
}

void cnc_coolanttool(int tool)
{
    if (!cncout.text)
        return;
    cnc_coolantoff();
    cnc_spindle(3, 0);
    if (!cncout.usetoolchange)
        return;
    const char *format = cnc_int(cnc_twodigittool) ? "%s%s%02d" : "%s%s%d";
    var_setf(postvars[cnc_toolvar], format, cncout.delimiter, cnc_var(cnc_registertool).text, cncout.lasttool);
    cnc_comment(" Tool: %d ", tool);
    cnc_template(cnc_toolchangeblock);
    // The machine may be moved by hand or by the changer while the tool is
    // changed: the next moves write every axis, the motion word and the feed
    // again rather than trust the words from before.
    for (int a = 0; a < 3; a++)
        cncout.known[a] = 0;
    cncout.motion = 0;
    cncout.lastfeed = -1;
}

void cnc_varhook(int index)
{
    const cnc_state &c = cncout;
    if (index == postvars[cnc_seqvar]) {
        if (c.sequence >= 0)
            cnc_sequence();
        return;
    }
    int modal = (index == postvars[cnc_feedvar] && c.modalfeed) || (index == postvars[cnc_speedvar] && c.modalspeed) ||
                (index == postvars[cnc_gcodevar] && c.modalmotion);
    for (int a = 0; a < 3; a++)
        modal |= index == postvars[cnc_xvar + a] && c.modalcoord;
    for (int k = cnc_ivar; k <= cnc_rvar; k++)
        modal |= index == postvars[k] && c.modalcenter;
    if (modal)
        var_setf(index, "%s", "");
}

// Reads the post's settings and resets the output state.
static void cnc_resetstate(int units)
{
    cnc_state &c = cncout;
    c.sequence = -1;
    c.delimiterlen = cnc_expand(cnc_delimiter, c.delimiter, sizeof(c.delimiter)) ? (int)strlen(c.delimiter) : 0;
    c.endofblocklen = cnc_expand(cnc_endofblock, c.endofblock, sizeof(c.endofblock)) ? (int)strlen(c.endofblock) : 0;
    cnc_expand(cnc_commentbegin, c.commentbegin, sizeof(c.commentbegin));
    cnc_expand(cnc_commentend, c.commentend, sizeof(c.commentend));
    for (int a = 0; a < 3; a++) {
        c.last[a] = 0;
        c.known[a] = 0;
        c.scale[a] = cnc_num(cnc_motionscalex + a);
    }
    c.lastfeed = -1;
    c.units = units;
    c.unitfactor = cnc_unitfactor(units);
    c.lasttool = -1;
    c.motion = 0;
    c.plane = 1;
    c.coolant = 1;
    c.spindlemode = 3;
    c.spindlespeed = 0;
    c.decimals = cnc_int(cnc_motiondecimals);
    c.resolution = (float)pow(10.0, -c.decimals);
    c.trailingzeroes = cnc_int(cnc_motionzeroes);
    c.plussign = cnc_int(cnc_useplus);
    c.relative = cnc_int(cnc_userelative);
    c.modalcoord = cnc_int(cnc_modalcoord);
    c.modalfeed = cnc_int(cnc_modalfeed);
    c.modalspeed = cnc_int(cnc_modalspeed);
    c.modalmotion = cnc_int(cnc_modalmotion);
    c.modalcenter = cnc_int(cnc_modalcenter);
    c.usespindle = cnc_int(cnc_usespindle);
    c.usecoolant = cnc_int(cnc_usecoolant);
    c.usecomments = cnc_int(cnc_usecomments);
    c.usetoolchange = cnc_int(cnc_usetoolchange);
    c.sequencecomments = cnc_int(cnc_sequencecomments);
    cnc_resetseparators(c);
    for (int k = cnc_toolvar; k <= cnc_rvar; k++)
        cnc_empty(k);
    for (cnc_axis &axis : cnc_axes)
        axis.valid = 0;
    cnc_resetsequence(c.decimals);
    cnc_resetwords(cnc_sepclass);
}

// A line of the post's text, written verbatim.
static void cnc_verbatim(int position)
{
    const var_variable &v = cnc_var(position);
    if (v.type == var_text && v.count > 0) {
        cnc_append(v.text, v.count);
        cnc_append("\n", 1);
    }
}

// cnc_begin and cnc_beginfile: the program's buffer is either grown to
// hold it whole (path null) or the one that hands it on to its file.
static int cnc_open(const char *postname, int units, const char *path)
{
    if (cncout.text) {
        sys_error("cnc_begin: already buffering CNC file output!");
        return 0;
    }
    float version = cnc_num(cnc_version);
    if (version < 1.1f) {
        sys_log("defaulting post-processor v1.1 variables...");
        cnc_setnumber(cnc_userelative, 0);
        cnc_setnumber(cnc_usetoolchange, 1);
        cnc_setnumber(cnc_usespindle, 1);
        cnc_setnumber(cnc_usecoolant, 1);
    }
    var_expandhook = cnc_varhook;
    cnc_resetstate(units);
    if (cnc_int(cnc_usesequence)) {
        cncout.sequence = cnc_int(cnc_sequencestart);
        if (cncout.sequence >= 0)
            cnc_sequence();
    }
    if (cncout.sequence < 0) {
        cncout.sequence = -1;
        cnc_empty(cnc_seqvar);
    }
    char word[var_valuemax];
    cnc_expand(cnc_int(cnc_units) ? cnc_codemetric : cnc_codeinches, word, sizeof(word));
    var_setf(postvars[cnc_unitsvar], "%s%s", cncout.delimiter, word);
    cnc_expand(cncout.relative ? cnc_coderelative : cnc_codeabsolute, word, sizeof(word));
    sys_log(cncout.relative ? "USING RELATIVE COORDS" : "USING ABSOLUTE COORDS");
    var_setf(postvars[cnc_distancevar], "%s%s", cncout.delimiter, word);
    cnc_expand(cnc_codexyplane, word, sizeof(word));
    var_setf(postvars[cnc_planevar], "%s%s", cncout.delimiter, word);
    cnc_compiletemplates();

    cncout.stream = nullptr;
    cncout.streamed = 0;
    if (path) {
        if (snprintf(cnc_streampath, sizeof(cnc_streampath), "%s", path) >= (int)sizeof(cnc_streampath) ||
            !(cncout.stream = file_opentemp(path))) {
            sys_log("cnc_begin: no file for the program at \"%s\"", path);
            var_expandhook = nullptr;
            cnc_endsequence();
            return -1;
        }
        cncout.text = cnc_streamtext;
        cncout.capacity = cnc_streamcapacity;
    } else if (cnc_heldtext) {
        cncout.text = cnc_heldtext;
        cncout.capacity = cnc_heldcapacity;
        cnc_heldtext = nullptr;
    } else {
        cncout.text = (char *)sys_malloc(cnc_startcapacity);
        if (!cncout.text) {
            sys_error("cnc_begin: failed to allocate output buffer!");
            return 0;
        }
        cncout.capacity = cnc_startcapacity;
    }
    cncout.length = 0;
    cncout.text[0] = 0;
    cncout.failure = nullptr;
    sys_log("...allocated output buffer");
    cnc_verbatim(cnc_readstart);
    cnc_comment(" Generated by: %s v%s ", "Kerfmill", "1.86b");
    cnc_comment(" Post: %s v%1.2f ", postname, version);
    sys_debuglog(cncout.sequence < 0 ? "outputting unsequenced prefix block..." : "outputting sequenced prefix block...");
    cnc_template(cnc_prefixblock);
    sys_debuglog("...output prefix block");
    return 1;
}

int cnc_begin(const char *postname, int units)
{
    return cnc_open(postname, units, nullptr);
}

int cnc_beginfile(const char *postname, int units, const char *path)
{
    return cnc_open(postname, units, path);
}

// The end of a program written to its file: the rest of its text, then the
// file renamed into place whole, or removed.
static int32_t cnc_endfile()
{
    int ok = !cncout.failure && cnc_flush();
    const float kb = (float)cncout.streamed * (1.0f / 1024.0f);
    if (cncout.failure)
        sys_log("cnc_end: %s not written: %s", cnc_streampath, cncout.failure);
    ok = file_committemp(cncout.stream, cnc_streampath, ok, 0) && ok;
    cncout.stream = nullptr;
    if (!ok) {
        if (!cncout.failure)
            sys_log("...failed writing %.2fkb (%s)", kb, cnc_streampath);
        return 0;
    }
    sys_log("...wrote %.2fkb (%s)", kb, cnc_streampath);
    return (int32_t)cncout.streamed;
}

void cnc_releasebuffer()
{
    sys_free(cnc_heldtext);
    cnc_heldtext = nullptr;
    cnc_heldcapacity = 0;
}

int32_t cnc_end(const char *path)
{
    if (!cncout.text) {
        sys_log("cnc_end: no program is open");
        return 0;
    }
    cnc_coolantoff();
    cnc_spindle(3, 0);
    cnc_comment(" End Program ");
    sys_debuglog(cncout.sequence < 0 ? "outputting unsequenced postfix block..." : "outputting sequenced postfix block...");
    cnc_template(cnc_postfixblock);
    cnc_verbatim(cnc_readstop);
    // Linux text mode writes the bytes as they are: LF line ends.
    int32_t written = 0;
    if (cncout.stream) {
        written = cnc_endfile();
    } else {
        if (cncout.failure)
            sys_log("cnc_end: %s not written: %s", path, cncout.failure);
        else
            written = file_writeall(path, cncout.text, cncout.length);
        cnc_heldtext = cncout.text;
        cnc_heldcapacity = cncout.capacity;
    }
    cncout.text = nullptr;
    cncout.streamed = 0;
    cnc_endsequence();
    cncout.length = 0;
    cncout.capacity = 0;
    var_expandhook = nullptr;
    return written;
}
