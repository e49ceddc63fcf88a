// The layer list's changes of the project's tables: a new layer's slot, a
// layer's copy and removal, its membership of a layer group, its
// visibility and name, a text-layer's size and an edit of a paths-layer's path.
// Each asks the busy table, refuses with a logged line and the status line
// while a job reads the layers, and records one undo event; the panel only
// draws and calls them.
#pragma once

// Copies the layer in slot (its record and its own copy of the data) into
// the slot right after it, with its undo event. The copy joins layer group
// joingroup (0..9) as well, -1 none. The new slot, or -1 (logged, nothing
// changed) when slot holds no layer, its data could not be copied or a job
// reads the layers.
int project_duplicatelayer(int slot, int joingroup);

// Makes the layer in slot a member (member 1) of layer group group (0..9)
// or not (0), with its undo event, and marks it stale. 1, also when it
// already was; 0 (logged, nothing changed) for a slot without a layer, a
// group out of range, or while a job reads the layers.
int project_setlayergroup(int slot, int group, int member);

// Moves the layer in slot one place up the list (up 1: it swaps with the
// layer after it) or down (0: with the one before it), with its undo
// event, and asks for a new canvas when the layer is shown. The slot the
// layer now stands in, or -1 (logged, nothing changed) for a slot without
// a layer, a move past either end of the list, or while a job reads the
// layers.
int project_movelayer(int slot, int up);

// Hides (hidden 1) or shows (0) the layer in slot everywhere, with its undo
// event, and marks it stale. 1, also when it already was; 0 (logged,
// nothing changed) for a slot without a layer or while a job reads the
// layers.
int project_setlayerhidden(int slot, int hidden);

// Names the layer in slot (cut to the record's size), with its undo event
// when the name changes. 1 when named or already so named; 0
// (logged, nothing changed) for a slot without a layer or while a job reads
// the layer records.
int project_renamelayer(int slot, const char *name);

// A free slot for a new layer of type (1..4), placed right after the layer
// in slot above (-1: at the end of the list), for a caller that fills
// it in and records its event. Every new layer takes its slot here: the
// slots above it move up. The slot, or -1 (logged under caller, nothing
// changed) while a job reads the layers or the table is full.
int project_newlayer(int type, int above, const char *caller);

// Removes the layer in slot with its undo event; the layers above move
// down a slot and the editor's selection follows its layer. 1, or 0
// (logged, nothing changed) for a slot without a layer, the layer the
// editor holds, or while a job reads the layers or refreshes a texture by
// slot number.
int project_deletelayer(int slot);

// Gives the text-layer in slot the size of its rendered text, an image of
// width x height pixels, uncropped, and marks it stale (the editor follows
// when it holds the layer). 1 when the size changed; 0 when it already
// fitted, for a slot without a text-layer, a scale that cannot size it, or
// (logged) while a job reads the layers.
int project_fittextlayer(int slot, int width, int height);

struct path;

// Runs work on the path of the paths-layer in slot, which the path editor
// holds, between the layer's undo blobs before and after
// (layer_writepathedit), with one "layer data" event, and marks the layer
// stale. 1; 0 (logged under caller, the reason on the status line, nothing
// changed) for a slot the editor does not hold as a paths-layer, while a
// job reads the layers, or without memory for the blob before.
int project_editpath(int slot, const char *caller, void (*work)(path *, void *), void *context);

// The path of the paths-layer in slot, which the path editor holds, to
// change now: its curves, knots or selection. Null when the editor holds no
// such layer, or while a job reads the paths (busy_pathedit); with a caller
// the refusal is logged under its name and shown on the status line, and
// without one the caller leaves its change for a later frame. The view's
// one way to a path it may write: it reads through a const pointer and
// writes only what this gives it, within the frame that asked.
path *project_pathtochange(int slot, const char *caller);
