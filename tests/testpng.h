// Test helper: a PNG's grey values read by libpng, not by the program's own
// reader, as the program's encoding defines them (the three bytes of a
// pixel sum to 765 v), so an export is checked by an independent decoder;
// and a small PNG from ImageMagick with its metadata chunks before IDAT,
// the form that cut short once locked the decoder.
#pragma once
#include "testchild.h"
#include "testtemp.h"

#include <png.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

inline bool testpng_readgrey(const std::string &file, int &w, int &h, std::vector<float> &values)
{
    png_image img;
    memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, file.c_str()))
        return false;
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr))
        return false;
    w = (int)img.width, h = (int)img.height;
    values.resize((size_t)w * h);
    for (size_t i = 0; i < values.size(); i++)
        values[i] = (px[3 * i] + px[3 * i + 1] + px[3 * i + 2]) / 765.0f;
    return true;
}

// A chunk of a PNG file: where it starts and its four-letter type.
struct testpng_chunk {
    size_t at;
    std::string type;
};

// The chunks of a PNG file in order, as far as their lengths go.
inline std::vector<testpng_chunk> testpng_chunks(const std::vector<uint8_t> &png)
{
    std::vector<testpng_chunk> out;
    for (size_t p = 8; p + 8 <= png.size();) {
        const size_t n = (size_t)png[p] << 24 | (size_t)png[p + 1] << 16 | (size_t)png[p + 2] << 8 | png[p + 3];
        out.push_back({p, std::string((const char *)png.data() + p + 4, 4)});
        p += n + 12;
    }
    return out;
}

// A 4 x 4 grey PNG written by ImageMagick with a comment and a label (tEXt),
// gAMA, bKGD and tIME, every one of them moved whole before IDAT; empty
// when convert failed.
inline std::vector<uint8_t> testpng_textfirst()
{
    const std::string path = testtemp_file("textfirst") + ".png";
    if (testchild_run({"convert", "-size", "4x4", "xc:gray50", "-set", "comment", "a comment", "-set", "label",
                       "a label", path},
                      60) != 0)
        return {};
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), {});
    remove(path.c_str());
    remove(path.substr(0, path.size() - 4).c_str());
    std::vector<uint8_t> head(png.begin(), png.begin() + 8), meta, pixels, end;
    const std::vector<testpng_chunk> chunks = testpng_chunks(png);
    for (size_t i = 0; i < chunks.size(); i++) {
        const size_t from = chunks[i].at, to = i + 1 < chunks.size() ? chunks[i + 1].at : png.size();
        std::vector<uint8_t> &into = chunks[i].type == "IHDR"   ? head
                                     : chunks[i].type == "IDAT" ? pixels
                                     : chunks[i].type == "IEND" ? end
                                                                : meta;
        into.insert(into.end(), png.begin() + (long)from, png.begin() + (long)to);
    }
    std::vector<uint8_t> out = head;
    for (const std::vector<uint8_t> *part : {&meta, &pixels, &end})
        out.insert(out.end(), part->begin(), part->end());
    return out;
}

// Where the first IDAT chunk of png starts, or its size when it has none.
inline size_t testpng_idatat(const std::vector<uint8_t> &png)
{
    for (const testpng_chunk &c : testpng_chunks(png))
        if (c.type == "IDAT")
            return c.at;
    return png.size();
}
