// The sweep settings the panel edits on the main thread, and their two
// meetings with the job: the copy a generation takes at its queue, and the
// take of what the job worked out, in the frame that takes its layer.
#include "project/pathsweep.h"

#include "geom/path.h"
#include "geom/pathsel.h"
#include "project/project.h"
#include "sys/log.h"
#include "sys/mem.h"

#include <algorithm>
#include <cstring>

// Starts negative: no sweep is set up until the panel sets a rail count.
int32_t pathsweep_numrails = -1;
int32_t pathsweep_rails[2] = {-1, -1};
int32_t pathsweep_railreversed[2] = {0, 0};
int32_t pathsweep_numprofiles = 0;
int32_t pathsweep_profiles[pathsweep_maxprofiles] = {};
// Indexed [rail][profile], so each row moves with its rail and each column with its profile when a
// curve is forgotten.
float pathsweep_positions[2][pathsweep_maxprofiles] = {};
// Set to 1 by pathsweep_removecurve and pathsweep_take; nothing in this file clears it.
uint32_t pathsweep_changed = 0;
int32_t pathsweep_smooth = 1;

void pathsweep_removecurve(path *p, int c)
{
    // The rail and profile lists are only touched while a sweep is set up; the curve is removed
    // either way.
    if (pathsweep_numrails >= 0) {
        // Walking down from the end means the entries shifted down over a removed one have already
        // been checked, so every occurrence of c goes. Example: rails {3, 5}, c = 3: rails[0]
        // becomes 5, its reversal flag and positions row move with it, and numrails drops to 1.
        for (int r = pathsweep_numrails - 1; r >= 0; r--) {
            if (pathsweep_rails[r] != c)
                continue;
            for (int k = r; k + 1 < pathsweep_numrails; k++) {
                pathsweep_rails[k] = pathsweep_rails[k + 1];
                pathsweep_railreversed[k] = pathsweep_railreversed[k + 1];
                memcpy(pathsweep_positions[k], pathsweep_positions[k + 1], sizeof(pathsweep_positions[k]));
            }
            pathsweep_numrails--;
            pathsweep_changed = 1;
        }
        for (int i = pathsweep_numprofiles - 1; i >= 0; i--) {
            if (pathsweep_profiles[i] != c)
                continue;
            for (int k = i; k + 1 < pathsweep_numprofiles; k++) {
                pathsweep_profiles[k] = pathsweep_profiles[k + 1];
                // Each remaining rail's position for a profile follows that profile down one
                // column; r < 2 keeps the index inside the two rows.
                for (int r = 0; r < pathsweep_numrails && r < 2; r++)
                    pathsweep_positions[r][k] = pathsweep_positions[r][k + 1];
            }
            pathsweep_numprofiles--;
            pathsweep_changed = 1;
        }
    }
    // The sweep settings are updated before the curve leaves the path, then the project is marked
    // changed.
    path_deselectcurve(p, c);
    path_removecurve(p, c);
    project_markchanged();
}

pathsweep_job *pathsweep_copy(int slot)
{
    // Only a used paths-layer slot holding a path can be copied.
    if (slot < 0 || slot >= project_maxlayers || project.layers[slot].type != layer_paths ||
        !project.layers[slot].data.pth) {
        sys_log("pathsweep_copy: layer %d is not a paths-layer", slot);
        return nullptr;
    }
    const project_layer &l = project.layers[slot];
    auto *job = (pathsweep_job *)sys_malloc(sizeof(pathsweep_job));
    // The path is copied only once the job block exists, so either failure ends in the same
    // cleanup.
    path *copy = job ? path_copy(l.data.pth) : nullptr;
    if (!copy) {
        sys_log("pathsweep_copy: no memory for the sweep's copy of layer %d", slot);
        sys_free(job);
        return nullptr;
    }
    pathsweep_settings &set = job->set;
    // A snapshot of the panel's settings: the job reads only this copy while the main thread goes
    // on editing the globals.
    set.numrails = pathsweep_numrails;
    memcpy(set.rails, pathsweep_rails, sizeof(set.rails));
    memcpy(set.railreversed, pathsweep_railreversed, sizeof(set.railreversed));
    set.numprofiles = pathsweep_numprofiles;
    memcpy(set.profiles, pathsweep_profiles, sizeof(set.profiles));
    memcpy(set.positions, pathsweep_positions, sizeof(set.positions));
    set.smooth = pathsweep_smooth;
    job->pth = copy;
    job->layer = l;
    // The job's record keeps the layer's frame but none of its pointers, so nothing in it reaches
    // the project's path or depth; the job works on its own path copy.
    job->layer.data.pth = nullptr;
    job->layer.depth = nullptr;
    // A new generation is about to be queued, so an outcome left by an earlier one is no longer
    // taken.
    pathsweep_worked.ready = 0;
    return job;
}

void pathsweep_take()
{
    pathsweep_outcome &o = pathsweep_worked;
    if (!o.ready)
        return;
    o.ready = 0;
    const pathsweep_settings &q = o.queued;
    // Counts are clamped the way the job clamps them, so the memcmp lengths stay inside the
    // arrays.
    const int rails = q.numrails == 1 || q.numrails == 2 ? q.numrails : 0;
    const int profiles = std::min(std::max(q.numprofiles, 0), pathsweep_maxprofiles);
    // Any change in the counts or in the chosen curves since the queue means the worked positions
    // belong to another setup and are dropped.
    if (pathsweep_numrails != q.numrails || pathsweep_numprofiles != q.numprofiles ||
        memcmp(pathsweep_rails, q.rails, sizeof(q.rails[0]) * rails) != 0 ||
        memcmp(pathsweep_profiles, q.profiles, sizeof(q.profiles[0]) * profiles) != 0)
        return;
    // A position is replaced only where the user left it as queued and the job changed it.
    // Example: queued 1.0, job clamped to 0.9999, current still 1.0: it becomes 0.9999 and
    // pathsweep_changed is set; had the user moved it to 0.5, 0.5 stays.
    for (int r = 0; r < rails; r++)
        for (int k = 0; k < profiles; k++)
            if (pathsweep_positions[r][k] == q.positions[r][k] && o.positions[r][k] != q.positions[r][k]) {
                pathsweep_positions[r][k] = o.positions[r][k];
                pathsweep_changed = 1;
            }
}
