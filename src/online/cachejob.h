// Library previews are decoded on a worker, never in the frame: a host's
// preview reply and a cached preview file go through the same job
// ("loadcontentinfo"), which decodes the picture and builds the thumbnail,
// and the frame takes the finished result (textures, texts, the reply's
// cache file) through conlib_takepreviews. A quit never waits for more than
// the one decode a worker has begun: decodes still queued skip their work.
#pragma once
#include "online/conlib.h"
#include "sys/download.h"
#include "sys/framejob.h"

#include <cstdint>

struct image;

// Every claimed record may wait for a decode, and every download slot may
// bring a reply for an entry without a record.
constexpr int32_t conlib_decoderecords = conlib_cacherecords + sys_maxdownloads;

enum conlib_decodeoutcome : int32_t {
    conlib_decoded,     // the preview, its thumbnail and texts are made
    conlib_undecodable, // bytes there, but no preview: the error contents
    conlib_unreadable,  // the cached file could not be read: the error contents
    conlib_skipped,     // the program quits: nothing was decoded
};

struct conlib_decoderecord {
    sys_framejob job;
    // Set on the main thread before the job is queued. The job reads only
    // these, never the index or the slot map a new index replaces.
    int32_t slot; // cache record the take fills, -1 none (a reply only cached)
    int32_t entry;
    uint32_t id, previewsize, kind;
    uint8_t *reply; // the host's reply, owned; null: the cached file is read
    int32_t replysize;
    char path[sizeof(conlib_staterecord::folder) + 16]; // the preview's cache file
    // The job's result, the take's to use or free.
    conlib_decodeoutcome outcome;
    image *preview, *thumbnail;
    char *name, *description;
};
extern conlib_decoderecord conlib_decodes[conlib_decoderecords];

// Queues the decode of a host's reply (taken over: freed here when nothing
// is queued) or, with reply null, of the entry's cached preview file. 1
// queued; 0 (logged) when every record is busy or the pool refused it.
int conlib_queuedecode(int32_t slot, int32_t entry, uint32_t id, uint32_t previewsize, uint32_t kind, uint8_t *reply,
                       int32_t replysize);
// Job "loadcontentinfo": decodes for the conlib_decoderecord it is given.
void job_loadcontentinfo(void *record);
// The frame's take of every finished decode: a good reply is written to its
// cache file, a cached file that holds no preview is removed, and the
// record still loading for the entry is filled and made ready. Main thread,
// with the window's context current.
void conlib_takepreviews();
// Whether a decode is queued, running or waits to be taken.
int conlib_previewsdecoding();
// The failed preview reply of entry e (libcache.cpp): logged, and the
// record at slot, when it is e's, made ready with the failure text and no
// pictures.
void conlib_previewfailed(int32_t e, uint32_t id, int32_t slot, int32_t size);
// Frees the results waiting to be taken (shutdown, once the workers are
// joined); a decode still running is left to its take.
void conlib_dropdecodes();
