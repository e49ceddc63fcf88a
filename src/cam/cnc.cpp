// The post-processor variables, registered at start-up in their fixed order,
// and the output engine that expands the post's templates into a program.
#include "cam/cnc.h"

#include "sys/config.h"
#include "sys/file.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "sys/script.h"
#include "sys/var.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

const char *const cnc_postvarnames[cnc_postvarcount] = {
    "Version", "FileExtension", "ReadStart", "ReadStop", "UseRelativeCoord", "UseToolChange", "UseSpindle",
    "UseCoolant", "UseComments", "CommentBegin", "CommentEnd", "UseSequenceNums", "SequenceComments",
    "SequencePrefix", "SequenceDigits", "SequenceStart", "SequenceInc", "Delimiter", "EndOfBlock", "UsePlusSign",
    "TwoDigitTool", "Units", "ModalMotion", "ModalCoord", "ModalCenter", "ModalSpeed", "ModalFeed", "SpeedScale",
    "SpeedMin", "SpeedMax", "SpeedDecimals", "SpeedTrailingZeroes", "FeedScale", "FeedMin", "FeedMax",
    "FeedDecimals", "FeedTrailingZeroes", "MotionScaleX", "MotionScaleY", "MotionScaleZ", "MotionDecimals",
    "MotionTrailingZeroes", "ArcFormat", "ArcCenterFormat", "ArcPlaneYZ", "ArcPlaneXZ", "ArcPlaneXY",
    "ArcSignedRadius", "ArcMaxAngle", "CodeRapid", "CodeLinear", "CodeArcCW", "CodeArcCCW", "CodeYZPlane",
    "CodeXZPlane", "CodeXYPlane", "CodeInches", "CodeMetric", "CodeAbsolute", "CodeRelative", "CodeSpindleCW",
    "CodeSpindleCCW", "CodeSpindleOff", "CodeToolChange", "CodeCoolantMist", "CodeCoolantFlood", "CodeCoolantOff",
    "CodeEndProgram", "RegisterX", "RegisterY", "RegisterZ", "RegisterI", "RegisterJ", "RegisterK", "RegisterR",
    "RegisterSpeed", "RegisterFeed", "RegisterTool", "PrefixBlock", "PostfixBlock", "ToolChangeBlock",
    "SpindleCWBlock", "SpindleCCWBlock", "SpindleOffBlock", "CoolantMistBlock", "CoolantFloodBlock",
    "CoolantOffBlock", "RapidBlock", "LinearBlock", "ArcBlock", "CNC_SEQUENCE", "CNC_UNITS", "CNC_DISTANCE",
    "CNC_PLANE", "CNC_TOOL", "CNC_FEED", "CNC_SPEED", "CNC_X", "CNC_Y", "CNC_Z", "CNC_I", "CNC_J", "CNC_K",
    "CNC_R", "CNC_GCODE",
};

int postvars[cnc_postvarcount];

int cnc_init()
{
    int ok = 1;
    for (int i = 0; i < cnc_postvarcount; i++) {
        postvars[i] = var_new(cnc_postvarnames[i]);
        if (postvars[i] < 0)
            ok = 0;
    }
    return ok;
}

cnc_state cncout;

static var_variable &cnc_var(int position)
{
    return var_variables[postvars[position]];
}

// A number variable's first value; 0 when it holds none.
static float cnc_num(int position)
{
    const var_variable &v = cnc_var(position);
    return v.type == var_numbers && v.count > 0 ? v.numbers[0] : 0.0f;
}

// Rounded half up, so that -1 stays -1.
static int cnc_int(int position)
{
    double r = floor((double)cnc_num(position) + 0.5);
    return r > 1e9 ? 1000000000 : r < -1e9 ? -1000000000 : (int)r;
}

static void cnc_empty(int position)
{
    var_setf(postvars[position], "%s", "");
}

// Expands a variable into out; a failed expansion is reported and leaves
// out empty. Numbers named in templates show the coordinates' decimals.
static int cnc_expand(int position, char *out, int cap)
{
    sys_debuglog("output var[%d] \"%s\"...", position, cnc_postvarnames[position]);
    if (var_writevalue(postvars[position], cncout.decimals, out, cap))
        return 1;
    sys_error("%s", var_errortext);
    out[0] = 0;
    return 0;
}

void *(*cnc_realloc)(void *block, int32_t size) = sys_realloc;

// Marks the open program as having lost text; the first reason is kept, as
// everything after it follows from it.
static void cnc_fail(const char *caller, const char *why, int64_t size)
{
    if (cncout.failure)
        return;
    cncout.failure = why;
    if (size > 0)
        sys_error("%s: %s (%lld bytes): the program will not be written", caller, why, (long long)size);
    else
        sys_error("%s: %s: the program will not be written", caller, why);
}

// Makes room for n more bytes and a terminator; a failed growth leaves the
// text as it was and marks the program failed. Once failed, nothing more is
// appended: the text after a hole is of no use.
static int cnc_reserve(int32_t n)
{
    if (!cncout.text || cncout.failure)
        return 0;
    if (cncout.length + n < cncout.capacity)
        return 1;
    int64_t capacity = cncout.capacity;
    while (cncout.length + n >= capacity)
        capacity *= 2;
    if (capacity > 0x7fffffff) {
        cnc_fail("cnc_reserve", "the program would exceed 2 GB", (int64_t)cncout.length + n + 1);
        return 0;
    }
    char *text = (char *)cnc_realloc(cncout.text, (int32_t)capacity);
    if (!text) {
        cnc_fail("cnc_reserve", "the output buffer could not grow", capacity);
        return 0;
    }
    cncout.text = text;
    cncout.capacity = (int32_t)capacity;
    sys_debuglog("...doubled cnc output buffer size (%db)", cncout.capacity);
    return 1;
}

static void cnc_append(const char *s, int n)
{
    if (n <= 0 || !cnc_reserve(n))
        return;
    memcpy(cncout.text + cncout.length, s, n);
    cncout.length += n;
    cncout.text[cncout.length] = 0;
}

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

// Whether a byte can begin a Delimiter or an EndOfBlock; set by
// cnc_resetstate, so that the normaliser compares separators only where one
// can start instead of at every byte of the program.
static bool cnc_sepstart[256];

// Length of a Delimiter or EndOfBlock at p (the longer one first, in case
// one begins with the other); *eob tells which.
static int cnc_separator(const char *p, int *eob)
{
    const cnc_state &c = cncout;
    if (!cnc_sepstart[(unsigned char)*p])
        return 0;
    int dfirst = c.delimiterlen >= c.endofblocklen;
    for (int k = 0; k < 2; k++) {
        int isd = (k == 0) == (dfirst != 0);
        const char *s = isd ? c.delimiter : c.endofblock;
        int n = isd ? c.delimiterlen : c.endofblocklen;
        if (n > 0 && strncmp(p, s, n) == 0) {
            *eob = !isd;
            return n;
        }
    }
    return 0;
}

// Appends text with separators normalised: those at the start are dropped
// and every run of Delimiters and EndOfBlocks becomes one separator, the
// EndOfBlock when the run holds one (so that two blocks never merge into one
// line), else the Delimiter. A run becomes no longer than itself, so the
// whole text is reserved once and written in place.
static void cnc_normalise(const char *text, int32_t length)
{
    if (!cnc_reserve(length))
        return;
    char *out = cncout.text + cncout.length;
    const char *p = text;
    const char *copied = p;
    int started = 0;
    while (*p) {
        int eob = 0;
        int n = cnc_separator(p, &eob);
        if (!n) {
            p++;
            continue;
        }
        memcpy(out, copied, p - copied);
        out += p - copied;
        if (p > copied)
            started = 1;
        int haseob = eob;
        p += n;
        while ((n = cnc_separator(p, &eob)) > 0) {
            haseob |= eob;
            p += n;
        }
        if (started) {
            int sep = haseob ? cncout.endofblocklen : cncout.delimiterlen;
            memcpy(out, haseob ? cncout.endofblock : cncout.delimiter, sep);
            out += sep;
        }
        copied = p;
    }
    memcpy(out, copied, p - copied);
    out += p - copied;
    cncout.length = (int32_t)(out - cncout.text);
    cncout.text[cncout.length] = 0;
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

// The sequence numbers' prefix, width and step, the same for every number
// of a program: taken once by cnc_resetstate where the prefix names no
// variable and holds no escape (prefix length -1 otherwise, and after the
// program), so that a numbered line does not format its format and expand
// its prefix anew.
static char cnc_seqprefix[var_valuemax];
static int cnc_seqprefixlen = -1, cnc_seqwidth, cnc_seqstep;

void cnc_sequence()
{
    // "%s%0*d" of the prefix and a number that is not negative.
    var_variable &seq = cnc_var(cnc_seqvar);
    if (cnc_seqprefixlen >= 0 && cncout.sequence >= 0) {
        char digits[16];
        int count = 0;
        for (int n = cncout.sequence; count == 0 || n > 0; n /= 10)
            digits[count++] = (char)('0' + n % 10);
        int width = count > cnc_seqwidth ? count : cnc_seqwidth;
        if (cnc_seqprefixlen + width < var_valuemax) {
            char *out = seq.text;
            memcpy(out, cnc_seqprefix, cnc_seqprefixlen);
            out += cnc_seqprefixlen;
            memset(out, '0', width - count);
            out += width - count;
            while (count > 0)
                *out++ = digits[--count];
            *out = 0;
            seq.count = (int32_t)(out - seq.text);
            seq.type = var_text;
            cncout.sequence += cnc_seqstep;
            sys_debuglog("sequence = %s", seq.text);
            return;
        }
    }
    char format[32];
    int digits = cnc_int(cnc_sequencedigits);
    if (digits > 0)
        snprintf(format, sizeof(format), "%%s%%0%dd", digits > 20 ? 20 : digits);
    else
        snprintf(format, sizeof(format), "%%s%%d");
    char prefix[var_valuemax];
    cnc_expand(cnc_sequenceprefix, prefix, sizeof(prefix));
    var_setf(postvars[cnc_seqvar], format, prefix, cncout.sequence);
    cncout.sequence += cnc_int(cnc_sequenceinc);
    sys_debuglog("sequence = %s", cnc_var(cnc_seqvar).text);
}

// Writes the numbered prefix of a line ("N0010 " with numbering on) and
// moves CNC_SEQUENCE on to the next number.
static void cnc_numberline()
{
    if (cncout.sequence < 0)
        return;
    cnc_append(cnc_var(cnc_seqvar).text, cnc_var(cnc_seqvar).count);
    cnc_append(cncout.delimiter, cncout.delimiterlen);
    cnc_sequence();
}

// What each byte is to the normaliser when both separators are one byte:
// cnc_sepdelimiter, cnc_sepend or both, else text; in a run-time word also
// cnc_sepstop (its terminator) and cnc_seprefused (the bytes that would have
// its value expanded again). Set by cnc_resetstate.
constexpr uint8_t cnc_sepdelimiter = 1, cnc_sepend = 2, cnc_sepstop = 4, cnc_seprefused = 8;
static uint8_t cnc_sepclass[256];
// The byte a run of separators becomes, by the classes the run held; and
// the classes a word's Delimiter adds to a run (none without a Delimiter).
static char cnc_runbyte[4];
static int cnc_delimiterrun;

// The block templates, taken apart once per program into literal runs and
// the run-time variables (CNC_SEQUENCE ... CNC_GCODE) they name, by
// position: everything else a template names keeps its value while a
// program is written, so it is expanded once, here. A template whose
// expansion fails, or that is too long, keeps the general expansion, which
// reports the failure where it happens, block by block.
struct cnc_part {
    int32_t position; // a run-time variable; -1 for literal text
    int32_t offset, length;
    int32_t variable; // the run-time variable's id
    // Literal text as the fused writer takes it: the separators it begins
    // with (their classes), its text normalised in cnc_bodies, and the
    // separators it ends with. Text of separators alone is all lead.
    uint8_t lead, trail;
    int32_t bodyoffset, bodylength;
};
constexpr int cnc_templatefirst = cnc_prefixblock, cnc_templatelast = cnc_linearblock;
constexpr int cnc_partmax = 512;
struct cnc_compiled {
    int first, count; // in cnc_parts
    int literal;      // bytes of literal text
    int sequences;    // references to CNC_SEQUENCE, whose text grows as it counts
    int ok;
    int fused;      // written by cnc_writefused
    uint32_t words; // the run-time variables named, bit k for position cnc_seqvar + k
    int wordcount;
};
static cnc_compiled cnc_templates[cnc_templatelast - cnc_templatefirst + 1];
static cnc_part cnc_parts[cnc_partmax];
static int cnc_partcount, cnc_partfirst; // the template being taken apart starts at cnc_partfirst
static char cnc_literals[(cnc_templatelast - cnc_templatefirst + 1) * cnc_blockmax];
static char cnc_bodies[sizeof(cnc_literals)];
static int cnc_literallen;
// Whether the run-time variable at a position is emptied once written; as
// bits of run-time positions (bit k for cnc_seqvar + k) in cnc_modalwords.
static bool cnc_modal[cnc_postvarcount];
static uint32_t cnc_modalwords;
static_assert(cnc_gcodevar - cnc_seqvar < 32);

static int cnc_runtime(int index)
{
    for (int position = cnc_seqvar; position <= cnc_gcodevar; position++)
        if (postvars[position] == index)
            return position;
    return -1;
}

static int cnc_addliteral(const char *text, int n)
{
    if (n <= 0)
        return 1;
    if (cnc_literallen + n > (int)sizeof(cnc_literals) || cnc_partcount == cnc_partmax)
        return 0;
    cnc_part *last = cnc_partcount > cnc_partfirst ? &cnc_parts[cnc_partcount - 1] : nullptr;
    if (last && last->position < 0 && last->offset + last->length == cnc_literallen)
        last->length += n;
    else
        cnc_parts[cnc_partcount++] = {-1, cnc_literallen, n, -1, 0, 0, 0, 0};
    memcpy(cnc_literals + cnc_literallen, text, n);
    cnc_literallen += n;
    return 1;
}

// Mirrors var_writevalue's walk (chain, depth, escapes) over one variable;
// 0 where that walk would fail or the tables are full.
static int cnc_compilevar(int index, int *chain, int depth)
{
    for (int i = 0; i < depth; i++)
        if (chain[i] == index)
            return 0;
    if (depth == var_maxdepth)
        return 0;
    int position = cnc_runtime(index);
    if (position >= 0) {
        if (cnc_partcount == cnc_partmax)
            return 0;
        cnc_parts[cnc_partcount++] = {position, 0, 0, index, 0, 0, 0, 0};
        return 1;
    }
    const var_variable &v = var_variables[index];
    if (v.type != var_text) {
        char value[cnc_blockmax];
        return var_writevalue(index, cncout.decimals, value, sizeof(value)) &&
               cnc_addliteral(value, (int)strlen(value));
    }
    chain[depth] = index;
    const char *p = v.text;
    const char *end = v.text + strnlen(v.text, var_valuemax);
    while (p < end) {
        if (*p == '[') {
            const char *close = (const char *)memchr(p + 1, ']', end - p - 1);
            if (!close)
                return 0;
            char name[var_namemax];
            int len = (int)(close - p - 1);
            if (len >= var_namemax)
                return 0;
            memcpy(name, p + 1, len);
            name[len] = 0;
            int named = var_find(name);
            if (named < 0 || !cnc_compilevar(named, chain, depth + 1))
                return 0;
            p = close + 1;
        } else if (*p == '\\') {
            char next = p + 1 < end ? p[1] : 0;
            char c = next == '[' || next == ']' ? next : next == 'n' || next == 'N' ? '\n' : 0;
            if (!c || !cnc_addliteral(&c, 1))
                return 0;
            p += 2;
        } else {
            const char *run = p;
            while (p < end && *p != '[' && *p != '\\')
                p++;
            if (!cnc_addliteral(run, (int)(p - run)))
                return 0;
        }
    }
    return 1;
}

// Each literal part as lead, body and trail (cnc_part), by the rule of
// cnc_normalise with one-byte separators: runs inside the text become the
// byte of their run, those at its ends are left to merge with the parts
// around it. The body is never longer than the literal.
static void cnc_splitliterals()
{
    int used = 0;
    for (int i = 0; i < cnc_partcount; i++) {
        cnc_part &part = cnc_parts[i];
        if (part.position >= 0)
            continue;
        const char *s = cnc_literals + part.offset;
        part.lead = part.trail = 0;
        part.bodyoffset = used;
        int run = 0, started = 0;
        for (int k = 0; k < part.length; k++) {
            int sep = cnc_sepclass[(unsigned char)s[k]] & (cnc_sepdelimiter | cnc_sepend);
            if (sep) {
                run |= sep;
                continue;
            }
            if (!started)
                part.lead = (uint8_t)run;
            else if (run)
                cnc_bodies[used++] = cnc_runbyte[run];
            run = 0;
            started = 1;
            cnc_bodies[used++] = s[k];
        }
        if (started)
            part.trail = (uint8_t)run;
        else
            part.lead = (uint8_t)run;
        part.bodylength = used - part.bodyoffset;
    }
}

static void cnc_compiletemplates()
{
    cnc_partcount = 0;
    cnc_literallen = 0;
    const cnc_state &c = cncout;
    for (int position = 0; position < cnc_postvarcount; position++)
        cnc_modal[position] = (position == cnc_feedvar && c.modalfeed) || (position == cnc_speedvar && c.modalspeed) ||
                              (position == cnc_gcodevar && c.modalmotion) ||
                              (position >= cnc_xvar && position < cnc_xvar + 3 && c.modalcoord) ||
                              (position >= cnc_ivar && position <= cnc_rvar && c.modalcenter);
    // The sequence number is written from inside templates; a prefix that
    // names variables or escapes would be expanded anew with each number.
    const var_variable &prefix = cnc_var(cnc_sequenceprefix);
    int prefixplain = prefix.type != var_text || !strpbrk(prefix.text, "[\\");
    for (int position = cnc_templatefirst; position <= cnc_templatelast; position++) {
        cnc_compiled &t = cnc_templates[position - cnc_templatefirst];
        t.first = cnc_partfirst = cnc_partcount;
        int literalfirst = cnc_literallen;
        int chain[var_maxdepth];
        t.ok = prefixplain && cnc_compilevar(postvars[position], chain, 0);
        t.count = cnc_partcount - t.first;
        t.literal = 0;
        t.sequences = 0;
        for (int i = t.first; i < cnc_partcount; i++) {
            t.literal += cnc_parts[i].length;
            t.sequences += cnc_parts[i].position == cnc_seqvar;
        }
        t.ok = t.ok && t.literal < cnc_blockmax;
        if (!t.ok) {
            cnc_partcount = t.first;
            cnc_literallen = literalfirst;
        }
        t.fused = t.ok && t.sequences == 0 && cncout.delimiterlen <= 1 && cncout.endofblocklen == 1;
        t.words = 0;
        for (int i = t.first; i < t.first + t.count; i++) {
            int position = cnc_parts[i].position;
            if (position < 0)
                continue;
            uint32_t bit = 1u << (position - cnc_seqvar);
            t.fused = t.fused && !(t.words & bit);
            t.words |= bit;
        }
        t.wordcount = std::popcount(t.words);
    }
    cnc_modalwords = 0;
    for (int position = cnc_seqvar; position <= cnc_gcodevar; position++)
        cnc_modalwords |= cnc_modal[position] ? 1u << (position - cnc_seqvar) : 0;
    cnc_splitliterals();
}

// The length of a run-time variable's text as a template shows it, or -1
// when its value would itself be expanded (a number, a reference, an
// escape). One pass: the words are a few bytes, shorter than a call.
static int cnc_plainlength(int position)
{
    const var_variable &v = cnc_var(position);
    if (v.type != var_text)
        return -1;
    int n = 0;
    for (; n < var_valuemax && v.text[n]; n++)
        if (v.text[n] == '[' || v.text[n] == '\\')
            return -1;
    return n;
}

// Expands a compiled template into block, with the output hook's effects
// (numbering, modal words emptied) at each run-time variable: its length,
// or -1, having changed nothing, when the general expansion must write it.
static int cnc_expandcompiled(const cnc_compiled &t, char *block)
{
    // Checked before anything moves on: the only text a hook writes is
    // the next sequence number, a plain prefix and a few more digits.
    int lengths[cnc_partmax];
    int total = t.literal + t.sequences * 32;
    for (int i = t.first; i < t.first + t.count; i++) {
        if (cnc_parts[i].position < 0)
            continue;
        lengths[i] = cnc_plainlength(cnc_parts[i].position);
        if (lengths[i] < 0)
            return -1;
        total += lengths[i];
    }
    if (total >= cnc_blockmax)
        return -1;
    char *out = block;
    for (int i = t.first; i < t.first + t.count; i++) {
        const cnc_part &part = cnc_parts[i];
        if (part.position < 0) {
            memcpy(out, cnc_literals + part.offset, part.length);
            out += part.length;
            continue;
        }
        var_variable &v = cnc_var(part.position);
        // A number written earlier in this block has moved the sequence on;
        // a modal word written earlier has been emptied.
        int n = part.position == cnc_seqvar ? (int)strnlen(v.text, var_valuemax) : v.text[0] ? lengths[i] : 0;
        memcpy(out, v.text, n);
        out += n;
        if (part.position == cnc_seqvar) {
            if (cncout.sequence >= 0)
                cnc_sequence();
        } else if (cnc_modal[part.position]) {
            v.text[0] = 0;
            v.count = 0;
        }
    }
    *out = 0;
    return (int)(out - block);
}

// Two decimal digits per entry.
static constexpr std::array<char, 200> cnc_digitpairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; i++) {
        pairs[2 * i] = (char)('0' + i / 10);
        pairs[2 * i + 1] = (char)('0' + i % 10);
    }
    return pairs;
}();

// n / 10^decimals with a divisor the compiler knows.
static uint64_t cnc_wholepart(uint64_t n, int decimals)
{
    switch (decimals) {
    case 1: return n / 10u;
    case 2: return n / 100u;
    case 3: return n / 1000u;
    case 4: return n / 10000u;
    case 5: return n / 100000u;
    case 6: return n / 1000000u;
    case 7: return n / 10000000u;
    case 8: return n / 100000000u;
    case 9: return n / 1000000000u;
    default: return n;
    }
}

// A number word to be written: its register, its value and the post's
// form for it. Where the value is a whole number of steps of its decimals
// that the rounding of cnc_formatnumber would give back exactly, those
// steps are kept as well (hassteps), and the rounding is skipped.
struct cnc_number {
    int registerpos;
    double value;
    int decimals, zeroes;
    int hassteps;
    int64_t steps;
};

// The count of decimal digits of n (1 for 0), from its bit length.
static int cnc_digitcount(uint64_t n)
{
    static constexpr uint64_t powers[20] = {
        1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull, 100000000ull, 1000000000ull,
        10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull, 100000000000000ull,
        1000000000000000ull, 10000000000000000ull, 100000000000000000ull, 1000000000000000000ull,
        10000000000000000000ull};
    n |= 1;
    int t = (64 - std::countl_zero(n)) * 1233 >> 12; // about log10 of 2^bits
    return t - (n < powers[t]) + 1;
}

// steps / 10^decimals (decimals 0 to var_maxdecimals) in fixed point, as
// var_formatnumber prints it, with the post's plus sign when plus is set,
// written at out: the length. At most 19 bytes are stored, the point even
// where it is not shown, and the sign's byte even without a sign (the
// first digit then replaces it). The bytes are stored one or two at a time
// where they go (a wide copy of bytes just stored narrowly would wait for
// them), and without a branch on how many digits there are: those differ
// from move to move, and a wrong guess costs more than the digits.
static int cnc_formatsteps(int64_t steps, int decimals, int zeroes, int plus, char *out)
{
    static constexpr uint64_t units[var_maxdecimals + 1] = {1,      10,      100,      1000,      10000,
                                                            100000, 1000000, 10000000, 100000000, 1000000000};
    uint64_t n = steps < 0 ? (uint64_t)0 - (uint64_t)steps : (uint64_t)steps;
    uint64_t whole = cnc_wholepart(n, decimals);
    uint64_t fraction = n - whole * units[decimals];
    int sign = steps < 0 || plus;
    out[0] = steps < 0 ? '-' : '+';
    char *first = out + sign, *point = first + cnc_digitcount(whole);
    char *q = point;
    while (whole >= 100) {
        q -= 2;
        memcpy(q, &cnc_digitpairs[whole % 100 * 2], 2);
        whole /= 100;
    }
    // One or two digits are left before q: the second store overwrites
    // the first when only one is.
    first[0] = cnc_digitpairs[whole * 2];
    q[-1] = cnc_digitpairs[whole * 2 + 1];
    // Every decimal is written, two at a time; those the post drops (zeroes
    // after the last significant one, and the point with them) are left out
    // of the length.
    point[0] = '.';
    int dropped = 0, zero = 1, i = decimals;
    for (; i >= 2; i -= 2, fraction /= 100) {
        const char *pair = &cnc_digitpairs[fraction % 100 * 2];
        memcpy(point + i - 1, pair, 2);
        zero &= pair[1] == '0';
        dropped += zero;
        zero &= pair[0] == '0';
        dropped += zero;
    }
    if (i == 1) {
        point[1] = (char)('0' + fraction);
        zero &= fraction == 0;
        dropped += zero;
    }
    int shown = zeroes ? decimals : decimals - dropped;
    return (int)(point - out) + (shown > 0 ? shown + 1 : 0);
}

// var_formatnumber's text (the same rounding, digits, point and sign) of
// a number word, with the post's plus sign when plus is set, written at
// out: the length, or -1 for what var_formatnumber writes by another road
// (a value not finite, beyond 2^51 steps, or beyond an int without
// decimals), which the caller hands to it.
static int cnc_formatnumber(const cnc_number &w, int plus, char *out)
{
    static constexpr double powers[var_maxdecimals + 1] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    if (w.hassteps)
        return cnc_formatsteps(w.steps, w.decimals, w.zeroes, plus, out);
    int64_t steps;
    int decimals = w.decimals;
    if (decimals <= 0) {
        double r = floor(w.value + 0.5);
        if (!(fabs(r) < 2147483648.0))
            return -1;
        steps = (int)r;
        decimals = 0;
    } else {
        decimals = decimals > var_maxdecimals ? var_maxdecimals : decimals;
        double s = floor(w.value * powers[decimals] + 0.5);
        if (!(fabs(s) < 2251799813685248.0)) // 2^51, as var_formatnumber
            return -1;
        steps = (int64_t)s; // -0 becomes 0: a zero shows no sign
    }
    return cnc_formatsteps(steps, decimals, w.zeroes, plus, out);
}

// The Delimiter and a register's text, the start of every word of that
// register, taken once per program (cnc_resetstate) for the registers short
// enough to be copied as one block; length -1 for the others.
constexpr int cnc_prefixmax = 16;
struct cnc_wordprefix {
    char text[cnc_prefixmax];
    char word[cnc_prefixmax]; // the register alone
    int length, registerlen;
    // Whether the fused writer may write the word from its number: a
    // Delimiter of at most a byte, and no byte of the register nor of a
    // number that the normaliser would take for a separator or expand.
    int direct;
};
static cnc_wordprefix cnc_prefixes[cnc_registertool - cnc_registerx + 1];

// A number word: Delimiter, register, then the value with the post's sign
// rule, in fixed point.
static void cnc_setword(int position, const cnc_number &w)
{
    int registerpos = w.registerpos, decimals = w.decimals, zeroes = w.zeroes;
    double value = w.value;
    // Set in place: with words that are not modal this runs for every word
    // of every move.
    const cnc_wordprefix &prefix = cnc_prefixes[registerpos - cnc_registerx];
    if (prefix.length >= 0) {
        var_variable &word = cnc_var(position);
        static_assert(cnc_prefixmax + 20 < var_valuemax);
        memcpy(word.text, prefix.text, cnc_prefixmax);
        int len = cnc_formatnumber(w, cncout.plussign, word.text + prefix.length);
        if (len >= 0) {
            word.count = (int32_t)(prefix.length + len);
            word.text[word.count] = 0;
            word.type = var_text;
            return;
        }
    }
    char number[64];
    size_t shownlen = (size_t)var_formatnumber(value, decimals, zeroes, number + 1, sizeof(number) - 1);
    const char *shown = number + 1;
    if (cncout.plussign && number[1] != '-') {
        number[0] = '+';
        shown = number;
        shownlen++;
    }
    const var_variable &reg = cnc_var(registerpos);
    var_variable &word = cnc_var(position);
    size_t delimiterlen = (unsigned)cncout.delimiterlen, registerlen = strnlen(reg.text, var_valuemax);
    if (reg.type != var_text || delimiterlen + registerlen + shownlen > var_valuemax - 1) {
        var_setf(postvars[position], "%s%s%s", cncout.delimiter, reg.text, shown);
        return;
    }
    memcpy(word.text, cncout.delimiter, delimiterlen);
    memcpy(word.text + delimiterlen, reg.text, registerlen);
    memcpy(word.text + delimiterlen + registerlen, shown, shownlen);
    word.count = (int32_t)(delimiterlen + registerlen + shownlen);
    word.text[word.count] = 0;
    word.type = var_text;
}


// The number words a move sets are kept as numbers, by run-time position,
// until its block is written, so that the block can take the digits
// straight from them.
using cnc_newword = cnc_number;
constexpr int cnc_runtimecount = cnc_gcodevar - cnc_seqvar + 1;

// Writes a word a move sets into its variable, as cnc_setword would have
// before the block: the text, or empty where the block has written a modal
// word.
static void cnc_keepwords(const cnc_newword *words, uint32_t mask, uint32_t written)
{
    for (; mask; mask &= mask - 1) {
        int k = std::countr_zero(mask);
        const cnc_newword &w = words[k];
        if (written >> k & cnc_modalwords >> k & 1) {
            var_variable &v = cnc_var(cnc_seqvar + k);
            v.type = var_text;
            v.text[0] = 0;
            v.count = 0;
        } else {
            cnc_setword(cnc_seqvar + k, w);
        }
    }
}

// A template that names each run-time word once, with one-byte separators,
// is expanded and normalised in one pass straight into the program: the
// rule of cnc_normalise byte by byte (a run of separators becomes the
// EndOfBlock when it holds one, else the Delimiter; nothing before the
// first text), then the line's number put in front. The words of mask (bit
// k for position cnc_seqvar + k) are the move's new ones, written from
// words[k] as Delimiter, register and digits; the others are read from
// their variables. No word is read twice, so the hook's effects (modal
// words emptied) and the new words' variables can wait until the end, and
// nothing is kept until the block is whole. 0, having changed nothing,
// where the compiled expansion must write it: a word that would be
// expanded again, a block too long (that expansion reports it), a number
// var_formatnumber writes by its own road, or a buffer that may have to
// grow (that one grows it by the exact need). This writes nearly every
// block of a program: its moves.
static int cnc_writefused(const cnc_compiled &t, const cnc_newword *words, uint32_t mask)
{
    const var_variable &seq = cnc_var(cnc_seqvar);
    int numbered = cncout.sequence >= 0;
    int seqlen = numbered && seq.count > 0 ? seq.count : 0;
    int delimiterlen = numbered ? cncout.delimiterlen : 0;
    int64_t bound = (int64_t)cncout.length + seqlen + delimiterlen + t.literal + (int64_t)t.wordcount * var_valuemax;
    if (!cncout.text || cncout.failure || bound >= cncout.capacity)
        return 0;
    char *line = cncout.text + cncout.length;
    char *out = line + seqlen + delimiterlen;
    const char *separator = cnc_runbyte;
    int run = 0, started = 0, total = t.literal;
    uint32_t written = 0; // the words that had text
    for (int i = t.first; i < t.first + t.count; i++) {
        const cnc_part &part = cnc_parts[i];
        if (part.position < 0) {
            run |= part.lead;
            if (part.bodylength > 0) {
                if (run && started)
                    *out++ = separator[run];
                memcpy(out, cnc_bodies + part.bodyoffset, part.bodylength);
                out += part.bodylength;
                started = 1;
                run = part.trail;
            }
            continue;
        }
        int k = part.position - cnc_seqvar;
        if (mask >> k & 1) {
            const cnc_newword &w = words[k];
            const cnc_wordprefix &prefix = cnc_prefixes[w.registerpos - cnc_registerx];
            if (!prefix.direct)
                return 0;
            run |= cnc_delimiterrun;
            if (run && started)
                *out++ = separator[run];
            run = 0;
            started = 1;
            memcpy(out, prefix.word, cnc_prefixmax);
            out += prefix.registerlen;
            int len = cnc_formatnumber(w, cncout.plussign, out);
            if (len < 0)
                return 0;
            out += len;
            total += prefix.length + len;
            written |= 1u << k;
            continue;
        }
        const var_variable &v = var_variables[part.variable];
        if (v.type != var_text)
            return 0;
        // Most words of a move are empty: their modal word was written before.
        if (!v.text[0])
            continue;
        written |= 1u << k;
        const char *s = v.text, *end = v.text + var_valuemax;
        for (; s < end; s++) {
            int sep = cnc_sepclass[(unsigned char)*s];
            if (!sep) {
                if (run && started)
                    *out++ = separator[run];
                run = 0;
                started = 1;
                do
                    *out++ = *s++;
                while (s < end && !cnc_sepclass[(unsigned char)*s]);
                if (s == end)
                    break;
                sep = cnc_sepclass[(unsigned char)*s];
            }
            if (sep & cnc_seprefused)
                return 0;
            if (sep & cnc_sepstop)
                break;
            run |= sep;
        }
        total += (int)(s - v.text);
    }
    if (total >= cnc_blockmax)
        return 0;
    if (run && started)
        *out++ = separator[run];
    // An empty word stays as it is: emptying it again changes nothing.
    for (uint32_t modal = written & ~mask & cnc_modalwords; modal; modal &= modal - 1) {
        var_variable &v = cnc_var(cnc_seqvar + std::countr_zero(modal));
        v.text[0] = 0;
        v.count = 0;
    }
    cnc_keepwords(words, mask, written);
    // A block of nothing but separators takes no number.
    if (!started)
        return 1;
    if (numbered) {
        memcpy(line, seq.text, seqlen);
        memcpy(line + seqlen, cncout.delimiter, delimiterlen);
        cnc_sequence();
    }
    cncout.length = (int32_t)(out - cncout.text);
    cncout.text[cncout.length] = 0;
    return 1;
}

// Writes a template by the compiled or the general expansion: expanded
// first, so that a template with nothing to write (all its words emptied)
// takes no sequence number.
[[gnu::noinline]] static void cnc_expandtemplate(int position, const cnc_compiled *t)
{
    char block[cnc_blockmax];
    int len = t ? cnc_expandcompiled(*t, block) : -1;
    if (len < 0) {
        cnc_expand(position, block, sizeof(block));
        len = (int)strlen(block);
    }
    const char *p = block;
    int eob = 0, n;
    while ((n = cnc_separator(p, &eob)) > 0)
        p += n;
    if (!*p)
        return;
    cnc_numberline();
    cnc_normalise(p, len - (int32_t)(p - block));
}

static void cnc_template(int position)
{
    const cnc_compiled *t = nullptr;
    if (position >= cnc_templatefirst && position <= cnc_templatelast && cnc_templates[position - cnc_templatefirst].ok)
        t = &cnc_templates[position - cnc_templatefirst];
    if (t && t->fused && cnc_writefused(*t, nullptr, 0))
        return;
    cnc_expandtemplate(position, t);
}

// Writes the template of a move whose new number words are words[k] for
// the bits k of mask: straight from the numbers where the fused writer
// can, else set as words first and written as any template.
static void cnc_movetemplate(int position, const cnc_newword *words, uint32_t mask)
{
    const cnc_compiled &t = cnc_templates[position - cnc_templatefirst];
    if (t.ok && t.fused && cnc_writefused(t, words, mask))
        return;
    cnc_keepwords(words, mask, 0);
    cnc_template(position);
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
    int postunits = cnc_int(cnc_units) + 1;
    c.unitfactor = units == postunits ? 1.0f : units < postunits ? 25.4f : 1.0f / 25.4f;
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
    memset(cnc_sepstart, 0, sizeof(cnc_sepstart));
    cnc_sepstart[(unsigned char)c.delimiter[0]] = c.delimiterlen > 0;
    cnc_sepstart[(unsigned char)c.endofblock[0]] |= c.endofblocklen > 0;
    memset(cnc_sepclass, 0, sizeof(cnc_sepclass));
    cnc_sepclass[0] = cnc_sepstop;
    cnc_sepclass['['] = cnc_sepclass['\\'] = cnc_seprefused;
    cnc_sepclass[(unsigned char)c.delimiter[0]] |= c.delimiterlen == 1 ? cnc_sepdelimiter : 0;
    cnc_sepclass[(unsigned char)c.endofblock[0]] |= c.endofblocklen == 1 ? cnc_sepend : 0;
    cnc_runbyte[0] = 0;
    cnc_runbyte[cnc_sepdelimiter] = c.delimiter[0];
    cnc_runbyte[cnc_sepend] = cnc_runbyte[cnc_sepdelimiter | cnc_sepend] = c.endofblock[0];
    cnc_delimiterrun = c.delimiterlen ? cnc_sepclass[(unsigned char)c.delimiter[0]] & (cnc_sepdelimiter | cnc_sepend) : 0;
    for (int k = cnc_toolvar; k <= cnc_rvar; k++)
        cnc_empty(k);
    for (cnc_axis &axis : cnc_axes)
        axis.valid = 0;
    const var_variable &prefix = cnc_var(cnc_sequenceprefix);
    cnc_seqprefixlen = -1;
    if ((prefix.type != var_text || !strpbrk(prefix.text, "[\\")) &&
        var_writevalue(postvars[cnc_sequenceprefix], c.decimals, cnc_seqprefix, sizeof(cnc_seqprefix)))
        cnc_seqprefixlen = (int)strlen(cnc_seqprefix);
    int digits = cnc_int(cnc_sequencedigits);
    cnc_seqwidth = digits > 20 ? 20 : digits > 0 ? digits : 0;
    cnc_seqstep = cnc_int(cnc_sequenceinc);
    for (int k = cnc_registerx; k <= cnc_registertool; k++) {
        const var_variable &reg = cnc_var(k);
        cnc_wordprefix &prefix = cnc_prefixes[k - cnc_registerx];
        size_t registerlen = strnlen(reg.text, var_valuemax);
        prefix.length = -1;
        prefix.direct = 0;
        if (reg.type != var_text || c.delimiterlen + registerlen > cnc_prefixmax)
            continue;
        memset(prefix.text, 0, sizeof(prefix.text));
        memcpy(prefix.text, c.delimiter, c.delimiterlen);
        memcpy(prefix.text + c.delimiterlen, reg.text, registerlen);
        prefix.length = (int)(c.delimiterlen + registerlen);
        memset(prefix.word, 0, sizeof(prefix.word));
        memcpy(prefix.word, reg.text, registerlen);
        prefix.registerlen = (int)registerlen;
        prefix.direct = c.delimiterlen <= 1 && c.endofblocklen == 1;
        for (size_t i = 0; i < registerlen; i++)
            prefix.direct = prefix.direct && !cnc_sepclass[(unsigned char)reg.text[i]];
        for (const char *n = "0123456789.-+"; *n; n++)
            prefix.direct = prefix.direct && !cnc_sepclass[(unsigned char)*n];
    }
}

static void cnc_setnumber(int position, float value)
{
    var_variable &v = cnc_var(position);
    v.type = var_numbers;
    v.count = 1;
    v.numbers[0] = value;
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

int cnc_begin(const char *postname, int units)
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

    cncout.text = (char *)sys_malloc(cnc_startcapacity);
    if (!cncout.text) {
        sys_error("cnc_begin: failed to allocate output buffer!");
        return 0;
    }
    cncout.capacity = cnc_startcapacity;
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
    if (cncout.failure)
        sys_error("cnc_end: %s not written: %s", path, cncout.failure);
    else
        written = file_writeall(path, cncout.text, cncout.length);
    sys_free(cncout.text);
    cncout.text = nullptr;
    cnc_seqprefixlen = -1;
    cncout.length = 0;
    cncout.capacity = 0;
    var_expandhook = nullptr;
    return written;
}

// Whether the variable at a position holds a number (the others hold text).
static int cnc_isnumber(int position)
{
    return position == cnc_version || (position >= cnc_userelative && position <= cnc_usecomments) ||
           position == cnc_usesequence || position == cnc_sequencecomments ||
           (position >= cnc_sequencedigits && position <= cnc_sequenceinc) ||
           (position >= cnc_useplus && position <= 48);
}

// The first reason the loaded post cannot write a program controllers
// read, into why; 1 when there is none.
static int cnc_checkpost(char *why, int cap)
{
    for (int i = 0; i < cnc_postvarcount; i++) {
        const var_variable &v = cnc_var(i);
        if (cnc_isnumber(i) && (v.type != var_numbers || v.count < 1 || !std::isfinite(v.numbers[0]))) {
            snprintf(why, cap, "\"%s\" must be a number", cnc_postvarnames[i]);
            return 0;
        }
    }
    static const int required[] = {cnc_rapidblock, cnc_linearblock, cnc_coderapid, cnc_codelinear, cnc_endofblock,
                                   cnc_registerx, cnc_registerx + 1, cnc_registerx + 2, cnc_registerfeed};
    for (int position : required) {
        const var_variable &v = cnc_var(position);
        if (v.type == var_none || (v.type == var_text && v.count == 0)) {
            snprintf(why, cap, "\"%s\" is not set", cnc_postvarnames[position]);
            return 0;
        }
    }
    struct range {
        int position;
        float low, high;
        const char *rule;
    };
    static const range ranges[] = {
        {cnc_units, 0, 1, "must be 0 (inches) or 1 (metric)"},
        {cnc_motiondecimals, 0, 6, "must be 0 to 6"},
        {cnc_feeddecimals, 0, 6, "must be 0 to 6"},
        {cnc_speeddecimals, 0, 6, "must be 0 to 6"},
    };
    for (const range &r : ranges) {
        float value = cnc_num(r.position);
        if (value < r.low || value > r.high || (r.position == cnc_units && value != floorf(value))) {
            snprintf(why, cap, "\"%s\" %s", cnc_postvarnames[r.position], r.rule);
            return 0;
        }
    }
    for (int a = 0; a < 3; a++)
        if (cnc_num(cnc_motionscalex + a) == 0) {
            snprintf(why, cap, "\"%s\" must not be 0", cnc_postvarnames[cnc_motionscalex + a]);
            return 0;
        }
    if (!(cnc_num(cnc_feedmax) > 0) || cnc_num(cnc_feedmax) < cnc_num(cnc_feedmin)) {
        snprintf(why, cap, "\"FeedMax\" must be above 0 and not below \"FeedMin\"");
        return 0;
    }
    if (cnc_num(cnc_usespindle) != 0 && !(cnc_num(cnc_speedmax) > 0)) {
        snprintf(why, cap, "\"SpeedMax\" must be above 0 when \"UseSpindle\" is set");
        return 0;
    }
    // Every template the engine writes expands, without the output hook.
    static const int templates[] = {
        cnc_commentbegin, cnc_commentend, cnc_sequenceprefix, cnc_delimiter, cnc_endofblock, cnc_coderapid,
        cnc_codelinear, cnc_codexyplane, cnc_codeinches, cnc_codemetric, cnc_codeabsolute, cnc_coderelative,
        cnc_registerx, cnc_registerx + 1, cnc_registerx + 2, cnc_registerspeed, cnc_registerfeed, cnc_registertool,
        cnc_prefixblock, cnc_postfixblock, cnc_toolchangeblock, cnc_spindlecwblock, cnc_spindleccwblock,
        cnc_spindleoffblock, cnc_coolantmistblock, cnc_coolantfloodblock, cnc_coolantoffblock, cnc_rapidblock,
        cnc_linearblock};
    void (*hook)(int) = var_expandhook;
    var_expandhook = nullptr;
    char out[cnc_blockmax];
    int ok = 1;
    for (int position : templates)
        if (!var_writevalue(postvars[position], 4, out, sizeof(out))) {
            snprintf(why, cap, "\"%s\" does not expand: %s", cnc_postvarnames[position], var_errortext);
            ok = 0;
            break;
        } else if (position == cnc_endofblock && !strchr(out, '\n')) {
            snprintf(why, cap, "\"EndOfBlock\" must end a line");
            ok = 0;
            break;
        }
    var_expandhook = hook;
    return ok;
}

int cnc_loadpost()
{
    if (cncout.text) {
        sys_error("cnc_loadpost: a program is being written");
        return 0;
    }
    for (int i = 0; i < cnc_postvarcount; i++) {
        if (postvars[i] < 0 || postvars[i] >= var_count) {
            sys_error("cnc_loadpost: post-processor variables are not registered");
            return 0;
        }
        if (cnc_isnumber(i))
            cnc_setnumber(i, 0);
        else
            cnc_empty(i);
    }
    const char *path = cfg_gettext(cfg_postpath);
    if (!script_run()) {
        sys_error("cnc_loadpost: unable to run post-processor\nPost: %.511s", path);
        return 0;
    }
    char why[var_errormax + 128];
    if (!cnc_checkpost(why, sizeof(why))) {
        sys_error("cnc_loadpost: %s\nPost: %.511s", why, path);
        return 0;
    }
    return 1;
}
