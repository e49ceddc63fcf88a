// Job "loadcontentinfo": fills one claimed cache record from the preview
// file already in the cache folder, on a worker. The file, decoding and
// thumbnail work run outside every lock; only the two texture uploads take
// the frame and context mutexes. The job reads only its record (the claim
// copied the entry's id, preview size and kind into it), since a new index
// may free the index and the slot map while it runs, and it always ends
// with the record ready, so that the browser never runs out of records.
#include "online/conlib.h"

#include "img/image.h"
#include "img/imagetex.h"
#include "render/texture.h"
#include "sys/file.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "sys/thread.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

// The largest preview file read: previews are at most 400 x 300 pixels.
constexpr int32_t cachejob_maxfilebytes = 16 << 20;

static void cachejob_error(conlib_cacherecord &r, image **preview)
{
    *preview = img_alloc("liberr", 32, 32, 3);
    r.name = sys_strdup("( error )");
    r.description = sys_strdup("( error parsing content info )");
}

void job_loadcontentinfo(void *argument)
{
    int32_t slot = (int32_t)(intptr_t)argument;
    if (slot < 0 || slot >= conlib_cacherecords)
        return;
    conlib_cacherecord &r = conlib_state.cache[slot];
    if (r.status.load(std::memory_order_acquire) != 1 || r.entry < 0) {
        sys_log("!!! conlib[%d] id:%08X cache slot lost !!!", r.entry, r.id);
        return;
    }
    int32_t e = r.entry;
    char path[sizeof(conlib_state.folder) + 16];
    conlib_cachepath(path, sizeof(path), r.id, r.kind ? "png" : "jpg");
    int32_t size = 0;
    auto *bytes = (uint8_t *)file_load(path, &size, 0, cachejob_maxfilebytes);
    image *preview = nullptr;
    if (!bytes) {
        sys_log("!!! conlib[%d] id:%08X cache[%d] failed to load info !!!", e, r.id, slot);
        cachejob_error(r, &preview);
    } else {
        const char *name = nullptr, *description = nullptr;
        if (conlib_readpreview(bytes, size, r.previewsize, r.kind, &preview, &name, &description)) {
            r.name = conlib_copytext(name, strlen(name), conlib_namefield);
            r.description = conlib_copytext(description, strlen(description), conlib_descriptionfield);
        } else {
            cachejob_error(r, &preview);
        }
        sys_free(bytes);
    }
    image *t = preview ? conlib_thumbnail(preview) : nullptr;
    sys_makecurrent(1);
    r.textures[0] = preview ? img_texture(nullptr, preview, 0, 1, 1) : -1;
    r.textures[1] = t ? img_texture(nullptr, t, 0, 1, 1) : -1;
    sys_makecurrent(0);
    r.sizes[0] = preview ? preview->width : 1;
    r.sizes[1] = preview ? preview->height : 1;
    r.sizes[2] = t ? t->width : 1;
    r.sizes[3] = t ? t->height : 1;
    img_free(preview);
    img_free(t);
    sys_log("...cached info from disk: conlib[%d].id=%08X cache[%d]", e, r.id, slot);
    r.status.store(0, std::memory_order_release);
}
