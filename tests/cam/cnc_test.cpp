// Post-processor variables (a post-processor script names them, the output
// engine addresses them by position, so the registration order is fixed) and
// the output engine: numbering, number words, comments, block runs, the
// first moves, posts with faults, and a program written through a copy of
// the post on a worker while the live post is loaded again.
#include "cam/cnc.h"

#include "sys/config.h"
#include "sys/mem.h"
#include "sys/script.h"
#include "sys/var.h"
#include "testlog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

TEST(PostVars, RegisteredInTheirFixedOrder)
{
    ASSERT_EQ(cnc_init(), 1);
    struct Case {
        int position;
        const char *name;
    };
    const Case cases[] = {
        {0, "Version"},     {1, "FileExtension"}, {2, "ReadStart"},     {21, "Units"},
        {42, "ArcFormat"},  {48, "ArcMaxAngle"},  {49, "CodeRapid"},    {68, "RegisterX"},
        {78, "PrefixBlock"}, {88, "LinearBlock"}, {90, "CNC_SEQUENCE"}, {104, "CNC_GCODE"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(cnc_postvarnames[c.position], c.name);
        EXPECT_EQ(postvars[c.position], var_find(c.name)) << c.name;
    }
    std::set<int> ids(postvars, postvars + cnc_postvarcount);
    EXPECT_EQ(ids.size(), (size_t)cnc_postvarcount) << "every name is its own variable";
    EXPECT_EQ(ids.count(-1), 0u);
    // A second start finds the same variables.
    int first = postvars[50];
    ASSERT_EQ(cnc_init(), 1);
    EXPECT_EQ(postvars[50], first);
}

// The output engine, driven through real post files: the shipped GRBL (mm)
// post with lines of a test appended (a later statement overrides an
// earlier one), the program saved to a scratch folder and read back.
namespace {

namespace fs = std::filesystem;

std::string cnc_readfile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Cnc : public testing::Test {
protected:
    fs::path dir;
    std::string post, out;
    void SetUp() override
    {
        ASSERT_EQ(cnc_init(), 1);
        dir = fs::temp_directory_path() / ("kerfmill-cnc-" + std::to_string(getpid()));
        fs::create_directories(dir);
        post = (dir / "post.txt").string();
        out = (dir / "prog.nc").string();
    }
    void TearDown() override
    {
        cnc_realloc = sys_realloc;
        if (cncout.text)
            cnc_end(out.c_str());
        fs::remove_all(dir);
    }
    // Loads the shipped post with extra statements after it.
    int load(const std::string &extra, const char *base = "posts/GRBL (mm).txt")
    {
        std::string text = cnc_readfile(base);
        EXPECT_FALSE(text.empty()) << base;
        std::ofstream(post, std::ios::binary) << text << extra;
        EXPECT_EQ(cfg_settext(cfg_postpath, post.c_str()), 1);
        return cnc_loadpost();
    }
    std::string finish()
    {
        EXPECT_GT(cnc_end(out.c_str()), 0);
        return cnc_readfile(out);
    }
    // The program's lines without the comment lines.
    static std::vector<std::string> blocks(const std::string &text)
    {
        std::vector<std::string> lines;
        std::stringstream s(text);
        std::string line;
        while (std::getline(s, line))
            if (line.find('(') == std::string::npos)
                lines.push_back(line);
        return lines;
    }
};

// Statements that make each named variable name the next one `times` times,
// the last one set to "" and the first named from RapidBlock: expansion
// that writes nothing, with times^levels references to follow.
std::string fanout(const std::vector<const char *> &levels, int times)
{
    std::string text;
    for (size_t i = 0; i <= levels.size(); i++) {
        text += i == 0 ? "RapidBlock" : levels[i - 1];
        text += " \"";
        for (int k = 0; i < levels.size() && k < times; k++)
            text += std::string("[") + levels[i] + "]";
        text += "\"\n";
    }
    return text;
}

} // namespace

// The lines between the prefix and the postfix, for a list of feed moves.
TEST_F(Cnc, EdgeCasesOfNumberingAndModalWords)
{
    struct Case {
        const char *name;
        const char *post;
        std::vector<std::array<float, 3>> moves;
        std::vector<std::string> lines; // the prefix block first, M30 last
    };
    const Case cases[] = {
        {"numbering off by a negative start", "UseSequenceNums 1\nSequenceStart -1\n",
         {{1, 0, 0}},
         {"G21 G90 G17", "G1 X1 Y0 Z0 F100", "M30"}},
        {"four digits from 10 by 10", "UseSequenceNums 1\nSequenceDigits 4\nSequenceStart 10\n",
         {{1, 0, 0}, {2, 0, 0}},
         {"N0010 G21 G90 G17", "N0020 G1 X1 Y0 Z0 F100", "N0030 X2", "N0040 M30"}},
        {"a word for a prefix and a width cut to 20 digits",
         "UseSequenceNums 1\nSequencePrefix \"L\"\nSequenceDigits 25\nSequenceStart 7\nSequenceInc 993\n",
         {{1, 0, 0}},
         {"L00000000000000000007 G21 G90 G17", "L00000000000000001000 G1 X1 Y0 Z0 F100",
          "L00000000000000001993 M30"}},
        {"Y-only moves", "", {{1, 1, -1}, {1, 2, -1}, {1, 3, -1}},
         {"G21 G90 G17", "G1 X1 Y1 Z-1 F100", "Y2", "Y3", "M30"}},
        {"a move under half the resolution", "", {{1, 1, 1}, {1.0004f, 1.0004f, 0.9996f}, {1.0006f, 1, 1}},
         {"G21 G90 G17", "G1 X1 Y1 Z1 F100", "X1.001", "M30"}},
        {"relative, no repeated distance", "UseRelativeCoord 1\nModalCoord 0\n",
         {{1, 1, 0}, {2, 1, 0}, {2, 1.5f, 0}},
         {"G21 G91 G17", "G1 X1 Y1 Z0 F100", "X1", "Y0.5", "M30"}},
        // Words a template names more than once, and words whose own text
        // names variables: written as the general expansion writes them.
        {"a modal word named twice is written once",
         "LinearBlock \"[CNC_GCODE][CNC_X][CNC_X][CNC_Y][CNC_Z][CNC_FEED][EndOfBlock]\"\n",
         {{1, 0, 0}, {2, 0, 0}},
         {"G21 G90 G17", "G1 X1 Y0 Z0 F100", "X2", "M30"}},
        {"separators inside and around literal text",
         "LinearBlock \" A  B [CNC_X] \\n C[CNC_Y][EndOfBlock]\"\n",
         {{1, 0, 0}, {2, 0, 0}},
         {"G21 G90 G17", "A B X1", "C Y0", "A B X2", "C", "M30"}},
        {"a register that names a variable", "RegisterX \"[Delimiter]X\"\n", {{1, 0, 0}, {2, 0, 0}},
         {"G21 G90 G17", "G1 X1 Y0 Z0 F100", "X2", "M30"}},
        {"numbers taken inside a block",
         "UseSequenceNums 1\nSequenceStart 10\nSequenceDigits 0\n"
         "LinearBlock \"[CNC_SEQUENCE][CNC_GCODE][CNC_X][CNC_SEQUENCE][EndOfBlock]\"\n",
         {{1, 0, 0}},
         {"N10 G21 G90 G17", "N40 N20 G1 X1N30", "N50 M30"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(load(c.post + std::string("UseComments 0\n")), 1);
        ASSERT_EQ(cnc_begin("Test", 2), 1);
        for (auto m : c.moves)
            cnc_linear(m.data(), 100);
        std::vector<std::string> got = blocks(finish());
        EXPECT_EQ(got, c.lines);
    }
}

TEST_F(Cnc, NumbersAreFixedPointAtThePostsDecimals)
{
    struct Case {
        const char *post;
        float x, feed;
        const char *line;
    };
    const Case cases[] = {
        {"MotionDecimals 5\n", 0.00001f, 100, "G1 X0.00001 F100"},
        {"MotionDecimals 4\n", -0.00004f, 100, "G1 X0 F100"},
        {"MotionDecimals 4\n", 1234.5625f, 100, "G1 X1234.5625 F100"},
        {"FeedMax 2000000\n", 1, 1e6f, "G1 X1 F1000000"},
        {"UsePlusSign 1\n", 1.5f, 100, "G1 X+1.5 F+100"},
        {"MotionTrailingZeroes 1\nFeedTrailingZeroes 1\nFeedDecimals 1\n", 1.5f, 100, "G1 X1.500 F100.0"},
        {"MotionTrailingZeroes 1\n", 0.0f, 100, "G1 X0.000 F100"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ(load(c.post + std::string("UseComments 0\n")), 1);
        ASSERT_EQ(cnc_begin("Test", 2), 1);
        float pos[3] = {c.x, 0, 0};
        ASSERT_EQ(cnc_linear(pos, c.feed, 1), 1);
        std::vector<std::string> got = blocks(finish());
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[1], c.line);
    }
    // Numbers named in templates take the same form.
    char field[64];
    var_formatnumber(1e6, 3, 0, field, sizeof(field));
    EXPECT_STREQ(field, "1000000");
    var_formatnumber(0.00001, 5, 0, field, sizeof(field));
    EXPECT_STREQ(field, "0.00001");
}

// The number words against printf's "%.*f" of the same double: every
// decimals setting a post may choose, trailing zeroes on and off, the plus
// sign, both signs, zero and minus zero, values on both sides of the 2^22
// steps below which coordinates skip the float rounding, and values whose
// steps need more than 32 bits. Feeds are the value as given (a metric
// post, FeedScale 1); coordinates are chosen so that value times 10^decimals
// is a whole number, which the post's float step cannot move to the next.
// Exact ties are rounded half up (towards plus), which printf does not do,
// so they have their own table. Without decimals, negative values were once
// rounded towards zero (a coordinate of -3 was written X-2).
TEST_F(Cnc, NumberWordsMatchPrintfAtEveryDecimals)
{
    auto expected = [](double value, int decimals, int zeroes, int plus) {
        char field[128];
        snprintf(field, sizeof(field), "%.*f", decimals, value);
        std::string text = field;
        if (text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos)
            text.erase(0, 1); // a zero shows no sign
        if (!zeroes && text.find('.') != std::string::npos) {
            text.erase(text.find_last_not_of('0') + 1);
            if (text.back() == '.')
                text.pop_back();
        }
        return plus && text[0] != '-' ? "+" + text : text;
    };
    // The word of a register in a block line, without the register.
    auto word = [](const std::string &line, char reg) {
        std::stringstream s(line);
        std::string token;
        while (s >> token)
            if (token[0] == reg)
                return token.substr(1);
        return std::string("(none)");
    };
    const double feeds[] = {0.0,       -0.0,      0.1,       -0.1,      0.3,        3.7,
                            -3.7,      12.34567,  -12.34567, 99.9999,   65535.0,    4194303.0,
                            4194305.0, 16777216.0, 3e9,      -3e9,      1099511627776.0, 3e12};
    const double coordinates[] = {0.0,   -0.0,   1.0,     -3.0,     12.0,      -1234.0,    0.5,
                                  -0.5,  0.25,   -12.75,  0.125,    -0.375,    1234.5625,  -0.0625,
                                  4.125, -4.25,  4194.25, -4194.5,  4194303.0, -4194305.0, 8388607.0};
    for (int decimals = 0; decimals <= 6; decimals++)
        for (int zeroes = 0; zeroes < 2; zeroes++)
            for (int plus = 0; plus < 2; plus++) {
                char settings[256];
                snprintf(settings, sizeof(settings),
                         "UseComments 0\nMotionDecimals %d\nMotionTrailingZeroes %d\nFeedDecimals %d\n"
                         "FeedTrailingZeroes %d\nUsePlusSign %d\nFeedMin -1000000000000000\nFeedMax 1000000000000000\n",
                         decimals, zeroes, decimals, zeroes, plus);
                SCOPED_TRACE(settings);
                ASSERT_EQ(load(settings), 1);
                ASSERT_EQ(cnc_begin("Test", 2), 1);
                // Each case is a block of its own after a spacer block far
                // from it, so that its word is written whatever came before.
                std::vector<std::string> want;
                float x = 0;
                for (double feed : feeds) {
                    float pos[3] = {x += 1, 0, 0};
                    cnc_linear(pos, 5e5f);
                    pos[0] = x += 1;
                    cnc_linear(pos, (float)feed);
                    want.push_back("F" + expected((float)feed, decimals, zeroes, plus));
                }
                for (double value : coordinates) {
                    double steps = value * pow(10.0, decimals);
                    if (steps != floor(steps) || fabs(steps) >= 8388608.0)
                        continue;
                    float spacer[3] = {777, 1, 0}, pos[3] = {(float)value, 1, 0};
                    cnc_linear(spacer, 5e5f);
                    cnc_linear(pos, 5e5f);
                    want.push_back("X" + expected(value, decimals, zeroes, plus));
                }
                std::vector<std::string> lines = blocks(finish());
                std::vector<std::string> got;
                for (size_t i = 2; i < 2 + 2 * want.size(); i += 2) {
                    char reg = got.size() < std::size(feeds) ? 'F' : 'X';
                    got.push_back(i < lines.size() ? reg + word(lines[i], reg) : "(no line)");
                }
                EXPECT_EQ(got, want);
            }

    struct Tie {
        int decimals;
        double value;
        const char *word;
    };
    const Tie ties[] = {
        {0, 2.5, "3"},        {0, -2.5, "-2"},       {0, 0.5, "1"},          {0, -0.5, "0"},
        {1, 0.25, "0.3"},     {1, -0.25, "-0.2"},    {2, 0.125, "0.13"},     {2, -0.125, "-0.12"},
        {3, 1.0625, "1.063"}, {3, -1.0625, "-1.062"}, {4, 0.03125, "0.0313"}, {4, -0.03125, "-0.0312"},
    };
    for (const Tie &c : ties) {
        SCOPED_TRACE(std::to_string(c.decimals) + " decimals of " + std::to_string(c.value));
        ASSERT_EQ(load("UseComments 0\nFeedDecimals " + std::to_string(c.decimals) + "\nFeedMin -10\n"), 1);
        ASSERT_EQ(cnc_begin("Test", 2), 1);
        float pos[3] = {1, 0, 0};
        cnc_linear(pos, (float)c.value);
        std::vector<std::string> lines = blocks(finish());
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(word(lines[1], 'F'), c.word);
    }
}

TEST_F(Cnc, InchProjectThroughAMetricPost)
{
    ASSERT_EQ(load("UseComments 0\n"), 1);
    ASSERT_EQ(cnc_begin("Test", 1), 1);
    cnc_spindle(1, 12000);
    cnc_spindle(1, 12000); // the same state: one block
    float pos[3] = {1, 0.5f, -0.25f};
    cnc_linear(pos, 10);
    EXPECT_FLOAT_EQ(pos[0], 25.4f);
    std::vector<std::string> got = blocks(finish());
    const std::vector<std::string> want = {"G21 G90 G17", "M3 S12000", "G1 X25.4 Y12.7 Z-6.35 F254", "M5", "M30"};
    EXPECT_EQ(got, want);
}

TEST_F(Cnc, BlockRunsCollapseWithoutMergingLines)
{
    ASSERT_EQ(load("UseComments 0\n"), 1);
    ASSERT_EQ(cnc_begin("Test", 2), 1);
    cnc_block(" G0  Z5 \n");
    cnc_block("G0 X1 \n \nG1 Z-1\n");
    cnc_comment(" Post: GRBL (Inches) v1.10 \n"); // comments are off: nothing
    std::vector<std::string> got = blocks(finish());
    const std::vector<std::string> want = {"G21 G90 G17", "G0 Z5", "G0 X1", "G1 Z-1", "M30"};
    EXPECT_EQ(got, want);
}

TEST_F(Cnc, CommentsCannotNestOrEndEarly)
{
    ASSERT_EQ(load(""), 1);
    ASSERT_EQ(cnc_begin("GRBL (Inches)", 1), 1);
    cnc_comment(" op (pocket) \n2 ");
    std::string text = finish();
    EXPECT_NE(text.find("( Post: GRBL [Inches] v1.10 )\n"), std::string::npos) << text;
    EXPECT_NE(text.find("( op [pocket]  2 )\n"), std::string::npos) << text;
}

TEST_F(Cnc, FirstMoveWritesOnlyTheAxesItSets)
{
    ASSERT_EQ(load("UseComments 0\nModalCoord 0\n"), 1);
    ASSERT_EQ(cnc_begin("Test", 2), 1);
    float up[3] = {0, 0, 5};
    cnc_rapid(up, 4);
    float over[3] = {3, 4, 5};
    cnc_rapid(over, 3);
    // A tool change may move the machine: every word is written again.
    cncout.lasttool = 2;
    cnc_coolanttool(2);
    float again[3] = {3, 4, 5};
    cnc_rapid(again, 7);
    float cut[3] = {3, 5, 5};
    cnc_linear(cut, 100, 7);
    std::vector<std::string> got = blocks(finish());
    const std::vector<std::string> want = {"G21 G90 G17", "G0 Z5", "X3 Y4 Z5", "M0", "G0 X3 Y4 Z5", "G1 X3 Y5 Z5 F100", "M30"};
    EXPECT_EQ(got, want);
}

// Posts with faults: each either loads and writes a program or is refused
// with a reason that names the file and the cause.
TEST_F(Cnc, BadPostsAreRefusedOrHarmless)
{
    struct Case {
        const char *name;
        std::string extra;
        bool loads;
        const char *logged; // part of the refusal, when refused
    };
    const Case cases[] = {
        {"unterminated quote", "CodeRapid \"G0\nCodeLinear \"G1\"\n", false, "Line: "},
        {"unknown variable", "NoSuchThing 5\n", true, ""},
        {"unknown escape", "RapidBlock \"[CNC_GCODE]\\q[EndOfBlock]\"\n", false, "\"RapidBlock\" does not expand"},
        {"missing bracket", "LinearBlock \"[CNC_GCODE][CNC_X\"\n", false, "\"LinearBlock\" does not expand"},
        {"self reference", "PrefixBlock \"[PrefixBlock]\"\n", false, "\"PrefixBlock\" does not expand"},
        {"long line", "// " + std::string(1100, 'x') + "\n", true, ""},
        {"text for a number", "FeedMax fast\n", false, "\"FeedMax\" must be a number"},
        {"no rapid block", "", false, "\"RapidBlock\" is not set"},
        {"zero scale", "MotionScaleY 0\n", false, "\"MotionScaleY\" must not be 0"},
        {"seven decimals", "MotionDecimals 7\n", false, "\"MotionDecimals\" must be 0 to 6"},
        {"units 2", "Units 2\n", false, "\"Units\""},
        {"no spindle limit", "SpeedMax 0\n", false, "\"SpeedMax\""},
        // Two levels of 30 names: 930 references, a post that still loads.
        {"names many variables", fanout({"ReadStart", "ReadStop"}, 30), true, ""},
        {"fans out four levels", fanout({"ReadStart", "ReadStop", "CodeArcCW", "CodeArcCCW"}, 42), false,
         "\"RapidBlock\" does not expand: More than 1024 references to expand at \""},
        {"fans out nine levels",
         fanout({"ReadStart", "ReadStop", "CodeArcCW", "CodeArcCCW", "RegisterI", "RegisterJ", "RegisterK",
                 "RegisterR"},
                42),
         false, "\"RapidBlock\" does not expand: More than 1024 references to expand at \""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = cnc_readfile("posts/GRBL (mm).txt");
        if (std::string(c.name) == "no rapid block")
            text.erase(text.find("RapidBlock"), text.find('\n', text.find("RapidBlock")) - text.find("RapidBlock"));
        std::ofstream(post, std::ios::binary) << text << c.extra;
        ASSERT_EQ(cfg_settext(cfg_postpath, post.c_str()), 1);
        testlog_capture log;
        int ok = cnc_loadpost();
        EXPECT_EQ(ok, c.loads ? 1 : 0);
        if (!ok) {
            EXPECT_TRUE(log.contains(c.logged)) << c.logged;
            EXPECT_TRUE(log.contains("post.txt")) << "names the file";
            continue;
        }
        ASSERT_EQ(cnc_begin("Test", 2), 1);
        float pos[3] = {1, 2, 3};
        cnc_linear(pos, 100);
        std::string program = finish();
        EXPECT_NE(program.find("G1 X1 Y2 Z3 F100\n"), std::string::npos) << program;
    }
}

TEST_F(Cnc, LineEndsAndByteOrderMarkGiveThePlainProgram)
{
    std::string plain = cnc_readfile("posts/GRBL (mm).txt");
    std::string crlf;
    for (char ch : plain)
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    std::string programs[3];
    const std::string posts[3] = {plain, crlf, "\xEF\xBB\xBF" + plain};
    for (int i = 0; i < 3; i++) {
        std::ofstream(post, std::ios::binary) << posts[i];
        ASSERT_EQ(cfg_settext(cfg_postpath, post.c_str()), 1);
        ASSERT_EQ(cnc_loadpost(), 1);
        ASSERT_EQ(cnc_begin("Test", 2), 1);
        float pos[3] = {1, 2, 3};
        cnc_linear(pos, 100);
        programs[i] = finish();
    }
    EXPECT_EQ(programs[1], programs[0]);
    EXPECT_EQ(programs[2], programs[0]);
    EXPECT_EQ(programs[0].find('\r'), std::string::npos);
}

TEST_F(Cnc, FailedSaveLeavesNoProgram)
{
    ASSERT_EQ(load(""), 1);
    ASSERT_EQ(cnc_begin("Test", 2), 1);
    EXPECT_EQ(cnc_begin("Again", 2), 0);
    std::string bad = (dir / "missing" / "prog.nc").string();
    EXPECT_EQ(cnc_end(bad.c_str()), 0);
    EXPECT_FALSE(fs::exists(bad));
    EXPECT_EQ(cncout.text, nullptr);
}

// A program that lost text when its buffer could not grow has a hole: it is
// never written, whatever was at the path stays, and the next program starts
// clean.
TEST_F(Cnc, RefusedGrowthWritesNoProgram)
{
    ASSERT_EQ(load(""), 1);
    std::ofstream(out, std::ios::binary) << "the previous program";
    ASSERT_EQ(cnc_begin("Test", 2), 1);
    testlog_capture log;
    cnc_realloc = [](void *, int32_t) -> void * { return nullptr; };
    float pos[3] = {0, 0, -1};
    for (int i = 0; i < 100000 && !cncout.failure; i++) {
        pos[0] = i * 0.01f;
        cnc_linear(pos, 100);
    }
    ASSERT_NE(cncout.failure, nullptr);
    EXPECT_GT(cncout.length, cnc_startcapacity / 2);
    const int32_t kept = cncout.length;
    // Later text that would fit is not appended after the hole either.
    cnc_realloc = sys_realloc;
    cnc_comment(" short ");
    EXPECT_EQ(cncout.length, kept);
    EXPECT_EQ(cnc_end(out.c_str()), 0);
    EXPECT_EQ(cncout.text, nullptr);
    EXPECT_EQ(cnc_readfile(out), "the previous program");
    EXPECT_TRUE(log.contains("cnc_reserve: the output buffer could not grow (65536 bytes)")) << log.text();
    EXPECT_TRUE(log.contains("cnc_end: " + out + " not written: the output buffer could not grow"));

    ASSERT_EQ(cnc_begin("Test", 2), 1);
    cnc_linear(pos, 100);
    EXPECT_NE(finish().find("G1 X"), std::string::npos);
}

// The programs of one export are written into one buffer, grown once: the
// next program starts in the buffer the last one grew, and the end of the
// export hands it back.
TEST_F(Cnc, ProgramsShareOneBufferUntilItIsReleased)
{
    ASSERT_EQ(load(""), 1);
    const uint64_t total = sys_memused();
    float pos[3] = {0, 0, -1};
    ASSERT_EQ(cnc_begin("Test", 2), 1);
    for (int i = 0; i < 20000; i++) {
        pos[0] = (float)i * 0.01f;
        cnc_linear(pos, 100);
    }
    const char *grown = cncout.text;
    const int32_t capacity = cncout.capacity;
    ASSERT_GE(capacity, 8 * cnc_startcapacity);
    ASSERT_GT(cnc_end(out.c_str()), 0);
    ASSERT_EQ(cnc_begin("Test", 2), 1);
    EXPECT_EQ(cncout.text, grown);
    EXPECT_EQ(cncout.capacity, capacity);
    cnc_linear(pos, 100);
    ASSERT_GT(cnc_end(out.c_str()), 0);
    const std::string second = cnc_readfile(out);
    EXPECT_LT(second.size(), 2048u) << "nothing of the first program's text: " << second.substr(0, 400);
    EXPECT_NE(second.find("X199.99"), std::string::npos) << second;
    cnc_releasebuffer();
    EXPECT_EQ(sys_memused(), total);
}

TEST_F(Cnc, TheConfiguredDefaultOpensTheShippedPost)
{
    ASSERT_EQ(cfg_settext(cfg_postpath, "posts\\GRBL (Inches).txt"), 1);
    EXPECT_EQ(cnc_loadpost(), 1);
}

// A program written to its file as it goes is the same program, byte for
// byte, as one held whole, for any size: its text passes through the one
// buffer of a fixed size, which nothing allocates or hands back, and the
// name shows nothing until the program is whole.
TEST_F(Cnc, AProgramWrittenToItsFileIsTheSameProgram)
{
    ASSERT_EQ(load(""), 1);
    const std::string whole = (dir / "whole.nc").string();
    for (int moves : {0, 10, 200000}) {
        SCOPED_TRACE(moves);
        auto program = [moves] {
            float pos[3] = {0, 0, -1};
            for (int i = 0; i < moves; i++) {
                pos[0] = (float)(i % 1000) * 0.01f;
                pos[1] = (float)(i / 1000) * 0.5f;
                cnc_linear(pos, 100 + (float)(i % 3));
            }
        };
        ASSERT_EQ(cnc_begin("Test", 2), 1);
        program();
        const int32_t held = cnc_end(whole.c_str());
        ASSERT_GT(held, 0);
        cnc_releasebuffer();
        fs::remove(out);
        const uint64_t total = sys_memused();
        ASSERT_EQ(cnc_beginfile("Test", 2, out.c_str()), 1);
        program();
        EXPECT_EQ(cncout.capacity, cnc_streamcapacity);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(sys_memused(), total);
        EXPECT_EQ(cnc_end("not the path it was opened with"), held);
        EXPECT_EQ(cnc_readfile(out), cnc_readfile(whole));
        EXPECT_FALSE(fs::exists(out + ".tmp"));
    }
}

// A program written to its file that fails (lost text, or a folder that is
// not there) leaves nothing at its path, not even its temporary file.
TEST_F(Cnc, AFailedProgramWrittenToItsFileLeavesNothing)
{
    ASSERT_EQ(load(""), 1);
    const std::string missing = (dir / "missing" / "prog.nc").string();
    testlog_capture log;
    EXPECT_EQ(cnc_beginfile("Test", 2, missing.c_str()), -1);
    EXPECT_EQ(cncout.text, nullptr);
    EXPECT_TRUE(log.contains("...unable to open \"" + missing + "\"")) << log.text();
    std::ofstream(out, std::ios::binary) << "the previous program";
    ASSERT_EQ(cnc_beginfile("Test", 2, out.c_str()), 1);
    float pos[3] = {0, 0, -1};
    for (int i = 0; i < 100000; i++) {
        pos[0] = (float)i * 0.01f;
        cnc_linear(pos, 100);
    }
    cncout.failure = "a test's hole";
    EXPECT_EQ(cnc_end(out.c_str()), 0);
    EXPECT_EQ(cnc_readfile(out), "the previous program");
    EXPECT_FALSE(fs::exists(out + ".tmp"));
}

// What one move may write is bounded: a post whose move blocks name long
// texts would write hundreds of megabytes for a toolpath. A block within
// the bound is written; one beyond it fails the program with the reason.
TEST_F(Cnc, AMoveBeyondItsBoundFailsTheProgram)
{
    struct Case {
        int padding;
        bool written;
    };
    const Case cases[] = {{150, true}, {300, false}, {480, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.padding);
        const std::string padding(c.padding, 'x');
        ASSERT_EQ(load("ArcBlock \"(" + padding + ")\"\nLinearBlock \"[CNC_GCODE][CNC_X][CNC_Y][CNC_Z][CNC_FEED] "
                       "[ArcBlock][EndOfBlock]\"\n"),
                  1);
        testlog_capture log;
        ASSERT_EQ(cnc_beginfile("Test", 2, out.c_str()), 1);
        float pos[3] = {1, 2, -1};
        cnc_linear(pos, 100);
        pos[0] = 3;
        cnc_linear(pos, 100);
        fs::remove(out);
        EXPECT_EQ(cnc_end(out.c_str()) > 0, c.written);
        EXPECT_EQ(fs::exists(out), c.written);
        EXPECT_EQ(log.contains("cnc_move: a move's block is longer than the 256 bytes a move may write"),
                  !c.written)
            << log.text();
    }
}

// A program written on a worker through a copy of the post, as the export's
// job writes, is byte for byte the one written alone while the window's
// thread loads another post into the live table over and over; and what
// the program itself writes (its run-time words, the defaults of a version
// 1.0 post) goes into its copy, never into the live table.
TEST_F(Cnc, AProgramThroughItsOwnCopyOfThePostIsTheOneWrittenAlone)
{
    ASSERT_EQ(load("Version 1.0\nUseToolChange 0\nUseSequenceNums 1\nSequenceStart 10\n"), 1);
    auto copy = std::make_unique<var_table>();
    var_copytable(*copy);
    const std::vector<var_variable> live(var_variables, var_variables + var_count);
    auto written = [&copy](const std::string &path, std::atomic<bool> &done) {
        return std::thread([&copy, path, &done] {
            auto own = std::make_unique<var_table>(*copy);
            var_usetable(own.get());
            if (cnc_beginfile("Test", 1, path.c_str()) == 1) {
                float pos[3] = {0, 0, -0.1f};
                for (int i = 0; i < 6000; i++) {
                    if (i % 1500 == 0) {
                        cncout.lasttool = 1 + i / 1500;
                        cnc_coolanttool(cncout.lasttool);
                        cnc_spindle(1, 9000 + i);
                    }
                    pos[0] = 0.01f * (float)(i % 300);
                    pos[1] = 0.5f * (float)(i / 300);
                    cnc_linear(pos, 40.0f + (float)(i % 4));
                }
                cnc_end(path.c_str());
            }
            var_usetable(nullptr);
            done = true;
        });
    };
    const std::string alone = (dir / "alone.nc").string(), beside = (dir / "beside.nc").string();
    std::atomic<bool> done{false};
    written(alone, done).join();
    ASSERT_FALSE(cnc_readfile(alone).empty());
    EXPECT_EQ(memcmp(live.data(), var_variables, live.size() * sizeof(var_variable)), 0)
        << "the program wrote into the live table";

    done = false;
    ASSERT_EQ(cfg_settext(cfg_postpath, "posts/LinuxCNC (Inches).txt"), 1);
    testlog_capture quiet; // every load logs each variable it sets
    std::thread worker = written(beside, done);
    int loads = 0;
    while (!done.load()) {
        for (int i = 0; i < cnc_postvarcount; i++)
            cnc_empty(i);
        loads += script_run();
    }
    worker.join();
    EXPECT_GT(loads, 0);
    EXPECT_TRUE(cnc_readfile(beside) == cnc_readfile(alone)) << "the program written beside the loads differs";
}
