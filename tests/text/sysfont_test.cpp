// System fonts: the extension rule on a fontconfig listing of a scratch
// folder (system and user-installed files), naming, the alphabetical sort
// with its default-font and first-letter rules, measuring and rendering
// with a DejaVu face, spacing, the 1,024-glyph cut, the 512-face limit, and
// the fonts of this machine listed, named and logged.
#include "text/sysfont.h"

#include "text/fontcache.h"
#include "text/text.h"

#include "sys/file.h"
#include "sys/mem.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// DejaVu Sans is the face every SysFonts test opens from memory; scratchfonts also copies it under
// three names, one with a kept extension and two that the extension rule must drop.
static const char *const dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Copied into both the scratch system subfolder and the scratch user folder, so the listing test
// gets two records that share one face name.
static const char *const comicneue = "/usr/share/fonts/opentype/comic-neue/ComicNeue-Regular.otf";

// Each test starts FreeType and holds the DejaVu file's bytes in data and size, which every
// openfont call reuses; TearDown quits FreeType first, then frees the bytes the faces were opened
// from.
class SysFonts : public testing::Test {
protected:
    uint8_t *data = nullptr;
    int32_t size = 0;

    void SetUp() override
    {
        ASSERT_EQ(sys_initfreetype(), 1);
        // The whole file, bounded by sys_maxfontbytes, becomes the one buffer that every face in a
        // test is opened on.
        data = (uint8_t *)file_load(dejavu, &size, 0, sys_maxfontbytes);
        ASSERT_NE(data, nullptr) << "scripts/deps.sh installs fonts-dejavu-core";
    }
    void TearDown() override
    {
        sys_quitfreetype();
        sys_free(data);
    }
    // Each call opens a new face slot on the shared buffer and returns its number; the overflow
    // test shows -1 once every slot is taken.
    int openfont(int pixels)
    {
        return sys_loadfontmem(data, size, pixels);
    }
    // A slot maps through sys_fontslot to its sys_facetable record, where measuring leaves
    // glyphcount and glyphs for the tests to inspect.
    const sys_faceentry &entry(int slot) { return sys_facetable[sys_fontslot[slot]]; }
};

TEST(SysFontFiles, OnlyTtfAndOtfInAnyCaseAreFontFiles)
{
    struct Case {
        const char *name;
        int kept;
    };
    // The extension must end the whole string, in any case: "d.ttf.bak", "c.ttc" and "dir.ttf/e"
    // are dropped even though each contains ".ttf" or ".tt".
    const Case cases[] = {
        {"X.TTF", 1},      {"Y.OtF", 1},    {"a.otf", 1},       {"b.ttf", 1},      {"Z.fon", 0},
        {"nodot", 0},      {"c.ttc", 0},    {"d.ttf.bak", 0},   {"dir.ttf/e", 0},  {"f.woff", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sys_isfontfile(c.name), c.kept) << c.name;
}

// A fontconfig setup that sees only a scratch system folder and a scratch
// user folder under a scratch home, for the life of the object.
struct scratchfonts {
    fs::path root;
    std::string savedhome;
    scratchfonts()
    {
        // The process id keeps parallel test processes apart, and remove_all clears anything an
        // earlier run left at the same path.
        root = fs::temp_directory_path() / ("kerfmill-fonts-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "system" / "sub");
        fs::create_directories(root / "home" / "fonts");
        // X.TTF and Y.OtF pass the extension rule; Z.fon and nodot hold a real face but must be
        // dropped by name alone.
        fs::copy_file(dejavu, root / "system" / "X.TTF");
        fs::copy_file(comicneue, root / "system" / "sub" / "Y.OtF");
        fs::copy_file(dejavu, root / "system" / "Z.fon");
        fs::copy_file(dejavu, root / "system" / "nodot");
        fs::copy_file(comicneue, root / "home" / "fonts" / "Mine.ttf");
        // The config lists the system folder and ~/fonts, and puts fontconfig's cache under root
        // so the destructor's remove_all clears it too.
        std::ofstream(root / "fonts.conf") << "<?xml version=\"1.0\"?>\n<fontconfig>\n<dir>" << (root / "system").string()
                                           << "</dir>\n<dir>~/fonts</dir>\n<cachedir>" << (root / "cache").string()
                                           << "</cachedir>\n</fontconfig>\n";
        // HOME is kept for the destructor; an unset HOME is kept as an empty string.
        const char *home = getenv("HOME");
        savedhome = home ? home : "";
        // HOME must point at the scratch home before any listing, so that ~/fonts in the config
        // resolves to root/home/fonts.
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("FONTCONFIG_FILE", (root / "fonts.conf").c_str(), 1);
    }
    ~scratchfonts()
    {
        unsetenv("FONTCONFIG_FILE");
        setenv("HOME", savedhome.c_str(), 1);
        fs::remove_all(root);
    }
};

TEST_F(SysFonts, ListingKeepsFontExtensionsAndNamesSortsAndIndexesThem)
{
    scratchfonts scratch;
    testlog_capture log;
    ASSERT_EQ(sys_initfonts(), 1) << log.text();
    // sys_fontfolder ends in a slash, and system records are stored relative to it ("X.TTF",
    // "sub/Y.OtF"), while the user record keeps its full path.
    std::string folder = (scratch.root / "system").string() + "/";
    EXPECT_STREQ(sys_fontfolder, folder.c_str());
    EXPECT_TRUE(log.contains("enumerating system fonts (" + folder + ")..."));
    EXPECT_TRUE(log.contains("enumerating user-installed fonts..."));
    // Three records: X.TTF, sub/Y.OtF and Mine.ttf, while Z.fon and nodot are left out.
    EXPECT_TRUE(log.contains("enumerated 3 total fonts"));
    ASSERT_EQ(sys_fontcount, 3);
    struct Record {
        std::string path;
        // The kind is 0 for a file under the system folder and 1 for a user-installed one.
        int kind;
    };
    const Record records[] = {
        {"X.TTF", 0},
        {"sub/Y.OtF", 0},
        {(scratch.root / "home" / "fonts" / "Mine.ttf").string(), 1},
    };
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(sys_fontlist[i].path, records[i].path) << i;
        EXPECT_EQ(sys_fontlist[i].kind, records[i].kind) << i;
        // Until job_cachefontnames runs, names stay null and sys_fontorder is the identity.
        EXPECT_EQ(sys_fontlist[i].name, nullptr) << i;
        EXPECT_EQ(sys_fontorder[i], i);
    }
    EXPECT_EQ(sys_fontfilecount, 0);
    EXPECT_GE(sys_fontmutex, 0);
    // sys_initfonts makes the two mutexes as a consecutive pair, the cache's right after the font
    // list's.
    EXPECT_EQ(font_cachemutex, sys_fontmutex + 1);

    // Run directly with a null argument, the job opens each listed file to name it, then sorts and
    // indexes the list.
    job_cachefontnames(nullptr);
    EXPECT_TRUE(log.contains("...cached 3 of 3 font names"));
    EXPECT_STREQ(sys_fontlist[0].name, "DejaVu Sans Book");
    EXPECT_STREQ(sys_fontlist[1].name, "Comic Neue Regular");
    EXPECT_STREQ(sys_fontlist[2].name, "Comic Neue Regular");
    const int order[] = {1, 2, 0}; // the two equal names keep their record order
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(sys_fontorder[i], order[i]) << i;
    // sys_fontdefault is a position in sys_fontorder: position 2 holds record 0, DejaVu Sans Book,
    // taken as the fallback since no listed name is a default.
    EXPECT_EQ(sys_fontdefault, 2);
    EXPECT_TRUE(log.contains("using fallback default text-layer font: DejaVu Sans Book"));
    // Each letter maps to the first sorted position whose name starts with it: 'c' to 0 and 'd' to
    // 2, and 'a', which starts no name, to -1.
    EXPECT_EQ(sys_fontletter['c' - 'a'], 0);
    EXPECT_EQ(sys_fontletter['d' - 'a'], 2);
    EXPECT_EQ(sys_fontletter['a' - 'a'], -1);
    EXPECT_TRUE(log.contains("font[0] Comic Neue Regular"));
    sys_quitfonts();
    // sys_quitfonts frees the list and resets the mutex number to -1.
    EXPECT_EQ(sys_fontlist, nullptr);
    EXPECT_EQ(sys_fontmutex, -1);
}

// Fontconfig opens every file of its folders, and the open of a FIFO there
// waits for a writer: the start waits for the listing only so long and
// goes on without system fonts. The test then opens the FIFO's writing end
// itself, which ends the listing it left behind, and the next listing
// works again.
TEST_F(SysFonts, AFifoInAFontFolderDoesNotHoldTheStart)
{
    scratchfonts scratch;
    const fs::path fifo = scratch.root / "system" / "pipe.ttf";
    // The .ttf name makes the extension rule keep the pipe, so fontconfig opens it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << strerror(errno);
    // The bound is in seconds, as the "2s" in the log shows; it is global, so the old value is
    // restored at the end.
    const double bound = sys_fontlistbound;
    sys_fontlistbound = 2.0;
    testlog_capture log;
    // The start runs on its own thread so that a hang shows as the 30-second timeout instead of
    // stopping the test binary.
    auto start = std::async(std::launch::async, [] { return sys_initfonts(); });
    const bool returned = start.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    auto release = [&] {
        // A non-blocking write-only open of a FIFO succeeds only while a reader waits on it, so
        // this unblocks a listing stuck on the pipe and otherwise does nothing.
        int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            close(writer);
    };
    // This must run before start.get(), which would block for good if the start had not returned.
    release();
    EXPECT_TRUE(returned) << "the start waited on the font listing";
    EXPECT_EQ(start.get(), 1) << log.text();
    EXPECT_TRUE(log.contains("sys_initfonts: fontconfig's listing did not end in 2s")) << log.text();
    EXPECT_EQ(sys_fontcount, 0);
    sys_quitfonts();
    // With the pipe gone, each try first lets go of any open still waiting on it; a negative
    // result means no listing this time, and the retry loop waits up to about 30 seconds.
    fs::remove(fifo);
    int listed = -1;
    for (int i = 0; i < 300 && listed < 0; i++) {
        release();
        listed = sys_enumsystemfonts();
        if (listed < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GT(listed, 0);
    // The listing was made by sys_enumsystemfonts directly, so sys_freefonts frees its records.
    sys_freefonts();
    sys_fontlistbound = bound;
}

TEST_F(SysFonts, UnreadableFilesStayUnnamedAndSortFirst)
{
    fs::path broken = fs::temp_directory_path() / ("kerfmill-broken-" + std::to_string(getpid()) + ".ttf");
    std::ofstream(broken) << "not a font at all";
    std::string missing = broken.string() + ".gone";
    // Hand-made records with a null name, a full path and kind 1; the globals point at this stack
    // storage and are reset before the test returns.
    sys_fontrecord records[3] = {
        {nullptr, (char *)dejavu, 1, 0, 0},
        {nullptr, (char *)broken.c_str(), 1, 0, 0},
        {nullptr, (char *)missing.c_str(), 1, 0, 0},
    };
    int32_t order[3] = {0, 1, 2};
    sys_fontlist = records;
    sys_fontorder = order;
    sys_fontcount = 3;
    testlog_capture log;
    job_cachefontnames(nullptr);
    // The broken file loads but does not parse, and the missing file fails in file_load, so only
    // DejaVu gets a name.
    EXPECT_TRUE(log.contains("!!! failed to parse font: " + broken.string()));
    EXPECT_TRUE(log.contains("file_load: open failed"));
    EXPECT_TRUE(log.contains("...cached 1 of 3 font names"));
    EXPECT_EQ(records[1].name, nullptr);
    // Unnamed records sort first, so the one named record ends at position 2, which is also the
    // fallback default.
    EXPECT_EQ(order[2], 0);
    EXPECT_EQ(sys_fontdefault, 2);
    // The cached name is heap memory that sys_quitfonts never sees here, so the test frees it.
    sys_free(records[0].name);
    sys_fontlist = nullptr;
    sys_fontorder = nullptr;
    sys_fontcount = 0;
    fs::remove(broken);
}

TEST(SysFontOrder, SortsByNameAndPicksTheDefaultTextLayerFont)
{
    struct Case {
        std::vector<const char *> names;
        std::vector<int> order;
        int defaultpos;
        const char *logged;
    };
    // Named defaults beat fallbacks, and among the fallbacks Liberation Sans Regular beats DejaVu
    // Sans Book: "Tahoma Bold" wins over Liberation, and Liberation wins over DejaVu. Null names
    // sort first in record order; "My Verdana" matches as a word inside a longer name, while
    // lower-case "arial narrow" does not match.
    const Case cases[] = {
        {{"Tahoma", "Arial Black", "Arial"}, {2, 1, 0}, 0, "found default text-layer font: Arial"},
        {{"b", nullptr, "A", nullptr}, {1, 3, 2, 0}, -1, "no default text-layer font found"},
        {{"abc", "ABC", "Abc"}, {0, 1, 2}, -1, nullptr},
        {{"My Verdana", "Zeta"}, {0, 1}, 0, "found default text-layer font: My Verdana"},
        {{"arial narrow", "Zeta"}, {0, 1}, -1, nullptr}, // the words match with case
        {{"DejaVu Sans Book", "Liberation Sans Regular", "Liberation Sans Bold"}, {0, 2, 1}, 2,
         "using fallback default text-layer font: Liberation Sans Regular"},
        {{"DejaVu Sans Bold", "DejaVu Sans Book"}, {0, 1}, 1, "using fallback default text-layer font: DejaVu Sans Book"},
        {{"Liberation Sans Regular", "Tahoma Bold"}, {0, 1}, 1, "found default text-layer font: Tahoma Bold"},
    };
    for (const Case &c : cases) {
        std::vector<sys_fontrecord> records;
        std::vector<int32_t> order;
        for (const char *name : c.names) {
            // Paths are empty: sorting and the default choice read only the names.
            records.push_back({(char *)name, (char *)"", 1, 0, 0});
            order.push_back((int32_t)order.size());
        }
        sys_fontlist = records.data();
        sys_fontorder = order.data();
        sys_fontcount = (int32_t)records.size();
        testlog_capture log;
        sys_sortfonts();
        sys_indexfonts();
        // The sort permutes the order vector in place through sys_fontorder; the records
        // themselves stay put.
        EXPECT_EQ(order, c.order) << c.names[0];
        EXPECT_EQ(sys_fontdefault, c.defaultpos) << c.names[0];
        if (c.logged)
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
    sys_fontlist = nullptr;
    sys_fontorder = nullptr;
    sys_fontcount = 0;
}

TEST(SysFontOrder, EachLetterIndexesItsFirstNameAndDigitsIndexNothing)
{
    std::vector<sys_fontrecord> records;
    const char *names[] = {"9 Point", "beta", "Alpha", "apex", "Bold", "_under"};
    for (const char *name : names)
        records.push_back({(char *)name, (char *)"", 1, 0, 0});
    int32_t order[6] = {0, 1, 2, 3, 4, 5};
    sys_fontlist = records.data();
    sys_fontorder = order;
    sys_fontcount = 6;
    sys_sortfonts();
    sys_indexfonts();
    // "9 Point", "_under", "Alpha", "apex", "beta", "Bold": letters fold to
    // lower case, which sorts after the underscore.
    const int32_t expect[6] = {0, 5, 2, 3, 1, 4};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(order[i], expect[i]) << i;
    for (int letter = 0; letter < 26; letter++)
        EXPECT_EQ(sys_fontletter[letter], letter == 0 ? 2 : letter == 1 ? 4 : -1) << (char)('a' + letter);
    sys_fontlist = nullptr;
    sys_fontorder = nullptr;
    sys_fontcount = 0;
}

TEST_F(SysFonts, NamesComeFromTheFace)
{
    int slot = openfont(12);
    ASSERT_GE(slot, 0);
    EXPECT_STREQ(sys_fontname(slot), "DejaVu Sans");
    EXPECT_STREQ(sys_fontstyle(slot), "Book");
    sys_closefont(slot);
    testlog_capture log;
    // A closed slot and -1 both give an empty string and log "not loaded" instead of failing.
    EXPECT_STREQ(sys_fontname(slot), "");
    EXPECT_STREQ(sys_fontstyle(-1), "");
    EXPECT_TRUE(log.contains(std::string("sys_fontname: font(") + std::to_string(slot) + ") not loaded"));
    EXPECT_TRUE(log.contains("sys_fontstyle: font(-1) not loaded"));
}

TEST_F(SysFonts, EmptyAndTwoLineTextsMeasureWholeLines)
{
    int slot = openfont(32);
    FT_Face face = entry(slot).face;
    FT_Fixed scale = face->size->metrics.y_scale;
    // The line height is ascender minus descender, scaled into 26.6 fixed point; the shift by 6
    // truncates it to whole pixels.
    FT_Pos line = FT_MulFix(face->ascender - face->descender, scale);
    int w, h;
    // Empty text still measures one line high, with zero width.
    ttf_textsize(slot, "", 0.0f, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, (int)(line >> 6));
    ttf_textsize(slot, "A\nA", 0.0f, &w, &h);
    // A second line adds the face's line spacing, metrics.height; the newline is counted as a
    // glyph, so "A\nA" gives three.
    EXPECT_EQ(h, (int)((line + face->size->metrics.height) >> 6));
    EXPECT_EQ(entry(slot).glyphcount, 3);
    int onew, oneh;
    ttf_textsize(slot, "A", 0.0f, &onew, &oneh);
    // The two-line width equals the width of one "A": the widest line sets the width.
    EXPECT_EQ(w, onew);
    EXPECT_EQ(oneh, (int)(line >> 6));
}

TEST_F(SysFonts, SpacingChangesEachAdvanceBySpacingSquaredWithItsSign)
{
    int slot = openfont(40);
    FT_Pos whole = entry(slot).face->size->metrics.max_advance;
    struct Case {
        float spacing;
        FT_Pos extra;
    };
    // Each advance grows by spacing squared times max_advance, with the spacing's sign: 0.5 adds a
    // quarter, -0.5 takes a quarter away, and 1 adds the whole.
    const Case cases[] = {{0.5f, whole / 4}, {-0.5f, -(whole / 4)}, {1.0f, whole}};
    auto steps = [&](float spacing) {
        int w, h;
        ttf_textsize(slot, "lllll", spacing, &w, &h);
        std::vector<FT_Pos> d;
        // Five glyphs give four steps between neighbouring x positions, each checked to within one
        // 26.6 unit.
        for (int i = 1; i < entry(slot).glyphcount; i++)
            d.push_back(entry(slot).glyphs[i].x - entry(slot).glyphs[i - 1].x);
        return std::make_pair(w, d);
    };
    auto [plainwidth, plain] = steps(0.0f);
    ASSERT_EQ(plain.size(), 4u);
    for (const Case &c : cases) {
        auto [width, spaced] = steps(c.spacing);
        for (size_t i = 0; i < plain.size(); i++)
            EXPECT_NEAR(spaced[i] - plain[i], c.extra, 1) << c.spacing << " step " << i;
        EXPECT_EQ(width > plainwidth, c.spacing > 0) << c.spacing;
    }
}

TEST_F(SysFonts, TextIsDecodedAsUtf8AndCutAt1024Characters)
{
    int slot = openfont(16);
    FT_Face face = entry(slot).face;
    int w, h;
    // Two UTF-8 sequences, of two and three bytes, decode to exactly two glyphs.
    ttf_textsize(slot, "\xC3\xA9\xE2\x82\xAC", 0.0f, &w, &h); // é €
    ASSERT_EQ(entry(slot).glyphcount, 2);
    EXPECT_EQ(entry(slot).glyphs[0].glyph, FT_Get_Char_Index(face, 0xE9));
    EXPECT_EQ(entry(slot).glyphs[1].glyph, FT_Get_Char_Index(face, 0x20AC));
    EXPECT_NE(entry(slot).glyphs[0].glyph, 0u);
    ttf_textsize(slot, "a\xFF" "b", 0.0f, &w, &h); // a stray byte is one replacement character
    ASSERT_EQ(entry(slot).glyphcount, 3);
    EXPECT_EQ(entry(slot).glyphs[1].glyph, FT_Get_Char_Index(face, 0xFFFD));
    EXPECT_EQ(entry(slot).glyphs[2].glyph, FT_Get_Char_Index(face, 'b'));
    // 1,500 characters are cut to sys_maxglyphs glyphs, and the draw still returns a buffer.
    std::string longtext(1500, 'i');
    uint8_t *coverage = ttf_textdraw(slot, longtext.c_str(), 0.0f, &w, &h);
    EXPECT_EQ(entry(slot).glyphcount, sys_maxglyphs);
    ASSERT_NE(coverage, nullptr);
    sys_free(coverage);
}

TEST_F(SysFonts, RenderedTextHasInkAndGreyRgb)
{
    int slot = openfont(24);
    int w, h;
    uint8_t *coverage = ttf_textdraw(slot, "Hi", 0.0f, &w, &h);
    ASSERT_NE(coverage, nullptr);
    int ink = 0;
    // Coverage has one byte per pixel, w by h; more than 20 inked pixels shows real glyphs were
    // drawn.
    for (int i = 0; i < w * h; i++)
        ink += coverage[i] > 0;
    EXPECT_GT(ink, 20);
    int rw, rh;
    uint8_t *rgb = sys_fontdraw(slot, "Hi", 0.0f, &rw, &rh);
    ASSERT_NE(rgb, nullptr);
    ASSERT_EQ(rw, w);
    ASSERT_EQ(rh, h);
    // sys_fontdraw has the same size as the coverage and copies each coverage byte into all three
    // channels.
    for (int i = 0; i < w * h; i++) {
        EXPECT_EQ(rgb[3 * i], coverage[i]);
        EXPECT_EQ(rgb[3 * i + 1], coverage[i]);
        EXPECT_EQ(rgb[3 * i + 2], coverage[i]);
    }
    sys_free(rgb);
    sys_free(coverage);
    // A slot of -1 gives no buffer and a zero width.
    EXPECT_EQ(sys_fontdraw(-1, "Hi", 0.0f, &rw, &rh), nullptr);
    EXPECT_EQ(rw, 0);
}

TEST_F(SysFonts, The513thOpenFontOverflows)
{
    std::vector<int> slots;
    // Every face slot is filled from the same buffer, so the next open is the first past
    // sys_maxfaces.
    for (int i = 0; i < sys_maxfaces; i++) {
        int slot = openfont(12);
        ASSERT_GE(slot, 0) << i;
        slots.push_back(slot);
    }
    testlog_capture log;
    EXPECT_EQ(openfont(12), -1);
    EXPECT_TRUE(log.contains("[ ERROR ] sys_loadfontmem: system fonts overflow"));
    sys_closefont(slots[100]);
    // Closing slot 100 frees exactly that slot, and the next open takes it back.
    EXPECT_EQ(openfont(12), slots[100]);
}

TEST(SysFontMachine, TheFontsOfThisMachineAreListedNamedAndLogged)
{
    ASSERT_EQ(sys_initfreetype(), 1);
    testlog_capture log;
    ASSERT_EQ(sys_initfonts(), 1);
    EXPECT_GT(sys_fontcount, 0);
    job_cachefontnames(nullptr);
    // On this machine some listed name must match a default or fallback rule.
    EXPECT_NE(sys_fontdefault, -1) << log.text();
    EXPECT_TRUE(log.contains("font[0] "));
    // The run's font list, for whoever reads the test output.
    std::istringstream lines(log.text());
    // Only the font lines and the default line are echoed, so the run's output shows this
    // machine's fonts.
    for (std::string line; std::getline(lines, line);)
        if (line.find("font[") != std::string::npos || line.find("default text-layer") != std::string::npos)
            printf("%s\n", line.c_str());
    sys_quitfonts();
    sys_quitfreetype();
}

// The tests' own font configuration gives every machine the same fonts:
// exactly these files of the packages scripts/deps.sh installs, whatever
// else is installed beside them (fonts-dejavu-extra shares the folder of
// fonts-dejavu-core). The program lists .ttf and .otf files only, so the
// .ttc face of fonts-arphic-ukai is not among them.
TEST(SysFontMachine, TheTestFontsAreTheListedFilesOnEveryMachine)
{
    // The paths are relative to /usr/share/fonts/ and sorted, since the listed paths are sorted
    // before the comparison.
    const char *const expected[] = {
        "opentype/comic-neue/ComicNeue-Bold.otf",         "opentype/comic-neue/ComicNeue-BoldItalic.otf",
        "opentype/comic-neue/ComicNeue-Italic.otf",       "opentype/comic-neue/ComicNeue-Light.otf",
        "opentype/comic-neue/ComicNeue-LightItalic.otf",  "opentype/comic-neue/ComicNeue-Regular.otf",
        "opentype/font-awesome/FontAwesome.otf",          "opentype/jura/Jura-Bold.otf",
        "opentype/jura/Jura-Light.otf",                   "opentype/jura/Jura-Medium.otf",
        "opentype/jura/Jura-Regular.otf",                 "opentype/jura/Jura-SemiBold.otf",
        "truetype/comfortaa/Comfortaa-Bold.ttf",          "truetype/comfortaa/Comfortaa-Light.ttf",
        "truetype/comfortaa/Comfortaa-Regular.ttf",       "truetype/dejavu/DejaVuSans-Bold.ttf",
        "truetype/dejavu/DejaVuSans.ttf",                 "truetype/dejavu/DejaVuSansMono-Bold.ttf",
        "truetype/dejavu/DejaVuSansMono.ttf",             "truetype/dejavu/DejaVuSerif-Bold.ttf",
        "truetype/dejavu/DejaVuSerif.ttf",                "truetype/font-awesome/fontawesome-webfont.ttf",
        "truetype/hack/Hack-Bold.ttf",                    "truetype/hack/Hack-BoldItalic.ttf",
        "truetype/hack/Hack-Italic.ttf",                  "truetype/hack/Hack-Regular.ttf",
        "truetype/liberation2/LiberationMono-Bold.ttf",   "truetype/liberation2/LiberationMono-BoldItalic.ttf",
        "truetype/liberation2/LiberationMono-Italic.ttf", "truetype/liberation2/LiberationMono-Regular.ttf",
        "truetype/liberation2/LiberationSans-Bold.ttf",   "truetype/liberation2/LiberationSans-BoldItalic.ttf",
        "truetype/liberation2/LiberationSans-Italic.ttf", "truetype/liberation2/LiberationSans-Regular.ttf",
        "truetype/liberation2/LiberationSerif-Bold.ttf",  "truetype/liberation2/LiberationSerif-BoldItalic.ttf",
        "truetype/liberation2/LiberationSerif-Italic.ttf", "truetype/liberation2/LiberationSerif-Regular.ttf",
        "truetype/ocr-a/OCRA.ttf",                        "truetype/ocr-a/OCRABold.ttf",
        "truetype/ocr-a/OCRACondensed.ttf",               "truetype/ocr-a/OCRAItalic.ttf",
        "truetype/tlwg/Laksaman-Bold.ttf",                "truetype/tlwg/Laksaman-BoldItalic.ttf",
        "truetype/tlwg/Laksaman-Italic.ttf",              "truetype/tlwg/Laksaman.ttf",
    };
    const char *saved = getenv("FONTCONFIG_FILE");
    const std::string before = saved ? saved : "";
    // The tests' config is set only for this listing, and the earlier value, or its absence, is
    // put back afterwards.
    setenv("FONTCONFIG_FILE", KERFMILL_FONTCONFIG, 1);
    ASSERT_EQ(sys_initfreetype(), 1);
    testlog_capture log;
    ASSERT_EQ(sys_initfonts(), 1) << log.text();
    EXPECT_STREQ(sys_fontfolder, "/usr/share/fonts/");
    std::vector<std::string> listed;
    for (int i = 0; i < sys_fontcount; i++)
        listed.push_back(sys_fontlist[i].path ? sys_fontlist[i].path : "(none)");
    sys_quitfonts();
    sys_quitfreetype();
    if (saved)
        setenv("FONTCONFIG_FILE", before.c_str(), 1);
    else
        unsetenv("FONTCONFIG_FILE");
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, std::vector<std::string>(std::begin(expected), std::end(expected)));
}

// The caret of a text object: the cut at n bytes (a whole character taken
// after it), the blank at the end, and a face that is not cached.
TEST_F(SysFonts, TextWidthUpToNBytesAndTheCharacterAfter)
{
    ASSERT_EQ(text_init(), 1);
    font_initcache();
    // One zeroed record is the whole font list so that font 0 exists; cache slot 0 is then marked
    // cached by hand on the opened face, without running a job.
    sys_fontrecord record = {};
    sys_fontlist = &record;
    sys_fontcount = 1;
    int face = openfont(32);
    ASSERT_GE(face, 0);
    font_cacheslot[0].id = 0;
    font_cacheslot[0].font = 0;
    font_cacheslot[0].flags = font_cached;
    font_cacheslot[0].sysfont = face;
    text_object &t = text_objects[0];
    snprintf(t.text, sizeof(t.text), "K\xc3\xa9rf");
    t.font = 0;
    t.spacing = 0.0f;
    struct Case {
        int n;
        const char *head, *next;
    };
    // n counts bytes: 1 gives "K" with the two-byte "é" next, 3 covers "Ké" with "r" next, 5 and
    // above give the whole text with a blank next, and a negative n acts as 0.
    const Case cases[] = {{0, "", "K"}, {1, "K", "\xc3\xa9"}, {3, "K\xc3\xa9", "r"}, {5, "K\xc3\xa9rf", " "},
                          {99, "K\xc3\xa9rf", " "}, {-4, "", "K"}};
    for (const Case &c : cases) {
        int extent[2], size[2], w, h, cw, ch;
        ASSERT_EQ(ttf_textwidthn(0, c.n, extent, size), 1) << c.n;
        ttf_textsize(face, c.head, 0.0f, &w, &h);
        ttf_textsize(face, c.next, 0.0f, &cw, &ch);
        // The extent is the measured head's width and height; size[0] is the width of the
        // character after it.
        EXPECT_EQ(extent[0], w) << c.n;
        EXPECT_EQ(extent[1], h) << c.n;
        EXPECT_EQ(size[0], cw) << c.n;
        EXPECT_GT(size[1], 0) << c.n;
    }
    // Clearing the flags makes font 0 uncached, so the call returns 0 with a zero extent and logs
    // why; a text of -1 also returns 0.
    font_cacheslot[0].flags = 0;
    testlog_capture local;
    int extent[2], size[2];
    EXPECT_EQ(ttf_textwidthn(0, 2, extent, size), 0);
    EXPECT_EQ(extent[0], 0);
    EXPECT_TRUE(local.contains("ttf_textwidthn: text[0] font[0] not cached"));
    EXPECT_EQ(ttf_textwidthn(-1, 2, extent, size), 0);
    // The cache table is reset before the face it points at is closed, and the list pointer to the
    // stack record is cleared.
    font_initcache();
    sys_closefont(face);
    text_quit();
    sys_fontlist = nullptr;
    sys_fontcount = 0;
}
