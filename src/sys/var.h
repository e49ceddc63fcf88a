// Named variables: a flat table of 256 slots that scripts set from tokens and
// the G-code output reads back as text. A text value may name other variables
// in square brackets; var_writevalue expands them, bounded by the caller's
// output capacity, a nesting limit and a count of references followed.
// Nothing here is locked. Each thread reads and writes the table it uses: the
// live one, which the window's thread loads posts into, or a copy of its own
// (var_usetable), through which a job writes its programs while the window
// goes on loading posts. Registration belongs to start-up, on the live table.
#pragma once
#include <cstdint>

struct token_scanner;

constexpr int var_max = 256;
constexpr int var_namemax = 32;   // bytes of a name, terminator included
constexpr int var_valuemax = 512; // bytes of a value
constexpr int var_errormax = 1024;
constexpr int var_maxdepth = 16;  // nested references one expansion may follow
// References one expansion may follow in all. Values that name each other
// many times over fan out (42 names a level, 13 levels deep, is 42^13
// references) while writing nothing that the output bound would stop; a
// post's templates follow a few dozen.
constexpr int var_maxreferences = 1024;
constexpr int var_maxdecimals = 9; // decimals a formatted number shows at most

enum var_types : int32_t {
    var_none = 0, // cleared: an assignment failed
    var_text = 1,
    var_numbers = 2,
    var_address = 3,
};

struct var_variable {
    char name[var_namemax];
    int32_t type;
    // Text: length in bytes; numbers: values; address: components (4, or 5
    // with a port).
    int32_t count;
    union {
        char text[var_valuemax];
        float numbers[var_valuemax / 4];
        struct {
            uint8_t octets[4];
            uint16_t port;
        } address;
    };
};
static_assert(sizeof(var_variable) == var_namemax + 8 + var_valuemax);

// The live table.
extern var_variable var_variables[var_max];
extern int32_t var_count;               // slots in use, filled from slot 0
// The calling thread's last expansion or script error.
extern thread_local char var_errortext[var_errormax];
// Called after each bracketed reference the calling thread's expansion has
// written; null for none.
extern thread_local void (*var_expandhook)(int index);

// A table of a thread's own: the live one's slots as they were when it was
// copied.
struct var_table {
    var_variable variables[var_max];
    int32_t count;
};
// The calling thread's own table, null while it uses the live one.
extern thread_local constinit var_table *var_owntable;
// The slots the calling thread reads and writes, and how many are in use.
inline var_variable *var_slots()
{
    return var_owntable ? var_owntable->variables : var_variables;
}
inline int32_t var_slotcount()
{
    return var_owntable ? var_owntable->count : var_count;
}
// Copies the calling thread's table into copy.
void var_copytable(var_table &copy);
// The calling thread reads and writes table from now on (which its caller
// keeps alive meanwhile); null: the live table again.
void var_usetable(var_table *table);

// Creates the variable in the live table or finds the one of that name;
// either way its value becomes the text "null". -1 for a bad name or a full
// table.
int var_new(const char *name);
// Sets the variable from the token the scanner read last; 1 on success, 0
// with the variable cleared.
int var_parsetoken(int index, const token_scanner *token);
// Formats a text value (cut to 511 characters).
void var_setf(int index, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Writes the value as text into out (capacity cap, always terminated when
// cap > 0), numbers rounded to decimals, references in text expanded.
// 1 on success; 0 with the reason in var_errortext.
int var_writevalue(int index, int decimals, char *out, int cap);
// Formats value into field (capacity cap) in the C locale's fixed point:
// decimals <= 0 rounds half up to an integer, more decimals round to that
// step (at most var_maxdecimals); trailing zeroes are dropped unless
// trailingzeroes is set. Never an exponent, never "-0". Returns the length
// of the text in field.
int var_formatnumber(double value, int decimals, int trailingzeroes, char *field, int cap);
// Index of the variable with that name, or -1.
int var_find(const char *name);
