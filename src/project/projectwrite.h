// Building a project file's bytes in a message buffer (projectwrite.cpp);
// projectfile.cpp writes them to disk.
#pragma once
#include <cstdint>
#include <vector>

struct msg_stream;

// The bytes the open project's file needs at least: its header, its
// raster-layers and its toolpaths, the bulk of a large project, so the
// buffer can be had at its size at once instead of grown.
int64_t pf_estimate();

// The header blocks of the open project (its records: canvas, tools,
// operations, layers and their look), projfile_headerbytes of them, into
// out; 0 (logged) when they cannot be had. A save builds them on the main
// thread as it is asked for: the panels change these values from frame to
// frame, and the worker then never reads them half changed.
int pf_buildheader(std::vector<uint8_t> &out);

// What a save takes from the project's records, as bytes that change
// exactly when the file's would: the header blocks, the text objects (each
// font by its record, not its file) and the text-layers' objects. Cheap
// enough for every frame: the rasters, meshes, paths, toolpaths and
// simulation images are not read. 0 (logged) when no buffer can be had.
int pf_buildrecords(std::vector<uint8_t> &out);

// The header blocks (header's bytes when given, else built here) and the
// uncoded body of the open project, from the start of m, the body starting
// at *bodyat: everything the file takes from the project. 0 (logged) when a
// font cannot be had, a toolpath slot is too large for the file's 32-bit
// block sizes, or the project does not fit the buffer.
int32_t pf_buildbody(msg_stream *m, int32_t *bodyat, const std::vector<uint8_t> *header = nullptr);

// Called on the building thread as each section of the body starts to be
// read from the project; null in the program. A test watches there that
// the save's busy flag holds the project's writers while it reads.
extern void (*pf_readingsection)(const char *section);

// Codes the body in place, reading nothing of the project: 0 (logged) when
// it cannot be coded or stored.
int pf_codebody(msg_stream *m, int32_t bodystart);
