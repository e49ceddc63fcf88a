// The content-library upload as the GUI pass starts it: the record that the
// Upload Layer dialog and its buffer job fill, the start of the transfer and
// the reply's completion callback.
#pragma once
#include "online/transfer.h"

#include <atomic>
#include <cstdint>

struct image;
struct path;

constexpr int32_t conlib_uploadid = 3; // request ID of the upload

// What the buffer job packs, copied on the main thread before the job is
// queued, so that the job never reads a layer or a preview that the user may
// delete or replace meanwhile. The job frees the copies and clears them
// before it publishes; the main thread leaves them alone while it runs.
struct conlib_uploadsource {
    int32_t layer = -1; // the layer the copies were taken from, for the log
    int32_t paths = 0;  // 1 paths content, 0 raster content
    image *preview = nullptr; // the rendered preview, 3 bytes per pixel
    image *field = nullptr;   // raster content: the layer's scalar field
    path *shape = nullptr;    // paths content: the layer's consolidated path
    float size[3] = {};       // the layer's size X, Y and Z
    char name[512] = {};         // as the dialog holds them: a description of
    char description[1024] = {}; // 349 characters may take more bytes
};

struct conlib_uploadrecord {
    uint8_t *info = nullptr; // sys_malloc blocks the request takes over and frees
    int32_t infosize = 0;
    uint8_t *data = nullptr;
    int32_t datasize = 0;
    // Slot of the job that builds the buffers, -1 when none runs. The job
    // stores -1 with release after writing the buffers; the pass loads it
    // with acquire before reading them.
    std::atomic<int32_t> job{-1};
    int32_t slot = -1; // download slot of the running upload, -1 none
    uint32_t namekey = 0;
    uint32_t previewsize = 0; // bytes of the encoded preview at the start of info
    uint32_t flags = 0;       // the dialog's flags when the upload was confirmed
    float proportion = 0.0f;  // raster: size Z / size X x value range; paths: size Y / size X
    void *form = nullptr;     // the multipart form, alive until the reply
    conlib_uploadsource source;
};

extern conlib_uploadrecord conlib_upload;

// Seconds the prepared buffers wait for a free download slot (tests shorten it).
extern double upload_waitlimit;

// 1 when finished buffers wait and no upload runs.
int conlib_uploadpending();
// 1 while the buffer job is queued or runs.
int conlib_uploadpreparing();
// Starts the upload on a download slot and frees the buffers; with every
// slot busy the buffers are kept for a later frame, until upload_waitlimit
// has passed.
void sys_upload();
// The upload's reply arrived: the form is freed and the slot let go.
void upload_finished();
// Shutdown, after the downloads and the workers ended: frees what is still
// pending.
void conlib_uploadquit();
