// Key codes 1-55 type characters through two tables; the others move the
// cursor or end the edit. Every write into the caller's buffer is bounded by
// the edit's max length, so no key, paste or evaluation can pass its end.
#include "gui/textedit/textedit.h"

#include "gui/calls.h"
#include "gui/numbers.h"
#include "platform/clipboard.h"
#include "sys/expr.h"
#include "sys/input.h"
#include "sys/log.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// The one open edit: a null string means none is open, and every entry point below returns early
// on null. text_beginedit refills the whole record, so a new edit drops the previous one's cursor,
// selection and callback.
text_editrecord text_editstate = {nullptr, 0, 0, 0, 0, 0, nullptr};
// 1 inserts at the cursor, 0 overwrites. The Insert key toggles it, and it is kept from one edit
// to the next.
int32_t text_insertmode = 1;
// text_lines holds one [start, length] pair per line of the text box. Up, Down, Home and End use
// it only for multiline edits with a count above 0.
int32_t text_linecount = 0;
int32_t text_lines[text_maxlines][2];

// Typed key k maps to table index k - 1. For example, keys 28 to 37 give '1' to '9' and '0', key
// 38 or 53 gives '-', key 48 or 55 gives '.', key 40 gives a tab and key 46 a newline.
constexpr int text_typedkeys = 55;
constexpr int key_tab = 40, key_enter = 46, key_escape = 56, key_backspace = 76, key_insert = 77,
              key_delete = 78, key_home = 79, key_end = 80, key_left = 84, key_up = 85, key_right = 86,
              key_down = 87;

// Indexed by key code - 1.
static const char text_plain[text_typedkeys + 1] = "abcdefghijklmnopqrstuvwxyz`1234567890-=\t[]\\;'\n,./ /*-+.";
// This table has the same positions as text_plain, so keys 1 to 6 give 'A' to 'F' here, which hex
// fields type.
static const char text_shifted[text_typedkeys + 1] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ~!@#$%^&*()_+\t{}|:\"\n<>? /*-+.";

static int32_t text_length()
{
    // strnlen stops after maxlen + 1 bytes, so an unterminated buffer is not scanned past that.
    return (int32_t)strnlen(text_editstate.string, (size_t)text_editstate.maxlen + 1);
}

// The modifiers of the key being handled: those held now, or those a key
// that waited was pressed with.
static uint32_t text_keymods = 0;

uint32_t text_modsnow()
{
    uint32_t mods = 0;
    if (input_keys[key_shift])
        mods |= text_modshift;
    if (input_keys[key_ctrl])
        mods |= text_modctrl;
    if (input_capslock)
        mods |= text_modcaps;
    return mods;
}

// The caller's buffer must hold maxlen + 1 bytes. A negative maxlen becomes 0, and a null buffer
// leaves no edit open.
void text_beginedit(char *buffer, int32_t maxlen, uint32_t flags, void (*donecb)())
{
    text_editrecord &e = text_editstate;
    e = {buffer, 0, 0, flags, maxlen < 0 ? 0 : maxlen, 0, donecb};
    if (!buffer)
        return;
    // Cutting the text at maxlen first means every later write stays within maxlen + 1 bytes.
    buffer[strnlen(buffer, (size_t)e.maxlen)] = 0;
    if (flags & text_numeric) {
        // Clean a numeric text: one leading minus, one decimal point.
        int32_t out = 0;
        for (int32_t i = 0; buffer[i]; i++) {
            char c = buffer[i];
            // A minus is kept only as the first character written. For example, "-1.2.3" becomes
            // "-1.23", and with text_integer it becomes "-123", since every point is dropped.
            if (c == '-' && (out != 0 || (flags & text_nominus)))
                continue;
            if (c == '.' && ((flags & text_integer) || e.points))
                continue;
            if (c == '.')
                e.points = 1;
            buffer[out++] = c;
        }
        buffer[out] = 0;
    }
    // The edit starts with the cursor after the last character.
    e.cursor = text_length();
}

// What the max length cut from a key or a paste goes on the status line:
// a text-layer's text ends at its 1,023rd character with nothing in the text
// to show it, and the keys typed on past it were lost unseen.
static void text_reportcut(const char *what)
{
    sys_status("...the text is full at %d characters: %s", text_editstate.maxlen, what);
}

// Inserts n characters at the cursor (or overwrites them), dropping what
// passes the max length; the number inserted.
static int text_insert(const char *chars, int n)
{
    text_editrecord &e = text_editstate;
    int done = 0, pushed = 0;
    // Stops once the cursor reaches maxlen, so the rest of chars is dropped and counted as not
    // typed.
    for (; done < n && e.cursor < e.maxlen; done++) {
        int32_t len = text_length();
        if (text_insertmode && len == e.maxlen)
            pushed++;
        if (text_insertmode) {
            // With the text full, its last character is pushed off. For example, with maxlen 4,
            // "abcd", the cursor at 1 and 'x' typed, keep is 3 and the text becomes "axbc".
            int32_t keep = len < e.maxlen ? len : e.maxlen - 1;
            memmove(e.string + e.cursor + 1, e.string + e.cursor, (size_t)(keep - e.cursor));
            e.string[keep + 1] = 0;
        } else if (e.cursor < len) {
            // Overwriting the only decimal point clears the count, so a later point is allowed.
            if (e.string[e.cursor] == '.' && e.points > 0)
                e.points--;
        } else {
            // Overwrite at the end of the text extends it by one. Because cursor < maxlen, the
            // terminator lands at most at maxlen.
            e.string[e.cursor + 1] = 0;
        }
        e.string[e.cursor++] = chars[done];
    }
    if (done < n)
        text_reportcut(done ? "the key was typed in part" : "the key was not typed");
    else if (pushed)
        text_reportcut(pushed == 1 ? "its last character was pushed off" : "its last characters were pushed off");
    return done;
}

static int text_typekey(int key)
{
    text_editrecord &e = text_editstate;
    // Returns how many characters were written: 0 for a refused key, and 2 for "0.".
    if (!e.string || key < 1 || key > text_typedkeys)
        return 0;
    bool shift = (text_keymods & text_modshift) != 0;
    if (e.flags & text_hex) {
        // Hex fields take only 'A' to 'F' and the digits, so their letters are always upper case.
        if (key >= 1 && key <= 6)
            return text_insert(&text_shifted[key - 1], 1);
        if (key >= 28 && key <= 37)
            return text_insert(&text_plain[key - 1], 1);
        return 0;
    }
    // Caps Lock changes letters only, and Shift with Caps Lock gives lower case.
    bool upper = shift != (key <= 26 && (text_keymods & text_modcaps));
    char c = upper ? text_shifted[key - 1] : text_plain[key - 1];
    if (e.flags & text_numeric) {
        // A numeric field refuses every shifted key, so Shift with '=' cannot type '+'.
        if (shift)
            return 0;
        if (key >= 28 && key <= 37)
            return text_insert(&c, 1);
        if (key == 38 || key == 53) {
            // A second sign in front of the first would flip the value.
            if (e.cursor != 0 || (e.flags & text_nominus) || (text_insertmode && e.string[0] == '-'))
                return 0;
            return text_insert("-", 1);
        }
        if (key == 48 || key == 55) {
            if ((e.flags & text_integer) || e.points)
                return 0;
            // A point typed first becomes "0.", so ".5" is entered as "0.5".
            int n = e.cursor == 0 ? text_insert("0.", 2) : text_insert(".", 1);
            // The point is counted only if it was actually written. If the max length kept just
            // the '0' of "0.", a point may still be typed later.
            if (n && e.string[e.cursor - 1] == '.')
                e.points = 1;
            return n;
        }
        return 0;
    }
    return text_insert(&c, 1);
}

int text_typechar(int key)
{
    // Takes the modifiers held right now, unlike text_keydownwith, which can be given the
    // modifiers a waiting key was pressed with.
    text_keymods = text_modsnow();
    return text_typekey(key);
}

void text_deleteselection()
{
    text_editrecord &e = text_editstate;
    if (!e.string || !e.selection)
        return;
    // A negative selection runs left of the cursor. It is turned around so that it starts at the
    // cursor: cursor 5 with selection -3 becomes cursor 2 with selection 3.
    if (e.selection < 0) {
        e.cursor += e.selection;
        e.selection = -e.selection;
    }
    int32_t len = text_length();
    e.cursor = e.cursor < 0 ? 0 : (e.cursor > len ? len : e.cursor);
    int32_t end = e.cursor + e.selection > len ? len : e.cursor + e.selection;
    // Each deleted point lowers the count, so a numeric field may take a new point afterwards.
    for (int32_t i = e.cursor; i < end; i++)
        if (e.string[i] == '.' && (e.flags & text_numeric) && e.points > 0)
            e.points--;
    // Moves the tail together with its terminator.
    memmove(e.string + e.cursor, e.string + end, (size_t)(len - end + 1));
    e.selection = 0;
}

void text_copy()
{
    text_editrecord &e = text_editstate;
    if (!e.string || !e.selection)
        return;
    int32_t from = e.selection < 0 ? e.cursor + e.selection : e.cursor;
    int32_t n = e.selection < 0 ? -e.selection : e.selection;
    char buf[text_pastemax + 1];
    // Copies at most text_pastemax characters to the clipboard.
    if (n > text_pastemax)
        n = text_pastemax;
    memcpy(buf, e.string + from, (size_t)n);
    buf[n] = 0;
    gui_calls->setclipboard(buf);
}

static bool text_keeps(char c, uint32_t flags, bool unrestricted)
{
    // Hex fields keep hex digits. Numeric fields keep digits only, so a pasted '-' or '.' is
    // dropped and the point count stays right without updating.
    if (flags & text_hex)
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (flags & text_numeric)
        return c >= '0' && c <= '9';
    if (unrestricted)
        return true;
    if (c == '\n' || c == '\r')
        return (flags & text_enterbreak) != 0;
    if (c == '\t')
        return (flags & text_tabtyped) != 0;
    return true;
}

static void text_reportpaste(int32_t nottaken, int32_t pushed)
{
    char what[96];
    const char *s = nottaken == 1 ? "" : "s";
    if (nottaken && pushed)
        snprintf(what, sizeof(what), "%d pasted character%s not taken, %d pushed off its end", nottaken, s, pushed);
    else if (nottaken)
        snprintf(what, sizeof(what), "%d pasted character%s not taken", nottaken, s);
    else if (pushed)
        snprintf(what, sizeof(what), "the paste pushed %d character%s off its end", pushed, pushed == 1 ? "" : "s");
    else
        return;
    text_reportcut(what);
}

void text_paste(const char *text)
{
    text_editrecord &e = text_editstate;
    if (!e.string || !text)
        return;
    // The selection is replaced first, so the length below is measured after the deletion.
    text_deleteselection();
    bool unrestricted = (e.flags & 0x2A0) == 0xA0;
    char kept[text_pastemax + 1];
    int n = 0;
    // Reads at most text_pastemax characters of the source.
    for (int i = 0; text[i] && i < text_pastemax; i++) {
        char c = text[i];
        if (!text_keeps(c, e.flags, unrestricted))
            continue;
        // Lower-case hex letters become upper case, the same as typed ones.
        if ((e.flags & text_hex) && c >= 'a' && c <= 'f')
            c = (char)(c - 'a' + 'A');
        kept[n++] = c;
    }
    if (!(e.flags & (text_hex | text_numeric)))
        sys_log("%s paste... (%d chars)", unrestricted ? "unrestricted" : "restricted", n);
    int32_t len = text_length();
    // room is how many characters fit from the cursor to maxlen. What is pasted comes first, and
    // the old tail keeps what is left. For example, with maxlen 10, "abcdefgh", the cursor at 3
    // and 5 kept, room is 7, ins is 5 and tail is 2, giving "abc" + paste + "de" with 3 pushed
    // off.
    int32_t room = e.maxlen - e.cursor;
    int32_t ins = n < room ? n : room;
    int32_t tail = len - e.cursor;
    if (tail > room - ins)
        tail = room - ins;
    text_reportpaste(n - ins, len - e.cursor - tail);
    // The tail is moved before the paste is copied in, since the two may overlap.
    memmove(e.string + e.cursor + ins, e.string + e.cursor, (size_t)tail);
    memcpy(e.string + e.cursor, kept, (size_t)ins);
    e.string[e.cursor + ins + tail] = 0;
    e.cursor += ins;
}

// The line of the text box that holds the cursor.
static int text_cursorline()
{
    int line = 0;
    // The cursor's line is the last entry whose start is at or before the cursor.
    for (int i = 0; i < text_linecount; i++)
        if (text_lines[i][0] <= text_editstate.cursor)
            line = i;
    return line;
}

// A position on a line, kept within [start, start + length] and the text.
static int32_t text_online(int line, int32_t pos)
{
    int32_t start = text_lines[line][0], end = start + text_lines[line][1];
    int32_t len = text_length();
    if (pos > end)
        pos = end;
    if (pos < start)
        pos = start;
    if (pos > len)
        pos = len;
    return pos < 0 ? 0 : pos;
}

// Home, End, Left, Right, Up and Down: the new cursor, or -1 for no move.
static int32_t text_movetarget(int key)
{
    text_editrecord &e = text_editstate;
    bool lines = (e.flags & text_multiline) && text_linecount > 0;
    int line = lines ? text_cursorline() : 0;
    switch (key) {
    // In a single-line field, Home and End go to the ends of the whole text.
    case key_home: return lines ? text_online(line, text_lines[line][0]) : 0;
    case key_end:
        // In a multiline field, End stops before the line's last character.
        return lines ? text_online(line, text_lines[line][0] + text_lines[line][1] - 1) : text_length();
    case key_left: return e.cursor > 0 ? e.cursor - 1 : -1;
    case key_right: return e.cursor < text_length() ? e.cursor + 1 : -1;
    default: break;
    }
    if (!lines)
        return -1;
    // Up and Down keep the column but cap it at the target line's length - 1. For example, column
    // 7 moving to a line starting at 30 with length 5 lands on 34.
    int target = key == key_up ? line - 1 : line + 1;
    if (target < 0 || target >= text_linecount)
        return -1;
    int32_t column = e.cursor - text_lines[line][0];
    int32_t last = text_lines[target][1] - 1;
    return text_online(target, text_lines[target][0] + (column < last ? column : last));
}

static void text_move(int key)
{
    text_editrecord &e = text_editstate;
    int32_t to = text_movetarget(key);
    if (to < 0)
        return;
    if (text_keymods & text_modshift)
        e.selection += e.cursor - to;
    else
        e.selection = 0;
    e.cursor = to;
}

static void text_endedit()
{
    text_editrecord &e = text_editstate;
    // An evaluated field whose expression fails stays open, so the text can be corrected.
    if ((e.flags & text_evaluated) && !text_evaluate())
        return;
    void (*done)() = e.done;
    // The callback runs while the edit still names the buffer, and the edit is closed only after
    // it returns.
    if (done)
        done();
    e.string = nullptr;
}

static void text_removeat(int32_t at, bool resetpoints)
{
    text_editrecord &e = text_editstate;
    if (e.string[at] == '.' && (e.flags & text_numeric) && resetpoints)
        e.points = 0;
    // strlen from at counts the removed character, so the bytes moved include the terminator.
    memmove(e.string + at, e.string + at + 1, strlen(e.string + at));
}

static void text_ctrlkey(int key)
{
    text_editrecord &e = text_editstate;
    // Ctrl with 'a', 'c', 'v' and 'x' selects all, copies, pastes and cuts. Ctrl with any other
    // typed key does nothing. Select all puts the cursor at the end with a selection reaching back
    // to 0.
    if (key == 1) {
        e.cursor = text_length();
        e.selection = -e.cursor;
    } else if (key == 3) {
        text_copy();
    } else if (key == 22 && !(e.flags & (text_numeric | text_readonly))) {
        text_deleteselection();
        char clip[text_pastemax + 1];
        if (plat_getclipboard(clip, sizeof(clip)) > 0)
            text_paste(clip);
    } else if (key == 24) {
        text_copy();
        // A read-only field still copies on cut but keeps its text.
        if (!(e.flags & text_readonly))
            text_deleteselection();
    }
}

// Escape went to an edit since the toolkit last asked.
static int32_t text_escaped = 0;

int text_takeescape()
{
    // Reading clears the flag, so each Escape is reported once.
    const int32_t taken = text_escaped;
    text_escaped = 0;
    return taken;
}

int text_keydown(int key)
{
    return text_keydownwith(key, text_modsnow());
}

int text_keydownwith(int key, uint32_t mods)
{
    text_editrecord &e = text_editstate;
    // Returns 1 whenever an edit is open, so the key is treated as taken even when it changes
    // nothing, and 0 when no edit is open.
    if (!e.string)
        return 0;
    text_keymods = mods;
    // Escape is recorded before it ends the edit, so the toolkit can tell an edit took it.
    if (key == key_escape)
        text_escaped = 1;
    bool readonly = (e.flags & text_readonly) != 0;
    if ((mods & text_modctrl) && key >= 1 && key <= text_typedkeys) {
        text_ctrlkey(key);
    } else if (key == key_tab) {
        // Tab is swallowed unless the edit's flags allow it to be typed.
        if ((e.flags & 0xC0) != 0x80)
            return 1;
        if (e.selection)
            text_deleteselection();
        text_typekey(key);
    } else if (key == key_enter && (e.flags & text_enterbreak)) {
        text_typekey(key);
    } else if (key == key_enter || key == key_escape) {
        text_endedit();
    } else if (key == key_backspace && !readonly) {
        if (e.selection)
            text_deleteselection();
        else if (e.cursor > 0)
            text_removeat(--e.cursor, !(e.flags & text_integer));
    } else if (key == key_insert) {
        text_insertmode = !text_insertmode;
    } else if (key == key_delete && !readonly) {
        if (e.selection)
            text_deleteselection();
        else if (e.cursor < text_length())
            text_removeat(e.cursor, true);
    } else if (key == key_home || key == key_end || (key >= key_left && key <= key_down)) {
        text_move(key);
    } else if (key >= 1 && key <= text_typedkeys && !readonly) {
        // A key at the max length is refused where it would be inserted,
        // so that only a key that types something says it was not typed.
        if (e.selection)
            text_deleteselection();
        text_typekey(key);
    }
    return 1;
}

// Writes the value with d decimals and strips trailing zeros (keeping one);
// 0 when it does not fit the edit's max length.
static int text_writevalue(double value, uint32_t flags, char *out, int32_t cap)
{
    int n;
    if (flags & text_integer) {
        // Integers round by adding 0.5 and truncating, so 2.5 gives 3 and -2.7 gives -2.
        n = snprintf(out, (size_t)cap + 1, "%d", (int32_t)(value + 0.5));
    } else {
        n = snprintf(out, (size_t)cap + 1, "%.*f", gui_fielddecimals(value), value);
        // snprintf's size of cap + 1 makes n > cap mean the text was cut. Only a full result is
        // trimmed: "1.500" becomes "1.5" and "2.000" becomes "2.0".
        if (n >= 0 && n <= cap && strchr(out, '.')) {
            while (n > 2 && out[n - 1] == '0' && out[n - 2] != '.')
                out[--n] = 0;
        }
    }
    return n >= 0 && n <= cap;
}

int text_evaluate()
{
    text_editrecord &e = text_editstate;
    if (!e.string)
        return 0;
    // Backslashes become slashes before compiling, and they stay that way even if compiling fails.
    for (char *p = e.string; *p; p++)
        if (*p == '\\')
            *p = '/';
    int error = 0;
    expr_node *tree = expr_compile(e.string, &error);
    if (!tree) {
        int32_t len = text_length();
        // The error position is reported counting from 1, kept within the text, together with the
        // character found there.
        int32_t pos = error < 1 ? 1 : (error > len ? (len > 0 ? len : 1) : error);
        char c = len > 0 ? e.string[pos - 1] : ' ';
        sys_error("Unable to evaluate expression at character #%2d, \"%c\"", pos, c);
        return 0;
    }
    double value = expr_eval(tree);
    expr_free(tree);
    // A field without a minus takes the value's magnitude.
    if ((e.flags & text_nominus) && value < 0)
        value = -value;
    // Integers are rounded half up, then truncated toward zero.
    if (!std::isfinite(value) || ((e.flags & text_integer) && (value + 0.5 >= 2147483648.0 || value + 0.5 <= -2147483649.0))) {
        sys_error("text_evaluate: the value of \"%s\" is out of range", e.string);
        return 0;
    }
    char out[64];
    // The result must fit both the field and the 63 characters of out.
    int32_t cap = e.maxlen < (int32_t)sizeof(out) - 1 ? e.maxlen : (int32_t)sizeof(out) - 1;
    if (!text_writevalue(value, e.flags, out, cap)) {
        sys_error("text_evaluate: the value of \"%s\" does not fit the field", e.string);
        return 0;
    }
    // Writes at most cap + 1 bytes, which is within the buffer's maxlen + 1.
    memcpy(e.string, out, strlen(out) + 1);
    e.cursor = text_length();
    e.selection = 0;
    // The point count is rebuilt from the written value, since the old text's points no longer
    // apply.
    e.points = strchr(e.string, '.') ? 1 : 0;
    return 1;
}
