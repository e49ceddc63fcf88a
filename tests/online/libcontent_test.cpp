// "Add to Canvas" against the host's stand-in: raster content (the
// program's own primal encoding behind the content magic) and paths content
// (packed by pathscontent.py) become a layer named by the entry's record
// with the entry's proportion, and stay cached;
// wrong magic, empty and cut replies add no layer; a cached file with a bad
// magic is asked for again; a full layer table keeps the file.
#include "../project/undofixture.h"
#include "img/primal.h"
#include "libhost.h"
#include "testlog.h"

#include <gtest/gtest.h>

namespace {

class LibraryContent : public UndoProject, public libhostrun {
protected:
    std::string content;

    void SetUp() override
    {
        UndoProject::SetUp();
        start();
        image *field = img_allocfloat("field", 8, 6);
        float *px = (float *)field->pixels;
        for (int i = 0; i < 48; i++)
            px[i] = (float)(i % 7) / 7.0f;
        int32_t size = 0;
        uint8_t *payload = primal_encode(field, &size);
        img_free(field);
        ASSERT_NE(payload, nullptr);
        content.assign((const char *)&conlib_contentmagic, 4);
        content.append((const char *)payload, (size_t)size);
        sys_free(payload);
        // Entry 1: raster content of proportion 0.25, its record ready and named.
        std::vector<conlib_entry> e = records(1);
        e.push_back({255, 7, 1, 0, 10, 1u << 6, 0.25f});
        server.put("Kerfmill/lib/index.dat", indexbytes(e));
        fetch();
        conlib_cacherecord &r = conlib_state.cache[5];
        r.entry = 1;
        r.name = sys_strdup("Relief");
        r.status.store(0);
        conlib_state.slotmap[1] = 5;
    }
    void TearDown() override
    {
        stop();
        UndoProject::TearDown();
    }
    int layers() const
    {
        int n = 0;
        for (const project_layer &l : project.layers)
            n += l.type != layer_free;
        return n;
    }
    // Add to Canvas for entry 1, with its download pumped.
    void add()
    {
        conlib_addtocanvas(1);
        ASSERT_TRUE(pumpall());
        EXPECT_EQ(conlib_state.marker, -1);
    }
};

} // namespace

TEST_F(LibraryContent, RasterContentMakesANamedLayerAndIsCached)
{
    server.put("Kerfmill/lib/000000FF.dat", content);
    add();
    ASSERT_EQ(layers(), 1);
    const project_layer &l = project.layers[0];
    EXPECT_EQ(l.type, layer_raster);
    EXPECT_STREQ(l.name, "Relief");
    EXPECT_FLOAT_EQ(l.size[2], 0.25f * l.size[0]);
    EXPECT_EQ(cached("000000FF.dat"), content);
    // The cached file serves the next one: no second request.
    add();
    EXPECT_EQ(layers(), 2);
    EXPECT_EQ(server.count("\"path\": \"Kerfmill/lib/000000FF.dat\""), 1);
}

TEST_F(LibraryContent, BadRepliesAddNoLayer)
{
    const struct {
        const char *what;
        std::string reply;
        const char *error;
    } cases[] = {
        {"letters", "ABCD", "appears to be corrupted. This could mean there is an issue with our server or your "
                            "internet connection. We apologize for the inconvenience. Please try again later.\n\n( "
                            "ERROR:44434241 )"},
        {"empty", "", "Data download failed for content ID:000000FF. This could mean there is an issue with our "
                      "server or your internet connection. We apologize for the inconvenience. Please try again "
                      "later.\n\n( ERROR:00000000 )"},
        {"two bytes", "AB", "( ERROR:00000000 )"},
    };
    for (const auto &c : cases) {
        server.put("Kerfmill/lib/000000FF.dat", c.reply);
        testlog_capture log;
        add();
        EXPECT_TRUE(log.contains(c.error)) << c.what;
        EXPECT_EQ(layers(), 0) << c.what;
        EXPECT_FALSE(fs::exists(user.path / "lib" / "000000FF.dat")) << c.what;
    }
}

TEST_F(LibraryContent, EveryTruncationAddsNoLayer)
{
    for (size_t n = 4; n < content.size(); n += 4) {
        server.put("Kerfmill/lib/000000FF.dat", content.substr(0, n));
        add();
        EXPECT_EQ(layers(), 0) << n;
        fs::remove(user.path / "lib" / "000000FF.dat");
    }
}

TEST_F(LibraryContent, CachedFileWithABadMagicIsAskedForAgain)
{
    std::ofstream(user.path / "lib" / "000000FF.dat", std::ios::binary) << "XXXX" << content.substr(4);
    server.put("Kerfmill/lib/000000FF.dat", content);
    testlog_capture log;
    add();
    EXPECT_TRUE(log.contains("!!! cached layer data invalid, requesting from server..."));
    EXPECT_EQ(server.count("\"path\": \"Kerfmill/lib/000000FF.dat\""), 1);
    EXPECT_EQ(layers(), 1);
}

TEST_F(LibraryContent, FullLayerTableKeepsTheFile)
{
    for (int i = 0; i < project_maxlayers; i++)
        ASSERT_GE(project_layeralloc(layer_raster), 0);
    server.put("Kerfmill/lib/000000FF.dat", content);
    testlog_capture log;
    add();
    EXPECT_TRUE(log.contains("!!! failed to create layer reading content data !!!"));
    EXPECT_EQ(cached("000000FF.dat"), content);
}

// Paths content packed by a packer written from the layout tables becomes a
// paths-layer of the entry's proportion with the packed knots.
TEST_F(LibraryContent, PathsContentMakesAPathsLayer)
{
    // The reader drops a curve of one knot: two knots each.
    const std::string curves = R"({"curves": [
        {"closed": 0, "knots": [[-0.5, -0.25, -0.5, -0.25, -0.25, 0.0], [0.5, 0.25, 0.25, 0.0, 0.5, 0.25]]},
        {"closed": 0, "knots": [[0.0, 0.5, -0.1, 0.4, 0.1, 0.4], [0.3, -0.5, 0.3, -0.4, 0.2, -0.45]]}]})";
    const float want[4][6] = {{-0.5f, -0.25f, -0.5f, -0.25f, -0.25f, 0.0f},
                              {0.5f, 0.25f, 0.25f, 0.0f, 0.5f, 0.25f},
                              {0.0f, 0.5f, -0.1f, 0.4f, 0.1f, 0.4f},
                              {0.3f, -0.5f, 0.3f, -0.4f, 0.2f, -0.45f}};
    std::string bytes = pathscontent(curves);
    ASSERT_EQ(bytes.size(), 36u + 2 * 24 + 4 * 20);
    conlib_state.index[1].flags = 1u | 1u << 6;
    conlib_state.index[1].proportion = 0.5f;
    server.put("Kerfmill/lib/000000FF.dat", bytes);
    add();
    ASSERT_EQ(layers(), 1);
    const project_layer &l = project.layers[0];
    ASSERT_EQ(l.type, layer_paths);
    EXPECT_STREQ(l.name, "Relief");
    EXPECT_FLOAT_EQ(l.aspect, 0.5f);
    const path *p = l.data.pth;
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->cnum, 2);
    ASSERT_EQ(p->knum, 4);
    int k = 0;
    for (int c = p->ctail; c != -1; c = p->curves[c].next)
        for (int n = p->curves[c].tail; n != -1 && k < 4; n = p->knots[n].next, k++) {
            const knot &q = p->knots[n];
            const float got[6] = {q.pos[0], q.pos[1], q.h1[0], q.h1[1], q.h2[0], q.h2[1]};
            for (int i = 0; i < 6; i++)
                EXPECT_NEAR(got[i], want[k][i], 2.0 / 65535) << "knot " << k << " value " << i;
        }
    EXPECT_EQ(k, 4);
}

// Raster content whose payload holds nothing of what its header declares, and
// entries whose proportion is not a finite positive number, add no layer:
// either would reach the project and be saved with it.
TEST_F(LibraryContent, HostileContentAndProportionsAddNoLayer)
{
    auto le = [](uint32_t v, int bytes) {
        std::string s;
        for (int i = 0; i < bytes; i++)
            s += (char)(v >> (8 * i));
        return s;
    };
    const std::string magic = content.substr(0, 4);
    const float nan = std::nanf(""), inf = INFINITY;
    struct Case {
        const char *what;
        std::string reply;
        float proportion;
    };
    const Case cases[] = {
        {"newer version, no stream", magic + le(primal_version + 1, 2) + le(256, 2) + le(256, 2) + le(0, 4), 0.25f},
        {"old version, empty stream", magic + le(0, 2) + le(8, 2) + le(6, 2) + le(0, 4), 0.25f},
        {"not a number", content, nan},
        {"infinite", content, inf},
        {"below zero", content, -inf},
        {"zero", content, 0.0f},
        {"negative", content, -0.25f},
        // Finite, but a layer of infinite or 8e30 depth, or of none.
        {"huge", content, 1e38f},
        {"very large", content, 1e30f},
        {"tiny", content, 1e-30f},
    };
    for (const Case &c : cases) {
        server.put("Kerfmill/lib/000000FF.dat", c.reply);
        conlib_state.index[1].proportion = c.proportion;
        testlog_capture log;
        add();
        EXPECT_EQ(layers(), 0) << c.what;
        EXPECT_FALSE(log.contains("...added layer")) << c.what;
        fs::remove(user.path / "lib" / "000000FF.dat");
    }
}

// Content refused for its proportion tells the user why in one box, whether
// it was downloaded or found in the cache; a cached file is not asked for
// again, as the server would send the same entry back.
TEST_F(LibraryContent, AProportionRefusedIsToldInOneBox)
{
    const float proportions[] = {std::nanf(""), 0.0f, 1e30f, 1e-30f};
    const std::string request = "\"path\": \"Kerfmill/lib/000000FF.dat\"";
    server.put("Kerfmill/lib/000000FF.dat", content);
    for (float proportion : proportions)
        for (bool cachedfile : {false, true}) {
            conlib_state.index[1].proportion = proportion;
            fs::remove(user.path / "lib" / "000000FF.dat");
            if (cachedfile)
                std::ofstream(user.path / "lib" / "000000FF.dat", std::ios::binary) << content;
            const int asked = server.count(request);
            testlog_capture log;
            add();
            const std::string what = std::to_string(proportion) + (cachedfile ? " cached" : " downloaded");
            EXPECT_EQ(layers(), 0) << what;
            EXPECT_EQ(log.count("msgbox seam: \"Content Library\""), 1) << what;
            EXPECT_TRUE(log.contains("cannot be added to the canvas: its depth is")) << what;
            EXPECT_EQ(server.count(request) - asked, cachedfile ? 0 : 1) << what;
        }
}
