// Project files of versions 1 to 43. A writer here builds each version from
// the file layout alone (blocks by their first version, the body in place
// before 19, zlib for 19, 36 and 37, FSE through libzstd's own functions
// otherwise); a table says which values each version carries and which
// defaults the loader must supply. Operation migrations are checked row by
// row, and cut or inflated-wrong files are refused without a change.
#include "cam/cam.h"
#include "cam/tool.h"
#include "cam/toolpath.h"
#include "geom/model.h"
#include "geom/path.h"
#include "img/image.h"
#include "project/layer.h"
#include "project/project.h"
#include "render/glcontext.h"
#include "render/texture.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "testchild.h"
#include "testlog.h"
#include "testpng.h"
#include "text/fontfixture.h"
#include "text/text.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// libzstd builds its FSE functions into the static archive without a header.
extern "C" {
// pl_fse calls these four in order: it normalizes the symbol counts, writes the normalized-count
// header, builds a compression table from the same counts, then encodes the source into the space
// after the header.
size_t FSE_normalizeCount(short *normalizedCounter, unsigned tableLog, const unsigned *count, size_t srcSize,
                          unsigned maxSymbolValue, unsigned useLowProbCount);
size_t FSE_writeNCount(void *buffer, size_t bufferSize, const short *normalizedCounter, unsigned maxSymbolValue,
                       unsigned tableLog);
size_t FSE_buildCTable_wksp(unsigned *ct, const short *normalizedCounter, unsigned maxSymbolValue, unsigned tableLog,
                            void *workSpace, size_t wkspSize);
size_t FSE_compress_usingCTable(void *dst, size_t dstCapacity, const void *src, size_t srcSize, const unsigned *ct);
}

namespace {

using bytes = std::vector<uint8_t>;
// Written as the first word of every file, and also as filler for layer slots that hold nothing.
constexpr uint32_t pl_magic = 0x5A17C3E9;
// Loaded by the font fixture in SetUp and read whole into the body of every file from version 14.
const char *const pl_font = "/usr/share/fonts/truetype/ocr-a/OCRACondensed.ttf";

// Returns the normalized-count header followed directly by the encoded bytes, or an empty vector
// if any library step reports an error or the encoder returns a zero length.
bytes pl_fse(const bytes &src)
{
    // maxsym is the highest byte value present, so the header and table cover only symbols 0 to
    // maxsym.
    unsigned count[256] = {}, maxsym = 0;
    for (uint8_t b : src) {
        count[b]++;
        maxsym = std::max<unsigned>(maxsym, b);
    }
    const unsigned log = 11;
    short norm[256];
    // Room for twice the source plus 1024 bytes, for both the header and the body.
    bytes out(src.size() * 2 + 1024);
    // The table is sized for table log 11 with any symbol up to 255; the workspace is 16384 words,
    // passed to the library below as a byte count (times 4).
    std::vector<unsigned> ct(1 + (1 << log) + 256 * 2), wksp(16384);
    // The last argument turns low-probability counts on only for sources of 2048 bytes or more.
    if (ZSTD_isError(FSE_normalizeCount(norm, log, count, src.size(), maxsym, src.size() >= 2048)))
        return {};
    size_t header = FSE_writeNCount(out.data(), out.size(), norm, maxsym, log);
    if (ZSTD_isError(header) ||
        ZSTD_isError(FSE_buildCTable_wksp(ct.data(), norm, maxsym, log, wksp.data(), wksp.size() * 4)))
        return {};
    // The body is written straight after the header, so the result reads as header then body with
    // no length between them.
    size_t body = FSE_compress_usingCTable(out.data() + header, out.size() - header, src.data(), src.size(), ct.data());
    if (ZSTD_isError(body) || body == 0)
        return {};
    out.resize(header + body);
    return out;
}

// Little-endian writer: every multi-byte value goes least significant byte first onto b.
struct pl_out {
    bytes b;
    void u8(uint8_t v) { b.push_back(v); }
    void u32(uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            b.push_back((uint8_t)(v >> (8 * i)));
    }
    void i32(int32_t v) { u32((uint32_t)v); }
    // Stores the float's bit pattern unchanged.
    void f32(float f)
    {
        uint32_t v;
        memcpy(&v, &f, 4);
        u32(v);
    }
    // A fixed 64-byte field: at most 63 characters are copied and the rest stays zero, so the
    // stored name always ends in a zero byte.
    void name64(const char *s)
    {
        char field[64] = {};
        strncpy(field, s, 63);
        b.insert(b.end(), field, field + 64);
    }
    // Writes the string with its terminating zero.
    void text(const char *s) { b.insert(b.end(), s, s + strlen(s) + 1); }
    void put(const bytes &o) { b.insert(b.end(), o.begin(), o.end()); }
};

// A grey PNG of the pixel rows, made with zlib and its CRC.
bytes pl_png(int w, int h, const std::vector<uint8_t> &px)
{
    // A PNG chunk: a big-endian data length, the type and data, then a big-endian CRC over type
    // and data only. PNG is big-endian, so bytes are written by hand rather than with u32.
    auto chunk = [](bytes &out, const char *type, const bytes &data) {
        pl_out len;
        for (int i = 3; i >= 0; i--)
            len.u8((uint8_t)(data.size() >> (8 * i)));
        out.insert(out.end(), len.b.begin(), len.b.end());
        bytes td(type, type + 4);
        td.insert(td.end(), data.begin(), data.end());
        out.insert(out.end(), td.begin(), td.end());
        uint32_t crc = (uint32_t)crc32(0, td.data(), (uInt)td.size());
        for (int i = 3; i >= 0; i--)
            out.push_back((uint8_t)(crc >> (8 * i)));
    };
    bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Width and height go in the low two bytes of their big-endian words, so only sizes up to
    // 65535 fit; bit depth 8 and colour type 0 make it greyscale.
    bytes ihdr = {0, 0, (uint8_t)(w >> 8), (uint8_t)w, 0, 0, (uint8_t)(h >> 8), (uint8_t)h, 8, 0, 0, 0, 0};
    chunk(out, "IHDR", ihdr);
    bytes raw;
    // Each row starts with filter byte 0 (none); px must hold at least w times h bytes.
    for (int y = 0; y < h; y++) {
        raw.push_back(0);
        raw.insert(raw.end(), px.begin() + y * w, px.begin() + (y + 1) * w);
    }
    // n starts as the bound and is cut by compress to the real compressed length.
    uLongf n = compressBound((uLong)raw.size());
    bytes z(n);
    compress(z.data(), &n, raw.data(), (uLong)raw.size());
    z.resize(n);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});
    return out;
}

// A path of 8 curve and 8 knot slots holding one open curve of two knots,
// in the form of the version: raw with old bit sets up to 16, raw to 36,
// then every value by the point formula.
void pl_path(pl_out &o, int v)
{
    for (int32_t x : {0, 0, 1, 8, 1, 2, 8, 2})
        o.i32(x);
    // Both selection bytes are all ones.
    if (v < 17)
        o.u8(0xFF), o.u8(0xFF); // (8 >> 3) + (8 >> 3) bytes of selection bits
    // Slot 0 begins with 1 and 0, the seven other slots with -1 and -1; every slot ends in two
    // zeros.
    for (int c = 0; c < 8; c++)
        for (int32_t x : {c ? -1 : 1, c ? -1 : 0, -1, -1, 0, 0})
            o.i32(x);
    const float knots[2][6] = {{-0.5f, -0.5f, -0.5f, -0.5f, -0.25f, -0.5f}, {0.5f, 0.5f, 0.25f, 0.5f, 0.5f, 0.5f}};
    for (int k = 0; k < 8; k++) {
        // Knot 0 links forward to 1 and knot 1 back to 0; every other link is -1, which leaves one
        // open curve of knots 0 and 1.
        int32_t prev = k == 1 ? 0 : -1, next = k == 0 ? 1 : -1;
        // Before 37 each knot is nine floats, where every third float is zero and the others take
        // the six values in order. i maps to i/3*2 + i%3, so 0,1,3,4,6,7 take values 0 to 5.
        if (v < 37) {
            for (int i = 0; i < 9; i++)
                o.f32(k < 2 && i % 3 != 2 ? knots[k][i / 3 * 2 + i % 3] : 0.0f);
        } else {
            for (int i = 0; i < 6; i++) {
                float x = k < 2 ? knots[k][i] : 0.0f;
                // Maps x in [-1, 1] to 0..65535, rounded. For example, -0.5 gives 0.25 times 65535
                // = 16383.75, and adding 0.5 truncates to 16384; 0.25 gives 40959. The test allows
                // 2/65535 for this.
                uint16_t q = (uint16_t)(int32_t)((double)((x + 1.0f) * 0.5f * 65535.0f) + 0.5);
                o.u8((uint8_t)q), o.u8((uint8_t)(q >> 8));
            }
        }
        o.i32(prev), o.i32(next);
    }
}

// One triangle over the unit cube's corners (0,0,0), (1,0,0), (0,1,1):
// floats before version 20, then 16-bit vertices and normals.
void pl_model(pl_out &o, int v)
{
    for (uint32_t x : {3u, 1u, 3u, 1u})
        o.u32(x);
    for (float x : {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f})
        o.f32(x);
    const float verts[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 1}};
    for (const auto &p : verts)
        for (float x : p) {
            // From 20 each coordinate is a 16-bit 0 or 0xFFFF, which is enough only because every
            // corner coordinate is 0 or 1.
            if (v < 20)
                o.f32(x);
            else
                o.u8(x ? 0xFF : 0), o.u8(x ? 0xFF : 0);
        }
    // The two layouts differ in order: before 20 the indices come before a float normal (0,0,1),
    // and from 20 the packed normal comes before the indices.
    if (v < 20) {
        o.u32(0), o.u32(1), o.u32(2);
        o.f32(0.0f), o.f32(0.0f), o.f32(1.0f);
    } else {
        o.u8(0x00), o.u8(0x80), o.u8(0x00), o.u8(0x80); // normal x and y 0: z comes back 1
        o.u32(0), o.u32(1), o.u32(2);
    }
}

// One operation entry's stored values; the fixture's defaults are a
// profile (type 1) on tool 1 with its toolpath in slot 0.
struct pl_op {
    // aux[0] of 200 is what the first test expects back as 20.
    int32_t type = 1, tool = 1, feed = 50;
    float step = 0.1f, aux[3] = {200.0f, 0.0f, 0.0f};
    int32_t entry = 1;
    float stock = 0.01f;
};

// The test of damaged files cuts data at each entry of boundaries and, before 19, overwrites the
// four bytes at layerat.
struct pl_file {
    bytes data;
    int32_t layerat = -1;             // where layer 0's data starts (body or file)
    std::vector<size_t> boundaries; // ends of the header blocks
};

// Size of the raster layer and of its image, which the tests check after loading.
constexpr int pl_w = 24, pl_h = 12;

// Builds a file of version v from the layout: header blocks by their first
// version, then the body.
pl_file pl_make(int v, const pl_op &op = {}, uint32_t units = 1, uint32_t tool2units = 2)
{
    // Every version gets the same fixed head: magic, version, six floats, seven words, ten tool
    // records and ten operation records. The version only decides which blocks and which body
    // layout follow.
    pl_file f;
    pl_out o;
    auto mark = [&] { f.boundaries.push_back(o.b.size()); };
    o.u32(pl_magic);
    o.i32(v);
    // The first float, at byte 8, is the canvas width that the damaged-file test zeroes. 24 pixels
    // over 12 is the 2 pixels an inch that the test expects rounded to 10 before 12.
    for (float x : {12.0f, 8.0f, 0.5f, 0.5f, 0.5f, 1.0f})
        o.f32(x);
    for (int i = 0; i < 7; i++)
        o.u32(40 + i);
    // Ten tool records, each a name, one byte, three zero bytes and four floats. Tool 1 has 6.35
    // where tool 0 has 0.25, which is the same size in millimetres, and the migration rows expect
    // the same results from either.
    for (int t = 0; t < 10; t++) {
        o.name64(t < 2 ? (t ? "T2" : "T1") : "");
        o.u8(t == 0 ? 1 : t == 1 ? 3 : 0);
        o.u8(0), o.u8(0), o.u8(0);
        for (float x : {1.5f, 1.0f, t == 1 ? 6.35f : 0.25f, t == 1 ? 90.0f : 0.0f})
            o.f32(x);
    }
    // Every operation record is 64 bytes after its name. The filled one has five ints, eight
    // floats and three words (20+32+12), and an empty one has type -1 plus 60 zero bytes.
    for (int i = 0; i < 10; i++) {
        o.name64(i == 0 ? "Op0" : "");
        if (i) {
            o.i32(-1);
            o.b.insert(o.b.end(), 60, 0);
            continue;
        }
        for (int32_t x : {op.type, op.tool, op.feed, 10000, 0})
            o.i32(x);
        for (float x : {op.step, 0.05f, 0.0f, -0.5f, 0.25f, op.aux[0], op.aux[1], op.aux[2]})
            o.f32(x);
        o.i32(0), o.u32(1), o.u32(1);
    }
    // The first boundary is the end of the fixed head, which every version has.
    mark();
    // Writes a block only when the version has reached `from`, and records its end, so boundaries
    // holds one entry per block present plus the head.
    auto block = [&](int from, auto body) {
        if (v >= from) {
            body();
            mark();
        }
    };
    // A ten-entry table: `first` for entry 0 and `rest` for the nine others.
    auto ten = [&](auto first, auto rest) {
        o.u32(first);
        for (int i = 1; i < 10; i++)
            o.u32(rest);
    };
    // Project units. Before 18 every tool takes these, which is why tool 1 reads back as 1 there.
    block(2, [&] { o.u32(units); });
    // Is 1 only before 12, which the test reads back as invert flag 16 on the single raster layer.
    block(3, [&] { o.u32(v < 12 ? 1 : 0); });
    block(4, [&] { o.u32(0), o.u32(0); });
    // From 5 the engage feed is 30. Older files leave the loader to copy the feed of 50.
    block(5, [&] { ten(30u, 0u); });
    // Stock allowance, then 36 zero bytes.
    block(6, [&] { o.f32(op.stock), o.b.insert(o.b.end(), 36, 0); });
    block(7, [&] { ten((uint32_t)op.entry, 0u); });
    block(8, [&] { ten(1u, 0u); });
    // Flags 8 for operation 0, then the 3 that the test expects as the raster layer's detail
    // before 12.
    block(10, [&] { ten(8u, 0u), o.u32(3); });
    // Ramp angle 10 for every tool, where the loader's default is 15.
    block(11, [&] {
        for (int t = 0; t < 10; t++)
            o.f32(10.0f);
    });
    // 100 is the ppi the test expects from 12, followed by 64 layer records. Slot 0 is raster,
    // slot 1 is text only from 14 (an unused type 0 before), slot 2 is paths and slot 3 is model,
    // so 12 and 13 load three layers and later versions four.
    block(12, [&] {
        o.i32(100), o.i32(64);
        for (int i = 0; i < 64; i++) {
            int type = i == 0 ? 1 : i == 1 && v >= 14 ? 4 : i == 2 ? 2 : i == 3 ? 3 : 0;
            o.name64(type == 1 ? "R" : type == 4 ? "T" : type == 2 ? "P" : type == 3 ? "M" : "Unused Layer");
            for (int32_t x : {type, 0, 0, 3})
                o.i32(x);
            for (float x : {0.0f, 0.5f, 6.0f, 4.0f, 0.0f, 12.0f, 6.0f, 0.5f, 0.0f, 0.0f, 0.0f})
                o.f32(x);
        }
    });
    // Four crop values for each of the 64 layers; the test reads crop[1] 0.2 and crop[2] 0.9
    // against defaults of 0 and 1.
    block(13, [&] {
        for (int i = 0; i < 64; i++)
            for (float x : {0.1f, 0.2f, 0.9f, 0.8f})
                o.f32(x);
    });
    block(15, [&] { o.f32(0.25f); });
    // Per-tool units: tool 1 gets tool2units and the others the project's units.
    block(18, [&] {
        for (int t = 0; t < 10; t++)
            o.u32(t == 1 ? tool2units : units);
    });
    auto sixtyfour = [&](uint32_t first, uint32_t rest) {
        o.u32(first);
        for (int i = 1; i < 64; i++)
            o.u32(rest);
    };
    // Only layer 0 gets a stored uid; before 22 the loader hashes one from the layer data's
    // position (see pl_uid).
    block(22, [&] { sixtyfour(0xABCD1234u, 0xFFFFFFFFu); });
    // Layer 0's groups (6), then operation 0's group (2).
    block(29, [&] { sixtyfour(6u, 0u), ten(2u, 0u); });
    // Fourteen colour floats, from which the test reads the canvas colour, the colour curve and,
    // for 31 and 32 and then 39 to 42, the simulation and wood colours.
    block(31, [&] {
        for (float x : {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.7f, 0.7f, 0.2f, 0.2f, 0.2f, 0.3f, 0.4f})
            o.f32(x);
    });
    // The first byte is read back as project_layergroup 1.
    block(33, [&] { o.u8(1), o.u8(0); });
    // Render style 1, followed by 19 floats.
    block(39, [&] {
        o.u32(1);
        for (int i = 0; i < 19; i++)
            o.f32(0.5f);
    });
    block(41, [&] { ten(3u, 3u); });
    block(43, [&] {
        for (float x : {0.9f, 0.8f, 0.7f, 0.3f, 0.2f, 0.1f})
            o.f32(x);
    });

    pl_out body;
    std::vector<uint8_t> px(pl_w * pl_h);
    // Pixel i holds i times 7 modulo 256, so the rows differ from one another.
    for (size_t i = 0; i < px.size(); i++)
        px[i] = (uint8_t)(i * 7);
    // Before 19 the body is appended to the file uncompressed, so layerat counts from the start of
    // the file; from 19 it counts from the start of the inflated body.
    size_t base = v < 19 ? o.b.size() : 0; // where the body's offsets count from
    if (v < 12) {
        body.text("image");
        f.layerat = (int32_t)(base + body.b.size());
        // Before 6 the pixels are stored raw after width, height and a 1; from 6 as a PNG after
        // its length word.
        if (v < 6) {
            body.u32(pl_w), body.u32(pl_h), body.u32(1);
            body.b.insert(body.b.end(), px.begin(), px.end());
        } else {
            bytes png = pl_png(pl_w, pl_h, px);
            body.u32((uint32_t)png.size());
            body.put(png);
        }
    } else {
        if (v >= 14) {
            // One font, stored whole, and one text object on it: an integer
            // size step before 35, no spacing before 25.
            std::ifstream ff(pl_font, std::ios::binary);
            bytes font((std::istreambuf_iterator<char>(ff)), std::istreambuf_iterator<char>());
            body.u32(1);
            body.text("OCRACondensed");
            body.u32((uint32_t)font.size());
            body.put(font);
            body.u32(1);
            body.u32(0), body.u32(0);
            // The test expects the integer step 8 back as a point size of 2 times the square root
            // of 8.5, about 5.83.
            if (v < 35)
                body.u32(8);
            else
                body.f32(12.0f);
            if (v >= 25)
                body.f32(1.5f);
            body.text("Hi");
        }
        // Here layerat is past the font and text object, at the raster layer's length or width
        // word.
        f.layerat = (int32_t)(base + body.b.size());
        if (v < 19) {
            bytes png = pl_png(pl_w, pl_h, px);
            body.u32((uint32_t)png.size());
            body.put(png);
        } else {
            // From 19 each pixel is 16 bits in the middle third of the range: p of 0 gives (0+1)/3
            // times 65535 = 21845, and p of 255 gives 43690.
            body.u32(pl_w), body.u32(pl_h), body.u32(4);
            for (uint8_t p : px) {
                uint16_t q = (uint16_t)((p / 255.0f + 1.0f) / 3.0f * 65535.0f + 0.5f);
                body.u8((uint8_t)q), body.u8((uint8_t)(q >> 8));
            }
        }
        body.u32(v >= 14 ? 0 : pl_magic); // the text-layer's text-object slot
        pl_path(body, v);
        pl_model(body, v);
        // Slots 4 to 63 are filled with the magic word.
        for (int i = 4; i < 64; i++)
            body.u32(pl_magic);
    }
    body.text("[toolpaths]");
    body.u32(1);
    body.u32(0);
    // From 10 one sorted entry is stored, in 4, 8 or 5 bytes depending on the version; the test
    // reads it as path 0 in direction 1.
    if (v >= 10) {
        body.u32(1);
        if (v < 16)
            body.u8(0), body.u8(0), body.u8(1), body.u8(0);
        else if (v < 24)
            body.u8(0), body.u8(0), body.u8(0), body.u8(0), body.u8(1), body.u8(0), body.u8(0), body.u8(0);
        else
            body.u8(0), body.u8(0), body.u8(0), body.u8(0), body.u8(1);
    }
    body.u32(1);
    body.u32(0), body.u32(2);
    // Before 24 each path carries a word and 12 zero bytes here, and from 24 a single byte; both
    // give path flags 1.
    if (v < 24)
        body.u32(1), body.b.insert(body.b.end(), 12, 0);
    else
        body.u8(1);
    body.u32(2);
    // Two vertices, (1,1,0) and (2,1,-0.1). The test expects the second one shifted by the canvas
    // origin before 42.
    for (float x : {1.0f, 1.0f, 0.0f, 2.0f, 1.0f, -0.1f})
        body.f32(x);
    body.text("[simimage0]");
    if (v >= 40) { // 10-bit samples 0, 511, 1023
        body.u32(3), body.u32(1), body.u32(4);
        const uint16_t q[3] = {0, 511, 1023};
        // Three 10-bit samples packed into 30 bits: 0, 511 at bit 10 and 1023 at bit 20, written
        // as four little-endian bytes.
        uint64_t bits = q[0] | (uint64_t)q[1] << 10 | (uint64_t)q[2] << 20;
        for (int i = 0; i < 4; i++)
            body.u8((uint8_t)(bits >> (8 * i)));
    } else if (v >= 19) {
        body.u32(3), body.u32(1), body.u32(4);
        for (uint16_t q : {21845, 43690, 65535})
            body.u8((uint8_t)q), body.u8((uint8_t)(q >> 8));
    } else if (v >= 6) {
        bytes png = pl_png(3, 1, {0, 128, 255});
        body.u32((uint32_t)png.size());
        body.put(png);
    } else {
        body.u32(3), body.u32(1), body.u32(1);
        body.u8(0), body.u8(128), body.u8(255);
    }

    if (v < 19) {
        o.put(body.b);
    } else {
        // From 19 the inflated length comes first; the zlib case in the damaged-file test moves
        // this word by one either way.
        o.u32((uint32_t)body.b.size());
        bytes code;
        if (v == 19 || v == 36 || v == 37) {
            uLongf n = compressBound((uLong)body.b.size());
            code.resize(n);
            compress(code.data(), &n, body.b.data(), (uLong)body.b.size());
            code.resize(n);
        } else {
            // If pl_fse fails it returns nothing, and the file then ends after the length word.
            code = pl_fse(body.b);
        }
        o.put(code);
    }
    f.data = o.b;
    return f;
}

// The layer-uid hash a layer without a stored uid gets, from its seed.
uint32_t pl_uid(uint32_t seed)
{
    // Multiply and xorshift rounds on a 64-bit value, keeping the low 32 bits; seed is widened to
    // 64 bits before the first multiply.
    uint64_t h = seed * 0x376f195577a223dbull;
    h ^= h >> 3;
    h *= 0x5adec7c65b334517ull;
    h ^= h << 9;
    h *= 0x65b6af102d59c6cbull;
    h ^= h >> 17;
    h *= 0x2432d07b704652a1ull;
    h ^= h << 23;
    return (uint32_t)h;
}

// With KERFMILL_FUZZ_SEEDS naming a folder, each fixture is also written
// there as a seed of the project_load fuzz target: a 0 byte (the file as
// it stands) and the file.
void pl_seed(int v, const bytes &file)
{
    const char *folder = getenv("KERFMILL_FUZZ_SEEDS");
    // An unset or empty variable writes nothing.
    if (!folder || !*folder)
        return;
    // One file per version, replaced on each run.
    std::ofstream out(std::string(folder) + "/legacy-v" + std::to_string(v), std::ios::binary);
    out.put(0);
    out.write((const char *)file.data(), (std::streamsize)file.size());
}

class ProjectLegacy : public GlTest {
protected:
    fontfixture fonts;
    testlog_capture log;
    std::string dir;
    // The order matters: a GL context before textures, fonts before their workers, a worker
    // context that must start, then default config, a per-process temp folder and an empty
    // project.
    void SetUp() override
    {
        GlTest::SetUp();
        r_cleartextures();
        fonts.start({pl_font});
        ASSERT_EQ(startworkercontext(), 1) << SDL_GetError();
        fonts.startworkers();
        cfg_setbytes(0, cfg_defaults, cfg_size);
        dir = (std::filesystem::temp_directory_path() / ("kerfmill-pl-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(dir);
        project_reset();
    }
    // Undoes SetUp roughly in reverse, resetting the project before its folder and contexts go.
    void TearDown() override
    {
        project_reset();
        std::filesystem::remove_all(dir);
        fonts.stop();
        stopworkercontext();
        freetextures();
    }
    // Writes the bytes under the temp folder and returns the path; files saved under the same name
    // replace each other.
    std::string save(const bytes &b, const char *name = "v.kfm")
    {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary).write((const char *)b.data(), (std::streamsize)b.size());
        return path;
    }
};

} // namespace

// The first version of each stored value; below it the loader's default.
TEST_F(ProjectLegacy, EveryVersionLoadsItsBlocksAndDefaultsTheRest)
{
    for (int v = 1; v <= 43; v++) {
        SCOPED_TRACE(testing::Message() << "version " << v);
        pl_file f = pl_make(v);
        pl_seed(v, f.data);
        ASSERT_EQ(project_load(save(f.data).c_str(), 1), 1) << log.text();
        const camop &r = cam_ops[0];
        EXPECT_EQ(r.engagefeed, v >= 5 ? 30 : 50) << "engage feed = feed";
        EXPECT_FLOAT_EQ(r.stock, v >= 6 ? 0.01f : 0.0f);
        EXPECT_EQ(r.entry, v >= 7 ? 1 : 0);
        EXPECT_EQ(r.coolant, v >= 8 ? 1 : 2);
        EXPECT_EQ(r.flags, v >= 10 ? 8u : 0u);
        EXPECT_FLOAT_EQ(r.aux[0], 20.0f) << "an angle of 200 loses 180";
        EXPECT_FLOAT_EQ(cam_tools[0].rampangle, v >= 11 ? 10.0f : 15.0f);
        EXPECT_EQ(cam_tools[1].units, v >= 18 ? 2 : 1) << "tool units from the project's";
        EXPECT_EQ(cam_tools[0].flutes, v >= 41 ? 3 : 2);
        EXPECT_EQ(project.ops[0].group, v >= 29 ? 2 : 0);
        EXPECT_EQ(project_layergroup, v >= 33 ? 1 : 0);
        EXPECT_EQ(project.renderstyle, v >= 39 ? 1u : 0u);
        EXPECT_FLOAT_EQ(project.zfill, v >= 15 ? 0.25f : 0.0f);

        // 14 and later have raster, text, paths and model layers; 12 and 13 lack text; older files
        // have one raster layer.
        ASSERT_EQ(numlayers, v >= 14 ? 4 : v >= 12 ? 3 : 1);
        if (v >= 14) {
            ASSERT_EQ(project.layers[1].type, layer_text);
            const text_object &t = text_objects[project.layers[1].data.text];
            EXPECT_STREQ(t.text, "Hi");
            EXPECT_FLOAT_EQ(t.ptsize, v >= 35 ? 12.0f : 2.0f * std::sqrt(8.5f)) << "point size";
            EXPECT_FLOAT_EQ(t.spacing, v >= 25 ? 1.5f : 0.0f);
        }
        if (v >= 12) {
            const project_layer &pl = project.layers[2];
            ASSERT_EQ(pl.type, layer_paths);
            EXPECT_EQ(pl.groups, v >= 34 ? 0u : 0x3FFu) << "paths-layers in every group before 34";
            const path *pa = pl.data.pth;
            ASSERT_EQ(pa->knum, 2);
            // Before 37 knots are stored as exact floats, so no tolerance; from 37 the 16-bit step
            // allows up to 2/65535.
            const float tol = v >= 37 ? 2.0f / 65535.0f : 0.0f;
            EXPECT_NEAR(pa->knots[0].pos[0], -0.5f, tol);
            EXPECT_NEAR(pa->knots[0].h2[0], -0.25f, tol) << "handles by the point formula";
            EXPECT_NEAR(pa->knots[1].h1[0], 0.25f, tol);
            EXPECT_NEAR(pa->knots[1].pos[1], 0.5f, tol);
        }
        if (v >= 12) {
            const project_layer &ml = project.layers[3];
            ASSERT_EQ(ml.type, layer_model);
            const model &mo = models[ml.data.mesh];
            ASSERT_EQ(mo.num_verts, 3u);
            ASSERT_EQ(mo.num_faces, 1u);
            // Indices 7 and 8 are y and z of the third vertex (0,1,1), at three floats per vertex.
            EXPECT_FLOAT_EQ(mo.verts[7], 1.0f);
            EXPECT_FLOAT_EQ(mo.verts[8], 1.0f);
            EXPECT_EQ(mo.faces[0].c, 2u);
            EXPECT_NEAR(mo.faces[0].normal[2], 1.0f, 1e-4f);
        }
        const image *sim = project.ops[0].simulation;
        ASSERT_NE(sim, nullptr) << "simulation image";
        EXPECT_EQ(sim->width, 3);
        EXPECT_EQ(sim->height, 1);
        const project_layer &l = project.layers[0];
        ASSERT_EQ(l.type, layer_raster);
        ASSERT_NE(l.data.img, nullptr);
        EXPECT_EQ(l.data.img->width, pl_w);
        EXPECT_EQ(l.data.img->height, pl_h);
        if (v < 12) {
            EXPECT_EQ(project.ppi, 10) << "2 pixels an inch rounded up to a multiple of 10";
            EXPECT_EQ(l.flags, v >= 3 ? 16u : 0u) << "invert flag";
            EXPECT_EQ(l.smooth, v >= 10 ? 3 : 0) << "detail";
            EXPECT_FLOAT_EQ(l.aspect, 0.5f);
            EXPECT_EQ(l.groups, 1u);
        } else {
            EXPECT_EQ(project.ppi, 100);
            EXPECT_FLOAT_EQ(l.crop[1], v >= 13 ? 0.2f : 0.0f);
            EXPECT_FLOAT_EQ(l.crop[2], v >= 13 ? 0.9f : 1.0f);
            // Before 22 the seed is layerat, layer 0's data position, plus slot 0.
            EXPECT_EQ(l.uid, v >= 22 ? 0xABCD1234u : pl_uid((uint32_t)f.layerat)) << "seed = data position + slot";
            EXPECT_EQ(l.groups, v >= 29 ? 6u : 1u);
        }

        const toolpath &tp = toolpaths[0];
        ASSERT_NE(tp.verts, nullptr);
        if (v >= 10) { // older files have none; compiling sorts them
            EXPECT_EQ(tp.num_sorted, 1u);
            EXPECT_EQ(toolpath_sortedpath(tp.sorted[0]), 0u);
            EXPECT_EQ(toolpath_sorteddir(tp.sorted[0]), 1);
        }
        ASSERT_EQ(tp.num_paths, 1u);
        EXPECT_EQ(tp.paths[0].count, 2u);
        EXPECT_EQ(tp.paths[0].flags, 1);
        ASSERT_EQ(tp.num_verts, 2u);
        // Half of the canvas width, height and z, taken from the head floats.
        const float shift[3] = {6.0f, 4.0f, 0.5f}; // origin fraction x size before 42
        for (int k = 0; k < 3; k++)
            EXPECT_FLOAT_EQ(tp.verts[3 + k], (v < 42 ? shift[k] : 0.0f) + (k == 0 ? 2.0f : k == 1 ? 1.0f : -0.1f));

        if (v >= 31) {
            EXPECT_FLOAT_EQ(project.canvascolor[0][0], 0.1f);
            EXPECT_FLOAT_EQ(project.colorcurve[1], 0.4f);
        }
        if (v == 31 || v == 32) { // 31 stored the simulation colours the other way round
            EXPECT_FLOAT_EQ(project.simcolor[0][0], v == 31 ? 0.2f : 0.7f);
            EXPECT_FLOAT_EQ(project.simcolor[1][0], v == 31 ? 0.7f : 0.2f);
        }
        if (v >= 39 && v < 43) { // wood grain kept in the simulation colours
            EXPECT_FLOAT_EQ(project.woodcolor[0][0], 0.2f);
            EXPECT_FLOAT_EQ(project.woodcolor[1][0], 0.7f);
        }
        if (v >= 43) {
            EXPECT_FLOAT_EQ(project.woodcolor[0][0], 0.9f);
            EXPECT_FLOAT_EQ(project.woodcolor[1][2], 0.1f);
        }
        // The loader logs the version as two digits followed by a comma, for example "v07,".
        EXPECT_TRUE(log.contains("v" + std::string(v < 10 ? "0" : "") + std::to_string(v) + ","));
    }
}

// One row per line of the migration table: the stored record and what the
// loader must make of it.
TEST_F(ProjectLegacy, OperationMigrations)
{
    struct Case {
        const char *what;
        int version;
        pl_op stored;
        uint32_t units, tool2units;
        int type;
        float step, aux[3], stock;
        uint32_t flags;
        const char *logline;
    };
    // Tool 0's diameter, the third float of its record.
    const float dia = 0.25f;
    const Case cases[] = {
        {"T6 V11 aux2 cleared, aux3 -1, aux1 x size z, stock 0", 11, {6, 1, 50, 0.1f, {2, 5, 7}, 1, 0.3f}, 1, 2,
         6, 0.1f, {1.0f, 0, -1}, 0.0f, 8, nullptr},
        {"T6 V26 aux3 -1 only", 26, {6, 1, 50, 0.1f, {2, 5, 7}, 1, 0.3f}, 1, 2, 6, 0.1f, {2, 5, -1}, 0.3f, 8, nullptr},
        {"T3 V17 aux3 0", 17, {3, 1, 50, 0.1f, {2, 5, 7}, 1, 0.3f}, 1, 2, 3, 0.1f, {2, 5, 0}, 0.3f, 8, nullptr},
        {"T10 V16 aux2 minus half the flute, aux1 x z, then stock from aux2", 16, {10, 1, 50, 0.1f, {2, 5, 7}, 1, 0.3f},
         1, 2, 10, 0.1f, {1.0f, 0, 7}, 5.0f - dia / 2, 8, nullptr},
        {"T7 V24 aux2 0", 24, {7, 1, 50, 0.1f, {2, 5, 7}, 1, 0.3f}, 1, 2, 7, 0.1f, {2, 0, 7}, 0.3f, 8, nullptr},
        {"T13 V22 cut count packed with the shape", 22, {13, 1, 50, 3.6f, {2, 5, 7}, 1, 0.3f}, 1, 2, 13, 0.0f,
         {NAN, 5, 7}, 0.3f, 8, "reformatted tessellate op: shape=2 cuts=4"},
        {"T5 V18 becomes 11 and is not rescaled", 18, {5, 1, 50, 0.1f, {2, 0.5f, 0.25f}, 1, 0.3f}, 1, 2, 11, 0.1f,
         {2, 0.5f, 0.25f}, 0.3f, 8, nullptr},
        {"T5 V25 metric tool in an inch project", 25, {5, 2, 50, 0.1f, {2, 0.5f, 0.25f}, 1, 0.3f}, 1, 2, 5, 0.1f,
         {2, 0.5f * 0.25f, std::min(0.25f, 0.75f * 0.25f)}, 0.3f, 8, nullptr},
        {"T5 V17 inch tool as it stands", 17, {5, 1, 50, 0.1f, {2, 0.5f, 0.25f}, 1, 0.3f}, 1, 2, 5, 0.1f,
         {2, 0.5f * dia, std::min(dia, 0.75f * dia)}, 0.3f, 8, nullptr},
        {"T1 aux1 200 -> 20", 44 - 1, {1, 1, 50, 0.1f, {200, 5, 7}, 1, 0.3f}, 1, 2, 1, 0.1f, {20, 5, 7}, 0.3f, 8,
         nullptr},
        {"T9 aux1 179 kept", 43, {9, 1, 50, 0.1f, {179, 5, 7}, 1, 0.3f}, 1, 2, 9, 0.1f, {179, 5, 7}, 0.3f, 8, nullptr},
        {"V9 entry method above 127 is flag 4", 9, {2, 1, 50, 0.1f, {2, 5, 7}, 131, 0.3f}, 1, 2, 2, 0.1f, {2, 5, 7},
         0.3f, 4, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testlog_capture caught;
        pl_file f = pl_make(c.version, c.stored, c.units, c.tool2units);
        ASSERT_EQ(project_load(save(f.data).c_str(), 1), 1) << caught.text();
        const camop &r = cam_ops[0];
        EXPECT_EQ(r.type, c.type);
        EXPECT_FLOAT_EQ(r.step, c.step);
        for (int k = 0; k < 3; k++)
            if (!std::isnan(c.aux[k]))
                EXPECT_FLOAT_EQ(r.aux[k], c.aux[k]) << "aux " << k + 1;
        // Files before 6 store no stock, so the row's stock value is not compared.
        if (c.version >= 6)
            EXPECT_FLOAT_EQ(r.stock, c.stock);
        // Only flag bit 4 is compared.
        EXPECT_EQ(r.flags & 4, c.flags & 4);
        if (c.logline)
            EXPECT_TRUE(caught.contains(c.logline)) << caught.text();
    }
    // The type 13 cut count: high half 4 (3.6 rounded), low half the shape 2.
    pl_file f = pl_make(22, {13, 1, 50, 3.6f, {2, 5, 7}, 1, 0.3f});
    ASSERT_EQ(project_load(save(f.data).c_str(), 1), 1);
    uint32_t bits;
    memcpy(&bits, &cam_ops[0].aux[0], 4);
    EXPECT_EQ(bits, 2u | 4u << 16);
}

TEST_F(ProjectLegacy, TypeEightBeforeVersion21MovesItsStock)
{
    struct Case {
        float stock;
        uint32_t flags;
    };
    // Zero stock sets neither bit, positive stock sets 16, and negative stock sets 16 and 32.
    const Case cases[] = {{0.0f, 0}, {0.02f, 16}, {-0.02f, 16 | 32}};
    for (const Case &c : cases) {
        pl_file f = pl_make(20, {8, 1, 50, 0.1f, {2, 1.2f, 7}, 1, c.stock});
        ASSERT_EQ(project_load(save(f.data).c_str(), 1), 1) << log.text();
        const camop &r = cam_ops[0];
        // 48 masks bits 16 and 32 together.
        EXPECT_EQ(r.flags & 48, c.flags) << c.stock;
        EXPECT_FLOAT_EQ(r.stock, 0.1f) << "the stored stepover";
        EXPECT_FLOAT_EQ(r.step, 0.0f);
        EXPECT_FLOAT_EQ(r.aux[0], 2.0f) << "aux 1 is scaled by size z only up to 17";
        uint32_t bits;
        memcpy(&bits, &r.aux[1], 4);
        // 1.2/24 times 65535 = 3276.75, and with 0.5 added this truncates to 3277 in the high
        // half.
        EXPECT_EQ(bits, (uint32_t)(1.2f / 24.0f * 65535.0f + 0.5f) << 16);
    }
}

// Cuts at every block boundary and inside the body, an oversized image and
// zlib bodies that inflate short or long: refused, the project unchanged.
TEST_F(ProjectLegacy, DamagedOldFilesAreRefusedAndChangeNothing)
{
    // A good file loaded first; its uid and layer count must survive every refused load below.
    pl_file keep = pl_make(44 - 1);
    ASSERT_EQ(project_load(save(keep.data, "keep.kfm").c_str(), 1), 1);
    const uint32_t uid = project.layers[0].uid;
    const int layers = numlayers;
    struct Case {
        std::string name;
        bytes file;
    };
    std::vector<Case> cases;
    // Versions spanning the raw, PNG, 16-bit, zlib and FSE layouts.
    for (int v : {1, 5, 11, 12, 18, 19, 30, 36, 43}) {
        pl_file f = pl_make(v);
        // Every recorded boundary lies before the body, so each cut ends right after a complete
        // block.
        for (size_t n : f.boundaries)
            if (n < f.data.size())
                cases.push_back({"v" + std::to_string(v) + " cut at " + std::to_string(n),
                                 bytes(f.data.begin(), f.data.begin() + (long)n)});
        if (v < 19) {
            cases.push_back({"v" + std::to_string(v) + " cut in the body",
                             bytes(f.data.begin(), f.data.end() - 9)});
            bytes big = f.data;
            // Before 19 layerat is an offset into the file itself, so these four bytes become
            // 0x7F7F7F7F in the image size or length word.
            for (int i = 0; i < 4; i++)
                big[f.layerat + i] = 0x7F; // image size far past the file
            cases.push_back({"v" + std::to_string(v) + " oversized image chunk", big});
        }
    }
    // zlib: the size word above and below what the body inflates to.
    pl_file z = pl_make(36);
    // In a zlib file the last boundary is where the inflated-length word starts.
    size_t word = z.boundaries.back();
    for (int delta : {1, -1}) {
        bytes b = z.data;
        // Reads the word little-endian, as pl_out wrote it.
        uint32_t n = (uint32_t)(b[word] | b[word + 1] << 8 | b[word + 2] << 16 | (uint32_t)b[word + 3] << 24);
        n += (uint32_t)delta;
        for (int i = 0; i < 4; i++)
            b[word + i] = (uint8_t)(n >> (8 * i));
        // A larger word than the real length means the body inflates to fewer bytes than stated,
        // and a smaller word means more.
        cases.push_back({delta > 0 ? "zlib body inflates short" : "zlib body inflates long", b});
    }
    cases.push_back({"zlib body cut", bytes(z.data.begin(), z.data.end() - 5)});
    bytes zero = pl_make(20).data;
    // Bytes 8 to 11 are the first head float, the canvas width.
    memset(zero.data() + 8, 0, 4);
    cases.push_back({"zero canvas width", zero});
    for (const Case &c : cases) {
        testlog_capture caught;
        EXPECT_EQ(project_load(save(c.file, "bad.kfm").c_str(), 1), 0) << c.name;
        EXPECT_TRUE(caught.contains("not loaded, the open project is unchanged")) << c.name;
        EXPECT_EQ(project.layers[0].uid, uid) << c.name;
        EXPECT_EQ(numlayers, layers) << c.name;
    }
}

// Versions 6 to 18 keep a raster layer as PNG. A version-12 file whose layer
// is a PNG cut at any point before its pixels: refused in under a second and
// the open project unchanged (a cut inside a chunk locked File > Open).
TEST_F(ProjectLegacy, RasterLayerOfACutPngIsRefusedInTime)
{
    const bytes png = testpng_textfirst();
    ASSERT_FALSE(png.empty()) << "convert failed (scripts/deps.sh installs imagemagick)";
    pl_file keep = pl_make(43);
    ASSERT_EQ(project_load(save(keep.data, "keep.kfm").c_str(), 1), 1);
    const uint32_t uid = project.layers[0].uid;
    const pl_file old = pl_make(12);
    const size_t at = (size_t)old.layerat;
    size_t stored = 0;
    // Reads the stored PNG length at layerat, little-endian.
    for (int i = 3; i >= 0; i--)
        stored = stored << 8 | old.data[at + (size_t)i];
    // The part before the length word and the part after the stored PNG, so each cut PNG is
    // spliced in with a length word that matches its cut size.
    const bytes whole(old.data.begin(), old.data.begin() + (long)at);
    const bytes rest(old.data.begin() + (long)(at + 4 + stored), old.data.end());
    // Cuts start at 8, the PNG signature's length, and run up to the offset that testpng_idatat
    // returns.
    for (size_t n = 8; n <= testpng_idatat(png); n++) {
        bytes file = whole;
        for (int i = 0; i < 4; i++)
            file.push_back((uint8_t)(n >> (8 * i)));
        file.insert(file.end(), png.begin(), png.begin() + (long)n);
        file.insert(file.end(), rest.begin(), rest.end());
        const std::string path = save(file, "cut.kfm");
        testlog_capture caught;
        const auto start = std::chrono::steady_clock::now();
        int loaded;
        {
            testchild_watchdog watch(20.0, "loading a version-12 project whose layer is a PNG cut at " +
                                               std::to_string(n));
            loaded = project_load(path.c_str(), 1);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(loaded, 0) << "cut at " << n;
        EXPECT_LT(seconds, 1.0) << "cut at " << n;
        EXPECT_TRUE(caught.contains("not loaded, the open project is unchanged")) << "cut at " << n;
        EXPECT_EQ(project.layers[0].uid, uid) << "cut at " << n;
    }
}
