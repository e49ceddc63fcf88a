// The upload's buffers: the confirmed upload copies what it sends on the main
// thread and queues the job "layupgenbuffs", which packs the preview, name
// and description into the "info" buffer and the layer's content into the
// "data" buffer of conlib_upload, for the GUI pass to send.
#pragma once
#include <cstdint>

struct image;

constexpr uint32_t uploadprep_magic = 0x5A17B4D2; // first word of the content data
constexpr int32_t uploadprep_fieldcap = 6291456;  // bytes an encoded field stays below
constexpr int uploadprep_maxpasses = 16;          // shrink passes before the field is given up
constexpr int uploadprep_jpegquality = 70;
constexpr int32_t uploadprep_pathsblock = 8388608; // first block of a paths-layer's data
constexpr int32_t uploadprep_infoblock = 65536;    // first block of the info buffer

// The cap and the field encoder the job uses; tests lower the one and
// replace the other.
extern int32_t uploadprep_cap;
extern uint8_t *(*uploadprep_encode)(const image *field, int32_t *size);

// The confirmed upload of the Upload Layer dialog (main thread): refuses,
// with a report, when an upload is already under way, the preview is not
// there or the layer has no width; otherwise copies the preview, the texts
// and the layer's content into conlib_upload's source, queues the job and
// stores its slot as the preparation job. 1 when the job was queued.
int conlib_prepareupload();
// Job "layupgenbuffs": packs the source into the two buffers, or reports
// and leaves both empty; either way it frees the source and sets the
// preparation job to -1 last.
void job_layupgenbuffs(void *unused);
// Frees what the source still holds (a job refused or dropped at quit).
void uploadprep_freesource();
