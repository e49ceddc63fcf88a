// The content library: the category and tag names that index an entry's
// flags, the 28-byte index record, the library state the dialogs, the reply
// handlers and the filter share, the completion callback of every library
// request with its index (parsed on a worker) and upload replies, the
// catalogue's filter and sort, and the set-ups of the Content Library and
// Upload Layer dialogs.
#pragma once
#include <atomic>
#include <cstdint>

struct image;
struct contour;

constexpr int conlib_cacherecords = 64;

// One cached preview of a library entry. Its filler (the frame's take of a
// decoded preview, or a failed reply) writes status 0 last, with release;
// the dialog reads the other fields only after loading status 0 with
// acquire.
struct conlib_cacherecord {
    int32_t entry;       // index entry shown, -1 none
    int32_t textures[2]; // preview and thumbnail textures: -1 none, 0 claimed
    int32_t sizes[4];    // preview width, height, thumbnail width, height
    char *name;
    char *description;
    uint64_t lastframe; // frame the dialog last showed the record
    // The entry's fields copied at the claim: a decode's take knows its
    // record by them, not by the index that a new reply may replace.
    uint32_t id;
    uint32_t previewsize;
    uint32_t kind; // 1 paths content (PNG preview), 0 raster (JPEG)
    std::atomic<int32_t> status; // 1 loading, 0 ready
};

// One record of the index reply, read in place (little-endian words).
struct conlib_entry {
    uint32_t id;          // names the preview and content files, "%08X"
    uint32_t owner;       // owner id: owner filter, sort mode 2
    uint32_t datekey;     // sort mode 1
    uint32_t namekey;     // five 6-bit characters (code - 32) from bit 31; sort mode 0
    uint32_t previewsize; // bytes of the preview image in the preview reply
    uint32_t flags;       // bit 0 paths content, bits 1-5 category, bits 6-31 tags
    float proportion;     // raster Z / X, or paths height / width
};
static_assert(sizeof(conlib_entry) == 28);

// Request IDs: the kind in bits 0-3, an entry number from bit 8.
constexpr int32_t conlib_kindupload = 3;
constexpr int32_t conlib_kindindex = 4;
constexpr int32_t conlib_kindpreview = 5;
constexpr int32_t conlib_kindcontent = 6;
constexpr int32_t conlib_indexid = conlib_kindindex;
constexpr uint32_t conlib_indexmagic = 0xDC9759F2;
// Entry numbers must fit bits 8-31 of a signed request ID.
constexpr uint32_t conlib_maxentries = 8388607;
// Records an index reply may hold: a list far longer than any library would
// only cost memory, a slow frame and a large file at every fetch.
constexpr int32_t conlib_indexmaxrecords = 65536;
constexpr float conlib_indexmaxage = 300.0f; // seconds an index is shown before it is fetched again
constexpr int conlib_uploadnamemax = 39;     // characters of a layer name taken as the upload name

extern const char *const conlib_categories[]; // ends with a null entry
extern const char *const conlib_tags[];       // ends with a null entry

// The library state of the main thread. The index, the cache-slot map and
// the filtered list exist together or not at all; count is 0 while an index
// request runs although the held arrays stay until a reply replaces them.
struct conlib_staterecord {
    conlib_entry *index; // sys_malloc copy of the whole reply, null none
    int32_t indexsize;   // bytes of the reply
    uint32_t count;      // records listed from the index
    int32_t *slotmap;    // count values: cache record of each entry, -1 none
    int32_t *filtered;   // count values: entry numbers in display order
    int32_t shown;       // valid positions of filtered
    int32_t selection;   // position in filtered, -1 none
    float scroll;        // 0..1 of the dialog's list
    // Filter and sort settings, kept for the run.
    int32_t kindmask;      // bit 0 raster, bit 1 paths; above 2 every kind
    int32_t category;      // -1 every category
    uint32_t tagselection; // bit i selects tag i
    int32_t matchmode;     // 1 ANY selected tag, 0 ALL of them
    uint32_t ownerfilter;  // 0 off
    int32_t sortmode;      // 0 name key, 1 date key, 2 owner id, other: order kept
    int32_t sortdir;       // 1 ascending, -1 descending
    int32_t categorycount;
    int32_t tagcount;
    float indextime;   // sys_time of the accepted index; 0 forces a fetch
    int32_t indexfailed; // the last index request failed or was refused
    int32_t marker;    // download slot of the index or content request, -1 none
    int32_t cachecursor;
    conlib_cacherecord cache[conlib_cacherecords];
    char folder[512]; // the cache folder; empty when there is none (no cache)
};
extern conlib_staterecord conlib_state;

// The start: empty cache records, the names counted, the settings at their
// start values, the host taken from the configuration, and the cache folder
// formed, logged and created (an existing one is kept). 0 (logged) when the
// folder cannot be made or is a symbolic link: the library then keeps no
// cache.
int conlib_init();

// Completion callback of every library request (download pump, main thread).
void conlib_response(int32_t id, int32_t size, const uint8_t *buffer);
// An index reply that passes the checks of its size and magic is copied and
// parsed by the job "parseindex" (written out as index.dat, filtered and
// sorted); the frame pass takes the result with conlib_takeindex, which
// lists the new index or, refused, the held one again. While a parse is
// under way no new index is asked for.
void conlib_takeindex();
// 1 from the reply's arrival until conlib_takeindex took its parse.
int conlib_indexparsing();
// Job "parseindex": the record is the library's own parse record.
void job_parseindex(void *record);
// The job the reply queues, replaceable by tests.
extern void (*conlib_parsejob)(void *record);

// ---- previews and content (libcache.cpp)
constexpr uint32_t conlib_contentmagic = 0x5A17B4D2;
constexpr int conlib_thumbside = 52;
constexpr int32_t conlib_previewmaxside = 4096; // larger declared previews are refused undecoded
// The replies of kinds 5 and 6.
void conlib_previewreply(int32_t id, int32_t size, const uint8_t *buffer);
void conlib_contentreply(int32_t id, int32_t size, const uint8_t *buffer);
// The dialog's claim of a cache record for a shown entry without one: the
// slot, or -1 when nothing was claimed this frame.
int32_t conlib_claim(int32_t entry);
// "Add to Canvas" for an entry: the cached content file, else its request.
void conlib_addtocanvas(int32_t entry);
// The library dialog's fields a preview's name and description are shown in.
constexpr int32_t conlib_namefield = 512;
constexpr int32_t conlib_descriptionfield = 1024;
// A sys_malloc copy of the first n bytes of text cut to fit a field of cap
// bytes (terminator included) at a character boundary; null when memory ran
// out.
char *conlib_copytext(const char *text, size_t n, int32_t cap);
// Empties record slot to its start values (textures deleted, texts freed).
void conlib_clearrecord(int32_t slot);
// Writes a reply whole to path (a new file renamed over it); a failure, or
// an empty path (no cache folder), is logged only.
void conlib_savereply(const char *path, int32_t size, const uint8_t *buffer);
// "%s/%08X.%s" in the cache folder; empty when the library has no cache.
void conlib_cachepath(char *out, int32_t cap, uint32_t id, const char *extension);
// "%s/name" in the cache folder; empty when the library has no cache.
void conlib_folderpath(char *out, int32_t cap, const char *name);
// Reads a preview reply or file: the image of the first previewsize bytes,
// refused undecoded when its header declares more than
// conlib_previewmaxside on a side, and the two terminated texts after it.
// 1 with the preview made; 0 (logged) when the bytes are short, unterminated
// or no image.
int conlib_readpreview(const uint8_t *bytes, int32_t size, uint32_t previewsize, uint32_t kind, image **preview,
                       const char **name, const char **description);
// The grey thumbnail of a preview, its longer side conlib_thumbside and
// neither side below 1, its brightest pixel white; null when an image
// operation failed.
image *conlib_thumbnail(const image *preview);
// Rebuilds the filtered list from the index and the filter settings, keeps
// the selected entry selected and sorts.
void conlib_filter();
// Orders the filtered list by the sort settings; equal keys keep their
// order. Keeps the selected entry selected and scrolls to it.
void conlib_sort();
// The user's own owner id, drawn from the system's random source and saved
// with the configuration the first time it is asked for.
uint32_t conlib_ownerid();

// The name key of an upload: the first five characters of the name in
// '!'..'_' (lower case folded to upper), six bits each from bit 31.
uint32_t conlib_namekey(const char *name);

// Opening "Content Library": an index younger than conlib_indexmaxage is kept;
// otherwise, unless its download still runs, the list is emptied and the
// index fetched again.
void conlib_openlibrary();

// The Upload Layer dialog's record, filled when the dialog opens.
struct conlib_layuprecord {
    int32_t layer; // -1 none
    char name[512];
    char description[1024];
    uint32_t flags;   // bit 0: a paths-layer
    int32_t category; // index of conlib_categories
    uint32_t tags;    // bit i: tag i of conlib_tags
    image *preview;         // the rendered preview, null while none (or it failed)
    int32_t previewtexture; // -1 none
    // 1 while the preview job of the current opening runs; that job stores
    // the preview, then -1 with release. A job of an earlier opening frees
    // its picture instead.
    std::atomic<int32_t> previewjob;
    int32_t opening; // counts the openings of the dialog
};
extern conlib_layuprecord conlib_layup;

// What the preview job renders, copied from the layer on the main thread:
// the job never reads a layer that may be deleted while it runs. The job
// frees the record with what it holds.
struct conlib_previewjobrecord {
    int32_t paths;  // 1 paths-layer: polys; 0 raster-layer: heights
    contour *polys; // in canvas coordinates
    image *heights; // a copy of the raster-layer's scalar field
    uint32_t flags; // 4 mirror X, 8 mirror Y, 16 invert
    float pos[3], size[3], crop[4];
    float canvasdepth;
    int32_t opening;
};
// The job hands its preview (or null for a failure) over: stored when the
// opening is still current, else freed.
void conlib_storepreview(image *preview, int32_t opening);
// The preview's size for a layer of aspect size Y / size X: at most 400 x 300.
void conlib_previewsize(float aspect, int *width, int *height);

// Opening "Upload Layer" for the layer slot: 1 when the layer is a raster- or
// paths-layer and the record is filled and its preview job queued; 0 (logged)
// otherwise.
int conlib_openupload(int32_t layer);
// Closing "Upload Layer", however it closes: the preview and its texture are
// freed at once, and a preview job still running frees its picture instead
// of storing it. An upload already confirmed works on its own copy.
void conlib_closeupload();
// The calls the set-ups make, replaceable by tests: the paths-layer's
// polylines and the job body.
extern struct contour *(*conlib_topolys)(int layer, float tolerance, int closedonly, int selectedonly,
                                         int applyrotation);
extern void (*conlib_previewjob)(void *record);
// Job "layuppreview" (uploadpreview.cpp): renders the upload preview from a
// conlib_previewjobrecord, which it frees.
void job_genlayuppreview(void *record);
// Shutdown: frees the index with its arrays and the preview.
void conlib_quit();
