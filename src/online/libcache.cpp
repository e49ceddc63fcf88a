// The library's previews and content: the 64 cache records the Content
// Library dialog claims for its shown rows, the preview and content-data
// replies that fill them (a preview through the decode job of cachejob.cpp)
// or make a layer, the cache files they leave, and "Add to Canvas". Every
// reply is read against its own length, and a reply whose entry number no
// longer names the entry it was asked for (a new index arrived meanwhile)
// is dropped before anything is written.
#include "online/conlib.h"

#include "img/image.h"
#include "img/imagefile.h"
#include "img/png.h"
#include "img/primal.h"
#include "img/resample.h"
#include "online/cachejob.h"
#include "online/transfer.h"
#include "online/upload.h"
#include "platform/path.h"
#include "project/project.h"
#include "project/undo.h"
#include "render/texture.h"
#include "sys/download.h"
#include "sys/file.h"
#include "sys/frame.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "sys/msg.h"

#include <cmath>
#include <cstdio>
#include <cstring>

static const char conlib_previewfailtext[] = "Failed to download asset preview image. This could be an issue with our "
                                             "server or your internet connection. Please try again later!";

// The entry id each preview or content request was sent for, by download
// slot: a reply carries only its entry number.
struct conlib_pendingrecord {
    int32_t requestid; // 0 none
    uint32_t entryid;
};
static conlib_pendingrecord conlib_pending[sys_maxdownloads];

void conlib_cachepath(char *out, int32_t cap, uint32_t id, const char *extension)
{
    char name[32];
    snprintf(name, sizeof(name), "%08X.%s", id, extension);
    conlib_folderpath(out, cap, name);
}

void conlib_folderpath(char *out, int32_t cap, const char *name)
{
    if (!conlib_state.folder[0] || !plat_joinpath(out, cap, conlib_state.folder, name))
        out[0] = 0;
}

static const char *conlib_previewext(uint32_t kind)
{
    return kind ? "png" : "jpg";
}

static void conlib_freetexture(int32_t &texture)
{
    if (texture >= 1 && texture < r_maxtextures)
        r_freetexture(texture);
}

void conlib_clearrecord(int32_t slot)
{
    conlib_cacherecord &r = conlib_state.cache[slot];
    conlib_freetexture(r.textures[0]);
    conlib_freetexture(r.textures[1]);
    sys_free(r.name);
    sys_free(r.description);
    r.entry = -1;
    r.textures[0] = r.textures[1] = -1;
    for (int32_t &v : r.sizes)
        v = 1;
    r.name = r.description = nullptr;
    r.lastframe = 0;
    r.id = r.previewsize = r.kind = 0;
    r.status.store(0, std::memory_order_release);
}

// ------------------------------------------------------ reading a preview

char *conlib_copytext(const char *text, size_t n, int32_t cap)
{
    if (n > (size_t)cap - 1) {
        n = (size_t)cap - 1;
        while (n > 0 && ((uint8_t)text[n] & 0xC0) == 0x80)
            n--;
    }
    char *copy = (char *)sys_malloc((int32_t)n + 1);
    if (copy) {
        memcpy(copy, text, n);
        copy[n] = 0;
    }
    return copy;
}

// The texts after the image must end inside the bytes: the first NUL at or
// after from, or -1.
static int32_t conlib_textend(const uint8_t *bytes, int32_t size, int32_t from)
{
    const void *nul = from < size ? memchr(bytes + from, 0, (size_t)(size - from)) : nullptr;
    return nul ? (int32_t)((const uint8_t *)nul - bytes) : -1;
}

int conlib_readpreview(const uint8_t *bytes, int32_t size, uint32_t previewsize, uint32_t kind, image **preview,
                       const char **name, const char **description)
{
    *preview = nullptr;
    if (!bytes || size <= 0 || previewsize == 0 || previewsize >= (uint32_t)size) {
        sys_log("conlib_readpreview: preview of %u bytes in %d", previewsize, size);
        return 0;
    }
    int32_t namestart = (int32_t)previewsize;
    int32_t nameend = conlib_textend(bytes, size, namestart);
    int32_t descend = nameend < 0 ? -1 : conlib_textend(bytes, size, nameend + 1);
    if (descend < 0) {
        sys_log("conlib_readpreview: name or description not terminated in %d bytes", size);
        return 0;
    }
    int64_t w = 0, h = 0;
    if (!img_checkheader("conlib_readpreview", "preview", bytes, namestart, img_decodeany, &w, &h))
        return 0;
    if (w > conlib_previewmaxside || h > conlib_previewmaxside) {
        sys_log("conlib_readpreview: preview of %lldx%lld refused", (long long)w, (long long)h);
        return 0;
    }
    int width = 0, height = 0, bpp = 0;
    uint8_t *pixels = sys_loadimagemem(bytes, namestart, &width, &height, &bpp, img_decodeany,
                                       (int64_t)conlib_previewmaxside * conlib_previewmaxside, conlib_previewmaxside);
    if (!pixels)
        return 0;
    char imgname[64];
    snprintf(imgname, sizeof(imgname), "%s%dx%d", kind ? "PNG" : "JPG", width, height);
    *preview = img_alloc(imgname, width, height, bpp, pixels);
    sys_free(pixels);
    if (!*preview)
        return 0;
    *name = (const char *)bytes + namestart;
    *description = (const char *)bytes + nameend + 1;
    return 1;
}

image *conlib_thumbnail(const image *preview)
{
    float a = (float)preview->height / (float)preview->width;
    int tw = a < 1.0f ? conlib_thumbside : (int)((float)conlib_thumbside / a);
    int th = a < 1.0f ? (int)(a * (float)conlib_thumbside) : conlib_thumbside;
    // A preview over 52 times wider than tall would get a side of 0.
    tw = tw < 1 ? 1 : tw;
    th = th < 1 ? 1 : th;
    image *s1 = img_scalarize(preview, 1.0f, 0.0f);
    image *s2 = s1 ? img_rescalescalar(s1, tw, th) : nullptr;
    img_free(s1);
    if (!s2)
        return nullptr;
    const float *v = (const float *)s2->pixels;
    float m = -9999999.0f;
    for (int64_t i = 0, n = (int64_t)s2->width * s2->height; i < n; i++)
        m = v[i] > m ? v[i] : m;
    // An all-black preview divides by 0: the colouring clamps, black stays black.
    image *t = img_colorize24(s2, 1.0f / m);
    img_free(s2);
    return t;
}

// ------------------------------------------------------ requests

static int conlib_send(int32_t entry, int32_t kind, const char *caption, const char *failtext, int32_t timeout,
                       const char *extension)
{
    uint32_t id = conlib_state.index[entry].id;
    char path[64], url[256];
    snprintf(path, sizeof(path), "Kerfmill/lib/%08X.%s", id, extension);
    if (!online_url(url, sizeof(url), path))
        return -1;
    int32_t requestid = entry * 256 + kind;
    const sys_downloadlimits *limits = &online_limits[kind == conlib_kindpreview ? online_preview : online_content];
    int slot = sys_download(requestid, url, conlib_response, caption, failtext, timeout, limits);
    if (slot >= 0)
        conlib_pending[slot] = {requestid, id};
    return slot;
}

// Finds the request whose reply the pump hands over: the pending record of
// the finished slot that carries this request ID, taken off the table, with
// whether its transfer succeeded.
static int conlib_takepending(int32_t requestid, uint32_t *entryid, int *success)
{
    for (int k = 0; k < sys_maxdownloads; k++) {
        const sys_downloadslot &d = sys_downloads[k];
        if (conlib_pending[k].requestid == requestid && d.url[0] && d.done && d.id == requestid) {
            *entryid = conlib_pending[k].entryid;
            *success = d.success;
            conlib_pending[k] = {0, 0};
            return 1;
        }
    }
    return 0;
}

// The reply's entry, or -1 when its number no longer names the entry it was
// asked for; a record loading for that request is let go. A transfer that
// failed (cut short, too large, stalled, an error status) may still hand
// over bytes, which are not to be trusted: success says so.
static int32_t conlib_replyentry(int32_t requestid, int *success)
{
    int32_t e = requestid >> 8;
    uint32_t asked = 0;
    *success = 0;
    int known = conlib_takepending(requestid, &asked, success);
    if (known && e >= 0 && (uint32_t)e < conlib_state.count && conlib_state.index[e].id == asked)
        return e;
    sys_log("!!! conlib[%d] reply dropped: asked for id %08X, the index has changed !!!", e, asked);
    for (int32_t slot = 0; slot < conlib_cacherecords; slot++) {
        conlib_cacherecord &r = conlib_state.cache[slot];
        if (known && r.entry == e && r.id == asked && r.status.load(std::memory_order_acquire) == 1) {
            r.entry = -1;
            r.status.store(0, std::memory_order_release);
        }
    }
    return -1;
}

void conlib_savereply(const char *path, int32_t size, const uint8_t *buffer)
{
    if (!path[0]) {
        sys_log("conlib_savereply: no cache folder, %d bytes not kept", size);
        return;
    }
    // A new file renamed over the name: a link left there is replaced,
    // never written through.
    file_writeall(path, buffer, size);
}

// ------------------------------------------------------ preview reply

void conlib_previewfailed(int32_t e, uint32_t id, int32_t slot, int32_t size)
{
    sys_log("!!! failed to download conlib[%d].id=%08X cache[%d] (size:%d) !!!", e, id, slot, size);
    if (slot == -1 || conlib_state.cache[slot].entry != e)
        return;
    conlib_cacherecord &r = conlib_state.cache[slot];
    r.textures[0] = r.textures[1] = -1;
    for (int32_t &v : r.sizes)
        v = 1;
    r.name = sys_strdup("(ERROR)");
    r.description = sys_strdup(conlib_previewfailtext);
    r.status.store(0, std::memory_order_release);
}

// The reply is decoded on a worker (cachejob.cpp), never here in the pump:
// the frame takes the picture later, and the reply is cached only once it
// proved to hold a preview.
void conlib_previewreply(int32_t id, int32_t size, const uint8_t *buffer)
{
    int success;
    int32_t e = conlib_replyentry(id, &success);
    if (e < 0)
        return;
    const conlib_entry &entry = conlib_state.index[e];
    int32_t slot = conlib_state.slotmap[e];
    sys_log("...processing server response for conlib[%d].id=%08X cache[%d]", e, entry.id, slot);
    if (!success || size <= 0 || !buffer)
        return conlib_previewfailed(e, entry.id, slot, size);
    uint8_t *reply = sys_downloadkeep();
    if (!reply && (reply = (uint8_t *)sys_malloc((size_t)size)))
        memcpy(reply, buffer, (size_t)size);
    // A record no longer waiting for this entry leaves the reply only to be
    // cached.
    int32_t filled = slot != -1 && conlib_state.cache[slot].entry == e ? slot : -1;
    if (!reply || !conlib_queuedecode(filled, e, entry.id, entry.previewsize, entry.flags & 1, reply, size))
        conlib_previewfailed(e, entry.id, slot, size);
}

// ------------------------------------------------------ content

// The layer's name: the entry's record when it holds it, else none.
static const char *conlib_layername(int32_t e, const char *missing)
{
    int32_t slot = conlib_state.slotmap[e];
    if (slot != -1 && conlib_state.cache[slot].entry == e)
        return conlib_state.cache[slot].status.load(std::memory_order_acquire) == 0 ? conlib_state.cache[slot].name
                                                                                    : nullptr;
    sys_log(missing, e);
    return nullptr;
}

// The proportion sizes the layer and is saved with the project: only one
// within the layers' range makes a layer. 1 made, 0 failed, -1 refused for
// the entry's proportion: the user is told why in one box, and asking the
// server again would bring the same entry back.
static int conlib_makelayer(int32_t e, const char *missing)
{
    const conlib_entry &entry = conlib_state.index[e];
    if (!(entry.proportion >= layer_minproportion && entry.proportion <= layer_maxproportion)) {
        sys_log("conlib_makelayer: conlib[%d].id=%08X has the proportion %g, no layer made", e, entry.id,
                (double)entry.proportion);
        char text[sys_statusmax];
        snprintf(text, sizeof(text),
                 "This content (ID:%08X) cannot be added to the canvas: its depth is %g times its width, and a "
                 "layer's depth must be %g to %g times its width.",
                 entry.id, (double)entry.proportion, (double)layer_minproportion, (double)layer_maxproportion);
        sys_notify("Content Library", 4, text);
        return -1;
    }
    return layer_addfrombuffer(entry.flags & 1 ? 2 : 1, conlib_layername(e, missing), entry.proportion);
}

// Raster content is a primal payload after the magic; a payload too short
// for what its header declares, or of a version this program cannot decode,
// would only make an empty layer of the declared size.
static int conlib_contentwhole(const uint8_t *buffer, int32_t size, uint32_t flags)
{
    if (flags & 1)
        return 1;
    const uint8_t *p = buffer + 4;
    int32_t left = size - 4;
    if (left < primal_oldheadersize)
        return 0;
    uint32_t version = p[0] | (uint32_t)p[1] << 8;
    int32_t header = version == primal_version ? primal_headersize : primal_oldheadersize;
    uint32_t stream = p[6] | (uint32_t)p[7] << 8 | (uint32_t)p[8] << 16 | (uint32_t)p[9] << 24;
    return version <= primal_version && left >= header && stream > 0 && stream <= (uint32_t)(left - header);
}

void conlib_contentreply(int32_t id, int32_t size, const uint8_t *buffer)
{
    int success;
    int32_t e = conlib_replyentry(id, &success);
    if (e < 0)
        return;
    uint32_t entryid = conlib_state.index[e].id;
    uint32_t magic = 0;
    if (size <= 0 || !buffer || !success) {
        // A failed transfer has the pump's box, which names the cause.
        if (sys_downloadreported())
            return;
        sys_error("Data download failed for content ID:%08X. This could mean there is an issue with our server or "
                  "your internet connection. We apologize for the inconvenience. Please try again later.\n\n( "
                  "ERROR:%08X )",
                  entryid, 0u);
        return;
    }
    msg_readfrom(buffer, size);
    if (msg_read(&magic, 4) != 1 || magic != conlib_contentmagic ||
        !conlib_contentwhole(buffer, size, conlib_state.index[e].flags)) {
        sys_error("Data downloaded for content ID:%08X appears to be corrupted. This could mean there is an issue "
                  "with our server or your internet connection. We apologize for the inconvenience. Please try "
                  "again later.\n\n( ERROR:%08X )",
                  entryid, magic);
        return;
    }
    char path[sizeof(conlib_state.folder) + 16];
    conlib_cachepath(path, sizeof(path), entryid, "dat");
    conlib_savereply(path, size, buffer);
    if (conlib_makelayer(e, "!!! conlib[%d] info not cached, defaulting name !!!") == 0)
        sys_log("!!! failed to create layer reading content data !!!");
}

void conlib_addtocanvas(int32_t e)
{
    if (e < 0 || (uint32_t)e >= conlib_state.count)
        return;
    char path[sizeof(conlib_state.folder) + 16];
    conlib_cachepath(path, sizeof(path), conlib_state.index[e].id, "dat");
    int32_t size = 0;
    auto *block = (uint8_t *)file_load(path, &size, 0, INT32_MAX);
    if (block) {
        uint32_t magic = 0;
        msg_readfrom(block, size);
        if (msg_read(&magic, 4) == 1 && magic == conlib_contentmagic) {
            sys_log("parsing layer data...");
            int made = conlib_makelayer(e, "conlib[%d] info not cached, defaulting layer name");
            sys_free(block);
            if (made != 0)
                return;
        } else {
            sys_log("!!! cached layer data invalid, requesting from server...");
            sys_free(block);
        }
    }
    conlib_state.marker = conlib_send(e, conlib_kindcontent, "Add Content",
                                      "Failed to download content from library to add to the project canvas!", 5,
                                      "dat");
    // Previews loading hold the slots content may take: the user asks again.
    if (conlib_state.marker == -1)
        sys_status("...downloads busy, content not requested");
}

// ------------------------------------------------------ claims

static int32_t conlib_freerecord()
{
    uint64_t before = sys_framecount - 1;
    for (int32_t tries = 0; tries < conlib_cacherecords; tries++) {
        int32_t slot = (conlib_state.cachecursor + tries) % conlib_cacherecords;
        const conlib_cacherecord &r = conlib_state.cache[slot];
        if (r.lastframe < before && r.status.load(std::memory_order_acquire) == 0) {
            conlib_state.cachecursor = (slot + 1) % conlib_cacherecords;
            return slot;
        }
    }
    return -1;
}

// The record of an entry whose job can't run is completed with the job's
// error contents instead of loading for good.
static void conlib_claimfailed(int32_t slot)
{
    conlib_cacherecord &r = conlib_state.cache[slot];
    r.textures[0] = r.textures[1] = -1;
    r.name = sys_strdup("( error )");
    r.description = sys_strdup("( error parsing content info )");
    r.status.store(0, std::memory_order_release);
}

int32_t conlib_claim(int32_t e)
{
    conlib_staterecord &s = conlib_state;
    if (e < 0 || (uint32_t)e >= s.count || s.slotmap[e] != -1)
        return -1;
    const conlib_entry &entry = s.index[e];
    uint32_t kind = entry.flags & 1;
    char path[sizeof(s.folder) + 16];
    conlib_cachepath(path, sizeof(path), entry.id, conlib_previewext(kind));
    FILE *f = sys_fopen(path, "rb");
    int cached = f != nullptr;
    if (f)
        fclose(f);
    if (!cached && conlib_send(e, conlib_kindpreview, nullptr, nullptr, 3, conlib_previewext(kind)) < 0)
        return -1;
    int32_t slot = conlib_freerecord();
    if (slot < 0)
        return -1;
    conlib_cacherecord &r = s.cache[slot];
    int32_t o = r.entry;
    if (o >= 0 && (uint32_t)o < s.count && s.slotmap[o] == slot) {
        sys_debuglog("conlib[%d].%08X stealing conlib[%d].%08X cache[%d]...", e, entry.id, o, s.index[o].id, slot);
        s.slotmap[o] = -1;
    }
    s.slotmap[e] = slot;
    r.entry = e;
    r.id = entry.id;
    r.previewsize = entry.previewsize;
    r.kind = kind;
    r.status.store(1, std::memory_order_relaxed);
    conlib_freetexture(r.textures[0]);
    conlib_freetexture(r.textures[1]);
    r.textures[0] = r.textures[1] = 0;
    sys_free(r.name);
    sys_free(r.description);
    r.name = r.description = nullptr;
    if (cached && !conlib_queuedecode(slot, e, entry.id, entry.previewsize, kind, nullptr, 0))
        conlib_claimfailed(slot);
    sys_log("conlib[%d].id=%08X info to cache[%d]...", e, entry.id, slot);
    return slot;
}
