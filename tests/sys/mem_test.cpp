// The accounting allocator: totals, copies and the failure report.
#include "sys/mem.h"

#include "sys/main.h"
#include "sys/thread.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <thread>
#include <vector>

TEST(Mem, ZeroByteBlockIsValidAndCostsNothing)
{
    uint64_t before = sys_memtotal;
    void *p = sys_malloc(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(sys_memtotal, before);
    sys_free(p);
    EXPECT_EQ(sys_memtotal, before);
}

TEST(Mem, FreeReturnsTotal)
{
    uint64_t before = sys_memtotal;
    void *p = sys_malloc(1000);
    EXPECT_EQ(sys_memtotal, before + 1000);
    sys_free(p);
    EXPECT_EQ(sys_memtotal, before);
    sys_free(nullptr);
    EXPECT_EQ(sys_memtotal, before);
}

TEST(Mem, BlocksAreAlignedForDoubles)
{
    for (int size : {1, 3, 8, 100}) {
        void *p = sys_malloc(size);
        EXPECT_EQ((uintptr_t)p % alignof(std::max_align_t), 0u) << size;
        sys_free(p);
    }
}

TEST(Mem, ReallocKeepsContentsAndAdjustsTotal)
{
    struct Case {
        int newsize;
        int kept;
    };
    const Case cases[] = {{40, 40}, {400, 100}, {100, 100}};
    for (const Case &c : cases) {
        char *p = (char *)sys_malloc(100);
        for (int i = 0; i < 100; i++)
            p[i] = (char)i;
        uint64_t before = sys_memtotal;
        char *q = (char *)sys_realloc(p, c.newsize);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ((int64_t)sys_memtotal - (int64_t)before, c.newsize - 100) << c.newsize;
        for (int i = 0; i < c.kept; i++)
            ASSERT_EQ(q[i], (char)i) << c.newsize;
        sys_free(q);
    }
}

TEST(Mem, ReallocOfNullAllocates)
{
    void *p = sys_realloc(nullptr, 16);
    ASSERT_NE(p, nullptr);
    sys_free(p);
}

TEST(Mem, CallocZeroesAndStrdupCopies)
{
    unsigned char *z = (unsigned char *)sys_calloc(7, 9);
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 63; i++)
        EXPECT_EQ(z[i], 0);
    sys_free(z);
    char *s = sys_strdup("kerf");
    EXPECT_STREQ(s, "kerf");
    sys_free(s);
}

TEST(Mem, ImpossibleRequestsFailWithReport)
{
    struct Case {
        const char *what;
        void *(*call)();
        const char *size;
    };
    const Case cases[] = {
        {"negative size", [] { return sys_malloc(-5); }, "-5"},
        {"calloc product overflows", [] { return sys_calloc(65536, 65536); }, "2147483647"},
        {"calloc negative count", [] { return sys_calloc(-1, 8); }, "-1"},
        {"prefix overflows", [] { return sys_malloc(INT32_MAX - 2); }, "2147483645"},
        {"realloc negative", [] { return sys_realloc(nullptr, -1); }, "-1"},
    };
    for (const Case &c : cases) {
        testlog_capture cap;
        uint64_t before = sys_memtotal;
        EXPECT_EQ(c.call(), nullptr) << c.what;
        EXPECT_EQ(sys_memtotal, before) << c.what;
        std::string want = std::string("[ ERROR ] malloc: failed to allocate ") + c.size + " bytes";
        EXPECT_TRUE(cap.contains(want)) << c.what << "\n" << cap.text();
    }
}

TEST(Mem, FailureReportNamesTotalAndCounts)
{
    testlog_capture cap;
    uint64_t saved = sys_memtotal;
    sys_memtotal = 512ull * 1048576; // as if 512 MB were live
    EXPECT_EQ(sys_malloc(-1073741824), nullptr);
    sys_memtotal = saved;
    EXPECT_TRUE(cap.contains("failed to allocate -1073741824 bytes (allocated:512.00mb images:0 contours:0 meshes:0)"))
        << cap.text();
}

TEST(Mem, ReallocFailureKeepsOldBlock)
{
    char *p = (char *)sys_malloc(8);
    strcpy(p, "stock");
    EXPECT_EQ(sys_realloc(p, -1), nullptr);
    EXPECT_STREQ(p, "stock");
    sys_free(p);
}

// A block of hundreds of megabytes takes a while to go back to the system;
// an allocation on another thread (the frame's, while a save frees its
// buffers) must not wait for that, only for the total's update. The
// release here asks another thread for the total while it runs.
TEST(Mem, ReleasingABlockHoldsNoLockOtherThreadsNeed)
{
    const bool madelock = sys_memmutex < 0;
    if (madelock)
        sys_holdmutex(&sys_memmutex);
    static std::atomic<bool> answered{false};
    static std::thread asker;
    answered = false;
    sys_systemfree = [](void *raw) {
        asker = std::thread([] {
            sys_memused();
            answered = true;
        });
        for (int i = 0; i < 200 && !answered; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        free(raw);
    };
    sys_free(sys_malloc(1000));
    sys_systemfree = free;
    const bool intime = answered;
    asker.join();
    if (madelock) {
        sys_destroymutex(sys_memmutex);
        sys_memmutex = -1;
    }
    EXPECT_TRUE(intime) << "the total's reader waited for the release";
}

// A large freed block is kept and handed to the next request it fits
// closely, zeroed for calloc, outside the live total while kept; smaller
// blocks and requests it would fit loosely go to the system.
TEST(Mem, LargeFreedBlocksAreReused)
{
    constexpr int32_t mb = 1 << 20;
    struct Case {
        const char *what;
        int32_t freed, asked;
        bool reused;
    };
    const Case cases[] = {
        {"same size", 2 * mb, 2 * mb, true},
        {"an eighth less", 8 * mb, 7 * mb, true},
        {"a quarter less", 8 * mb, 6 * mb, false},
        {"larger request", 2 * mb, 2 * mb + 16, false},
        {"small block", mb / 2, mb / 2, false},
    };
    for (const Case &c : cases) {
        sys_memtrim();
        const uint64_t total = sys_memtotal;
        unsigned char *p = (unsigned char *)sys_malloc(c.freed);
        ASSERT_NE(p, nullptr) << c.what;
        memset(p, 0xA5, (size_t)c.freed);
        sys_free(p);
        EXPECT_EQ(sys_memtotal, total) << c.what;
        EXPECT_EQ(sys_memkept(), c.freed >= mb ? (uint64_t)c.freed : 0u) << c.what;
        const uint64_t kept = sys_memkept();
        unsigned char *q = (unsigned char *)sys_calloc(1, c.asked);
        ASSERT_NE(q, nullptr) << c.what;
        // Whether the kept block was taken shows in the kept list; the
        // system allocator may hand a block it was given back at the same
        // address, so only a reuse says anything by its address.
        EXPECT_EQ(sys_memkept(), c.reused ? 0u : kept) << c.what;
        if (c.reused)
            EXPECT_EQ(q, p) << c.what;
        EXPECT_EQ(sys_memtotal, total + (uint64_t)c.asked) << c.what;
        for (int32_t i = 0; i < c.asked; i += 4093)
            ASSERT_EQ(q[i], 0) << c.what << " at " << i;
        ASSERT_EQ(q[c.asked - 1], 0) << c.what;
        sys_free(q);
    }
    sys_memtrim();
    EXPECT_EQ(sys_memkept(), 0u);
}

// A large growth is served by a kept block it fits closely, whose pages
// are resident, and the block it leaves is kept in its turn; a growth no
// kept block fits closely goes to the system and leaves the kept ones
// alone. Either way the caller's bytes come along and the total follows.
TEST(Mem, KeptBlocksServeAGrowth)
{
    constexpr int32_t mb = 1 << 20;
    struct Case {
        const char *what;
        int32_t kept, start, grown;
        bool taken;
    };
    const Case cases[] = {
        {"grown to a kept block's size", 4 * mb, 2 * mb, 4 * mb, true},
        {"grown an eighth under it", 8 * mb, 2 * mb, 7 * mb, true},
        {"grown beyond every kept block", 2 * mb, 3 * mb / 2, 3 * mb, false},
        {"a kept block too loose", 8 * mb, 2 * mb, 4 * mb, false},
    };
    for (const Case &c : cases) {
        sys_memtrim();
        const uint64_t total = sys_memtotal;
        char *keptblock = (char *)sys_malloc(c.kept);
        ASSERT_NE(keptblock, nullptr) << c.what;
        sys_free(keptblock);
        unsigned char *p = (unsigned char *)sys_malloc(c.start);
        ASSERT_NE(p, nullptr) << c.what;
        for (int32_t i = 0; i < c.start; i++)
            p[i] = (unsigned char)(i * 7 + 3);
        unsigned char *q = (unsigned char *)sys_realloc(p, c.grown);
        ASSERT_NE(q, nullptr) << c.what;
        EXPECT_EQ(sys_memkept(), (uint64_t)(c.taken ? c.start : c.kept)) << c.what;
        if (c.taken)
            EXPECT_EQ((char *)q, keptblock) << c.what;
        EXPECT_EQ(sys_memtotal, total + (uint64_t)c.grown) << c.what;
        int32_t wrong = 0;
        for (int32_t i = 0; i < c.start; i++)
            wrong += q[i] != (unsigned char)(i * 7 + 3);
        EXPECT_EQ(wrong, 0) << c.what;
        q[c.grown - 1] = 1;
        sys_free(q);
        EXPECT_EQ(sys_memtotal, total) << c.what;
    }
    sys_memtrim();
}

// A block handed out with room to spare grows into that room where it is.
TEST(Mem, GrowthWithinAKeptBlockStaysInPlace)
{
    constexpr int32_t mb = 1 << 20;
    sys_memtrim();
    const uint64_t total = sys_memtotal;
    sys_free(sys_malloc(8 * mb));
    char *p = (char *)sys_malloc(7 * mb);
    ASSERT_EQ(sys_memkept(), 0u) << "the request took the kept block";
    p[0] = 5;
    char *q = (char *)sys_realloc(p, 8 * mb);
    EXPECT_EQ(q, p);
    EXPECT_EQ(q[0], 5);
    EXPECT_EQ(sys_memtotal, total + 8 * mb);
    q[8 * mb - 1] = 1;
    sys_free(q);
    EXPECT_EQ(sys_memkept(), (uint64_t)8 * mb);
    sys_memtrim();
}

// A trim is due when it would give memory back: a block is kept, or the
// live total fell by many megabytes since the last trim; a trim settles it.
TEST(Mem, TrimIsDueAfterALargeFall)
{
    constexpr int32_t mb = 1 << 20;
    struct Case {
        const char *what;
        int32_t size;
        bool keep, due;
    };
    const Case cases[] = {
        {"a kept block", 2 * mb, true, true},
        {"a small fall", 8 * mb, false, false},
        {"a large fall", 16 * mb, false, true},
    };
    for (const Case &c : cases) {
        sys_memtrim();
        EXPECT_FALSE(sys_memtrimdue()) << c.what;
        void *p = sys_malloc(c.size);
        ASSERT_NE(p, nullptr) << c.what;
        EXPECT_FALSE(sys_memtrimdue()) << c.what << ": nothing freed yet";
        (c.keep ? sys_free : sys_freeback)(p);
        EXPECT_EQ(sys_memtrimdue(), c.due) << c.what;
        sys_memtrim();
        EXPECT_FALSE(sys_memtrimdue()) << c.what << ", trimmed";
    }
}

// A one-off block freed back goes to the system at once, whatever its
// size, and leaves the blocks already kept alone.
TEST(Mem, FreedBackBlocksAreNeverKept)
{
    constexpr int32_t mb = 1 << 20;
    sys_memtrim();
    sys_free(sys_malloc(2 * mb));
    ASSERT_EQ(sys_memkept(), (uint64_t)2 * mb);
    const uint64_t total = sys_memtotal;
    static int released;
    released = 0;
    sys_systemfree = [](void *raw) {
        released++;
        free(raw);
    };
    sys_freeback(sys_malloc(4 * mb));
    sys_freeback(nullptr);
    sys_systemfree = free;
    EXPECT_EQ(released, 1);
    EXPECT_EQ(sys_memtotal, total);
    EXPECT_EQ(sys_memkept(), (uint64_t)2 * mb);
    sys_memtrim();
}

// A reused block grown by realloc is kept at its new size, and the kept
// blocks stay within their bounds however many are freed: 32 of them, and
// an eighth of the machine's memory.
TEST(Mem, KeptBlocksFollowReallocAndStayBounded)
{
    constexpr int32_t mb = 1 << 20;
    sys_memtrim();
    sys_free(sys_malloc(2 * mb));
    char *p = (char *)sys_malloc(2 * mb - 100);
    ASSERT_EQ(sys_memkept(), 0u);
    p[0] = 7;
    p = (char *)sys_realloc(p, 5 * mb);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 7);
    sys_free(p);
    EXPECT_EQ(sys_memkept(), (uint64_t)5 * mb);
    struct Case {
        int memorymb, blocks;
        uint64_t most;
    };
    const Case cases[] = {{0, 40, 32ull * mb}, {64, 10, 8ull * mb}};
    const int saved = sys_memorymb;
    for (const Case &c : cases) {
        sys_memorymb = c.memorymb;
        sys_memtrim();
        std::vector<void *> blocks;
        for (int i = 0; i < c.blocks; i++)
            blocks.push_back(sys_malloc(mb));
        for (void *b : blocks)
            sys_free(b);
        EXPECT_EQ(sys_memkept(), c.most) << c.memorymb;
    }
    sys_memorymb = saved;
    sys_memtrim();
    EXPECT_EQ(sys_memkept(), 0u);
}
