// Job "loadcontentinfo" and the frame's take of its result: the one place a
// library preview is decoded, whether it came from the host or from the
// cache folder. The job decodes and builds the thumbnail outside every lock
// and touches no record the dialog reads; the take, on the main thread,
// makes the textures, writes a good reply to its cache file, removes a
// cached file that holds no preview and fills the record, status last.
#include "online/cachejob.h"

#include "img/image.h"
#include "img/imagetex.h"
#include "platform/path.h"
#include "sys/file.h"
#include "sys/log.h"
#include "sys/main.h"
#include "sys/mem.h"

#include <cstdio>
#include <cstring>
#include <utility>

conlib_decoderecord conlib_decodes[conlib_decoderecords];

// The largest preview file read: previews are at most 400 x 300 pixels.
constexpr int32_t cachejob_maxfilebytes = 16 << 20;

int conlib_queuedecode(int32_t slot, int32_t entry, uint32_t id, uint32_t previewsize, uint32_t kind, uint8_t *reply,
                       int32_t replysize)
{
    for (conlib_decoderecord &d : conlib_decodes) {
        if (sys_framejobbusy(d.job))
            continue;
        d.slot = slot;
        d.entry = entry;
        d.id = id;
        d.previewsize = previewsize;
        d.kind = kind;
        d.reply = reply;
        d.replysize = replysize;
        conlib_cachepath(d.path, sizeof(d.path), id, kind ? "png" : "jpg");
        d.outcome = conlib_skipped;
        d.preview = d.thumbnail = nullptr;
        d.name = d.description = nullptr;
        if (sys_queueframejob(d.job, "loadcontentinfo", job_loadcontentinfo, &d))
            return 1;
        d.reply = nullptr;
        break;
    }
    sys_log("conlib_queuedecode: conlib[%d].id=%08X not queued", entry, id);
    sys_free(reply);
    return 0;
}

// ------------------------------------------------------ the job

// A cached file that holds no preview still completes its record: a black
// picture and texts that say so, as a row that loads for good would lock
// the record.
static void cachejob_errorcontents(conlib_decoderecord &d)
{
    d.preview = img_alloc("liberr", 32, 32, 3);
    d.name = sys_strdup("( error )");
    d.description = sys_strdup("( error parsing content info )");
}

static void cachejob_decode(conlib_decoderecord &d, const uint8_t *bytes, int32_t size)
{
    const char *name = nullptr, *description = nullptr;
    if (!conlib_readpreview(bytes, size, d.previewsize, d.kind, &d.preview, &name, &description)) {
        d.outcome = conlib_undecodable;
        return;
    }
    d.name = conlib_copytext(name, strlen(name), conlib_namefield);
    d.description = conlib_copytext(description, strlen(description), conlib_descriptionfield);
    d.outcome = conlib_decoded;
}

void job_loadcontentinfo(void *record)
{
    conlib_decoderecord &d = *(conlib_decoderecord *)record;
    // A quit waits for the workers: decodes still queued then are dropped.
    if (sys_quit.load()) {
        sys_finishframejob(d.job);
        return;
    }
    if (d.reply) {
        cachejob_decode(d, d.reply, d.replysize);
    } else {
        int32_t size = 0;
        auto *bytes = d.path[0] ? (uint8_t *)file_load(d.path, &size, 0, cachejob_maxfilebytes) : nullptr;
        if (bytes)
            cachejob_decode(d, bytes, size);
        else
            d.outcome = conlib_unreadable;
        sys_free(bytes);
        if (d.outcome != conlib_decoded)
            cachejob_errorcontents(d);
    }
    if (d.preview && !sys_quit.load())
        d.thumbnail = conlib_thumbnail(d.preview);
    sys_finishframejob(d.job);
}

// ------------------------------------------------------ the frame's take

static void cachejob_free(conlib_decoderecord &d)
{
    img_free(d.preview);
    img_free(d.thumbnail);
    sys_free(d.name);
    sys_free(d.description);
    sys_free(d.reply);
    d.preview = d.thumbnail = nullptr;
    d.name = d.description = nullptr;
    d.reply = nullptr;
}

// The record still loading for the decode's entry, or null: it may have
// been let go, or filled by an earlier reply for the same entry.
static conlib_cacherecord *cachejob_record(const conlib_decoderecord &d)
{
    if (d.slot < 0 || d.slot >= conlib_cacherecords)
        return nullptr;
    conlib_cacherecord &r = conlib_state.cache[d.slot];
    if (r.entry != d.entry || r.id != d.id || r.status.load(std::memory_order_acquire) != 1)
        return nullptr;
    return &r;
}

// The record takes the pictures as textures and the texts; status last.
static void cachejob_fill(conlib_cacherecord &r, conlib_decoderecord &d)
{
    r.textures[0] = d.preview ? img_texture(nullptr, d.preview, 0, 1, 1) : -1;
    r.textures[1] = d.thumbnail ? img_texture(nullptr, d.thumbnail, 0, 1, 1) : -1;
    r.sizes[0] = d.preview ? d.preview->width : 1;
    r.sizes[1] = d.preview ? d.preview->height : 1;
    r.sizes[2] = d.thumbnail ? d.thumbnail->width : 1;
    r.sizes[3] = d.thumbnail ? d.thumbnail->height : 1;
    r.name = d.name;
    r.description = d.description;
    d.name = d.description = nullptr;
    sys_log("...cached info from %s: conlib[%d].id=%08X cache[%d]", d.reply ? "server" : "disk", d.entry, d.id,
            d.slot);
    r.status.store(0, std::memory_order_release);
}

static void cachejob_takereply(conlib_decoderecord &d)
{
    conlib_cacherecord *r = cachejob_record(d);
    if (d.outcome != conlib_decoded)
        return conlib_previewfailed(d.entry, d.id, r ? d.slot : -1, d.replysize);
    conlib_savereply(d.path, d.replysize, d.reply);
    sys_log("...saved info to disk: conlib[%d].id=%08X (size:%d)", d.entry, d.id, d.replysize);
    if (r)
        cachejob_fill(*r, d);
}

static void cachejob_takefile(conlib_decoderecord &d)
{
    if (d.outcome == conlib_unreadable)
        sys_log("!!! conlib[%d] id:%08X cache[%d] failed to load info !!!", d.entry, d.id, d.slot);
    // Left in place it would be found again at every claim and never asked
    // of the host.
    if (d.outcome == conlib_undecodable) {
        sys_log("conlib_takepreviews: \"%s\" holds no preview, removed", d.path);
        plat_remove(d.path);
    }
    if (conlib_cacherecord *r = cachejob_record(d))
        cachejob_fill(*r, d);
}

void conlib_takepreviews()
{
    for (conlib_decoderecord &d : conlib_decodes) {
        if (!sys_takeframejob(d.job))
            continue;
        // A decode that threw left no contents: its row shows the error as
        // an unreadable one does, and the user is told why.
        if (sys_framejobfailed(d.job)) {
            sys_error("The content library's entry %08X could not be read: %s.", d.id, d.job.reason);
            uint8_t *reply = std::exchange(d.reply, nullptr);
            cachejob_free(d);
            d.reply = reply;
            d.outcome = d.reply ? conlib_skipped : conlib_unreadable;
            if (!d.reply)
                cachejob_errorcontents(d);
        }
        if (d.reply)
            cachejob_takereply(d);
        else
            cachejob_takefile(d);
        cachejob_free(d);
    }
}

int conlib_previewsdecoding()
{
    for (const conlib_decoderecord &d : conlib_decodes)
        if (sys_framejobbusy(d.job))
            return 1;
    return 0;
}

void conlib_dropdecodes()
{
    for (conlib_decoderecord &d : conlib_decodes)
        if (sys_takeframejob(d.job))
            cachejob_free(d);
}
