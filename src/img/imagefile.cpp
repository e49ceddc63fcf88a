// Image files: the writers behind img_save (primal, JPEG, PNG, TGA, BMP) and
// the readers behind img_load. Every picture header (and every chunk of a
// PNG) is read here before a decoder sees the bytes, so a file that declares
// an absurd size is refused before any decoder allocates for it; and the whole decode runs
// before an image slot is taken, so the image mutex is never held through it.
#include "img/imagefile.h"

#include "img/chunk.h"
#include "img/gifread.h"
#include "img/jpeg.h"
#include "img/picread.h"
#include "img/png.h"
#include "img/primal.h"
#include "img/resample.h"
#include "img/svg.h"
#include "img/tiffread.h"
#include "img/webpread.h"
#include "platform/path.h"
#include "sys/config.h"
#include "sys/file.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "sys/msg.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

// ------------------------------------------------------------------- names

// The extension of the path's file name, from its last '.', or null.
static const char *img_extension(const char *path)
{
    const char *sep = plat_lastsep(path);
    return strrchr(sep ? sep + 1 : path, '.');
}

static bool img_isext(const char *ext, const char *want)
{
    if (!ext)
        return false;
    for (; *ext && *want; ext++, want++)
        if (tolower((unsigned char)*ext) != *want)
            return false;
    return !*ext && !*want;
}

// The file name up to its first '.', at most 255 characters.
static void img_namefrompath(const char *path, char *name)
{
    const char *sep = plat_lastsep(path);
    const char *file = sep ? sep + 1 : path;
    size_t len = strcspn(file, ".");
    snprintf(name, img_maxname, "%.*s", (int)std::min(len, (size_t)img_maxname - 1), file);
}

// ------------------------------------------------------------------ writing

image *img_colorize24(const image *img, float scale)
{
    if (!img_isscalar(img, "img_colorize24"))
        return nullptr;
    image *out = img_allocderived(img, img_namec24, img->width, img->height, 3);
    if (!out) {
        sys_error("img_colorize24: failed to allocate pixel buffer");
        return nullptr;
    }
    const float *src = (const float *)img->pixels;
    size_t count = (size_t)img->width * img->height;
    for (size_t i = 0; i < count; i++) {
        uint8_t *p = out->pixels + 3 * i;
        float v = src[i] * scale;
        if (!(v > 0.0f))
            continue;
        if (v >= 1.0f) {
            p[0] = p[1] = p[2] = 255;
            continue;
        }
        // The three bytes share t = 765 v between them, so their sum keeps
        // a third of a grey level more than one byte could.
        float t = v * 255.0f * 3.0f;
        for (int n = 0; n < 3; n++) {
            float q = (t + (float)n) / 3.0f;
            p[n] = q >= 255.0f ? 255 : (uint8_t)q;
        }
    }
    return out;
}

static uint8_t *img_encodejpeg(const image *g, int32_t *size)
{
    int64_t cap = img_jpegbound(g->width, g->height);
    uint8_t *buffer = cap <= INT32_MAX ? (uint8_t *)sys_malloc((int32_t)cap) : nullptr;
    if (!buffer) {
        sys_log("img_save: no room to encode %dx%d as JPEG", g->width, g->height);
        return nullptr;
    }
    *size = img_writejpeg(g->pixels, g->width, g->height, 3, buffer, (int32_t)cap, 100);
    if (*size < 0) {
        sys_log("img_save: JPEG encoding of %dx%d failed", g->width, g->height);
        sys_free(buffer);
        return nullptr;
    }
    sys_log("JPG compressed %s %dx%dx%d=%d to %d bytes", g->name, g->width, g->height, 3,
            g->width * g->height * 3, *size);
    return buffer;
}

static void img_putle16(uint8_t *p, int v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

// Uncompressed 24-bit true colour, rows top to bottom, blue first.
static uint8_t *img_encodetga(const image *g, int32_t *size)
{
    int64_t bytes = 18 + (int64_t)g->width * g->height * 3;
    if (g->width > 65535 || g->height > 65535 || bytes > INT32_MAX) {
        sys_log("img_save: %dx%d does not fit a TGA file", g->width, g->height);
        return nullptr;
    }
    uint8_t *file = (uint8_t *)sys_calloc(1, (int32_t)bytes);
    if (!file)
        return nullptr;
    file[2] = 2;
    img_putle16(file + 12, g->width);
    img_putle16(file + 14, g->height);
    file[16] = 24;
    file[17] = 0x20;
    const uint8_t *src = g->pixels;
    uint8_t *dst = file + 18;
    for (int64_t i = 0; i < (int64_t)g->width * g->height; i++, src += 3, dst += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
    }
    *size = (int32_t)bytes;
    return file;
}

// SDL writes the BMP into memory; the buffer holds the largest header SDL
// writes plus every padded row, so the encoder never runs short.
static uint8_t *img_encodebmp(const image *g, int32_t *size)
{
    int64_t row = ((int64_t)g->width * 3 + 3) & ~(int64_t)3;
    int64_t cap = 1024 + row * g->height;
    uint8_t *buffer = cap <= INT32_MAX ? (uint8_t *)sys_malloc((int32_t)cap) : nullptr;
    if (!buffer) {
        sys_log("img_save: no room to encode %dx%d as BMP", g->width, g->height);
        return nullptr;
    }
    // SDL takes the pixels writable but only reads them to encode.
    SDL_Surface *s = SDL_CreateRGBSurfaceFrom(const_cast<uint8_t *>(static_cast<const uint8_t *>(g->pixels)), g->width,
                                              g->height, 24, g->width * 3, 0xFF, 0xFF00, 0xFF0000, 0);
    SDL_RWops *rw = SDL_RWFromMem(buffer, (int)cap);
    bool ok = s && rw && SDL_SaveBMP_RW(s, rw, 0) == 0;
    *size = ok ? (int32_t)SDL_RWtell(rw) : 0;
    if (rw)
        SDL_RWclose(rw);
    SDL_FreeSurface(s);
    if (!ok) {
        sys_log("img_save: BMP encoding failed: %s", SDL_GetError());
        sys_free(buffer);
        return nullptr;
    }
    return buffer;
}

// The file's bytes in the format the extension names, or null.
static uint8_t *img_encode(const char *ext, const image *img, int32_t *size)
{
    if (img_isext(ext, ".qcsf"))
        return primal_encode(img, size);
    image *g = img_colorize24(img, 1.0f);
    if (!g)
        return nullptr;
    uint8_t *bytes;
    if (img_isext(ext, ".jpg") || img_isext(ext, ".jpeg"))
        bytes = img_encodejpeg(g, size);
    else if (img_isext(ext, ".png"))
        bytes = img_writepng(g, size);
    else if (img_isext(ext, ".tga"))
        bytes = img_encodetga(g, size);
    else
        bytes = img_encodebmp(g, size);
    img_free(g);
    return bytes;
}

uint32_t img_save(const char *path, const image *img)
{
    if (!img_isscalar(img, "img_save"))
        return 0;
    sys_log("img_save(%dx%d@%d): %s", img->width, img->height, img->bytesperpixel, path);
    if (img->width < 1 || img->height < 1) {
        sys_log("img_save: nothing to write in a %dx%d image", img->width, img->height);
        return 0;
    }
    int32_t size = 0;
    uint8_t *bytes = img_encode(img_extension(path), img, &size);
    if (!bytes)
        return 0;
    uint32_t written = (uint32_t)file_writeall(path, bytes, size);
    sys_free(bytes);
    return written;
}

// ------------------------------------------------------------ header sizes

static uint32_t img_le16(const uint8_t *p) { return p[0] | (uint32_t)p[1] << 8; }
static uint32_t img_be16(const uint8_t *p) { return p[1] | (uint32_t)p[0] << 8; }
static uint32_t img_le32(const uint8_t *p) { return img_le16(p) | img_le16(p + 2) << 16; }
static uint32_t img_be32(const uint8_t *p) { return img_be16(p + 2) | img_be16(p) << 16; }

// Each reader below looks at one type: 0 when the bytes are not of it, 1
// with the size it declares, -1 when they are but the header is damaged.
// minbytes is the fewest bytes a file of that size can hold its pixels in,
// by the densest coding its format allows: decoders take a file cut short
// as a picture whose missing rows are black, after allocating all of it.
struct img_header {
    const uint8_t *d;
    int64_t n;
    int64_t width = 0, height = 0;
    int64_t minbytes = 0;
    char why[img_whycap] = "";
};

// Bytes of w x h pixels of bits each, by rows of whole bytes.
static int64_t img_rowbytes(int64_t w, int64_t bits)
{
    return (w * bits + 7) / 8;
}

static int img_peekpng(img_header &h)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (h.n < 8 || memcmp(h.d, signature, 8) != 0)
        return 0;
    // Every chunk, not only IHDR: a decoder reads them all before the
    // pixels, and allocates what each declares.
    if (!img_walkpng(h.d, h.n, h.why, sizeof(h.why)))
        return -1;
    h.width = img_be32(h.d + 16);
    h.height = img_be32(h.d + 20);
    // Rows of filter byte and samples, deflated: deflate codes at most 258
    // bytes in a match of one bit or more, 1032 to a byte.
    static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
    int bits = h.n >= 26 && h.d[25] < 7 ? h.d[24] * std::max(channels[h.d[25]], 1) : 1;
    if (h.width <= img_maxfilepixels && h.height <= img_maxfilepixels)
        h.minbytes = h.height * (1 + img_rowbytes(h.width, bits)) / 1032;
    return 1;
}

static int64_t img_skipsubblocks(const uint8_t *d, int64_t n, int64_t p)
{
    while (p < n) {
        uint8_t len = d[p++];
        if (!len)
            return p;
        p += len;
    }
    return -1;
}

// The logical screen and every frame, each held to what the file's bytes
// can code: the decoder sizes its picture by the first frame, and holds that
// to the same rule over the frame's own data (img_gifmaxpixels).
static int img_peekgif(img_header &h)
{
    const uint8_t *d = h.d;
    if (h.n < 6 || (memcmp(d, "GIF87a", 6) != 0 && memcmp(d, "GIF89a", 6) != 0))
        return 0;
    if (h.n < 13)
        return -1;
    h.width = img_le16(d + 6);
    h.height = img_le16(d + 8);
    int64_t p = 13;
    if (d[10] & 0x80)
        p += 3 << ((d[10] & 7) + 1);
    bool frame = false;
    while (p >= 0 && p < h.n) {
        uint8_t block = d[p++];
        if (block == ';')
            break;
        if (block == '!') {
            // Blocks before the first frame must end within the bytes; a
            // frame cut short is the decoder's (its missing rows are black).
            p = img_skipsubblocks(d, h.n, p + 1);
            if (p < 0 && !frame)
                return -1;
        } else if (block == ',') {
            frame = true;
            if (p + 10 > h.n)
                return -1;
            const int64_t fw = img_le16(d + p + 4), fh = img_le16(d + p + 6);
            h.width = std::max(h.width, fw);
            h.height = std::max(h.height, fh);
            if (fw * fh > img_gifmaxpixels(h.n)) {
                snprintf(h.why, sizeof(h.why),
                         "its frame at byte %lld declares %lldx%lld pixels, more than its %lld bytes can hold",
                         (long long)p - 1, (long long)fw, (long long)fh, (long long)h.n);
                return -1;
            }
            uint8_t flags = d[p + 8];
            p += 9;
            if (flags & 0x80)
                p += 3 << ((flags & 7) + 1);
            p = img_skipsubblocks(d, h.n, p + 1);
        } else {
            return -1;
        }
    }
    return 1;
}

static int img_peekbmp(img_header &h)
{
    if (h.n < 2 || h.d[0] != 'B' || h.d[1] != 'M')
        return 0;
    if (h.n < 26)
        return -1;
    if (img_le32(h.d + 14) == 12) {
        h.width = img_le16(h.d + 18);
        h.height = img_le16(h.d + 20);
    } else {
        h.width = (int32_t)img_le32(h.d + 18);
        h.height = (int32_t)img_le32(h.d + 22);
        h.height = h.height < 0 ? -h.height : h.height; // negative: rows top to bottom
    }
    // Uncompressed rows (plain or bit fields) are padded to four bytes; the
    // last one's padding may be missing. Run-length rows can skip pixels.
    bool core = img_le32(h.d + 14) == 12;
    int64_t bits = core ? img_le16(h.d + 24) : h.n >= 30 ? img_le16(h.d + 28) : 0;
    int64_t coding = core || h.n < 34 ? 0 : img_le32(h.d + 30);
    // Plain, run-length and bit-field rows are read; under any other coding
    // the decoder took the rows as plain ones and allocated the whole
    // picture of a file holding none of it.
    if (coding > 3) {
        snprintf(h.why, sizeof(h.why), "its header names compression %lld, which is not read", (long long)coding);
        return -1;
    }
    bool sized = h.width > 0 && h.height > 0 && h.width <= img_maxfilepixels && h.height <= img_maxfilepixels;
    // The header's bit count is 16 bits wide; a picture has 32 at most, and
    // a larger count would overflow the sizes below.
    if (bits > 32) {
        snprintf(h.why, sizeof(h.why), "its header declares %lld bits a pixel, more than 32", (long long)bits);
        return -1;
    }
    if ((coding == 0 || coding == 3) && bits > 0 && sized)
        h.minbytes = img_le32(h.d + 10) + (h.height - 1) * ((img_rowbytes(h.width, bits) + 3) / 4 * 4) +
                     img_rowbytes(h.width, bits);
    // Run-length codes (RLE8, RLE4) draw at most 255 pixels a byte pair; the
    // decoder leaves what no code reaches black, so a few codes would stand
    // for a whole picture of any size.
    if ((coding == 1 || coding == 2) && sized)
        h.minbytes = img_le32(h.d + 10) + (h.width * h.height + 254) / 255 * 2;
    return 1;
}

// The first frame header (SOFn) before the scan.
static int img_peekjpeg(img_header &h)
{
    const uint8_t *d = h.d;
    if (h.n < 3 || d[0] != 0xFF || d[1] != 0xD8 || d[2] != 0xFF)
        return 0;
    int64_t p = 2;
    while (p + 4 <= h.n) {
        if (d[p] != 0xFF)
            return -1;
        uint8_t marker = d[p + 1];
        if (marker == 0xFF) {
            p++;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            p += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return -1;
        bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (p + 9 > h.n)
                return -1;
            h.height = img_be16(d + p + 5);
            h.width = img_be16(d + p + 7);
            // Every 8 x 8 block's DC difference takes a code of a bit or more.
            h.minbytes = (h.width + 7) / 8 * ((h.height + 7) / 8) / 8;
            return 1;
        }
        p += 2 + img_be16(d + p + 2);
    }
    return -1;
}

// Width and height from the first directory of a classic TIFF or a
// BigTIFF, as libtiff reads them: the decoder's own reading, so that no
// repeated or oddly typed field can show this check one size and the
// decoder another.
static int img_peektiff(img_header &h)
{
    static const char *const signatures[] = {"II*\0", "MM\0*", "II+\0", "MM\0+"};
    if (h.n < 4 || std::none_of(std::begin(signatures), std::end(signatures),
                                [&](const char *s) { return memcmp(h.d, s, 4) == 0; }))
        return 0;
    return img_tiffsides(h.d, h.n, img_bounds{img_maxfilepixels, INT32_MAX}, &h.width, &h.height, h.why) ? 1 : -1;
}

// The chunks up to the picture's: a canvas declared without a picture to
// fill it would be allocated before anything refused it.
static int img_peekwebp(img_header &h)
{
    const uint8_t *d = h.d;
    if (h.n < 12 || memcmp(d, "RIFF", 4) != 0 || memcmp(d + 8, "WEBP", 4) != 0)
        return 0;
    return img_walkwebp(d, h.n, &h.width, &h.height, h.why) ? 1 : -1;
}

static int img_peektga(img_header &h)
{
    if (h.n < 18)
        return -1;
    const uint8_t *d = h.d;
    h.width = img_le16(d + 12);
    h.height = img_le16(d + 14);
    // The identifier and the colour map, then the pixels: as they are, or
    // in runs of at most 128 pixels, each a count byte and one pixel.
    int64_t pixelbytes = std::max(1, (d[16] + 7) / 8);
    int64_t map = d[1] ? (int64_t)img_le16(d + 5) * ((d[7] + 7) / 8) : 0;
    int64_t pixels = h.width * h.height;
    int64_t data = d[2] & 8 ? (pixels + 127) / 128 * (1 + pixelbytes) : pixels * pixelbytes;
    h.minbytes = 18 + d[0] + map + data;
    return 1;
}

// The header reader of a decoder format; null for "by signature".
static int (*img_peekfor(int format))(img_header &)
{
    return format == img_decodetga ? img_peektga : format == img_decodepng ? img_peekpng : nullptr;
}

int img_checkheader(const char *caller, const char *what, const uint8_t *data, int32_t size, int format,
                    int64_t *width, int64_t *height)
{
    img_header h{data, size};
    int found = 0;
    if (auto peek = img_peekfor(format)) {
        found = peek(h);
    } else {
        for (int (*peek)(img_header &) : {img_peekpng, img_peekjpeg, img_peekgif, img_peekbmp, img_peektiff,
                                          img_peekwebp})
            if ((found = peek(h)) != 0)
                break;
    }
    if (found == 0) {
        sys_setreason("it is not a %s image", format == img_decodepng ? "PNG" : "JPG, PNG, BMP, GIF, TIF or WEBP");
        sys_log("%s: \"%s\" is not a %s image", caller, what,
                format == img_decodepng ? "PNG" : "JPG, PNG, BMP, GIF, TIF or WEBP");
        return 0;
    }
    if (found < 0 && h.why[0]) {
        sys_setreason("%s", h.why);
        sys_log("%s: \"%s\" is refused: %s", caller, what, h.why);
        return 0;
    }
    if (found < 0) {
        sys_setreason("its header is damaged");
        sys_log("%s: \"%s\" has a damaged header", caller, what);
        return 0;
    }
    // Each side before their product, which sides near 2^32 would overflow.
    if (h.width < 1 || h.height < 1 || h.width > img_maxfilepixels || h.height > img_maxfilepixels ||
        h.width * h.height > img_maxfilepixels) {
        sys_setreason("it declares %lld x %lld pixels; an image may have 1 to %lld pixels", (long long)h.width,
                      (long long)h.height, (long long)img_maxfilepixels);
        sys_log("%s: \"%s\" declares %lldx%lld pixels, outside 1..%lld", caller, what, (long long)h.width,
                (long long)h.height, (long long)img_maxfilepixels);
        return 0;
    }
    if (h.n < h.minbytes) {
        sys_setreason("it declares %lld x %lld pixels, more than its %lld bytes can hold", (long long)h.width,
                      (long long)h.height, (long long)h.n);
        sys_log("%s: \"%s\" declares %lldx%lld pixels, more than its %lld bytes can hold (at least %lld)", caller,
                what, (long long)h.width, (long long)h.height, (long long)h.n, (long long)h.minbytes);
        return 0;
    }
    if (width && height)
        *width = h.width, *height = h.height;
    return 1;
}

// ------------------------------------------------------------------ reading

// Read through a stream of its own: loads run on any thread, while the
// global message buffer belongs to the main thread's serialisations.
static image *img_loadqcsf(const char *path)
{
    int32_t size = 0;
    void *bytes = file_load(path, &size, 0, img_maxfilebytes);
    if (!bytes)
        return nullptr;
    msg_stream m;
    msg_readfrom(&m, bytes, size);
    image *img = img_read(&m, img_prml);
    sys_free(bytes);
    return img;
}

static uint8_t *img_decodesvg(const char *path, int *width, int *height, int *bytesperpixel)
{
    sys_log("svg image detected...");
    int32_t dpi = cfg_geti(cfg_svgdpi);
    if (dpi < 1) {
        // A damaged setting falls back to the built-in resolution.
        memcpy(&dpi, cfg_defaults + cfg_svgdpi, sizeof(dpi));
    }
    uint8_t *pixels = sys_loadSVGimage(path, (float)dpi, width, height);
    *bytesperpixel = pixels ? 4 : 0;
    return pixels;
}

static uint8_t *img_decodefile(const char *path, int tga, int *width, int *height, int *bytesperpixel)
{
    int32_t size = 0;
    uint8_t *bytes = (uint8_t *)file_load(path, &size, 0, img_maxfilebytes);
    if (!bytes) {
        sys_log("sys_loadimage: failed to load file from \"%s\"", path);
        return nullptr;
    }
    uint8_t *pixels = nullptr;
    int format = tga ? img_decodetga : img_decodeany;
    // The decoder checks its own size too: it may go by more than the
    // header (GIF frames, TIFF pages). A decoder that refuses leaves its
    // own reason, which the generic one below does not replace.
    if (img_checkheader("img_load", path, bytes, size, format)) {
        pixels = sys_loadimagemem(bytes, size, width, height, bytesperpixel, format, img_maxfilepixels);
        if (!pixels)
            sys_setreason("its picture data is damaged or cut short");
    }
    sys_free(bytes);
    return pixels;
}

// img_scalarize of the loaded picture, by bands of img_quitpixels with a
// look at the quit flag between them: at 11585^2 the conversion takes
// seconds after the decode, and a quit must not wait for it, nor for a
// single row of a picture 2^27 pixels wide. Null on a quit, nothing kept.
static image *img_scalarizeloaded(const char *path, const image *img)
{
    image *field = img_allocderived(img, img_namescl, img->width, img->height, 4);
    if (!field) {
        // The loader's box says why; a box of its own here would be a second.
        sys_log("img_scalarize: failed to allocate pixel buffer");
        sys_setreason("it is too large for the memory available");
        return nullptr;
    }
    const int64_t count = (int64_t)img->width * img->height;
    for (int64_t from = 0; from < count; from += img_quitpixels) {
        if (img_decodequit()) {
            sys_setreason("the program is quitting");
            sys_log("img_load: \"%s\" not converted, the program is quitting", path);
            img_free(field);
            return nullptr;
        }
        img_scalarizepixels(img, 1.0f, 0.0f, field, from, std::min(from + img_quitpixels, count));
    }
    return field;
}

image *img_load(const char *path, int scalarize)
{
    const char *ext = img_extension(path);
    if (img_isext(ext, ".qcsf"))
        return img_loadqcsf(path);
    if (!ext) {
        sys_setreason("its name has no extension that says what kind of image it is");
        sys_log("img_load: \"%s\" has no extension", path);
        return nullptr;
    }
    int width = 0, height = 0, bytesperpixel = 0;
    uint8_t *pixels = img_isext(ext, ".svg")
                          ? img_decodesvg(path, &width, &height, &bytesperpixel)
                          : img_decodefile(path, img_isext(ext, ".tga"), &width, &height, &bytesperpixel);
    if (!pixels)
        return nullptr;
    sys_log("loaded \"%s\" (%dx%d@%d)", path, width, height, bytesperpixel);
    char name[img_maxname];
    img_namefrompath(path, name);
    image *img = img_adopt(name, width, height, bytesperpixel, pixels);
    if (!img)
        return nullptr;
    sys_debuglog("img_load: %s = %dx%dx%d", img->name, width, height, bytesperpixel);
    if (!scalarize)
        return img;
    image *field = img_scalarizeloaded(path, img);
    img_free(img);
    return field;
}
