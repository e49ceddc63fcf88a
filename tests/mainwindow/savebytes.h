// Test helper: what a save of the open project would write, as the project
// writer builds it (the header blocks and the uncoded body) into a buffer,
// and the fonts the body carries made readable for it: the fixtures' fonts
// exist only as records, so each gets a cache entry holding a few bytes, as
// the cache holds a font it has read.
#pragma once
#include "project/projectwrite.h"
#include "sys/mem.h"
#include "sys/msg.h"
#include "text/fontcache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// Empty when the writer refuses.
inline std::vector<uint8_t> savebytes_now()
{
    msg_stream m;
    if (!msg_alloc(&m, 1 << 20))
        return {};
    int32_t bodyat = 0;
    std::vector<uint8_t> out;
    if (pf_buildbody(&m, &bodyat))
        out.assign(m.buffer, m.buffer + m.position);
    sys_free(m.buffer);
    return out;
}

// Fonts 0 to count - 1 cached; savebytes_freefonts empties the cache again.
inline void savebytes_cachefonts(int count)
{
    for (int f = 0; f < count; f++) {
        const int e = font_claimentry(f);
        ASSERT_GE(e, 0);
        font_cacheslot[e].flags = font_cached;
        font_cacheslot[e].data = (uint8_t *)sys_calloc(1, 16);
        font_cacheslot[e].size = 16;
    }
}

inline void savebytes_freefonts()
{
    for (font_cacherecord &c : font_cacheslot)
        sys_free(c.data);
    font_initcache();
}
