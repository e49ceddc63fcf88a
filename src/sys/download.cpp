// Downloads through libcurl's easy interface: sys_download fills a slot and
// queues "job_download", which runs the transfer on a worker into a buffer
// that doubles from 32 KB; the pump on the main thread calls back and frees
// the slot. Every transfer is bounded: https (plain http only on the loopback
// machine) with the peer's certificate and name checked, no redirects, a
// size cap, a stall limit, a longest time, a share of the slots by kind, and
// an abort as soon as the program quits. Only a whole, successful reply is
// handed on.
#include "sys/download.h"

#include "sys/dialog.h"
#include "sys/log.h"
#include "sys/main.h"
#include "sys/mem.h"
#include "sys/thread.h"

#include <SDL.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>

sys_downloadslot sys_downloads[sys_maxdownloads];
std::atomic<int> sys_downloadactive{0};
int sys_downloadready = 0;
int32_t sys_downloadmaxbytes = 256 << 20;
int32_t sys_downloadstallseconds = 30;
int32_t sys_downloadmaxseconds = 600;
char sys_downloadcafile[512] = "";

// The largest buffer that doubling from 32 KB reaches within the
// allocator's 32-bit sizes; no cap may lie beyond it.
constexpr int32_t download_largest = 1 << 30;
// Shutdown waits at most this many 100 ms steps for the last transfers.
constexpr int download_quitsteps = 100;

static void download_clear(sys_downloadslot *s)
{
    s->url[0] = 0;
    s->buffer = nullptr;
    s->id = 0;
    s->size = 0;
    s->capacity = 0;
    s->callback = nullptr;
    s->done = 0;
    s->success = 0;
    s->caption[0] = 0;
    s->text[0] = 0;
    s->failure[0] = 0;
    s->answered = 0;
    s->curl = nullptr;
    s->group = -1;
    s->maxbytes = 0;
}

void sys_downloadinit()
{
    for (sys_downloadslot &s : sys_downloads)
        download_clear(&s);
    sys_downloadactive = 0;
    sys_downloadready = 1;
}

// The length of prefix (lower case) when url starts with it in any case, else 0.
static size_t download_prefix(const char *url, const char *scheme)
{
    size_t i = 0;
    while (scheme[i] && tolower((unsigned char)url[i]) == scheme[i])
        i++;
    return scheme[i] ? 0 : i;
}

int sys_loopbackhost(const char *host, size_t len)
{
    if ((len == 9 && download_prefix(host, "localhost") == 9) || (len == 5 && memcmp(host, "[::1]", 5) == 0))
        return 1;
    // Four decimal parts of one to three digits, each at most 255, the first 127.
    int parts = 0, value = 0, digits = 0, first = -1;
    for (size_t i = 0; i <= len; i++) {
        if (i < len && isdigit((unsigned char)host[i]) && digits < 3) {
            value = value * 10 + (host[i] - '0');
            digits++;
            continue;
        }
        if (!digits || value > 255 || (i < len && host[i] != '.'))
            return 0;
        first = first < 0 ? value : first;
        parts++;
        value = digits = 0;
    }
    return parts == 4 && first == 127;
}

// A plain http address may only name the loopback machine: anything that
// answers for another host there could hand over whatever it likes. The
// authority may carry no user part, which would hide the real host.
static int download_plainallowed(const char *url)
{
    const char *host = url + download_prefix(url, "http://");
    size_t n = strcspn(host, "/?#");
    if (memchr(host, '@', n))
        return 0;
    size_t len = host[0] == '[' ? strcspn(host, "]") + 1 : strcspn(host, ":/?#");
    return len <= n && sys_loopbackhost(host, len);
}

// The URL's last part, which names the transfer in the log.
static const char *download_name(const char *url)
{
    const char *slash = strrchr(url, '/');
    return slash ? slash + 1 : url;
}

int sys_downloadfreeslot(const sys_downloadlimits *limits)
{
    if (!sys_downloadready)
        return -1;
    int first = -1, free = 0, held = 0;
    for (int i = 0; i < sys_maxdownloads; i++) {
        const sys_downloadslot &s = sys_downloads[i];
        if (!s.url[0]) {
            first = first < 0 ? i : first;
            free++;
        } else if (limits && s.group == limits->group) {
            held++;
        }
    }
    if (limits && (held >= limits->share || free - 1 < limits->leave))
        return -1;
    return first;
}

// libcurl calls this at least once a second, even while nothing arrives, so
// a quit ends a stalled transfer too.
static int download_progress(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return sys_quit ? 1 : 0;
}

static void download_failbox(const char *caption, const char *text)
{
    if (caption && caption[0])
        sys_messagebox(caption, text ? text : "", 0, 4, 0);
}

// The failed transfer's one box: the request's own words (which speak of
// the connection) with the cause when the server never answered, else what
// the server's answer lacked.
static void download_failtext(const sys_downloadslot *s, char *out, int cap)
{
    if (!s->answered)
        snprintf(out, (size_t)cap, "%s\n\n(%s)", s->text, s->failure);
    else
        snprintf(out, (size_t)cap, "The server was reached, but %s. Please try again later.", s->failure);
}

static CURLcode download_options(CURL *c, sys_downloadslot *s, int32_t connecttimeout, int32_t seconds)
{
    const int secure = download_prefix(s->url, "https://") != 0;
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(c, option, value);
    };
    set(CURLOPT_URL, s->url);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, download_progress);
    set(CURLOPT_WRITEFUNCTION, sys_downloadwrite);
    set(CURLOPT_WRITEDATA, (void *)s);
    set(CURLOPT_CONNECTTIMEOUT, (long)connecttimeout);
    // The scheme the address names and no other; a redirect is a failed
    // reply (any status outside 2xx is), never followed elsewhere.
    set(CURLOPT_PROTOCOLS_STR, secure ? "https" : "http");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (sys_downloadcafile[0])
        set(CURLOPT_CAINFO, sys_downloadcafile);
    // A host trickling a byte now and then passes the stall check: the
    // longest time ends it.
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, (long)sys_downloadstallseconds);
    set(CURLOPT_TIMEOUT, (long)seconds);
    // Time-outs must not raise signals on worker threads.
    set(CURLOPT_NOSIGNAL, 1L);
    return rc;
}

// Undoes a started slot whose transfer will never run.
static void download_abandon(sys_downloadslot *s)
{
    curl_easy_cleanup((CURL *)s->curl);
    sys_free(s->buffer);
    download_clear(s);
}

// 0 (logged) for an address no transfer may go to.
static int download_urlok(const char *url)
{
    if (!url || (!download_prefix(url, "https://") && !download_prefix(url, "http://"))) {
        sys_log("sys_download: refused \"%s\": only http and https are fetched", url ? url : "");
        return 0;
    }
    if (!download_prefix(url, "https://") && !download_plainallowed(url)) {
        sys_log("sys_download: refused \"%s\": plain http only to this machine", url);
        return 0;
    }
    if (strlen(url) >= sizeof(sys_downloads[0].url)) {
        sys_log("sys_download: URL of %d characters is too long", (int)strlen(url));
        return 0;
    }
    return 1;
}

void *sys_downloadprepare(int slot, int32_t id, const char *url, sys_downloadcallback callback, const char *caption,
                          const char *text, int32_t connecttimeout, const sys_downloadlimits *limits)
{
    if (!download_urlok(url) || slot < 0 || slot >= sys_maxdownloads || sys_downloads[slot].url[0])
        return nullptr;
    CURL *c = curl_easy_init();
    if (!c) {
        sys_log("sys_download: failed to create libcurl session");
        download_failbox(caption, text);
        return nullptr;
    }
    uint8_t *buffer = (uint8_t *)sys_malloc(sys_downloadfirstcapacity);
    if (!buffer) {
        curl_easy_cleanup(c);
        return nullptr;
    }

    sys_downloadslot *s = &sys_downloads[slot];
    snprintf(s->url, sizeof(s->url), "%s", url);
    s->buffer = buffer;
    s->id = id;
    s->capacity = sys_downloadfirstcapacity;
    s->callback = callback;
    if (caption && text) {
        snprintf(s->caption, sizeof(s->caption), "%s", caption);
        snprintf(s->text, sizeof(s->text), "%s", text);
    }
    s->curl = c;
    s->group = limits ? limits->group : -1;
    s->maxbytes = std::min({limits ? limits->maxbytes : download_largest, sys_downloadmaxbytes, download_largest});
    CURLcode rc = download_options(c, s, connecttimeout, limits ? limits->seconds : sys_downloadmaxseconds);
    if (rc != CURLE_OK) {
        sys_log("sys_download: libcurl refused an option: %s", curl_easy_strerror(rc));
        download_abandon(s);
        return nullptr;
    }
    return c;
}

void sys_downloadabandon(int slot)
{
    download_abandon(&sys_downloads[slot]);
}

// The failure action of "job_download": the transfer ends failed with the
// boundary's reason, which the pump reports as any failed download's.
static void download_jobfailed(void *slot)
{
    sys_downloadslot *s = (sys_downloadslot *)slot;
    if (!s->failure[0])
        snprintf(s->failure, sizeof(s->failure), "%s", sys_reason("the transfer failed"));
    if (s->curl)
        curl_easy_cleanup((CURL *)s->curl);
    s->curl = nullptr;
    s->success = 0;
    s->done = 1;
}

int sys_downloadqueue(int slot)
{
    sys_downloadslot *s = &sys_downloads[slot];
    sys_downloadactive++;
    sys_debuglog("downloading %s...", s->url);
    const sys_failingjobs failing(download_jobfailed, s);
    if (sys_threadjob("job_download", job_download, s) < 0) {
        sys_log("sys_download: job refused, %s not downloaded", s->url);
        sys_downloadactive--;
        download_abandon(s);
        return -1;
    }
    return slot;
}

int sys_download(int32_t id, const char *url, sys_downloadcallback callback, const char *caption,
                 const char *text, int32_t connecttimeout, const sys_downloadlimits *limits)
{
    // Checked before a slot is asked for: a refused address is logged even
    // while every slot is busy.
    if (!download_urlok(url))
        return -1;
    int slot = sys_downloadfreeslot(limits);
    if (slot < 0)
        return -1;
    if (!sys_downloadprepare(slot, id, url, callback, caption, text, connecttimeout, limits))
        return -1;
    return sys_downloadqueue(slot);
}

// Doubles the buffer until it holds need bytes; 0 when it cannot grow.
static int download_grow(sys_downloadslot *s, int64_t need)
{
    int64_t capacity = s->capacity;
    while (capacity < need)
        capacity *= 2;
    sys_log("realloc... %d->%d", s->capacity, (int)capacity);
    uint8_t *grown = (uint8_t *)sys_realloc(s->buffer, (int32_t)capacity);
    if (!grown) {
        sys_log("sys_downloadwrite: ID:%02d buffer cannot grow, transfer stopped", s->id);
        return 0;
    }
    s->buffer = grown;
    s->capacity = (int32_t)capacity;
    return 1;
}

// Returning anything but n makes libcurl end the transfer with an error.
size_t sys_downloadwrite(char *data, size_t size, size_t count, void *slot)
{
    sys_downloadslot *s = (sys_downloadslot *)slot;
    if (sys_quit)
        return 0;
    size_t n = size * count;
    int32_t cap = s->maxbytes;
    if (n > (size_t)cap || s->size + (int64_t)n > cap) {
        sys_log("sys_downloadwrite: ID:%02d exceeds %d bytes, transfer stopped", s->id, cap);
        snprintf(s->failure, sizeof(s->failure), "its reply was larger than the %d bytes allowed", cap);
        return 0;
    }
    int64_t need = (int64_t)s->size + (int64_t)n;
    if (need > s->capacity && !download_grow(s, need))
        return 0;
    memcpy(s->buffer + s->size, data, n);
    sys_debuglog("ID:%02d @%08d += %d bytes", s->id, s->size, (int)n);
    s->size += (int32_t)n;
    return n;
}

void job_download(void *slot)
{
    sys_downloadslot *s = (sys_downloadslot *)slot;
    double start = sys_seconds();
    const char *name = download_name(s->url);
    sys_log("downloading %s...", name);
    CURL *c = (CURL *)s->curl;
    char detail[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_off_t declared = -1;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (rc == CURLE_OK)
        curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    // The box tells a server that never answered from one that answered
    // badly: only the first is a matter of the connection.
    s->answered = status != 0;
    // A server's error or redirect page is not the content that was asked
    // for, and a body shorter or longer than its header said is not whole.
    if (rc != CURLE_OK) {
        sys_log("...download failed: %s (ID:%02d: %s)", curl_easy_strerror(rc), s->id, name);
        // A write that refused the bytes has already said why.
        const char *why = detail[0] ? detail : curl_easy_strerror(rc);
        if (!s->failure[0] && s->answered)
            snprintf(s->failure, sizeof(s->failure), "its reply did not arrive whole (%s)", why);
        else if (!s->failure[0])
            snprintf(s->failure, sizeof(s->failure), "%s", why);
    } else if (status < 200 || status > 299) {
        sys_log("...download failed: HTTP %ld (ID:%02d: %s)", status, s->id, name);
        snprintf(s->failure, sizeof(s->failure), "it answered with an error (HTTP %ld)", status);
    } else if (declared >= 0 && declared != s->size) {
        sys_log("...download failed: %d of %lld bytes (ID:%02d: %s)", s->size, (long long)declared, s->id, name);
        snprintf(s->failure, sizeof(s->failure), "its reply was cut short (%d of %lld bytes)", s->size,
                 (long long)declared);
    } else {
        sys_log("...downloaded %s, %d bytes (ID:%02d %.2fs)", name, s->size, s->id, sys_seconds() - start);
        s->success = 1;
    }
    curl_easy_cleanup(c);
    s->curl = nullptr;
    s->done = 1;
}

// The slot whose bytes the pump is handing on, for sys_downloadkeep.
static sys_downloadslot *download_handing = nullptr;

int sys_downloadreported()
{
    const sys_downloadslot *s = download_handing;
    return s && !s->success && s->caption[0];
}

uint8_t *sys_downloadkeep()
{
    sys_downloadslot *s = download_handing;
    if (!s || !s->success)
        return nullptr;
    uint8_t *kept = s->buffer;
    s->buffer = nullptr;
    return kept;
}

void sys_downloadpump()
{
    for (sys_downloadslot &s : sys_downloads) {
        if (!s.url[0] || !s.done)
            continue;
        sys_downloadactive--;
        // A transfer ended by quitting is neither handed on nor reported;
        // a failed one is reported without its bytes, which nothing may use.
        int quitting = sys_quit;
        if (!quitting && s.callback) {
            download_handing = &s;
            s.callback(s.id, s.success ? s.size : 0, s.success ? s.buffer : nullptr);
            download_handing = nullptr;
        }
        sys_free(s.buffer);
        if (!quitting && !s.success) {
            char text[sizeof(s.text) + sizeof(s.failure) + 64];
            download_failtext(&s, text, (int)sizeof(text));
            download_failbox(s.caption, text);
        }
        download_clear(&s);
    }
}

void sys_downloadquit()
{
    for (int step = 0; sys_downloadactive > 0 && step < download_quitsteps; step++) {
        SDL_Delay(100);
        sys_downloadpump();
    }
    if (sys_downloadactive > 0)
        sys_log("sys_downloadquit: %d downloads still active", sys_downloadactive.load());
    sys_downloadready = 0;
}
