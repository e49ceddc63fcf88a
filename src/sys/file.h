// Files by UTF-8 path: opening, loading whole files into memory blocks, the
// 64-slot table of long-lived streams (the run's log lives there) and safe
// file names made from arbitrary text.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr int sys_maxfiles = 64;
constexpr int sys_maxpath = 1024; // bytes of a path, terminator included

extern FILE **sys_files; // 64 stream slots, null when free; null before start-up

// 1 when path names something inside the per-user folder.
int file_isuserpath(const char *path);
// Opens path by a stdio mode. Reads take regular files only, without
// waiting on a FIFO or a device. In the per-user folder every open does:
// a symbolic link there is refused, never followed, and a write must make a
// new file ("wx") or append ("a"); a FIFO or a link at the log's name
// cannot then take the program's log or hold its start.
FILE *sys_fopen(const char *path, const char *mode);
// The file's bytes followed by extra zero bytes in a sys_malloc block; *size
// gets file size + extra. A file longer than maxsize bytes is refused before
// anything is allocated: each caller knows how large its files can sensibly
// be. Null on failure (*size untouched).
void *file_load(const char *path, int32_t *size, int32_t extra, int32_t maxsize);
// Writes size bytes to "<path>.tmp", flushes them to the disk and renames
// that over path (then syncs the folder), so that neither a failed write nor
// a power cut leaves a partial or truncated file; 1 on success (an empty
// file too), 0 (logged, the temporary file removed) on failure. A read-only
// path is refused; a temporary file a killed write left is removed first. A
// symbolic link at path is replaced, never written through. executable
// gives the new file the mode of the user's own program before it takes
// the name.
int file_replace(const char *path, const void *bytes, int32_t size, int executable);
// Flags of file_replaceas and file_committemp: the mode of a program, and a
// file of a batch, not synced on its own: the caller syncs the file system
// once (plat_syncfilesystem) after the last of them.
enum file_flags : int { file_executable = 1, file_batch = 2 };
int file_replaceas(const char *path, const void *bytes, int32_t size, int flags);
// file_replace in two halves, for a file written in pieces: the new
// temporary file of path (null, logged, when it cannot be made), and its
// end: with ok, synced, closed and renamed over path (1); else, or when
// that fails, closed and removed (0, the reason set). f is closed either way.
FILE *file_opentemp(const char *path);
int file_committemp(FILE *f, const char *path, int ok, int flags);
// file_replace of a plain file, returning size, or 0 on failure.
int32_t file_writeall(const char *path, const void *bytes, int32_t size);
// The name of path's temporary file, "<path>.tmp", into temp; 0 when it
// does not fit in cap bytes.
int file_temppath(const char *path, char *temp, int32_t cap);
// Removes "<path>.tmp", the temporary file of a file_writeall of path that
// was killed before its rename (a link there is removed, never followed; a
// folder is left). 1 when none is left, 0 when it could not be removed.
int file_removetemp(const char *path);
// Removes "<path>.tmp" only when it is a regular file (no link) whose first
// four bytes are magic, little-endian: a temporary file of one of our own
// writes that did not finish, not someone's file of that name. 1 when one
// was removed.
int file_removeowntemp(const char *path, uint32_t magic);
int file_open(const char *path, const char *mode);
void file_close(int index);
// Copies src into dst (capacity cap) replacing characters that file names
// cannot hold; stops before overrunning dst and always terminates it.
void file_sanitizename(const char *src, char *dst, int cap);

int file_tablealloc();
void file_tablefree();
