// Number words: a register and a value in the post's decimals, sign and
// trailing zeroes, written digit pair by digit pair with the text the
// variable table's number format gives, and each register's word prefix,
// taken once per program. The template writer puts these straight into
// the moves' blocks.
#include "cam/cncword.h"

#include "cam/cnc.h"
#include "sys/var.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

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
int cnc_formatnumber(const cnc_number &w, int plus, char *out)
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
cnc_wordprefix cnc_prefixes[cnc_registertool - cnc_registerx + 1];


// A number word: Delimiter, register, then the value with the post's sign
// rule, in fixed point.
void cnc_setword(int position, const cnc_number &w)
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

void cnc_resetwords(const uint8_t sepclass[256])
{
    const cnc_state &c = cncout;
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
            prefix.direct = prefix.direct && !sepclass[(unsigned char)reg.text[i]];
        for (const char *n = "0123456789.-+"; *n; n++)
            prefix.direct = prefix.direct && !sepclass[(unsigned char)*n];
    }
}
