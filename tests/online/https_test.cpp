// The update over HTTPS against the host's stand-in on 127.0.0.1, with an
// authority and certificates that openssl makes for the test: a package
// comes only from a host whose certificate that authority signed for its
// name, and a redirect to plain http is not followed. The addresses the
// program forms from its built-in host are https.
#include "libhost.h"
#include "online/transfer.h"
#include "testlog.h"

#include <gtest/gtest.h>

namespace {

// Two authorities and three server certificates, made once for the suite.
struct tlsfiles {
    // Scratch folder for every key and certificate; the destructor removes it with all its files.
    fs::path dir = testtemp_folder("tls");
    // Stays true only while every openssl run exits with 0; once it is false, the && skips the
    // openssl runs after it.
    bool made = true;

    std::string at(const char *name) const { return (dir / name).string(); }
    // Makes a self-signed authority with an unencrypted P-256 key, valid for two days, as name.key
    // and name.pem.
    void authority(const char *name)
    {
        made = made && testchild_run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                      "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", at(name) + ".key", "-out",
                                      at(name) + ".pem", "-days", "2", "-subj", "/CN=Kerfmill Test Authority"},
                                     60) == 0;
    }
    // Makes a server certificate and key signed by the authority named ca, with the subject and
    // subjectAltName given.
    void server(const char *name, const char *ca, const char *subject, const char *alt)
    {
        made = made && testchild_run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                      "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", at(name) + ".key", "-out",
                                      at(name) + ".pem", "-days", "2", "-subj", subject, "-CA", at(ca) + ".pem",
                                      "-CAkey", at(ca) + ".key", "-addext", alt},
                                     60) == 0;
    }
    tlsfiles()
    {
        authority("ca");
        authority("otherca");
        server("good", "ca", "/CN=127.0.0.1", "subjectAltName=IP:127.0.0.1");
        server("wrongname", "ca", "/CN=elsewhere.example", "subjectAltName=DNS:elsewhere.example");
        server("foreign", "otherca", "/CN=127.0.0.1", "subjectAltName=IP:127.0.0.1");
    }
    ~tlsfiles() { fs::remove_all(dir); }
};

class UpdateOverHttps : public UpdateHost {
protected:
    // Shared by every test in the suite: SetUpTestSuite creates it before any SetUp reads it, and
    // TearDownTestSuite deletes it, which removes the folder.
    static inline tlsfiles *tls = nullptr;

    static void SetUpTestSuite() { tls = new tlsfiles; }
    static void TearDownTestSuite()
    {
        delete tls;
        tls = nullptr;
    }
    void SetUp() override
    {
        UpdateHost::SetUp();
        // Every test stops here if any certificate could not be made.
        ASSERT_TRUE(tls->made);
        // Gives the downloads ca.pem as their authority file; TearDown empties the name again.
        snprintf(sys_downloadcafile, sizeof(sys_downloadcafile), "%s", tls->at("ca.pem").c_str());
        answers("yes,ok,ok,ok");
    }
    void TearDown() override
    {
        sys_downloadcafile[0] = 0;
        UpdateHost::TearDown();
    }
};

} // namespace

TEST_F(UpdateOverHttps, OnlyAVerifiedHostStagesThePackage)
{
    const std::string package = updatepackage("good");
    // The plain host a redirect points at serves the package too.
    server.put("Kerfmill/x64package.cpk", package);
    const std::string plain = "http://127.0.0.1:" + std::to_string(server.port) + "/Kerfmill/x64package.cpk";
    struct Case {
        const char *what;
        const char *cert;
        std::string fault; // of the package's path
        bool staged;
    };
    const Case cases[] = {
        {"verified", "good", "{}", true},
        {"another authority", "foreign", "{}", false},
        {"another host name", "wrongname", "{}", false},
        {"redirect to http", "good", R"({"status": 302, "location": ")" + plain + "\"}", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        libserver secure(60, tls->at(c.cert) + ".pem", tls->at(c.cert) + ".key");
        ASSERT_GT(secure.port, 0);
        secure.put("Kerfmill/x64version.php", "'99 0' \"Update Available\" \"Changes...\"");
        secure.put("Kerfmill/x64package.cpk", package);
        secure.faults("{\"Kerfmill/x64package.cpk\": " + c.fault + "}");
        snprintf(online_host, sizeof(online_host), "https://127.0.0.1:%d", secure.port);
        // Cleared so that downloaded reflects this row alone.
        update_state = {0, 0, 0, 0, -1};
        testlog_capture log;
        update_check(1);
        ASSERT_TRUE(pumpall());
        // A staged package gives downloaded 1 plus updater.exe and list.tmp in the per-user
        // folder; each refused row gives none of the three.
        EXPECT_EQ(update_state.downloaded, c.staged ? 1 : 0);
        EXPECT_EQ(fs::exists(user.path / "updater.exe"), c.staged);
        EXPECT_EQ(fs::exists(user.path / "list.tmp"), c.staged);
        EXPECT_EQ(server.count("x64package.cpk"), 0);
        EXPECT_EQ(log.contains("...downloaded x64package.cpk"), c.staged) << log.text();
        // Removed so that the next row starts without them.
        fs::remove(user.path / "updater.exe");
        fs::remove(user.path / "list.tmp");
    }
}

// The built-in host and the configuration's default go over https; plain
// http is formed only for a host on this machine.
TEST(OnlineAddresses, HttpsUnlessTheHostIsThisMachine)
{
    // online_host is restored from this copy at the end.
    char saved[sizeof(online_host)];
    memcpy(saved, online_host, sizeof(saved));
    // The configuration's default host is read as a C string at offset cfg_onlinehost in
    // cfg_defaults.
    const std::string builtin = online_host, configured = (const char *)cfg_defaults + cfg_onlinehost;
    struct Case {
        std::string host;
        const char *url;
    };
    const Case cases[] = {
        {builtin, nullptr},
        {configured, nullptr},
        {"127.0.0.1:8123", "http://127.0.0.1:8123/Kerfmill/x"},
        {"localhost", "http://localhost/Kerfmill/x"},
        {"[::1]:80", "http://[::1]:80/Kerfmill/x"},
        {"https://127.0.0.1:5", "https://127.0.0.1:5/Kerfmill/x"},
        {"127.0.0.1.example.com", "https://127.0.0.1.example.com/Kerfmill/x"},
        {"10.0.0.1:80", "https://10.0.0.1:80/Kerfmill/x"},
    };
    for (const Case &c : cases) {
        snprintf(online_host, sizeof(online_host), "%s", c.host.c_str());
        char url[256];
        // online_url returns 1 when it forms the address in the buffer.
        ASSERT_EQ(online_url(url, sizeof(url), "Kerfmill/x"), 1) << c.host;
        if (c.url)
            EXPECT_STREQ(url, c.url) << c.host;
        else
            EXPECT_EQ(std::string(url), "https://" + c.host + "/Kerfmill/x");
    }
    // These checks ensure that the first two rows did not pass with an empty host.
    EXPECT_FALSE(builtin.empty());
    EXPECT_FALSE(configured.empty());
    memcpy(online_host, saved, sizeof(saved));
}
