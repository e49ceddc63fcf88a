// Test helpers: TIFFs made byte by byte, for files no writer makes.
//
// testtiff: a small uncompressed grey TIFF whose first directory may name
// its width and height twice, first one size and then another (libtiff
// keeps the first of repeated tags).
//
// testtiff_bytes: any directory field by field, every entry as given and in
// the order given (repeats and all), classic or BigTIFF, in either byte
// order; the data blocks (strips, tiles) follow the header, from
// testtiff_dataat, and values that do not fit their entry follow the
// directory.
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

// The field types used here and their sizes.
enum testtiff_type : uint16_t {
    testtiff_byte = 1,
    testtiff_ascii = 2,
    testtiff_short = 3,
    testtiff_long = 4,
    testtiff_undefined = 7,
    testtiff_long8 = 16,
};

inline int testtiff_typebytes(uint16_t type)
{
    return type == testtiff_short ? 2 : type == testtiff_long ? 4 : type == testtiff_long8 ? 8 : 1;
}

struct testtiff_field {
    uint16_t tag, type;
    std::vector<uint64_t> values;
};

struct testtiff_file {
    bool big = false, bigendian = false;
    std::string data; // right after the header
    std::vector<testtiff_field> fields;
};

// Where the data blocks start.
inline uint64_t testtiff_dataat(bool big)
{
    return big ? 16 : 8;
}

inline std::string testtiff_bytes(const testtiff_file &f)
{
    std::string out;
    auto put = [&](std::string &to, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; i++)
            to += (char)(v >> (8 * (f.bigendian ? bytes - 1 - i : i)));
    };
    const int offsetbytes = f.big ? 8 : 4, entrybytes = f.big ? 20 : 12, countbytes = f.big ? 8 : 2;
    out += f.bigendian ? "MM" : "II";
    put(out, f.big ? 43 : 42, 2);
    if (f.big) {
        put(out, 8, 2);
        put(out, 0, 2);
    }
    const uint64_t directory = (testtiff_dataat(f.big) + f.data.size() + 1) / 2 * 2;
    put(out, directory, offsetbytes);
    out += f.data;
    out.resize(directory, '\0');
    // Values that do not fit an entry go after the directory and its link.
    uint64_t after = directory + countbytes + entrybytes * f.fields.size() + offsetbytes;
    std::string tail;
    put(out, f.fields.size(), countbytes);
    for (const testtiff_field &e : f.fields) {
        std::string value;
        for (uint64_t v : e.values)
            put(value, v, testtiff_typebytes(e.type));
        put(out, e.tag, 2);
        put(out, e.type, 2);
        put(out, e.values.size(), offsetbytes);
        if ((int)value.size() <= offsetbytes) {
            out += value + std::string((size_t)offsetbytes - value.size(), '\0');
        } else {
            put(out, after + tail.size(), offsetbytes);
            tail += value;
            tail.resize((tail.size() + 1) / 2 * 2, '\0');
        }
    }
    put(out, 0, offsetbytes);
    return out + tail;
}
