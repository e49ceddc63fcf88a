// The G-code program's text buffer and the post's block templates: what a
// block goes through on its way into the program (separators normalised,
// the line numbered), and the templates compiled once per program and
// expanded from their literal runs and run-time words.
#pragma once
#include "cam/cnc.h"
#include "cam/cncword.h"

#include <cstdint>

// What each byte is to the normaliser when both separators are one byte:
// cnc_sepdelimiter, cnc_sepend or both, else text; in a run-time word also
// cnc_sepstop (its terminator) and cnc_seprefused (the bytes that would have
// its value expanded again). Set by cnc_resetseparators.
constexpr uint8_t cnc_sepdelimiter = 1, cnc_sepend = 2, cnc_sepstop = 4, cnc_seprefused = 8;
extern uint8_t cnc_sepclass[256];

// The number words a move sets are kept as numbers, by run-time position,
// until its block is written, so that the block can take the digits
// straight from them.
using cnc_newword = cnc_number;
constexpr int cnc_runtimecount = cnc_gcodevar - cnc_seqvar + 1;

// The separator tables of the program's Delimiter and EndOfBlock.
void cnc_resetseparators(const cnc_state &c);
// The sequence numbers' prefix, width and step of a new program, and their
// end with the program.
void cnc_resetsequence(int decimals);
void cnc_endsequence();

// Marks the open program as having lost text (the first reason is kept).
void cnc_fail(const char *caller, const char *why, int64_t size);
// Makes room for n more bytes and a terminator: 0 when the program failed.
int cnc_reserve(int32_t n);
// Writes the buffered text of a program opened with its file to the file
// and empties the buffer: 0, the program failed, when it could not.
int cnc_flush();
void cnc_append(const char *s, int n);
// Appends text with runs of separators collapsed, none at its start.
void cnc_normalise(const char *text, int32_t length);
// Writes a line's number and Delimiter when numbering is on.
void cnc_numberline();

// Takes the post's block templates apart for the program being opened.
void cnc_compiletemplates();
// Writes the template at a post-variable position as a block.
void cnc_template(int position);
// Writes the template of a move whose new number words are words[k] for
// the bits k of mask.
void cnc_movetemplate(int position, const cnc_newword *words, uint32_t mask);
