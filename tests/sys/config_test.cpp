// The configuration record: defaults, loading, the version upgrade chain,
// saving whole and the reset to defaults. Every test points the
// configuration path at a temporary folder.
#include "sys/config.h"
#include "sys/main.h"

#include "testconfig.h"
#include "testlog.h"
#include "testtemp.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using record = std::vector<uint8_t>;

static void rec_seti(record &r, int offset, int32_t v)
{
    // memcpy writes the 4 bytes without any alignment requirement. Nothing checks that offset+4
    // lies inside r.
    memcpy(r.data() + offset, &v, 4);
}

static void rec_setf(record &r, int offset, float v)
{
    memcpy(r.data() + offset, &v, 4);
}

static int32_t rec_geti(const record &r, int offset)
{
    int32_t v;
    memcpy(&v, r.data() + offset, 4);
    return v;
}

// The fixture points sys_configpath at a fresh temporary folder. Afterwards it restores the path,
// loads the defaults back into memory and clears cfg_updated, so no test sees another test's
// record or file.
class Config : public testing::Test {
protected:
    fs::path dir;
    // Sized like sys_configpath so the whole array can be copied back unchanged.
    char savedpath[sizeof(sys_configpath)];

    void SetUp() override
    {
        const std::string name = testtemp_folder("cfg");
        ASSERT_FALSE(name.empty());
        dir = name;
        memcpy(savedpath, sys_configpath, sizeof(savedpath));
        // snprintf cuts a path that is too long to fit the array and keeps it terminated.
        snprintf(sys_configpath, sizeof(sys_configpath), "%s", (dir / "config.dat").c_str());
    }
    void TearDown() override
    {
        memcpy(sys_configpath, savedpath, sizeof(savedpath));
        cfg_setbytes(0, cfg_defaults, cfg_size);
        cfg_updated = 0;
        fs::remove_all(dir);
    }
    static record defaults() { return record(cfg_defaults, cfg_defaults + cfg_size); }
    void writefile(const record &r)
    {
        std::ofstream out(sys_configpath, std::ios::binary);
        out.write((const char *)r.data(), (std::streamsize)r.size());
    }
    record readfile() const
    {
        std::ifstream in(sys_configpath, std::ios::binary);
        // A missing or unreadable file reads as an empty record.
        return record(std::istreambuf_iterator<char>(in), {});
    }
    static record current() { return testconfig_bytes(); }
};

TEST_F(Config, DefaultsFollowTheRecordLayout)
{
    struct Case {
        int offset;
        bool isfloat;
        double value;
    };
    const Case cases[] = {
        {cfg_windowx, false, 20},         {cfg_windowwidth, false, 800},   {cfg_windowmaximised, false, 1},
        {40, true, 0.392157},             {cfg_guipanelalpha, true, 0.985},   {cfg_guifont, false, 6},
        {cfg_fov, true, 45},              {cfg_farfactor, true, 24},       {136, true, 0.533333},
        {cfg_gridsubdiv, true, 0.25},     {cfg_pathmaxlength, true, 0.25}, {304, true, 0.5},
        {cfg_simresolution, false, 1024},      {cfg_units, false, 1},           {cfg_declinedminor, false, 86},
        {cfg_gpuconvo, false, 1},         {cfg_debuginfo, false, 0},       {cfg_backupinterval, true, 100},
        {cfg_versionmajor, false, 1},     {cfg_versionminor, false, 86},   {cfg_ppi, false, 120},
        {cfg_gpuviewbuffering, false, 1}, {cfg_rightpanelwidth, false, 360}, {cfg_undomemory, false, 256},
        {cfg_cpubudget, true, 0.5},       {cfg_framerate, false, 60},      {cfg_rapidfeed, true, 100},
        {cfg_svgdpi, false, 128},         {cfg_rapidaccel, true, 25},      {cfg_lightyaw, true, -60},
        {22464, false, 0},                {23488, false, 2},               {23488 + 4 * 255, false, 2},
        {24512, false, 0},                {29644, true, 0.588235},
        // A fresh user's first operation generates: no feed or speed of 0.
        {cfg_opfeed, false, 40},          {cfg_opengagefeed, false, 20},   {cfg_opspeed, false, 12000},
        {cfg_opdoc, true, 0.125},         {cfg_opstep, true, 25},          {cfg_oppercent, false, 1},
        {cfg_opsafe, true, 0.1},
    };
    cfg_setbytes(0, cfg_defaults, cfg_size);
    // The magic is compared as unsigned so that only its bit pattern matters.
    EXPECT_EQ((uint32_t)cfg_geti(cfg_magic), 0x5A17C3E9u);
    for (const Case &c : cases) {
        // Floats use EXPECT_FLOAT_EQ, which allows 4 ULPs, so a float default matches a value
        // written with six decimals. Integers are compared exactly after the cast.
        if (c.isfloat)
            EXPECT_FLOAT_EQ(cfg_getf(c.offset), (float)c.value) << c.offset;
        else
            EXPECT_EQ(cfg_geti(c.offset), (int)c.value) << c.offset;
    }
    // The doubled backslash in the literal stands for a single backslash in the stored path.
    EXPECT_STREQ(cfg_gettext(cfg_postpath), "posts\\GRBL (Inches).txt");
    EXPECT_STREQ(cfg_gettext(cfg_projectpath), "");
    EXPECT_STREQ(cfg_gettext(cfg_toolnames), "None");
    // Index 255, the last tool name, carries the default as well as the first.
    EXPECT_STREQ(cfg_gettext(cfg_toolnames + 255 * cfg_toolnamesize), "None");
}

TEST_F(Config, MissingFileKeepsDefaultsWithoutDebugLog)
{
    testlog_capture log;
    config_init();
    // A missing file leaves every byte at its default, including debuginfo at 0. A loaded file
    // turns debuginfo on, as the tests below expect.
    EXPECT_EQ(current(), defaults());
    EXPECT_EQ(cfg_updated, 0);
    EXPECT_TRUE(log.contains("config_init: default version #186"));
    EXPECT_FALSE(log.contains("[ ERROR ]"));
}

TEST_F(Config, SaveThenLoadRoundTripsByteForByte)
{
    config_init();
    cfg_seti(cfg_windowx, -7);
    cfg_setf(cfg_canvassize, 30.5f);
    cfg_seti(3000, 0x7E57); // a byte range the record does not name
    ASSERT_TRUE(cfg_settext(cfg_projectpath, "/home/u/proj.kfm"));
    ASSERT_TRUE(cfg_settext(cfg_toolnames + 3 * cfg_toolnamesize, "1/4 Ball"));
    cfg_seti(cfg_debuginfo, 1); // loading turns it on, so save it on
    // The snapshot is taken before saving so the file, and later the reloaded record, can be
    // compared byte for byte.
    record saved = current();
    testlog_capture log;
    ASSERT_EQ(config_save(), 1);
    EXPECT_EQ(readfile(), saved);
    // A save that goes through leaves no temporary file beside the configuration.
    EXPECT_FALSE(fs::exists(std::string(sys_configpath) + ".tmp"));
    EXPECT_TRUE(log.contains("...wrote 29.72kb (" + std::string(sys_configpath) + ")"));
    EXPECT_TRUE(log.contains("...saved configuration (29.72kb)"));

    // Filling memory with 0x5A before loading means any byte the load failed to replace would make
    // the comparison below fail.
    cfg_setbytes(0, record(cfg_size, 0x5A).data(), cfg_size);
    config_init();
    EXPECT_EQ(current(), saved);
    EXPECT_EQ(cfg_updated, 0);
    EXPECT_TRUE(log.contains("...loaded config version #186"));
}

// A file saved with metric default units and the built-in inch post (the
// post did not follow the units before) loads with the metric one; a post
// the user chose stays whatever the units.
TEST_F(Config, LoadedMetricFileTakesTheMetricBuiltInPost)
{
    struct Case {
        int32_t units;
        const char *post, *loaded;
    };
    const Case cases[] = {
        {2, "posts\\GRBL (Inches).txt", "posts\\GRBL (mm).txt"},
        {1, "posts\\GRBL (Inches).txt", "posts\\GRBL (Inches).txt"},
        {2, "/home/u/GRBL (Inches).txt", "/home/u/GRBL (Inches).txt"},
    };
    for (const Case &c : cases) {
        record r = defaults();
        rec_seti(r, cfg_projunits, c.units);
        // The whole 512-byte field is zeroed first. The memcpy writes no terminator, and without
        // zeroing, the tail of the longer default text would remain after a shorter path.
        std::fill(r.begin() + cfg_postpath, r.begin() + cfg_postpath + 512, 0);
        memcpy(r.data() + cfg_postpath, c.post, strlen(c.post));
        writefile(r);
        config_init();
        // Only the exact built-in inch path switches when the units are 2. A user path with the
        // same file name stays, and units 1 keep the inch post.
        EXPECT_STREQ(cfg_gettext(cfg_postpath), c.loaded) << c.units << " " << c.post;
    }
}

TEST_F(Config, FileSizeAndMagicDecideWhatIsTaken)
{
    struct Case {
        const char *name;
        size_t size;
        uint32_t magic;
        bool taken;
        bool upgraded; // only a taken whole record carries the old version
    };
    const Case cases[] = {
        {"100 bytes", 100, cfg_magicvalue, true, false},
        {"whole record", cfg_size, cfg_magicvalue, true, true},
        {"longer than the record", cfg_size + 100, cfg_magicvalue, true, true},
        {"wrong magic", cfg_size, 0x12345678, false, false},
        {"too short for a magic", 3, cfg_magicvalue, false, false},
    };
    for (const Case &c : cases) {
        // Every byte differs from the defaults, the version says 1.50.
        record file(c.size > (size_t)cfg_size ? c.size : (size_t)cfg_size, 0);
        for (size_t i = 0; i < file.size(); i++)
            file[i] = (uint8_t)(cfg_defaults[i % cfg_size] ^ 0xA5);
        rec_seti(file, cfg_magic, (int32_t)c.magic);
        // The numbers of the first 100 bytes other than the defaults but in
        // their ranges, so that a taken file keeps every one of them.
        rec_seti(file, cfg_windowx, 5);
        rec_seti(file, cfg_windowy, 6);
        rec_seti(file, cfg_windowwidth, 1000);
        rec_seti(file, cfg_windowheight, 700);
        rec_seti(file, cfg_windowmaximised, 0);
        for (int at = cfg_guitextcolour; at < cfg_guispacing; at += 4)
            rec_setf(file, at, 0.375f);
        for (int at = cfg_guispacing; at <= cfg_guifont; at += 4)
            rec_seti(file, at, 3);
        rec_seti(file, cfg_versionmajor, 1);
        rec_seti(file, cfg_versionminor, 50);
        file.resize(c.size);
        writefile(file);

        testlog_capture log;
        config_init();
        EXPECT_EQ(cfg_geti(cfg_windowx), c.taken ? 5 : 20) << c.name;
        // debuginfo is 1 in every case, even for a refused file. Only a missing file leaves it
        // off.
        EXPECT_EQ(cfg_geti(cfg_debuginfo), 1) << c.name;
        // The 100-byte file ends before the version fields, so it is taken without an upgrade.
        // Whole and longer records carry version 1.50 and are upgraded.
        EXPECT_EQ(cfg_updated, c.upgraded ? 1 : 0) << c.name;
        EXPECT_EQ(log.contains("[ ERROR ] invalid user configuration version, using defaults"), !c.taken)
            << c.name;
        if (!c.upgraded) {
            // The defaults, with the file's bytes over them when it was taken.
            record want = defaults();
            if (c.taken)
                memcpy(want.data(), file.data(), c.size);
            rec_seti(want, cfg_debuginfo, 1);
            EXPECT_EQ(current(), want) << c.name;
        }
    }
}

// A damaged file's numbers outside their ranges take their defaults, each
// logged by name; the numbers beside them keep what the file holds. Left
// as they were, these ended every start (a window larger than the system
// opens), or made integers of NaN or projections and grids of no size.
TEST_F(Config, NumbersOutOfRangeTakeTheirDefaults)
{
    struct Case {
        const char *name; // in the log line
        int offset;
        bool isfloat;
        float value; // stored as an integer when not isfloat
        bool kept;
    };
    // NaN and infinities must be refused as well as values that are merely too large.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"window size", cfg_windowwidth, false, 100000, false},
        {"window size", cfg_windowheight, false, 0, false},
        {"window size", cfg_windowwidth, false, 1920, true},
        {"window position", cfg_windowx, false, -2000000000, false},
        {"perspective fov", cfg_fov, true, nan, false},
        {"perspective fov", cfg_fov, true, 30, true},
        {"projection factors", cfg_nearfactor, true, 0, false},
        {"projection factors", cfg_farfactor, true, -inf, false},
        {"grid subdivision", cfg_gridsubdiv, true, 0, false},
        {"simulation geometry", cfg_simgeometry, true, nan, false},
        {"canvas size", cfg_canvassize + 8, true, inf, false},
        {"view colours", cfg_viewcolor5 + 4, true, 7, false},
        {"framerate", cfg_framerate, false, 0, false},
        {"cpu budget", cfg_cpubudget, true, nan, false},
        {"undo memory", cfg_undomemory, false, -1, false},
        {"simulation resolution", cfg_simresolution, false, 1 << 30, false},
        {"line thicknesses", cfg_gridthickness, true, 1e30f, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.offset));
        record file = defaults();
        if (c.isfloat)
            rec_setf(file, c.offset, c.value);
        else
            rec_seti(file, c.offset, (int32_t)c.value);
        // A neighbour the file changed within its range stays changed.
        rec_seti(file, cfg_guifont, 3);
        writefile(file);
        testlog_capture log;
        config_init();
        // The raw 4 bytes are compared rather than values, because a NaN never compares equal to
        // itself.
        EXPECT_EQ(memcmp(current().data() + c.offset, (c.kept ? file.data() : cfg_defaults) + c.offset, 4), 0);
        // Offsets such as canvas size +8 and view colour 5 +4 lie inside multi-value fields, so
        // every component is checked, not only the first. A kept value logs nothing.
        EXPECT_EQ(log.contains(std::string("config_init: ") + c.name), !c.kept) << log.text();
        EXPECT_EQ(cfg_geti(cfg_guifont), 3);
        EXPECT_FALSE(log.contains("[ ERROR ]"));
    }
}

// A file far longer than the record is not read at all: the defaults stay
// whole, the debug log stays off as for a missing file, and the file itself
// is left as it was.
TEST_F(Config, OversizedFileIsRefusedAndDefaultsKept)
{
    struct Case {
        size_t size;
        bool taken;
    };
    // A file of exactly cfg_maxfilebytes is still read. One byte more is refused.
    const Case cases[] = {{(size_t)cfg_maxfilebytes, true}, {(size_t)cfg_maxfilebytes + 1, false}};
    for (const Case &c : cases) {
        record file(c.size, 0x5A);
        // The defaults fill the first cfg_size bytes and 0x5A pads the rest, so the taken file
        // differs from the defaults only in windowx.
        memcpy(file.data(), cfg_defaults, cfg_size);
        rec_seti(file, cfg_windowx, 5);
        writefile(file);
        // Memory is reset because the previous iteration loaded windowx 5, which would hide a
        // refused load.
        cfg_setbytes(0, cfg_defaults, cfg_size);

        testlog_capture log;
        config_init();
        EXPECT_EQ(log.contains("file_load: file too large"), !c.taken) << c.size;
        EXPECT_EQ(cfg_geti(cfg_windowx), c.taken ? 5 : 20) << c.size;
        if (!c.taken)
            EXPECT_EQ(current(), defaults()) << c.size;
        // Loading never rewrites the file, whether it was refused or longer than the record and
        // taken.
        EXPECT_EQ(readfile(), file) << c.size;
    }
}

TEST_F(Config, TextsWithoutTerminatorAreCutAtTheirField)
{
    record file = defaults();
    memset(file.data() + cfg_postpath, 'P', 512);
    memset(file.data() + cfg_projectpath, 'Q', 512);
    memset(file.data() + cfg_toolnames, 'T', cfg_toolcount * cfg_toolnamesize);
    writefile(file);
    config_init();
    // A 512-byte path without a terminator is cut to 511 characters, and a 64-byte tool name to
    // 63, leaving room for the terminator.
    EXPECT_EQ(strlen(cfg_gettext(cfg_postpath)), 511u);
    EXPECT_EQ(strlen(cfg_gettext(cfg_projectpath)), 511u);
    for (int i = 0; i < cfg_toolcount; i++)
        ASSERT_EQ(strlen(cfg_gettext(cfg_toolnames + i * cfg_toolnamesize)), 63u) << i;
}

// An old record with a marker in every field some upgrade step touches.
static record config_oldfile(int minor, int projunits)
{
    record r(cfg_defaults, cfg_defaults + cfg_size);
    rec_seti(r, cfg_versionmajor, 1);
    rec_seti(r, cfg_versionminor, minor);
    rec_seti(r, cfg_projunits, projunits);
    rec_setf(r, cfg_pathminlength, 0.5f);
    rec_setf(r, cfg_pathmaxlength, 2.0f);
    rec_seti(r, cfg_guifont, 1);
    rec_setf(r, cfg_guipanelalpha, 0.5f);
    rec_setf(r, cfg_nearfactor, 0.3f);
    rec_seti(r, cfg_leftpanelwidth, 111);
    // The rapid feed rate was an integer before 1.54.
    if (minor <= 53)
        rec_seti(r, cfg_rapidfeed, 300);
    else
        rec_setf(r, cfg_rapidfeed, 300.0f);
    rec_setf(r, cfg_viewcolor3, 0.1f);
    rec_setf(r, cfg_viewcolor4, 0.2f);
    rec_seti(r, cfg_value2428, 7);
    rec_seti(r, cfg_value2432, 9);
    rec_setf(r, cfg_backupinterval, 55.0f);
    for (int i = 0; i < 32; i++) {
        // There are 32 old names, 64 bytes apart, and six old value arrays of 32 ints, 128 bytes
        // apart. Each marker 1000*(k+1)+i names its array and its tool: array k=2, tool 31 holds
        // 3031.
        snprintf((char *)r.data() + cfg_oldtoolnames + 64 * i, 64, "Old%d", i);
        for (int k = 0; k < 6; k++)
            rec_seti(r, cfg_oldtoolvalues + 128 * k + 4 * i, 1000 * (k + 1) + i);
    }
    // "Kept" in the first new tool name shows whether the move overwrote it.
    snprintf((char *)r.data() + cfg_toolnames, 64, "Kept");
    // Offset 23488 lies between the move targets but is not one of them, so its 77 must survive
    // every upgrade.
    rec_seti(r, 23488, 77);
    // 48 old op values are 3 blocks of 16, matching the old field's 3*16*4 bytes.
    for (int i = 0; i < 48; i++)
        rec_seti(r, cfg_oldopvalues + 4 * i, 500 + i);
    // -3 in the first new op value shows whether the op move wrote there.
    rec_seti(r, cfg_opvalues, -3);
    return r;
}

TEST_F(Config, UpgradeChainAppliesEveryStepUpToItsBound)
{
    struct Case {
        int minor;
        int projunits;
        bool upgraded;
        float minlen, maxlen;
        bool guireset;  // 76..95 and the panel widths back to defaults (1.50)
        bool nearreset; // 1.61
        bool swapped;   // 1.68
        bool cleared2432;
        bool toolsmoved; // 1.79
        bool opsmoved;   // 1.83
    };
    const Case cases[] = {
        {50, 2, true, 0.0254f, 6.35f, true, true, true, true, true, true},
        {50, 1, true, 0.001f, 0.25f, true, true, true, true, true, true},
        {53, 1, true, 0.5f, 2.0f, false, true, true, true, true, true},
        {61, 1, true, 0.5f, 2.0f, false, true, true, true, true, true},
        {63, 1, true, 0.5f, 2.0f, false, false, true, true, true, true},
        {68, 1, true, 0.5f, 2.0f, false, false, true, true, true, true},
        {69, 1, true, 0.5f, 2.0f, false, false, false, true, true, true},
        {78, 1, true, 0.5f, 2.0f, false, false, false, true, true, true},
        {79, 1, true, 0.5f, 2.0f, false, false, false, false, true, true},
        {80, 1, true, 0.5f, 2.0f, false, false, false, false, false, true},
        {83, 1, true, 0.5f, 2.0f, false, false, false, false, false, true},
        {84, 1, true, 0.5f, 2.0f, false, false, false, false, false, false},
        {86, 2, false, 0.5f, 2.0f, false, false, false, false, false, false},
        {90, 2, false, 0.5f, 2.0f, false, false, false, false, false, false},
    };
    for (const Case &c : cases) {
        writefile(config_oldfile(c.minor, c.projunits));
        testlog_capture log;
        config_init();
        std::string at = "version 1." + std::to_string(c.minor);
        EXPECT_EQ(cfg_updated, c.upgraded ? 1 : 0) << at;
        EXPECT_EQ(log.contains("configuring for v1.86b..."), c.upgraded) << at;
        // Upgraded records are stamped 1.86. A newer file, 1.90, keeps its version and is not
        // downgraded.
        EXPECT_EQ(cfg_geti(cfg_versionminor), c.upgraded ? 86 : c.minor) << at;
        // Every upgraded version from 1.50 to 1.84 resets value2428 and the backup interval.
        EXPECT_EQ(cfg_geti(cfg_value2428), c.upgraded ? 0 : 7) << at;
        EXPECT_FLOAT_EQ(cfg_getf(cfg_backupinterval), c.upgraded ? 100.0f : 55.0f) << at;
        // Only 1.50 rewrites the path lengths. The metric pair is the inch pair times 25.4:
        // 0.001*25.4=0.0254 and 0.25*25.4=6.35.
        EXPECT_FLOAT_EQ(cfg_getf(cfg_pathminlength), c.minlen) << at;
        EXPECT_FLOAT_EQ(cfg_getf(cfg_pathmaxlength), c.maxlen) << at;
        // Files up to 1.53 stored 300 as an integer, and newer ones as a float. Both must load as
        // 300.0f.
        EXPECT_FLOAT_EQ(cfg_getf(cfg_rapidfeed), 300.0f) << at;
        EXPECT_EQ(cfg_geti(cfg_guifont), c.guireset ? 6 : 1) << at;
        EXPECT_EQ(cfg_geti(cfg_leftpanelwidth), c.guireset ? 280 : 111) << at;
        EXPECT_FLOAT_EQ(cfg_getf(cfg_nearfactor), c.nearreset ? 0.05f : 0.3f) << at;
        // The panel alpha reset reaches up to 1.63, further than the other GUI resets, which stop
        // at 1.50.
        EXPECT_FLOAT_EQ(cfg_getf(cfg_guipanelalpha), c.minor <= 63 ? 0.985f : 0.5f) << at;
        EXPECT_FLOAT_EQ(cfg_getf(cfg_viewcolor3), c.swapped ? 0.2f : 0.1f) << at;
        EXPECT_FLOAT_EQ(cfg_getf(cfg_viewcolor4), c.swapped ? 0.1f : 0.2f) << at;
        EXPECT_EQ(cfg_geti(cfg_value2432), c.cleared2432 ? 0 : 9) << at;

        EXPECT_STREQ(cfg_gettext(cfg_toolnames), c.toolsmoved ? "Old0" : "Kept") << at;
        EXPECT_STREQ(cfg_gettext(cfg_toolnames + 31 * 64), c.toolsmoved ? "Old31" : "None") << at;
        // Only 32 names are moved, so name 32 keeps the default "None".
        EXPECT_STREQ(cfg_gettext(cfg_toolnames + 32 * 64), "None") << at;
        const int targets[6] = {22464, 24512, 25536, 26560, 27584, 28608};
        for (int k = 0; k < 6; k++)
            EXPECT_EQ(cfg_geti(targets[k] + 4 * 31), c.toolsmoved ? 1000 * (k + 1) + 31 : 0) << at << " " << k;
        EXPECT_EQ(cfg_geti(23488), 77) << at;
        EXPECT_EQ(log.contains("v1.80 reformatting tool lib..."), c.toolsmoved) << at;

        for (int k = 0; k < 3; k++) {
            // Each op block is 256 bytes, and its old 16 values land in its first 64 bytes. At +60
            // sits value 15: for block k=1 that is 500+16+15=531. Offset +64 stays 0 because
            // nothing past the 16 values is copied.
            EXPECT_EQ(cfg_geti(cfg_opvalues + 256 * k + 60), c.opsmoved ? 500 + 16 * k + 15 : 0) << at;
            EXPECT_EQ(cfg_geti(cfg_opvalues + 256 * k + 64), 0) << at;
        }
        EXPECT_EQ(cfg_geti(cfg_opvalues), c.opsmoved ? 500 : -3) << at;
        EXPECT_EQ(cfg_geti(cfg_debuginfo), 1) << at;
    }
}

TEST_F(Config, FailedSaveLeavesTheOldFile)
{
    fs::remove_all(sys_configpath);
    fs::remove_all(std::string(sys_configpath) + ".tmp");
    writefile(record(10, 0x11));
    // With only owner read permission, the save is refused and the file's 10 bytes must stay as
    // they were.
    fs::permissions(sys_configpath, fs::perms::owner_read);
    testlog_capture log;
    EXPECT_EQ(config_save(), 0);
    EXPECT_TRUE(log.contains("is read-only, not replaced"));
    EXPECT_TRUE(log.contains("[ ERROR ] failed writing configuration to \"" + std::string(sys_configpath) + "\""));
    EXPECT_EQ(readfile(), record(10, 0x11));
}

// A folder at the configuration's name cannot be replaced by the file, and
// one at the name of the temporary file the save writes first stops every
// save as well: the user is told once a run what is wrong and where, not at
// every start, save and exit with a box that does not say why.
TEST_F(Config, FolderInTheWayIsToldOncePerRun)
{
    const std::string path = sys_configpath, temp = path + ".tmp";
    for (const std::string &folder : {path, temp}) {
        SCOPED_TRACE(folder);
        fs::remove_all(path);
        fs::remove_all(temp);
        if (folder == temp)
            writefile(defaults());
        fs::create_directory(folder);
        // The folder is given an entry so that removing or replacing it would show in the check
        // that "keep" still exists.
        fs::create_directory(folder + "/keep");
        const std::string told = "[ ERROR ] Settings cannot be kept: \"" + folder + "\" is a folder";
        // config_init starts a new run. In each of the two runs, the three saves log the folder
        // error once and the quieter line twice.
        for (int run = 0; run < 2; run++) {
            config_init();
            testlog_capture log;
            for (int save = 0; save < 3; save++)
                EXPECT_EQ(config_save(), 0) << run;
            EXPECT_EQ(log.count(told.c_str()), 1) << log.text();
            EXPECT_EQ(log.count("[ ERROR ]"), 1) << log.text();
            EXPECT_EQ(log.count("is a folder, settings not saved"), 2) << log.text();
        }
        EXPECT_TRUE(fs::is_directory(folder + "/keep"));
        if (folder == temp)
            EXPECT_TRUE(readfile() == defaults()) << "the configuration file changed";
        else
            EXPECT_FALSE(fs::exists(temp));
        fs::remove_all(folder);
    }
}

TEST_F(Config, DefaultKeepsTheUsersChoicesAndSaves)
{
    cfg_setbytes(0, cfg_defaults, cfg_size);
    cfg_seti(cfg_termsaccepted, 1);
    cfg_seti(cfg_units, 2);
    cfg_setf(cfg_gridsubdiv, 0.5f);
    cfg_seti(cfg_projunits, 2);
    ASSERT_TRUE(cfg_settext(cfg_toolnames + 64 * 200, "V 60"));
    cfg_seti(cfg_toolvalues + 4 * 7, 42);
    // The last int of the tool library shows the whole block up to cfg_toollibend is kept, not
    // only its start.
    cfg_seti(cfg_toollibend - 4, 43);
    cfg_seti(cfg_windowwidth, 1234);
    cfg_seti(cfg_debuginfo, 1);
    ASSERT_TRUE(cfg_settext(cfg_postpath, "posts/other.txt"));
    record kept = current();

    testlog_capture log;
    config_default();
    EXPECT_TRUE(log.contains("GRIDSUBDIV:0.500000 PROJUNITS:2 UNITS:2"));
    EXPECT_TRUE(log.contains("[ STATUS ] ...defaulted configuration"));
    record want = defaults();
    // Only terms accepted, the two unit fields, the grid subdivision and the tool library survive
    // the reset. The window width, debuginfo and the chosen post return to their defaults.
    for (int off : {(int)cfg_termsaccepted, (int)cfg_units, (int)cfg_gridsubdiv, (int)cfg_projunits})
        rec_seti(want, off, rec_geti(kept, off));
    memcpy(want.data() + cfg_toollib, kept.data() + cfg_toollib, cfg_toollibend - cfg_toollib);
    // The built-in post of the kept metric units.
    const char mmpost[] = "posts\\GRBL (mm).txt";
    std::fill(want.begin() + cfg_postpath, want.begin() + cfg_postpath + 512, 0);
    // sizeof includes the terminator, so the field holds the text followed by zeros.
    memcpy(want.data() + cfg_postpath, mmpost, sizeof(mmpost));
    EXPECT_EQ(current(), want);
    EXPECT_EQ(readfile(), want);
}

TEST_F(Config, SetTextRefusesWhatDoesNotFit)
{
    struct Case {
        int offset;
        size_t length;
        int result;
    };
    const Case cases[] = {
        {cfg_postpath, 511, 1},
        {cfg_postpath, 512, 0},
        {cfg_toolnames + 64 * 255, 63, 1},
        {cfg_toolnames + 64 * 255, 64, 0},
        {cfg_toolnames + 10, 3, 0}, // inside a name, not at its start
        {cfg_windowx, 1, 0},
    };
    for (const Case &c : cases) {
        cfg_setbytes(0, cfg_defaults, cfg_size);
        std::string text(c.length, 'x');
        EXPECT_EQ(cfg_settext(c.offset, text.c_str()), c.result) << c.offset << " " << c.length;
        // A refused text leaves the record untouched. An offset inside a name or at a number field
        // counts as no text field.
        if (c.result)
            EXPECT_EQ(cfg_gettext(c.offset), text);
        else
            EXPECT_EQ(current(), defaults()) << c.offset << " " << c.length;
    }
}

// The capacity of a text field as cfg_settext sees it: one more than the
// longest text it takes.
static int textcapacity(int offset)
{
    std::string text;
    // The text grows one character at a time until cfg_settext refuses it. The 4096 cap stops the
    // loop at an offset that takes every length. A 512-byte path gives 511+1=512. Each attempt
    // writes into the in-memory record.
    while (text.size() < 4096 && cfg_settext(offset, (text + "x").c_str()))
        text += "x";
    return (int)text.size() + 1;
}

TEST_F(Config, NamedFieldsDoNotOverlap)
{
    struct Field {
        const char *name;
        int offset;
        int size; // bytes; 0: a text, measured, times count
        int count = 1;
    };
    const Field fields[] = {
        {"magic", cfg_magic, 4}, {"termsaccepted", cfg_termsaccepted, 4}, {"windowx", cfg_windowx, 4},
        {"windowy", cfg_windowy, 4}, {"windowwidth", cfg_windowwidth, 4}, {"windowheight", cfg_windowheight, 4},
        {"windowmaximised", cfg_windowmaximised, 4}, {"guitextcolour", cfg_guitextcolour, 12},
        {"guihitextcolour", cfg_guihitextcolour, 12}, {"guiwidgetcolour", cfg_guiwidgetcolour, 12},
        {"guipanelcolour", cfg_guipanelcolour, 12}, {"guipanelalpha", cfg_guipanelalpha, 4},
        {"guishadestep", cfg_guishadestep, 4}, {"guispacing", cfg_guispacing, 4}, {"guipadding", cfg_guipadding, 4},
        {"guiborderwidth", cfg_guiborderwidth, 4}, {"guifont", cfg_guifont, 4},
        {"guishowinputs", cfg_guishowinputs, 4}, {"fov", cfg_fov, 4}, {"nearfactor", cfg_nearfactor, 4},
        {"farfactor", cfg_farfactor, 4}, {"perspective", cfg_perspective, 4},
        {"swapcamerabuttons", cfg_swapcamerabuttons, 4}, {"backgroundcolor2", cfg_backgroundcolor2, 12},
        {"backgroundcolor1", cfg_backgroundcolor1, 12}, {"viewcolor1", cfg_viewcolor1, 12},
        {"viewcolor2", cfg_viewcolor2, 12}, {"viewcolor3", cfg_viewcolor3, 12}, {"viewcolor4", cfg_viewcolor4, 12},
        {"viewcolor5", cfg_viewcolor5, 12}, {"viewcolor6", cfg_viewcolor6, 12}, {"viewcolor7", cfg_viewcolor7, 12},
        {"viewcolor8", cfg_viewcolor8, 12}, {"gridmajoralpha", cfg_gridmajoralpha, 4}, {"gridminoralpha", cfg_gridminoralpha, 4}, {"gridsubdiv", cfg_gridsubdiv, 4},
        {"pathsimplify", cfg_pathsimplify, 4}, {"pathminlength", cfg_pathminlength, 4},
        {"pathmaxlength", cfg_pathmaxlength, 4}, {"canvassize", cfg_canvassize, 12},
        {"canvasorigin", cfg_canvasorigin, 12}, {"simresolution", cfg_simresolution, 4}, {"simgeometry", cfg_simgeometry, 4},
        {"oplasttype", cfg_oplasttype, 4}, {"opcoolant", cfg_opcoolant, 4}, {"optool", cfg_optool, 4},
        {"opengagefeed", cfg_opengagefeed, 4}, {"opfeed", cfg_opfeed, 4}, {"opspeed", cfg_opspeed, 4},
        {"opdir", cfg_opdir, 4}, {"opstock", cfg_opstock, 4}, {"opstep", cfg_opstep, 4}, {"opdoc", cfg_opdoc, 4},
        {"opmaxdepth", cfg_opmaxdepth, 4}, {"opmindepth", cfg_opmindepth, 4}, {"opsafe", cfg_opsafe, 4},
        {"oprest", cfg_oprest, 4}, {"opsort", cfg_opsort, 4}, {"oplink", cfg_oplink, 4},
        {"opedges", cfg_opedges, 4}, {"oppercent", cfg_oppercent, 4},
        {"oldopvalues", cfg_oldopvalues, 3 * 16 * 4}, {"units", cfg_units, 4},
        {"antialiasing", cfg_antialiasing, 4}, {"canvasquality", cfg_canvasquality, 4},
        {"canvasgeometry", cfg_canvasgeometry, 4}, {"declinedmajor", cfg_declinedmajor, 4},
        {"declinedminor", cfg_declinedminor, 4}, {"gpuconvo", cfg_gpuconvo, 4}, {"debuginfo", cfg_debuginfo, 4},
        {"postpath", cfg_postpath, 0}, {"projectpath", cfg_projectpath, 0}, {"toollibpath", cfg_toollibpath, 0},
        {"backupinterval", cfg_backupinterval, 4}, {"autobackup", cfg_autobackup, 4},
        {"versionmajor", cfg_versionmajor, 4}, {"versionminor", cfg_versionminor, 4}, {"ppi", cfg_ppi, 4},
        {"snaptogrid", cfg_snaptogrid, 4}, {"viewmode2d", cfg_viewmode2d, 4}, {"value2428", cfg_value2428, 4},
        {"value2432", cfg_value2432, 4}, {"gpuviewbuffering", cfg_gpuviewbuffering, 4},
        {"oldtoolnames", cfg_oldtoolnames, 32 * 64}, {"oldtoolvalues", cfg_oldtoolvalues, 6 * 32 * 4},
        {"leftpanelwidth", cfg_leftpanelwidth, 4}, {"rightpanelwidth", cfg_rightpanelwidth, 4},
        {"showgrid", cfg_showgrid, 4}, {"undomemory", cfg_undomemory, 4}, {"value5316", cfg_value5316, 4},
        {"brushfullupdate", cfg_brushfullupdate, 4},
        {"value5360", cfg_value5360, 4}, {"cpubudget", cfg_cpubudget, 4}, {"framerate", cfg_framerate, 4},
        {"projunits", cfg_projunits, 4}, {"rapidfeed", cfg_rapidfeed, 4}, {"svgdpi", cfg_svgdpi, 4},
        {"canvascurve", cfg_canvascurve, 4}, {"simcurve", cfg_simcurve, 4},
        {"simskiptoend", cfg_simskiptoend, 4}, {"simdrawtool", cfg_simdrawtool, 4}, {"simfollowtool", cfg_simfollowtool, 4}, {"rapidaccel", cfg_rapidaccel, 4},
        {"trochoidstep", cfg_trochoidstep, 4}, {"selectopacity", cfg_selectopacity, 4},
        {"selectsolid", cfg_selectsolid, 4}, {"lightyaw", cfg_lightyaw, 4}, {"lightpitch", cfg_lightpitch, 4},
        {"dxftolerance", cfg_dxftolerance, 4}, {"dxfautojoin", cfg_dxfautojoin, 4},
        {"tracezplane", cfg_tracezplane, 4}, {"traceoffset", cfg_traceoffset, 4},
        {"traceerror", cfg_traceerror, 4}, {"smallviewbuttons", cfg_smallviewbuttons, 4},
        {"toolpathocclusion", cfg_toolpathocclusion, 4}, {"exportmode", cfg_exportmode, 4},
        {"exportopen", cfg_exportopen, 4}, {"exportrepeatx", cfg_exportrepeatx, 4},
        {"exportrepeaty", cfg_exportrepeaty, 4}, {"exportspacingx", cfg_exportspacingx, 4},
        {"exportspacingy", cfg_exportspacingy, 4}, {"gloss", cfg_gloss, 4},
        {"shadecontrast", cfg_shadecontrast, 4}, {"boundarythickness", cfg_boundarythickness, 4},
        {"pathsthickness", cfg_pathsthickness, 4}, {"gridthickness", cfg_gridthickness, 4},
        {"highquality", cfg_highquality, 4}, {"keepview", cfg_keepview, 4}, {"showallpaths", cfg_showallpaths, 4},
        {"fastview", cfg_fastview, 4}, {"fittocanvas", cfg_fittocanvas, 4},
        {"physicalsvgunits", cfg_physicalsvgunits, 4}, {"lasttooltype", cfg_lasttooltype, 4},
        {"tooldeftotal", cfg_tooldeftotal, 16}, {"tooldefflute", cfg_tooldefflute, 16},
        {"tooldefdiameter", cfg_tooldefdiameter, 16}, {"tooldefvalue", cfg_tooldefvalue, 16},
        {"tooldeframp", cfg_tooldeframp, 16}, {"autounhide", cfg_autounhide, 4}, {"openpath", cfg_openpath, 0, 1}, {"toolnames", cfg_toolnames, 0, cfg_toolcount},
        {"toolvalues", cfg_toolvalues, 7 * 1024}, {"appearcolor1", cfg_appearcolor1, 12},
        {"appearcolor2", cfg_appearcolor2, 12}, {"opvalues", cfg_opvalues, 3 * 256},
    };
    struct span {
        const char *name;
        int from, to;
    };
    std::vector<span> spans;
    for (const Field &f : fields) {
        // Text fields are measured through cfg_settext. Tool names count as capacity times
        // cfg_toolcount.
        int size = f.size ? f.size : textcapacity(f.offset) * f.count;
        spans.push_back({f.name, f.offset, f.offset + size});
    }
    std::sort(spans.begin(), spans.end(), [](const span &a, const span &b) { return a.from < b.from; });
    // Once the spans are sorted by start, checking each span against the next one is enough to
    // rule out any overlap, and every span must also end within cfg_size.
    for (size_t i = 0; i < spans.size(); i++) {
        EXPECT_LE(spans[i].to, cfg_size) << spans[i].name;
        if (i > 0)
            EXPECT_LE(spans[i - 1].to, spans[i].from) << spans[i - 1].name << " runs into " << spans[i].name;
    }
    // The tool library is the block of the names and the values.
    EXPECT_EQ(cfg_toollib, cfg_toolnames);
    EXPECT_EQ(cfg_toolvalues + 7 * 1024, cfg_toollibend);
}
