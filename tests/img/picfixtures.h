// Test helper: hostile pictures made byte by byte, for the image-file loader,
// the content library's previews and the fuzz seeds. Each is small and says
// what it declares; none comes from another program's files.
//
// The five LZW cycles: a GIF frame's first code after a clear names an entry
// past the literals, the next two codes are each the table's next free entry,
// so that entry A names B as its prefix and B names A. A decoder that follows
// prefixes until it reaches a literal never gets there: SDL2_image's ran its
// string stack past its end and crashed. They differ in code size, interlace,
// a leading extension and how many codes follow.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace picfix {

inline void le16(std::string &s, uint32_t v)
{
    s += (char)(v & 255);
    s += (char)(v >> 8 & 255);
}

inline void be16(std::string &s, uint32_t v)
{
    s += (char)(v >> 8 & 255);
    s += (char)(v & 255);
}

inline void le32(std::string &s, uint32_t v)
{
    le16(s, v & 0xFFFF);
    le16(s, v >> 16);
}

// LZW codes packed low bit first, each with its own width.
inline std::string lzwpack(const std::vector<std::pair<int, int>> &codes)
{
    std::string out;
    uint32_t acc = 0;
    int n = 0;
    for (auto [code, width] : codes) {
        acc |= (uint32_t)code << n;
        n += width;
        for (; n >= 8; n -= 8, acc >>= 8)
            out += (char)(acc & 255);
    }
    if (n)
        out += (char)(acc & 255);
    return out;
}

inline std::string subblocks(const std::string &data)
{
    std::string out;
    for (size_t i = 0; i < data.size(); i += 255) {
        std::string piece = data.substr(i, 255);
        out += (char)piece.size();
        out += piece;
    }
    return out + '\0';
}

// A GIF89a screen with a global colour table of 2^bits grey entries.
inline std::string gifscreen(int w, int h, int bits)
{
    std::string s = "GIF89a";
    le16(s, (uint32_t)w);
    le16(s, (uint32_t)h);
    s += (char)(0x80 | (bits - 1));
    s += '\0';
    s += '\0';
    for (int i = 0; i < 3 << bits; i++)
        s += (char)(i / 3);
    return s;
}

inline std::string gifframe(int w, int h, int codesize, const std::string &data, int flags = 0)
{
    std::string s = ",";
    le16(s, 0);
    le16(s, 0);
    le16(s, (uint32_t)w);
    le16(s, (uint32_t)h);
    s += (char)flags;
    s += (char)codesize;
    return s + subblocks(data);
}

// A frame of literal codes only, a clear before each run short enough that
// the codes stay codesize + 1 bits wide: any decoder reads it the same way.
inline std::string giflzw(const std::vector<int> &pixels, int codesize)
{
    const int clear = 1 << codesize, width = codesize + 1;
    const size_t run = (size_t)((1 << width) - clear - 3);
    std::vector<std::pair<int, int>> codes;
    for (size_t i = 0; i < pixels.size(); i++) {
        if (i % run == 0)
            codes.push_back({clear, width});
        codes.push_back({pixels[i], width});
    }
    codes.push_back({clear + 1, width});
    return lzwpack(codes);
}

inline std::string gifcycle(int codesize, int w, int h, int tail, int flags, const std::string &lead)
{
    const int clear = 1 << codesize, width = codesize + 1;
    std::vector<std::pair<int, int>> codes = {{clear, width}, {clear + 3, width}, {clear + 2, width},
                                              {clear + 3, width}};
    const int next = clear + 4;
    for (int i = 0; i < tail; i++)
        codes.push_back({clear + 2, next < (1 << width) ? width : width + 1});
    return gifscreen(w, h, codesize) + lead + gifframe(w, h, codesize, lzwpack(codes), flags) + ";";
}

struct hostile {
    const char *what;
    const char *ext;
    std::string bytes;
    const char *reason; // in the refusal's log line
};

// A JPEG scan's entropy-coded data: codes packed high bit first, the last
// byte filled with ones, every 0xFF byte followed by a stuffed zero.
class jpegbits {
public:
    void put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; i--) {
            acc = acc << 1 | (value >> i & 1);
            if (++n == 8)
                flush();
        }
    }
    std::string done()
    {
        while (n)
            put(1, 1);
        return out;
    }

private:
    void flush()
    {
        out += (char)acc;
        if (acc == 0xFF)
            out += '\0';
        acc = 0;
        n = 0;
    }
    std::string out;
    uint32_t acc = 0;
    int n = 0;
};

// The data of a progressive AC scan over `blocks` empty blocks, coded as
// the longest end-of-band runs (32767 blocks for a code of one bit and 14
// bits of length) with the AC table of jpegscans below: EOB14 coded '0',
// EOB0..EOB13 coded '1' and four bits of their number.
inline std::string jpegeobruns(int64_t blocks)
{
    jpegbits data;
    for (int64_t left = blocks; left > 0;) {
        const int64_t run = left < 32767 ? left : 32767;
        int r = 0;
        while (run >> (r + 1))
            r++;
        if (r == 14)
            data.put(0, 1);
        else
            data.put(0x10 | (uint32_t)r, 5);
        data.put((uint32_t)(run - (1 << r)), r);
        left -= run;
    }
    return data.done();
}

// The tables of the progressive JPEGs made here: a quantiser of ones, a DC
// code of one bit for a difference of 0, and the AC codes of jpegeobruns.
inline std::string jpegtables()
{
    std::string s = "\xFF\xDB";
    be16(s, 67);
    s += '\0';
    s += std::string(64, '\1');
    s += "\xFF\xC4";
    be16(s, 20);
    s += std::string("\x00\x01", 2) + std::string(15, '\0') + '\0';
    s += "\xFF\xC4";
    be16(s, 34);
    s += std::string("\x10\x01\x00\x00\x00\x0E", 6) + std::string(11, '\0') + '\xE0';
    for (int r = 0; r < 14; r++)
        s += (char)(r << 4);
    return s;
}

// A progressive JPEG of side x side of comps components at full resolution
// (grey, or three of a colour picture), all of level 128: one whole DC scan
// of a bit a block, then `scans` AC scans taking the components in turn.
// Each AC scan costs a decoder a pass over its component's blocks. With
// runs unset it holds no data at all; with runs set it codes its blocks as
// the longest end-of-band runs (jpegeobruns), the least data a valid scan
// can hold. With dccomps set the DC scan reaches only the first dccomps
// components.
inline std::string jpegscans(int side, int scans, int comps = 1, bool runs = false, int dccomps = 0)
{
    dccomps = dccomps ? dccomps : comps;
    std::string s = "\xFF\xD8" + jpegtables();
    s += "\xFF\xC2";
    be16(s, (uint32_t)(8 + 3 * comps));
    s += '\x08';
    be16(s, (uint32_t)side);
    be16(s, (uint32_t)side);
    s += (char)comps;
    for (int c = 1; c <= comps; c++)
        s += std::string{(char)c, '\x11', '\0'};
    s += "\xFF\xDA";
    be16(s, (uint32_t)(6 + 2 * dccomps));
    s += (char)dccomps;
    for (int c = 1; c <= dccomps; c++)
        s += std::string{(char)c, '\0'};
    s += std::string("\x00\x00\x00", 3);
    const int64_t blocks = (int64_t)((side + 7) / 8) * ((side + 7) / 8);
    s += std::string((size_t)((blocks * dccomps + 7) / 8), '\0');
    for (int i = 0; i < scans; i++) {
        s += std::string("\xFF\xDA\x00\x08\x01", 5) + (char)(i % comps + 1) + std::string("\x00\x01\x3F\x00", 4);
        s += jpegeobruns(runs ? blocks : 0);
    }
    return s + "\xFF\xD9";
}

// A WEBP of 30 bytes: an extended header declaring side x side and no
// picture chunk.
inline std::string webpvp8x(int side)
{
    std::string s = "RIFF";
    le32(s, 22);
    s += "WEBPVP8X";
    le32(s, 10);
    s += std::string(4, '\0');
    for (int k = 0; k < 2; k++) {
        le16(s, (uint32_t)(side - 1) & 0xFFFF);
        s += (char)((side - 1) >> 16);
    }
    return s;
}

// A PNG whose header declares w x h and whose chunks are whole.
inline std::string pngsides(uint32_t w, uint32_t h)
{
    std::string s("\x89PNG\r\n\x1A\n", 8);
    auto chunk = [&](const char *type, const std::string &data) {
        std::string c;
        c += (char)(data.size() >> 24);
        c += (char)(data.size() >> 16);
        c += (char)(data.size() >> 8);
        c += (char)data.size();
        s += c + type + data + std::string(4, '\0');
    };
    std::string ihdr;
    for (uint32_t v : {w, h})
        for (int k = 3; k >= 0; k--)
            ihdr += (char)(v >> (8 * k));
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);
    chunk("IHDR", ihdr);
    chunk("IDAT", std::string(16, '\0'));
    chunk("IEND", "");
    return s;
}

// A BMP info header of w x h, bits a pixel and the coding, and no pixels.
inline std::string bmpbits(int32_t w, int32_t h, uint16_t bits, uint32_t coding = 0)
{
    std::string s = "BM";
    le32(s, 64);
    le32(s, 0);
    le32(s, 54);
    le32(s, 40);
    le32(s, (uint32_t)w);
    le32(s, (uint32_t)h);
    le16(s, 1);
    le16(s, bits);
    le32(s, coding);
    return s + std::string(30, '\0');
}

} // namespace picfix

#include "testtiff.h"

namespace picfix {

// A GIF of one grey, coded honestly: after each clear a literal and then
// codes each one pixel longer than the last, a clear again before the codes
// grow past nine bits. About a hundred pixels a byte, so a large picture is
// a small file that takes its decoder a while.
inline std::string gifflat(int w, int h)
{
    std::vector<std::pair<int, int>> codes;
    int64_t made = 0;
    while (made < (int64_t)w * h) {
        codes.push_back({256, 9});
        codes.push_back({7, 9});
        made += 1;
        for (int c = 258; c <= 500; c++) {
            codes.push_back({c, 9});
            made += c - 256;
        }
    }
    codes.push_back({257, 9});
    return gifscreen(w, h, 8) + gifframe(w, h, 8, lzwpack(codes)) + ";";
}

// A lossless WEBP of w x h pixels of one grey in 34 bytes: every code of
// its pixels has a single symbol, so they cost no bits at all, and the
// decoder's work is all in the pixels it writes. With tail set, that many
// bytes follow the codes in the picture's chunk, which the decoder never
// reads.
inline std::string webplossless(int w, int h, int grey, size_t tail = 0)
{
    // The sides, no alpha and version 0; then no transform, no colour
    // cache and no meta codes.
    std::vector<std::pair<int, int>> fields = {{w - 1, 14}, {h - 1, 14}, {0, 4}, {0, 3}};
    // Green, red, blue, alpha and distance: a simple code of one 8-bit symbol.
    for (int symbol : {grey, grey, grey, 255, 0})
        fields.insert(fields.end(), {{1, 1}, {0, 1}, {1, 1}, {symbol, 8}});
    const std::string frame = "\x2F" + lzwpack(fields) + std::string(tail, '\0');
    std::string s = "RIFF";
    le32(s, (uint32_t)(12 + frame.size() + (frame.size() & 1)));
    s += "WEBPVP8L";
    le32(s, (uint32_t)frame.size());
    s += frame;
    if (frame.size() & 1)
        s += '\0';
    return s;
}

// A zlib stream of n bytes of one value, as a TIFF strip or a PNG's IDAT
// holds it: the value, then copies of 258 bytes at distance 1, in deflate's
// fixed codes (13 bits a copy). Written out, not compressed: zlib took
// seconds to compress the half gigabyte of the largest pictures here.
inline std::string zlibfill(int64_t n, uint8_t value)
{
    std::string out("\x78\x01", 2);
    uint64_t bits = 0;
    int count = 0;
    auto put = [&](uint32_t v, int length) {
        bits |= (uint64_t)v << count;
        for (count += length; count >= 8; count -= 8, bits >>= 8)
            out += (char)(bits & 255);
    };
    // Huffman codes go into the stream from their most significant bit.
    auto code = [&](uint32_t c, int length) {
        uint32_t reversed = 0;
        for (int i = 0; i < length; i++)
            reversed |= (c >> i & 1) << (length - 1 - i);
        put(reversed, length);
    };
    auto literal = [&] { value < 144 ? code(0x30 + value, 8) : code(0x190 + value - 144, 9); };
    put(1, 1); // the last block
    put(1, 2); // of fixed codes
    int64_t left = n;
    if (left > 0) {
        literal();
        left--;
    }
    for (; left >= 258; left -= 258) {
        code(0xC5, 8); // length 258
        code(0, 5);    // distance 1
    }
    for (; left > 0; left--)
        literal();
    code(0, 7); // end of block
    if (count)
        put(0, 8 - count);
    // Adler-32: a = 1 + n value, b the sum of a after each byte.
    const uint64_t m = 65521, k = (uint64_t)n;
    const uint64_t a = (1 + k % m * value) % m, b = (k % m + value * (k * (k + 1) / 2 % m)) % m;
    for (uint64_t v : {b >> 8, b, a >> 8, a})
        out += (char)(v & 255);
    return out;
}

// A ZSTD frame of n bytes of one value in blocks that repeat it (4 bytes
// for each 128 KB, the format's densest code).
inline std::string zstdfill(int64_t n, uint8_t value)
{
    std::string s("\x28\xB5\x2F\xFD\x00\x38", 6); // no size, a 128 KB window
    do {
        const int64_t take = n < 131072 ? n : 131072;
        n -= take;
        const uint32_t header = (uint32_t)take << 3 | 1 << 1 | (n == 0 ? 1 : 0);
        s += (char)(header & 255);
        s += (char)(header >> 8 & 255);
        s += (char)(header >> 16 & 255);
        s += (char)value;
    } while (n > 0);
    return s;
}

// A PNG of w x h black RGB pixels: half a gigabyte of rows from a few
// megabytes at 11585 x 11585.
inline std::string pngblack(uint32_t w, uint32_t h)
{
    std::string s("\x89PNG\r\n\x1A\n", 8);
    auto chunk = [&](const char *type, const std::string &data) {
        const std::string body = type + data;
        const uint32_t crc = (uint32_t)crc32(0, (const Bytef *)body.data(), (uInt)body.size());
        be16(s, (uint32_t)(data.size() >> 16));
        be16(s, (uint32_t)data.size() & 0xFFFF);
        s += body;
        be16(s, crc >> 16);
        be16(s, crc & 0xFFFF);
    };
    std::string ihdr;
    for (uint32_t v : {w, h}) {
        be16(ihdr, v >> 16);
        be16(ihdr, v & 0xFFFF);
    }
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    chunk("IHDR", ihdr);
    // Each row is its filter byte, 0, and its samples, all 0.
    chunk("IDAT", zlibfill((int64_t)h * (1 + 3 * (int64_t)w), 0));
    chunk("IEND", "");
    return s;
}

// A TIFF of w x h pixels of spp 8-bit samples (grey or RGB) in strips of
// `band` rows, or in tiles of `tile` x `tile` when tile is set, each
// holding stream: a copy of its own, or with shared set one copy that
// every strip or tile points at. With separate set the samples lie in
// planes, each in strips of its own.
struct tiffshape {
    uint32_t w, h;
    uint16_t spp, compression, orientation;
    uint32_t band, tile;
    bool shared;
    bool separate = false;
};

inline std::string tiffmade(const tiffshape &t, const std::string &stream)
{
    const uint32_t across = t.tile ? (t.w + t.tile - 1) / t.tile : 1;
    const uint32_t down = t.tile ? (t.h + t.tile - 1) / t.tile : (t.h + t.band - 1) / t.band;
    const uint32_t n = across * down * (t.separate ? t.spp : 1);
    struct entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    std::vector<entry> entries = {{256, 4, 1, t.w}, {257, 4, 1, t.h}, {258, 3, t.spp, 8},
                                  {259, 3, 1, t.compression}, {262, 3, 1, t.spp == 3 ? 2u : 1u}};
    if (!t.tile)
        entries.push_back({273, 4, n, 0});
    entries.insert(entries.end(), {{274, 3, 1, t.orientation}, {277, 3, 1, t.spp}});
    if (!t.tile)
        entries.insert(entries.end(), {{278, 4, 1, t.band}, {279, 4, n, 0}});
    entries.push_back({284, 3, 1, t.separate ? 2u : 1u});
    if (t.tile)
        entries.insert(entries.end(), {{322, 4, 1, t.tile}, {323, 4, 1, t.tile}, {324, 4, n, 0}, {325, 4, n, 0}});
    // After the directory: the sample sizes, the offsets, the counts, the data.
    const uint32_t extra = 8 + 2 + 12 * (uint32_t)entries.size() + 4;
    const uint32_t bits = extra, offsets = bits + 2 * t.spp, counts = offsets + 4 * n, data = counts + 4 * n;
    std::string out = "II*";
    out += '\0';
    le32(out, 8);
    le16(out, (uint32_t)entries.size());
    for (entry e : entries) {
        if (e.tag == 258 && t.spp > 1)
            e.value = bits;
        if ((e.tag == 273 || e.tag == 324) && n > 1)
            e.value = offsets;
        if ((e.tag == 273 || e.tag == 324) && n == 1)
            e.value = data;
        if ((e.tag == 279 || e.tag == 325) && n > 1)
            e.value = counts;
        if ((e.tag == 279 || e.tag == 325) && n == 1)
            e.value = (uint32_t)stream.size();
        le16(out, e.tag);
        le16(out, e.type);
        le32(out, e.count);
        if (e.type == 3 && e.count == 1) {
            le16(out, e.value);
            le16(out, 0);
        } else {
            le32(out, e.value);
        }
    }
    le32(out, 0);
    for (int i = 0; i < t.spp; i++)
        le16(out, 8);
    for (uint32_t i = 0; i < n; i++)
        le32(out, data + (t.shared ? 0 : i * (uint32_t)stream.size()));
    for (uint32_t i = 0; i < n; i++)
        le32(out, (uint32_t)stream.size());
    for (uint32_t i = 0; i < (t.shared ? 1 : n); i++)
        out += stream;
    return out;
}

// A TIFF of 64 x 16 pixels of 8 samples of 16 bits in one deflate tile
// 2^shift pixels wide: a row of that tile, read as a row of the picture,
// is 2^shift x 16 bytes, from a file of a few kilobytes.
inline std::string tiffwidetile(int shift)
{
    testtiff_file f;
    f.data = zlibfill(1 << 20, 0);
    f.fields = {{256, testtiff_long, {64}},
                {257, testtiff_long, {16}},
                {258, testtiff_short, std::vector<uint64_t>(8, 16)},
                {259, testtiff_short, {8}},
                {262, testtiff_short, {2}},
                {277, testtiff_short, {8}},
                {284, testtiff_short, {1}},
                {322, testtiff_long, {(uint64_t)1 << shift}},
                {323, testtiff_long, {16}},
                {324, testtiff_long, {testtiff_dataat(false)}},
                {325, testtiff_long, {f.data.size()}},
                {338, testtiff_short, std::vector<uint64_t>(5, 0)}};
    return testtiff_bytes(f);
}

// Every hostile picture with the words its refusal must hold.
inline std::vector<hostile> hostiles()
{
    const std::string gce = std::string("!\xF9\x04\x01\x00\x00\x00\x00", 8);
    std::string trailed = gifscreen(1, 1, 2) + gifframe(11304, 11308, 2, "\x04\x01\x02") + ";";
    trailed += std::string(47000, '\0');
    return {
        {"LZW cycle, code size 2", ".gif", gifcycle(2, 4, 4, 1, 0, ""), "GIF refused: its frame data"},
        {"LZW cycle, 40 codes", ".gif", gifcycle(2, 64, 64, 40, 0, ""), "GIF refused: its frame data"},
        {"LZW cycle, code size 8", ".gif", gifcycle(8, 16, 16, 1, 0, ""), "GIF refused: its frame data"},
        {"LZW cycle, interlaced", ".gif", gifcycle(2, 16, 16, 1, 0x40, ""), "GIF refused: its frame data"},
        {"LZW cycle after an extension", ".gif", gifcycle(3, 32, 8, 1, 0, gce), "GIF refused: its frame data"},
        {"11585^2 frame of 3 bytes behind a 50 KB comment", ".gif",
         gifscreen(11585, 11585, 2) + "!\xFE" + subblocks(std::string(50000, '\0')) +
             gifframe(11585, 11585, 2, "\x04\x01\x02") + ";",
         "more than its 3 bytes of picture data can hold"},
        {"11304 x 11308 frame of 3 bytes, 47 KB after the trailer", ".gif", trailed,
         "more than its 3 bytes of picture data can hold"},
        {"2048^2 JPEG of 10,000 empty scans", ".jpg", jpegscans(2048, 10000),
         "its scan 2 at byte 8344 holds 0 bytes, fewer than the 4 its 65536 blocks need"},
        {"11585^2 JPEG of three components, a whole DC scan of 788 KB and 31 empty scans", ".jpg",
         jpegscans(11585, 31, 3), "holds 0 bytes, fewer than the 121 its 2099601 blocks need"},
        {"2048^2 JPEG of 200 scans of end-of-band runs", ".jpg", jpegscans(2048, 200, 1, true),
         "its scans visit 9240576 blocks by scan 141 at byte 10568, more than the 9175040 a picture of 2048x2048 may"},
        {"11585^2 JPEG of three components whose one scan reaches the first", ".jpg", jpegscans(11585, 0, 3, false, 1),
         "its scans keep 6298803 blocks of coefficients (768 MB) while it decodes, more than its 262611 bytes can "
         "reach at a bit a block"},
        {"VP8X WEBP of 11585^2 without a picture", ".webp", webpvp8x(11585), "no VP8 or VP8L picture chunk"},
        {"TIFF of 2^32-1 x 2^32-1", ".tif", testtiff(0xFFFFFFFF, 0xFFFFFFFF),
         "libtiff cannot read its first directory"},
        {"64 x 16 TIFF of 8 samples of 16 bits in a tile 2^31 wide", ".tif", tiffwidetile(31),
         "its tiles of 2147483648 x 16 pixels decode to 549755813888 bytes each"},
        {"64 x 16 TIFF of 8 samples of 16 bits in a tile 2^30 wide", ".tif", tiffwidetile(30),
         "its tiles of 1073741824 x 16 pixels decode to 274877906944 bytes each"},
        // Deflate (8), ZSTD (50000), LZMA (34925), WEBP (50001), JBIG (34661)
        // and LERC (34887): strips and tiles that all point at one stream, and
        // a strip of a few bytes that declares the whole picture (the WEBP one
        // a whole lossless picture of 34 bytes, whose codes cost nothing).
        {"11585^2 deflate TIFF of 11585 strips sharing one row's stream", ".tif",
         tiffmade({11585, 11585, 3, 8, 1, 1, 0, true}, zlibfill(11585 * 3, 0)), "bytes of its strips can hold"},
        {"11585^2 deflate TIFF of 2116 tiles sharing one tile's stream", ".tif",
         tiffmade({11585, 11585, 3, 8, 1, 0, 256, true}, zlibfill(256 * 256 * 3, 0)), "bytes of its tiles can hold"},
        {"11585^2 ZSTD TIFF of 331 strips sharing one strip's stream", ".tif",
         tiffmade({11585, 11585, 3, 50000, 1, 35, 0, true}, zstdfill(35 * 11585 * 3, 0)),
         "bytes of its strips can hold"},
        {"11585^2 LZMA TIFF of one strip of 30 bytes", ".tif",
         tiffmade({11585, 11585, 3, 34925, 1, 11585, 0, true}, std::string(30, '\x5D')), "the 30 bytes of its strips"},
        {"11585^2 WEBP TIFF of 11585 strips sharing one row's picture", ".tif",
         tiffmade({11585, 11585, 3, 50001, 1, 1, 0, true}, webplossless(11585, 1, 0)), "bytes of its strips can hold"},
        {"11585^2 JBIG TIFF of 11585 strips sharing 20 bytes", ".tif",
         tiffmade({11585, 11585, 1, 34661, 1, 1, 0, true}, std::string(20, '\0')), "bytes of its strips can hold"},
        {"11585^2 LERC TIFF of 11585 strips sharing 8 bytes", ".tif",
         tiffmade({11585, 11585, 1, 34887, 1, 1, 0, true}, std::string(8, '\0')), "bytes of its strips can hold"},
        {"11585^2 WEBP TIFF of one strip", ".tif",
         tiffmade({11585, 11585, 3, 50001, 1, 11585, 0, false}, webplossless(11585, 11585, 0)),
         "more than the 34 bytes of its strips can hold"},
        {"11585^2 JBIG TIFF of one strip of 300 bytes", ".tif",
         tiffmade({11585, 11585, 1, 34661, 1, 11585, 0, false}, std::string(300, '\0')),
         "more than the 300 bytes of its strips can hold"},
        {"11585^2 LERC TIFF of one strip of 200 bytes", ".tif",
         tiffmade({11585, 11585, 1, 34887, 1, 11585, 0, false}, std::string(200, '\0')),
         "more than the 200 bytes of its strips can hold"},
        {"PNG of 2^32-1 x 2^32-1", ".png", pngsides(0xFFFFFFFF, 0xFFFFFFFF), "declares 4294967295x4294967295"},
        {"BMP of 65535 bits a pixel", ".bmp", bmpbits(134217728, 134217728, 65535), "65535 bits a pixel"},
        {"BMP of 11000^2 under an unknown compression", ".bmp", bmpbits(11000, 11000, 24, 0x49002801),
         "names compression 1224747009"},
    };
}

} // namespace picfix
