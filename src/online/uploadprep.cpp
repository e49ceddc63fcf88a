// The upload's buffers. The dialog's confirmation copies the preview, the
// texts and the layer's content on the main thread; the job packs them on a
// worker into two message streams of its own (the main thread's stream may
// be in use meanwhile) and publishes the buffers with the preparation job's
// -1 last. Every way out of the job, failures included, ends with that store,
// and a failure leaves both sizes 0, so nothing is sent and the dialog never
// shows "Preparing..." for good.
#include "online/uploadprep.h"

#include "geom/path.h"
#include "img/image.h"
#include "img/jpeg.h"
#include "img/png.h"
#include "img/primal.h"
#include "img/resample.h"
#include "online/conlib.h"
#include "online/upload.h"
#include "project/project.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "sys/msg.h"
#include "sys/thread.h"

#include <cmath>
#include <cstdio>
#include <cstring>

int32_t uploadprep_cap = uploadprep_fieldcap;
uint8_t *(*uploadprep_encode)(const image *, int32_t *) = primal_encode;

// Not a job slot and not -1: the preparation job between its queueing and
// the moment its slot is known.
constexpr int32_t uploadprep_queued = sys_maxjobs;

static void uploadprep_fail(const char *why)
{
    sys_log("layupgenbuffs: %s, nothing uploaded", why);
    sys_error("...content upload failed");
    sys_status("...content upload failed");
}

void uploadprep_freesource()
{
    conlib_uploadsource &s = conlib_upload.source;
    img_free(s.preview);
    img_free(s.field);
    path_free(s.shape);
    s.preview = s.field = nullptr;
    s.shape = nullptr;
}

// The failure action of "layupgenbuffs": nothing is uploaded, the source
// freed, and the one box says why.
static void uploadprep_jobfailed(void *)
{
    uploadprep_freesource();
    sys_log("layupgenbuffs: %s, nothing uploaded", sys_reason("the content could not be prepared"));
    sys_error("...content upload failed: %s", sys_reason("the content could not be prepared"));
    sys_status("...content upload failed");
    conlib_upload.job.store(-1, std::memory_order_release);
}

// ------------------------------------------------------ the confirmation

// Why the upload cannot be prepared now, or null.
static const char *uploadprep_refusal(const project_layer **layer)
{
    const conlib_layuprecord &d = conlib_layup;
    if (conlib_upload.job.load(std::memory_order_acquire) != -1 || conlib_upload.slot != -1 ||
        conlib_upload.infosize || conlib_upload.datasize)
        return "an upload is already under way";
    if (d.layer < 0 || d.layer >= project_maxlayers)
        return "no layer chosen";
    const project_layer &l = project.layers[d.layer];
    int paths = (d.flags & 1) != 0;
    if (l.type != (paths ? layer_paths : layer_raster) || !(paths ? l.data.pth != nullptr : l.data.img != nullptr))
        return "the layer is no longer the one the dialog opened with";
    if (!d.preview)
        return "the preview does not exist";
    // A width of 0 would divide the proportion by zero.
    if (!(l.size[0] > 0.0f))
        return "the layer has no width";
    *layer = &l;
    return nullptr;
}

static int uploadprep_copy(const project_layer &l)
{
    const conlib_layuprecord &d = conlib_layup;
    conlib_uploadsource &s = conlib_upload.source;
    s.layer = d.layer;
    s.paths = (d.flags & 1) != 0;
    memcpy(s.size, l.size, sizeof(s.size));
    static_assert(sizeof(s.name) == sizeof(d.name) && sizeof(s.description) == sizeof(d.description));
    memcpy(s.name, d.name, sizeof(s.name));
    memcpy(s.description, d.description, sizeof(s.description));
    s.name[sizeof(s.name) - 1] = s.description[sizeof(s.description) - 1] = 0;
    s.preview = img_copy(d.preview);
    if (s.paths)
        s.shape = path_consolidate(l.data.pth);
    else
        s.field = img_copy(l.data.img);
    return s.preview && (s.paths ? s.shape != nullptr : s.field != nullptr);
}

int conlib_prepareupload()
{
    const project_layer *layer = nullptr;
    const char *why = uploadprep_refusal(&layer);
    if (!why && !uploadprep_copy(*layer))
        why = "the layer could not be copied";
    if (why) {
        if (conlib_upload.job.load(std::memory_order_acquire) == -1)
            uploadprep_freesource();
        uploadprep_fail(why);
        return 0;
    }
    // The job may end before its slot is known: the slot replaces the
    // placeholder only while the job has not yet stored its -1.
    conlib_upload.job.store(uploadprep_queued, std::memory_order_release);
    const sys_failingjobs failing(uploadprep_jobfailed, nullptr);
    int32_t slot = sys_threadjob("layupgenbuffs", job_layupgenbuffs, nullptr);
    if (slot < 0) {
        uploadprep_freesource();
        conlib_upload.job.store(-1, std::memory_order_release);
        uploadprep_fail("the job was refused");
        return 0;
    }
    int32_t expected = uploadprep_queued;
    conlib_upload.job.compare_exchange_strong(expected, slot, std::memory_order_acq_rel);
    return 1;
}

// ------------------------------------------------------ raster content

// The preview as a JPEG file image at quality 70; null when it cannot be made.
static uint8_t *uploadprep_jpeg(const image *preview, int32_t *size)
{
    int64_t cap = img_jpegbound(preview->width, preview->height);
    uint8_t *block = cap > 0 && cap <= INT32_MAX ? (uint8_t *)sys_malloc((int32_t)cap) : nullptr;
    if (!block)
        return nullptr;
    *size = img_writejpeg(preview->pixels, preview->width, preview->height, preview->bytesperpixel, block,
                          (int32_t)cap, uploadprep_jpegquality);
    if (*size <= 0) {
        sys_free(block);
        return nullptr;
    }
    int32_t raw = preview->width * preview->height * preview->bytesperpixel;
    sys_log("JPG compressed %s %dx%dx%d=%d to %d bytes", preview->name, preview->width, preview->height,
            preview->bytesperpixel, raw, *size);
    return block;
}

// Values spread over 0..1 unless the field is flat; its range either way.
static float uploadprep_normalize(image *work)
{
    float low = 9999999.0f, high = -9999999.0f;
    float *v = (float *)work->pixels;
    int64_t n = (int64_t)work->width * work->height;
    for (int64_t i = 0; i < n; i++) {
        low = v[i] < low ? v[i] : low;
        high = v[i] > high ? v[i] : high;
    }
    float range = high - low;
    if (range > 0.0001f) {
        float a = (float)(1.0 / (double)range), b = (float)(-(double)low / (double)range);
        for (int64_t i = 0; i < n; i++)
            v[i] = v[i] * a + b;
    }
    return range;
}

// The working copy of one pass: the whole field at full scale, else shrunk
// by s (each side at least one pixel).
static image *uploadprep_scaled(const image *full, float s)
{
    if (s >= 1.0f)
        return img_copy(full);
    int w = (int)((float)full->width * s), h = (int)((float)full->height * s);
    return img_rescalescalar(full, w > 1 ? w : 1, h > 1 ? h : 1);
}

// Encodes the field, shrinking it until the encoding is below the cap; the
// encoding with its size and the last pass's range, or null (logged) when an
// encoding failed or none fitted in the passes allowed.
static uint8_t *uploadprep_encodefield(const image *full, int32_t *size, float *range)
{
    const float cap = (float)uploadprep_cap;
    float s = (float)sqrt((double)(cap / ((float)full->width * (float)full->height)));
    s = s < 1.0f ? s : 1.0f;
    for (int pass = 1; pass <= uploadprep_maxpasses; pass++) {
        image *work = uploadprep_scaled(full, s);
        if (!work) {
            sys_log("layupgenbuffs: no working copy at scale %f", s);
            return nullptr;
        }
        *range = uploadprep_normalize(work);
        int32_t e = 0;
        uint8_t *encoded = uploadprep_encode(work, &e);
        sys_log("layupgenbuffs: pass %d at %dx%d: %d bytes", pass, work->width, work->height, e);
        img_free(work);
        // A failed encoding is no content: sending the magic alone would
        // publish an empty entry.
        if (!encoded || e <= 0) {
            sys_free(encoded);
            sys_log("layupgenbuffs: the field's encoding failed");
            return nullptr;
        }
        if (cap / (float)e > 1.0f) {
            *size = e;
            return encoded;
        }
        sys_free(encoded);
        s = (float)((double)s * (sqrt((double)(cap / (float)e)) * 0.97));
    }
    sys_log("layupgenbuffs: the field does not fit %d bytes after %d passes", uploadprep_cap,
            uploadprep_maxpasses);
    return nullptr;
}

static int uploadprep_raster(conlib_uploadsource &s, msg_stream *data, uint8_t **preview, int32_t *previewsize,
                             float *proportion)
{
    *preview = uploadprep_jpeg(s.preview, previewsize);
    if (!*preview) {
        sys_log("layupgenbuffs: the preview could not be encoded");
        return 0;
    }
    float depth = s.size[2] / s.size[0];
    int32_t e = 0;
    float range = 0.0f;
    uint8_t *encoded = uploadprep_encodefield(s.field, &e, &range);
    if (!encoded)
        return 0;
    // One byte beyond magic and encoding: a block that the writes fill
    // exactly would be doubled and copied by the stream's growth rule.
    if (msg_alloc(data, e + 5)) {
        msg_writeint(data, (int32_t)uploadprep_magic);
        msg_write(data, encoded, e);
    }
    sys_free(encoded);
    *proportion = depth * range;
    return data->buffer && !data->failed;
}

// ------------------------------------------------------ paths content

// The knots are written by the point formula for points and both handles,
// clamped to -1..1 (a coordinate beyond would wrap into another place).
static int uploadprep_paths(conlib_uploadsource &s, msg_stream *data, uint8_t **preview, int32_t *previewsize,
                            float *proportion)
{
    *preview = img_writepng(s.preview, previewsize);
    if (!*preview || *previewsize <= 0) {
        sys_log("layupgenbuffs: the preview could not be encoded");
        return 0;
    }
    if (!msg_alloc(data, uploadprep_pathsblock))
        return 0;
    msg_writeint(data, (int32_t)uploadprep_magic);
    msg_writepathq(data, s.shape, path_formq1);
    *proportion = s.size[1] / s.size[0];
    return !data->failed;
}

// ------------------------------------------------------ the job

static int uploadprep_info(msg_stream *info, const uint8_t *preview, int32_t previewsize,
                           const conlib_uploadsource &s)
{
    if (!msg_alloc(info, uploadprep_infoblock))
        return 0;
    msg_write(info, preview, previewsize);
    msg_write(info, s.name, (int32_t)strlen(s.name) + 1);
    msg_write(info, s.description, (int32_t)strlen(s.description) + 1);
    return !info->failed;
}

void job_layupgenbuffs(void *)
{
    float start = (float)sys_seconds();
    conlib_uploadsource &s = conlib_upload.source;
    msg_stream data, info;
    uint8_t *preview = nullptr;
    int32_t previewsize = 0;
    float proportion = 0.0f;
    sys_log("layupgenbuffs: layer[%02d] as %s content", s.layer, s.paths ? "paths" : "raster");
    int ok = s.preview && (s.paths ? s.shape != nullptr : s.field != nullptr) && s.size[0] > 0.0f;
    if (ok)
        ok = s.paths ? uploadprep_paths(s, &data, &preview, &previewsize, &proportion)
                     : uploadprep_raster(s, &data, &preview, &previewsize, &proportion);
    ok = ok && uploadprep_info(&info, preview, previewsize, s);
    sys_free(preview);
    uploadprep_freesource();
    if (!ok) {
        sys_free(data.buffer);
        sys_free(info.buffer);
        uploadprep_fail("the content could not be prepared");
        conlib_upload.job.store(-1, std::memory_order_release);
        return;
    }
    conlib_upload.data = data.buffer;
    conlib_upload.datasize = data.position;
    conlib_upload.info = info.buffer;
    conlib_upload.infosize = info.position;
    conlib_upload.previewsize = (uint32_t)previewsize;
    conlib_upload.proportion = proportion;
    sys_log("...finished preparing content upload (%.4fs)", (double)((float)sys_seconds() - start));
    // Last: with -1 and both sizes set the GUI pass takes the buffers.
    conlib_upload.job.store(-1, std::memory_order_release);
}
