// Number words of the G-code writer: a register and a value in the post's
// decimals, sign and trailing zeroes, formatted as the variable table would
// print them but without its rounding where the steps are known, and each
// register's word prefix, taken once per program.
#pragma once
#include "cam/cncpost.h"

#include <cstdint>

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

// The Delimiter and a register's text, the start of every word of that
// register, taken once per program (cnc_resetwords) for the registers short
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
extern cnc_wordprefix cnc_prefixes[cnc_registertool - cnc_registerx + 1];

// Takes the registers' prefixes for a new program, once its Delimiter and
// EndOfBlock are known; sepclass is the normaliser's class of each byte.
void cnc_resetwords(const uint8_t sepclass[256]);
// The number's text at out, with the post's plus sign when plus is set:
// its length, or -1 where the variable table must format it.
int cnc_formatnumber(const cnc_number &w, int plus, char *out);
// Sets the run-time variable at position to the word: Delimiter, register,
// then the value.
void cnc_setword(int position, const cnc_number &w);
