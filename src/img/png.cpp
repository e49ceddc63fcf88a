// PNG output through libpng into memory, and image decoding from memory:
// PNG through libpng with a reader of our own, GIF, JPEG, TIFF and WEBP
// through their own libraries (gifread, jpegread, tiffread, webpread), TGA
// by a decoder of our own (tgaread) and BMP through SDL2_image. libpng
// reports errors by longjmp, so its calls live in functions that hold no C++
// objects, and its output grows through the accounted allocator.
//
// SDL2_image's PNG reader ignores a short read: on a file cut inside a chunk
// libpng then reads the same stale bytes for ever (a CRC warning, the next
// "chunk", again). So PNG bytes never reach it: they are walked chunk by
// chunk first, and our reader stops libpng at the first read past the end;
// the rows come a row at a time, with a look at the quit flag between them.
// Its GIF reader freed what it had not allocated on damaged frames and sized
// its surface by whatever a frame declared, and its JPEG reader read every
// scan a file held: those formats are decoded by readers that fail at the
// end of the bytes, bound the picture by what its data can code, and stop
// when the program quits.
#include "img/png.h"

#include "img/gifread.h"
#include "img/jpegread.h"
#include "img/picread.h"
#include "img/tgaread.h"
#include "img/tiffread.h"
#include "img/webpread.h"

#include "sys/log.h"
#include "sys/mem.h"

#include <SDL.h>
#include <SDL_image.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

// The PNG file as it grows.
struct png_membuf {
    uint8_t *data;
    int64_t size, cap;
};

static void png_errorfn(png_structp png, png_const_charp message)
{
    sys_log("img_writepng: %s", message);
    png_longjmp(png, 1);
}

static void png_warnfn(png_structp, png_const_charp message)
{
    sys_debuglog("img_writepng: %s", message);
}

static void png_writefn(png_structp png, png_bytep bytes, png_size_t n)
{
    png_membuf *m = (png_membuf *)png_get_io_ptr(png);
    if (m->size + (int64_t)n > m->cap) {
        int64_t cap = m->cap ? m->cap * 2 : 65536;
        while (cap < m->size + (int64_t)n)
            cap *= 2;
        uint8_t *grown = cap <= INT32_MAX ? (uint8_t *)sys_realloc(m->data, (int32_t)cap) : nullptr;
        if (!grown)
            png_error(png, "output buffer cannot grow");
        m->data = grown;
        m->cap = cap;
    }
    memcpy(m->data + m->size, bytes, n);
    m->size += (int64_t)n;
}

static void png_flushfn(png_structp) {}

// Writes the whole file into m; 1 on success.
static int png_encode(const image *img, int colortype, png_membuf *m)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_errorfn, png_warnfn);
    if (!png)
        return 0;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return 0;
    }
    png_set_write_fn(png, m, png_writefn, png_flushfn);
    png_set_compression_level(png, Z_BEST_COMPRESSION);
    png_set_IHDR(png, info, (png_uint_32)img->width, (png_uint_32)img->height, 8, colortype, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    size_t stride = (size_t)img->width * img->bytesperpixel;
    for (int y = 0; y < img->height; y++)
        png_write_row(png, img->pixels + (size_t)y * stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return 1;
}

uint8_t *img_writepng(const image *img, int32_t *size)
{
    static const int colortypes[5] = {-1, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                      PNG_COLOR_TYPE_RGB_ALPHA};
    *size = 0;
    if (!img || !img->pixels || img->width < 1 || img->height < 1 || img->bytesperpixel < 1 ||
        img->bytesperpixel > 4) {
        sys_log("img_writepng: no image of 1 to 4 bytes per pixel");
        return nullptr;
    }
    png_membuf m = {};
    if (!png_encode(img, colortypes[img->bytesperpixel], &m)) {
        sys_free(m.data);
        return nullptr;
    }
    *size = (int32_t)m.size;
    sys_log("PNG compressed %s %dx%dx%d=%d to %d bytes", img->name, img->width, img->height, img->bytesperpixel,
            img->width * img->height * img->bytesperpixel, *size);
    return m.data;
}

// ------------------------------------------------------------ reading PNG

static uint32_t png_be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// A chunk type is four ASCII letters.
static bool png_istype(const uint8_t *t)
{
    for (int i = 0; i < 4; i++)
        if ((t[i] | 0x20) < 'a' || (t[i] | 0x20) > 'z')
            return false;
    return true;
}

// Whether the decoder reads the chunk of type t: every critical one (its
// type's first letter upper case) and tRNS; every other ancillary chunk it
// skips unread (png_decode), so its length is bounded by the file alone.
static bool png_readschunk(const uint8_t *t)
{
    return !(t[0] & 0x20) || memcmp(t, "tRNS", 4) == 0;
}

int img_walkpng(const uint8_t *data, int64_t size, char *why, int32_t cap)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || memcmp(data, signature, 8) != 0) {
        snprintf(why, (size_t)cap, "it has no PNG signature");
        return 0;
    }
    bool idat = false;
    for (int64_t p = 8; p < size;) {
        if (p + 8 > size) {
            snprintf(why, (size_t)cap, "it ends inside a chunk header at byte %lld", (long long)p);
            return 0;
        }
        const uint8_t *t = data + p + 4;
        int64_t length = png_be32(data + p);
        if (!png_istype(t)) {
            snprintf(why, (size_t)cap, "its chunk at byte %lld has no chunk type", (long long)p);
            return 0;
        }
        bool isidat = memcmp(t, "IDAT", 4) == 0;
        int64_t limit = isidat ? INT32_MAX : png_readschunk(t) ? img_maxpngchunk : INT64_MAX;
        if (length > limit) {
            snprintf(why, (size_t)cap, "its %.4s chunk at byte %lld declares %lld bytes, more than %lld",
                     (const char *)t, (long long)p, (long long)length, (long long)limit);
            return 0;
        }
        if (length + 12 > size - p) {
            snprintf(why, (size_t)cap, "its %.4s chunk at byte %lld declares %lld bytes, past its end at %lld",
                     (const char *)t, (long long)p, (long long)length, (long long)size);
            return 0;
        }
        if (p == 8 && (memcmp(t, "IHDR", 4) != 0 || length != 13)) {
            snprintf(why, (size_t)cap, "it does not begin with its IHDR chunk");
            return 0;
        }
        if (memcmp(t, "IEND", 4) == 0) {
            if (idat)
                return 1;
            snprintf(why, (size_t)cap, "it has no IDAT chunk before IEND");
            return 0;
        }
        idat = idat || isidat;
        p += length + 12;
    }
    snprintf(why, (size_t)cap, "it ends before its IEND chunk");
    return 0;
}

// The bytes libpng reads and how far it has read.
struct png_source {
    const uint8_t *data;
    size_t size, at;
};

// The reason a user reads is libpng's own words, unless our code set its
// reason before it stopped libpng (the first reason set is kept).
static void png_readfailfn(png_structp png, png_const_charp message)
{
    sys_log("!!! sys_loadimagemem: %s !!!", message);
    sys_setreason("libpng refused it: %s", message);
    png_longjmp(png, 1);
}

// Ends the decode with our own reason.
[[noreturn]] static void png_refuse(png_structp png, const char *why)
{
    sys_setreason("%s", why);
    png_error(png, why);
}

static void png_readwarnfn(png_structp, png_const_charp message)
{
    sys_debuglog("sys_loadimagemem: %s", message);
}

// A read past the bytes is an error, never a short read libpng would take
// for data. libpng reads IDAT a few kilobytes at a time while it inflates
// a row, so a look at the quit flag here ends the inflating of a single
// row of a picture 2^27 pixels wide (a few megabytes a read), which the
// look between rows cannot.
static void png_readfn(png_structp png, png_bytep out, png_size_t n)
{
    png_source *s = (png_source *)png_get_io_ptr(png);
    if (img_decodequit())
        png_refuse(png, "PNG refused: the program is quitting");
    if (n > s->size - s->at) {
        char why[img_whycap];
        snprintf(why, sizeof(why), "it ends inside a chunk at byte %zu", s->size);
        png_refuse(png, why);
    }
    memcpy(out, s->data + s->at, n);
    s->at += n;
}

// The transforms SDL2_image applies, so a PNG decodes to the same bytes
// whichever way it came: 8-bit samples, one byte per palette index, grey
// scaled to 8 bits, palettes with translucent entries and grey with a
// transparent value expanded to alpha, grey and alpha made RGBA. Returns
// the passes over the rows: 7 when interlaced, else 1.
static int png_settransforms(png_structp png, png_infop info)
{
    int colortype = png_get_color_type(png, info);
    png_set_strip_16(png);
    int passes = png_set_interlace_handling(png);
    png_set_packing(png);
    if (colortype == PNG_COLOR_TYPE_GRAY)
        png_set_expand(png);
    if (colortype == PNG_COLOR_TYPE_PALETTE && png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_bytep trans = nullptr;
        int count = 0;
        png_get_tRNS(png, info, &trans, &count, nullptr);
        // One fully transparent entry stays a colour key; anything else
        // needs the alpha channel.
        int transparent = 0, partial = 0;
        for (int i = 0; i < count; i++) {
            transparent += trans[i] == 0;
            partial += trans[i] != 0 && trans[i] != 255;
        }
        if (transparent > 1 || partial)
            png_set_expand(png);
    }
    if (colortype == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_read_update_info(png, info);
    return passes;
}

// The decoded picture as sys_loadimagemem hands it out.
struct png_decoded {
    uint8_t *pixels;
    int width, height, bytesperpixel;
};

// Rows decoded between two looks at the quit flag, in bytes.
constexpr int64_t png_quitbytes = 1 << 16;

// Decodes into out; 1 on success. The size is checked against the limits
// before the pixels are allocated.
static int png_decode(png_source *src, int64_t maxpixels, int32_t maxside, png_decoded *out)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_readfailfn, png_readwarnfn);
    if (!png)
        return 0;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        sys_free(out->pixels);
        out->pixels = nullptr;
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return 0;
    }
    png_set_read_fn(png, src, png_readfn);
    // libpng's own limit on a side (a million pixels) would refuse legal
    // pictures within ours, such as a strip of 1,000,001 x 100.
    const int64_t side = std::min<int64_t>({maxpixels, (int64_t)maxside, (int64_t)PNG_UINT_31_MAX});
    png_set_user_limits(png, (png_uint_32)side, (png_uint_32)side);
    // Every ancillary chunk but tRNS is skipped unread, metadata the picture
    // does not need, of any length the file holds (img_walkpng bounds the
    // chunks that are read). libpng holds every chunk, even one it skips, to
    // its allocation limit, so that limit is lifted: nothing it allocates
    // for a chunk comes from a chunk the walk left unbounded.
    png_set_chunk_malloc_max(png, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);
    int passes = png_settransforms(png, info);
    int64_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    int64_t rowbytes = (int64_t)png_get_rowbytes(png, info);
    char why[img_whycap];
    if (!img_fitbounds(w, h, rowbytes / w, img_bounds{maxpixels, maxside}, why, sizeof(why)))
        png_refuse(png, why);
    if (img_decodequit())
        png_refuse(png, "PNG refused: the program is quitting");
    out->pixels = (uint8_t *)sys_malloc((int32_t)(rowbytes * h));
    if (!out->pixels)
        png_refuse(png, "no memory for the pixels");
    // Row by row into the picture rather than png_read_image, which wants a
    // pointer for each row (a gigabyte of them for a picture of one column)
    // and looks at no quit flag: a megabyte of IDAT inflates to half a
    // gigabyte of rows and holds a quit for as long as it takes. The flag
    // is looked at every png_quitbytes of rows, not every row: a row of a
    // pixel costs little more than the look.
    int64_t unlooked = 0;
    for (int pass = 0; pass < passes; pass++)
        for (int64_t y = 0; y < h; y++) {
            if ((unlooked += rowbytes) >= png_quitbytes) {
                unlooked = 0;
                if (img_decodequit())
                    png_refuse(png, "PNG refused: the program is quitting");
            }
            png_read_row(png, out->pixels + y * rowbytes, nullptr);
        }
    out->width = (int)w;
    out->height = (int)h;
    out->bytesperpixel = (int)(rowbytes / w);
    png_destroy_read_struct(&png, &info, nullptr);
    return 1;
}

static uint8_t *png_load(const uint8_t *data, int32_t size, int *width, int *height, int *bytesperpixel,
                         int64_t maxpixels, int32_t maxside)
{
    char why[img_whycap];
    if (!data || size <= 0) {
        sys_setreason("it holds no image data");
        sys_log("!!! sys_loadimagemem: no image data !!!");
        return nullptr;
    }
    if (!img_walkpng(data, size, why, sizeof(why))) {
        sys_setreason("%s", why);
        sys_log("!!! sys_loadimagemem: PNG refused: %s !!!", why);
        return nullptr;
    }
    png_source src = {data, (size_t)size, 0};
    png_decoded out = {};
    if (!png_decode(&src, maxpixels, maxside, &out))
        return nullptr;
    *width = out.width;
    *height = out.height;
    *bytesperpixel = out.bytesperpixel;
    return out.pixels;
}

// ---------------------------------------------------- other types by SDL

// Copies the surface's rows without their padding into a new buffer.
static uint8_t *png_surfacepixels(SDL_Surface *s)
{
    int bpp = s->format->BytesPerPixel;
    int64_t row = (int64_t)s->w * bpp, bytes = row * s->h;
    if (bytes <= 0 || bytes > INT32_MAX) {
        sys_log("!!! sys_loadimagemem: %dx%d@%d image out of range !!!", s->w, s->h, bpp);
        return nullptr;
    }
    uint8_t *pixels = (uint8_t *)sys_malloc((int32_t)bytes);
    if (!pixels) {
        sys_error("sys_loadimagemem: failed to allocate pixel buffer");
        return nullptr;
    }
    SDL_LockSurface(s);
    for (int y = 0; y < s->h; y++)
        memcpy(pixels + y * row, (const uint8_t *)s->pixels + (size_t)y * s->pitch, (size_t)row);
    SDL_UnlockSurface(s);
    return pixels;
}

// The decoders of our own, by the signature the bytes open with.
struct png_reader {
    const char *name;
    const char *signature;
    int length;
    int (*read)(const uint8_t *data, int32_t size, const img_bounds &bounds, img_picture *out, char *why);
};

static const png_reader png_readers[] = {
    {"GIF", "GIF8", 4, img_readgif},       {"JPEG", "\xFF\xD8\xFF", 3, img_readjpeg},
    {"TIFF", "II*\0", 4, img_readtiff},   {"TIFF", "MM\0*", 4, img_readtiff},
    {"TIFF", "II+\0", 4, img_readtiff},   {"TIFF", "MM\0+", 4, img_readtiff},
    {"WEBP", "RIFF", 4, img_readwebp},
};

// TGA has no signature: the caller names it.
static const png_reader png_tgareader = {"TGA", "", 0, img_readtga};

static const png_reader *png_readerfor(const uint8_t *data, int32_t size)
{
    for (const png_reader &r : png_readers)
        if (size >= r.length && memcmp(data, r.signature, (size_t)r.length) == 0)
            return &r;
    return nullptr;
}

// BMP stays with SDL2_image: its header is checked before (each pixel costs
// the decoder a byte or a run code it must read), and its decoder reads
// rows straight into the surface.
static uint8_t *png_loadsdl(const uint8_t *data, int32_t size, int *width, int *height, int *bytesperpixel,
                            int64_t maxpixels, int32_t maxside)
{
    SDL_Surface *s = nullptr;
    if (SDL_RWops *rw = SDL_RWFromConstMem(data, size)) {
        s = IMG_LoadBMP_RW(rw);
        SDL_RWclose(rw);
    }
    if (!s) {
        sys_setreason("SDL2_image refused it: %s", SDL_GetError());
        sys_log("!!! sys_loadimagemem: %s !!!", SDL_GetError());
        return nullptr;
    }
    char why[img_whycap];
    if (!img_fitbounds(s->w, s->h, s->format->BytesPerPixel, img_bounds{maxpixels, maxside}, why, sizeof(why))) {
        sys_setreason("%s", why);
        sys_log("!!! sys_loadimagemem: BMP refused: %s !!!", why);
        SDL_FreeSurface(s);
        return nullptr;
    }
    uint8_t *pixels = png_surfacepixels(s);
    if (pixels) {
        *width = s->w;
        *height = s->h;
        *bytesperpixel = s->format->BytesPerPixel;
    }
    SDL_FreeSurface(s);
    return pixels;
}

uint8_t *sys_loadimagemem(const uint8_t *data, int32_t size, int *width, int *height, int *bytesperpixel, int format,
                          int64_t maxpixels, int32_t maxside)
{
    *width = *height = *bytesperpixel = 0;
    // SDL2_image took any bytes opening with these four for a PNG.
    bool png = data && size >= 4 && memcmp(data, "\x89PNG", 4) == 0;
    if (format == img_decodepng || (png && format != img_decodetga))
        return png_load(data, size, width, height, bytesperpixel, maxpixels, maxside);
    if (!data || size <= 0) {
        sys_setreason("it holds no image data");
        sys_log("!!! sys_loadimagemem: no image data !!!");
        return nullptr;
    }
    if (format != img_decodetga && size >= 2 && data[0] == 'B' && data[1] == 'M')
        return png_loadsdl(data, size, width, height, bytesperpixel, maxpixels, maxside);
    const png_reader *r = format == img_decodetga ? &png_tgareader : png_readerfor(data, size);
    if (!r) {
        sys_setreason("it is not a PNG, JPEG, GIF, BMP, TIFF or WEBP picture");
        sys_log("!!! sys_loadimagemem: not a PNG, JPEG, GIF, BMP, TIFF or WEBP picture !!!");
        return nullptr;
    }
    img_picture out = {};
    char why[img_whycap] = "";
    if (!r->read(data, size, img_bounds{maxpixels, maxside}, &out, why)) {
        sys_setreason("%s", why);
        sys_log("!!! sys_loadimagemem: %s refused: %s !!!", r->name, why);
        return nullptr;
    }
    *width = out.width;
    *height = out.height;
    *bytesperpixel = out.bytesperpixel;
    return out.pixels;
}
