// Sweep Paths, drawn in the paths-edit panel's place while the sweep's rail
// count is not negative: rails and profiles from the selected curves, and
// "Generate", which queues the sweep's layer generator.
#pragma once

struct path;

// "Use Selection as Rails": the selected curves of p, at most 2.
int pathgen_userails(const path *p);
// "Add Selection to Profiles": 1, or 0 (box) when a selected curve is
// closed or the list would pass its 16 profiles; nothing is added then.
int pathgen_addprofiles(const path *p);
// "Generate": 1 when "genpathsweep" was queued, else 0 with the reason.
int pathgen_sweepgenerate();
void pathgen_sweeppanel();
