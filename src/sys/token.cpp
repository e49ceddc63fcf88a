// The tokenizer: words, quoted strings, hexadecimal and decimal numbers,
// vectors between apostrophes, @addresses with an optional port, "//"
// comments and punctuation. Every token is cut to the scanner record's fixed
// sizes, so no input length writes past its text or values.
#include "sys/token.h"

#include "sys/log.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char token_punctuation[] = "!@#$%^&*()-_=+[{]}|\\;:'\",<.>?/~`";

static bool token_isletter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

static bool token_isdigit(char c)
{
    return c >= '0' && c <= '9';
}

static int token_hexvalue(char c)
{
    if (token_isdigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A decimal number starts with a digit, or with "-" or "." before a digit.
static bool token_startsnumber(const char *p)
{
    return token_isdigit(p[0]) || ((p[0] == '-' || p[0] == '.') && token_isdigit(p[1]));
}

void token_error(token_scanner *s, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(s->text, sizeof(s->text), format, args);
    va_end(args);
}

// Passes one line end at p (CR, LF, CR LF or LF CR) and counts it.
static const char *token_lineend(token_scanner *s, const char *p)
{
    char first = *p++;
    if ((*p == '\r' || *p == '\n') && *p != first)
        p++;
    s->line++;
    return p;
}

const char *token_skipblank(token_scanner *s, const char *p)
{
    for (;;) {
        if (*p == ' ' || *p == '\t')
            p++;
        else if (*p == '\r' || *p == '\n')
            p = token_lineend(s, p);
        else
            return p;
    }
}

// Copies one character into s->text unless it is full; returns the new
// length. Long words and strings are cut rather than refused so the scan
// still ends where the token ends.
static int token_put(token_scanner *s, int n, char c)
{
    if (n < token_textmax - 1)
        s->text[n++] = c;
    return n;
}

static void token_endtext(token_scanner *s, int n, const char *start, const char *end, const char *what)
{
    s->text[n] = 0;
    s->count = n;
    if (end - start > n)
        sys_log("token_next: %s of %d characters cut to %d (line:%d)", what, (int)(end - start), n,
                s->line);
}

static const char *token_word(token_scanner *s, const char *p)
{
    const char *start = p;
    int n = 0;
    while (token_isletter(*p) || token_isdigit(*p) || *p == '+' || *p == '-' || *p == '.' || *p == '_')
        n = token_put(s, n, *p++);
    s->kind = token_kindword;
    token_endtext(s, n, start, p, "word");
    return p;
}

// A string runs to the next double quote, line ends included; it has no
// escapes. An unterminated string leaves the whole error message in
// s->text so the script's error box can show it.
static const char *token_string(token_scanner *s, const char *p)
{
    const char *open = p++;
    const char *start = p;
    int n = 0;
    while (*p && *p != '"')
        n = token_put(s, n, *p++);
    if (!*p) {
        token_error(s, "Expected double-quote ending string: \"%s\"", open);
        s->count = -1;
        s->kind = token_kinderror;
        return p;
    }
    s->kind = token_kindword;
    token_endtext(s, n, start, p, "string");
    return p + 1;
}

// After "0x": the value accumulates in 32 bits, so more than eight digits
// keep the low bits.
static const char *token_hex(token_scanner *s, const char *p)
{
    uint32_t v = 0;
    for (p += 2; token_hexvalue(*p) >= 0; p++)
        v = v * 16 + (uint32_t)token_hexvalue(*p);
    s->kind = token_kindnumber;
    s->count = 1;
    s->integer = (int32_t)v;
    s->values[0] = (float)v;
    return p;
}

static const char *token_vector(token_scanner *s, const char *p)
{
    s->kind = token_kindnumber;
    for (;;) {
        const char *bad = nullptr;
        if (!token_startsnumber(p))
            bad = "Bad vector format.";
        else if (s->count == token_vectormax)
            bad = "Vector holds more than 4 values.";
        if (bad) {
            token_error(s, "%s", bad);
            s->count = -1;
            s->kind = token_kinderror;
            return p;
        }
        p = token_number(s, p, &s->values[s->count++]);
        p = token_skipblank(s, p);
        if (*p == '\'')
            return p + 1;
    }
}

// The optional ":port" after a complete address; the port goes into the
// 16-bit field after the octets and counts as a fifth component.
static const char *token_port(token_scanner *s, const char *p)
{
    if (*p != ':') {
        s->count = 4;
        return p;
    }
    p++;
    if (!token_isdigit(*p)) {
        token_error(s, "Numeric port number expected, encountered: '%c'", *p);
        s->count = -1;
        s->kind = token_kinderror;
        return p;
    }
    int port = 0;
    for (; token_isdigit(*p); p++)
        port = port > 65535 ? port : port * 10 + (*p - '0');
    if (port > 65535) {
        token_error(s, "Port number exceeds 65535.");
        s->count = -1;
        s->kind = token_kinderror;
        return p;
    }
    uint16_t field = (uint16_t)port;
    memcpy(s->text + 4, &field, sizeof(field));
    s->count = 5;
    return p;
}

// "@" and four dotted octets. An octet above 255 makes the address invalid
// instead of wrapping into a different host.
static const char *token_address(token_scanner *s, const char *p)
{
    const char *at = p++;
    int octets[4] = {0, 0, 0, 0};
    int dots = 0;
    s->kind = token_kindaddress;
    for (;; p++) {
        if (token_isdigit(*p)) {
            int &o = octets[dots];
            o = o > 255 ? o : o * 10 + (*p - '0');
        } else if (*p == '.') {
            s->count = ++dots;
            if (dots == 4) {
                token_error(s, "Address has too many octets.");
                s->count = 0;
                return p + 1;
            }
        } else {
            break;
        }
    }
    bool inrange = octets[0] < 256 && octets[1] < 256 && octets[2] < 256 && octets[3] < 256;
    if (dots != 3 || octets[3] == 0 || !inrange) {
        token_error(s, "Invalid address format: \"%s\"", at);
        s->count = 0;
        return p;
    }
    for (int i = 0; i < 4; i++)
        s->text[i] = (char)octets[i];
    memset(s->text + 4, 0, 2);
    return token_port(s, p);
}

static const char *token_comment(token_scanner *s, const char *p)
{
    while (*p && *p != '\r' && *p != '\n')
        p++;
    return *p ? token_lineend(s, p) : p;
}

const char *token_next(token_scanner *s, const char *p)
{
    for (;;) {
        p = token_skipblank(s, p);
        s->kind = token_kindend;
        s->count = 0;
        char c = *p;
        if (token_isletter(c))
            return token_word(s, p);
        if (c == '"')
            return token_string(s, p);
        if (c == '0' && p[1] == 'x' && token_hexvalue(p[2]) >= 0)
            return token_hex(s, p);
        if (token_startsnumber(p)) {
            s->kind = token_kindnumber;
            s->count = 1;
            return token_number(s, p, &s->values[0]);
        }
        if (c == '\'' && token_startsnumber(p + 1))
            return token_vector(s, p + 1);
        if (c == '@' && token_isdigit(p[1]))
            return token_address(s, p);
        if (c == '/' && p[1] == '/' && s->comments) {
            p = token_comment(s, p);
            continue;
        }
        if (!c)
            return p;
        if (strchr(token_punctuation, c)) {
            s->kind = token_kindpunct;
            s->count = 1;
            s->text[0] = c;
            s->text[1] = 0;
            return p + 1;
        }
        // The message also goes into s->text so a caller's report names
        // the character.
        s->kind = token_kinderror;
        token_error(s, "unknown token char \"%c\" (line:%d)", c, s->line);
        sys_log("%s", s->text);
        return p;
    }
}

// The end of the decimal number at p as the C library's strtod reads one:
// an optional "-" or "+", digits with an optional point and more digits
// (at least one digit in all), then an optional exponent, "e" or "E" with
// an optional sign and at least one digit ("1e2", "1.0E7", "2e-3"). p
// itself when no number starts there.
static const char *token_numberend(const char *p)
{
    const char *start = p;
    p += *p == '-' || *p == '+';
    const char *digits = p;
    while (token_isdigit(*p))
        p++;
    bool any = p > digits;
    if (*p == '.') {
        const char *fraction = ++p;
        while (token_isdigit(*p))
            p++;
        any |= p > fraction;
    }
    if (!any)
        return start;
    if (*p == 'e' || *p == 'E') {
        const char *e = p + 1;
        e += *e == '+' || *e == '-';
        if (token_isdigit(*e)) {
            while (token_isdigit(*e))
                e++;
            p = e;
        }
    }
    return p;
}

// The value of the number text start..end as the C library reads it in the
// C locale, whatever locale the desktop set: past the range of a double it
// is infinite, below it zero, each with its sign.
static double token_convert(const char *start, const char *end)
{
    const bool negative = *start == '-';
    start += *start == '-' || *start == '+';
    double v = 0;
    const std::from_chars_result r = std::from_chars(start, end, v);
    if (r.ec == std::errc::result_out_of_range) {
        // Where the first significant digit stands, with the exponent,
        // tells an overflow from an underflow.
        const char *p = start, *point = nullptr, *first = nullptr;
        for (; p < end && *p != 'e' && *p != 'E'; p++) {
            if (*p == '.')
                point = p;
            else if (!first && *p != '0')
                first = p;
        }
        point = point ? point : p;
        const long place = !first ? 0 : first < point ? point - first : -(first - point - 1);
        const long exponent = p < end ? std::clamp(std::strtol(p + 1, nullptr, 10), -100000L, 100000L) : 0;
        v = first && place + exponent > 0 ? HUGE_VAL : 0.0;
    }
    return negative ? -v : v;
}

const char *token_number(token_scanner *s, const char *p, float *dest)
{
    const char *end = token_numberend(p);
    const double v = token_convert(p, end);
    bool dot = false;
    for (const char *c = p; c < end && *c != 'e' && *c != 'E'; c++)
        dot |= *c == '.';
    // The integer part with its sign, held at the 32-bit range.
    const double whole = std::trunc(v);
    s->integer = whole >= 2147483647.0 ? INT32_MAX : whole <= -2147483647.0 ? -INT32_MAX : (int32_t)whole;
    s->isfloat = dot;
    // Past the float range is infinite, as the cast would make it.
    *dest = std::fabs(v) <= FLT_MAX ? (float)v : v < 0 ? -INFINITY : INFINITY;
    return end;
}

bool token_wholenumber(const char *text, double *value)
{
    while (*text == ' ' || *text == '\t')
        text++;
    const char *end = token_numberend(text);
    if (end == text)
        return false;
    const double v = token_convert(text, end);
    while (*end == ' ' || *end == '\t')
        end++;
    if (*end)
        return false;
    *value = v;
    return true;
}
