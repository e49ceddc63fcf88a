// The upload request: a multipart POST of the "info" and "data" buffers to
// the library's upload endpoint on a download slot. The form copies both
// buffers, so they are freed as soon as the request is made, sent or not,
// and a failed request is never retried.
#include "online/upload.h"

#include "online/conlib.h"
#include "online/transfer.h"
#include "online/uploadprep.h"
#include "sys/dialog.h"
#include "sys/frame.h"
#include "sys/download.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "sys/thread.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>

conlib_uploadrecord conlib_upload;
double upload_waitlimit = 30.0;

static const char *const upload_caption = "Content Upload";
static const char *const upload_failtext =
    "Unable to reach Content Library server. Please check your internet connection and try again later.";

int conlib_uploadpending()
{
    return conlib_upload.job.load(std::memory_order_acquire) == -1 && conlib_upload.slot == -1 &&
           conlib_upload.infosize > 0 && conlib_upload.datasize > 0;
}

int conlib_uploadpreparing()
{
    return conlib_upload.job.load(std::memory_order_acquire) != -1;
}

static void upload_freebuffers()
{
    sys_free(conlib_upload.info);
    sys_free(conlib_upload.data);
    conlib_upload.info = conlib_upload.data = nullptr;
    conlib_upload.infosize = conlib_upload.datasize = 0;
}

static curl_mime *upload_form(CURL *c)
{
    curl_mime *form = curl_mime_init(c);
    if (!form)
        return nullptr;
    const struct {
        const char *name;
        const uint8_t *bytes;
        int32_t size;
    } parts[2] = {{"info", conlib_upload.info, conlib_upload.infosize},
                  {"data", conlib_upload.data, conlib_upload.datasize}};
    for (const auto &p : parts) {
        curl_mimepart *part = curl_mime_addpart(form);
        if (!part || curl_mime_name(part, p.name) != CURLE_OK || curl_mime_filename(part, p.name) != CURLE_OK ||
            curl_mime_data(part, (const char *)p.bytes, (size_t)p.size) != CURLE_OK) {
            curl_mime_free(form);
            return nullptr;
        }
    }
    return form;
}

// Fills the slot as every download is filled (the same limits, stall and
// quit checks) with the form as its body, and queues its transfer; the slot
// or -1.
static int upload_start(int slot)
{
    uint32_t proportion;
    memcpy(&proportion, &conlib_upload.proportion, 4);
    char path[128];
    snprintf(path, sizeof(path), "Kerfmill/lib_upload.php?%08X%08X%08X%08X%08X", conlib_upload.namekey,
             conlib_upload.previewsize, conlib_upload.flags, proportion, conlib_ownerid());
    char url[256];
    if (!online_url(url, sizeof(url), path))
        return -1;
    CURL *c = (CURL *)sys_downloadprepare(slot, conlib_uploadid, url, conlib_response, upload_caption,
                                          upload_failtext, 8, &online_limits[online_upload]);
    if (!c) {
        sys_log("sys_upload: the request could not be prepared");
        sys_messagebox(upload_caption, upload_failtext, 0, 4, 0);
        return -1;
    }
    curl_mime *form = upload_form(c);
    if (!form || curl_easy_setopt(c, CURLOPT_MIMEPOST, form) != CURLE_OK) {
        sys_log("sys_upload: the request could not be prepared");
        curl_mime_free(form);
        sys_downloadabandon(slot);
        return -1;
    }
    conlib_upload.form = form;
    sys_debuglog("uploading %d buffs (%.2fkb): %s...", 2,
                 (conlib_upload.infosize + conlib_upload.datasize) / 1024.0, url);
    if (sys_downloadqueue(slot) < 0) {
        sys_log("sys_upload: job refused, nothing uploaded");
        curl_mime_free(form);
        conlib_upload.form = nullptr;
        return -1;
    }
    return slot;
}

// Previews loading may hold every slot for a while: the prepared buffers
// wait for one to free, and only a wait past the limit gives up, saying so.
void sys_upload()
{
    static double waitsince = -1.0;
    int slot = sys_downloadfreeslot(&online_limits[online_upload]);
    if (slot < 0 && sys_downloadready) {
        if (waitsince < 0.0)
            waitsince = sys_time;
        if (sys_time - waitsince <= upload_waitlimit)
            return;
        sys_log("sys_upload: no download slot freed in %.0fs, nothing uploaded", upload_waitlimit);
        sys_messagebox(upload_caption, upload_failtext, 0, 4, 0);
    }
    waitsince = -1.0;
    conlib_upload.slot = slot >= 0 ? upload_start(slot) : -1;
    upload_freebuffers();
}

void upload_finished()
{
    sys_log("upload_finished: slot %d", conlib_upload.slot);
    curl_mime_free((curl_mime *)conlib_upload.form);
    conlib_upload.form = nullptr;
    conlib_upload.slot = -1;
}

// The form may be freed only once no transfer can still read it; the
// buffer job's copies stay behind when the job was dropped at quit.
void conlib_uploadquit()
{
    upload_freebuffers();
    uploadprep_freesource();
    if (conlib_upload.form && sys_downloadactive == 0) {
        curl_mime_free((curl_mime *)conlib_upload.form);
        conlib_upload.form = nullptr;
    }
}
