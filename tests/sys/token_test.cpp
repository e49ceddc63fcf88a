// The tokenizer: every token kind, number forms, line counting, comments and
// the limits of the scanner record.
#include "sys/token.h"

#include "testlog.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Sentinel for the optional integer checks: a Case field left at this value is not compared by
// token_check, since no case expects INT_MIN itself.
constexpr int nocheck = INT_MIN;

// One expected result of a single token_next call. Fields up to consumed must be given. Later
// fields default to "not checked", except lines (0) and comments (1). comments is copied into the
// scanner before the call, so 0 turns comment skipping off and "// note" then yields the
// punctuation "/".
struct Case {
    const char *text;
    int kind;
    int count;
    int consumed;            // characters before the returned position
    int lines = 0;           // lines the scanner counted
    const char *str = nullptr; // expected text (words, strings, punctuation, errors)
    // For an address the vector holds four octets, then the port, e.g. {10, 0, 0, 1, 8080}.
    // token_check reads these from the bytes of the token text rather than from values.
    std::vector<float> values = {}; // numbers and vectors; for addresses the octets, then the port
    int intval = nocheck;
    int isfloat = nocheck;
    int comments = 1;
};

// Checks the state one token left behind.
void token_check(const Case &c, const token_scanner &t, const char *after)
{
    EXPECT_EQ(t.kind, c.kind);
    EXPECT_EQ(t.count, c.count);
    // consumed is measured from the start of the text to the pointer token_next returned, so
    // skipped blanks and comments count: " \t\r\n\nWord" gives 5 blanks plus 4 letters = 9.
    EXPECT_EQ(after - c.text, c.consumed);
    EXPECT_EQ(t.line, c.lines);
    if (c.str)
        EXPECT_STREQ(t.text, c.str);
    // A parsed address keeps its binary form in text: four octet bytes, then the port as a
    // native-order uint16_t at offset 4. Malformed addresses have count 0 and take the other
    // branch, where their empty values vector checks nothing.
    if (c.kind == token_kindaddress && c.count >= 4) {
        for (int i = 0; i < 4; i++)
            EXPECT_EQ((uint8_t)t.text[i], c.values[i]) << "octet " << i;
        uint16_t port;
        // memcpy rather than a cast, because text + 4 need not be aligned for uint16_t.
        memcpy(&port, t.text + 4, sizeof(port));
        EXPECT_EQ(port, c.values[4]);
    } else {
        // Only as many values as the case lists are compared, so the "0xFFFFFFFF" case, with {},
        // checks its integer alone.
        for (size_t i = 0; i < c.values.size(); i++)
            EXPECT_FLOAT_EQ(t.values[i], c.values[i]) << "value " << i;
    }
    if (c.intval != nocheck)
        EXPECT_EQ(t.integer, c.intval);
    if (c.isfloat != nocheck)
        EXPECT_EQ(t.isfloat, c.isfloat);
}

} // namespace

TEST(Token, EveryKindAndEdgeCase)
{
    // Order matters once: ".25" follows other numbers to show nothing carries over.
    const Case cases[] = {
        {" \t\r\n\nWord", token_kindword, 4, 9, 2, "Word"},
        {"\n\r\r\nx", token_kindword, 1, 5, 2, "x"},
        {"Abc_1.5+x,", token_kindword, 9, 9, 0, "Abc_1.5+x"},
        {"-12.5e+2", token_kindnumber, 1, 8, 0, nullptr, {-1250}, -1250, 1},
        {"3e2", token_kindnumber, 1, 3, 0, nullptr, {300}, 300, 0},
        {".25", token_kindnumber, 1, 3, 0, nullptr, {0.25f}, 0, 1},
        {"1e-05", token_kindnumber, 1, 5, 0, nullptr, {1e-5f}, 0, 0},
        {"1.5E+02", token_kindnumber, 1, 7, 0, nullptr, {150}, 150, 1},
        {"-7", token_kindnumber, 1, 2, 0, nullptr, {-7}, -7, 0},
        {"0e+99", token_kindnumber, 1, 5, 0, nullptr, {0}, 0, 0},
        {"1.2.5", token_kindnumber, 1, 3, 0, nullptr, {1.2f}, 1, 1},
        {"12345678901", token_kindnumber, 1, 11, 0, nullptr, {12345678901.0f}, INT_MAX, 0},
        {"0xff", token_kindnumber, 1, 4, 0, nullptr, {255}, 255},
        {"0xFFFFFFFF", token_kindnumber, 1, 10, 0, nullptr, {}, -1},
        {"0xg", token_kindnumber, 1, 1, 0, nullptr, {0}, 0, 0},
        {"'1 -2 .5'", token_kindnumber, 3, 9, 0, nullptr, {1, -2, 0.5f}},
        {"'1\n2'", token_kindnumber, 2, 5, 1, nullptr, {1, 2}},
        {"'1,2'", token_kinderror, -1, 2, 0, "Bad vector format."},
        {"'1 2", token_kinderror, -1, 4, 0, "Bad vector format."},
        {"'1 2 3 4 5'", token_kinderror, -1, 9, 0, "Vector holds more than 4 values."},
        {"@192.168.1.20", token_kindaddress, 4, 13, 0, nullptr, {192, 168, 1, 20, 0}},
        {"@10.0.0.1:8080 x", token_kindaddress, 5, 14, 0, nullptr, {10, 0, 0, 1, 8080}},
        {"@10.0.0.1:x", token_kinderror, -1, 10, 0, "Numeric port number expected, encountered: 'x'"},
        {"@10.0.0.1:70000", token_kinderror, -1, 15, 0, "Port number exceeds 65535."},
        {"@192.168.1.0", token_kindaddress, 0, 12, 0, "Invalid address format: \"@192.168.1.0\""},
        {"@192.168.1", token_kindaddress, 0, 10, 0, "Invalid address format: \"@192.168.1\""},
        {"@10.0.0.300", token_kindaddress, 0, 11, 0, "Invalid address format: \"@10.0.0.300\""},
        {"@1.2.3.4.5", token_kindaddress, 0, 9, 0, "Address has too many octets."},
        {"\"a b\nc\" d", token_kindword, 5, 7, 0, "a b\nc"},
        {"\"\"x", token_kindword, 0, 2, 0, ""},
        {"\"abc", token_kinderror, -1, 4, 0, "Expected double-quote ending string: \"\"abc\""},
        {"// note\r\nWord", token_kindword, 4, 13, 1, "Word"},
        {"// only a note", token_kindend, 0, 14},
        {.text = "// note", .kind = token_kindpunct, .count = 1, .consumed = 1, .str = "/", .comments = 0},
        {"#", token_kindpunct, 1, 1, 0, "#"},
        {"-x", token_kindpunct, 1, 1, 0, "-"},
        {"'x", token_kindpunct, 1, 1, 0, "'"},
        {"@x", token_kindpunct, 1, 1, 0, "@"},
        {".x", token_kindpunct, 1, 1, 0, "."},
        {"\x80", token_kinderror, 0, 0},
        {"", token_kindend, 0, 0},
        {"  \n", token_kindend, 0, 3, 1},
    };
    // One scanner for every case: what one token leaves must not carry over.
    token_scanner t;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Only line and comments are reset between cases. Everything else a previous token left
        // stays in the shared scanner, and the expectations show it does not leak into the next
        // result.
        t.line = 0;
        t.comments = c.comments;
        token_check(c, t, token_next(&t, c.text));
    }
}

TEST(Token, UnknownCharacterIsLoggedAndNotPassed)
{
    testlog_capture cap;
    token_scanner t;
    t.line = 7;
    const char *text = "\x01 Word";
    // The scanner returns the input position unchanged for an unknown byte, so a caller's loop
    // does not step past it. The log names the line the caller set, 7.
    EXPECT_EQ(token_next(&t, text), text);
    EXPECT_EQ(t.kind, token_kinderror);
    EXPECT_TRUE(cap.contains("unknown token char \"\x01\" (line:7)"));
}

TEST(Token, LongWordsAndStringsAreCutToTheRecord)
{
    struct Case {
        std::string text;
        size_t consumed;
    };
    // 6000 characters is more than the record holds. The token keeps token_textmax - 1 characters
    // (4095 in the log) but consumes the whole word: 6000 bare, 6002 with both quotes, stopping
    // before " next".
    const std::string many(6000, 'a');
    const Case cases[] = {{many + " next", 6000}, {"\"" + many + "\" next", 6002}};
    for (const Case &c : cases) {
        testlog_capture cap;
        token_scanner t;
        const char *after = token_next(&t, c.text.c_str());
        EXPECT_EQ((size_t)(after - c.text.c_str()), c.consumed);
        EXPECT_EQ(t.kind, token_kindword);
        EXPECT_EQ(t.count, token_textmax - 1);
        EXPECT_EQ(strlen(t.text), (size_t)token_textmax - 1);
        EXPECT_TRUE(cap.contains("characters cut to 4095"));
    }
}

TEST(Token, CallerLoopReadsAStatementSequence)
{
    // The "// inches" comment is skipped, so the token after the number is the word Host. The scan
    // ends on the terminating zero with an end token.
    const char *text = "Units 1 // inches\r\nHost @10.0.0.2\r\n";
    const int kinds[] = {token_kindword, token_kindnumber, token_kindword, token_kindaddress, token_kindend};
    token_scanner t;
    const char *p = text;
    for (int kind : kinds) {
        p = token_next(&t, p);
        EXPECT_EQ(t.kind, kind);
    }
    EXPECT_EQ(*p, 0);
    EXPECT_EQ(t.line, 3);
}

// A number is as much of the text as the C library's strtod reads as one,
// with its value: "1e2" was 1, the exponent taken only as e+N or e-N.
// What follows it is the next token's.
TEST(Token, NumbersReadAsTheCLibraryReadsThem)
{
    struct Case {
        const char *text;
        int consumed;
        float value;
        int integer;
    };
    // Reading follows strtod. "1d2", "1e" and "1e+" stop after the 1, because an exponent needs e
    // and digits. "5.e1x" reads 4 characters as 50. Out of range, the float becomes infinite while
    // integer saturates: 1e400 gives INT_MAX, -1e400 gives -INT_MAX. 1e39 already passes float
    // range, while 3.4e38 still fits.
    const Case cases[] = {
        {"1e2", 3, 100, 100},          {"1E2", 3, 100, 100},           {"1.0E7", 5, 1e7f, 10000000},
        {"2e-3", 4, 0.002f, 0},        {"-1.5e+2", 7, -150, -150},     {"1d2", 1, 1, 1},
        {"100abc", 3, 100, 100},       {"100,5", 3, 100, 100},         {"1e", 1, 1, 1},
        {"1e+", 1, 1, 1},              {"5.e1x", 4, 50, 50},           {"1e400", 5, INFINITY, INT_MAX},
        {"-1e400", 6, -INFINITY, -INT_MAX}, {"1e-400", 6, 0, 0},       {"0.000001e-320", 13, 0, 0},
        {"3.4e38", 6, 3.4e38f, INT_MAX}, {"1e39", 4, INFINITY, INT_MAX},
    };
    token_scanner t;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const char *after = token_next(&t, c.text);
        EXPECT_EQ(t.kind, token_kindnumber);
        EXPECT_EQ(after - c.text, c.consumed);
        EXPECT_FLOAT_EQ(t.values[0], c.value);
        EXPECT_EQ(t.integer, c.integer);
    }
}

// A whole value, blank space around it aside, or none: the values agree
// with the C library's strtod in the C locale wherever it reads the whole
// text as one decimal number.
TEST(Token, WholeNumbersAgreeWithStrtod)
{
    struct Case {
        const char *text;
        bool whole;
    };
    // Signs, a bare leading or trailing point and surrounding blanks are accepted. Hex ("0x10") is
    // refused even though strtod reads it, and so are empty or blank-only texts and anything with
    // leftover characters.
    const Case cases[] = {
        {"1e2", true},       {" -2.5E-1\t", true}, {"+5", true},    {".5", true},      {"5.", true},
        {"1.0E7", true},     {"0.00000000E+00", true}, {"12345678901234567890", true}, {"1e-400", true},
        {"1d2", false},      {"100,5", false},     {"100abc", false}, {"", false},      {"  ", false},
        {".", false},        {"1e", false},        {"-", false},      {"1 2", false},   {"0x10", false},
        {"--1", false},      {"1.2.5", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // v starts at -7, so a true result that stored nothing would fail the comparison below.
        double v = -7;
        ASSERT_EQ(token_wholenumber(c.text, &v), c.whole);
        if (!c.whole)
            continue;
        char *end = nullptr;
        const double want = strtod(c.text, &end);
        // strtod leaves trailing blanks unread. Skipping spaces and tabs confirms it consumed the
        // whole text, so values are only compared where both readers agree the text is one number.
        while (*end == ' ' || *end == '\t')
            end++;
        EXPECT_EQ(*end, 0) << "strtod reads it otherwise";
        // Exact equality, not FLOAT_EQ: the double must be the one strtod produces.
        EXPECT_EQ(v, want);
    }
}
