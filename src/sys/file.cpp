// File opening and loading, the stream table and file-name sanitising.
#include "sys/file.h"

#include "platform/path.h"
#include "platform/updater.h"
#include "sys/log.h"
#include "sys/main.h"
#include "sys/mem.h"

#include <cerrno>
#include <cstring>

FILE **sys_files = nullptr;
static int file_cursor = 0;

int file_isuserpath(const char *path)
{
    size_t n = strlen(sys_userfolder);
    return n > 0 && strncmp(path, sys_userfolder, n) == 0 && (path[n] == '/' || path[n] == '\\');
}

FILE *sys_fopen(const char *path, const char *mode)
{
    if (!path || strlen(path) >= sys_maxpath) {
        sys_log("invalid path: %s", path ? path : "(null)");
        return nullptr;
    }
    // The per-user folder is ours: whatever else sits at one of our names
    // there (a link to a file elsewhere, a FIFO that would hold the open)
    // was put there by someone else, and is neither followed nor waited on.
    if (file_isuserpath(path))
        return plat_fopenregular(path, mode, 1);
    // A read of anything but a regular file could wait for good; a write
    // elsewhere may go to a device on purpose (the tests' /dev/null).
    if (mode[0] == 'r')
        return plat_fopenregular(path, mode, 0);
    return plat_fopen(path, mode);
}

static long file_size(FILE *f)
{
    if (fseek(f, 0, SEEK_END) != 0)
        return -1;
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    return size;
}

void *file_load(const char *path, int32_t *size, int32_t extra, int32_t maxsize)
{
    if (!path || strlen(path) >= sys_maxpath) {
        sys_log("invalid path: %s", path ? path : "(null)");
        return nullptr;
    }
    // Only a regular file: a FIFO or a device picked by mistake would hold
    // the reader, and the window with it, for good.
    FILE *f = sys_fopen(path, "rb");
    if (!f) {
        if (errno == EINVAL)
            sys_setreason("it is not a regular file");
        else if (errno == ELOOP)
            sys_setreason("it is a symbolic link, which is not followed in the per-user folder");
        else
            sys_setreason("it cannot be opened (%s)", strerror(errno));
        sys_log("file_load: open failed \"%s\"", path);
        return nullptr;
    }
    long len = file_size(f);
    if (len < 1) {
        fclose(f);
        sys_setreason("the file is empty");
        sys_log("file_load: empty file \"%s\"", path);
        return nullptr;
    }
    if (len > maxsize) {
        fclose(f);
        sys_setreason("the file holds %ld bytes, more than the %d this kind of file may hold", len, maxsize);
        sys_log("file_load: file too large \"%s\" (%ld bytes, at most %d)", path, len, maxsize);
        return nullptr;
    }
    // Block sizes are 32-bit: a file that cannot fit is refused like a failed
    // allocation rather than truncated.
    int64_t total = len <= INT32_MAX && extra >= 0 ? (int64_t)len + extra : -1;
    char *block = total >= 0 && total <= INT32_MAX ? (char *)sys_malloc((int32_t)total) : nullptr;
    if (!block) {
        fclose(f);
        sys_setreason("there is not enough memory to read it");
        sys_log("file_load: buffer alloc failed \"%s\"", path);
        return nullptr;
    }
    memset(block, 0, (size_t)total);
    size_t got = fread(block, 1, (size_t)len, f);
    fclose(f);
    if (got != (size_t)len) {
        sys_free(block);
        sys_setreason("it could not be read to its end");
        sys_log("file_load: read failed \"%s\"", path);
        return nullptr;
    }
    *size = (int32_t)total;
    if (total > 1048576)
        sys_log("loaded %2.3fmb from \"%s\"", total / 1048576.0, path);
    else
        sys_log("loaded %2.3fkb from \"%s\"", total / 1024.0, path);
    return block;
}

int file_open(const char *path, const char *mode)
{
    if (!sys_files)
        return -1;
    int slot = -1;
    for (int i = 0; i < sys_maxfiles && slot < 0; i++) {
        int s = file_cursor++ % sys_maxfiles;
        if (!sys_files[s])
            slot = s;
    }
    if (slot < 0) {
        printf("!!! file_open: overflow!");
        return -1;
    }
    FILE *f = sys_fopen(path, mode);
    if (!f) {
        printf("!!! file_open: failed to open \"%s\"\n", path);
        return -1;
    }
    setvbuf(f, nullptr, _IONBF, 0);
    sys_files[slot] = f;
    return slot;
}

void file_close(int index)
{
    if (index < 0 || index >= sys_maxfiles) {
        printf("!!! file_close: invalid file index %d!\n", index);
        return;
    }
    if (!sys_files || !sys_files[index]) {
        printf("!!! file_close: file index %d not open!\n", index);
        return;
    }
    fclose(sys_files[index]);
    sys_files[index] = nullptr;
}

static const char *file_safechar(char c)
{
    switch (c) {
    case '\\': case '/': return "^";
    case ':': return ";";
    case '*': return "x";
    case '?': return "$";
    case '<': return "[";
    case '>': return "]";
    case '|': return "!";
    case '"': return "''";
    case '%': return "#";
    default: return nullptr;
    }
}

void file_sanitizename(const char *src, char *dst, int cap)
{
    if (cap <= 0)
        return;
    int n = 0;
    for (const char *c = src; *c; c++) {
        const char *rep = file_safechar(*c);
        char one[2] = {*c, 0};
        if (!rep)
            rep = one;
        int len = (int)strlen(rep);
        if (n + len >= cap)
            break; // a replacement never goes out half-written
        memcpy(dst + n, rep, len);
        n += len;
    }
    dst[n] = 0;
}

int file_tablealloc()
{
    sys_files = (FILE **)sys_calloc(sys_maxfiles, sizeof(FILE *));
    file_cursor = 0;
    return sys_files != nullptr;
}

void file_tablefree()
{
    if (!sys_files)
        return;
    for (int i = 0; i < sys_maxfiles; i++)
        if (sys_files[i])
            fclose(sys_files[i]);
    sys_free(sys_files);
    sys_files = nullptr;
}

int file_temppath(const char *path, char *temp, int32_t cap)
{
    return cap > 0 && snprintf(temp, (size_t)cap, "%s.tmp", path) < cap;
}

static bool file_tempname(const char *path, char (&temp)[sys_maxpath])
{
    return file_temppath(path, temp, sizeof(temp));
}

int file_removetemp(const char *path)
{
    char temp[sys_maxpath];
    if (!file_tempname(path, temp))
        return 1;
    bool was = plat_fileexists(temp);
    if (!plat_removestale(temp)) {
        sys_log("file_removetemp: \"%s\" could not be removed", temp);
        return 0;
    }
    if (was)
        sys_log("file_removetemp: removed \"%s\", left by a write that did not finish", temp);
    return 1;
}

int file_removeowntemp(const char *path, uint32_t magic)
{
    char temp[sys_maxpath];
    if (!file_tempname(path, temp) || plat_islink(temp))
        return 0;
    FILE *f = sys_fopen(temp, "rb");
    if (!f)
        return 0;
    uint8_t head[4] = {};
    const bool whole = fread(head, 1, 4, f) == 4;
    const uint32_t word = (uint32_t)head[0] | (uint32_t)head[1] << 8 | (uint32_t)head[2] << 16 | (uint32_t)head[3] << 24;
    const bool ours = whole && word == magic;
    fclose(f);
    if (!ours) {
        sys_log("file_removeowntemp: \"%s\" is not a temporary file of ours, left as it is", temp);
        return 0;
    }
    if (!plat_remove(temp)) {
        sys_log("file_removeowntemp: \"%s\" could not be removed", temp);
        return 0;
    }
    sys_log("file_removeowntemp: removed \"%s\", left by a write that did not finish", temp);
    return 1;
}

FILE *file_opentemp(const char *path)
{
    char temp[sys_maxpath];
    FILE *f = nullptr;
    // The rename would replace a file its owner made read-only.
    if (plat_readonly(path)) {
        sys_setreason("the file is read-only");
        sys_log("file_replace: \"%s\" is read-only, not replaced", path);
        return nullptr;
    }
    // A temporary file left by a write that was killed goes first; "x" then
    // makes sure the bytes go to a new file, never through a link left there.
    if (file_tempname(path, temp) && file_removetemp(path))
        f = sys_fopen(temp, "wbx");
    if (!f) {
        sys_setreason("it cannot be written there (%s)", strerror(errno));
        sys_log("...unable to open \"%s\"", path);
    }
    return f;
}

int file_committemp(FILE *f, const char *path, int ok, int flags)
{
    char temp[sys_maxpath];
    file_tempname(path, temp);
    // The bytes reach the disk before the rename: otherwise a power cut can
    // leave the new name on an empty or partial file where a good one was.
    // A batch syncs its whole file system once instead, before the file
    // that makes it count.
    bool sync = !(flags & file_batch);
    ok = ok && (!(flags & file_executable) || plat_makeexecutable(f));
    ok = ok && (!sync || plat_syncfile(f));
    ok = fclose(f) == 0 && ok;
    ok = ok && rename(temp, path) == 0;
    if (!ok) {
        sys_setreason("writing it failed (%s)", strerror(errno));
        remove(temp);
        return 0;
    }
    // The rename itself is an entry of the folder; without this the old
    // file can come back after a cut.
    if (sync && !plat_syncfolder(path))
        sys_log("file_replace: the folder of \"%s\" could not be synced", path);
    return 1;
}

int file_replace(const char *path, const void *bytes, int32_t size, int executable)
{
    return file_replaceas(path, bytes, size, executable ? file_executable : 0);
}

int file_replaceas(const char *path, const void *bytes, int32_t size, int flags)
{
    FILE *f = size >= 0 ? file_opentemp(path) : nullptr;
    if (!f)
        return 0;
    bool ok = fwrite(bytes, 1, (size_t)size, f) == (size_t)size;
    float kb = (float)size * (1.0f / 1024.0f);
    if (!file_committemp(f, path, ok, flags)) {
        sys_log("...failed writing %.2fkb (%s)", kb, path);
        return 0;
    }
    sys_log("...wrote %.2fkb (%s)", kb, path);
    return 1;
}

int32_t file_writeall(const char *path, const void *bytes, int32_t size)
{
    return file_replace(path, bytes, size, 0) ? size : 0;
}
