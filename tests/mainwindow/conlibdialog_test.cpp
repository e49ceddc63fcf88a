// Dialogs 29 and 30, headless: each browser control changes its setting and
// rebuilds or reorders the list, rows show the decoded name key while
// loading and "*%s*" when selected, the empty list says so; the upload's
// name folding, checks in order, name keys, its states and the button that
// queues the buffer job.
#include "mainwindowfixture.h"
#include "testlog.h"
#include "testtemp.h"

#include "img/image.h"
#include "mainwindow/conlibdialog.h"
#include "online/conlib.h"
#include "online/upload.h"
#include "sys/config.h"
#include "sys/download.h"
#include "sys/frame.h"
#include "sys/log.h"
#include "sys/main.h"
#include "sys/waits.h"
#include "workerpool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

class LibraryBrowser : public MainWindow {
public:
    std::vector<conlib_entry> index;
    std::vector<int32_t> slotmap, filtered;
    std::string folder = testtemp_folder("conlibdialog");
    int32_t savedowner = 0;

    void SetUp() override
    {
        MainWindow::SetUp();
        char saved[sizeof(sys_userfolder)];
        memcpy(saved, sys_userfolder, sizeof(saved));
        snprintf(sys_userfolder, sizeof(sys_userfolder), "%s", folder.c_str());
        conlib_init();
        memcpy(sys_userfolder, saved, sizeof(saved));
        // Six entries, names "E0".."E5" by key, the newest date first; every
        // preview file missing and every download refused: rows stay loading.
        for (uint32_t i = 0; i < 6; i++)
            index.push_back({0x100 + i, 7, 10 - i, conlib_namekey(("E" + std::to_string(i)).c_str()), 10,
                             (i & 1) | (i % 3) << 1 | (1u + (i & 1)) << 6, 1.0f});
        slotmap.assign(6, -1);
        filtered.assign(6, -1);
        conlib_state.index = index.data();
        conlib_state.indexsize = (int32_t)(6 * sizeof(conlib_entry));
        conlib_state.count = 6;
        conlib_state.slotmap = slotmap.data();
        conlib_state.filtered = filtered.data();
        conlib_state.indextime = (float)sys_time;
        conlib_state.selection = -1;
        savedowner = cfg_geti(cfg_ownerid);
        cfg_seti(cfg_ownerid, 7);
        conlib_filter();
        conlibdialog_state = {0, 0, -2, {}};
        sys_drawable[1] = 1200; // the dialog with an open category list
        gui_setdialog(29);
        harness_frames(2);
    }
    void TearDown() override
    {
        gui_setdialog(0);
        conlib_state.index = nullptr;
        conlib_state.slotmap = conlib_state.filtered = nullptr;
        conlib_state.count = 0;
        conlib_state.shown = 0;
        cfg_seti(cfg_ownerid, savedowner);
        std::filesystem::remove_all(folder);
        MainWindow::TearDown();
    }
    std::vector<int32_t> shown() const { return {filtered.begin(), filtered.begin() + conlib_state.shown}; }
    static bool startsdrawn(const std::string &start)
    {
        for (const auto &t : harness_rec.texts)
            if (t.text.rfind(start, 0) == 0)
                return true;
        return false;
    }
    static bool drawn(const std::string &text)
    {
        for (const auto &t : harness_rec.texts)
            if (t.text == text)
                return true;
        return false;
    }
};

} // namespace

TEST_F(LibraryBrowser, ControlsChangeTheirSettingAndTheList)
{
    using list = std::vector<int32_t>;
    struct Case {
        std::vector<const char *> clicks;
        const char *logged; // the rebuild the last click causes
        list expect;
    };
    const Case cases[] = {
        {{"conlib_raster"}, "...filtered content library (3 of 6)", {1, 3, 5}},
        {{"conlib_raster"}, "...filtered content library (6 of 6)", {0, 1, 2, 3, 4, 5}},
        {{"conlib_paths"}, "...filtered content library (3 of 6)", {0, 2, 4}},
        {{"conlib_paths", "conlib_category", "conlib_category01"}, "...filtered content library (2 of 6)", {1, 4}},
        {{"conlib_allcategories"}, "...filtered content library (6 of 6)", {0, 1, 2, 3, 4, 5}},
        {{"conlib_tags", "conlib_notags"}, "...filtered content library (0 of 6)", {}},
        {{"conlib_tag01"}, "...filtered content library (3 of 6)", {1, 3, 5}},
        {{"conlib_alltags", "conlib_match"}, "...filtered content library (0 of 6)", {}},
        {{"conlib_match"}, "...filtered content library (6 of 6)", {0, 1, 2, 3, 4, 5}},
        {{"conlib_name"}, "...sorted content library", {5, 4, 3, 2, 1, 0}},
        {{"conlib_name"}, "...sorted content library", {0, 1, 2, 3, 4, 5}},
        {{"conlib_date"}, "...sorted content library", {5, 4, 3, 2, 1, 0}},
        {{"conlib_mine"}, "...filtered content library (6 of 6)", {5, 4, 3, 2, 1, 0}},
    };
    for (const Case &c : cases) {
        testlog_capture log;
        for (const char *name : c.clicks) {
            ASSERT_TRUE(harness_click(name)) << name;
            harness_frame(); // an opened list is drawn the frame after
        }
        EXPECT_TRUE(log.contains(c.logged)) << c.clicks.back();
        EXPECT_EQ(shown(), c.expect) << c.clicks.back();
    }
    EXPECT_EQ(conlib_state.ownerfilter, 7u);
    EXPECT_EQ(conlib_state.sortmode, 1);
}

TEST_F(LibraryBrowser, RowsShowKeysWhileLoadingAndTheSelection)
{
    harness_frame();
    // Every preview request is refused (no download layer): the rows keep
    // their loading text, the five characters of the name key.
    bool loading = false;
    for (const auto &t : harness_rec.texts)
        loading |= t.text.rfind(" E0   ... ", 0) == 0;
    EXPECT_TRUE(loading);
    EXPECT_TRUE(drawn("6 / 6"));
    ASSERT_TRUE(harness_click("conlib_row02"));
    EXPECT_EQ(conlib_state.selection, 2);
    harness_frame();
    bool starred = false;
    for (const auto &t : harness_rec.texts)
        starred |= t.text.rfind("*E2   ... ", 0) == 0;
    EXPECT_TRUE(starred);
    conlib_state.tagselection = 0;
    conlib_filter();
    harness_frame();
    EXPECT_TRUE(drawn("( No Matches Found )"));
    EXPECT_TRUE(drawn("0 / 6"));
}

// An empty list says why it is empty: a filter that matches nothing, or an
// index that could not be fetched (then no filter is to blame).
TEST_F(LibraryBrowser, EmptyListSaysWhetherTheLibraryCouldNotBeLoaded)
{
    struct Case {
        uint32_t count;
        int32_t failed;
        const char *says;
    };
    const Case cases[] = {
        {6, 0, "( No Matches Found )"},
        {0, 0, "( No Matches Found )"},
        {0, 1, "( The Content Library could not be loaded )"},
    };
    for (const Case &c : cases) {
        conlib_state.tagselection = 0;
        conlib_state.count = c.count;
        conlib_state.indexfailed = c.failed;
        conlib_filter();
        harness_frame();
        EXPECT_TRUE(drawn(c.says)) << c.count << " " << c.failed;
        EXPECT_EQ(drawn("( No Matches Found )"), c.failed == 0) << c.count << " " << c.failed;
    }
    conlib_state.indexfailed = 0;
}

TEST(UploadName, FoldingAndKeys)
{
    const struct {
        const char *in, *out;
    } folds[] = {{"  a \t  b  ", "a b "}, {"abc", "abc"}, {"\t\t", ""}, {"a\tb", "a b"}};
    for (const auto &f : folds) {
        char buffer[64];
        snprintf(buffer, sizeof(buffer), "%s", f.in);
        conlibdialog_foldname(buffer);
        EXPECT_STREQ(buffer, f.out) << f.in;
    }
    const struct {
        const char *name;
        uint32_t key;
    } keys[] = {{"Hello World", 0xA25B2CBC}, {"ab c", 0x8628C000}, {"AB", 0x86200000}, {"", 0},
                {"#1 a-b_c~d", (3u << 26) | (17u << 20) | (33u << 14) | (13u << 8) | (34u << 2)}};
    for (const auto &k : keys)
        EXPECT_EQ(conlib_namekey(k.name), k.key) << k.name;
}

// The checks in their order; a refusal leaves the dialog with the name and
// the description as typed. A description that begins with the placeholder
// is the user's own: it was refused and its 28 characters erased.
TEST_F(LibraryBrowser, UploadChecksInOrder)
{
    conlib_layuprecord &u = conlib_layup;
    u.preview = img_alloc("preview", 4, 3, 3); // a preview exists
    struct Case {
        const char *name, *description;
        uint32_t tags;
        int answer;
        const char *error; // null: passes
    };
    const Case cases[] = {
        {"a b", "long enough text", 1, 0, nullptr}, // "No": nothing happens
        {"a b", "long enough text", 0, 1, "At least one tag must be included with uploaded content!"},
        {"ab", "long enough text", 1, 1, "Please include a longer name, 3 character minimum."},
        {"a b", "123456789", 1, 1, "Please include a longer description, 10 character minimum."},
        {"a b", "( Enter Info )", 1, 1, "Please include a description!"},
        {"a b", " ( Enter Info )\n", 1, 1, "Please include a description!"},
        {"a b", "( Enter Info ) Stone texture", 5, 1, nullptr},
        {"a b", "Stone texture ( Enter Info )", 5, 1, nullptr},
        {"a b", "long enough text", 5, 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.description);
        snprintf(u.name, sizeof(u.name), "%s", c.name);
        snprintf(u.description, sizeof(u.description), "%s", c.description);
        u.tags = c.tags;
        u.category = 4;
        u.flags = 1;
        harness_rec.boxanswer = c.answer;
        testlog_capture log;
        int ok = conlibdialog_confirm();
        EXPECT_EQ(ok, !c.error && c.answer);
        if (c.error)
            EXPECT_TRUE(log.contains(std::string("[ ERROR ] ") + c.error)) << c.error;
        else
            EXPECT_FALSE(log.contains("[ ERROR ]"));
        EXPECT_STREQ(u.name, c.name);
        EXPECT_STREQ(u.description, c.description);
        if (ok) {
            EXPECT_EQ(conlib_upload.namekey, conlib_namekey("a b"));
            EXPECT_EQ(conlib_upload.flags, 1u | 4u << 1 | 5u << 6);
        }
    }
    harness_rec.boxanswer = 1;
    // Without a preview the upload cannot go on.
    img_free(u.preview);
    u.preview = nullptr;
    EXPECT_EQ(conlibdialog_confirm(), 0);
}

// The upload dialog while its preview renders, once it failed, while the
// buffers are prepared and while they upload; "Upload Layer" is a label
// until a preview exists.
// The header row says what the dialog is for, left of its info button;
// it held only the button.
TEST_F(LibraryBrowser, HeaderRowsSayWhatTheDialogIsFor)
{
    struct Case {
        int dialog;
        const char *info, *heading;
    };
    const Case cases[] = {{29, "conlib_info", conlibdialog_libraryheading},
                          {30, "upload_info", conlibdialog_uploadheading}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dialog);
        gui_setdialog(0);
        gui_dialogid = c.dialog;
        conlib_layup.previewjob.store(1);
        harness_frame();
        const rec_element *info = harness_find(c.info);
        ASSERT_NE(info, nullptr);
        const rec_text *heading = nullptr;
        for (const rec_text &t : harness_rec.texts)
            if (t.text == c.heading)
                heading = &t;
        ASSERT_NE(heading, nullptr);
        EXPECT_GE((float)heading->y, info->rect.y);
        EXPECT_LT((float)heading->y, info->rect.y + info->rect.h);
        EXPECT_LT((float)heading->x, info->rect.x);
        conlib_layup.previewjob.store(-1);
    }
    gui_setdialog(0);
}

TEST_F(LibraryBrowser, UploadDialogShowsThePreviewState)
{
    gui_setdialog(0);
    gui_dialogid = 30;
    conlib_layup.tags = 0;
    conlib_layup.category = 0;
    conlib_layup.previewjob.store(1);
    harness_frame();
    EXPECT_TRUE(drawn("Upload Layer"));
    EXPECT_FALSE(startsdrawn("Preparing... "));
    EXPECT_TRUE(harness_present("upload_name"));
    EXPECT_TRUE(harness_present("upload_tag19"));
    EXPECT_TRUE(harness_present("upload_category24"));
    conlib_layup.previewjob.store(-1);
    harness_frame();
    EXPECT_TRUE(drawn("ERROR"));
    EXPECT_TRUE(drawn("Upload Layer"));
    ASSERT_TRUE(harness_click("upload_tag03"));
    EXPECT_EQ(conlib_layup.tags, 1u << 3);
    ASSERT_TRUE(harness_click("upload_category05"));
    EXPECT_EQ(conlib_layup.category, 5);
    conlib_upload.job.store(3);
    harness_frame();
    EXPECT_TRUE(startsdrawn("Preparing... "));
    conlib_upload.job.store(-1);
    conlib_upload.slot = 2;
    harness_frame();
    EXPECT_TRUE(startsdrawn("Uploading... "));
    conlib_upload.slot = -1;
    // Buffers waiting for a slot, every one of them busy: still uploading.
    conlib_upload.info = (uint8_t *)sys_malloc(8);
    conlib_upload.data = (uint8_t *)sys_malloc(8);
    conlib_upload.infosize = conlib_upload.datasize = 8;
    const int savedready = sys_downloadready;
    sys_downloadready = 1;
    for (sys_downloadslot &d : sys_downloads)
        d.url[0] = 'x';
    harness_frame();
    EXPECT_TRUE(startsdrawn("Uploading... "));
    EXPECT_EQ(conlib_upload.infosize, 8);
    for (sys_downloadslot &d : sys_downloads)
        d.url[0] = 0;
    sys_downloadready = savedready;
    conlib_uploadquit();
    conlib_layup.tags = 0;
    conlib_layup.category = 0;
    gui_dialogid = 0;
}

// With a preview "Upload Layer" is a button: confirmed, it queues the buffer
// job, which leaves both buffers ready for the next GUI pass.
TEST_F(LibraryBrowser, UploadLayerQueuesTheBufferJob)
{
    int slot = rasterlayer(0.5f);
    const float size[3] = {4.0f, 2.0f, 1.0f};
    memcpy(project.layers[slot].size, size, sizeof(size));
    conlib_layuprecord &u = conlib_layup;
    u.layer = slot;
    u.flags = 0;
    u.tags = 1;
    snprintf(u.name, sizeof(u.name), "%s", "Ramp");
    snprintf(u.description, sizeof(u.description), "%s", "A ramp for the test.");
    gui_setdialog(0);
    gui_dialogid = 30;
    u.previewjob.store(-1);
    harness_frame();
    // No preview: clicking the label does nothing.
    harness_click("upload_upload");
    EXPECT_EQ(conlib_upload.job.load(), -1);
    u.preview = img_alloc("preview", 40, 20, 3);
    harness_frame();
    workerpool_start(1);
    harness_rec.boxanswer = 1;
    int clicked = harness_click("upload_upload");
    // The next frames take the buffers once the job is done: wait for it.
    bool done = sys_waituntil([] { return conlib_upload.job.load() == -1; }, 60.0, "test") == 1;
    int32_t infosize = conlib_upload.infosize, datasize = conlib_upload.datasize;
    workerpool_stop();
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(done);
    EXPECT_GT(infosize, 0);
    EXPECT_GT(datasize, 0);
    EXPECT_EQ(conlib_upload.namekey, conlib_namekey("Ramp"));
    conlib_uploadquit();
    img_free(u.preview);
    u.preview = nullptr;
    u.tags = 0;
    gui_dialogid = 0;
}

// Closing Upload Layer frees its preview, whichever way it closes, and a
// preview job that ends after the close frees its picture: the dialog kept
// the preview until it was opened again or the program ended, and a job
// queued by one opening filled the record after the dialog had gone.
TEST_F(LibraryBrowser, UploadDialogFreesItsPreviewWhenItCloses)
{
    constexpr int escape = 56;
    const int slot = rasterlayer(0.5f);
    selectlayer(slot);
    gui_setdialog(0);
    harness_frame();
    enum class close { cancel, escape, otherdialog, beforethejob };
    const std::pair<close, const char *> cases[] = {{close::cancel, "Cancel"},
                                                    {close::escape, "Escape"},
                                                    {close::otherdialog, "another dialog"},
                                                    {close::beforethejob, "Cancel before the job ran"}};
    for (const auto &[how, name] : cases) {
        SCOPED_TRACE(name);
        const uint64_t before = sys_memtotal;
        if (how != close::beforethejob)
            workerpool_start(1);
        gui_setdialog(30);
        harness_frame();
        ASSERT_EQ(gui_dialogid, 30);
        if (how != close::beforethejob) {
            ASSERT_EQ(sys_waituntil([] { return conlib_layup.previewjob.load() == -1; }, 60.0, "test"), 1);
            harness_frame();
            EXPECT_NE(conlib_layup.preview, nullptr);
        }
        if (how == close::cancel || how == close::beforethejob) {
            ASSERT_TRUE(harness_click("upload_cancel"));
        } else if (how == close::escape) {
            harness_press(escape);
            harness_frame();
            harness_release(escape);
        } else {
            gui_setdialog(29);
        }
        harness_frame();
        EXPECT_NE(gui_dialogid, 30);
        EXPECT_EQ(conlib_layup.preview, nullptr);
        EXPECT_EQ(conlib_layup.previewtexture, -1);
        if (how == close::beforethejob)
            workerpool_start(1);
        EXPECT_EQ(sys_waituntil([] { return sys_jobspending.load() == 0; }, 60.0, "test"), 1);
        workerpool_stop();
        EXPECT_EQ(conlib_layup.preview, nullptr) << "stored by the job of a closed opening";
        EXPECT_EQ(sys_memtotal, before);
        gui_setdialog(0);
        harness_frame();
    }
}
