// Features of the canvas narrower than the cutter: hollows under the top of
// an operation's cuts that no disc of the cutter's width fits into and that
// no cut of the run goes down into. Generators leave them uncut without a
// path to say so; the generator frame counts them and tells the user.
#pragma once

struct cam_gen;

// How many such features the run of g leaves uncut: 4-connected regions of
// the reference below level (a height of the field, 0..1), whose widest
// inscribed disc is narrower than the cutter and under which no move of the
// slot (none before the claim) reaches below the top of the cuts (z0). 0
// when a scratch buffer cannot be had (logged).
int cam_narrowfeatures(const cam_gen *g, float level);
