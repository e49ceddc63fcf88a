// In-place text editing driven by key sequences, once straight into
// text_keydown and once through input_press with auto-repeat on the fake
// clock: typing rules of numeric, hexadecimal and read-only fields, the
// selection with Shift, overwrite mode, the clipboard, the text box's
// cursor keys, pasting filters, and expressions evaluated when an edit ends.
#include "guiharness.h"
#include "testlog.h"

#include "gui/textedit/textedit.h"
#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

// The two bits are tested separately in direct and pressed, so a stroke with S|C holds both Shift
// and Ctrl while its key goes down.
constexpr int S = 1, C = 2; // Shift, Ctrl held

// One keystroke: a key code and the S/C bits held while it goes down.
struct stroke {
    int key, mods;
};

// Passed to text_beginedit as the callback for an ended edit; each test or case zeroes it and then
// checks how many times the edit ended (1 after Enter or Esc, 0 otherwise).
int text_donecalls = 0;
void text_countdone()
{
    text_donecalls++;
}

// A key-sequence case: flags and maxlen go to text_beginedit, caps sets input_capslock, and text,
// cursor, selection and done are the expected results. Selection is signed: in the cases, cursor
// plus selection is the other end of the selection, so Shift+Left three times from the end of
// "abcdef" gives cursor 3, selection 3, and Ctrl+A on "abc" gives cursor 3, selection -3.
struct keycase {
    const char *name;
    const char *start;
    uint32_t flags;
    int maxlen;
    int caps;
    std::vector<stroke> keys;
    const char *text;
    int cursor, selection, done;
};

// The 2048-byte buffer is larger than any maxlen used here (at most 2000), so the byte at maxlen +
// 1 can always be read back as a guard.
struct TextEdit : testing::Test {
    char buffer[2048];
    // Edit and input state are globals that outlive a test, so each one is put back before the
    // harness starts; a null text_editstate.string means no edit is open.
    void SetUp() override
    {
        harness_start();
        text_insertmode = 1;
        input_capslock = 0;
        text_linecount = 0;
        text_donecalls = 0;
        text_editstate.string = nullptr;
        input_repeatkey = -1;
    }
    // Closes the edit before the harness stops, so no later test finds the edit state pointing
    // into this fixture's buffer.
    void TearDown() override
    {
        text_editstate.string = nullptr;
        input_capslock = 0;
        harness_stop();
    }
    // Every byte is first filled with 0x55, then the start text and its terminator are copied in.
    // Any later byte still reading 0x55 was never written. For "abc" with maxlen 31, bytes 0 to 3
    // are written and byte 32 must stay 0x55. The edit begins with the cursor at the end of the
    // text.
    void begin(const char *text, uint32_t flags, int maxlen)
    {
        memset(buffer, 0x55, sizeof(buffer));
        snprintf(buffer, sizeof(buffer), "%s", text);
        text_beginedit(buffer, maxlen, flags, text_countdone);
    }
    // Straight into the edit, Shift and Ctrl held in the key table.
    void direct(const stroke &s)
    {
        // The modifiers are set straight in the key table for the length of one text_keydown call,
        // then cleared so they do not leak into the next stroke.
        input_keys[key_shift] = (s.mods & S) ? 1 : 0;
        input_keys[key_ctrl] = (s.mods & C) ? 1 : 0;
        bool editing = text_editstate.string != nullptr;
        // text_keydown is expected to report 1 only while an edit is open; after Enter or Esc has
        // ended it, any further strokes must report 0.
        EXPECT_EQ(text_keydown(s.key), editing ? 1 : 0);
        input_keys[key_shift] = input_keys[key_ctrl] = 0;
    }
    // Through the frame loop's key handling, one frame per stroke.
    void pressed(const stroke &s)
    {
        // The modifiers go down before the key, so the frame sees them held when it handles the
        // key.
        if (s.mods & S)
            input_press(key_shift);
        if (s.mods & C)
            input_press(key_ctrl);
        // The key is held for exactly one frame, and all three keys are released whether or not
        // they were pressed, so nothing is held at the next stroke.
        input_press(s.key);
        harness_frame();
        input_release(s.key);
        input_release(key_ctrl);
        input_release(key_shift);
    }
};

TEST_F(TextEdit, KeySequences)
{
    const int overwrite = k_ins;
    // Worked example: "insert before full text drops the last" has maxlen 3, so typing x at Home
    // in "abc" gives "xab" with the cursor at 1. "ctrl+v hex" turns the clipboard's "0x1f" into
    // "01F".
    const keycase cases[] = {
        {"point in empty numeric", "", 1, 31, 0, {{k_point, 0}}, "0.", 2, 0, 0},
        {"point then five", "", 1, 31, 0, {{k_point, 0}, {digit('5'), 0}}, "0.5", 3, 0, 0},
        {"second point refused", "", 1, 31, 0, {{k_point, 0}, {digit('5'), 0}, {k_point, 0}}, "0.5", 3, 0, 0},
        {"point refused in integer", "4", 3, 31, 0, {{k_point, 0}}, "4", 1, 0, 0},
        {"minus at start", "", 1, 31, 0, {{k_minus, 0}, {digit('5'), 0}}, "-5", 2, 0, 0},
        {"minus after a digit", "", 1, 31, 0, {{digit('5'), 0}, {k_minus, 0}}, "5", 1, 0, 0},
        {"minus with flag 4", "", 5, 31, 0, {{k_minus, 0}, {digit('5'), 0}}, "5", 1, 0, 0},
        {"no second sign", "-5", 1, 31, 0, {{k_home, 0}, {k_minus, 0}}, "-5", 0, 0, 0},
        {"letters refused in numeric", "", 1, 31, 0, {{letter('e'), 0}}, "", 0, 0, 0},
        {"numeric refuses Shift", "", 1, 31, 0, {{digit('5'), S}}, "", 0, 0, 0},
        {"shift left selects", "abcdef", 0, 31, 0, {{k_left, S}, {k_left, S}, {k_left, S}}, "abcdef", 3, 3, 0},
        {"typing replaces selection", "abcdef", 0, 31, 0,
         {{k_left, S}, {k_left, S}, {k_left, S}, {letter('x'), 0}}, "abcx", 4, 0, 0},
        {"left without shift drops selection", "abcdef", 0, 31, 0, {{k_left, S}, {k_left, 0}}, "abcdef", 4, 0, 0},
        {"overwrite", "abc", 0, 31, 0, {{overwrite, 0}, {k_home, 0}, {86, 0}, {letter('x'), 0}}, "axc", 2, 0, 0},
        {"overwrite appends at end", "abc", 0, 31, 0, {{overwrite, 0}, {letter('x'), 0}}, "abcx", 4, 0, 0},
        {"backspace at 0", "abc", 0, 31, 0, {{k_home, 0}, {k_bksp, 0}}, "abc", 0, 0, 0},
        {"backspace", "abc", 0, 31, 0, {{k_bksp, 0}}, "ab", 2, 0, 0},
        {"backspace point allows a new one", "1.5", 1, 31, 0, {{k_bksp, 0}, {k_bksp, 0}, {k_point, 0}}, "1.", 2, 0, 0},
        {"escape keeps text", "abc", 0, 31, 0, {{letter('d'), 0}, {k_esc, 0}}, "abcd", 4, 0, 1},
        {"enter ends", "abc", 0, 31, 0, {{k_enter, 0}}, "abc", 3, 0, 1},
        {"hex upper case", "", 16, 31, 0, {{letter('a'), 0}, {letter('f'), 0}, {letter('g'), 0}, {digit('1'), 0}},
         "AF1", 3, 0, 0},
        {"caps lock flips letters", "", 0, 31, 1, {{letter('a'), 0}, {digit('1'), 0}, {letter('b'), S}}, "A1b", 3, 0, 0},
        {"shift types shifted", "", 0, 31, 0, {{letter('a'), S}, {digit('1'), S}, {k_minus, S}}, "A!_", 3, 0, 0},
        {"typing at max length", "abc", 0, 3, 0, {{letter('d'), 0}}, "abc", 3, 0, 0},
        {"insert before full text drops the last", "abc", 0, 3, 0, {{k_home, 0}, {letter('x'), 0}}, "xab", 1, 0, 0},
        {"tab in a name field", "ab", 0, 31, 0, {{k_tab, 0}}, "ab", 2, 0, 0},
        {"tab typed with 0x80", "ab", 0x80, 31, 0, {{k_tab, 0}}, "ab\t", 3, 0, 0},
        {"tab refused read-only", "ab", 0xC0, 31, 0, {{k_tab, 0}}, "ab", 2, 0, 0},
        {"read-only ignores typing", "ab", 0x40, 31, 0, {{letter('x'), 0}, {k_bksp, 0}, {78, 0}}, "ab", 2, 0, 0},
        {"ctrl+a", "abc", 0, 31, 0, {{letter('a'), C}}, "abc", 3, -3, 0},
        {"ctrl+x", "abc", 0, 31, 0, {{letter('a'), C}, {letter('x'), C}}, "", 0, 0, 0},
        {"ctrl+x read-only", "abc", 0x40, 31, 0, {{letter('a'), C}, {letter('x'), C}}, "abc", 3, -3, 0},
        {"ctrl+x numeric frees the point", "1.5", 1, 31, 0, {{letter('a'), C}, {letter('x'), C}, {k_point, 0}},
         "0.", 2, 0, 0},
        {"ctrl+x hex", "1F", 16, 31, 0, {{letter('a'), C}, {letter('x'), C}}, "", 0, 0, 0},
        {"ctrl+v numeric", "1", 1, 31, 0, {{letter('v'), C}}, "1", 1, 0, 0},
        {"ctrl+v read-only", "ab", 0x40, 31, 0, {{letter('v'), C}}, "ab", 2, 0, 0},
        {"ctrl+v hex", "", 16, 31, 0, {{letter('v'), C}}, "01F", 3, 0, 0},
        {"ctrl+v text", "a", 0, 31, 0, {{letter('v'), C}}, "a0x1f", 5, 0, 0},
        {"ctrl+other letter", "a", 0, 31, 0, {{letter('q'), C}}, "a", 1, 0, 0},
        {"enter breaks line with 0x20", "a", 0x120, 31, 0, {{k_enter, 0}}, "a\n", 2, 0, 0},
    };
    // Every case runs twice, once through text_keydown and once through the frame loop; both
    // routes must give the same result.
    for (int via = 0; via < 2; via++) {
        for (const keycase &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (via ? " (input_press)" : " (direct)"));
            // Some cases switch to overwrite mode or set caps lock, so both are reset before each
            // case.
            text_insertmode = 1;
            input_capslock = c.caps;
            text_donecalls = 0;
            // The clipboard is seeded with "0x1f" so the Ctrl+V cases have known input. The
            // recorded clipboard is cleared so a copy made in one case is not seen in the next.
            plat_setclipboard("0x1f");
            harness_rec.clipboard.clear();
            begin(c.start, c.flags, c.maxlen);
            for (const stroke &s : c.keys)
                via ? pressed(s) : direct(s);
            EXPECT_STREQ(buffer, c.text);
            EXPECT_EQ(text_donecalls, c.done);
            // Cursor and selection are only compared while the edit is still open; an ended edit
            // must have dropped its string.
            if (!c.done) {
                EXPECT_EQ(text_editstate.cursor, c.cursor);
                EXPECT_EQ(text_editstate.selection, c.selection);
            } else {
                EXPECT_EQ(text_editstate.string, nullptr);
            }
            // A text never grows past maxlen plus its terminator, so the byte after that must
            // still hold the fill value.
            EXPECT_EQ(buffer[c.maxlen + 1], 0x55) << "wrote past the buffer";
            // Closes the edit without calling the done callback, so the next case begins from a
            // closed edit.
            text_editstate.string = nullptr;
            input_capslock = 0;
        }
    }
}

TEST_F(TextEdit, CopyGoesToClipboard)
{
    // The same copy is tried in a text field, a hex field, a read-only field and a numeric field;
    // copying is expected to work in each.
    for (uint32_t flags : {0u, 16u, 0x40u, 1u}) {
        harness_rec.clipboard.clear();
        begin("12AB", flags, 31);
        // Two Shift+Left strokes from the end of "12AB" select "AB"; Ctrl+C must record exactly
        // that and leave the buffer as it was.
        direct({k_left, S});
        direct({k_left, S});
        direct({letter('c'), C});
        EXPECT_EQ(harness_rec.clipboard, "AB") << flags;
        EXPECT_STREQ(buffer, "12AB");
    }
}

// A held key repeats after the first delay, then at the repeat rate.
TEST_F(TextEdit, HeldKeyRepeats)
{
    begin("", 0, 31);
    // The first frame types one z; the loop that follows must add more than three characters in
    // total through repeats.
    input_press(letter('z'));
    harness_frame();
    EXPECT_STREQ(buffer, "z");
    for (int i = 0; i < 120; i++) {
        input_repeat();
        harness_frame();
    }
    input_release(letter('z'));
    size_t n = strlen(buffer);
    EXPECT_GT(n, 3u);
    // After the key is released, 30 more repeat frames must leave the length unchanged.
    for (int i = 0; i < 30; i++) {
        input_repeat();
        harness_frame();
    }
    EXPECT_EQ(strlen(buffer), n) << "repeats after release";
}

// Three lines, the last empty: "ab\n", "cd\n", "".
struct linecase {
    // Each pair in lines is a line's start offset and its character count, including its line
    // break. For "ab\ncd\n" that gives {0,3}, {3,3} and an empty {6,0}.
    const char *name;
    const char *text;
    std::vector<std::array<int, 2>> lines;
    int cursor; // moved to with Left from the end
    std::vector<stroke> keys;
    int wantcursor, wantselection;
};

TEST_F(TextEdit, MultiLineKeysStayOnTheirLine)
{
    // The layout of "ab\ncd\n" as three lines, the last one empty.
    const std::vector<std::array<int, 2>> three = {{0, 3}, {3, 3}, {6, 0}};
    const linecase cases[] = {
        {"end on empty last line", "ab\ncd\n", three, 6, {{k_end, 0}}, 6, 0},
        {"home on empty last line", "ab\ncd\n", three, 6, {{k_home, 0}}, 6, 0},
        {"end on first line", "ab\ncd\n", three, 0, {{k_end, 0}}, 2, 0},
        {"shift end on first line", "ab\ncd\n", three, 0, {{k_end, S}}, 2, -2},
        {"home on second line", "ab\ncd\n", three, 5, {{k_home, 0}}, 3, 0},
        {"shift home on second line", "ab\ncd\n", three, 5, {{k_home, S}}, 3, 2},
        {"up from empty line", "ab\ncd\n", three, 6, {{k_up, 0}}, 3, 0},
        {"up twice", "ab\ncd\n", three, 6, {{k_up, 0}, {k_up, 0}}, 0, 0},
        {"up on first line", "ab\ncd\n", three, 1, {{k_up, 0}}, 1, 0},
        {"down keeps column", "ab\ncd\n", three, 1, {{k_down, 0}}, 4, 0},
        {"down onto empty line", "ab\ncd\n", three, 4, {{k_down, 0}}, 6, 0},
        {"shift down onto empty line", "ab\ncd\n", three, 4, {{k_down, S}}, 6, -2},
        {"down on last line", "ab\ncd\n", three, 6, {{k_down, 0}}, 6, 0},
        {"shift up from empty line", "ab\ncd\n", three, 6, {{k_up, S}}, 3, 3},
        {"empty box end", "", {{0, 0}}, 0, {{k_end, 0}, {k_up, 0}, {k_down, 0}, {k_home, 0}}, 0, 0},
    };
    for (const linecase &c : cases) {
        SCOPED_TRACE(c.name);
        // Flags 0x120 are the ones with which Enter breaks a line in KeySequences; maxlen 63
        // leaves room for every case.
        begin(c.text, 0x120, 63);
        // The test fills the line table itself with the layout given in the case.
        text_linecount = (int)c.lines.size();
        for (int i = 0; i < text_linecount; i++) {
            text_lines[i][0] = c.lines[i][0];
            text_lines[i][1] = c.lines[i][1];
        }
        // The cursor is placed directly in the edit state rather than reached with keys.
        text_editstate.cursor = c.cursor;
        for (const stroke &s : c.keys)
            direct(s);
        EXPECT_EQ(text_editstate.cursor, c.wantcursor);
        EXPECT_EQ(text_editstate.selection, c.wantselection);
        // The next key must land inside the text.
        direct({letter('x'), 0});
        EXPECT_NE(strchr(buffer, 'x'), nullptr);
        // Typing x replaces any selection, so the length becomes the old length plus one minus the
        // selection's size. "shift end on first line" selects 2 characters, so 6 + 1 - 2 = 5.
        EXPECT_EQ((int)strlen(buffer), (int)strlen(c.text) + 1 - (c.wantselection < 0 ? -c.wantselection : c.wantselection));
    }
}

struct pastecase {
    uint32_t flags;
    const char *start;
    int maxlen, left; // cursor moved left from the end
    const char *clip;
    const char *text;
    int cursor;
};

TEST_F(TextEdit, PasteFilters)
{
    // Numeric flag 1 keeps only the digits of "1a2.3-4". 0x20 keeps the line break, 0x80 keeps the
    // tab, and 0xA0 or 0x1A0 keep both. For "abcd" with the cursor 3 from the end, "XY" makes
    // "aXYbcd", which maxlen 5 cuts to "aXYbc" with the cursor at 3.
    const pastecase cases[] = {
        {16, "", 31, 0, "0x1f", "01F", 3},
        {1, "", 31, 0, "1a2.3-4", "1234", 4},
        {0xA0, "", 31, 0, "a\nb\tc", "a\nb\tc", 5},
        {0, "", 31, 0, "a\nb\tc", "abc", 3},
        {0x20, "", 31, 0, "a\nb\tc", "a\nbc", 4},
        {0x80, "", 31, 0, "a\nb\tc", "ab\tc", 4},
        {0x120, "", 31, 0, "a\nb\tc", "a\nbc", 4},
        {0x1A0, "", 31, 0, "a\nb\tc", "a\nb\tc", 5},
        {0, "abc", 5, 0, "defgh", "abcde", 5},
        {0, "abcd", 5, 3, "XY", "aXYbc", 3},
        {0, "abcde", 5, 0, "XY", "abcde", 5},
    };
    for (const pastecase &c : cases) {
        SCOPED_TRACE(std::string(c.clip) + " flags " + std::to_string(c.flags));
        begin(c.start, c.flags, c.maxlen);
        // The cursor starts at the end of the text, so this moves it left by the case's count.
        text_editstate.cursor -= c.left;
        text_paste(c.clip);
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(text_editstate.cursor, c.cursor);
        EXPECT_EQ(buffer[c.maxlen + 1], 0x55);
    }
}

TEST_F(TextEdit, PasteTakesAtMost1023)
{
    // 2000 characters on the clipboard and a maxlen of 2000, so only the paste limit of 1023
    // characters can stop it.
    std::string big(2000, 'q');
    plat_setclipboard(big.c_str());
    begin("", 0, 2000);
    direct({letter('v'), C});
    EXPECT_EQ(strlen(buffer), 1023u);
    EXPECT_EQ(text_editstate.cursor, 1023);
}

// Every kind of field full to its max length, then typed and pasted into.
TEST_F(TextEdit, FullFieldsStayInBounds)
{
    // 3000 characters is more than any maxlen here and more than the paste limit.
    std::string big(3000, '7');
    plat_setclipboard(big.c_str());
    // Each field kind, each max length and both insert modes start from a text that already holds
    // maxlen characters.
    for (uint32_t flags : {0u, 1u, 3u, 16u, 0x20u, 0x80u, 0xA0u, 0x120u}) {
        for (int maxlen : {1, 8, 31}) {
            std::string full(maxlen, '1');
            for (int mode = 0; mode < 2; mode++) {
                text_insertmode = mode;
                begin(full.c_str(), flags, maxlen);
                // The second pass runs after Home, so keys and pastes are tried both at the end
                // and at the start of a full text.
                for (int home = 0; home < 2; home++) {
                    // Enter can end the edit (as in KeySequences), so it is left out to keep the
                    // edit open through both passes.
                    for (int key = 1; key <= 55; key++)
                        if (key != k_enter)
                            direct({key, 0});
                    // The paste is tried both through Ctrl+V, which reads the clipboard, and
                    // through text_paste directly.
                    direct({letter('v'), C});
                    text_paste(big.c_str());
                    direct({k_home, 0});
                }
                EXPECT_LE((int)strlen(buffer), maxlen);
                EXPECT_EQ(buffer[maxlen + 1], 0x55) << flags << " " << maxlen;
                text_editstate.string = nullptr;
            }
        }
    }
    text_insertmode = 1;
}

// A key or a paste that the max length cuts says so on the status line,
// and one that loses nothing, or types nothing anyway, says nothing. The
// keys were dropped without a word. Pastes are cut from a 3-character
// clipboard.
TEST_F(TextEdit, CutsAtTheMaxLengthSaySo)
{
    // Every case uses maxlen 5; status is the expected text after the fixed prefix, or "" when
    // nothing was cut.
    struct Case {
        const char *name, *start;
        uint32_t flags;
        int left; // cursor moved left from the end
        std::vector<stroke> keys;
        const char *text, *status; // status "" when nothing was cut
    };
    // Worked example: "paste inside a full text" puts the cursor at 3 in "abcde". X and Y push d
    // and e off, and Z is not taken, giving "abcXY" with 1 character not taken and 2 pushed off.
    const Case cases[] = {
        {"key at the end", "abcde", 0, 0, {{letter('x'), 0}}, "abcde", "the key was not typed"},
        {"tab at the end", "abcde", 0x80, 0, {{k_tab, 0}}, "abcde", "the key was not typed"},
        {"line break at the end", "abcde", 0x120, 0, {{k_enter, 0}}, "abcde", "the key was not typed"},
        {"key inside", "abcde", 0, 2, {{letter('x'), 0}}, "abcxd", "its last character was pushed off"},
        {"point at the start of a full number", "12345", 1, 5, {{k_point, 0}}, "0.123",
         "its last characters were pushed off"},
        {"point one short of the end", "1234", 1, 0, {{k_point, 0}}, "1234.", ""},
        {"overwrite inside", "abcde", 0, 2, {{k_ins, 0}, {letter('x'), 0}}, "abcxe", ""},
        {"key with room", "abcd", 0, 0, {{letter('x'), 0}}, "abcdx", ""},
        {"letter into a full number", "12345", 1, 0, {{letter('x'), 0}}, "12345", ""},
        {"key over a selection", "abcde", 0, 0, {{k_left, S}, {letter('x'), 0}}, "abcdx", ""},
        {"paste with room", "ab", 0, 0, {{letter('v'), C}}, "abXYZ", ""},
        {"paste past the end", "abc", 0, 0, {{letter('v'), C}}, "abcXY", "1 pasted character not taken"},
        {"paste inside", "abcd", 0, 2, {{letter('v'), C}}, "abXYZ", "the paste pushed 2 characters off its end"},
        {"paste inside a full text", "abcde", 0, 2, {{letter('v'), C}}, "abcXY",
         "1 pasted character not taken, 2 pushed off its end"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        text_insertmode = 1;
        plat_setclipboard("XYZ");
        // Cleared so a message from an earlier case is not mistaken for this case's.
        sys_statustext[0] = 0;
        begin(c.start, c.flags, 5);
        for (int i = 0; i < c.left; i++)
            direct({k_left, 0});
        for (const stroke &k : c.keys)
            direct(k);
        EXPECT_STREQ(buffer, c.text);
        // Byte 6 is maxlen 5 plus one, past the terminator of a full text.
        EXPECT_EQ(buffer[6], 0x55) << "wrote past the buffer";
        EXPECT_EQ(sys_statustext, std::string(*c.status ? "...the text is full at 5 characters: " : "") + c.status);
        text_editstate.string = nullptr;
    }
    text_insertmode = 1;
}

struct exprcase {
    const char *text;
    uint32_t flags;
    const char *result;
};

TEST_F(TextEdit, ExpressionsEndTheEdit)
{
    // Flags 8 write a decimal result such as "6.0"; flags 10 write an integer, so 7/2 gives 4 and
    // -7/2 gives -3. With flag 4 added, "-5" comes out as "5.0". A backslash divides as well: 10\4
    // gives 2.5.
    const exprcase cases[] = {
        {"2*3", 8, "6.0"},      {"1/3", 8, "0.333333"}, {"2/3", 8, "0.6667"}, {"1/8", 8, "0.125"},
        {"2.50", 8, "2.5"},     {"10\\4", 8, "2.5"},    {"-5", 12, "5.0"},    {"-5", 8, "-5.0"},
        {"7/2", 10, "4"},       {"-7/2", 10, "-3"},     {"1e6", 8, "1000000.0"}, {"0.00001", 8, "0.0"}, {"0.0001", 8, "0.0001"},
    };
    for (const exprcase &c : cases) {
        SCOPED_TRACE(c.text);
        text_donecalls = 0;
        begin(c.text, c.flags, 31);
        // Enter evaluates the text, writes the result into the buffer, calls the done callback
        // once and closes the edit.
        direct({k_enter, 0});
        EXPECT_STREQ(buffer, c.result);
        EXPECT_EQ(text_donecalls, 1);
        EXPECT_EQ(text_editstate.string, nullptr);
    }
}

// Errors keep the edit open with the text as typed; the report names a
// position inside the text and the character there.
TEST_F(TextEdit, ExpressionErrorsKeepTheEdit)
{
    // Bad texts include the empty one, which has no character for the report to quote.
    const char *bad[] = {"", "3+", "2*(3", "2**3", "abc"};
    for (const char *t : bad) {
        SCOPED_TRACE(t);
        testlog_capture log;
        text_donecalls = 0;
        // The clock is moved forward for each case so that every error box is shown.
        sys_time = sys_time + 2.0; // past the error box's throttle
        begin(t, 8, 31);
        direct({k_enter, 0});
        EXPECT_TRUE(log.contains("msgbox seam: \"Error\" \"Unable to evaluate expression at character #"))
            << "shown in a box titled Error: " << log.text();
        EXPECT_STREQ(buffer, t);
        EXPECT_EQ(text_donecalls, 0);
        EXPECT_EQ(text_editstate.string, buffer);
        std::smatch m;
        std::string logged = log.text();
        ASSERT_TRUE(std::regex_search(logged, m, std::regex("Unable to evaluate expression at character # ?(\\d+), \"(.)\"")))
            << logged;
        // The reported position counts from 1, so the quoted character is at index pos - 1 of the
        // text; for the empty text only the lower bound is checked.
        int pos = std::stoi(m[1]);
        EXPECT_GE(pos, 1);
        if (*t) {
            EXPECT_LE(pos, (int)strlen(t));
            EXPECT_EQ(m[2].str()[0], t[pos - 1]);
        }
    }
}

// Results that do not fit the field, are not finite or overflow an integer
// field are refused: the text stays as typed and nothing past the field is
// written.
TEST_F(TextEdit, ExpressionResultsThatDoNotFitAreRefused)
{
    // "1e40" written out would take more than the field's 31 characters, 1/0 and 0/0 are not
    // finite, and ±3e9 is outside a 32-bit integer's range (about ±2147483647).
    const exprcase cases[] = {{"1e40", 8, nullptr}, {"1/0", 8, nullptr}, {"0/0", 8, nullptr}, {"3e9", 10, nullptr},
                              {"-3e9", 10, nullptr}};
    for (const exprcase &c : cases) {
        SCOPED_TRACE(c.text);
        testlog_capture log;
        text_donecalls = 0;
        begin(c.text, c.flags, 31);
        direct({k_enter, 0});
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(text_donecalls, 0);
        EXPECT_EQ(text_editstate.string, buffer);
        // Byte 32 lies just past a 31-character field and its terminator; a refused result must
        // not reach it.
        EXPECT_EQ(buffer[32], 0x55);
        EXPECT_TRUE(log.contains("text_evaluate")) << log.text();
    }
    // A field just big enough takes the same value.
    begin("1e20", 8, 31);
    EXPECT_EQ(text_evaluate(), 1);
    EXPECT_STREQ(buffer, "100000000000000000000.0");
}

} // namespace
