// Test helper: the library's tests' common ground: a per-user folder of
// their own, index bytes made from records, update packages from
// updatepkg.py, a fixture with the downloads, two workers and the host's
// stand-in that online_host points at, and one for the update's flow with
// its configuration in the per-user folder and its boxes answered.
#pragma once
#include "libserver.h"
#include "online/cachejob.h"
#include "online/conlib.h"
#include "online/update.h"
#include "online/upload.h"
#include "platform/seam.h"
#include "sys/config.h"
#include "sys/download.h"
#include "sys/frame.h"
#include "sys/main.h"
#include "sys/thread.h"
#include "sys/waits.h"
#include "testchild.h"
#include "testtemp.h"
#include "workerpool.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// A per-user folder of its own for the length of a test.
struct userfolder {
    fs::path path = testtemp_folder("conlibuser");
    char saved[sizeof(sys_userfolder)];
    userfolder()
    {
        memcpy(saved, sys_userfolder, sizeof(saved));
        snprintf(sys_userfolder, sizeof(sys_userfolder), "%s", path.c_str());
    }
    ~userfolder()
    {
        memcpy(sys_userfolder, saved, sizeof(saved));
        fs::remove_all(path);
    }
};

inline std::string indexbytes(const std::vector<conlib_entry> &entries, const std::string &extra = "")
{
    std::string bytes((const char *)entries.data(), entries.size() * sizeof(conlib_entry));
    return bytes + extra;
}

// n records with the magic, owner 7, raster kind, every tag.
inline std::vector<conlib_entry> records(int n)
{
    std::vector<conlib_entry> e;
    for (int i = 0; i < n; i++)
        e.push_back({i ? 0x100u + i : conlib_indexmagic, 7, (uint32_t)i, (uint32_t)(n - i), 0, 0xFFFFFu << 6, 1.0f});
    return e;
}

// Paths content as pathscontent.py packs the JSON description of its curves:
// the bytes, or "" when the packer failed.
inline std::string pathscontent(const std::string &json)
{
    const std::string in = testtemp_file("pathsq"), out = testtemp_file("pathsa");
    std::ofstream(in, std::ios::binary) << json;
    std::string bytes;
    if (testchild_run({"/usr/bin/python3", KERFMILL_TESTS_DIR "/online/pathscontent.py", in, out}, 60) == 0) {
        std::ifstream f(out, std::ios::binary);
        bytes.assign((std::istreambuf_iterator<char>(f)), {});
    }
    fs::remove(in);
    fs::remove(out);
    return bytes;
}

// The downloads, two workers started with the locks start-up makes first
// (they allocate and log beside the test), the library's start and the host
// pointed at the stand-in; a fixture calls start and stop around each test.
struct libhostrun {
    userfolder user;
    libserver server;
    char savedhost[sizeof(online_host)];

    void start()
    {
        for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        ASSERT_GT(server.port, 0);
        EXPECT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        sys_downloadinit();
        workerpool_start(2);
        conlib_init();
        memcpy(savedhost, online_host, sizeof(savedhost));
        snprintf(online_host, sizeof(online_host), "127.0.0.1:%d", server.port);
        sys_time = 1000.0;
    }
    void stop()
    {
        workerpool_stop();
        sys_downloadquit();
        curl_global_cleanup();
        memcpy(online_host, savedhost, sizeof(savedhost));
        conlib_quit();
    }
    // Pumps as the frame pass does, and takes previews as the open library
    // does, until no transfer is active and no index reply, preview decode
    // or update staging waits to be finished or taken.
    static bool pumpall()
    {
        return sys_waituntil(
                   [] {
                       sys_downloadpump();
                       conlib_takeindex();
                       conlib_takepreviews();
                       update_takestaging();
                       return sys_downloadactive == 0 && !conlib_indexparsing() && !conlib_previewsdecoding() &&
                              !update_stagingnow();
                   },
                   20.0, "libhostrun") == 1;
    }
    // Opens the library past the index's age and pumps its reply.
    void fetch()
    {
        sys_time = sys_time + conlib_indexmaxage;
        conlib_openlibrary();
        ASSERT_TRUE(pumpall());
    }
    std::string cached(const char *name) const { return filebytes(user.path / "lib" / name); }
    static std::string filebytes(const fs::path &path)
    {
        std::ifstream f(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), {});
    }
};

class LibraryHost : public ::testing::Test, public libhostrun {
protected:
    void SetUp() override { start(); }
    void TearDown() override { stop(); }
};

// A package received as the download's completion hands it over, and its
// staging's outcome taken as the frame takes it (bounded): 1 staged whole,
// 0 not (refused, or its job failed).
inline int32_t stagepackage(const std::string &bytes)
{
    if (!update_receivepackage((uint32_t)bytes.size(), (const uint8_t *)bytes.data()))
        return 0;
    int32_t taken = 0;
    EXPECT_EQ(sys_waituntil([&] { return (taken = update_takestaging()) != 0; }, 60.0, "stagepackage"), 1);
    return taken == 1;
}

// The bytes of one of updatepkg.py's packages ("good", ...).
inline std::string updatepackage(const char *name)
{
    std::string out = testtemp_file("updpkg");
    EXPECT_EQ(testchild_run({"/usr/bin/python3", KERFMILL_TESTS_DIR "/online/updatepkg.py", name, out}, 120), 0);
    std::string bytes = libhostrun::filebytes(out);
    fs::remove(out);
    fs::remove_all(out + ".expect");
    return bytes;
}

// The update's flow against the stand-in: no update under way, the
// configuration saved in the per-user folder, every box answered by the
// seam and logged with its text.
class UpdateHost : public LibraryHost {
protected:
    update_staterecord savedstate = update_state;
    int32_t savedmajor = cfg_geti(cfg_declinedmajor), savedminor = cfg_geti(cfg_declinedminor);
    char savedconfig[sizeof(sys_configpath)];

    void SetUp() override
    {
        LibraryHost::SetUp();
        update_state = {0, 0, 0, 0, -1};
        memcpy(savedconfig, sys_configpath, sizeof(savedconfig));
        snprintf(sys_configpath, sizeof(sys_configpath), "%s", (user.path / "config.dat").c_str());
    }
    void TearDown() override
    {
        memcpy(sys_configpath, savedconfig, sizeof(savedconfig));
        update_state = savedstate;
        cfg_seti(cfg_declinedmajor, savedmajor);
        cfg_seti(cfg_declinedminor, savedminor);
        answers("ok");
        LibraryHost::TearDown();
    }
    static void answers(const char *list)
    {
        setenv("KERFMILL_MSGBOX_ANSWERS", list, 1);
        plat_seamreset();
    }
};
