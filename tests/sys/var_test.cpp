// Named variables: registration and its limits, assignment failures, number
// formatting, formatted text and the expansion of references and escapes.
#include "sys/var.h"

#include "sys/log.h"
#include "sys/token.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Filled by var_testhook in the order var_writevalue reports expanded variables. Cleared by SetUp
// and before each expansion case.
std::vector<int> hooked; // indexes the expansion hook saw, in order

void var_testhook(int index)
{
    hooked.push_back(index);
}

// Every test starts from an empty table and no hook.
class Var : public testing::Test {
protected:
    // Setting var_count to 0 empties the table, so var_new hands out indexes from 0 again and
    // tests can expect fixed numbers such as 1 for the second variable.
    void SetUp() override
    {
        var_count = 0;
        var_expandhook = nullptr;
        hooked.clear();
    }
    // The hook is global, so clearing it keeps one test's hook out of later tests.
    void TearDown() override { var_expandhook = nullptr; }

    // A variable set from one script token.
    int make(const char *name, const char *value)
    {
        // The value goes through token_next and var_parsetoken as a script value would. An empty
        // value gives an end token, which var_parsetoken rejects, leaving the variable cleared
        // (see "Cleared" below).
        int index = var_new(name);
        token_scanner t;
        token_next(&t, value);
        var_parsetoken(index, &t);
        return index;
    }
    std::string write(int index, int decimals, int cap = 1024)
    {
        // A failed write reports var_errortext. Returning out.data() copies up to the first zero.
        std::vector<char> out(cap);
        EXPECT_EQ(var_writevalue(index, decimals, out.data(), cap), 1) << var_errortext;
        return out.data();
    }
};

} // namespace

// Registering an existing name returns its index without growing var_count and resets it to the
// text "null". A fresh variable is logged with that same value.
TEST_F(Var, RegisteringAgainKeepsTheSlotAndResetsToNull)
{
    testlog_capture cap;
    int units = make("Units", "25.4");
    int other = var_new("Other");
    EXPECT_EQ(var_variables[units].type, var_numbers);
    EXPECT_EQ(var_new("Units"), units);
    EXPECT_EQ(var_count, 2);
    EXPECT_EQ(other, 1);
    EXPECT_EQ(var_variables[units].type, var_text);
    EXPECT_STREQ(var_variables[units].text, "null");
    EXPECT_TRUE(cap.contains("Other is \"null\""));
}

// A name may have at most 31 characters and may not start with a digit. Once var_max slots are
// used, var_new refuses new names, and the shown code also gets -1 for the existing "v7".
TEST_F(Var, NameLengthAndTableLimits)
{
    testlog_capture cap;
    EXPECT_EQ(var_new(std::string(31, 'n').c_str()), 0);
    EXPECT_EQ(var_new(std::string(32, 'n').c_str()), -1);
    EXPECT_TRUE(cap.contains("var_new: \"" + std::string(32, 'n') + "\" must not exceed 31 characters"));
    EXPECT_EQ(var_new("9lives"), -1);
    EXPECT_EQ(var_count, 1);

    for (int i = 1; i < var_max; i++)
        ASSERT_EQ(var_new(("v" + std::to_string(i)).c_str()), i);
    EXPECT_EQ(var_new("Extra"), -1);
    EXPECT_TRUE(cap.contains("var_new: overflow creating \"Extra\""));
    EXPECT_EQ(var_new("v7"), -1);
    EXPECT_EQ(var_count, var_max);
}

// Each case first assigns "old", then fails an assignment; var_parsetoken returns 0 and logs why.
// With index -1 the target keeps "old". With v it ends as type none with count 0, so it writes as
// "".
TEST_F(Var, FailedAssignmentsLeaveTheVariableCleared)
{
    struct Case {
        int index;
        const char *value;
        const char *logged;
    };
    int v = make("Target", "\"old\"");
    const Case cases[] = {
        {-1, "1", "var_parsetoken: null variable!"},
        {v, "'1,2'", "var_parsetoken: token parse error!"},
        {v, "", "unrecognized value for variable \"Target\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        token_scanner t;
        token_next(&t, "\"old\"");
        var_parsetoken(v, &t);
        testlog_capture cap;
        token_next(&t, c.value);
        EXPECT_EQ(var_parsetoken(c.index, &t), 0);
        EXPECT_TRUE(cap.contains(c.logged));
        EXPECT_EQ(write(v, 0), c.index == v ? "" : "old");
    }
    EXPECT_EQ(var_variables[v].type, var_none);
    EXPECT_EQ(var_variables[v].count, 0);
}

TEST_F(Var, MalformedAddressKeepsNoComponentsAndSaysWhy)
{
    testlog_capture cap;
    // "@10.0.0" still scans as an address token, with count 0. The variable takes type address
    // with no components, writes as "" and logs the scanner's reason.
    int v = make("Host", "@10.0.0");
    EXPECT_EQ(var_variables[v].type, var_address);
    EXPECT_EQ(var_variables[v].count, 0);
    EXPECT_EQ(write(v, 0), "");
    EXPECT_TRUE(cap.contains("var_parsetoken: \"Host\" has no address: Invalid address format"));
}

TEST_F(Var, NumbersAndAddressesAsText)
{
    struct Case {
        const char *value;
        int decimals;
        const char *text;
    };
    // Rounding is floor(x + 0.5): 2.5 gives 3 but -2.5 gives -2, and 2.25 at 1 decimal gives 2.3.
    // Addresses ignore decimals. 1e+10 at 0 decimals is past int range yet prints every digit.
    const Case cases[] = {
        {"2.5", 0, "3"},
        {"-2.5", 0, "-2"},
        {"0.1234", 3, "0.123"},
        {"-0.0006", 3, "-0.001"},
        {"'1 2.25 -3'", 1, "1 2.3 -3"},
        {"'1 2 3 4'", 0, "1 2 3 4"},
        {"1e+10", 0, "10000000000"},
        {"@192.168.1.20", 0, "192.168.1.20"},
        {"@10.0.0.1:8080", 3, "10.0.0.1:8080"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(write(make("Value", c.value), c.decimals), c.text);
    }
}

// What printf makes of the value snapped to whole steps of the decimals: the
// digits var_formatnumber must reproduce without calling it.
static std::string printfnumber(double value, int decimals, int trailingzeroes, int cap)
{
    // Reference formatter built on snprintf, compared to var_formatnumber for every value,
    // decimals, trailing-zero flag and cap.
    std::vector<char> field(cap);
    // Zero or negative decimals round to a whole number, and NaN or infinity become 0. Results
    // within int range print through %d, so -0.4 gives "0", not "-0". Larger ones print through
    // %.0f.
    if (decimals <= 0 || !std::isfinite(value)) {
        double r = std::isfinite(value) ? floor(value + 0.5) : 0.0;
        if (fabs(r) < 2147483648.0)
            snprintf(field.data(), cap, "%d", (int)r);
        else
            snprintf(field.data(), cap, "%.0f", r);
        return field.data();
    }
    decimals = decimals > var_maxdecimals ? var_maxdecimals : decimals;
    double scale = pow(10.0, decimals);
    // The value is snapped to whole steps of the last decimal: 0.125 at 2 decimals gives 12.5 +
    // 0.5 = 13 steps, printed as 0.13.
    double steps = floor(value * scale + 0.5);
    // A zero step count prints as plain 0.0, so a tiny negative never shows as "-0.000".
    int len = snprintf(field.data(), cap, "%.*f", decimals, steps == 0 ? 0.0 : steps / scale);
    std::string text = field.data();
    // Trailing zeros go only when the field was not cut (len < cap) and has a point: "1.500"
    // becomes "1.5", "2.000" becomes "2".
    if (!trailingzeroes && len < cap && text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.')
            text.pop_back();
    }
    return text;
}

TEST_F(Var, FormattedNumbersMatchPrintfDigitForDigit)
{
    const double edges[] = {
        0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.05, 0.0005, -0.0005, 1.0005, 2.675, -2.675, 0.125, 1e-4,
        -1e-4, 4.35, 1e-10, -1e-10, 5e-324, -5e-324, 0.1, 0.3, 123456.789, -98765.4321, 1e6, 1e9, 2147483647.5,
        -2147483648.5, 2147483648.0, 1e15, -1e15, 2251799813685247.0, 2251799813685248.0, 4503599627370497.0,
        9.007199254740993e15, 1e17, -1e17, 1e20, 1e300, -1e300, NAN, INFINITY, -INFINITY, 1.7976931348623157e308};
    const int decimalsettings[] = {-2, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12};
    // A fixed seed makes any mismatch reproducible.
    std::mt19937_64 random(62);
    std::vector<double> values(std::begin(edges), std::end(edges));
    for (int i = 0; i < 20000; i++) {
        // Uniform mantissas over every magnitude a controller or a script
        // could produce, and exact ties of each decimal step.
        double mantissa = std::uniform_real_distribution<double>(-10.0, 10.0)(random);
        int exponent = std::uniform_int_distribution<int>(-12, 18)(random);
        values.push_back(mantissa * pow(10.0, exponent));
        int decimals = (int)(random() % 7);
        // Exact ties: an integer within ±1,000,000 plus 0.5, divided by 10^decimals, e.g. 12345.5
        // / 100 = 123.455, half a step past the second decimal.
        values.push_back(((double)(int64_t)(random() % 2000001) - 1000000.0 + 0.5) / pow(10.0, decimals));
    }
    for (double value : values)
        for (int decimals : decimalsettings)
            for (int zeroes = 0; zeroes < 2; zeroes++)
                for (int cap : {64, 6, 1}) {
                    // The field is prefilled with 'x' so bytes left unwritten show up. Caps 6 and
                    // 1 check truncation, and with cap 1 both sides must give an empty, terminated
                    // string.
                    char field[64];
                    memset(field, 'x', sizeof(field));
                    var_formatnumber(value, decimals, zeroes, field, cap);
                    ASSERT_EQ(std::string(field), printfnumber(value, decimals, zeroes, cap))
                        << "value " << std::hexfloat << value << " decimals " << decimals << " zeroes " << zeroes
                        << " cap " << cap;
                }
}

// var_setf takes a printf format, makes the variable text, accepts its own text as an argument and
// cuts long results to var_valuemax - 1 characters (511 in the log). An empty format leaves count
// 0.
TEST_F(Var, SetfFormatsAndCutsText)
{
    testlog_capture cap;
    int v = var_new("Line");
    var_setf(v, "N%d G%02d", 10, 1);
    EXPECT_EQ(var_variables[v].type, var_text);
    EXPECT_EQ(write(v, 0), "N10 G01");
    var_setf(v, "%s", var_variables[v].text); // its own text as an argument
    EXPECT_STREQ(var_variables[v].text, "N10 G01");
    var_setf(v, "");
    EXPECT_EQ(var_variables[v].count, 0);
    EXPECT_EQ(write(v, 0), "");
    var_setf(v, "%s", std::string(700, 'x').c_str());
    EXPECT_EQ(var_variables[v].count, var_valuemax - 1);
    EXPECT_TRUE(cap.contains("var_setf: value of \"Line\" cut from 700 to 511 characters"));
}

TEST_F(Var, ExpansionOfReferencesAndEscapes)
{
    // Indexes follow creation order from 0 (CodeRapid 0, Feed 1, Chain 2, Cleared 3), hence the
    // bare 3 in the hooks expected for "[Cleared]|".
    int rapid = make("CodeRapid", "\"G0\"");
    int feed = make("Feed", "1500.4");
    int chain = make("Chain", "\"[CodeRapid] F[Feed]\"");
    make("Cleared", "");
    make("Self", "\"a[Self]\"");
    make("LoopA", "\"[LoopB]\"");
    make("LoopB", "\"x[LoopA]\"");
    int tmpl = var_new("Template");

    struct Case {
        const char *text;
        const char *out;           // expected text, or null when it fails
        const char *error;         // expected var_errortext on failure
        std::vector<int> hooks;
    };
    // For "[Chain]" the hook sees CodeRapid and Feed before Chain: a variable is reported after
    // the references inside it. A cycle is reported at the name where it closes: LoopA, LoopB,
    // LoopA names LoopA. "[Template]" makes Template refer to itself.
    const Case cases[] = {
        {"[CodeRapid] X1", "G0 X1", nullptr, {rapid}},
        {"[Chain];", "G0 F1500.4;", nullptr, {rapid, feed, chain}},
        {"[Cleared]|", "|", nullptr, {3}},
        {"\\[X\\]", "[X]", nullptr, {}},
        {"a\\nb\\Nc", "a\nb\nc", nullptr, {}},
        {"\\q", nullptr, "Unknown escape sequence \"\\q\"", {}},
        {"G0\\", nullptr, "Unknown escape sequence \"\\", {}},
        {"[Missing]", nullptr, "Unknown variable name \"Missing\".", {}},
        {"[ThisNameIsFarLongerThanAnyVariable]", nullptr,
         "Unknown variable name \"ThisNameIsFarLongerThanAnyVariable\".", {}},
        {"[CodeRapid", nullptr, "Closing bracket ']' expected after variable name.", {}},
        {"[Self]", nullptr, "Variable \"Self\" refers to itself.", {}},
        {"[LoopA]", nullptr, "Variable \"LoopA\" refers to itself.", {}},
        {"[Template]", nullptr, "Variable \"Template\" refers to itself.", {}},
    };
    var_expandhook = var_testhook;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        testlog_capture cap;
        hooked.clear();
        var_setf(tmpl, "%s", c.text);
        char out[256];
        // The 1 decimal applies to referenced numbers, so Feed's 1500.4 expands as 1500.4.
        int ok = var_writevalue(tmpl, 1, out, sizeof(out));
        EXPECT_EQ(ok, c.out != nullptr);
        if (c.out) {
            EXPECT_STREQ(out, c.out);
            EXPECT_EQ(hooked, c.hooks);
        } else {
            EXPECT_STREQ(var_errortext, c.error);
            EXPECT_TRUE(cap.contains(std::string("var_writevalue: ") + c.error));
        }
    }
}

TEST_F(Var, ExpansionStaysWithinTheOutputAndDepth)
{
    int line = make("Line", "\"G0 X1500\"");
    char out[8];
    // A cap of 4 leaves room for 3 characters plus the terminator. The call fails but leaves the
    // prefix that fit, "G0 ". A cap of 8 fails the same way with "G0 X150".
    EXPECT_EQ(var_writevalue(line, 0, out, 4), 0);
    EXPECT_STREQ(var_errortext, "Expanded text exceeds 3 characters.");
    EXPECT_STREQ(out, "G0 ");
    EXPECT_EQ(var_writevalue(line, 0, out, 8), 0);
    EXPECT_STREQ(out, "G0 X150");

    // V0 refers to V1, ... each level one deeper; the last holds text.
    auto nest = [](int levels) {
        // Each call rebuilds the table as a chain V0 to V(levels - 1). var_maxdepth levels expand.
        // One more level fails at the last name, V16, as the error names it.
        var_count = 0;
        for (int i = 0; i < levels; i++) {
            int v = var_new(("V" + std::to_string(i)).c_str());
            if (i + 1 < levels)
                var_setf(v, "[V%d]", i + 1);
            else
                var_setf(v, "end");
        }
        char text[64];
        return var_writevalue(0, 0, text, sizeof(text));
    };
    EXPECT_EQ(nest(var_maxdepth), 1);
    EXPECT_EQ(nest(var_maxdepth + 1), 0);
    EXPECT_STREQ(var_errortext, "References nested deeper than 16 levels at \"V16\".");
}

TEST_F(Var, WriteValueRefusesAMissingVariable)
{
    char out[16] = "untouched";
    // Index -1 sets the error text. Index 5 is past var_count, which SetUp left at 0, so it fails
    // too.
    EXPECT_EQ(var_writevalue(-1, 0, out, sizeof(out)), 0);
    EXPECT_STREQ(var_errortext, "var_writevalue: null var index!");
    EXPECT_EQ(var_writevalue(5, 0, out, sizeof(out)), 0);
}
