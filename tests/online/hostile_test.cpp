// Hostile replies from the host's stand-in (libserver.py), one table over the
// index, the update check, the package and the upload: cut, stalled,
// trickled, oversize and failed replies. Each row ends within its bound,
// leaves the held index and the update state as they were and writes nothing
// in the per-user folder. Then the slots' shares: previews that trickle
// leave one slot for the index and one for the update check.
#include "libhost.h"
#include "online/transfer.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace {

// Every file under root with its bytes but the configuration, which a
// version reply and the owner id save in any case.
std::map<std::string, std::string> files(const fs::path &root)
{
    std::map<std::string, std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().filename() != "config.dat")
            out[fs::relative(e.path(), root).string()] = libhostrun::filebytes(e.path());
    return out;
}

// Limits short enough that a stalled or trickled row ends in a second or
// two; restored after each test.
class HostileHost : public UpdateHost {
protected:
    sys_downloadlimits saved[online_kinds];
    int32_t savedstall = sys_downloadstallseconds;

    void SetUp() override
    {
        UpdateHost::SetUp();
        memcpy(saved, online_limits, sizeof(saved));
        for (sys_downloadlimits &l : online_limits)
            l.seconds = 2;
        sys_downloadstallseconds = 1;
    }
    void TearDown() override
    {
        memcpy(online_limits, saved, sizeof(saved));
        sys_downloadstallseconds = savedstall;
        UpdateHost::TearDown();
    }
    // Buffers as the upload's buffer job leaves them.
    static void prepareupload()
    {
        conlib_upload.info = (uint8_t *)sys_calloc(1, 16);
        conlib_upload.infosize = 16;
        conlib_upload.data = (uint8_t *)sys_calloc(1, 64);
        conlib_upload.datasize = 64;
    }
};

enum hostileact { act_index, act_version, act_package, act_upload };

} // namespace

TEST_F(HostileHost, RepliesEndInTimeAndChangeNothing)
{
    const std::string index = indexbytes(records(6));
    // A package the updater would run, whole and well formed: only the
    // transfer's failure may keep it from being staged.
    const std::string package = updatepackage("good");
    const std::string version = "'99 0' \"Update Available\" \"Changes...\"";
    const std::string longindex = indexbytes(records(conlib_indexmaxrecords + 1));
    struct Case {
        const char *what;
        hostileact act;
        std::string path, body, fault;
        double bound; // seconds the row may take
    };
    const Case cases[] = {
        {"index cut", act_index, "Kerfmill/lib/index.dat", indexbytes(records(2)), R"({"liebytes": 168})", 3},
        {"index stalled", act_index, "Kerfmill/lib/index.dat", index, R"({"stall": 30, "at": 28})", 4},
        {"index trickled", act_index, "Kerfmill/lib/index.dat", index, R"({"trickle": 2})", 4},
        {"index silent", act_index, "Kerfmill/lib/index.dat", index, R"({"silent": 30})", 4},
        {"index over the records' bound", act_index, "Kerfmill/lib/index.dat", longindex, "{}", 6},
        {"index with status 500", act_index, "Kerfmill/lib/index.dat", indexbytes(records(2)),
         R"({"status": 500})", 3},
        {"index redirected", act_index, "Kerfmill/lib/index.dat", indexbytes(records(2)),
         R"({"status": 302, "location": "http://127.0.0.1:1/"})", 3},
        {"version with status 404", act_version, "Kerfmill/x64version.php", version, R"({"status": 404})", 3},
        {"version trickled", act_version, "Kerfmill/x64version.php", version, R"({"trickle": 2})", 4},
        {"version oversize", act_version, "Kerfmill/x64version.php", version, R"({"maxbytes": 200000})", 3},
        {"package with status 404", act_package, "Kerfmill/x64package.cpk", package, R"({"status": 404})", 4},
        {"package cut", act_package, "Kerfmill/x64package.cpk", package,
         R"({"liebytes": )" + std::to_string(package.size() + 100) + "}", 4},
        {"package trickled", act_package, "Kerfmill/x64package.cpk", package, R"({"trickle": 2})", 5},
        {"package stalled", act_package, "Kerfmill/x64package.cpk", package, R"({"stall": 30, "at": 8})", 5},
        {"upload answered 500", act_upload, "Kerfmill/lib_upload.php", "", R"({"status": 500})", 3},
        {"upload never answered", act_upload, "Kerfmill/lib_upload.php", "", R"({"silent": 30})", 4},
        {"upload trickled", act_upload, "Kerfmill/lib_upload.php", "", R"({"body": "Thanks for all of it", "trickle": 2})",
         4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        server.faults("{}");
        server.put("Kerfmill/lib/index.dat", index);
        fetch();
        ASSERT_EQ(conlib_state.count, 6u);
        server.put(c.path, c.body);
        server.put("Kerfmill/x64version.php", c.act == act_version ? c.body : version);
        server.faults("{\"" + c.path + "\": " + c.fault + "}");
        update_state = {0, 0, 0, 0, -1};
        conlib_state.indextime = (float)sys_time;
        const float indextime = conlib_state.indextime;
        const auto before = files(user.path);
        answers("yes,ok,ok,ok");
        testlog_capture log;
        auto start = std::chrono::steady_clock::now();
        if (c.act == act_index) {
            sys_time = sys_time + conlib_indexmaxage;
            conlib_openlibrary();
        } else if (c.act == act_upload) {
            prepareupload();
            sys_upload();
            ASSERT_NE(conlib_upload.slot, -1);
        } else {
            update_check(1);
        }
        ASSERT_TRUE(pumpall());
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(took, c.bound);
        EXPECT_EQ(conlib_state.count, 6u);
        EXPECT_EQ(conlib_state.indexsize, (int32_t)index.size());
        EXPECT_EQ(conlib_state.indextime, indextime);
        EXPECT_EQ(update_state.downloaded, 0);
        EXPECT_EQ(update_state.downloading, 0);
        EXPECT_EQ(conlib_upload.slot, -1);
        EXPECT_FALSE(log.contains("msgbox seam: \"Content Upload\" \"Thanks"));
        EXPECT_FALSE(log.contains("...downloaded library index"));
        EXPECT_EQ(files(user.path), before);
        // The version rows go no further than their reply: no prompt.
        if (c.act == act_version)
            EXPECT_FALSE(log.contains("msgbox seam: \"Update Available\""));
    }
}

// Four previews that trickle hold two slots at most: the index and the
// update check each find one, and content waits for a preview to end.
TEST_F(HostileHost, TrickledPreviewsLeaveSlotsForTheIndexAndTheCheck)
{
    online_limits[online_preview].seconds = 3;
    server.put("Kerfmill/lib/index.dat", indexbytes(records(6)));
    fetch();
    ASSERT_EQ(conlib_state.count, 6u);
    std::string faults = "{";
    for (int e = 1; e < 6; e++) {
        char name[64];
        snprintf(name, sizeof(name), "Kerfmill/lib/%08X.jpg", conlib_state.index[e].id);
        server.put(name, std::string(400, 'x'));
        faults += std::string(e > 1 ? ", " : "") + "\"" + name + "\": {\"trickle\": 2}";
    }
    server.faults(faults + "}");
    for (int e = 1; e < 6; e++)
        conlib_claim(e);
    int busy = 0;
    for (const sys_downloadslot &s : sys_downloads)
        busy += s.url[0] != 0;
    EXPECT_EQ(busy, 2);
    EXPECT_LT(sys_downloadfreeslot(&online_limits[online_content]), 0);
    sys_statustext[0] = 0;
    conlib_addtocanvas(1);
    EXPECT_STREQ(sys_statustext, "...downloads busy, content not requested");
    sys_time = sys_time + conlib_indexmaxage;
    conlib_openlibrary();
    EXPECT_NE(conlib_state.marker, -1);
    EXPECT_GE(update_queryversion(0), 0);
    EXPECT_TRUE(pumpall());
}

// An upload the host reads and never answers ends as soon as the program
// quits, as every download does: shutdown joins the workers at once.
TEST_F(HostileHost, QuitEndsAnUploadTheHostNeverAnswers)
{
    online_limits[online_upload].seconds = 300;
    sys_downloadstallseconds = 30;
    server.faults(R"({"Kerfmill/lib_upload.php": {"silent": 60}})");
    prepareupload();
    sys_upload();
    ASSERT_NE(conlib_upload.slot, -1);
    ASSERT_EQ(sys_waituntil([&] { return server.count("lib_upload.php") == 1; }, 10.0, "upload sent"), 1);
    auto start = std::chrono::steady_clock::now();
    sys_quit = 1;
    sys_threadsquit();
    sys_downloadquit();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sys_quit = 0;
    EXPECT_LT(took, 2.0);
    EXPECT_EQ(sys_downloadactive.load(), 0);
    conlib_uploadquit();
    EXPECT_EQ(conlib_upload.form, nullptr);
    conlib_upload.slot = -1;
}
