// The memory account: what the open project holds, table by table (layer
// rasters and their depth maps, the canvas, the simulation images, the
// toolpaths, the contours, the undo ring, the allocator's kept blocks), against the heap
// and the resident size of the process, logged as one line.
#pragma once
#include <cstdint>

struct project_memrecord {
    uint64_t layers;     // raster-layers' images
    uint64_t depths;     // the layers' depth maps in canvas space
    uint64_t canvas;     // the composed canvas and its companions
    uint64_t simulation; // the operations' simulation images
    uint64_t images;     // every other image of the image table
    uint64_t toolpaths;  // the toolpath slots' blocks
    uint64_t contours;   // the live contours: operations' working contours, generators' scratch
    uint64_t undo;       // the undo ring's blobs
    uint64_t program;    // the program's own tables (fonts, text objects, draw arrays), made at start-up
    uint64_t heap;       // the allocator's live bytes, all of the above included
    uint64_t kept;       // freed blocks the allocator keeps for reuse
    uint64_t resident;   // the process's resident memory, 0 when unknown
};

// Fills the record from the tables; on the main thread, with no job
// replacing the layers or the toolpaths.
void project_memtake(project_memrecord *r);

// Takes what the heap holds beyond the project's tables once start-up is
// done, before a project opens: the program's own tables, which live until
// the quit and are counted as such in every account after.
void project_memtakeprogram();

// Logs the account, "memory (<when>): ..." in megabytes.
void project_memaccount(const char *when);
