// WEBP decoding through libwebp from memory. The chunks are walked first, so
// a header that declares a canvas without the picture to fill it is refused
// before libwebp allocates the canvas. libwebp then decodes into a buffer we
// allocate by the bounds, fed a piece at a time so that a quit stops it
// between pieces.
#include "img/webpread.h"

#include "sys/mem.h"

#include <webp/decode.h>

#include <cstdio>
#include <cstring>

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

// Bytes handed to libwebp between two looks at the quit flag.
constexpr int32_t webpread_piece = 65536;

static int webpread_feed(WebPIDecoder *idec, const uint8_t *data, int32_t size, char *why)
{
    for (int32_t at = 0; at < size; at += webpread_piece) {
        if (img_decodequit()) {
            snprintf(why, img_whycap, "the program is quitting");
            return 0;
        }
        int32_t n = size - at < webpread_piece ? size - at : webpread_piece;
        VP8StatusCode status = WebPIAppend(idec, data + at, (size_t)n);
        if (status == VP8_STATUS_OK)
            return 1;
        if (status != VP8_STATUS_SUSPENDED) {
            snprintf(why, img_whycap, "its picture data before byte %d is damaged (libwebp status %d)", at + n,
                     (int)status);
            return 0;
        }
    }
    snprintf(why, img_whycap, "it ends inside its picture data at byte %d", size);
    return 0;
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
    config.output.colorspace = bpp == 4 ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels;
    config.output.u.RGBA.stride = (int)(w * bpp);
    config.output.u.RGBA.size = (size_t)bytes;
    WebPIDecoder *idec = WebPIDecode(nullptr, 0, &config);
    int ok = idec && webpread_feed(idec, data, size, why);
    if (!idec)
        snprintf(why, img_whycap, "libwebp could not start");
    WebPIDelete(idec);
    WebPFreeDecBuffer(&config.output);
    if (!ok) {
        sys_free(pixels);
        return 0;
    }
    *out = {pixels, (int)w, (int)h, bpp};
    return 1;
}
