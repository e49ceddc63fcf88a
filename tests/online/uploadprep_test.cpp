// The upload's buffers: the info buffer against ImageMagick's reading of its
// JPEG, raster content normalised and shrunk below the cap (and refused, with
// nothing sent, when it cannot be encoded or never fits), paths content read
// back by an unpacker written from the layout tables, the request as the
// host's stand-in logs it, and what the host stored added back to the canvas.
#include "../project/undofixture.h"
#include "img/primal.h"
#include "libhost.h"
#include "online/uploadprep.h"
#include "project/layer.h"
#include "sys/mem.h"
#include "sys/waits.h"
#include "testchild.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace {

class UploadPrep : public UndoProject, public libhostrun {
protected:
    void SetUp() override
    {
        UndoProject::SetUp();
        start();
        // Drawn and saved now, so that a measured upload allocates nothing for it.
        conlib_ownerid();
    }
    void TearDown() override
    {
        stop();
        conlib_uploadquit();
        conlib_upload.slot = -1;
        conlib_upload.job.store(-1);
        uploadprep_cap = uploadprep_fieldcap;
        uploadprep_encode = primal_encode;
        UndoProject::TearDown();
    }

    static image *field(int w, int h, const std::function<float(int, int)> &value)
    {
        image *img = img_allocfloat("field", w, h);
        float *px = (float *)img->pixels;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                px[y * w + x] = value(x, y);
        return img;
    }
    // A smooth relief from low at the first pixel to high at the last.
    static image *relief(int w, int h, float low, float high)
    {
        return field(w, h, [=](int x, int y) {
            float u = (float)x / (float)(w - 1), v = (float)y / (float)(h - 1);
            return low + (high - low) * (u + v * v) * 0.5f;
        });
    }
    static int fieldlayer(image *img, float sizex, float sizez)
    {
        int slot = project_layeralloc(layer_raster);
        project_layer &l = project.layers[slot];
        l.data.img = img;
        l.size[0] = sizex;
        l.size[1] = sizex * (float)img->height / (float)img->width;
        l.size[2] = sizez;
        return slot;
    }
    // The Upload Layer dialog as a confirmed upload of the layer leaves it.
    static void dialog(int slot, int paths, int pw = 200, int ph = 150)
    {
        conlib_layuprecord &u = conlib_layup;
        u.layer = slot;
        u.flags = (uint32_t)paths;
        snprintf(u.name, sizeof(u.name), "%s", "Test Relief");
        snprintf(u.description, sizeof(u.description), "%s", "A relief for the tests.");
        img_free(u.preview);
        u.preview = img_alloc("preview", pw, ph, 3);
        for (int i = 0; i < pw * ph * 3; i++)
            u.preview->pixels[i] = (uint8_t)(i * 7 / 3);
        u.previewjob.store(-1);
        conlib_upload.namekey = conlib_namekey(u.name);
        conlib_upload.flags = (uint32_t)paths | 2u << 1 | 1u << 6;
    }
    static bool finished()
    {
        return sys_waituntil([] { return conlib_upload.job.load(std::memory_order_acquire) == -1; }, 300.0,
                             "uploadprep test") == 1;
    }
    static void release()
    {
        sys_free(conlib_upload.info);
        sys_free(conlib_upload.data);
        conlib_upload.info = conlib_upload.data = nullptr;
        conlib_upload.infosize = conlib_upload.datasize = 0;
    }
    static std::string bytes(const uint8_t *p, int32_t n) { return std::string((const char *)p, (size_t)n); }
    static uint32_t word(const uint8_t *p)
    {
        uint32_t w;
        memcpy(&w, p, 4);
        return w;
    }
    // The encoded field of the data buffer, read back.
    static image *readfield()
    {
        EXPECT_GE(conlib_upload.datasize, 4 + primal_headersize);
        EXPECT_EQ(word(conlib_upload.data), conlib_contentmagic);
        int32_t used = 0;
        image *img = primal_read(conlib_upload.data + 4, conlib_upload.datasize - 4, &used);
        EXPECT_EQ(used, conlib_upload.datasize - 4);
        return img;
    }
    static std::string tempfile(const std::string &bytes)
    {
        std::string path = testtemp_file("uploadprep");
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // The first line that a tool writes about the file.
    static std::string tool(std::vector<std::string> args)
    {
        std::string out = testtemp_file("uploadprepout");
        std::string line;
        if (testchild_run(args, 60, out) == 0) {
            std::ifstream f(out);
            std::getline(f, line);
        }
        remove(out.c_str());
        return line;
    }
};

uint8_t *failingencode(const image *, int32_t *size)
{
    *size = 0;
    return nullptr;
}

} // namespace

TEST_F(UploadPrep, InfoBufferHoldsThePreviewNameAndDescription)
{
    dialog(fieldlayer(relief(64, 48, 0.0f, 1.0f), 10.0f, 1.0f), 0);
    // Every byte arrives as typed, format characters and UTF-8 included.
    std::string name = "100% %s%n \"\xC3\xA9t\xC3\xA9\" \\";
    name += std::string(39 - name.size(), 'x');
    std::string description = "%d%%\t\xE2\x82\xAC ";
    description += std::string(349 - description.size(), 'y');
    snprintf(conlib_layup.name, sizeof(conlib_layup.name), "%s", name.c_str());
    snprintf(conlib_layup.description, sizeof(conlib_layup.description), "%s", description.c_str());
    ASSERT_EQ(conlib_prepareupload(), 1);
    ASSERT_TRUE(finished());
    const conlib_uploadrecord &r = conlib_upload;
    ASSERT_GT(r.previewsize, 0u);
    EXPECT_EQ(r.infosize, (int32_t)r.previewsize + 390);
    ASSERT_GE(r.infosize, (int32_t)r.previewsize);
    EXPECT_EQ(bytes(r.info + r.previewsize, r.infosize - (int32_t)r.previewsize),
              name + std::string(1, '\0') + description + std::string(1, '\0'));
    std::string jpeg = tempfile(bytes(r.info, (int32_t)r.previewsize));
    EXPECT_EQ(tool({"identify", "-format", "%m %w %h %Q", jpeg}), "JPEG 200 150 70");
    EXPECT_EQ(std::filesystem::file_size(jpeg), r.previewsize);
    remove(jpeg.c_str());
    EXPECT_TRUE(log.contains("JPG compressed preview 200x150x3=90000 to "));
    EXPECT_TRUE(log.contains("...finished preparing content upload ("));
    release();
    // 349 characters of two bytes each arrive whole.
    std::string wide;
    for (int i = 0; i < 349; i++)
        wide += "\xC3\xA9";
    snprintf(conlib_layup.description, sizeof(conlib_layup.description), "%s", wide.c_str());
    ASSERT_EQ(conlib_prepareupload(), 1);
    ASSERT_TRUE(finished());
    EXPECT_EQ(bytes(r.info + r.previewsize, r.infosize - (int32_t)r.previewsize),
              name + std::string(1, '\0') + wide + std::string(1, '\0'));
}

// Fields that fit go out at full size in one pass, normalised unless flat,
// with the proportion of size Z / size X times their range.
TEST_F(UploadPrep, RasterContentIsNormalisedWithItsProportion)
{
    const struct {
        const char *what;
        float low, high;
        float tolerance; // of a value read back
    } cases[] = {
        {"spanning 2..5", 2.0f, 5.0f, 0.02f},
        {"flat", 0.75f, 0.75f, 0.001f},
    };
    for (const auto &c : cases) {
        image *original = relief(96, 64, c.low, c.high);
        std::vector<float> values((float *)original->pixels, (float *)original->pixels + 96 * 64);
        int slot = fieldlayer(original, 10.0f, 2.0f);
        dialog(slot, 0);
        testlog_capture passes;
        ASSERT_EQ(conlib_prepareupload(), 1) << c.what;
        ASSERT_TRUE(finished()) << c.what;
        EXPECT_EQ(passes.count("layupgenbuffs: pass "), 1) << c.what;
        EXPECT_NEAR(conlib_upload.proportion, (c.high - c.low) * 2.0f / 10.0f, 1e-5) << c.what;
        image *back = readfield();
        ASSERT_NE(back, nullptr) << c.what;
        ASSERT_EQ(back->width, 96) << c.what;
        ASSERT_EQ(back->height, 64) << c.what;
        const float *px = (const float *)back->pixels;
        float range = c.high - c.low, worst = 0.0f;
        for (size_t i = 0; i < values.size(); i++) {
            float want = range > 0.0001f ? (values[i] - c.low) / range : values[i];
            worst = std::max(worst, std::fabs(px[i] - want));
        }
        EXPECT_LT(worst, c.tolerance) << c.what;
        img_free(back);
        release();
        project_layerfree(slot);
    }
}

TEST_F(UploadPrep, NoiseIsShrunkBelowTheCap)
{
    std::mt19937 random(72);
    std::uniform_real_distribution<float> noise(0.0f, 1.0f);
    dialog(fieldlayer(field(2048, 2048, [&](int, int) { return noise(random); }), 10.0f, 1.0f), 0);
    testlog_capture passes;
    ASSERT_EQ(conlib_prepareupload(), 1);
    ASSERT_TRUE(finished());
    // Noise does not fit at full size: the second pass shrinks it.
    EXPECT_GE(passes.count("layupgenbuffs: pass "), 2) << passes.text();
    ASSERT_GT(conlib_upload.datasize, 4);
    EXPECT_LT(conlib_upload.datasize - 4, uploadprep_fieldcap);
    image *back = readfield();
    ASSERT_NE(back, nullptr);
    EXPECT_LE(back->width, 2048);
    EXPECT_EQ(back->width, back->height);
    img_free(back);
}

// Each failure reports, sends nothing, frees every copy and still ends the
// preparation, so the dialog leaves "Preparing...".
TEST_F(UploadPrep, FailuresReportAndSendNothing)
{
    const struct {
        const char *what;
        int32_t cap;
        bool failencode, nopreview;
        float sizex;
        const char *detail;
        int passes;
    } cases[] = {
        {"encoding fails", uploadprep_fieldcap, true, false, 10.0f, "the field's encoding failed", 1},
        {"never fits", 10, false, false, 10.0f, "the field does not fit 10 bytes after 16 passes", 16},
        {"no preview", uploadprep_fieldcap, false, true, 10.0f, "the preview does not exist", 0},
        {"no width", uploadprep_fieldcap, false, false, 0.0f, "the layer has no width", 0},
    };
    for (const auto &c : cases) {
        int slot = fieldlayer(relief(64, 48, 0.0f, 1.0f), 10.0f, 1.0f);
        project.layers[slot].size[0] = c.sizex;
        dialog(slot, 0);
        if (c.nopreview) {
            img_free(conlib_layup.preview);
            conlib_layup.preview = nullptr;
        }
        uploadprep_cap = c.cap;
        uploadprep_encode = c.failencode ? failingencode : primal_encode;
        uint64_t before = sys_memused();
        testlog_capture report;
        int queued = conlib_prepareupload();
        EXPECT_EQ(queued, c.passes > 0) << c.what;
        ASSERT_TRUE(finished()) << c.what;
        EXPECT_TRUE(report.contains(c.detail)) << c.what << "\n" << report.text();
        EXPECT_TRUE(report.contains("[ ERROR ] ...content upload failed")) << c.what;
        EXPECT_EQ(report.count("layupgenbuffs: pass "), c.passes) << c.what;
        EXPECT_EQ(conlib_upload.infosize, 0) << c.what;
        EXPECT_EQ(conlib_upload.datasize, 0) << c.what;
        EXPECT_EQ(conlib_upload.info, nullptr) << c.what;
        EXPECT_EQ(conlib_upload.data, nullptr) << c.what;
        EXPECT_FALSE(conlib_uploadpending()) << c.what;
        EXPECT_EQ(sys_memused(), before) << c.what;
        project_layerfree(slot);
    }
    EXPECT_TRUE(server.requests().empty());
}

// Two curves of two and one knots: 36 + 2 x 24 + 3 x 20 bytes, read by an
// unpacker written from the layout tables. Points and both handles go by the
// point formula, coordinates beyond -1..1 clamp, z is dropped.
TEST_F(UploadPrep, PathsContentFollowsTheLayoutTables)
{
    path *p = path_new();
    const float knots[3][3][3] = {
        {{-1.0f, 0.0f, 0.7f}, {-1.5f, -0.5f, 0.7f}, {0.5f, 1.0f, 0.7f}},
        {{1.0f, -1.0f, -0.3f}, {2.0f, 0.0f, 0.0f}, {-3.0f, 0.25f, 0.0f}},
        {{0.5f, -0.5f, 0.1f}, {0.0f, 0.0f, 0.0f}, {1.0f, -1.0f, 0.0f}},
    };
    const int curveof[3] = {0, 0, 1};
    int curves[2] = {path_newcurve(p), path_newcurve(p)};
    for (int k = 0; k < 3; k++) {
        int n = path_prependknot(p, curves[curveof[k]], knots[k][0]);
        memcpy(p->knots[n].h1, knots[k][1], 12);
        memcpy(p->knots[n].h2, knots[k][2], 12);
    }
    p->curves[curves[1]].closed = 1;
    int slot = project_layeralloc(layer_paths);
    project.layers[slot].data.pth = p;
    const float size[3] = {8.0f, 2.0f, 1.0f};
    memcpy(project.layers[slot].size, size, sizeof(size));
    dialog(slot, 1, 300, 75);
    ASSERT_EQ(conlib_prepareupload(), 1);
    ASSERT_TRUE(finished());
    EXPECT_EQ(conlib_upload.datasize, 144);
    EXPECT_FLOAT_EQ(conlib_upload.proportion, 0.25f);
    std::string png = tempfile(bytes(conlib_upload.info, (int32_t)conlib_upload.previewsize));
    EXPECT_EQ(tool({"identify", "-format", "%m %w %h", png}), "PNG 300 75");
    remove(png.c_str());

    std::vector<double> got =
        testchild_asknumbers("online/pathscontent.py", bytes(conlib_upload.data, conlib_upload.datasize));
    // Size check, magic, chead, ctail, cidx, csz, cnum, kidx, ksz, knum.
    ASSERT_GE(got.size(), 10u);
    EXPECT_EQ(got[0], 1.0);
    EXPECT_EQ(got[1], (double)0x5A17B4D2);
    EXPECT_EQ(got[2], 1.0);
    EXPECT_EQ(got[3], 0.0);
    EXPECT_EQ(got[5], 2.0);
    EXPECT_EQ(got[6], 2.0);
    EXPECT_EQ(got[8], 3.0);
    EXPECT_EQ(got[9], 3.0);
    const std::vector<double> rest = {
        // head, tail, older, newer, 0, closed
        1, 0, -1, 1, 0, 0, //
        2, 2, 0, -1, 0, 1,
        // x, y, incoming x, y, outgoing x, y, link to the tail, to the head
        0, 32768, 0, 16384, 49151, 65535, -1, 1, //
        65535, 0, 65535, 32768, 0, 40959, 0, -1, //
        49151, 16384, 32768, 32768, 65535, 0, -1, -1};
    ASSERT_EQ(got.size(), 10 + rest.size());
    for (size_t i = 0; i < rest.size(); i++)
        EXPECT_EQ(got[10 + i], rest[i]) << "number " << 10 + i;
}

// The request as the host sees it: one POST of the two buffers, byte for
// byte, with five eight-digit fields; both buffers freed.
TEST_F(UploadPrep, RequestCarriesBothBuffersAndFiveFields)
{
    dialog(fieldlayer(relief(64, 48, 1.0f, 3.0f), 10.0f, 2.0f), 0);
    uint64_t before = sys_memused();
    ASSERT_EQ(conlib_prepareupload(), 1);
    ASSERT_TRUE(finished());
    ASSERT_TRUE(conlib_uploadpending());
    const std::string info = tempfile(bytes(conlib_upload.info, conlib_upload.infosize));
    const std::string data = tempfile(bytes(conlib_upload.data, conlib_upload.datasize));
    const int32_t infosize = conlib_upload.infosize, datasize = conlib_upload.datasize;
    uint32_t proportion;
    memcpy(&proportion, &conlib_upload.proportion, 4);
    char query[64];
    snprintf(query, sizeof(query), "%08X%08X%08X%08X%08X", conlib_upload.namekey, conlib_upload.previewsize,
             conlib_upload.flags, proportion, conlib_ownerid());
    sys_upload();
    ASSERT_NE(conlib_upload.slot, -1);
    ASSERT_TRUE(pumpall());
    EXPECT_EQ(conlib_upload.slot, -1);
    std::vector<std::string> lines = server.requests();
    ASSERT_EQ(lines.size(), 1u);
    const std::string &l = lines[0];
    EXPECT_NE(l.find("\"method\": \"POST\", \"path\": \"Kerfmill/lib_upload.php\""), std::string::npos) << l;
    EXPECT_NE(l.find(std::string("\"query\": \"") + query + "\""), std::string::npos) << l;
    const struct {
        const char *name;
        const std::string &file;
        int32_t size;
    } parts[] = {{"info", info, infosize}, {"data", data, datasize}};
    std::string expected = "\"parts\": [";
    for (const auto &p : parts) {
        std::string sum = tool({"sha256sum", p.file});
        expected += std::string(p.name[0] == 'i' ? "" : ", ") + "{\"name\": \"" + p.name + "\", \"filename\": \"" +
                    p.name + "\", \"size\": " + std::to_string(p.size) + ", \"sha256\": \"" + sum.substr(0, 64) +
                    "\"}";
        remove(p.file.c_str());
    }
    EXPECT_NE(l.find(expected + "]"), std::string::npos) << l << "\n" << expected;
    EXPECT_EQ(conlib_upload.info, nullptr);
    EXPECT_EQ(conlib_upload.data, nullptr);
    EXPECT_EQ(sys_memused(), before);
}

// What the host stored, listed in its index and added back through "Add to
// Canvas": the same relief (height times size Z over size X, up to its
// lowest point) within the primal encoding's step, or the same knots within
// two quantisation steps.
TEST_F(UploadPrep, WhatTheHostStoredComesBackAsTheLayer)
{
    for (int paths = 0; paths <= 1; paths++) {
        server.faults(R"({"Kerfmill/lib_upload.php": {"addupload": true}})");
        fs::remove(server.root / "Kerfmill" / "lib" / "index.dat");
        fs::remove(user.path / "lib" / "00000001.dat");
        int slot;
        if (paths) {
            slot = pathslayer(2, 0.1f);
            const float size[3] = {6.0f, 4.0f, 1.0f};
            memcpy(project.layers[slot].size, size, sizeof(size));
        } else {
            slot = fieldlayer(relief(96, 64, 2.0f, 5.0f), 10.0f, 2.0f);
        }
        dialog(slot, paths);
        ASSERT_EQ(conlib_prepareupload(), 1);
        ASSERT_TRUE(finished());
        sys_upload();
        ASSERT_TRUE(pumpall());
        // The stand-in lists the upload as entry 1 of a new index, with the
        // query's fields, and serves its parts.
        fetch();
        ASSERT_EQ(conlib_state.count, 2u);
        const conlib_entry &entry = conlib_state.index[1];
        EXPECT_EQ(entry.owner, conlib_ownerid());
        EXPECT_EQ(entry.flags & 1, (uint32_t)paths);
        conlib_addtocanvas(1);
        ASSERT_TRUE(pumpall());
        int added = -1;
        for (int i = 0; i < project_maxlayers; i++)
            if (i != slot && project.layers[i].type != layer_free)
                added = i;
        ASSERT_NE(added, -1) << paths;
        const project_layer &a = project.layers[added], &o = project.layers[slot];
        if (paths) {
            ASSERT_EQ(a.type, layer_paths);
            EXPECT_FLOAT_EQ(a.aspect, 4.0f / 6.0f);
            const path *p = o.data.pth, *q = a.data.pth;
            ASSERT_EQ(q->knum, p->knum);
            // Both walked from the oldest curve and each from its tail.
            std::vector<const knot *> pk, qk;
            for (auto [from, out] : {std::pair{p, &pk}, std::pair{q, &qk}})
                for (int c = from->ctail; c != -1; c = from->curves[c].next)
                    for (int k = from->curves[c].tail; k != -1; k = from->knots[k].next)
                        out->push_back(&from->knots[k]);
            ASSERT_EQ(pk.size(), qk.size());
            for (size_t k = 0; k < pk.size(); k++)
                for (int i = 0; i < 2; i++) {
                    EXPECT_NEAR(qk[k]->pos[i], pk[k]->pos[i], 2.0 / 65535) << k;
                    EXPECT_NEAR(qk[k]->h1[i], pk[k]->h1[i], 2.0 / 65535) << k;
                    EXPECT_NEAR(qk[k]->h2[i], pk[k]->h2[i], 2.0 / 65535) << k;
                }
        } else {
            ASSERT_EQ(a.type, layer_raster);
            const image *f = o.data.img, *g = a.data.img;
            ASSERT_EQ(g->width, f->width);
            ASSERT_EQ(g->height, f->height);
            const float *fv = (const float *)f->pixels, *gv = (const float *)g->pixels;
            const int n = f->width * f->height;
            float low = *std::min_element(fv, fv + n), high = *std::max_element(fv, fv + n);
            // One delta step of the encoding, 1/31 of a block's span, at most.
            float bound = (high - low) * o.size[2] / o.size[0] / 31.0f, worst = 0.0f;
            for (int i = 0; i < n; i++) {
                float want = (fv[i] - low) * o.size[2] / o.size[0];
                worst = std::max(worst, std::fabs(gv[i] * a.size[2] / a.size[0] - want));
            }
            EXPECT_LT(worst, bound);
        }
        project_layerfree(added);
        project_layerfree(slot);
    }
}
