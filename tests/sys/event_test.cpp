// The undo/redo event ring: wrapping at 256 events, the byte budget, the
// redo tail dropped by a new edit, and the bookkeeping check of the clear.
#include "sys/event.h"

#include "sys/config.h"
#include "sys/log.h"
#include "sys/mem.h"

#include "testlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

class Event : public testing::Test {
protected:
    void SetUp() override
    {
        cfg_seti(cfg_undomemory, 256);
        ASSERT_EQ(event_alloc(), 1);
    }
    void TearDown() override
    {
        event_free();
        cfg_seti(cfg_undomemory, 256);
    }
    // Queues an event whose old and new blobs have the given sizes; aux
    // carries the event's number.
    static void queue(int32_t aux, uint32_t oldsize, uint32_t newsize)
    {
        std::vector<uint8_t> before(oldsize, (uint8_t)aux), after(newsize, (uint8_t)~aux);
        ASSERT_EQ(event_queue(event_layerdata, aux, oldsize, before.data(), newsize, after.data()), 1);
    }
    static int held()
    {
        int n = 0;
        for (int s = 0; s < event_slots; s++)
            n += event_ring[s].type != 0;
        return n;
    }
};

TEST_F(Event, RingKeepsTheLast256Events)
{
    for (int i = 0; i < 300; i++)
        queue(i, 10, 20);
    EXPECT_EQ(event_oldest, 44u);
    EXPECT_EQ(event_position, 300u);
    EXPECT_EQ(event_end, 300u);
    EXPECT_EQ(held(), 256);
    EXPECT_EQ(event_bytes, 256u * 30);
    for (uint32_t i = event_oldest; i < event_end; i++) {
        const event &e = event_ring[i % event_slots];
        ASSERT_EQ(e.aux, (int32_t)i);
        ASSERT_EQ(((uint8_t *)e.olddata)[9], (uint8_t)i);
        ASSERT_EQ(((uint8_t *)e.newdata)[19], (uint8_t)~i);
    }
}

TEST_F(Event, BudgetDropsTheOldestEvents)
{
    struct Case {
        const char *name;
        int32_t megabytes;
        std::vector<uint32_t> halves; // each event: old and new blob of this size
        uint32_t oldest;
        int held;
        // The status line: every step dropped to make room is said, or the
        // user finds the history shorter without a word.
        const char *status;
    };
    const Case cases[] = {
        {"three 600 KB events in 1 MB", 1, {300 * 1024, 300 * 1024, 300 * 1024}, 2, 1,
         "undo: this change takes 0.6 MB of the 1.0 MB of undo memory, so the 1 oldest step can no longer be "
         "undone"},
        // Three 25 MB imports, then one of 376 MB, in 420 MB; scaled to 1 MB.
        {"a record just under the budget after three", 1, {31208, 31208, 31208, 469358}, 2, 2,
         "undo: this change takes 0.9 MB of the 1.0 MB of undo memory, so the 2 oldest steps can no longer be "
         "undone"},
        {"two 400 KB events in 1 MB", 1, {200 * 1024, 200 * 1024}, 0, 2, ""},
        {"one event beyond the budget is still kept", 1, {100, 1024 * 1024}, 1, 1,
         "undo: this change takes 2.0 MB, more than the 1.0 MB of undo memory, so the 1 earlier step can no "
         "longer be undone"},
        {"one event beyond the budget after three", 1, {100, 100, 100, 600 * 1024}, 3, 1,
         "undo: this change takes 1.2 MB, more than the 1.0 MB of undo memory, so the 3 earlier steps can no "
         "longer be undone"},
        {"the first event beyond the budget empties nothing", 1, {1024 * 1024}, 0, 1, ""},
        {"4,096 MB does not wrap to nothing", 4096, {1, 1, 1}, 0, 3, ""},
        {"no budget keeps only the newest", 0, {1, 1}, 1, 1, ""},
    };
    for (const Case &c : cases) {
        event_clear();
        sys_statustext[0] = 0;
        cfg_seti(cfg_undomemory, c.megabytes);
        uint64_t bytes = 0;
        for (size_t i = 0; i < c.halves.size(); i++) {
            queue((int32_t)i, c.halves[i], c.halves[i]);
            bytes = 2ull * c.halves[i];
        }
        EXPECT_EQ(event_oldest, c.oldest) << c.name;
        EXPECT_EQ(held(), c.held) << c.name;
        if (c.held == 1)
            EXPECT_EQ(event_bytes, bytes) << c.name;
        EXPECT_EQ(event_ring[(c.halves.size() - 1) % event_slots].aux, (int32_t)c.halves.size() - 1) << c.name;
        EXPECT_STREQ(sys_statustext, c.status) << c.name;
    }
}

// A blob handed to the ring is kept as it is, not copied (a drawing's undo
// blob runs to hundreds of megabytes), and counts against the budget like a
// copied one: here it pushes the older event out. A refused one is freed.
TEST_F(Event, AHandedBlobIsKeptAsItIsAndCounted)
{
    cfg_seti(cfg_undomemory, 1);
    queue(0, 300 * 1024, 300 * 1024);
    const uint32_t size = 600 * 1024;
    uint8_t *blob = (uint8_t *)sys_malloc((int32_t)size);
    ASSERT_NE(blob, nullptr);
    memset(blob, 0x5a, size);
    const int32_t slots[1] = {3};
    ASSERT_EQ(event_queueowned(event_layeraddmulti, 1, sizeof(slots), slots, size, blob), 1);
    const event &e = event_ring[1];
    EXPECT_EQ(e.newdata, blob);
    EXPECT_EQ(e.newsize, size);
    EXPECT_EQ(e.oldsize, sizeof(slots));
    EXPECT_NE(e.olddata, (const void *)slots);
    EXPECT_EQ(event_oldest, 1u) << "the handed blob counts against the budget";
    EXPECT_EQ(event_bytes, (uint64_t)size + sizeof(slots));
    const uint64_t before = event_bytes;
    testlog_capture log;
    EXPECT_EQ(event_queueowned(0, 0, 0, nullptr, 16, sys_malloc(16)), 0);
    EXPECT_EQ(event_bytes, before);
}

TEST_F(Event, BudgetIsComputedIn64Bits)
{
    struct Case {
        int32_t megabytes;
        uint64_t bytes;
    };
    const Case cases[] = {{256, 268435456ull}, {4096, 4294967296ull}, {8192, 8589934592ull}, {-1, 0}};
    for (const Case &c : cases) {
        cfg_seti(cfg_undomemory, c.megabytes);
        EXPECT_EQ(event_budget(), c.bytes) << c.megabytes;
    }
}

TEST_F(Event, QueuingAfterUndoDropsTheRedoTail)
{
    for (int i = 0; i < 5; i++)
        queue(i, 100, 100);
    // Two undos, as the viewport does them.
    event_position -= 2;
    queue(50, 10, 10);
    EXPECT_EQ(event_position, 4u);
    EXPECT_EQ(event_end, 4u);
    EXPECT_EQ(event_ring[3].aux, 50);
    EXPECT_EQ(event_ring[4].type, 0);
    EXPECT_EQ(event_ring[4].olddata, nullptr);
    EXPECT_EQ(held(), 4);
    EXPECT_EQ(event_bytes, 3u * 200 + 20);
}

TEST_F(Event, AbsentBlobsAreStoredAsEmpty)
{
    uint8_t blob[4] = {1, 2, 3, 4};
    ASSERT_EQ(event_queue(event_layerstate, 2, 64, nullptr, 4, blob), 1);
    const event &e = event_ring[0];
    EXPECT_EQ(e.oldsize, 0u);
    EXPECT_EQ(e.olddata, nullptr);
    EXPECT_EQ(e.newsize, 4u);
    EXPECT_EQ(event_bytes, 4u);
    blob[0] = 9; // the ring holds its own copy
    EXPECT_EQ(((uint8_t *)e.newdata)[0], 1);
}

TEST_F(Event, InvalidTypesAreRefused)
{
    testlog_capture log;
    for (int32_t type : {0, -1, (int32_t)event_types})
        EXPECT_EQ(event_queue(type, 0, 0, nullptr, 0, nullptr), 0) << type;
    EXPECT_EQ(event_end, 0u);
    EXPECT_EQ(log.count("event_queue: refused event type"), 3);
}

// Every recorded edit is an unsaved change, whoever queued it: the ring
// calls its hook for each one, but for none it refused and none whose
// state after is the state before, byte for byte.
TEST_F(Event, EveryRecordedEditCallsTheChangeHook)
{
    static int calls, told;
    calls = 0;
    void (*saved)(int32_t) = event_queued;
    event_queued = [](int32_t type) {
        calls++;
        told = type;
    };
    const uint8_t one[4] = {1, 2, 3, 4}, other[4] = {1, 2, 3, 5}, longer[5] = {1, 2, 3, 4, 0};
    struct Case {
        const char *name;
        int32_t type;
        const uint8_t *old, *now;
        uint32_t oldsize, newsize;
        int recorded, changed;
    };
    const Case cases[] = {
        {"layer data, changed", event_layerdata, one, other, 4, 4, 1, 1},
        {"layer data, one byte longer", event_layerdata, one, longer, 4, 5, 1, 1},
        {"layer state, the same bytes", event_layerstate, one, one, 4, 4, 1, 0},
        {"selection made, none before", event_rasterselection, nullptr, one, 0, 4, 1, 1},
        {"selection cleared", event_rasterselection, one, nullptr, 4, 0, 1, 1},
        {"swap without blobs", event_layerswapnext, nullptr, nullptr, 0, 0, 1, 1},
        {"null type refused", event_null, one, other, 4, 4, 0, 0},
        {"unknown type refused", event_types, one, other, 4, 4, 0, 0},
    };
    testlog_capture log;
    for (const Case &c : cases) {
        const int before = calls;
        EXPECT_EQ(event_queue(c.type, 0, c.oldsize, c.old, c.newsize, c.now), c.recorded) << c.name;
        EXPECT_EQ(calls - before, c.changed) << c.name;
        if (c.changed)
            EXPECT_EQ(told, c.type) << c.name;
    }
    event_queued = saved;
}

TEST_F(Event, ClearChecksTheByteBookkeeping)
{
    struct Case {
        uint64_t skew;
        bool reported;
    };
    const Case cases[] = {{0, false}, {5, true}};
    for (const Case &c : cases) {
        testlog_capture log;
        uint64_t before = sys_memtotal;
        queue(1, 1000, 2000);
        queue(2, 3000, 0);
        event_bytes += c.skew;
        event_clear();
        EXPECT_EQ(log.contains("[ ERROR ] Mis-aligned events buffer! Event bytes unaccounted for: 5"), c.reported);
        EXPECT_EQ(event_bytes, 0u);
        EXPECT_EQ(event_position + event_end + event_oldest, 0u);
        EXPECT_EQ(held(), 0);
        EXPECT_EQ(event_ring[1].aux, -1);
        EXPECT_EQ(sys_memtotal, before);
    }
}
