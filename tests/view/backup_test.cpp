// The automatic backup on a fake frame clock: when a change is backed up
// (the pause, the interval, the idle program), what blocks it, the setting
// that turns the writing off, a change a worker posts, and the redraw
// requests of the fast view and the raster tool. The save job really runs
// on workers and writes the backup file.
#include "viewfixture.h"

#include "testfolder.h"
#include "view/backup.h"
#include "view/simview.h"

#include "cam/simulate.h"
#include "img/image.h"
#include "img/smooth.h"
#include "project/layer.h"
#include "project/projectfile.h"
#include "sys/file.h"
#include "sys/mem.h"
#include "sys/thread.h"
#include "sys/waits.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

int32_t dialog_open = 0;
int32_t test_dialogid() { return dialog_open; }

class Backup : public ViewProject {
public:
    testfolder folder{"backup"};

    static void SetUpTestSuite()
    {
        sys_threadsinit();
        sys_threadsstart(2);
    }
    static void TearDownTestSuite()
    {
        sys_threadsquit();
        sys_threadsdone();
    }
    void SetUp() override
    {
        ViewProject::SetUp();
        snprintf(sys_backuppath, sizeof(sys_backuppath), "%s", folder.at("backup.kfm").c_str());
        snprintf(sys_configpath, sizeof(sys_configpath), "%s", folder.at("config.dat").c_str());
        project_canvas.img = img_allocfloat("canvas", 8, 4);
        project_changetime = 0.0f;
        project_jobchangetime = 0.0f;
        project_backupdone = 0;
        project_backuptime = 0.0f;
        dialog_open = 0;
        view_dialogid = test_dialogid;
        cam_generatingop = -1;
        view_manipulating = 0;
        view_fastview = 0;
        view_lastrastertool = -1;
        view_moved = 0;
        view_redraw = 0;
    }
    void TearDown() override
    {
        waitsave();
        img_free(project_canvas.img);
        project_canvas.img = nullptr;
        project_changetime = 0.0f;
        ViewProject::TearDown();
    }
    static void waitsave()
    {
        ASSERT_EQ(sys_waituntil([] { return project_saving() == 0 && sys_jobspending.load() == 0; }, 20.0,
                                "backup test"),
                  1);
    }
    // One frame's backup step at time t, and the frame's take of a save's
    // outcome once the save has run; 1 when it started a backup. What it
    // logged is added to *logged.
    int frameat(double t, std::string *logged = nullptr)
    {
        sys_time = t;
        testlog_capture local;
        view_backup();
        waitsave();
        project_takesave();
        if (logged)
            *logged += local.text();
        return local.contains("!!! backing up project !!!");
    }
    bool written() const { return std::filesystem::exists(folder.at("backup.kfm")); }
};

TEST_F(Backup, ContinuousEditsWaitForThePause)
{
    double t = 200.0;
    for (int i = 0; i < 5; i++, t += 2.9) {
        project_changetime = (float)t;
        EXPECT_EQ(frameat(t + 2.9), 0) << "edit " << i;
    }
    EXPECT_FALSE(written());
    EXPECT_EQ(frameat(t - 2.9 + 3.01), 1) << "the first still frame past 3 s";
    EXPECT_TRUE(written());
    EXPECT_EQ(project_backupdone, 1u);
    EXPECT_EQ(frameat(t + 10.0), 0) << "one backup a change";
}

TEST_F(Backup, IntervalHoldsBackupsApart)
{
    project_changetime = 200.0f;
    ASSERT_EQ(frameat(204.0), 1);
    project_changetime = 250.0f; // 46 s after the backup
    EXPECT_EQ(frameat(254.0), 0);
    EXPECT_EQ(frameat(303.9), 0);
    EXPECT_EQ(frameat(304.1), 1) << "100 s after the first";
}

TEST_F(Backup, SettingOffMarksTheChangeHandledWithoutWriting)
{
    cfg_seti(cfg_autobackup, 0);
    project_changetime = 200.0f;
    EXPECT_EQ(frameat(204.0), 0);
    EXPECT_FALSE(written());
    EXPECT_EQ(project_backupdone, 1u);
    EXPECT_FLOAT_EQ(project_backuptime, 204.0f);
    cfg_seti(cfg_autobackup, 1);
    EXPECT_EQ(frameat(400.0), 0) << "turning it on does not back up the old change";
    project_changetime = 401.0f;
    EXPECT_EQ(frameat(405.0), 1) << "a further change does";
}

// A user folder that fills up after a change: the backup is tried again
// each interval, with no change in between, until room comes back and it is
// written. The status line tells each failure; the settings, whose save
// fails beside it, raise no box in the user's face.
TEST_F(Backup, AFailedBackupIsTriedAgainEachIntervalUntilItIsWritten)
{
    static std::atomic<int> full;
    full = 1;
    project_writefile = [](const char *path, const void *bytes, int32_t size) {
        return full.load() ? 0 : file_writeall(path, bytes, size);
    };
    const std::string config = folder.at("settings/config.dat");
    snprintf(sys_configpath, sizeof(sys_configpath), "%s", config.c_str());
    struct Step {
        const char *what;
        double t;
        int room, started;
        const char *status; // how it begins; "" for no status at all
    };
    const Step steps[] = {
        {"the backup after the change fails", 204.0, 0, 1, "...failed to save backup!"},
        {"no try before the interval", 250.0, 0, 0, ""},
        {"tried again an interval on, unchanged", 304.1, 0, 1, "...failed to save backup!"},
        {"room again: written at the next interval", 404.2, 1, 1, "...saved backup ("},
        {"written once", 600.0, 1, 0, ""},
    };
    std::string logged;
    project_changetime = 200.0f;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        full = !s.room;
        if (s.room)
            std::filesystem::create_directories(folder.at("settings"));
        sys_statustext[0] = 0;
        EXPECT_EQ(frameat(s.t, &logged), s.started);
        const std::string status = sys_statustext;
        EXPECT_TRUE(*s.status ? status.starts_with(s.status) : status.empty()) << status;
        EXPECT_EQ(written(), s.room != 0);
        EXPECT_EQ(std::filesystem::exists(config), s.room != 0);
    }
    project_writefile = file_writeall;
    EXPECT_EQ(logged.find("msgbox seam"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("[ ERROR ]"), std::string::npos) << logged;
}

TEST_F(Backup, BusyOrEditingProgramBlocksIt)
{
    struct Case {
        const char *name;
        std::function<void(int)> set;
    };
    const Case cases[] = {
        {"dialog", [](int on) { dialog_open = on ? 17 : 0; }},
        {"generating operation", [](int on) { cam_generatingop = on ? 3 : -1; }},
        {"raster tool", [](int on) { project_rastertool = on ? 2 : -1; }},
        {"path editing", [](int on) { project_pathslayeredit = on ? 0 : -1; }},
        {"text editing", [](int on) { project_textlayeredit = on ? 1 : -1; }},
        {"pending removal", [](int on) { project_removelayer = on ? 4 : -1; }},
        {"canvas update", [](int on) { on ? (void)project_claim(owner_compose) : project_release(owner_compose); }},
        {"simulation jobs", [](int on) { sim_jobcount = on; }},
        {"simulation generating", [](int on) { cam_simgenerating = on; }},
        {"simulation update", [](int on) { sim_state.busy = on; }},
        {"brush job", [](int on) { brush_busy = on; }},
        {"raster processing", [](int on) { layer_gentex = on; }},
        {"layer generation", [](int on) { project.generating[0] = on; }},
        {"layer drag", [](int on) { view_dragstates[1] = on; }},
        {"gizmo drag", [](int on) { view_gizmodrag[1] = on; }},
        {"save running", [](int on) { project_savebusy = on; }},
        {"no canvas", [](int on) {
             static image *kept = nullptr;
             if (on) {
                 kept = project_canvas.img;
                 project_canvas.img = nullptr;
             } else {
                 project_canvas.img = kept;
             }
         }},
    };
    double t = 300.0;
    for (const Case &c : cases) {
        project_changetime = (float)t;
        project_backuptime = 0.0f;
        project_backupdone = 0;
        c.set(1);
        sys_time = t + 500.0;
        testlog_capture local;
        view_backup();
        c.set(0);
        EXPECT_FALSE(local.contains("!!! backing up project !!!")) << c.name;
        EXPECT_EQ(project_backupdone, 0u) << c.name << ": still armed";
        EXPECT_EQ(frameat(t + 500.0), 1) << c.name << ": once it is over";
        t += 1000.0;
    }
}

TEST_F(Backup, RunningJobBlocksIt)
{
    static std::atomic<int> release{0};
    release = 0;
    sys_threadjob("hold", [](void *) { sys_waituntil([] { return release.load() != 0; }, 20.0, "hold"); }, nullptr);
    project_changetime = 200.0f;
    sys_time = 300.0;
    testlog_capture local;
    view_backup();
    EXPECT_FALSE(local.contains("!!! backing up project !!!"));
    release = 1;
    waitsave();
    EXPECT_EQ(frameat(300.0), 1);
}

TEST_F(Backup, PostedJobChangeArmsIt)
{
    project_changetime = 200.0f;
    ASSERT_EQ(frameat(204.0), 1);
    project_jobchangetime = 9.0f;
    double now = sys_seconds();
    sys_time = now;
    view_backup();
    EXPECT_EQ(project_jobchangetime.load(), 0.0f);
    EXPECT_NEAR(project_changetime.load(), now, 1.0) << "stamped now, not with the posted value";
    EXPECT_EQ(project_backupdone, 0u);
    EXPECT_EQ(frameat(204.0 + 100.5), 1) << "armed by the post, past the interval";
}

// A backup takes from the project only the time it needs to read it: while
// its bytes are coded and written (held here at the write) the layers are
// free again, so an edit or a layer removal neither waits for the file nor
// changes it, and the next backup waits for it to be written. The file is
// byte for byte the project as it was at the backup, and the save's buffers
// do not stay resident among the allocator's kept blocks.
TEST_F(Backup, ProjectIsFreeWhileTheBackupIsWritten)
{
    const int slot = project_layeralloc(layer_raster);
    ASSERT_GE(slot, 0);
    image *img = img_allocfloat("raster", 1024, 768);
    ASSERT_NE(img, nullptr);
    float *px = (float *)img->pixels;
    for (int i = 0; i < 1024 * 768; i++)
        px[i] = (float)(i % 997) / 997.0f;
    project.layers[slot].data.img = img;
    const std::string reference = folder.at("reference.kfm");
    ASSERT_GT(project_write(reference.c_str(), nullptr), 0);
    sys_memtrim();

    static std::atomic<int> entered, release, onmain;
    entered = release = onmain = 0;
    project_writefile = [](const char *path, const void *bytes, int32_t size) {
        onmain = sys_onmainthread();
        entered = 1;
        sys_waituntil([] { return release.load() != 0; }, 20.0, "held write");
        return file_writeall(path, bytes, size);
    };
    const double savelimit = project_savelimit;
    project_savelimit = 0.5;
    project_changetime = 200.0f;
    sys_time = 204.0;
    view_backup();
    ASSERT_EQ(sys_waituntil([] { return entered.load() != 0; }, 20.0, "backup write"), 1);
    EXPECT_EQ(onmain.load(), 0) << "the bytes are built and written on a worker";
    EXPECT_EQ(project_savebusy.load(), 0) << "the project is read";
    EXPECT_EQ(project_saving(), 1) << "the file is not yet written";
    EXPECT_EQ(project_waitsave(), 1) << "nothing waits for the file";
    for (int i = 0; i < 1024 * 768; i++)
        px[i] = 0.25f;
    EXPECT_EQ(project_layerfree(slot), 1);
    const uint64_t kept = sys_memkept(); // the freed raster's block among them
    project_changetime = 300.0f;
    sys_time = 304.0;
    {
        testlog_capture local;
        view_backup();
        EXPECT_FALSE(local.contains("!!! backing up project !!!")) << "no second backup over the one being written";
    }
    release = 1;
    waitsave();
    project_savelimit = savelimit;
    project_writefile = file_writeall;

    auto bytes = [](const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::vector<char> written = bytes(folder.at("backup.kfm")), expected = bytes(reference);
    ASSERT_GT(expected.size(), 1000u);
    EXPECT_TRUE(written == expected) << written.size() << " bytes written, " << expected.size() << " expected";
    EXPECT_EQ(sys_memkept(), kept) << "the save's buffers went back to the system";
}

// A generator's smoothing of a field of a million pixels, whose working
// arrays the smoothing keeps for the next such field, after the block.
void backup_freesmoothed(void *block)
{
    sys_free(block);
    image *mask = img_allocfloat("mask", 1024, 1024);
    ASSERT_NE(mask, nullptr);
    float *px = (float *)mask->pixels;
    for (int y = 0; y < 1024; y++)
        for (int x = 0; x < 1024; x++)
            px[y * 1024 + x] = (x - 512) * (x - 512) + (y - 512) * (y - 512) < 300 * 300 ? 1.0f : 0.0f;
    image *field = img_scalardistsmooth(mask, 1.0f, 0.0f);
    EXPECT_NE(field, nullptr);
    img_free(field);
    img_free(mask);
    EXPECT_TRUE(img_smoothpoolkept());
}

// Memory a burst of work freed goes back to the system once the program
// has been idle for three seconds, not while it works: the blocks the
// allocator keeps, the free pages the system allocator holds after a
// large fall of the live total, and the smoothing's kept arrays.
TEST_F(Backup, IdleProgramHandsFreedMemoryBack)
{
    constexpr int32_t mb = 1 << 20;
    struct Freed {
        const char *how;
        void (*release)(void *block);
    };
    const Freed ways[] = {
        {"kept", sys_free}, {"freed to the system", sys_freeback}, {"smoothing arrays kept", backup_freesmoothed}};
    struct Step {
        const char *name;
        double t;
        int dragging;
        bool held;
    };
    const Step steps[] = {
        {"working", 500.0, 1, true},
        {"idle for two seconds", 502.0, 0, true},
        {"working again", 503.0, 1, true},
        {"idle for three seconds", 506.0, 0, true},
        {"idle past three seconds", 506.1, 0, false},
    };
    for (const Freed &w : ways) {
        sys_memtrim();
        ASSERT_FALSE(sys_memtrimdue()) << w.how;
        w.release(sys_malloc(24 * mb));
        for (const Step &s : steps) {
            view_gizmodrag[0] = s.dragging;
            frameat(s.t);
            EXPECT_EQ(sys_memtrimdue(), s.held) << w.how << ", " << s.name;
        }
        EXPECT_EQ(sys_memkept(), 0u) << w.how;
        EXPECT_FALSE(img_smoothpoolkept()) << w.how;
    }
    view_gizmodrag[0] = 0;
}

TEST_F(Backup, FastViewAndToolRedraws)
{
    struct Step {
        const char *name;
        int fastview, manipulating, dragging, tool;
        int redraw;
    };
    const Step steps[] = {
        {"setting off, idle", 0, 0, 0, -1, 0},
        {"setting off, dragging", 0, 1, 1, -1, 0},
        {"setting on while dragging", 1, 1, 1, -1, 1},
        {"still dragging", 1, 1, 1, -1, 0},
        {"drag ends", 1, 1, 0, -1, 1},
        {"after the drag", 1, 0, 0, -1, 0},
        {"a new drag", 1, 1, 1, -1, 1},
        {"setting off during it", 0, 1, 1, -1, 1},
        {"raster tool chosen", 0, 0, 0, 3, 1},
        {"same tool", 0, 0, 0, 3, 0},
        {"tool put away", 0, 0, 0, -1, 1},
    };
    for (const Step &s : steps) {
        cfg_seti(cfg_fastview, s.fastview);
        if (s.manipulating)
            view_manipulating = 1;
        view_gizmodrag[1] = s.dragging;
        project_rastertool = s.tool;
        view_redraw = 0;
        view_backup();
        EXPECT_EQ(view_redraw.load(), s.redraw) << s.name;
    }
    EXPECT_EQ(view_manipulating, 0u) << "cleared by the frame without a drag";
}

} // namespace
