// Work that finishes on a worker and lands in the project's tables on the
// main thread: a traced path becomes a paths-layer, a generated relief a
// raster-layer, and the undo ring replays one event. Each asks the busy
// table first; while a composition or a save reads the layers the result
// stays in its hand-over (or the request stays asked) for a later frame.
#pragma once

struct path;

// The outcome of a replay request.
enum project_replayresult : int {
    replay_busy = -1, // a job reads or writes the layers: ask again later
    replay_none = 0,  // nothing replayed: the ring's end, or the blob refused (status says which)
    replay_done = 1,
};

// Undoes (redo 0) or redoes one event of the ring. A refused blob leaves
// the project and the ring's position as they were.
project_replayresult project_replay(int redo);

// Takes the finished trace off trace_result and adds it as a paths-layer of
// the shown group: the new slot, -1 when there was none to take, the layer
// table was full (the path is freed) or the table is busy (it stays).
int project_taketraced();

// Takes the finished generator's image off layer_genrequest and adds it as a
// raster-layer placed as the request said, or reports the failure: the new
// slot, -1 otherwise. Both of the generator's flags clear with the outcome;
// while busy, nothing is taken and -1 is returned.
int project_takegenerated();
