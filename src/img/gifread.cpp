// GIF decoding through giflib from memory. giflib pulls bytes through our
// read function, which never hands out more than the file holds, so a cut
// file fails as a read error. Before a frame is decoded its size is held
// against what its own LZW bytes can code (img_gifmaxpixels): a small file
// declaring a huge frame is refused before anything is allocated for it.
#include "img/gifread.h"

#include "sys/mem.h"

#include <gif_lib.h>

#include <cstdio>
#include <cstring>

// The bytes giflib reads and how far it has read.
struct gifread_source {
    const uint8_t *data;
    int64_t size, at;
};

static int gifread_fn(GifFileType *gif, GifByteType *out, int n)
{
    gifread_source *s = (gifread_source *)gif->UserData;
    int64_t take = n < 0 ? 0 : n;
    if (take > s->size - s->at)
        take = s->size - s->at; // short: giflib takes it as a read error
    memcpy(out, s->data + s->at, (size_t)take);
    s->at += take;
    return (int)take;
}

// The LZW bytes of the frame whose sub-blocks start at p: the sum of the
// sub-block lengths up to the terminator or the end of the bytes.
static int64_t gifread_framebytes(const gifread_source &s, int64_t p)
{
    int64_t sum = 0;
    while (p < s.size && s.data[p]) {
        sum += s.data[p];
        p += 1 + s.data[p];
    }
    return sum;
}

int64_t img_gifmaxpixels(int64_t n)
{
    return (n * 8 / 12 + 1) * 4096;
}

static void gifread_giferror(const char *what, const gifread_source &s, int error, char *why)
{
    const char *message = GifErrorString(error);
    snprintf(why, img_whycap, "%s at byte %lld: %s", what, (long long)s.at, message ? message : "damaged");
}

// Skips an extension's sub-blocks; 1 when they all read.
static int gifread_skipextension(GifFileType *gif)
{
    int code = 0;
    GifByteType *block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
        return 0;
    while (block)
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
            return 0;
    return 1;
}

// Rows of an interlaced frame come in four passes.
static int gifread_rowat(int i, int h, bool interlaced)
{
    static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    if (!interlaced)
        return i;
    for (int pass = 0; pass < 4; pass++) {
        int rows = start[pass] < h ? (h - start[pass] + step[pass] - 1) / step[pass] : 0;
        if (i < rows)
            return start[pass] + i * step[pass];
        i -= rows;
    }
    return -1;
}

// Decodes the frame whose descriptor giflib has just read.
static int gifread_frame(GifFileType *gif, gifread_source &s, const img_bounds &bounds, img_picture *out, char *why)
{
    int64_t at = s.at;
    int64_t w = gif->Image.Width, h = gif->Image.Height;
    if (!img_fitbounds(w, h, 1, bounds, why, img_whycap))
        return 0;
    int64_t coded = gifread_framebytes(s, s.at);
    if (w * h > img_gifmaxpixels(coded)) {
        snprintf(why, img_whycap,
                 "its frame at byte %lld declares %lld x %lld pixels, more than its %lld bytes of picture data can "
                 "hold",
                 (long long)at, (long long)w, (long long)h, (long long)coded);
        return 0;
    }
    uint8_t *pixels = (uint8_t *)sys_malloc((int32_t)(w * h));
    if (!pixels) {
        snprintf(why, img_whycap, "no memory for %lld x %lld pixels", (long long)w, (long long)h);
        return 0;
    }
    for (int i = 0; i < h; i++) {
        if (img_decodequit()) {
            snprintf(why, img_whycap, "the program is quitting");
            sys_free(pixels);
            return 0;
        }
        int y = gifread_rowat(i, (int)h, gif->Image.Interlace);
        if (y < 0 || DGifGetLine(gif, pixels + (int64_t)y * w, (int)w) == GIF_ERROR) {
            gifread_giferror("its frame data", s, gif->Error, why);
            sys_free(pixels);
            return 0;
        }
    }
    *out = {pixels, (int)w, (int)h, 1};
    return 1;
}

int img_readgif(const uint8_t *data, int32_t size, const img_bounds &bounds, img_picture *out, char *why)
{
    *out = {};
    gifread_source s = {data, size, 0};
    int error = 0;
    GifFileType *gif = DGifOpen(&s, gifread_fn, &error);
    if (!gif) {
        gifread_giferror("its header", s, error, why);
        return 0;
    }
    int ok = 0;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) {
            gifread_giferror("its block", s, gif->Error, why);
            break;
        }
        if (record == EXTENSION_RECORD_TYPE) {
            if (!gifread_skipextension(gif)) {
                gifread_giferror("its extension", s, gif->Error, why);
                break;
            }
            continue;
        }
        if (record == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR)
                gifread_giferror("its frame descriptor", s, gif->Error, why);
            else
                ok = gifread_frame(gif, s, bounds, out, why);
            break;
        }
        snprintf(why, img_whycap, "it ends at byte %lld without a frame", (long long)s.at);
        break;
    }
    DGifCloseFile(gif, &error);
    return ok;
}
