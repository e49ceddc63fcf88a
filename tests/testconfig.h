// Test helper: the configuration record's bytes, which only its accessors
// reach: a span read out (the whole record unless told) to keep, compare or
// restore.
#pragma once
#include "sys/config.h"

#include <cstdint>
#include <vector>

inline std::vector<uint8_t> testconfig_bytes(int offset = 0, int size = cfg_size)
{
    std::vector<uint8_t> bytes((size_t)size);
    cfg_getbytes(offset, bytes.data(), size);
    return bytes;
}
