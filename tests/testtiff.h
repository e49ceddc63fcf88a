// Test helper: a small uncompressed grey TIFF whose first directory may name
// its width and height twice, first one size and then another. The decoder
// keeps the first of repeated tags; a header check that kept the last would
// let the pixels of the first size through a limit checked on the second.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

inline std::string testtiff(uint32_t width, uint32_t height, uint32_t laterwidth = 0, uint32_t laterheight = 0)
{
    struct entry {
        uint16_t tag, type;
        uint32_t value;
    };
    const uint32_t pixels = width * height;
    std::vector<entry> entries = {{256, 4, width}, {257, 4, height}};
    if (laterwidth)
        entries.insert(entries.end(), {{256, 4, laterwidth}, {257, 4, laterheight}});
    const uint32_t directory = 8;
    const uint32_t count = (uint32_t)entries.size() + 7;
    const uint32_t data = directory + 2 + 12 * count + 4;
    entries.insert(entries.end(), {{258, 3, 8}, {259, 3, 1}, {262, 3, 1}, {273, 4, data}, {277, 3, 1},
                                   {278, 4, height}, {279, 4, pixels}});
    std::string out;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++)
            out += (char)(v >> (8 * i));
    };
    out += "II*";
    out += '\0';
    put(directory, 4);
    put(count, 2);
    for (const entry &e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(1, 4);
        put(e.value, e.type == 3 ? 2 : 4);
        if (e.type == 3)
            put(0, 2);
    }
    put(0, 4);
    for (uint32_t i = 0; i < pixels; i++)
        out += (char)(i * 37 % 251);
    return out;
}
