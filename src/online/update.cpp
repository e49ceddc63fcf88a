// The automatic update: update_check gates the flow, the version query and
// its reply decide whether to ask, the package is staged only when it is
// whole and well formed, and update_install hands the staged updater to the
// platform at exit. Replies come from the network: every byte is bounds
// checked before it is used, and a staging either completes or leaves none
// of its files behind. A package of thousands of files is written by a job
// while the window goes on, and a frame takes its outcome.
#include "online/update.h"

#include "online/transfer.h"
#include "online/upload.h"
#include "platform/path.h"
#include "platform/updater.h"
#include "sys/config.h"
#include "sys/dialog.h"
#include "sys/download.h"
#include "sys/file.h"
#include "sys/framejob.h"
#include "sys/log.h"
#include "sys/main.h"
#include "sys/mem.h"
#include "sys/thread.h"
#include "sys/token.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

update_staterecord update_state = {0, 0, 0, 0, -1};

static const char *const update_caption = "Automatic Update";
static const char *const update_autocaption = "Auto Update";
static const char *const update_versionfailtext =
    "Unable to parse update version information. There may be a problem with your connection to the internet, or "
    "the automatic update server. Please check your connection and try again later.";
static const char *const update_packagefailtext =
    "Unable to parse update package. There may be a problem with your connection to the internet, or the automatic "
    "update server. Please check your connection and try again later.";
constexpr int update_version = cfg_version;
constexpr int update_captionmax = 256;
constexpr int update_textmax = 2048;
constexpr int update_pathmax = 1024;

void update_check(int32_t manual)
{
    if (update_state.downloading) {
        if (manual)
            sys_messagebox(update_caption,
                           update_state.downloaded
                               ? "An automatic update has already downloaded and will be installed after quitting "
                                 "Kerfmill."
                               : "An automatic update is already being downloaded. You will be notified when the "
                                 "download has completed.",
                           0, 3, 0);
        return;
    }
    if (update_state.querying) {
        if (manual)
            sys_messagebox(update_caption, "Kerfmill is already querying for a new automatic update.", 0, 3, 0);
        return;
    }
    update_queryversion(manual);
}

// The query carries the version alone: nothing that tells users apart.
int update_queryversion(int32_t manual)
{
    update_state.manual = manual;
    char path[64], url[256];
    snprintf(path, sizeof(path), "Kerfmill/x64version.php?v=%d", update_version);
    if (!online_url(url, sizeof(url), path))
        return -1;
    const sys_downloadlimits *limits = &online_limits[online_version];
    int slot = manual ? sys_download(update_versionid, url, update_downloadfinished, update_autocaption,
                                     "Failed to download update version information.", 3, limits)
                      : sys_download(update_versionid, url, update_downloadfinished, nullptr, nullptr, 5, limits);
    if (slot != -1)
        update_state.querying = 1;
    return slot;
}

void update_downloadfinished(int32_t id, int32_t size, const uint8_t *data)
{
    if (id == update_versionid) {
        sys_log("parsing update version... (%d bytes)", size);
        update_state.querying = 0;
        if (size > 0 && parse_version((uint32_t)size, data))
            return;
        // A failed transfer of a manual check has the pump's box, which
        // names the cause; an automatic check fails silently.
        if (size <= 0 && (!update_state.manual || sys_downloadreported()))
            return;
        sys_messagebox(update_caption, update_versionfailtext, 0, 6, 0);
    } else if (id == update_packageid) {
        if (!update_receivepackage(size > 0 ? (uint32_t)size : 0, data) && !sys_downloadreported())
            sys_messagebox(update_caption, update_packagefailtext, 0, 6, 0);
    } else {
        sys_error("update_downloadfinished: unknown download ID");
    }
}

// ---------------------------------------------------------------------------
// The version reply

// Copies src into a field of cap bytes, cut at a UTF-8 character boundary so
// the prompt never shows half a character.
static void update_copyutf8(char *dst, int cap, const char *src)
{
    size_t n = strlen(src);
    if (n >= (size_t)cap) {
        n = (size_t)cap - 1;
        while (n > 0 && ((uint8_t)src[n] & 0xC0) == 0x80)
            n--;
    }
    memcpy(dst, src, n);
    dst[n] = 0;
}

// A float beyond the 32-bit range would make the truncation undefined.
static int32_t update_clampint(float v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483520.0f)
        return INT32_MAX;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    return (int32_t)v;
}

// Reads the token after pos into field; 0 when it is no word or string, which
// leaves the prompt without a caption or text of its own.
static const char *update_readfield(token_scanner *t, const char *pos, char *field, int cap)
{
    pos = token_next(t, pos);
    if (t->kind != token_kindword)
        return nullptr;
    update_copyutf8(field, cap, t->text);
    return pos;
}

static int32_t update_refused(const token_scanner *t, int32_t manual)
{
    sys_log("parse update version failed (%s)", t->text);
    return manual ? 0 : 1;
}

// Queues the package download after a Yes; 0 when a manual check is to show
// the failure box.
static int32_t update_requestpackage(int32_t manual)
{
    sys_log("downloading update package...");
    char url[256];
    const sys_downloadlimits *limits = &online_limits[online_package];
    int slot = !online_url(url, sizeof(url), "Kerfmill/x64package.cpk") ? -1
               : manual ? sys_download(update_packageid, url, update_downloadfinished, update_autocaption,
                                       "Failed to download update package.", 5, limits)
                        : sys_download(update_packageid, url, update_downloadfinished, nullptr, nullptr, 5, limits);
    update_state.packageslot = slot;
    if (slot == -1)
        return manual ? 0 : 1;
    update_state.downloading = 1;
    return 1;
}

int32_t parse_version(uint32_t size, const uint8_t *reply)
{
    const int32_t manual = update_state.manual;
    // The tokenizer reads to a NUL, which the download buffer does not carry.
    std::vector<char> text(reply, reply + size);
    text.push_back(0);
    token_scanner t;
    t.comments = 0;
    const char *pos = token_next(&t, text.data());
    if (t.kind != token_kindnumber || t.count != 2)
        return update_refused(&t, manual);
    const int32_t major = update_clampint(t.values[0]);
    const int32_t minor = update_clampint(t.values[1]);

    char caption[update_captionmax], prompt[update_textmax];
    pos = update_readfield(&t, pos, caption, sizeof(caption));
    if (!pos || !update_readfield(&t, pos, prompt, sizeof(prompt)))
        return update_refused(&t, manual);

    sys_log("...successfully queried update @%llds", (long long)time(nullptr));
    const int64_t wide = 100 * (int64_t)major + minor;
    const int32_t version = (int32_t)std::clamp<int64_t>(wide, INT32_MIN, INT32_MAX);
    sys_log("parse_version: current=%d update=%d", update_version, version);
    config_save();

    if (version <= update_version) {
        sys_log("...version is current (%d)", version);
        if (manual)
            sys_messagebox("Check For Updates",
                           "This version of Kerfmill is up to date. There is no newer version to install at this time.",
                           0, 3, 0);
        return 1;
    }
    if (!manual && cfg_geti(cfg_declinedmajor) == major && cfg_geti(cfg_declinedminor) == minor) {
        sys_log("user previously declined v%d.%02d...", major, minor);
        return 1;
    }
    if (sys_messagebox(caption, prompt, 2, 3, 1))
        return update_requestpackage(manual);

    sys_log("...user declined v%d.%02d", major, minor);
    if (manual)
        return 1;
    cfg_seti(cfg_declinedmajor, major);
    cfg_seti(cfg_declinedminor, minor);
    config_save();
    sys_messagebox(caption,
                   "Automatic update prompts are only shown once for each new version that becomes available. If you "
                   "decide to update to the currently available version at a later time you may do so manually via "
                   "the 'Help' menu.\n\nIn the meantime Kerfmill will notify you if a version newer than the "
                   "currently available update becomes available.",
                   0, 3, 0);
    return 1;
}

// ---------------------------------------------------------------------------
// Staging the package

struct update_record {
    std::string name;
    const uint8_t *data;
    uint32_t stored;
    int updater; // written under its own name, not listed
};

static uint32_t update_word(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The updater is written under its own name, so that name must stay in the
// per-user folder.
static int update_plainname(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos;
}

// The updater places listed files relative to the program folder: no part
// may climb out of it, start at a root or name a drive.
static int update_relativename(const std::string &name)
{
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos)
        return 0;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return 0;
        start = end + 1;
    }
    return 1;
}

// Reads every record's bounds and checks every name before anything is
// written; 0 (logged) for a package that is not whole or not safe.
static int update_readrecords(uint32_t size, const uint8_t *data, std::vector<update_record> *records)
{
    const uint32_t count = update_word(data + 4);
    if (count > update_maxfiles) {
        sys_log("update_receivepackage: %u files, more than an update holds (%u)", count, update_maxfiles);
        return 0;
    }
    uint64_t pos = 8, listbytes = 0;
    for (uint32_t i = 0; i < count; i++) {
        const void *nul = pos < size ? memchr(data + pos, 0, size - pos) : nullptr;
        if (!nul) {
            sys_log("update_receivepackage: record %u of %u has no name inside the package", i, count);
            return 0;
        }
        update_record r;
        r.name.assign((const char *)data + pos, (const uint8_t *)nul - (data + pos));
        pos += r.name.size() + 1;
        if (pos + 4 > size) {
            sys_log("update_receivepackage: record %u (%s) has no size inside the package", i, r.name.c_str());
            return 0;
        }
        r.stored = update_word(data + pos);
        pos += 4;
        if (r.stored > size - pos) {
            sys_log("update_receivepackage: record %u (%s) runs past the package's end", i, r.name.c_str());
            return 0;
        }
        r.data = data + pos;
        pos += r.stored;
        r.updater = r.name.find("updater.exe") != std::string::npos;
        if (r.updater ? !update_plainname(r.name) : !update_relativename(r.name)) {
            sys_log("update_receivepackage: refused the file name \"%s\"", r.name.c_str());
            return 0;
        }
        if (!r.updater)
            listbytes += r.name.size() + 1;
        if (listbytes > (uint64_t)update_listmax ||
            (r.updater && r.name.size() + strlen(sys_userfolder) + 2 > update_pathmax)) {
            sys_log("update_receivepackage: the names of the package do not fit its buffers");
            return 0;
        }
        records->push_back(std::move(r));
    }
    return 1;
}

// One raw DEFLATE stream that must end within its stored bytes and within
// the buffer; the inflated size or -1.
static int64_t update_inflate(const update_record &r, uint8_t *out)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return -1;
    z.next_in = const_cast<Bytef *>(r.data);
    z.avail_in = r.stored;
    z.next_out = out;
    z.avail_out = update_inflatemax;
    int rc = inflate(&z, Z_FINISH);
    int64_t n = rc == Z_STREAM_END ? (int64_t)z.total_out : -1;
    inflateEnd(&z);
    return n;
}

// Writes one file whole through a new file renamed over the name, so a
// link left at the name is replaced and never written through (nor made
// executable); 0 (logged) when it cannot be written. flags: file_flags.
static int update_writefile(const char *path, const uint8_t *bytes, size_t n, int flags,
                            std::vector<std::string> *written)
{
    if (!file_replaceas(path, bytes, (int32_t)n, flags))
        return 0;
    written->push_back(path);
    return 1;
}

// Inflates and writes every record, then the list; on any failure, or a
// quit, the files of this staging are removed again so the updater never
// sees a partial set. The files are not synced one by one (thousands of
// syncs took minutes): the file system is synced once after the last of
// them, before the list that makes them count is written and synced.
static int update_stage(const std::vector<update_record> &records, uint8_t *inflated, uint8_t *list)
{
    std::vector<std::string> written;
    int32_t listsize = 0, number = 0, ok = 1;
    char path[update_pathmax];
    for (const update_record &r : records) {
        if (sys_quit.load(std::memory_order_relaxed)) {
            sys_log("update_receivepackage: staging stopped, the program is quitting");
            ok = 0;
            break;
        }
        char name[32];
        snprintf(name, sizeof(name), "%03d.tmp", number);
        if (!plat_joinpath(path, sizeof(path), sys_userfolder, r.updater ? r.name.c_str() : name)) {
            ok = 0;
            break;
        }
        if (!r.updater) {
            memcpy(list + listsize, r.name.c_str(), r.name.size() + 1);
            listsize += (int32_t)r.name.size() + 1;
            number++;
        }
        sys_log("extracting %4.2fkb... (%s)", r.stored / 1024.0, r.name.c_str());
        int64_t n = update_inflate(r, inflated);
        if (n < 0) {
            sys_log("update_receivepackage: \"%s\" does not inflate within %d bytes", r.name.c_str(),
                    update_inflatemax);
            ok = 0;
            break;
        }
        sys_log("writing %4.2fkb... (%s)", n / 1024.0, path);
        if (!update_writefile(path, inflated, (size_t)n, file_batch | (r.updater ? file_executable : 0), &written)) {
            ok = 0;
            break;
        }
    }
    if (ok && !plat_syncfilesystem(sys_userfolder)) {
        sys_log("update_receivepackage: the staged files could not be synced");
        ok = 0;
    }
    if (ok && plat_joinpath(path, sizeof(path), sys_userfolder, "list.tmp")) {
        ok = update_writefile(path, list, (size_t)listsize, 0, &written);
    }
    if (!ok)
        for (const std::string &p : written)
            plat_remove(p.c_str());
    return ok;
}

// Removes the numbered files any staging may have left, and the temporary
// files of its writes ("003.tmp.tmp", "list.tmp.tmp") that a staging
// killed before their rename leaves behind.
static void update_removestaged()
{
    char name[32], path[update_pathmax];
    for (uint32_t number = 0; number < update_maxfiles; number++) {
        snprintf(name, sizeof(name), "%03u.tmp", number);
        if (plat_joinpath(path, sizeof(path), sys_userfolder, name)) {
            plat_remove(path);
            file_removetemp(path);
        }
    }
    if (plat_joinpath(path, sizeof(path), sys_userfolder, "list.tmp"))
        file_removetemp(path);
}

// The one staging under way: the package's copy and its records, filled
// by the main thread before the job is queued; the job sets the result;
// queued and taken by its job record.
struct update_stagingrecord {
    sys_framejob job;
    uint8_t *package;
    std::vector<update_record> records;
    int32_t result;
};
static update_stagingrecord update_staging;

static void job_stageupdate(void *)
{
    update_stagingrecord &g = update_staging;
    g.result = 0;
    char listpath[update_pathmax];
    if (plat_joinpath(listpath, sizeof(listpath), sys_userfolder, "list.tmp")) {
        // A list left by an earlier staging would hand the updater files
        // that this one did not write, and its numbered files would stay
        // in the folder for good.
        plat_remove(listpath);
        update_removestaged();
        uint8_t *list = (uint8_t *)sys_malloc(update_listmax);
        uint8_t *inflated = (uint8_t *)sys_malloc(update_inflatemax);
        if (list && inflated)
            g.result = update_stage(g.records, inflated, list);
        sys_free(list);
        sys_free(inflated);
    }
    g.records.clear();
    sys_free(g.package);
    g.package = nullptr;
    sys_finishframejob(g.job);
}

// The package for the job: the download's own buffer, taken over, or a
// copy of data when it came from elsewhere (the download frees its buffer
// when its callback returns).
static uint8_t *update_keeppackage(uint32_t size, const uint8_t *data)
{
    uint8_t *kept = sys_downloadkeep();
    if (kept == data)
        return kept;
    sys_free(kept);
    uint8_t *copy = (uint8_t *)sys_malloc((int32_t)size);
    if (copy)
        memcpy(copy, data, size);
    return copy;
}

int32_t update_receivepackage(uint32_t size, const uint8_t *data)
{
    update_stagingrecord &g = update_staging;
    update_state.packageslot = -1;
    int32_t queued = 0;
    if (size == 0) {
    } else if (size >= 4 && update_word(data) != update_magic) {
        sys_error("Downloaded update package not recognized! (%0X)", update_word(data));
    } else if (size < 8) {
        sys_log("update_receivepackage: a reply of %u bytes is no package", size);
    } else if (sys_framejobbusy(g.job)) {
        sys_log("update_receivepackage: a package is being staged already");
    } else if (size > (uint32_t)INT32_MAX) {
        sys_log("update_receivepackage: a reply of %u bytes is larger than a package may be", size);
    } else if ((g.package = update_keeppackage(size, data)) != nullptr) {
        g.records.clear();
        if (update_readrecords(size, g.package, &g.records)) {
            queued = sys_queueframejob(g.job, "stageupdate", job_stageupdate, nullptr);
            if (!queued)
                sys_log("update_receivepackage: the staging's job could not be started");
        }
        if (!queued) {
            g.records.clear();
            sys_free(g.package);
            g.package = nullptr;
        }
    }
    if (queued)
        sys_status("staging update...");
    else
        update_state.downloading = 0;
    return queued;
}

int update_stagingnow()
{
    return sys_framejobbusy(update_staging.job);
}

int32_t update_takestaging()
{
    update_stagingrecord &g = update_staging;
    if (!sys_takeframejob(g.job))
        return 0;
    if (g.result) {
        update_state.downloaded = 1;
        return 1;
    }
    update_state.downloading = 0;
    if (!sys_quit.load(std::memory_order_relaxed))
        sys_messagebox(update_caption, update_packagefailtext, 0, 6, 0);
    return -1;
}

// Forms the updater, its two arguments and its working folder exactly as the
// staging left them, and hands them over; nothing waits for it.
void update_install()
{
    sys_log("executing update installation...");
    char updater[update_pathmax], listarg[update_pathmax], folderarg[update_pathmax], workdir[512];
    if (!plat_joinpath(updater, sizeof(updater), sys_userfolder, "updater.exe") ||
        !plat_joinpath(listarg, sizeof(listarg), sys_userfolder, "list.tmp") ||
        !plat_joinpath(folderarg, sizeof(folderarg), sys_programfolder, ".") ||
        snprintf(workdir, sizeof(workdir), "%s", sys_userfolder) >= (int)sizeof(workdir)) {
        sys_log("update_install: the paths do not fit their buffers");
        return;
    }
    plat_startupdater(updater, listarg, folderarg, workdir);
}
