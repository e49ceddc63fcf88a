// What a rest pass weighs, by the run-time estimate's own figures. Where
// the rest surface leaves a stretch of a row or ring clean, the clip skips
// the stretch only where cutting on across it at the feed takes longer
// than the retract, the traverse and the entry that parting the row there
// adds: every clip of a rest pass goes through con_sampleimage with this
// rule. A line generator then weighs each level whole, as the compile
// makes it: the stretch rule sees neither the ramp the ordering lays on the
// piece it leads into nor the links of the plain rows that the dropped
// ends of a row lose.
#pragma once
#include "cam/generate.h"
#include "geom/drape.h"

#include <cstdint>
#include <functional>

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

// The estimate's seconds for the entries of slot's sorted order from from
// on, walked as toolpath_compile enters and cuts them (from where the path
// before from ends) and timed as toolpath_eta times the moves, at g's
// rates and rapid height; without the last retract, which every pass makes.
double cam_restetasorted(const cam_gen *g, uint32_t from);

// One level of a line generator's rest pass. emit adds the pieces it is
// given to g's slot as paths and orders them from pos, which it may move
// (the run's last end). The level's rest pieces are kept where the compile
// times them no longer than the level's plain pieces emitted the same way
// from the same pos; else the plain pieces are the level's. Both are
// emitted into the slot and timed (cam_restetasorted); the one not kept is
// taken out again, with pos as it was. A contour of no polylines emits
// nothing.
void cam_restlevel(const cam_gen *g, const contour *rest, const contour *plain, float zprev, float pos[3],
                   const std::function<void(const contour *k)> &emit);
