// Library previews with their textures: preview replies from the host's
// stand-in fill claimed records and leave cache files, hostile replies give
// the error record and no file, a reply for a replaced index writes nothing,
// cached preview files load on a worker and are removed when they hold no
// picture, and every decode runs on a worker while frames go on, dropped
// when the program quits. Pictures are made by ImageMagick; the thumbnail
// is checked against a numpy reference.
#include "../render/glcontext.h"
#include "img/image.h"
#include "libhost.h"
#include "sys/config.h"
#include "testchild.h"
#include "testlog.h"
#include "testpng.h"

#include <chrono>

#include <gtest/gtest.h>

namespace {

std::string magick(const std::string &spec, const std::string &extension, int w, int h)
{
    return libserver::magick(spec, extension, w, h);
}

std::string previewreply(const std::string &image, const std::string &name, const std::string &description)
{
    return image + name + std::string(1, '\0') + description + std::string(1, '\0');
}

// Holds both of the fixture's workers until released, so that work queued
// behind them waits.
struct workerhold {
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
    static void job(void *arg)
    {
        auto *h = (workerhold *)arg;
        h->started++;
        for (int i = 0; i < 2000 && !h->release; i++)
            SDL_Delay(10);
    }
    bool hold()
    {
        for (int i = 0; i < 2; i++)
            sys_threadjob("hold", job, this);
        for (int i = 0; i < 2000 && started < 2; i++)
            SDL_Delay(1);
        return started == 2;
    }
    // The hold jobs read the record until they return.
    ~workerhold()
    {
        release = true;
        for (int i = 0; i < 2000 && sys_jobspending.load() > 0; i++)
            SDL_Delay(10);
    }
};

class LibraryPreviews : public GlTest, public libhostrun {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        startdraw();
        ASSERT_EQ(startworkercontext(), 1) << SDL_GetError();
        start();
        sys_framecount = 100;
    }
    void TearDown() override
    {
        stop();
        freetextures();
        stopworkercontext();
        sys_downloadmaxbytes = 256 << 20;
        sys_downloadstallseconds = 30;
    }
    // An index of the magic record and the entry under test, fetched.
    void index(uint32_t id, uint32_t kind, uint32_t previewsize)
    {
        std::vector<conlib_entry> e = records(1);
        e.push_back({id, 7, 1, 0x86200000, previewsize, kind | 1u << 6, 0.5f});
        server.put("Kerfmill/lib/index.dat", indexbytes(e));
        fetch();
        ASSERT_EQ(conlib_state.count, 2u);
    }
    // An index of the magic record and one entry per preview size given,
    // ids 0x100 + n, every one of the kind given, fetched.
    void entries(uint32_t kind, const std::vector<uint32_t> &previewsizes)
    {
        std::vector<conlib_entry> e = records((int)previewsizes.size() + 1);
        for (size_t i = 0; i < previewsizes.size(); i++) {
            e[i + 1].previewsize = previewsizes[i];
            e[i + 1].flags |= kind;
        }
        server.put("Kerfmill/lib/index.dat", indexbytes(e));
        fetch();
        ASSERT_EQ(conlib_state.count, (uint32_t)e.size());
    }
    fs::path cachefile(int32_t e) const
    {
        const conlib_entry &entry = conlib_state.index[e];
        char name[32];
        snprintf(name, sizeof(name), "%08X.%s", entry.id, entry.flags & 1 ? "png" : "jpg");
        return user.path / "lib" / name;
    }
    const conlib_cacherecord &record(int32_t slot) { return conlib_state.cache[slot]; }
    bool ready(int32_t slot)
    {
        return sys_waituntil(
                   [&] {
                       conlib_takepreviews();
                       return record(slot).status.load(std::memory_order_acquire) == 0;
                   },
                   20.0, "LibraryPreviews") == 1;
    }
};

} // namespace

TEST_F(LibraryPreviews, ReplyFillsTheRecordAndIsCached)
{
    struct Case {
        uint32_t kind;
        const char *extension;
        int w, h, tw, th;
    };
    const Case cases[] = {{0, "jpg", 640, 480, 52, 39}, {1, "png", 480, 640, 39, 52}};
    for (const Case &c : cases) {
        std::string picture = magick("gradient:white-black", c.extension, c.w, c.h);
        ASSERT_FALSE(picture.empty());
        std::string reply = previewreply(picture, "Hello World", "A gradient");
        std::string file = std::string("000000FF.") + c.extension;
        server.put("Kerfmill/lib/" + file, reply);
        index(255, c.kind, (uint32_t)picture.size());
        int32_t slot = conlib_claim(1);
        ASSERT_GE(slot, 0) << file;
        EXPECT_EQ(conlib_state.slotmap[1], slot);
        ASSERT_TRUE(pumpall());
        ASSERT_EQ(record(slot).status.load(), 0);
        EXPECT_STREQ(record(slot).name, "Hello World");
        EXPECT_STREQ(record(slot).description, "A gradient");
        EXPECT_GE(record(slot).textures[0], 0);
        EXPECT_GE(record(slot).textures[1], 0);
        const int32_t sizes[4] = {c.w, c.h, c.tw, c.th};
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(record(slot).sizes[i], sizes[i]) << file << " " << i;
        EXPECT_EQ(cached(file.c_str()), reply) << file;
        EXPECT_EQ(server.count("\"path\": \"Kerfmill/lib/" + file + "\""), 1) << file;
        fs::remove(user.path / "lib" / file);
    }
}

// A PNG header declaring the given size, the rest of the picture as it was.
static std::string declare(std::string png, uint32_t w, uint32_t h)
{
    for (int i = 0; i < 4; i++) {
        png[16 + i] = (char)(w >> (24 - 8 * i));
        png[20 + i] = (char)(h >> (24 - 8 * i));
    }
    return png;
}

TEST_F(LibraryPreviews, HostileRepliesGiveTheErrorRecordAndNoFile)
{
    std::string picture = magick("gradient:white-black", "png", 40, 30);
    ASSERT_FALSE(picture.empty());
    const uint32_t good = (uint32_t)picture.size();
    const std::string whole = previewreply(picture, "n", "d");
    struct Case {
        const char *what;
        std::string reply;
        uint32_t previewsize;
        std::string faults;
        int32_t maxbytes, stallseconds;
    };
    const Case cases[] = {
        {"preview size beyond the reply", whole, good + 100, "", 0, 0},
        {"preview size the whole reply", whole, (uint32_t)whole.size(), "", 0, 0},
        {"no terminators", picture + "name", good, "", 0, 0},
        {"description unterminated", picture + "name" + std::string(1, '\0') + "desc", good, "", 0, 0},
        {"empty", "", good, "", 0, 0},
        {"60,000 x 60,000 declared", previewreply(declare(picture, 60000, 60000), "n", "d"), good, "", 0, 0},
        {"5,000 x 5,000 declared", previewreply(declare(picture, 5000, 5000), "n", "d"), good, "", 0, 0},
        {"not an image", previewreply(std::string(good, 'x'), "n", "d"), good, "", 0, 0},
        {"cut short", whole, good, R"({"Kerfmill/lib/000000FF.png": {"liebytes": 100000}})", 0, 0},
        {"error status", whole, good, R"({"Kerfmill/lib/000000FF.png": {"status": 404}})", 0, 0},
        {"above the size cap", whole, good, "", (int32_t)whole.size() - 1, 0},
        {"stalled", whole, good, R"({"Kerfmill/lib/000000FF.png": {"stall": 5, "at": 0}})", 0, 1},
    };
    for (const Case &c : cases) {
        server.put("Kerfmill/lib/000000FF.png", c.reply);
        server.faults(c.faults.empty() ? "{}" : c.faults);
        sys_downloadmaxbytes = c.maxbytes ? c.maxbytes : 256 << 20;
        sys_downloadstallseconds = c.stallseconds ? c.stallseconds : 30;
        index(255, 1, c.previewsize);
        sys_framecount += 10;
        int32_t slot = conlib_claim(1);
        ASSERT_GE(slot, 0) << c.what;
        ASSERT_TRUE(pumpall()) << c.what;
        const conlib_cacherecord &r = record(slot);
        ASSERT_EQ(r.status.load(), 0) << c.what;
        EXPECT_STREQ(r.name, "(ERROR)") << c.what;
        EXPECT_EQ(r.textures[0], -1) << c.what;
        EXPECT_EQ(r.textures[1], -1) << c.what;
        EXPECT_EQ(r.sizes[0] + r.sizes[1] + r.sizes[2] + r.sizes[3], 4) << c.what;
        EXPECT_FALSE(fs::exists(user.path / "lib" / "000000FF.png")) << c.what;
    }
}

// The reply's entry number names another entry once a new index arrived:
// nothing is written and the record is let go.
TEST_F(LibraryPreviews, ReplyForAReplacedIndexWritesNothing)
{
    std::string picture = magick("gradient:white-black", "jpg", 64, 48);
    server.put("Kerfmill/lib/000000FF.jpg", previewreply(picture, "n", "d"));
    server.faults(R"({"Kerfmill/lib/000000FF.jpg": {"stall": 1, "at": 0}})");
    index(255, 0, (uint32_t)picture.size());
    int32_t slot = conlib_claim(1);
    ASSERT_GE(slot, 0);
    std::vector<conlib_entry> other = records(1);
    other.push_back({0x1234, 7, 1, 0, (uint32_t)picture.size(), 1u << 6, 1.0f});
    std::string bytes = indexbytes(other);
    conlib_response(conlib_kindindex, (int32_t)bytes.size(), (const uint8_t *)bytes.data());
    testlog_capture log;
    ASSERT_TRUE(pumpall());
    EXPECT_TRUE(log.contains("!!! conlib[1] reply dropped: asked for id 000000FF"));
    EXPECT_EQ(record(slot).status.load(), 0);
    EXPECT_EQ(record(slot).entry, -1);
    EXPECT_FALSE(fs::exists(user.path / "lib" / "000000FF.jpg"));
    EXPECT_FALSE(fs::exists(user.path / "lib" / "00001234.jpg"));
}

TEST_F(LibraryPreviews, CachedPreviewsLoadOnAWorker)
{
    std::string jpg = magick("gradient:white-black", "jpg", 300, 200);
    std::string png = magick("gradient:white-black", "png", 200, 300);
    struct Case {
        const char *what, *file;
        uint32_t kind;
        std::string bytes;
        uint32_t previewsize;
        const char *name, *description;
        int32_t sizes[4];
    };
    const Case cases[] = {
        {"jpeg", "000000AB.jpg", 0, previewreply(jpg, "J", ""), (uint32_t)jpg.size(), "J", "", {300, 200, 52, 34}},
        {"png", "000000AB.png", 1, previewreply(png, "P", "d"), (uint32_t)png.size(), "P", "d", {200, 300, 34, 52}},
        {"no image", "000000AB.jpg", 0, previewreply(std::string(50, 'x'), "n", "d"), 50, "( error )",
         "( error parsing content info )", {32, 32, 52, 52}},
        {"short file", "000000AB.png", 1, jpg.substr(0, 40), (uint32_t)jpg.size(), "( error )",
         "( error parsing content info )", {32, 32, 52, 52}},
    };
    for (const Case &c : cases) {
        std::ofstream(user.path / "lib" / c.file, std::ios::binary) << c.bytes;
        index(0xAB, c.kind, c.previewsize);
        sys_framecount += 10;
        testlog_capture log;
        int32_t slot = conlib_claim(1);
        ASSERT_GE(slot, 0) << c.what;
        ASSERT_TRUE(ready(slot)) << c.what;
        EXPECT_EQ(server.count("000000AB"), 0) << c.what;
        EXPECT_STREQ(record(slot).name, c.name) << c.what;
        EXPECT_STREQ(record(slot).description, c.description) << c.what;
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(record(slot).sizes[i], c.sizes[i]) << c.what << " " << i;
        EXPECT_GE(record(slot).textures[0], 0) << c.what;
        EXPECT_TRUE(log.contains("...cached info from disk: conlib[1].id=000000AB")) << c.what;
        EXPECT_EQ(fs::exists(user.path / "lib" / c.file), c.sizes[0] != 32) << c.what << ": kept only with a picture";
        fs::remove(user.path / "lib" / c.file);
    }
}

// A preview file gone between the claim and the job: the record is
// completed with the error contents instead of loading for good.
TEST_F(LibraryPreviews, FileGoneAfterTheClaimCompletesTheRecord)
{
    std::string jpg = magick("gradient:white-black", "jpg", 30, 20);
    index(0xAB, 0, (uint32_t)jpg.size());
    conlib_cacherecord &r = conlib_state.cache[5];
    r.entry = 1;
    r.id = 0xAB;
    r.kind = 0;
    r.previewsize = (uint32_t)jpg.size();
    r.status.store(1);
    conlib_state.slotmap[1] = 5;
    testlog_capture log;
    ASSERT_EQ(conlib_queuedecode(5, 1, 0xAB, r.previewsize, 0, nullptr, 0), 1);
    ASSERT_TRUE(ready(5));
    EXPECT_TRUE(log.contains("!!! conlib[1] id:000000AB cache[5] failed to load info !!!"));
    EXPECT_EQ(r.status.load(), 0);
    EXPECT_STREQ(r.name, "( error )");
    EXPECT_EQ(r.sizes[0], 32);
}

// The thumbnail against numpy: channel mean, area-weighted shrink to 52
// wide, scaled by 1 / max and split into three grey bytes as the program's
// grey picture does.
TEST_F(LibraryPreviews, ThumbnailMatchesTheNumpyReference)
{
    std::string png = magick("plasma:fractal", "png", 160, 120);
    std::string raw = testtemp_file("raw");
    // mkstemp's file holds the name; the picture goes beside it.
    const std::string thumbname = testtemp_file("thumb");
    std::string pngpath = thumbname + ".png";
    std::ofstream(pngpath, std::ios::binary) << png;
    ASSERT_EQ(testchild_run({"convert", pngpath, "-depth", "8", "rgb:" + raw}, 60), 0);
    image *preview = nullptr;
    const char *name, *description;
    std::string reply = previewreply(png, "n", "d");
    ASSERT_EQ(conlib_readpreview((const uint8_t *)reply.data(), (int32_t)reply.size(), (uint32_t)png.size(), 1,
                                 &preview, &name, &description),
              1);
    image *t = conlib_thumbnail(preview);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, 52);
    EXPECT_EQ(t->height, 39);
    std::vector<std::string> ref = testchild_ask("online/thumbref.py", raw + " 160 120 52 39");
    ASSERT_EQ(ref.size(), (size_t)(52 * 39 * 3));
    int worst = 0;
    for (int i = 0; i < 52 * 39 * 3; i++)
        worst = std::max(worst, std::abs(t->pixels[i] - std::stoi(ref[i])));
    EXPECT_LE(worst, 1);
    img_free(t);
    img_free(preview);
    fs::remove(raw);
    fs::remove(pngpath);
    fs::remove(thumbname);
}

// Claims: a record still linked to another entry is stolen from it; with
// every record in view nothing is claimed; with every download slot busy
// the row claims nothing and asks again in a later frame.
TEST_F(LibraryPreviews, ClaimsStealWaitAndRetry)
{
    std::string jpg = magick("gradient:white-black", "jpg", 30, 20);
    std::vector<conlib_entry> e = records(1);
    for (uint32_t id : {0xA1u, 0xA2u, 0xA3u})
        e.push_back({id, 7, 1, 0, (uint32_t)jpg.size(), 1u << 6, 1.0f});
    server.put("Kerfmill/lib/index.dat", indexbytes(e));
    fetch();
    for (const char *file : {"000000A1.jpg", "000000A2.jpg"})
        std::ofstream(user.path / "lib" / file, std::ios::binary) << previewreply(jpg, "n", "d");
    int32_t before = cfg_geti(cfg_debuginfo);
    cfg_seti(cfg_debuginfo, 1);
    // Every record in view: nothing is claimed.
    sys_framecount += 5;
    for (conlib_cacherecord &r : conlib_state.cache)
        r.lastframe = sys_framecount;
    EXPECT_EQ(conlib_claim(1), -1);
    EXPECT_EQ(conlib_state.slotmap[1], -1);
    // Record 9 alone is free and still linked to entry 2.
    conlib_state.cache[9].lastframe = 0;
    conlib_state.cache[9].entry = 2;
    conlib_state.slotmap[2] = 9;
    testlog_capture log;
    ASSERT_EQ(conlib_claim(1), 9);
    EXPECT_TRUE(log.contains("conlib[1].000000A1 stealing conlib[2].000000A2 cache[9]..."));
    EXPECT_EQ(conlib_state.slotmap[2], -1);
    ASSERT_TRUE(ready(9));
    EXPECT_STREQ(record(9).name, "n");
    // Four held downloads: entry 3 (not cached) asks for nothing it cannot
    // send, and claims once a slot is free.
    server.faults(R"({"Kerfmill/lib/000000A3.jpg": {"stall": 2, "at": 0}})");
    server.put("Kerfmill/lib/000000A3.jpg", previewreply(jpg, "m", "d"));
    for (int k = 0; k < sys_maxdownloads; k++)
        ASSERT_GE(sys_download(99, (std::string("http://") + online_host + "/Kerfmill/lib/000000A3.jpg").c_str(),
                               nullptr, nullptr, nullptr, 3),
                  0);
    conlib_state.cache[10].lastframe = 0;
    EXPECT_EQ(conlib_claim(3), -1);
    EXPECT_EQ(conlib_state.slotmap[3], -1);
    ASSERT_TRUE(pumpall());
    EXPECT_EQ(server.count("000000A3.jpg"), 4);
    server.faults("{}");
    int32_t slot = conlib_claim(3);
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(pumpall());
    EXPECT_STREQ(record(slot).name, "m");
    EXPECT_EQ(server.count("000000A3.jpg"), 5);
    cfg_seti(cfg_debuginfo, before);
}

// A new index while the job loads a cached preview frees the index and the
// slot map the claim used: the job reads only its record and completes it.
TEST_F(LibraryPreviews, NewIndexWhileTheJobRuns)
{
    std::string jpg = magick("plasma:fractal", "jpg", 400, 300);
    std::ofstream(user.path / "lib" / "000000AB.jpg", std::ios::binary) << previewreply(jpg, "n", "d");
    for (int round = 0; round < 5; round++) {
        index(0xAB, 0, (uint32_t)jpg.size());
        sys_framecount += 10;
        int32_t slot = conlib_claim(1);
        ASSERT_GE(slot, 0);
        std::string bytes = indexbytes(records(3));
        conlib_response(conlib_kindindex, (int32_t)bytes.size(), (const uint8_t *)bytes.data());
        ASSERT_TRUE(ready(slot)) << round;
        EXPECT_STREQ(record(slot).name, "n") << round;
        ASSERT_TRUE(pumpall());
        EXPECT_EQ(conlib_state.count, 3u);
    }
}

// A host's preview reply is decoded on a worker: with both workers held the
// frames that hand the reply on and take previews go on, the row keeps
// loading and nothing is cached yet; once the workers are let go the
// preview shows and the reply is cached.
TEST_F(LibraryPreviews, RepliesAreDecodedOnAWorkerWhileFramesGoOn)
{
    std::string picture = magick("plasma:fractal", "png", 400, 300);
    ASSERT_FALSE(picture.empty());
    const std::string reply = previewreply(picture, "Later", "decoded");
    server.put("Kerfmill/lib/000000FF.png", reply);
    index(255, 1, (uint32_t)picture.size());
    int32_t slot = conlib_claim(1);
    ASSERT_GE(slot, 0);
    // The transfer ends on a worker; only the pump hands its reply on.
    ASSERT_EQ(sys_waituntil(
                  [] {
                      for (const sys_downloadslot &d : sys_downloads)
                          if (d.url[0] && d.done.load())
                              return true;
                      return false;
                  },
                  20.0, "RepliesAreDecodedOnAWorker"),
              1);
    workerhold h;
    ASSERT_TRUE(h.hold());
    for (int frame = 0; frame < 10; frame++) {
        sys_downloadpump();
        conlib_takepreviews();
        ASSERT_EQ(record(slot).status.load(), 1) << "frame " << frame;
    }
    EXPECT_EQ(sys_downloadactive.load(), 0) << "the reply was handed on";
    EXPECT_TRUE(conlib_previewsdecoding());
    EXPECT_FALSE(fs::exists(user.path / "lib" / "000000FF.png")) << "cached before it was decoded";
    h.release = true;
    ASSERT_TRUE(ready(slot));
    EXPECT_STREQ(record(slot).name, "Later");
    EXPECT_GE(record(slot).textures[0], 0);
    EXPECT_GE(record(slot).textures[1], 0);
    EXPECT_EQ(record(slot).sizes[0], 400);
    EXPECT_EQ(record(slot).sizes[3], 39);
    EXPECT_EQ(cached("000000FF.png"), reply);
}

// A cached preview file cut inside a chunk before its pixels (every cut of
// a PNG with its text chunks first): the record shows the error contents
// within a second of its claim, and the file is removed so that the next
// claim asks the host again.
TEST_F(LibraryPreviews, CutPngPreviewFilesAreRemovedInTime)
{
    const std::vector<uint8_t> png = testpng_textfirst();
    ASSERT_FALSE(png.empty()) << "convert failed (scripts/deps.sh installs imagemagick)";
    std::vector<uint32_t> sizes;
    for (size_t n = 8; n < testpng_idatat(png); n++)
        sizes.push_back((uint32_t)n);
    entries(1, sizes);
    for (int32_t e = 1; e <= (int32_t)sizes.size(); e++) {
        const uint32_t size = sizes[e - 1];
        std::ofstream(cachefile(e), std::ios::binary)
            << std::string((const char *)png.data(), size) + std::string("Name\0Text\0", 10);
        sys_framecount += 10;
        const auto start = std::chrono::steady_clock::now();
        const int32_t slot = conlib_claim(e);
        ASSERT_GE(slot, 0) << "cut at " << size;
        ASSERT_TRUE(ready(slot)) << "cut at " << size;
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0)
            << "cut at " << size;
        EXPECT_STREQ(record(slot).name, "( error )") << "cut at " << size;
        EXPECT_FALSE(fs::exists(cachefile(e))) << "cut at " << size;
    }
    EXPECT_EQ(server.count(".png"), 0) << "a claim found no file to read";
}

// Decodes still queued when the program quits are dropped, not run: the
// quit waits for no picture. The records they were for end ready and the
// files stay for the next run.
TEST_F(LibraryPreviews, QueuedDecodesAreDroppedAtAQuit)
{
    std::string jpg = magick("plasma:fractal", "jpg", 400, 300);
    ASSERT_FALSE(jpg.empty());
    const int n = 6;
    entries(0, std::vector<uint32_t>(n, (uint32_t)jpg.size()));
    for (int32_t e = 1; e <= n; e++)
        std::ofstream(cachefile(e), std::ios::binary) << previewreply(jpg, "n", "d");
    struct quitflag {
        ~quitflag() { sys_quit = 0; }
    } reset;
    std::vector<int32_t> slots;
    {
        workerhold h;
        ASSERT_TRUE(h.hold());
        sys_framecount += 10;
        for (int32_t e = 1; e <= n; e++) {
            slots.push_back(conlib_claim(e));
            ASSERT_GE(slots.back(), 0);
        }
        sys_quit = 1;
    }
    EXPECT_EQ(sys_jobspending.load(), 0);
    int dropped = 0;
    for (const conlib_decoderecord &d : conlib_decodes)
        if (sys_framejobready(d.job)) {
            EXPECT_EQ(d.outcome, conlib_skipped);
            EXPECT_EQ(d.preview, nullptr);
            dropped++;
        }
    EXPECT_EQ(dropped, n);
    sys_quit = 0;
    conlib_takepreviews();
    for (int32_t e = 1; e <= n; e++) {
        EXPECT_EQ(record(slots[e - 1]).status.load(), 0) << e;
        EXPECT_EQ(record(slots[e - 1]).textures[0], -1) << e;
        EXPECT_TRUE(fs::exists(cachefile(e))) << e;
    }
}
