// Paths and the file system on Linux: joining, splitting, the program folder
// from procfs, and thin wrappers over std::filesystem that never throw.
#include "platform/path.h"

#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

int plat_joinpath(char *out, int cap, const char *folder, const char *name)
{
    int n = snprintf(out, cap, "%s/%s", folder, name);
    if (n < 0 || n >= cap) {
        if (cap > 0)
            out[0] = 0;
        return 0;
    }
    return 1;
}

const char *plat_lastsep(const char *path)
{
    const char *fwd = strrchr(path, '/');
    const char *back = strrchr(path, '\\');
    return fwd > back ? fwd : back;
}

static int plat_copyfolder(const char *path, size_t len, char *out, int cap)
{
    if (len == 0)
        len = 1; // a program in "/" keeps the root
    if (len >= (size_t)cap)
        return 0;
    memcpy(out, path, len);
    out[len] = 0;
    return 1;
}

int plat_programfolder(const char *argv0, char *out, int cap)
{
    const char *sep = argv0 ? plat_lastsep(argv0) : nullptr;
    if (sep)
        return plat_copyfolder(argv0, sep - argv0, out, cap);
    // Started through PATH: argv[0] names no folder, so ask the kernel.
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0)
        return 0;
    exe[n] = 0;
    sep = strrchr(exe, '/');
    return sep ? plat_copyfolder(exe, sep - exe, out, cap) : 0;
}

FILE *plat_fopen(const char *path, const char *mode)
{
    return fopen(path, mode);
}

// The open(2) flags of a stdio mode: "r", "a" or "w", "x" for a new file only.
static int plat_openflags(const char *mode)
{
    int flags = mode[0] == 'r' ? O_RDONLY : mode[0] == 'a' ? O_WRONLY | O_CREAT | O_APPEND
                                                            : O_WRONLY | O_CREAT | O_TRUNC;
    if (mode[0] != 'r' && strchr(mode, 'x'))
        flags |= O_EXCL;
    return flags;
}

FILE *plat_fopenregular(const char *path, const char *mode, int nolink)
{
    // O_NONBLOCK lets the open of a FIFO return at once; the type is then
    // read from the open descriptor, so a name swapped between a check and
    // the open cannot slip another kind of file in. A write by "w" truncates
    // only after that check would have been too late, so it is refused here:
    // our writes make new files and rename them.
    if (!mode || (mode[0] != 'r' && mode[0] != 'a' && !(mode[0] == 'w' && strchr(mode, 'x')))) {
        errno = EINVAL;
        return nullptr;
    }
    int fd = open(path, plat_openflags(mode) | O_NONBLOCK | O_CLOEXEC | (nolink ? O_NOFOLLOW : 0), 0666);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    const char *how = mode[0] == 'r' ? "rb" : mode[0] == 'a' ? "ab" : "wb";
    FILE *f = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(fd, how) : nullptr;
    if (!f) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return f;
}

int plat_syncfile(FILE *f)
{
    return fflush(f) == 0 && fsync(fileno(f)) == 0;
}

int plat_syncfolder(const char *path)
{
    std::string folder = fs::path(path).parent_path().string();
    int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

int plat_syncfilesystem(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int ok = syncfs(fd) == 0;
    close(fd);
    return ok;
}

int plat_chdir(const char *path)
{
    return chdir(path) == 0;
}

int plat_mkdir(const char *path)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    return !ec && fs::is_directory(path, ec);
}

int plat_remove(const char *path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec) && fs::remove(path, ec);
}

int plat_fileexists(const char *path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

int plat_readonly(const char *path)
{
    struct stat st;
    // A link is replaced by the rename, its target never written.
    if (lstat(path, &st) != 0 || S_ISLNK(st.st_mode))
        return 0;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(path, W_OK) != 0;
}

int plat_islink(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

int plat_isfolder(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int plat_removestale(const char *path)
{
    std::error_code ec;
    fs::file_status s = fs::symlink_status(path, ec);
    if (ec || !fs::exists(s) || fs::is_directory(s))
        return 1;
    return fs::remove(path, ec) && !ec;
}

int plat_userfolder(const char *org, const char *app, char *out, int cap)
{
    char *pref = SDL_GetPrefPath(org, app);
    if (!pref)
        return 0;
    size_t len = strlen(pref);
    while (len > 1 && (pref[len - 1] == '/' || pref[len - 1] == '\\'))
        len--;
    int ok = plat_copyfolder(pref, len, out, cap);
    SDL_free(pref);
    return ok;
}
