// TGA decoding of our own. SDL2_image read TGA before: it refused a file
// that starts at a right-hand corner and took one cut short for a picture
// whose missing rows were black. Here every byte comes through a msg_stream,
// so a read past the end fails and a cut file is refused; the size is held
// against the bounds before the pixels are allocated; and a long decode
// stops when the program quits. What SDL2_image read loads as it did, in the
// same pixel layout: the file's own bytes, one pixel after another.
#include "img/tgaread.h"

#include "sys/mem.h"
#include "sys/msg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// The 18-byte header, field by field.
struct tgaread_header {
    int idlength, maptype, type;
    int maplength, mapbits;
    int width, height, bits, descriptor;
};

enum : int { tgaread_mapped = 1, tgaread_truecolor = 2, tgaread_grey = 3, tgaread_rle = 8 };
constexpr int tgaread_right = 0x10, tgaread_top = 0x20, tgaread_interleaved = 0xC0;

// A run-length stream's packet in progress: its pixels may run on into the
// next row, so it outlives the row that began it.
struct tgaread_packet {
    int raw, repeat; // pixels left to copy from the bytes, or to repeat
    uint8_t pixel[4];
};

static int tgaread_u8(msg_stream *m)
{
    uint8_t b = 0;
    msg_read(m, &b, 1);
    return b;
}

static int tgaread_u16(msg_stream *m)
{
    uint8_t b[2] = {};
    msg_read(m, b, 2);
    return b[0] | b[1] << 8;
}

static void tgaread_skip(msg_stream *m, int64_t n)
{
    uint8_t scratch[256];
    for (; n > 0 && !m->failed; n -= (int64_t)sizeof(scratch))
        msg_read(m, scratch, (int32_t)std::min<int64_t>(n, sizeof(scratch)));
}

static tgaread_header tgaread_readheader(msg_stream *m)
{
    tgaread_header h;
    h.idlength = tgaread_u8(m);
    h.maptype = tgaread_u8(m);
    h.type = tgaread_u8(m);
    tgaread_u16(m); // the map's first index: a picture keeps its indexes as they are
    h.maplength = tgaread_u16(m);
    h.mapbits = tgaread_u8(m);
    tgaread_u16(m); // the screen position, which a picture has no use for
    tgaread_u16(m);
    h.width = tgaread_u16(m);
    h.height = tgaread_u16(m);
    h.bits = tgaread_u8(m);
    h.descriptor = tgaread_u8(m);
    return h;
}

// The kinds SDL2_image read are read; any other, interleaved rows among
// them, is refused with its reason.
static int tgaread_check(const tgaread_header &h, const img_bounds &bounds, char *why)
{
    const int kind = h.type & ~tgaread_rle;
    if (kind < tgaread_mapped || kind > tgaread_grey) {
        snprintf(why, img_whycap, "its header names image type %d, which is not read", h.type);
        return 0;
    }
    const char *what = kind == tgaread_mapped ? "colour-mapped" : kind == tgaread_grey ? "grey" : "true-colour";
    bool bitsread = kind == tgaread_truecolor ? h.bits == 15 || h.bits == 16 || h.bits == 24 || h.bits == 32
                                              : h.bits == 8;
    if (!bitsread) {
        snprintf(why, img_whycap, "its %s pixels have %d bits, which are not read", what, h.bits);
        return 0;
    }
    if (kind == tgaread_mapped && !h.maptype) {
        snprintf(why, img_whycap, "its colour-mapped pixels come without a colour map");
        return 0;
    }
    if (kind == tgaread_mapped && h.maplength > 256) {
        snprintf(why, img_whycap, "its colour map has %d entries, more than the 256 a byte can index", h.maplength);
        return 0;
    }
    if (h.descriptor & tgaread_interleaved) {
        snprintf(why, img_whycap, "its header names interleaved rows, which are not read");
        return 0;
    }
    return img_fitbounds(h.width, h.height, (h.bits + 7) / 8, bounds, why, img_whycap);
}

// One row of n pixels of bpp bytes from a run-length stream.
static void tgaread_rlerow(msg_stream *m, tgaread_packet *p, uint8_t *row, int n, int bpp)
{
    for (int x = 0; x < n && !m->failed;) {
        if (p->raw) {
            int take = std::min(p->raw, n - x);
            msg_read(m, row + (int64_t)x * bpp, take * bpp);
            p->raw -= take;
            x += take;
        } else if (p->repeat) {
            int take = std::min(p->repeat, n - x);
            for (int k = 0; k < take; k++)
                memcpy(row + (int64_t)(x + k) * bpp, p->pixel, (size_t)bpp);
            p->repeat -= take;
            x += take;
        } else {
            int code = tgaread_u8(m);
            if (code & 0x80) {
                p->repeat = (code & 0x7F) + 1;
                msg_read(m, p->pixel, bpp);
            } else {
                p->raw = code + 1;
            }
        }
    }
}

// The rows in file order, each put where the origin says: the file's first
// row is the bottom one unless the top bit is set, and its first pixel the
// rightmost when the right bit is.
static int tgaread_rows(msg_stream *m, const tgaread_header &h, uint8_t *pixels, uint8_t *mirror, char *why)
{
    const int bpp = (h.bits + 7) / 8;
    const int64_t rowbytes = (int64_t)h.width * bpp;
    const bool top = h.descriptor & tgaread_top, right = h.descriptor & tgaread_right;
    tgaread_packet packet = {};
    for (int y = 0; y < h.height; y++) {
        if (img_decodequit()) {
            snprintf(why, img_whycap, "the program is quitting");
            return 0;
        }
        uint8_t *dst = pixels + (top ? y : h.height - 1 - y) * rowbytes;
        uint8_t *row = right ? mirror : dst;
        if (h.type & tgaread_rle)
            tgaread_rlerow(m, &packet, row, h.width, bpp);
        else
            msg_read(m, row, (int32_t)rowbytes);
        if (m->failed) {
            snprintf(why, img_whycap, "it ends at byte %d, inside row %d of its %d rows of pixels", m->end, y + 1,
                     h.height);
            return 0;
        }
        for (int x = 0; right && x < h.width; x++)
            memcpy(dst + (int64_t)(h.width - 1 - x) * bpp, mirror + (int64_t)x * bpp, (size_t)bpp);
    }
    return 1;
}

int img_readtga(const uint8_t *data, int32_t size, const img_bounds &bounds, img_picture *out, char *why)
{
    *out = {};
    msg_stream m;
    msg_readfrom(&m, data, size);
    const tgaread_header h = tgaread_readheader(&m);
    if (m.failed) {
        snprintf(why, img_whycap, "it ends at byte %d, inside its 18-byte header", size);
        return 0;
    }
    if (!tgaread_check(h, bounds, why))
        return 0;
    // The identifier, and the colour map: its entries are not needed, since
    // a colour-mapped picture keeps its indexes.
    tgaread_skip(&m, h.idlength + (h.maptype ? (int64_t)h.maplength * ((h.mapbits + 7) / 8) : 0));
    if (m.failed) {
        snprintf(why, img_whycap, "it ends at byte %d, inside its identifier or colour map", size);
        return 0;
    }
    const int bpp = (h.bits + 7) / 8;
    uint8_t *pixels = (uint8_t *)sys_malloc((int32_t)((int64_t)h.width * h.height * bpp));
    uint8_t *mirror = h.descriptor & tgaread_right ? (uint8_t *)sys_malloc(h.width * bpp) : nullptr;
    int ok = pixels && (mirror || !(h.descriptor & tgaread_right));
    if (!ok)
        snprintf(why, img_whycap, "no memory for %d x %d pixels", h.width, h.height);
    else
        ok = tgaread_rows(&m, h, pixels, mirror, why);
    sys_free(mirror);
    if (!ok) {
        sys_free(pixels);
        return 0;
    }
    *out = {pixels, h.width, h.height, bpp};
    return 1;
}
