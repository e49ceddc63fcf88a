// The content library's state and names, the completion callback of its
// requests with the index and upload replies, the index reply's parse on a
// worker and its hand-over in the frame pass, the catalogue's filter and
// sort, and the set-ups of the library and upload dialogs.
#include "online/conlib.h"

#include "geom/contour.h"
#include "geom/path.h"
#include "gui/dialog.h"
#include "img/image.h"
#include "online/cachejob.h"
#include "online/transfer.h"
#include "online/upload.h"
#include "platform/path.h"
#include "project/busy.h"
#include "project/layerpolys.h"
#include "project/project.h"
#include "render/texture.h"
#include "sys/config.h"
#include "sys/dialog.h"
#include "sys/download.h"
#include "sys/file.h"
#include "sys/frame.h"
#include "sys/log.h"
#include "sys/main.h"
#include "sys/mem.h"
#include "sys/thread.h"
#include "sys/waits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <random>

const char *const conlib_categories[] = {
    "Miscellaneous", "Animals/Nature", "Academia/Education", "Advertising/Branding", "Architecture/Structures",
    "Athletics/Sports", "Business/Commerce", "Characters/Cartoons", "Computer/Internet", "Design/Decoration",
    "Family/Relationship", "Fantasy/Fiction", "Games/Toys/Puzzles", "History/Culture", "Holidays/Celebration",
    "Industry/Machines", "Maps/Geography", "Military/Warfare", "Music/Instruments", "Politics/Government",
    "Religious/Spiritual", "Science/Technology", "Television/Film", "Vehicles/Transport", "Food/Dessert", nullptr,
};

const char *const conlib_tags[] = {
    "Licensed", "3D Shape(s)", "Photograph", "Abstract", "Simple", "Detailed", "Intricate",
    "Cute", "Creepy", "Ornate", "Rural", "Urban", "Retro", "Texture",
    "Pattern", "Monochrome", "Mechanical", "Utilitarian", "Template", "Antique", nullptr,
};

conlib_staterecord conlib_state;

static int32_t conlib_count(const char *const *names)
{
    int32_t n = 0;
    while (names[n])
        n++;
    return n;
}

int conlib_init()
{
    project_uploadpreparing = conlib_uploadpreparing;
    conlib_state.kindmask = 3;
    conlib_state.category = -1;
    conlib_state.matchmode = 1;
    conlib_state.ownerfilter = 0;
    conlib_state.sortmode = 0;
    conlib_state.sortdir = 1;
    conlib_state.marker = -1;
    conlib_state.cachecursor = 0;
    conlib_state.categorycount = conlib_count(conlib_categories);
    conlib_state.tagcount = conlib_count(conlib_tags);
    conlib_state.tagselection = (1u << conlib_state.tagcount) - 1;
    for (int32_t slot = 0; slot < conlib_cacherecords; slot++)
        conlib_clearrecord(slot);
    // An empty field keeps the built-in host.
    const char *host = cfg_gettext(cfg_onlinehost);
    if (host[0])
        snprintf(online_host, sizeof(online_host), "%s", host);
    plat_joinpath(conlib_state.folder, sizeof(conlib_state.folder), sys_userfolder, "lib");
    sys_log("conlib path: %s", conlib_state.folder);
    // A link in its place would have every cached reply written wherever it
    // points; it is left as it is and the library runs without a cache.
    if (plat_islink(conlib_state.folder)) {
        sys_log("conlib_init: \"%s\" is a symbolic link, the library keeps no cache", conlib_state.folder);
        conlib_state.folder[0] = 0;
        return 0;
    }
    // Without the folder only the library's cache is lost; start-up goes on.
    if (!plat_mkdir(conlib_state.folder)) {
        sys_log("conlib_init: cannot create \"%s\"", conlib_state.folder);
        conlib_state.folder[0] = 0;
        return 0;
    }
    return 1;
}

uint32_t conlib_ownerid()
{
    uint32_t id = (uint32_t)cfg_geti(cfg_ownerid);
    if (id)
        return id;
    std::random_device source;
    while (!id)
        id = source();
    cfg_seti(cfg_ownerid, (int32_t)id);
    if (!config_save())
        sys_log("conlib_ownerid: the new owner id is not saved");
    return id;
}

uint32_t conlib_namekey(const char *name)
{
    uint32_t key = 0;
    int kept = 0;
    for (const char *c = name; *c && kept < 5; c++) {
        uint32_t code = (uint8_t)*c;
        if (code > 0x5F)
            code -= 0x20;
        if (code < 0x21 || code > 0x5F)
            continue;
        key |= (code - 32) << (26 - 6 * kept);
        kept++;
    }
    return key;
}

// ------------------------------------------------------ filter and sort

namespace {
// The catalogue's filter and sort settings as one value: the parse job
// filters with a copy, and its list is used only while the settings still
// equal it.
struct conlib_filterset {
    int32_t kindmask, category;
    uint32_t tagselection;
    int32_t matchmode;
    uint32_t ownerfilter;
    int32_t sortmode, sortdir;
    bool operator==(const conlib_filterset &) const = default;
};
} // namespace

static conlib_filterset conlib_currentfilter()
{
    const conlib_staterecord &s = conlib_state;
    return {s.kindmask, s.category, s.tagselection, s.matchmode, s.ownerfilter, s.sortmode, s.sortdir};
}

static uint32_t conlib_sortkey(const conlib_entry &e, int32_t mode)
{
    return mode == 0 ? e.namekey : mode == 1 ? e.datekey : e.owner;
}

static int conlib_passes(const conlib_entry &e, const conlib_filterset &s)
{
    uint32_t f = e.flags;
    if (s.kindmask <= 2 && !(s.kindmask & (1 << (f & 1))))
        return 0;
    if (s.category >= 0 && (int32_t)((f >> 1) & 31) != s.category)
        return 0;
    uint32_t tags = f >> 6, sel = s.tagselection;
    if (s.matchmode ? !(tags & sel) : (!sel || (tags & sel) != sel))
        return 0;
    return !s.ownerfilter || e.owner == s.ownerfilter;
}

// The entries of the index that pass the filter, into filtered: their count.
static int32_t conlib_passing(const conlib_entry *index, uint32_t count, const conlib_filterset &f, int32_t *filtered)
{
    int32_t shown = 0;
    for (uint32_t i = 0; i < count; i++)
        if (conlib_passes(index[i], f))
            filtered[shown++] = (int32_t)i;
    return shown;
}

// The bubble sort of the catalogue swaps neighbours only when the left key
// times the direction is the greater (unsigned, low 32 bits), so it is a
// stable sort on those products. A stable merge sort gives the same order in
// n log n: a 20,000-entry index sorted by bubbles takes far more than a frame.
static void conlib_sortlist(const conlib_entry *index, int32_t *filtered, int32_t shown, const conlib_filterset &f)
{
    const int32_t mode = f.sortmode;
    if (mode < 0 || mode > 2 || shown < 2)
        return;
    const uint32_t dir = (uint32_t)f.sortdir;
    std::stable_sort(filtered, filtered + shown, [=](int32_t a, int32_t b) {
        return conlib_sortkey(index[a], mode) * dir < conlib_sortkey(index[b], mode) * dir;
    });
}

static int32_t conlib_selectedentry()
{
    const conlib_staterecord &s = conlib_state;
    return s.selection >= 0 && s.selection < s.shown ? s.filtered[s.selection] : -1;
}

static int32_t conlib_findshown(int32_t entry)
{
    for (int32_t q = 0; q < conlib_state.shown; q++)
        if (conlib_state.filtered[q] == entry)
            return q;
    return -1;
}

void conlib_filter()
{
    conlib_staterecord &s = conlib_state;
    int32_t remembered = conlib_selectedentry();
    s.shown = conlib_passing(s.index, s.count, conlib_currentfilter(), s.filtered);
    if (remembered != -1)
        s.selection = conlib_findshown(remembered);
    sys_log("...filtered content library (%d of %d)", s.shown, (int32_t)s.count);
    conlib_sort();
}

void conlib_sort()
{
    conlib_staterecord &s = conlib_state;
    int32_t remembered = conlib_selectedentry();
    conlib_sortlist(s.index, s.filtered, s.shown, conlib_currentfilter());
    s.selection = -1;
    s.scroll = 0.0f;
    if (remembered != -1 && s.shown > 0) {
        int32_t q = conlib_findshown(remembered);
        if (q != -1) {
            s.selection = q;
            s.scroll = (float)q / (float)s.shown;
        }
    }
    sys_log("...sorted content library");
}

// ------------------------------------------------------ requests and replies

static const char conlib_indexpath[] = "Kerfmill/lib/index.dat";
static const char conlib_caption[] = "Content Library";
static const char conlib_failtext[] =
    "Failed to retrieve content library information. This could be an issue with your internet connection or our "
    "server. We apologize for the inconvenience. Please try again later.";
static const char conlib_refreshfailed[] =
    "Failed to refresh content library index! This may be caused by an issue with our server or your internet "
    "connection. We apologize for the inconvenience. Please try again later.";
static const char conlib_uploadunknown[] =
    "Unknown failure uploading to Content Library!\n\nWe may currently be experiencing a server issue and apologize "
    "for the inconvenience. Please try again later!";
constexpr int32_t conlib_connectseconds = 3;

// Records the held index lists: the reply's whole records, at most what an
// entry number in a request ID can name.
static uint32_t conlib_heldcount()
{
    if (!conlib_state.index)
        return 0;
    uint32_t n = (uint32_t)conlib_state.indexsize / sizeof(conlib_entry);
    return n < conlib_maxentries ? n : conlib_maxentries;
}

// The remembered slot is only the index's while it still carries its request.
static int conlib_indexfetching()
{
    int32_t s = conlib_state.marker;
    return s >= 0 && s < sys_maxdownloads && sys_downloads[s].url[0] && sys_downloads[s].id == conlib_indexid;
}

void conlib_openlibrary()
{
    conlib_staterecord &s = conlib_state;
    if (s.index && (float)sys_time - s.indextime < conlib_indexmaxage)
        return;
    // A second request for the same list would only race the first.
    if (conlib_indexfetching() || conlib_indexparsing())
        return;
    s.shown = 0;
    s.count = 0;
    s.selection = -1;
    s.scroll = 0.0f;
    s.indexfailed = 0;
    char url[256];
    s.marker = online_url(url, sizeof(url), conlib_indexpath)
                   ? sys_download(conlib_indexid, url, conlib_response, conlib_caption, conlib_failtext,
                                  conlib_connectseconds, &online_limits[online_index])
                   : -1;
    // Every slot busy: the held list stays shown; the next opening asks again.
    if (s.marker == -1) {
        s.count = conlib_heldcount();
        if (s.index)
            conlib_filter();
    }
}

// ------------------------------------------------------ the index's parse

// A reply of the largest index is copied, written out, filtered and sorted
// in tens of milliseconds, which would stall a frame: a worker does it and
// the frame pass takes the result. The main thread owns the record while
// its state is free or done and fills it before queuing; the job claims a
// queued record, fills the outputs and publishes done with release. A
// queued parse that is dropped goes back to free undone, and a job that
// finds it so returns untouched; the record is static, so a late job never
// reads freed memory.
namespace {
constexpr int32_t parse_free = 0, parse_queued = 1, parse_running = 2, parse_done = 3;
struct conlib_parserecord {
    std::atomic<int32_t> state;
    uint8_t *bytes; // the reply, a sys_malloc block; becomes the index
    int32_t size;
    conlib_filterset filter;
    char path[sizeof(conlib_staterecord::folder) + 16]; // where the reply is kept
    // Outputs: null arrays and a reason when the reply was refused.
    conlib_entry *index;
    int32_t *slotmap, *filtered;
    uint32_t count;
    int32_t shown;
    const char *why;
};
} // namespace

static conlib_parserecord conlib_parse;
void (*conlib_parsejob)(void *record) = job_parseindex;

static_assert(conlib_indexmaxrecords <= (int32_t)conlib_maxentries, "every record of an index can be asked for");

// The reply is kept as "index.dat" only for the user's curiosity: it is
// never read back, so a failed write costs nothing but the log line.
static void conlib_parsebytes(conlib_parserecord &p)
{
    conlib_savereply(p.path, p.size, p.bytes);
    const uint32_t n = (uint32_t)p.size / sizeof(conlib_entry);
    const size_t listbytes = (size_t)(n ? n : 1) * 4;
    auto *slotmap = (int32_t *)sys_malloc(listbytes);
    auto *filtered = (int32_t *)sys_malloc(listbytes);
    if (!slotmap || !filtered) {
        sys_free(slotmap);
        sys_free(filtered);
        p.why = "no memory";
        return;
    }
    memset(slotmap, 0xFF, listbytes);
    memset(filtered, 0xFF, listbytes);
    p.index = (conlib_entry *)p.bytes;
    p.bytes = nullptr;
    p.slotmap = slotmap;
    p.filtered = filtered;
    p.count = n;
    p.shown = conlib_passing(p.index, n, p.filter, filtered);
    conlib_sortlist(p.index, filtered, p.shown, p.filter);
}

void job_parseindex(void *record)
{
    auto *p = (conlib_parserecord *)record;
    int32_t queued = parse_queued;
    if (!p->state.compare_exchange_strong(queued, parse_running, std::memory_order_acquire))
        return;
    conlib_parsebytes(*p);
    p->state.store(parse_done, std::memory_order_release);
}

int conlib_indexparsing()
{
    return conlib_parse.state.load(std::memory_order_acquire) != parse_free;
}

// Lets go of a parse not yet taken: a queued one is called off, a running
// one waited for (it is short; the wait is bounded), a finished one freed.
// 0 when a job still runs it: the record is then left to that job.
static int conlib_dropparse()
{
    conlib_parserecord &p = conlib_parse;
    int32_t was = parse_queued;
    if (!p.state.compare_exchange_strong(was, parse_free, std::memory_order_acq_rel) && was == parse_running &&
        !sys_waituntil([&] { return p.state.load(std::memory_order_acquire) == parse_done; }, 5.0,
                       "conlib_dropparse")) {
        sys_log("conlib_dropparse: the index is still being read");
        return 0;
    }
    sys_free(p.bytes);
    sys_free(p.index);
    sys_free(p.slotmap);
    sys_free(p.filtered);
    p.bytes = nullptr;
    p.index = nullptr;
    p.slotmap = p.filtered = nullptr;
    p.state.store(parse_free, std::memory_order_release);
    return 1;
}

static void conlib_freeindex()
{
    conlib_staterecord &s = conlib_state;
    sys_free(s.index);
    sys_free(s.slotmap);
    sys_free(s.filtered);
    s.index = nullptr;
    s.slotmap = s.filtered = nullptr;
    s.indexsize = 0;
    s.count = 0;
    s.shown = 0;
    s.selection = -1;
}

// A refused reply loses nothing: the held index is listed again as it was.
// A failed transfer is told by the pump's box alone, which names its cause.
static void conlib_refuseindex(const char *why, int32_t size)
{
    sys_log("conlib_response: index refused, %s (%d bytes)", why, size);
    if (!sys_downloadreported())
        sys_error("%s", conlib_refreshfailed);
    conlib_state.indexfailed = 1;
    conlib_state.count = conlib_heldcount();
    if (conlib_state.index)
        conlib_filter();
}

// The checks that need no more than the reply's size and first word run
// here; the bytes go to the parse job.
static void conlib_startparse(int32_t size, const uint8_t *buffer)
{
    uint32_t magic = 0;
    if (size < 4 || !buffer)
        return conlib_refuseindex(size <= 0 ? "empty" : "shorter than its magic", size);
    if (size > conlib_indexmaxrecords * (int32_t)sizeof(conlib_entry))
        return conlib_refuseindex("more records than a library holds", size);
    memcpy(&magic, buffer, 4);
    if (magic != conlib_indexmagic)
        return conlib_refuseindex("wrong magic", size);
    if (!conlib_dropparse())
        return conlib_refuseindex("an earlier reply is still being read", size);
    conlib_parserecord &p = conlib_parse;
    // The pump's own buffer is taken over where it can be: a copy of the
    // largest reply costs the frame as much as its allocation.
    p.bytes = sys_downloadkeep();
    if (!p.bytes) {
        p.bytes = (uint8_t *)sys_malloc((size_t)size);
        if (!p.bytes)
            return conlib_refuseindex("no memory", size);
        memcpy(p.bytes, buffer, (size_t)size);
    }
    p.size = size;
    p.filter = conlib_currentfilter();
    conlib_folderpath(p.path, sizeof(p.path), "index.dat");
    p.count = 0;
    p.shown = 0;
    p.why = nullptr;
    p.state.store(parse_queued, std::memory_order_release);
    sys_threadjobrun("parseindex", conlib_parsejob, &p);
}

void conlib_takeindex()
{
    conlib_parserecord &p = conlib_parse;
    if (p.state.load(std::memory_order_acquire) != parse_done)
        return;
    if (p.why) {
        conlib_refuseindex(p.why, p.size);
        conlib_dropparse();
        return;
    }
    conlib_freeindex();
    conlib_staterecord &s = conlib_state;
    s.index = p.index;
    s.indexsize = p.size;
    s.slotmap = p.slotmap;
    s.filtered = p.filtered;
    s.count = p.count;
    s.indextime = (float)sys_time;
    s.indexfailed = 0;
    p.index = nullptr;
    p.slotmap = p.filtered = nullptr;
    sys_log("...downloaded library index (%d assets)", (int32_t)s.count);
    // Settings changed while the job ran make its list stale.
    if (p.filter == conlib_currentfilter()) {
        s.shown = p.shown;
        s.selection = -1;
        s.scroll = 0.0f;
        sys_log("...filtered content library (%d of %d)", s.shown, (int32_t)s.count);
    } else {
        conlib_filter();
    }
    conlib_dropparse();
}

// The reply holds no terminator and may be any length: the text shown is a
// terminated copy cut to what an error report holds, at a character boundary.
static void conlib_replytext(char (&text)[sys_statusmax], const uint8_t *bytes, int32_t size)
{
    char *copy = conlib_copytext((const char *)bytes, size > 0 ? (size_t)size : 0, sizeof(text));
    snprintf(text, sizeof(text), "%s", copy ? copy : "");
    sys_free(copy);
}

static void conlib_uploadreply(int32_t size, const uint8_t *buffer)
{
    upload_finished();
    if (size <= 0 || !buffer || buffer[0] == '<') {
        if (!sys_downloadreported())
            sys_error("%s", conlib_uploadunknown);
        sys_status("...content upload failed");
        return;
    }
    char text[sys_statusmax];
    if (size >= 4 && memcmp(buffer, "!!! ", 4) == 0) {
        conlib_replytext(text, buffer + 4, size - 4);
        sys_error("%s", text);
        sys_status("...content upload failed");
        return;
    }
    conlib_replytext(text, buffer, size);
    conlib_state.indextime = 0.0f;
    sys_messagebox("Content Upload", text, 0, 3, 0);
    sys_status("...content upload complete");
    if (gui_dialogid == dialog_upload)
        gui_setdialog(dialog_none);
}

void conlib_response(int32_t id, int32_t size, const uint8_t *buffer)
{
    int32_t kind = id & 15;
    // Only the requests that set the marker clear it: a preview arriving
    // during a content download must not bring "Add to Canvas" back.
    if (kind == conlib_kindindex || kind == conlib_kindcontent)
        conlib_state.marker = -1;
    if (kind == conlib_kindupload)
        conlib_uploadreply(size, buffer);
    else if (kind == conlib_kindindex)
        conlib_startparse(size, buffer);
    else if (kind == conlib_kindpreview)
        conlib_previewreply(id, size, buffer);
    else if (kind == conlib_kindcontent)
        conlib_contentreply(id, size, buffer);
    else
        sys_log("conlib_response: reply of kind %d (id %d, %d bytes) ignored", kind, id, size);
}

// ------------------------------------------------------ the upload dialog

conlib_layuprecord conlib_layup = {-1, {}, {}, 0, 0, 0, nullptr, -1, {-1}, 0};
contour *(*conlib_topolys)(int, float, int, int, int) = path_topolys;
void (*conlib_previewjob)(void *) = job_genlayuppreview;

// The preview's hand-over: a job stores only while its opening is current,
// and a new opening frees the old preview under the same lock.
static std::mutex conlib_previewlock;

static void conlib_freepreview()
{
    std::lock_guard<std::mutex> g(conlib_previewlock);
    conlib_layup.opening++;
    img_free(conlib_layup.preview);
    conlib_layup.preview = nullptr;
    if (conlib_layup.previewtexture != -1)
        r_freetexture(conlib_layup.previewtexture);
    conlib_layup.previewtexture = -1;
}

void conlib_storepreview(image *preview, int32_t opening)
{
    std::lock_guard<std::mutex> g(conlib_previewlock);
    if (opening != conlib_layup.opening) {
        img_free(preview);
        return;
    }
    conlib_layup.preview = preview;
    conlib_layup.previewjob.store(-1, std::memory_order_release);
}

// The failure action of "layuppreview": the record the job took is freed,
// the opening gets no preview, and the user is told why.
static void conlib_previewjobfailed(void *argument)
{
    auto *r = (conlib_previewjobrecord *)argument;
    cont_free(r->polys);
    img_free(r->heights);
    const int32_t opening = r->opening;
    delete r;
    conlib_storepreview(nullptr, opening);
    sys_error("The content's preview could not be made: %s.", sys_reason("its drawing failed"));
}

static conlib_previewjobrecord *conlib_previewrecord(const project_layer &l, int32_t layer)
{
    auto *r = new (std::nothrow) conlib_previewjobrecord{};
    if (!r)
        return nullptr;
    r->paths = l.type == layer_paths;
    if (r->paths && l.data.pth)
        r->polys = conlib_topolys(layer, 0.02f * sqrtf((float)l.data.pth->cnum), 0, 0, 1);
    if (!r->paths && l.data.img)
        r->heights = img_copy(l.data.img);
    r->flags = l.flags;
    memcpy(r->pos, l.pos, sizeof(r->pos));
    memcpy(r->size, l.size, sizeof(r->size));
    memcpy(r->crop, l.crop, sizeof(r->crop));
    r->canvasdepth = project.size[2];
    r->opening = conlib_layup.opening;
    return r;
}

int conlib_openupload(int32_t layer)
{
    int type = layer >= 0 && layer < project_maxlayers ? project.layers[layer].type : layer_free;
    if (type != layer_raster && type != layer_paths) {
        sys_log("!!! selected layer is not raster/paths !!!");
        return 0;
    }
    const project_layer &l = project.layers[layer];
    conlib_layup.layer = layer;
    snprintf(conlib_layup.name, sizeof(conlib_layup.name), "%.*s", conlib_uploadnamemax, l.name);
    conlib_layup.description[0] = 0;
    conlib_layup.flags = type == layer_paths ? 1u : 0u;
    conlib_freepreview();
    conlib_layup.previewjob.store(1, std::memory_order_relaxed);
    conlib_previewjobrecord *r = conlib_previewrecord(l, layer);
    const sys_failingjobs failing(conlib_previewjobfailed, r);
    if (!r || sys_threadjob("layuppreview", conlib_previewjob, r) < 0) {
        sys_log("conlib_openupload: preview job refused");
        if (r) {
            cont_free(r->polys);
            img_free(r->heights);
        }
        delete r;
        conlib_storepreview(nullptr, conlib_layup.opening);
    }
    return 1;
}

void conlib_closeupload()
{
    conlib_freepreview();
}

void conlib_quit()
{
    conlib_dropparse();
    conlib_dropdecodes();
    conlib_freeindex();
    for (int32_t slot = 0; slot < conlib_cacherecords; slot++)
        conlib_clearrecord(slot);
    conlib_freepreview();
}
