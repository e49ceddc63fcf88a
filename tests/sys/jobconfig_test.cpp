// Jobs and the configuration: a job reads the record as it was when it was
// queued, whatever the window writes before it starts or while it runs; a
// job queued by a job reads what its queuer reads; a job writes nothing
// into the record; the byte spans stay inside it.
#include "sys/config.h"
#include "sys/thread.h"
#include "sys/waits.h"
#include "testconfig.h"
#include "testlog.h"
#include "workerpool.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The fields a job reads, one of each kind of accessor.
struct jc_values {
    int32_t step = 0;
    float speed = 0.0f;
    std::string post;
    std::vector<uint8_t> library;

    static jc_values read()
    {
        return {cfg_geti(cfg_supersampling), cfg_getf(cfg_rapidfeed), cfg_gettext(cfg_postpath),
                testconfig_bytes(cfg_toolnames, 2 * cfg_toolnamesize)};
    }
    static void write(int32_t step, float speed, const char *post, const char *tool)
    {
        cfg_seti(cfg_supersampling, step);
        cfg_setf(cfg_rapidfeed, speed);
        cfg_settext(cfg_postpath, post);
        cfg_settext(cfg_toolnames + cfg_toolnamesize, tool);
    }
    bool operator==(const jc_values &) const = default;
    friend std::ostream &operator<<(std::ostream &o, const jc_values &v)
    {
        return o << "supersampling " << v.step << ", rapid " << v.speed << ", post \"" << v.post << "\", tool 2 \""
                 << (const char *)&v.library[cfg_toolnamesize] << "\"";
    }
};

// Opens when the test says; a job that waits for it ends its wait at 10 s.
struct jc_gate {
    std::atomic<int> open{0};
    bool wait() const
    {
        return sys_waituntil([this] { return open.load() != 0; }, 10.0, "jobconfig test") == 1;
    }
};

// A job that reads the fields at its start, waits for the gate and reads
// them again, then queues a job of its own (when asked) that reads them.
struct jc_reader {
    jc_gate gate;
    jc_values start, later, child;
    bool queuechild = false;
    std::atomic<int> started{0}, done{0}, childdone{0};
};

void jc_readchild(void *arg)
{
    jc_reader *r = (jc_reader *)arg;
    r->child = jc_values::read();
    r->childdone.store(1);
}

void jc_read(void *arg)
{
    jc_reader *r = (jc_reader *)arg;
    r->start = jc_values::read();
    r->started.store(1);
    r->gate.wait();
    r->later = jc_values::read();
    if (r->queuechild)
        sys_threadjob("jobconfigchild", jc_readchild, r);
    r->done.store(1);
}

void jc_hold(void *arg)
{
    ((jc_gate *)arg)->wait();
}

bool jc_settled()
{
    return sys_waituntil([] { return sys_jobspending.load() == 0; }, 10.0, "jobconfig test") == 1;
}

class JobConfig : public WorkerPoolTest<2> {
protected:
    std::vector<uint8_t> saved;
    void SetUp() override
    {
        saved = testconfig_bytes();
        cfg_setbytes(0, cfg_defaults, cfg_size);
        jc_values::write(2, 100.0f, "posts/queued.txt", "queued tool");
    }
    void TearDown() override
    {
        jc_settled();
        cfg_setbytes(0, saved.data(), cfg_size);
    }
};

// The record changes after the queue, before the job starts (both workers
// are held), and again while it runs; a job it queues after that reads the
// same copy, and one queued from here afterwards reads the record as it
// then is.
TEST_F(JobConfig, AJobReadsTheRecordItWasQueuedWith)
{
    const jc_values queued = jc_values::read();
    jc_gate hold;
    ASSERT_GE(sys_threadjob("jobconfighold", jc_hold, &hold), 0);
    ASSERT_GE(sys_threadjob("jobconfighold", jc_hold, &hold), 0);
    jc_reader first;
    first.queuechild = true;
    ASSERT_GE(sys_threadjob("jobconfigread", jc_read, &first), 0);
    jc_values::write(5, 250.0f, "posts/before start.txt", "changed before start");
    hold.open.store(1);
    ASSERT_EQ(sys_waituntil([&] { return first.started.load() != 0; }, 10.0, "jobconfig test"), 1);
    jc_values::write(7, 400.0f, "posts/while running.txt", "changed while running");
    const jc_values live = jc_values::read();
    first.gate.open.store(1);
    ASSERT_TRUE(jc_settled());
    ASSERT_EQ(first.childdone.load(), 1);
    EXPECT_EQ(first.start, queued);
    EXPECT_EQ(first.later, queued);
    EXPECT_EQ(first.child, queued) << "a job queued by a job reads its queuer's copy";

    jc_reader next;
    next.gate.open.store(1);
    ASSERT_GE(sys_threadjob("jobconfigread", jc_read, &next), 0);
    ASSERT_TRUE(jc_settled());
    EXPECT_EQ(next.start, live);
    EXPECT_EQ(jc_values::read(), live) << "the live record as the test left it";
}

// Every way of writing the record, tried within a job: each is refused with
// its name in the log, and neither the live record nor the job's copy
// changes.
TEST_F(JobConfig, AJobWritesNothing)
{
    struct Case {
        const char *logline;
        std::function<void()> write;
    };
    static const uint8_t span[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const Case cases[] = {
        {"cfg_seti: field 5292 not written", [] { cfg_seti(cfg_supersampling, 9); }},
        {"cfg_setf: field 5416 not written", [] { cfg_setf(cfg_rapidfeed, 1.0f); }},
        {"cfg_settext: field 768 not written", [] { cfg_settext(cfg_postpath, "posts/from a job.txt"); }},
        {"cfg_setbytes: field 6080 not written", [] { cfg_setbytes(cfg_toolnames, span, sizeof(span)); }},
        {"config_save: not from a job", [] { config_save(); }},
        {"config_default: not from a job", [] { config_default(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logline);
        const std::vector<uint8_t> before = testconfig_bytes();
        struct attempt {
            const Case *c;
            std::vector<uint8_t> seen;
        } a{&c, {}};
        testlog_capture log;
        ASSERT_GE(sys_threadjob("jobconfigwrite", [](void *arg) {
            attempt *a = (attempt *)arg;
            a->c->write();
            a->seen = testconfig_bytes();
        }, &a), 0);
        ASSERT_TRUE(jc_settled());
        EXPECT_TRUE(log.contains(c.logline)) << log.text();
        EXPECT_EQ(a.seen, before) << "the job's copy";
        EXPECT_EQ(testconfig_bytes(), before) << "the live record";
    }
}

// A span that leaves the record is refused whole and logged; one that ends
// at the record's end is read and written.
TEST(ConfigBytes, SpansStayInsideTheRecord)
{
    struct Case {
        int offset, size;
        bool inside;
    };
    const Case cases[] = {
        {cfg_size - 4, 4, true}, {0, 8, true},         {cfg_size, 0, true},      {-1, 4, false},
        {cfg_size - 3, 4, false}, {0, -1, false},      {cfg_size, 1, false},     {0, cfg_size + 1, false},
        {2147483640, 16, false},
    };
    const std::vector<uint8_t> saved = testconfig_bytes();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.size));
        const size_t bytes = c.size > 0 ? (size_t)c.size : 0;
        const std::vector<uint8_t> marks(bytes, 0xA5);
        std::vector<uint8_t> out(bytes, 0);
        const std::vector<uint8_t> before = testconfig_bytes();
        testlog_capture log;
        EXPECT_EQ(cfg_setbytes(c.offset, marks.data(), c.size), c.inside ? 1 : 0);
        EXPECT_EQ(cfg_getbytes(c.offset, out.data(), c.size), c.inside ? 1 : 0);
        if (c.inside) {
            EXPECT_EQ(out, marks);
        } else {
            EXPECT_EQ(testconfig_bytes(), before);
            EXPECT_EQ(out, std::vector<uint8_t>(bytes, 0)) << "nothing read";
            EXPECT_TRUE(log.contains("cfg_setbytes: ")) << log.text();
            EXPECT_TRUE(log.contains("cfg_getbytes: ")) << log.text();
        }
    }
    cfg_setbytes(0, saved.data(), cfg_size);
}

} // namespace
