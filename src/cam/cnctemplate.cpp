// The program's text buffer and what every block goes through on its way
// in: the separator normaliser and the line numbers; and the post's block
// templates, compiled once per program into literal runs and run-time words
// and expanded from them, the moves' blocks in one fused pass.
#include "cam/cnctemplate.h"

#include "cam/cnc.h"
#include "cam/cncword.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "sys/var.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

void *(*cnc_realloc)(void *block, int32_t size) = sys_realloc;

// Marks the open program as having lost text; the first reason is kept, as
// everything after it follows from it. Only logged: whoever opened the
// program tells the user once, with this reason (cncout.failure).
void cnc_fail(const char *caller, const char *why, int64_t size)
{
    if (cncout.failure)
        return;
    cncout.failure = why;
    if (size > 0)
        sys_log("%s: %s (%lld bytes): the program will not be written", caller, why, (long long)size);
    else
        sys_log("%s: %s: the program will not be written", caller, why);
}

int cnc_flush()
{
    if (!cncout.stream || cncout.failure)
        return 0;
    if (cncout.streamed + cncout.length > 0x7fffffff) {
        cnc_fail("cnc_reserve", "the program would exceed 2 GB", cncout.streamed + cncout.length);
        return 0;
    }
    if (fwrite(cncout.text, 1, (size_t)cncout.length, cncout.stream) != (size_t)cncout.length) {
        // The system's words (a full disk, a file too large) are the reason
        // the user needs; the text lives until the next failed write.
        static char why[160];
        snprintf(why, sizeof(why), "the program could not be written to its file (%s)", strerror(errno));
        cnc_fail("cnc_reserve", why, cncout.length);
        return 0;
    }
    cncout.streamed += cncout.length;
    cncout.length = 0;
    cncout.text[0] = 0;
    return 1;
}

// Makes room for n more bytes and a terminator; a failed growth leaves the
// text as it was and marks the program failed. Once failed, nothing more is
// appended: the text after a hole is of no use. A program written to its
// file hands the text on to it instead of growing: only the block being
// written is ever in the buffer.
int cnc_reserve(int32_t n)
{
    if (!cncout.text || cncout.failure)
        return 0;
    if (cncout.length + n < cncout.capacity)
        return 1;
    if (cncout.stream) {
        if (n >= cncout.capacity) {
            cnc_fail("cnc_reserve", "a block is longer than the output buffer", n);
            return 0;
        }
        return cnc_flush();
    }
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

void cnc_append(const char *s, int n)
{
    if (n <= 0 || !cnc_reserve(n))
        return;
    memcpy(cncout.text + cncout.length, s, n);
    cncout.length += n;
    cncout.text[cncout.length] = 0;
}

// Whether a byte can begin a Delimiter or an EndOfBlock; set by
// cnc_resetseparators, so that the normaliser compares separators only
// where one can start instead of at every byte of the program.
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
void cnc_normalise(const char *text, int32_t length)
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

// The sequence numbers' prefix, width and step, the same for every number
// of a program: taken once by cnc_resetsequence where the prefix names no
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

void cnc_resetsequence(int decimals)
{
    const var_variable &prefix = cnc_var(cnc_sequenceprefix);
    cnc_seqprefixlen = -1;
    if ((prefix.type != var_text || !strpbrk(prefix.text, "[\\")) &&
        var_writevalue(postvars[cnc_sequenceprefix], decimals, cnc_seqprefix, sizeof(cnc_seqprefix)))
        cnc_seqprefixlen = (int)strlen(cnc_seqprefix);
    int digits = cnc_int(cnc_sequencedigits);
    cnc_seqwidth = digits > 20 ? 20 : digits > 0 ? digits : 0;
    cnc_seqstep = cnc_int(cnc_sequenceinc);
}

void cnc_endsequence()
{
    cnc_seqprefixlen = -1;
}

// Writes the numbered prefix of a line ("N0010 " with numbering on) and
// moves CNC_SEQUENCE on to the next number.
void cnc_numberline()
{
    if (cncout.sequence < 0)
        return;
    cnc_append(cnc_var(cnc_seqvar).text, cnc_var(cnc_seqvar).count);
    cnc_append(cncout.delimiter, cncout.delimiterlen);
    cnc_sequence();
}

// Set per program by cnc_resetseparators; read by the fused writer and by
// cnc_resetwords, which keeps off it the registers it would split.
uint8_t cnc_sepclass[256];
// The byte a run of separators becomes, by the classes the run held; and
// the classes a word's Delimiter adds to a run (none without a Delimiter).
static char cnc_runbyte[4];
static int cnc_delimiterrun;

void cnc_resetseparators(const cnc_state &c)
{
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
}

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

// Mirrors var_writevalue's walk (chain, depth, references followed,
// escapes) over one variable; 0 where that walk would fail or the tables
// are full.
static int cnc_compilevar(int index, int *chain, int depth, int *references)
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
    const var_variable &v = var_slots()[index];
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
            if (named < 0 || ++*references > var_maxreferences || !cnc_compilevar(named, chain, depth + 1, references))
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

void cnc_compiletemplates()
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
        int references = 0;
        t.ok = prefixplain && cnc_compilevar(postvars[position], chain, 0, &references);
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
    const var_variable *slots = var_slots();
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
        const var_variable &v = slots[part.variable];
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

void cnc_template(int position)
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
void cnc_movetemplate(int position, const cnc_newword *words, uint32_t mask)
{
    const cnc_compiled &t = cnc_templates[position - cnc_templatefirst];
    if (t.ok && t.fused && cnc_writefused(t, words, mask))
        return;
    cnc_keepwords(words, mask, 0);
    cnc_template(position);
}
