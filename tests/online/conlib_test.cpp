// The content library: its start, the index and upload replies against the
// host's stand-in (libserver.py), the index parsed on a worker while frames
// go on, the catalogue's filter and sort on a small table of records and its
// order against a python3 bubble sort.
#include "online/conlib.h"

#include "gui/dialog.h"
#include "img/image.h"
#include "libhost.h"
#include "online/update.h"
#include "online/upload.h"
#include "sys/config.h"
#include "sys/download.h"
#include "sys/frame.h"
#include "sys/log.h"
#include "sys/main.h"
#include "sys/mem.h"
#include "sys/thread.h"
#include "sys/waits.h"
#include "testchild.h"
#include "testlog.h"
#include "testpng.h"
#include "testtiff.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <fstream>
#include <functional>
#include <random>

namespace fs = std::filesystem;

TEST(ConlibStart, CountsNamesAndMakesTheCacheFolder)
{
    userfolder user;
    for (int run = 0; run < 2; run++) { // the second finds the folder there
        testlog_capture log;
        EXPECT_EQ(conlib_init(), 1) << run;
        EXPECT_TRUE(log.contains("conlib path: " + (user.path / "lib").string())) << run;
    }
    EXPECT_TRUE(fs::is_directory(user.path / "lib"));
    EXPECT_EQ(conlib_state.categorycount, 25);
    EXPECT_EQ(conlib_state.tagcount, 20);
    EXPECT_EQ(conlib_state.tagselection, 0xFFFFFu);
    EXPECT_EQ(conlib_state.kindmask, 3);
    EXPECT_EQ(conlib_state.category, -1);
    EXPECT_EQ(conlib_state.matchmode, 1);
    EXPECT_EQ(conlib_state.sortdir, 1);
    EXPECT_EQ(conlib_state.marker, -1);
    EXPECT_STREQ(conlib_categories[24], "Food/Dessert");
    EXPECT_STREQ(conlib_tags[19], "Antique");
    for (const conlib_cacherecord &r : conlib_state.cache) {
        EXPECT_EQ(r.entry, -1);
        EXPECT_EQ(r.textures[0], -1);
        EXPECT_EQ(r.sizes[3], 1);
    }
    // A file where the folder should be: the start goes on without it.
    fs::remove_all(user.path / "lib");
    std::ofstream(user.path / "lib") << "x";
    EXPECT_EQ(conlib_init(), 0);
}

TEST(ConlibStart, HostComesFromTheConfiguration)
{
    userfolder user;
    char saved[sizeof(online_host)];
    memcpy(saved, online_host, sizeof(saved));
    EXPECT_STREQ((const char *)cfg_defaults + cfg_onlinehost, "library.kerfmill.net");
    std::string before = cfg_gettext(cfg_onlinehost);
    ASSERT_EQ(cfg_settext(cfg_onlinehost, "127.0.0.1:8123"), 1);
    conlib_init();
    EXPECT_STREQ(online_host, "127.0.0.1:8123");
    // An empty field keeps the host the program was built with.
    snprintf(online_host, sizeof(online_host), "%s", saved);
    cfg_settext(cfg_onlinehost, "");
    conlib_init();
    EXPECT_STREQ(online_host, saved);
    cfg_settext(cfg_onlinehost, before.c_str());
}

TEST(ConlibStart, OwnerIdIsDrawnOnceAndSaved)
{
    userfolder user;
    char saved[sizeof(sys_configpath)];
    memcpy(saved, sys_configpath, sizeof(saved));
    snprintf(sys_configpath, sizeof(sys_configpath), "%s", (user.path / "config.dat").c_str());
    int32_t before = cfg_geti(cfg_ownerid);
    cfg_seti(cfg_ownerid, 0);
    uint32_t id = conlib_ownerid();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(conlib_ownerid(), id);
    EXPECT_EQ((uint32_t)cfg_geti(cfg_ownerid), id);
    std::ifstream f(user.path / "config.dat", std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(f)), {});
    ASSERT_EQ(file.size(), (size_t)cfg_size);
    uint32_t stored;
    memcpy(&stored, file.data() + cfg_ownerid, 4);
    EXPECT_EQ(stored, id);
    cfg_seti(cfg_ownerid, before);
    memcpy(sys_configpath, saved, sizeof(saved));
}

// ------------------------------------------------------ replies from the host

static void fillupload(int32_t infosize, int32_t datasize);

namespace {

constexpr const char *refreshfailed = "[ ERROR ] Failed to refresh content library index! This may be caused";

} // namespace

TEST_F(LibraryHost, IndexRepliesAreKeptOrRefusedWithTheHeldListShown)
{
    const std::string held = indexbytes(records(3));
    std::string magic(4, 0);
    memcpy(magic.data(), &conlib_indexmagic, 4);
    struct Case {
        const char *what;
        std::string reply;
        bool kept;
        uint32_t count;
    };
    const Case cases[] = {
        {"two records and five bytes", indexbytes(records(2), "12345"), true, 2},
        {"exactly one record", indexbytes(records(1)), true, 1},
        {"wrong magic", "\x01\x02\x03\x04" + held.substr(4), false, 3},
        {"empty", "", false, 3},
        {"one byte", magic.substr(0, 1), false, 3},
        {"two bytes", magic.substr(0, 2), false, 3},
        {"three bytes", magic.substr(0, 3), false, 3},
    };
    for (const Case &c : cases) {
        server.put("Kerfmill/lib/index.dat", held);
        fetch();
        ASSERT_EQ(conlib_state.count, 3u) << c.what;
        server.put("Kerfmill/lib/index.dat", c.reply);
        testlog_capture log;
        fetch();
        EXPECT_EQ(conlib_state.count, c.count) << c.what;
        EXPECT_EQ(conlib_state.shown, (int32_t)c.count) << c.what;
        EXPECT_EQ(conlib_state.marker, -1) << c.what;
        EXPECT_EQ(log.contains(refreshfailed), !c.kept) << c.what;
        std::ifstream f(user.path / "lib" / "index.dat", std::ios::binary);
        std::string written((std::istreambuf_iterator<char>(f)), {});
        if (c.kept) {
            EXPECT_TRUE(log.contains("...downloaded library index (" + std::to_string(c.count) + " assets)"));
            EXPECT_EQ(written, c.reply) << c.what;
            EXPECT_EQ(conlib_state.indexsize, (int32_t)c.reply.size()) << c.what;
        } else {
            EXPECT_EQ(written, held) << c.what;
            EXPECT_EQ(conlib_state.indexsize, (int32_t)held.size()) << c.what;
        }
    }
}

TEST_F(LibraryHost, UnwritableCacheFolderIsLoggedAndTheIndexUsed)
{
    snprintf(conlib_state.folder, sizeof(conlib_state.folder), "%s", (user.path / "no" / "such").c_str());
    server.put("Kerfmill/lib/index.dat", indexbytes(records(4)));
    testlog_capture log;
    fetch();
    EXPECT_TRUE(log.contains("...unable to open \"" + (user.path / "no" / "such" / "index.dat").string()));
    EXPECT_EQ(conlib_state.count, 4u);
}

// A symbolic link left in the per-user folder, pointing out of it, is
// replaced or refused, never written through: the file or folder it names
// keeps its bytes, its mode and its entries. The actions are the ones that
// write there: staging an update, keeping the index, saving the settings.
TEST_F(LibraryHost, LinksInTheUserFolderAreNeverWrittenThrough)
{
    const fs::path elsewhere = testtemp_folder("elsewhere");
    const std::string package = updatepackage("good");
    const update_staterecord savedstate = update_state;
    char savedconfig[sizeof(sys_configpath)];
    memcpy(savedconfig, sys_configpath, sizeof(savedconfig));
    snprintf(sys_configpath, sizeof(sys_configpath), "%s", (user.path / "config.dat").c_str());
    server.put("Kerfmill/lib/index.dat", indexbytes(records(2)));
    struct Case {
        const char *link; // in the user folder
        bool folder;      // the link names a folder
        std::function<void()> act;
    };
    const Case cases[] = {
        {"updater.exe", false,
         [&] {
             update_state = {0, 0, 1, 0, 2};
             EXPECT_EQ(stagepackage(package), 1);
         }},
        {"list.tmp", false,
         [&] {
             update_state = {0, 0, 1, 0, 2};
             stagepackage(package);
         }},
        {"lib/index.dat", false, [&] { fetch(); }},
        {"lib", true,
         [&] {
             EXPECT_EQ(conlib_init(), 0);
             fetch();
             EXPECT_EQ(conlib_state.count, 2u) << "the index is used without a cache";
         }},
        {"config.dat.tmp", false, [&] { EXPECT_EQ(config_save(), 1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        const fs::path target = elsewhere / (c.folder ? "folder" : "precious");
        if (c.folder)
            fs::create_directories(target);
        else
            std::ofstream(target) << "precious";
        fs::permissions(target, c.folder ? fs::perms(0755) : fs::perms(0644));
        const fs::path at = user.path / c.link;
        fs::remove_all(at);
        fs::create_directories(at.parent_path());
        fs::create_symlink(target, at);
        c.act();
        EXPECT_EQ(fs::status(target).permissions(), c.folder ? fs::perms(0755) : fs::perms(0644));
        if (c.folder) {
            EXPECT_TRUE(fs::is_empty(target));
            EXPECT_TRUE(fs::is_symlink(at)) << "the user's link is left as it was";
        } else {
            EXPECT_EQ(filebytes(target), "precious");
            EXPECT_FALSE(fs::is_symlink(at)) << "the link is replaced by the file";
        }
        fs::remove_all(at);
        fs::create_directories(user.path / "lib");
        conlib_init();
    }
    update_state = savedstate;
    memcpy(sys_configpath, savedconfig, sizeof(savedconfig));
    fs::remove_all(elsewhere);
}

// A FIFO or a link at a cached preview's name: the claim in the frame
// neither waits on the FIFO (should it, the test opens the other end, which
// releases it) nor takes the link's target for a cached preview; the
// preview is asked of the host, and the link's target stays as it was.
TEST_F(LibraryHost, APreviewNameHoldingAFifoOrALinkIsNotACachedPreview)
{
    server.put("Kerfmill/lib/index.dat", indexbytes(records(2)));
    fetch();
    ASSERT_EQ(conlib_state.count, 2u);
    const fs::path target = user.path / "precious";
    for (const char *kind : {"fifo", "link"}) {
        SCOPED_TRACE(kind);
        std::ofstream(target) << "precious";
        char path[sizeof(conlib_state.folder) + 16];
        const char *extension = conlib_state.index[0].flags & 1 ? "png" : "jpg";
        conlib_cachepath(path, sizeof(path), conlib_state.index[0].id, extension);
        fs::remove(path);
        if (kind[0] == 'f')
            ASSERT_EQ(mkfifo(path, 0600), 0);
        else
            fs::create_symlink(target, path);
        char name[16];
        snprintf(name, sizeof(name), "%08X", conlib_state.index[0].id);
        const int asked = server.count(name);
        auto claim = std::async(std::launch::async, [] { return conlib_claim(0); });
        const bool returned = claim.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!returned) {
            int writer = open(path, O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                close(writer);
        }
        const int slot = claim.get();
        EXPECT_TRUE(returned) << "the claim waited on the FIFO";
        EXPECT_GE(slot, 0);
        pumpall();
        EXPECT_GT(server.count(name), asked) << "the preview was not asked for";
        EXPECT_EQ(filebytes(target), "precious");
        conlib_init();
        fetch();
    }
}

TEST_F(LibraryHost, IndexIsAskedForOncePerFiveMinutes)
{
    server.put("Kerfmill/lib/index.dat", indexbytes(records(2)));
    conlib_openlibrary();
    ASSERT_TRUE(pumpall());
    ASSERT_EQ(conlib_state.indextime, 1000.0f);
    const struct {
        double time;
        int gets;
    } cases[] = {{1299.0, 1}, {1300.0, 2}};
    for (const auto &c : cases) {
        sys_time = c.time;
        conlib_openlibrary();
        ASSERT_TRUE(pumpall());
        EXPECT_EQ(server.count("\"path\": \"Kerfmill/lib/index.dat\""), c.gets) << c.time;
        EXPECT_EQ(conlib_state.count, 2u) << c.time;
    }
}

// The download layer counts a status other than 2xx as a failure: the page
// that came with it is not an index, the held list stays, and the one box
// says the server answered with an error.
TEST_F(LibraryHost, ErrorStatusKeepsTheHeldList)
{
    server.put("Kerfmill/lib/index.dat", indexbytes(records(3)));
    fetch();
    ASSERT_EQ(conlib_state.count, 3u);
    server.put("Kerfmill/lib/index.dat", indexbytes(records(2)));
    server.faults(R"({"Kerfmill/lib/index.dat": {"status": 500}})");
    testlog_capture log;
    fetch();
    EXPECT_EQ(conlib_state.count, 3u);
    EXPECT_EQ(conlib_state.shown, 3);
    EXPECT_TRUE(log.contains("msgbox seam: \"Content Library\" \"The server was reached, but it answered with an "
                             "error (HTTP 500)."));
    EXPECT_EQ(log.count("msgbox seam:"), 1);
}

// One failed transfer shows one box, and the box says what happened: a
// server that answered with an error is never called unreachable, and one
// that could not be reached gets the request's own words and the cause.
// The list that could not be fetched says so instead of "no matches".
TEST_F(LibraryHost, AFailedTransferShowsOneBoxThatSaysWhatHappened)
{
    const std::string reachable = online_host;
    // An upload names its owner: one drawn now would be saved on the way.
    const int32_t savedowner = cfg_geti(cfg_ownerid);
    cfg_seti(cfg_ownerid, 7);
    struct Case {
        const char *what;
        const char *faults; // the host's faults; null: nothing listens
        std::function<void()> request;
        const char *caption, *says, *never;
    };
    const auto index = [&] { fetch(); };
    const auto content = [&] {
        conlib_addtocanvas(1);
        ASSERT_TRUE(pumpall());
    };
    const auto upload = [&] {
        fillupload(8, 16);
        sys_upload();
        ASSERT_TRUE(pumpall());
    };
    const Case cases[] = {
        {"index, error status", R"({"Kerfmill/lib/index.dat": {"status": 500}})", index, "Content Library",
         "reached, but it answered with an error (HTTP 500)", "internet"},
        {"index, no host", nullptr, index, "Content Library",
         "Failed to retrieve content library information. This could be an issue with your internet connection or "
         "our server. We apologize for the inconvenience. Please try again later.\n\n(",
         "reached, but"},
        // The host holds no such content: its answer is a 404.
        {"content, error status", "{}", content, "Add Content", "reached, but it answered with an error (HTTP 404)",
         "internet"},
        {"content, no host", nullptr, content, "Add Content",
         "Failed to download content from library to add to the project canvas!\n\n(", "reached, but"},
        {"upload, error status", R"({"Kerfmill/lib_upload.php": {"status": 500}})", upload, "Content Upload",
         "reached, but it answered with an error (HTTP 500)", "Unable to reach"},
        {"upload, no host", nullptr, upload, "Content Upload",
         "Unable to reach Content Library server. Please check your internet connection and try again later.\n\n(",
         "reached, but"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        snprintf(online_host, sizeof(online_host), "%s", reachable.c_str());
        server.faults("{}");
        server.put("Kerfmill/lib/index.dat", indexbytes(records(2)));
        fetch();
        ASSERT_EQ(conlib_state.count, 2u);
        server.faults(c.faults ? c.faults : "{}");
        if (!c.faults)
            snprintf(online_host, sizeof(online_host), "127.0.0.1:1");
        testlog_capture log;
        c.request();
        const std::string text = log.text();
        EXPECT_EQ(log.count("msgbox seam:"), 1) << text;
        EXPECT_EQ(log.count("[ ERROR ]"), 0) << text;
        const std::string box = "msgbox seam: \"" + std::string(c.caption) + "\" \"";
        const size_t at = text.find(box);
        ASSERT_NE(at, std::string::npos) << text;
        const std::string line = text.substr(at, text.find(" = ", at) - at);
        EXPECT_NE(line.find(c.says), std::string::npos) << line;
        EXPECT_EQ(line.find(c.never), std::string::npos) << line;
    }
    snprintf(online_host, sizeof(online_host), "%s", reachable.c_str());
    cfg_seti(cfg_ownerid, savedowner);
}

namespace {

// The parse job held at its start until the test lets it go, noting the
// thread it runs on.
std::atomic<int> parsegate{0};
std::atomic<SDL_threadID> parsethread{0};
void heldparse(void *record)
{
    parsethread = SDL_ThreadID();
    sys_waituntil([] { return parsegate.load() == 1; }, 20.0, "heldparse");
    job_parseindex(record);
}

// Pumps the index's transfer to its end, taking whatever parse is done.
bool pumptransfer()
{
    return sys_waituntil(
               [] {
                   sys_downloadpump();
                   conlib_takeindex();
                   return sys_downloadactive == 0;
               },
               20.0, "pumptransfer") == 1;
}

} // namespace

class HeldParse : public LibraryHost {
protected:
    void SetUp() override
    {
        LibraryHost::SetUp();
        server.put("Kerfmill/lib/index.dat", indexbytes(records(3)));
        fetch();
        parsegate = 0;
        parsethread = 0;
        conlib_parsejob = heldparse;
        server.put("Kerfmill/lib/index.dat", indexbytes(records(5)));
        sys_time = sys_time + conlib_indexmaxage;
        conlib_openlibrary();
        ASSERT_TRUE(pumptransfer());
        ASSERT_EQ(sys_waituntil([] { return parsethread.load() != 0; }, 20.0, "HeldParse"), 1);
    }
    void TearDown() override
    {
        parsegate = 1;
        sys_waituntil([] { return sys_jobspending.load() == 0; }, 20.0, "HeldParse");
        conlib_parsejob = job_parseindex;
        LibraryHost::TearDown();
    }
};

// The largest index takes tens of milliseconds to read: a worker reads it,
// frames meanwhile keep the held index and ask for no other, and the frame
// pass lists the new one once it is read.
TEST_F(HeldParse, FramesGoOnWhileAWorkerReadsTheIndex)
{
    EXPECT_NE(parsethread.load(), SDL_ThreadID());
    for (int frame = 0; frame < 3; frame++) {
        conlib_takeindex();
        conlib_openlibrary();
    }
    EXPECT_EQ(conlib_indexparsing(), 1);
    EXPECT_EQ(conlib_state.indexsize, (int32_t)(3 * sizeof(conlib_entry)));
    EXPECT_EQ(server.count("\"path\": \"Kerfmill/lib/index.dat\""), 2);
    parsegate = 1;
    ASSERT_TRUE(pumpall());
    EXPECT_EQ(conlib_state.count, 5u);
    EXPECT_EQ(conlib_state.shown, 5);
    EXPECT_EQ(libhostrun::filebytes(user.path / "lib" / "index.dat"), indexbytes(records(5)));
}

// Quitting before the worker reads the reply lets it go: the job then
// finds nothing to read, and nothing is left held (the leak check at exit
// sees the rest).
TEST_F(HeldParse, QuitBeforeTheReadLeavesNothing)
{
    conlib_quit();
    EXPECT_EQ(conlib_indexparsing(), 0);
    EXPECT_EQ(conlib_state.index, nullptr);
    parsegate = 1;
    ASSERT_EQ(sys_waituntil([] { return sys_jobspending.load() == 0; }, 20.0, "QuitBeforeTheRead"), 1);
    conlib_takeindex();
    EXPECT_EQ(conlib_state.index, nullptr);
    EXPECT_EQ(conlib_indexparsing(), 0);
}

// A reply that arrives while an earlier one waits to be read replaces it.
TEST_F(HeldParse, ALaterReplyReplacesOneNotYetRead)
{
    const std::string later = indexbytes(records(4));
    conlib_response(conlib_kindindex, (int32_t)later.size(), (const uint8_t *)later.data());
    parsegate = 1;
    ASSERT_TRUE(pumpall());
    EXPECT_EQ(conlib_state.count, 4u);
}

TEST_F(LibraryHost, UploadRepliesReportOrConfirm)
{
    const std::string longtext(5000, 'x');
    struct Case {
        const char *what;
        std::string reply;
        const char *error; // the logged error, null for none
        const char *box;   // the "Content Upload" box text, null for none
        const char *status;
    };
    const std::string cut = "[ ERROR ] " + std::string(1023, 'x') + "\n";
    const Case cases[] = {
        {"html", "<html>", "Unknown failure uploading to Content Library!", nullptr, "...content upload failed"},
        {"empty", "", "Unknown failure uploading to Content Library!", nullptr, "...content upload failed"},
        {"refused", "!!! Name taken", "[ ERROR ] Name taken\n", nullptr, "...content upload failed"},
        {"long refusal", "!!! " + longtext, cut.c_str(), nullptr, "...content upload failed"},
        {"accepted", "Thanks", nullptr, "\"Content Upload\" \"Thanks\"", "...content upload complete"},
        {"format text", "%s%n", nullptr, "\"Content Upload\" \"%s%n\"", "...content upload complete"},
        {"short", "!!", nullptr, "\"Content Upload\" \"!!\"", "...content upload complete"},
    };
    for (const Case &c : cases) {
        conlib_state.indextime = 500.0f;
        gui_setdialog(0);
        gui_dialogid = 30;
        sys_statustext[0] = 0;
        testlog_capture log;
        conlib_response(conlib_uploadid, (int32_t)c.reply.size(), (const uint8_t *)c.reply.data());
        EXPECT_EQ(conlib_upload.slot, -1) << c.what;
        if (c.error)
            EXPECT_TRUE(log.contains(c.error)) << c.what;
        else
            EXPECT_FALSE(log.contains("[ ERROR ]")) << c.what;
        if (c.box)
            EXPECT_TRUE(log.contains(std::string("msgbox seam: ") + c.box)) << c.what;
        EXPECT_STREQ(sys_statustext, c.status) << c.what;
        EXPECT_EQ(conlib_state.indextime, c.box ? 0.0f : 500.0f) << c.what;
        EXPECT_EQ(gui_dialogid, c.box ? 0 : 30) << c.what;
    }
    gui_setdialog(0);
}

TEST_F(LibraryHost, OtherKindsChangeNothing)
{
    server.put("Kerfmill/lib/index.dat", indexbytes(records(2)));
    conlib_openlibrary();
    ASSERT_TRUE(pumpall());
    const uint8_t bytes[4] = {'!', '!', '!', ' '};
    // Kind 5 is a preview reply nobody asked for: dropped, and the marker of
    // a content download under way stays.
    for (int kind : {0, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15}) {
        conlib_state.marker = 2;
        conlib_state.indextime = 700.0f;
        conlib_response(kind + 5 * 256, 4, bytes);
        EXPECT_EQ(conlib_state.marker, 2) << kind;
        EXPECT_EQ(conlib_state.count, 2u) << kind;
        EXPECT_EQ(conlib_state.indextime, 700.0f) << kind;
    }
    conlib_state.marker = -1;
}

// Prepared buffers as the buffer job leaves them: info of 1s, data of 2s.
static void fillupload(int32_t infosize, int32_t datasize)
{
    conlib_upload.info = (uint8_t *)sys_malloc(infosize);
    conlib_upload.infosize = infosize;
    memset(conlib_upload.info, 1, (size_t)infosize);
    conlib_upload.data = (uint8_t *)sys_malloc(datasize);
    conlib_upload.datasize = datasize;
    memset(conlib_upload.data, 2, (size_t)datasize);
}

TEST_F(LibraryHost, UploadReachesTheHostAsTwoParts)
{
    server.faults(R"({"Kerfmill/lib_upload.php": {"body": "!!! Name taken"}})");
    fillupload(28, 300);
    conlib_upload.namekey = 0xA25B2CBC;
    testlog_capture log;
    sys_upload();
    ASSERT_NE(conlib_upload.slot, -1);
    ASSERT_TRUE(pumpall());
    EXPECT_EQ(conlib_upload.slot, -1);
    EXPECT_TRUE(log.contains("[ ERROR ] Name taken"));
    std::vector<std::string> lines = server.requests();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"query\": \"A25B2CBC"), std::string::npos);
    EXPECT_NE(lines[0].find("\"name\": \"info\", \"filename\": \"info\", \"size\": 28"), std::string::npos);
    EXPECT_NE(lines[0].find("\"name\": \"data\", \"filename\": \"data\", \"size\": 300"), std::string::npos);
}

// With every slot held busy the buffers wait and go out once one frees;
// past the limit the upload gives up with its failure box and sends nothing.
TEST_F(LibraryHost, UploadWaitsForASlotThenGivesUp)
{
    auto prepare = [] { fillupload(8, 16); };
    auto hold = [](bool busy) {
        for (sys_downloadslot &s : sys_downloads)
            s.url[0] = busy ? 'x' : 0;
    };
    const double savedlimit = upload_waitlimit;
    upload_waitlimit = 2.0;
    prepare();
    hold(true);
    sys_upload();
    sys_time = sys_time + 1.0;
    sys_upload();
    EXPECT_EQ(conlib_upload.slot, -1);
    EXPECT_EQ(conlib_upload.infosize, 8);
    EXPECT_TRUE(conlib_uploadpending());
    hold(false);
    sys_upload();
    ASSERT_NE(conlib_upload.slot, -1);
    EXPECT_EQ(conlib_upload.infosize, 0);
    ASSERT_TRUE(pumpall());
    std::vector<std::string> lines = server.requests();
    ASSERT_EQ(lines.size(), 1u);
    char owner[16];
    snprintf(owner, sizeof(owner), "%08X\"", conlib_ownerid());
    EXPECT_NE(lines[0].find(owner), std::string::npos) << lines[0];

    prepare();
    hold(true);
    testlog_capture log;
    sys_upload();
    sys_time = sys_time + 3.0;
    sys_upload();
    hold(false);
    EXPECT_EQ(conlib_upload.infosize, 0);
    EXPECT_EQ(conlib_upload.slot, -1);
    EXPECT_TRUE(log.contains("msgbox seam: \"Content Upload\" \"Unable to reach Content Library server."));
    EXPECT_EQ(server.requests().size(), 1u);
    upload_waitlimit = savedlimit;
}

// A preview's size is checked as the decoder will read it: a TIFF naming its
// size twice has the first, as libtiff reads it, whatever the second says.
TEST(ConlibPreview, SizeIsCheckedAsTheDecoderReadsIt)
{
    struct Case {
        const char *what;
        std::string picture;
        int made, width;
    };
    const Case cases[] = {
        {"plain", testtiff(40, 30), 1, 40},
        {"wide, then small", testtiff(conlib_previewmaxside + 4, 2, 8, 8), 0, 0},
        {"small, then wide", testtiff(8, 8, conlib_previewmaxside + 4, 2), 1, 8},
        {"wide", testtiff(conlib_previewmaxside + 4, 2), 0, 0},
    };
    for (const Case &c : cases) {
        const std::string reply = c.picture + std::string("Name\0Description\0", 17);
        image *preview = nullptr;
        const char *name = nullptr, *description = nullptr;
        EXPECT_EQ(conlib_readpreview((const uint8_t *)reply.data(), (int32_t)reply.size(), (uint32_t)c.picture.size(),
                                     0, &preview, &name, &description),
                  c.made)
            << c.what;
        EXPECT_EQ(preview ? preview->width : 0, c.width) << c.what;
        img_free(preview);
    }
}

// A PNG preview cut inside a chunk before its pixels locked the library's
// decoder for good. Every cut of a PNG with its text chunks first: refused
// in under a second (each in a forked copy, so a hang fails its case).
TEST(ConlibPreview, EveryCutPngIsRefusedInTime)
{
    const std::vector<uint8_t> png = testpng_textfirst();
    ASSERT_FALSE(png.empty()) << "convert failed (scripts/deps.sh installs imagemagick)";
    for (size_t n = 1; n < png.size(); n++) {
        std::string reply((const char *)png.data(), n);
        reply += std::string("Name\0Description\0", 17);
        const int outcome = testchild_fork(
            [&] {
                image *preview = nullptr;
                const char *name = nullptr, *description = nullptr;
                return conlib_readpreview((const uint8_t *)reply.data(), (int32_t)reply.size(), (uint32_t)n, 1,
                                          &preview, &name, &description);
            },
            1.0);
        EXPECT_EQ(outcome, 0) << "cut at " << n << " of " << png.size();
    }
}

// The same cuts before IDAT as the host's preview replies, taken in the
// frame's pump: each record shows the failure, no reply is cached, and no
// pump outlives its bound (a hang ends the run as a failure instead of
// holding it).
TEST_F(LibraryHost, CutPngPreviewsFromTheHostFailInTime)
{
    const std::vector<uint8_t> png = testpng_textfirst();
    ASSERT_FALSE(png.empty()) << "convert failed (scripts/deps.sh installs imagemagick)";
    const size_t cuts = testpng_idatat(png) - 8;
    std::vector<conlib_entry> entries = records((int)cuts);
    for (size_t i = 0; i < cuts; i++) {
        entries[i].previewsize = (uint32_t)(8 + i);
        entries[i].flags |= 1; // a PNG preview
    }
    server.put("Kerfmill/lib/index.dat", indexbytes(entries));
    fetch();
    ASSERT_EQ(conlib_state.count, (uint32_t)cuts);
    for (int32_t e = 0; e < (int32_t)cuts; e++) {
        const uint32_t id = conlib_state.index[e].id, size = conlib_state.index[e].previewsize;
        char name[64];
        snprintf(name, sizeof(name), "Kerfmill/lib/%08X.png", id);
        server.put(name, std::string((const char *)png.data(), size) + std::string("Name\0Text\0", 10));
        ASSERT_GE(conlib_claim(e), 0) << "cut at " << size;
        auto pumped = std::async(std::launch::async, pumpall);
        if (pumped.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the preview cut at " << size << " held the pump";
            fflush(nullptr);
            _exit(1);
        }
        EXPECT_TRUE(pumped.get());
        const int32_t slot = conlib_state.slotmap[e];
        ASSERT_GE(slot, 0);
        const char *shown = conlib_state.cache[slot].name;
        EXPECT_STREQ(shown ? shown : "", "(ERROR)") << "cut at " << size;
        char cached[sizeof(conlib_state.folder) + 16];
        conlib_cachepath(cached, sizeof(cached), id, "png");
        EXPECT_FALSE(fs::exists(cached)) << "cut at " << size;
    }
}

// Names and descriptions are kept at the dialog's field sizes, cut at a
// character boundary.
TEST(ConlibPreview, TextsAreCutAtTheFieldSize)
{
    const std::string e = "\xC3\xA9"; // two bytes, never split
    struct Case {
        std::string text;
        int32_t cap;
        std::string kept;
    };
    const Case cases[] = {
        {"Relief", conlib_namefield, "Relief"},
        {std::string(5000, 'x'), conlib_namefield, std::string(conlib_namefield - 1, 'x')},
        {std::string(5000, 'y'), conlib_descriptionfield, std::string(conlib_descriptionfield - 1, 'y')},
        {"ab" + e + e, 5, "ab" + e},
        {"abc" + e, 5, "abc"},
        {"", 5, ""},
    };
    for (const Case &c : cases) {
        char *kept = conlib_copytext(c.text.data(), c.text.size(), c.cap);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(std::string(kept), c.kept) << c.text.substr(0, 20);
        sys_free(kept);
    }
}

// A preview over 52 times wider than tall (or taller than wide) keeps a
// thumbnail side of 1.
TEST_F(LibraryHost, ThumbnailSidesStayAtLeastOne)
{
    const struct {
        int w, h, tw, th;
    } cases[] = {{640, 480, 52, 39}, {480, 640, 39, 52}, {530, 5, 52, 1}, {5, 530, 1, 52}, {7, 7, 52, 52}};
    for (const auto &c : cases) {
        image *preview = img_alloc("p", c.w, c.h, 3);
        ASSERT_NE(preview, nullptr);
        memset(preview->pixels, 128, (size_t)c.w * c.h * 3);
        image *t = conlib_thumbnail(preview);
        ASSERT_NE(t, nullptr) << c.w << "x" << c.h;
        EXPECT_EQ(t->width, c.tw) << c.w << "x" << c.h;
        EXPECT_EQ(t->height, c.th) << c.w << "x" << c.h;
        EXPECT_GE(t->pixels[0], 254) << "the brightest pixel is white, to a rounding";
        img_free(t);
        img_free(preview);
    }
}

// ------------------------------------------------------ filter and sort

namespace {

// Twelve records: entry i has name key keys[i], category i % 4 (entry 11:
// category 27), tags tagsof[i], kinds alternating raster / paths.
struct Catalogue : public ::testing::Test {
    std::vector<conlib_entry> index;
    std::vector<int32_t> slotmap, filtered;
    userfolder user;

    void SetUp() override
    {
        conlib_init();
        const uint32_t keys[12] = {50, 0, 20, 20, 90, 0, 10, 20, 70, 30, 60, 40};
        const uint32_t tags[12] = {1, 3, 0, 0xFFFFF, 2, 1, 5, 1, 0xFFFFF, 4, 1, 1};
        for (uint32_t i = 0; i < 12; i++) {
            uint32_t category = i == 11 ? 27 : i % 4;
            index.push_back({i, i < 6 ? 7u : 9u, 100 - i, keys[i], 0, (i & 1) | category << 1 | tags[i] << 6, 1});
        }
        install(index);
    }
    void TearDown() override { conlib_state.index = nullptr, conlib_state.slotmap = conlib_state.filtered = nullptr; }
    void install(std::vector<conlib_entry> &e)
    {
        slotmap.assign(e.size() + 1, -1);
        filtered.assign(e.size() + 1, -1);
        conlib_state.index = e.data();
        conlib_state.indexsize = (int32_t)(e.size() * sizeof(conlib_entry));
        conlib_state.count = (uint32_t)e.size();
        conlib_state.slotmap = slotmap.data();
        conlib_state.filtered = filtered.data();
        conlib_state.shown = 0;
        conlib_state.selection = -1;
    }
    std::vector<int32_t> shown() const { return {filtered.begin(), filtered.begin() + conlib_state.shown}; }
};

} // namespace

TEST_F(Catalogue, FilterAndSortCases)
{
    using list = std::vector<int32_t>;
    struct Case {
        const char *what;
        int32_t kindmask, category;
        uint32_t tags;
        int32_t match;
        uint32_t owner;
        int32_t mode, dir;
        list expect;
    };
    const Case cases[] = {
        {"every tag ANY", 3, -1, 0xFFFFF, 1, 0, 0, 1, {1, 5, 6, 3, 7, 9, 11, 0, 10, 8, 4}},
        {"tag selection 0 ANY", 3, -1, 0, 1, 0, 0, 1, {}},
        {"tag selection 0 ALL", 3, -1, 0, 0, 0, 0, 1, {}},
        {"every tag ALL", 3, -1, 0xFFFFF, 0, 0, 0, 1, {3, 8}},
        {"tag 0 ALL", 3, -1, 1, 0, 0, 0, 1, {1, 5, 6, 3, 7, 11, 0, 10, 8}},
        {"kind mask 0", 0, -1, 0xFFFFF, 1, 0, 0, 1, {}},
        {"raster only", 1, -1, 0xFFFFF, 1, 0, 0, 1, {6, 0, 10, 8, 4}},
        {"kind mask above 2", 7, -1, 0xFFFFF, 1, 0, 0, 1, {1, 5, 6, 3, 7, 9, 11, 0, 10, 8, 4}},
        {"category 0 leaves out category 27", 3, 0, 0xFFFFF, 1, 0, 0, 1, {0, 8, 4}},
        {"category 3", 3, 3, 0xFFFFF, 1, 0, 0, 1, {3, 7}},
        {"owner 9", 3, -1, 0xFFFFF, 1, 9, 0, 1, {6, 7, 9, 11, 10, 8}},
        {"name descending, zero keys first", 3, -1, 0xFFFFF, 1, 0, 0, -1, {1, 5, 4, 8, 10, 0, 11, 9, 3, 7, 6}},
        {"date ascending", 3, -1, 0xFFFFF, 1, 0, 1, 1, {11, 10, 9, 8, 7, 6, 5, 4, 3, 1, 0}},
        {"unknown mode keeps index order", 3, -1, 0xFFFFF, 1, 0, 5, 1, {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    for (const Case &c : cases) {
        conlib_state.kindmask = c.kindmask;
        conlib_state.category = c.category;
        conlib_state.tagselection = c.tags;
        conlib_state.matchmode = c.match;
        conlib_state.ownerfilter = c.owner;
        conlib_state.sortmode = c.mode;
        conlib_state.sortdir = c.dir;
        conlib_state.selection = -1;
        testlog_capture log;
        conlib_filter();
        EXPECT_EQ(shown(), c.expect) << c.what;
        std::string line = "...filtered content library (" + std::to_string(c.expect.size()) + " of 12)\n";
        std::string text = log.text();
        size_t f = text.find(line), s = text.find("...sorted content library");
        EXPECT_TRUE(f != std::string::npos && s != std::string::npos && f < s) << c.what;
    }
}

TEST_F(Catalogue, SelectionFollowsItsEntry)
{
    conlib_filter();
    // Entry 4 (name key 90) ends last of eleven: selected again, scrolled there.
    conlib_state.selection = 0;
    int32_t entry = filtered[0];
    conlib_state.sortdir = -1;
    conlib_sort();
    EXPECT_EQ(filtered[conlib_state.selection], entry);
    EXPECT_FLOAT_EQ(conlib_state.scroll, (float)conlib_state.selection / 11.0f);
    // Dropped by the filter: no selection, no scroll.
    conlib_state.kindmask = 1 + 1 - (index[entry].flags & 1);
    conlib_filter();
    EXPECT_EQ(conlib_state.selection, -1);
    EXPECT_EQ(conlib_state.scroll, 0.0f);
    // An empty index: nothing shown, the selection cleared.
    std::vector<conlib_entry> none;
    install(none);
    conlib_state.selection = 3;
    testlog_capture log;
    conlib_filter();
    EXPECT_EQ(conlib_state.shown, 0);
    EXPECT_EQ(conlib_state.selection, -1);
    EXPECT_TRUE(log.contains("...filtered content library (0 of 0)"));
}

TEST_F(Catalogue, SelectionAtFiveOfTwentyScrollsAQuarter)
{
    std::vector<conlib_entry> twenty;
    for (uint32_t i = 0; i < 20; i++)
        twenty.push_back({i, 1, 0, 19 - i, 0, 1u << 6, 1});
    install(twenty);
    conlib_state.kindmask = 3;
    conlib_state.category = -1;
    conlib_state.tagselection = 0xFFFFF;
    conlib_state.ownerfilter = 0;
    conlib_state.sortmode = 5; // index order: entry 14 at position 14
    conlib_filter();
    conlib_state.selection = 14;
    conlib_state.sortmode = 0;
    conlib_state.sortdir = 1;
    conlib_sort();
    EXPECT_EQ(conlib_state.selection, 5);
    EXPECT_FLOAT_EQ(conlib_state.scroll, 0.25f);
}

// The order equals that of the catalogue's bubble sort on D-multiplied keys,
// written independently in python3, on random keys with many repeats.
TEST_F(Catalogue, OrderEqualsThePythonBubbleSort)
{
    std::mt19937 random(71);
    std::vector<conlib_entry> many;
    for (uint32_t i = 0; i < 1000; i++)
    {
        uint32_t owner = random() % 5, date = random() % 40, name = random() % 30 == 0 ? 0 : random() % 60;
        many.push_back({i, owner, date, name, 0, 1u << 6, 1});
    }
    install(many);
    conlib_state.kindmask = 3;
    conlib_state.category = -1;
    conlib_state.tagselection = 0xFFFFF;
    conlib_state.ownerfilter = 0;
    for (int mode = 0; mode < 3; mode++)
        for (int dir : {1, -1}) {
            std::string request = std::to_string(dir) + "\n";
            for (const conlib_entry &e : many)
                request += std::to_string(mode == 0 ? e.namekey : mode == 1 ? e.datekey : e.owner) + "\n";
            std::vector<std::string> answer = testchild_ask("online/bubblesort.py", request);
            ASSERT_EQ(answer.size(), 1000u) << mode << dir;
            conlib_state.sortmode = 5;
            conlib_filter(); // back to index order, as the python sort starts
            conlib_state.sortmode = mode;
            conlib_state.sortdir = dir;
            conlib_sort();
            for (int i = 0; i < 1000; i++)
                ASSERT_EQ(std::to_string(filtered[i]), answer[i]) << mode << " " << dir << " at " << i;
        }
}
