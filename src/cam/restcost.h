// What a rest pass weighs where the rest surface leaves a stretch of a row
// or ring clean, by the run-time estimate's own figures: the clip skips the
// stretch only where cutting on across it at the feed takes longer than
// the retract, the traverse and the entry that parting the row there adds.
// Every clip of a rest pass goes through con_sampleimage with this rule.
#pragma once
#include "cam/generate.h"
#include "geom/drape.h"

struct cam_restcost {
    cam_rates rates;
    float safez; // the rapid height
    float top;   // where the level's entry cuts start
    float slope; // descent of a ramp or helix per unit of travel; 0: a plunge
    con_bridge bridge; // the clip's rule, over this record: keep it in place
};

// The rule for the cuts of g's level below zprev, entered as entry says
// (0 plunge, 1 ramp, 2 helix).
void cam_restcostlevel(cam_restcost *c, const cam_gen *g, float zprev, int entry);

