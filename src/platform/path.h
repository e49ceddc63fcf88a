// Paths and the file system on Linux. The rest of the program builds paths
// with plat_joinpath and splits them with plat_lastsep, which accepts both
// separators, so names written with backslashes still split correctly.
#pragma once
#include <cstdio>

// Writes "folder/name" into out (capacity cap); returns 0 when it does not fit
// (out then holds an empty string), else 1.
int plat_joinpath(char *out, int cap, const char *folder, const char *name);

// The last '/' or '\\' of path, or null when it has none.
const char *plat_lastsep(const char *path);

// The folder of the running program: argv0 up to its last separator, or the
// folder of /proc/self/exe when argv0 names no folder. Returns 1 on success.
int plat_programfolder(const char *argv0, char *out, int cap);

// Opens a file by its UTF-8 path (Linux paths are bytes, so the path is used
// as it is). Null on failure, with errno set.
FILE *plat_fopen(const char *path, const char *mode);
// Opens a regular file by a stdio mode: "r" reads, "a" appends (creating
// the file), "wx" makes a new file only; a plain "w" is refused. Anything
// but a regular file (a FIFO, a device, a folder) is refused with errno
// EINVAL without waiting: opening a FIFO would block until its other end
// opened, which may be never. With nolink a symbolic link at path is
// refused (errno ELOOP), never followed.
FILE *plat_fopenregular(const char *path, const char *mode, int nolink);

// Flushes an open file's data to the disk (fsync): a rename that follows
// then never replaces a good file by one whose blocks a power cut lost. 1 on
// success.
int plat_syncfile(FILE *f);
// Makes the entries of path's folder durable (a rename into it). 1 on
// success.
int plat_syncfolder(const char *path);
// Makes everything written to the file system that holds path durable
// (syncfs): one sync for a batch of files. 1 on success.
int plat_syncfilesystem(const char *path);

int plat_chdir(const char *path);            // 1 on success
int plat_mkdir(const char *path);            // 1 when made or already there
int plat_remove(const char *path);           // 1 when a file was removed
int plat_fileexists(const char *path);       // 1 for an existing regular file
// 1 when path exists and its owner forbids writing it: no write bit for
// anyone (which root's access checks would pass over) or none for us. A
// symbolic link is never read-only: a rename replaces the link itself.
int plat_readonly(const char *path);
int plat_islink(const char *path);          // 1 for a symbolic link, whatever it names
int plat_isfolder(const char *path);        // 1 for a folder itself, not a link to one
// Removes a file or symbolic link (never a folder) that an interrupted
// write left at path; 1 when nothing is left there but a folder.
int plat_removestale(const char *path);

// The per-user folder for organisation and application, without a trailing
// separator, created if missing. Returns 1 on success.
int plat_userfolder(const char *org, const char *app, char *out, int cap);
