// How an import's read ended, and the one box that tells it. A file the
// user machines from must never come in short without a word: whatever a
// reader stopped before or left out is counted here with its line, and the
// loader shows it once the layer is made.
#include "mainwindow/import/readend.h"

#include "sys/dialog.h"
#include "sys/log.h"

#include <climits>
#include <cstdarg>
#include <cstdio>

void import_leaveout(import_readend *end, int32_t count, int32_t line, const char *format, ...)
{
    char what[sizeof(end->firstleft)];
    va_list args;
    va_start(args, format);
    vsnprintf(what, sizeof(what), format, args);
    va_end(args);
    sys_log("import: left out %s", what);
    if (end->leftout == 0)
        snprintf(end->firstleft, sizeof(end->firstleft), "%s", what);
    if (end->leftout < import_listedlines)
        end->leftlines[end->leftout] = line;
    end->leftout = count < INT32_MAX - end->leftout ? end->leftout + count : INT32_MAX;
}

// "1 entity", "3 entities".
static const char *import_noun(int32_t count, const import_parts &parts)
{
    return count == 1 ? parts.one : parts.many;
}

void import_leftreason(const import_readend &end, const import_parts &parts)
{
    if (end.leftout == 1)
        sys_setreason("it holds nothing that could be made as written: %s", end.firstleft);
    else if (end.leftout > 1)
        sys_setreason("it holds nothing that could be made as written: %s, and %d more %s", end.firstleft,
                      (int)end.leftout - 1, import_noun(end.leftout - 1, parts));
}

// "; the others begin at lines 40, 77 and 12 more" for the parts after the
// first that have lines; nothing when none has.
static void import_otherlines(const import_readend &end, char *out, size_t size)
{
    out[0] = 0;
    char lines[96] = "";
    size_t used = 0;
    int listed = 0;
    const int32_t known = end.leftout < import_listedlines ? end.leftout : import_listedlines;
    for (int32_t i = 1; i < known; i++)
        if (end.leftlines[i] > 0)
            used += (size_t)snprintf(lines + used, sizeof(lines) - used, "%s%d", listed++ ? ", " : "",
                                     (int)end.leftlines[i]);
    if (!listed)
        return;
    const int32_t more = end.leftout - 1 - listed;
    if (more > 0)
        snprintf(out, size, "; the others begin at line%s %s and %d more", listed > 1 ? "s" : "", lines, (int)more);
    else
        snprintf(out, size, "; the other%s begin%s at line%s %s", listed > 1 ? "s" : "", listed > 1 ? "" : "s",
                 listed > 1 ? "s" : "", lines);
}

void import_tellread(const char *kind, const import_parts &parts, const char *file, const import_readend &end)
{
    if (!end.stopline && !end.leftout)
        return;
    const char *name = file;
    for (const char *p = file; *p; p++)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    char text[1024];
    int used = 0;
    if (end.stopline)
        used = snprintf(text, sizeof(text),
                        "The %s \"%.200s\" could not be read past line %d (%s). What comes before that line is "
                        "loaded; the rest of the %s is missing.",
                        kind, name, (int)end.stopline, end.stopped, kind);
    if (end.leftout) {
        char lines[160];
        import_otherlines(end, lines, sizeof(lines));
        const char *noun = import_noun(end.leftout, parts);
        if (end.stopline)
            snprintf(text + used, sizeof(text) - (size_t)used,
                     " Of what was read, %d %s could not be made as written and %s left out: %s%s.",
                     (int)end.leftout, noun, end.leftout == 1 ? "was" : "were", end.firstleft, lines);
        else
            snprintf(text, sizeof(text), "The %s \"%.200s\" is loaded without %d %s that could not be made as "
                     "written: %s%s.",
                     kind, name, (int)end.leftout, noun, end.firstleft, lines);
    }
    sys_log("import_tellread: %s", text);
    sys_messagebox("Error", text, 0, 6, 0);
}
