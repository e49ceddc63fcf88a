// The one scanner behind every plain-text format the program reads: scripts,
// variable names, tutorials and imported text files. token_next reads one
// token from a position in a NUL-terminated text and leaves what it found in
// the caller's scanner record. Each scan owns its record: a drawing read on a
// worker and a model, tutorial, post or update reply read by the window at
// the same time share nothing, so there is no scanner state outside the
// records for any thread to reach.
#pragma once
#include <cstdint>

constexpr int token_textmax = 4096; // bytes of the token's text, terminator included
constexpr int token_vectormax = 4;  // values of one vector

// token_scanner kind values.
enum token_kinds : int {
    token_kinderror = -1,
    token_kindend = 0,
    token_kindword = 1,   // word or quoted string
    token_kindnumber = 2, // number or vector
    token_kindaddress = 3,
    token_kindpunct = 5,
};

// One scan's state: the last token read and the scan's own settings. A
// caller makes one per text it reads (its line counter and comment switch
// are that text's) and reads a token before it scans the next.
struct token_scanner {
    int32_t kind = token_kindend;
    // Word or string: its length; number: 1; vector: its values; address:
    // the components read (4 complete, 5 with a port); punctuation: 1; -1
    // after most errors.
    int32_t count = 0;
    // Word or string text; the punctuation character; an address as four
    // octets and a 16-bit port; after an error, the error message.
    char text[token_textmax] = {};
    float values[token_vectormax] = {};
    int32_t integer = 0; // integer part of the last decimal number, or a hex value
    int32_t isfloat = 0; // 1 when the last decimal number had a decimal point
    int32_t line = 1;    // raised by every line end the scanner passes
    int32_t comments = 1; // nonzero: "//" starts a comment
};

extern const char token_punctuation[];

// Skips blank space and comments, reads one token into s and returns the
// position after it. At an unknown character the kind is -1 and the
// position returned is that character's, so the caller must stop rather
// than call again.
const char *token_next(token_scanner *s, const char *pos);
// Reads one decimal number into *dest and returns the position after it:
// as much of the text as the C library's strtod reads as one, in the C
// locale (optional sign, digits, ".", digits, an exponent "e2", "E+7" or
// "e-3"), so "1e2" is 100 and "1.0E7" ten million. The number ends there,
// so "100abc" reads 100 and leaves "abc" for the next token; a caller that
// needs a whole value asks token_wholenumber.
const char *token_number(token_scanner *s, const char *pos, float *dest);
// Whether text, blank space around it aside, is one decimal number as
// token_number reads it, nothing before or after it ("100abc", "100,5",
// "1d2" and "" are not); its value in *value when it is.
bool token_wholenumber(const char *text, double *value);
// Passes spaces, tabs and line ends (CR, LF, CR LF or LF CR, each counted
// once in s->line) and returns the first other position.
const char *token_skipblank(token_scanner *s, const char *pos);
// Formats an error message into s->text.
void token_error(token_scanner *s, const char *format, ...) __attribute__((format(printf, 2, 3)));
