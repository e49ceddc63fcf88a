// Test helper: a PNG's grey values read by libpng, not by the program's own
// reader, as the program's encoding defines them (the three bytes of a
// pixel sum to 765 v), so an export is checked by an independent decoder.
#pragma once
#include <png.h>

#include <cstdint>
#include <cstring>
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
