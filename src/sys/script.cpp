// The script runner: loads the whole file, then tokenizes it one statement
// line at a time. Lines are copied into a fixed buffer first, so a value can
// never run on into the next line; CR LF line ends and a leading UTF-8 byte
// order mark are taken as editors write them.
#include "sys/script.h"

#include "platform/path.h"
#include "sys/config.h"
#include "sys/file.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "sys/token.h"
#include "sys/var.h"

#include <cstdio>
#include <cstring>

constexpr int script_linemax = 1024; // bytes of one statement line, terminator included

// One run of a script: the scanner of its text and its file name, for error
// reports. Each run has its own, so nothing of a run is left for another
// scan to meet.
struct script_reading {
    token_scanner token;
    char name[256];
};

// Copies the statement at p (up to NUL, CR or LF) into line and returns its
// end. A longer line keeps its first 1,023 characters: the value comes first,
// and what follows it on a line is ignored anyway.
static const char *script_copyline(const script_reading *r, const char *p, char *line)
{
    size_t len = strcspn(p, "\r\n");
    if (len > script_linemax - 1) {
        sys_log("script_run: line %d of %s cut to %d characters", r->token.line, r->name, script_linemax - 1);
        memcpy(line, p, script_linemax - 1);
        line[script_linemax - 1] = 0;
    } else {
        memcpy(line, p, len);
        line[len] = 0;
    }
    return p + len;
}

// Runs one statement line; 0 when a bad value aborts the script.
static int script_statement(script_reading *r, const char *line)
{
    token_scanner *t = &r->token;
    const char *p = token_next(t, line);
    if (t->kind != token_kindword)
        return 1;
    int index = var_find(t->text);
    if (index < 0) {
        snprintf(var_errortext, sizeof(var_errortext), "script_statement: unknown variable/command \"%.900s\"",
                 t->text);
        return 1;
    }
    token_next(t, p);
    if (t->kind == token_kinderror) {
        snprintf(var_errortext, sizeof(var_errortext), "Unknown value \"%.900s\" for \"%s\"", t->text,
                 var_slots()[index].name);
        sys_error("%s\nScript: %s\nLine: %d", var_errortext, r->name, t->line);
        return 0;
    }
    if (t->kind != token_kindend)
        var_parsetoken(index, t);
    return 1;
}

static int script_execute(script_reading *r, const char *text)
{
    static const char bom[] = "\xEF\xBB\xBF";
    if (strncmp(text, bom, 3) == 0)
        text += 3;
    r->token.line = 1;
    r->token.comments = 1;
    const char *p = token_skipblank(&r->token, text);
    while (*p) {
        char line[script_linemax];
        p = script_copyline(r, p, line);
        if (!script_statement(r, line))
            return 0;
        p = token_skipblank(&r->token, p);
    }
    return 1;
}

int script_run()
{
    // Copied with a bound: a damaged configuration file may leave the field
    // without its terminator.
    char path[512];
    const char *field = cfg_gettext(cfg_postpath);
    size_t len = strnlen(field, sizeof(path) - 1);
    memcpy(path, field, len);
    path[len] = 0;
    // Configurations name their posts with Windows separators (the default is
    // "posts\\GRBL (Inches).txt"); here a backslash is a separator too.
    for (char *c = path; *c; c++)
        if (*c == '\\')
            *c = '/';
    sys_log("loading script %s", path);
    int32_t size = 0;
    char *text = (char *)file_load(path, &size, 1, script_maxfilebytes);
    if (!text)
        return 0;
    const char *sep = plat_lastsep(path);
    script_reading r;
    snprintf(r.name, sizeof(r.name), "%.255s", sep ? sep + 1 : path);
    sys_log("executing %s...", r.name);
    int ok = script_execute(&r, text);
    sys_free(text);
    if (ok)
        sys_log("...%d lines executed", r.token.line);
    return ok;
}
