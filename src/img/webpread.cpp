// WEBP decoding through libwebp from memory. The chunks are walked first, so
// a header that declares a canvas without the picture to fill it is refused
// before libwebp allocates the canvas. libwebp then decodes into a buffer we
// allocate by the bounds, on a thread of its own that a quit leaves behind
// (img_decodewebp, which decodes the TIFF reader's WEBP strips too).
#include "img/webpread.h"

#include "sys/mem.h"
#include "sys/thread.h"

#include <SDL.h>
#include <webp/decode.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

static uint32_t webpread_le32(const uint8_t *p)
{
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static uint32_t webpread_le24(const uint8_t *p)
{
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
}

// The size the picture chunk's frame header declares; 0 when it has none.
static int webpread_framesize(const uint8_t *t, const uint8_t *p, int64_t length, int64_t *w, int64_t *h)
{
    if (memcmp(t, "VP8 ", 4) == 0 && length >= 10 && p[3] == 0x9D && p[4] == 0x01 && p[5] == 0x2A) {
        *w = (p[6] | p[7] << 8) & 0x3FFF;
        *h = (p[8] | p[9] << 8) & 0x3FFF;
        return 1;
    }
    if (memcmp(t, "VP8L", 4) == 0 && length >= 5 && p[0] == 0x2F) {
        uint32_t bits = webpread_le32(p + 1);
        *w = (bits & 0x3FFF) + 1;
        *h = (bits >> 14 & 0x3FFF) + 1;
        return 1;
    }
    return 0;
}

int img_walkwebp(const uint8_t *data, int64_t size, int64_t *w, int64_t *h, char *why)
{
    if (size < 12 || memcmp(data, "RIFF", 4) != 0 || memcmp(data + 8, "WEBP", 4) != 0) {
        snprintf(why, img_whycap, "it has no WEBP signature");
        return 0;
    }
    int64_t end = 8 + (int64_t)webpread_le32(data + 4);
    if (end > size) {
        snprintf(why, img_whycap, "its RIFF header declares %lld bytes, past its end at %lld", (long long)end,
                 (long long)size);
        return 0;
    }
    int64_t canvasw = 0, canvash = 0;
    for (int64_t p = 12; p < end;) {
        if (p + 8 > end) {
            snprintf(why, img_whycap, "it ends inside a chunk header at byte %lld", (long long)p);
            return 0;
        }
        const uint8_t *t = data + p;
        int64_t length = webpread_le32(data + p + 4);
        if (length > end - p - 8) {
            snprintf(why, img_whycap, "its %.4s chunk at byte %lld declares %lld bytes, past its end at %lld",
                     (const char *)t, (long long)p, (long long)length, (long long)end);
            return 0;
        }
        if (memcmp(t, "ANIM", 4) == 0 || memcmp(t, "ANMF", 4) == 0) {
            snprintf(why, img_whycap, "its %.4s chunk at byte %lld belongs to an animation, which is not read",
                     (const char *)t, (long long)p);
            return 0;
        }
        if (memcmp(t, "VP8X", 4) == 0 && p == 12 && length >= 10) {
            canvasw = 1 + (int64_t)webpread_le24(t + 12);
            canvash = 1 + (int64_t)webpread_le24(t + 15);
        }
        if (memcmp(t, "VP8 ", 4) == 0 || memcmp(t, "VP8L", 4) == 0) {
            if (!webpread_framesize(t, t + 8, length, w, h)) {
                snprintf(why, img_whycap, "its %.4s chunk at byte %lld has no frame header", (const char *)t,
                         (long long)p);
                return 0;
            }
            if (canvasw && (canvasw != *w || canvash != *h)) {
                snprintf(why, img_whycap,
                         "its VP8X header declares %lld x %lld pixels, but its %.4s chunk at byte %lld holds %lld x "
                         "%lld",
                         (long long)canvasw, (long long)canvash, (const char *)t, (long long)p, (long long)*w,
                         (long long)*h);
                return 0;
            }
            return 1;
        }
        p += 8 + length + (length & 1);
    }
    snprintf(why, img_whycap, "it has no VP8 or VP8L picture chunk");
    return 0;
}

// libwebp cannot be stopped inside a decode, and a lossless picture may
// code its pixels in no bits at all: 34 bytes make 11585 x 11585 pixels
// and seconds of work in one call, however small the pieces the bytes are
// fed in. So the decode runs on a thread of its own while the caller looks
// at the quit flag. A decode the quit gives up runs on to its end with its
// own copy of the bytes; the copy and its pixels stay where the caller
// left them (webpread_givenup), as the program is ending and its memory
// may be gone before the decode.
struct webpread_run {
    uint8_t *bytes; // sys_malloc, the caller's to free or give up
    int64_t size;
    WebPDecoderConfig config;
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    VP8StatusCode status = VP8_STATUS_OK;
};

// The pixels and bytes of decodes given up, kept in reach to the end.
static std::atomic<uint8_t *> webpread_givenup[2 * sys_maxthreads];

// How often the caller looks at the quit flag.
constexpr auto webpread_tick = std::chrono::milliseconds(10);

static void webpread_decode(webpread_run &r)
{
    VP8StatusCode status = WebPDecode(r.bytes, (size_t)r.size, &r.config);
    WebPFreeDecBuffer(&r.config.output);
    std::lock_guard<std::mutex> g(r.lock);
    r.status = status;
    r.done = true;
    r.ended.notify_all();
}

static int webpread_thread(void *data)
{
    auto *held = (std::shared_ptr<webpread_run> *)data;
    std::shared_ptr<webpread_run> r = *held;
    delete held;
    // A decode that threw ends as a failed one: the caller is waiting.
    if (!sys_threadguarded("webpdecode", [](void *p) { webpread_decode(*(webpread_run *)p); }, r.get())) {
        std::lock_guard<std::mutex> g(r->lock);
        r->status = VP8_STATUS_OUT_OF_MEMORY;
        r->done = true;
        r->ended.notify_all();
    }
    return 0;
}

// Keeps a block in reach of the leak check until the program ends.
static void webpread_giveup(uint8_t *block)
{
    for (std::atomic<uint8_t *> &slot : webpread_givenup) {
        uint8_t *empty = nullptr;
        if (slot.compare_exchange_strong(empty, block))
            return;
    }
}

// The decode's status; *quit set when the program quit first (the pixels
// and the bytes are then given up). libwebp's own statuses include VP8_STATUS_SUSPENDED
// (data cut short), so the quit is told apart by a flag of its own.
static VP8StatusCode webpread_waitdecode(const std::shared_ptr<webpread_run> &r, uint8_t *pixels, bool *quit)
{
    *quit = false;
    auto *held = new std::shared_ptr<webpread_run>(r);
    SDL_Thread *t = SDL_CreateThread(webpread_thread, "webpdecode", held);
    if (!t) {
        delete held;
        webpread_decode(*r);
        return r->status;
    }
    std::unique_lock<std::mutex> g(r->lock);
    while (!r->ended.wait_for(g, webpread_tick, [&] { return r->done; }))
        if (img_decodequit()) {
            g.unlock();
            SDL_DetachThread(t);
            webpread_giveup(pixels);
            webpread_giveup(r->bytes);
            *quit = true;
            return VP8_STATUS_SUSPENDED;
        }
    g.unlock();
    SDL_WaitThread(t, nullptr);
    return r->status;
}

int img_decodewebp(const uint8_t *data, int64_t size, uint8_t *pixels, int w, int h, int bpp)
{
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return VP8_STATUS_INVALID_PARAM;
    config.output.colorspace = bpp == 4 ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels;
    config.output.u.RGBA.stride = w * bpp;
    config.output.u.RGBA.size = (size_t)w * h * bpp;
    auto r = std::make_shared<webpread_run>();
    r->bytes = size <= INT32_MAX ? (uint8_t *)sys_malloc((int32_t)size) : nullptr;
    if (!r->bytes)
        return VP8_STATUS_OUT_OF_MEMORY;
    memcpy(r->bytes, data, (size_t)size);
    r->size = size;
    r->config = config;
    bool quit = false;
    VP8StatusCode status = webpread_waitdecode(r, pixels, &quit);
    if (!quit)
        sys_free(r->bytes);
    return quit ? img_webpquit : (int)status;
}

int img_readwebp(const uint8_t *data, int32_t size, const img_bounds &bounds, img_picture *out, char *why)
{
    *out = {};
    int64_t w = 0, h = 0;
    if (!img_walkwebp(data, size, &w, &h, why))
        return 0;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config) || WebPGetFeatures(data, (size_t)size, &config.input) != VP8_STATUS_OK) {
        snprintf(why, img_whycap, "its picture header is damaged");
        return 0;
    }
    if (config.input.has_animation) {
        snprintf(why, img_whycap, "it is an animation, which is not read");
        return 0;
    }
    int bpp = config.input.has_alpha ? 4 : 3;
    w = config.input.width;
    h = config.input.height;
    if (!img_fitbounds(w, h, bpp, bounds, why, img_whycap))
        return 0;
    int32_t bytes = (int32_t)(w * h * bpp);
    uint8_t *pixels = (uint8_t *)sys_malloc(bytes);
    if (!pixels) {
        snprintf(why, img_whycap, "no memory for %lld x %lld pixels", (long long)w, (long long)h);
        return 0;
    }
    const int status = img_decodewebp(data, size, pixels, (int)w, (int)h, bpp);
    if (status == img_webpquit) {
        snprintf(why, img_whycap, "the program is quitting");
        return 0;
    }
    if (status == VP8_STATUS_OUT_OF_MEMORY)
        snprintf(why, img_whycap, "no memory to decode its %lld x %lld pixels", (long long)w, (long long)h);
    else if (status == VP8_STATUS_NOT_ENOUGH_DATA || status == VP8_STATUS_SUSPENDED)
        snprintf(why, img_whycap, "it ends inside its picture data at byte %d", size);
    else if (status != VP8_STATUS_OK)
        snprintf(why, img_whycap, "its picture data is damaged (libwebp status %d)", (int)status);
    if (status != VP8_STATUS_OK) {
        sys_free(pixels);
        return 0;
    }
    *out = {pixels, (int)w, (int)h, bpp};
    return 1;
}
