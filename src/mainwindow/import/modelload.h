// Mesh import: binary and ASCII STL and Wavefront OBJ files read into a new
// slot of the model table (geom/model.h), for the Add Layer dialog's model
// loader. The file is read whole; the parsers work on the bytes in memory,
// so fuzzers and tests can feed them directly.
#pragma once
#include "mainwindow/import/readend.h"

#include <cstdint>

// Capacities a loaded model starts with, so typical meshes never grow.
constexpr uint32_t model_loadcapacity = 1048576;

// How a model's read ended (readend.h): where the read of a damaged file
// stopped, the faces before it making the model, and the faces left out
// because they name a vertex that is not a finite point.
struct model_readend : import_readend {};
// What the box calls a model's parts.
extern const import_parts model_facenouns;

// Loads a ".stl" or ".obj" file (extension compared without case) into a
// new current model; the slot, or -1 (logged; the table as it was). end,
// when given, says how the read ended.
int model_load(const char *file, model_readend *end = nullptr);
// The same for a file's bytes already in memory: text[size] must be a zero
// byte. name supplies the extension and the log's file name.
int model_loadbuffer(const char *name, const char *text, int32_t size, model_readend *end = nullptr);
