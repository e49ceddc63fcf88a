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

// A progressive JPEG of side x side of comps components at full resolution
// (grey, or three of a colour picture), all of level 128: one whole DC scan
// of a bit a block, then `scans` AC scans taking the components in turn.
// Each AC scan costs a decoder a pass over its component's blocks. With
// runs unset it holds no data at all; with runs set it codes its blocks as
// the longest end-of-band runs (32767 blocks for a code of one bit and 14
// bits of length), the least data a valid scan can hold.
inline std::string jpegscans(int side, int scans, int comps = 1, bool runs = false)
{
    std::string s = "\xFF\xD8";
    s += "\xFF\xDB";
    be16(s, 67);
    s += '\0';
    s += std::string(64, '\1');
    s += "\xFF\xC2";
    be16(s, (uint32_t)(8 + 3 * comps));
    s += '\x08';
    be16(s, (uint32_t)side);
    be16(s, (uint32_t)side);
    s += (char)comps;
    for (int c = 1; c <= comps; c++)
        s += std::string{(char)c, '\x11', '\0'};
    // DC: one code of one bit, difference 0. AC: end-of-band runs, EOB14
    // coded '0' and EOB0..EOB13 coded '1' and four bits of their number.
    s += "\xFF\xC4";
    be16(s, 20);
    s += std::string("\x00\x01", 2) + std::string(15, '\0') + '\0';
    s += "\xFF\xC4";
    be16(s, 34);
    s += std::string("\x10\x01\x00\x00\x00\x0E", 6) + std::string(11, '\0') + '\xE0';
    for (int r = 0; r < 14; r++)
        s += (char)(r << 4);
    s += "\xFF\xDA";
    be16(s, (uint32_t)(6 + 2 * comps));
    s += (char)comps;
    for (int c = 1; c <= comps; c++)
        s += std::string{(char)c, '\0'};
    s += std::string("\x00\x00\x00", 3);
    const int64_t blocks = (int64_t)((side + 7) / 8) * ((side + 7) / 8);
    s += std::string((size_t)((blocks * comps + 7) / 8), '\0');
    for (int i = 0; i < scans; i++) {
        s += std::string("\xFF\xDA\x00\x08\x01", 5) + (char)(i % comps + 1) + std::string("\x00\x01\x3F\x00", 4);
        jpegbits data;
        for (int64_t left = runs ? blocks : 0; left > 0;) {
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
        s += data.done();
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
        {"6000^2 JPEG of three components in a DC scan", ".jpg", jpegscans(6000, 0, 3),
         "its scans keep 205 MB of coefficients while it decodes, more than its 102 MB of pixels and 100 MB"},
        {"VP8X WEBP of 11585^2 without a picture", ".webp", webpvp8x(11585), "no VP8 or VP8L picture chunk"},
        {"TIFF of 2^32-1 x 2^32-1", ".tif", testtiff(0xFFFFFFFF, 0xFFFFFFFF), "declares 4294967295x4294967295"},
        {"PNG of 2^32-1 x 2^32-1", ".png", pngsides(0xFFFFFFFF, 0xFFFFFFFF), "declares 4294967295x4294967295"},
        {"BMP of 65535 bits a pixel", ".bmp", bmpbits(134217728, 134217728, 65535), "65535 bits a pixel"},
        {"BMP of 11000^2 under an unknown compression", ".bmp", bmpbits(11000, 11000, 24, 0x49002801),
         "names compression 1224747009"},
    };
}

} // namespace picfix
