// The project file ".kfm": project_write builds the file's bytes
// (projectwrite.cpp) and writes them through a temporary file; project_load
// stages a file (projectread.cpp, projectmigrate.cpp), waits, bounded, for
// the work that reads the open project, and only then replaces it
// (projectinstall.cpp), so a refused file changes nothing.
#include "project/projectfile.h"

#include "cam/cam.h"
#include "img/image.h"
#include "project/canvas.h"
#include "project/project.h"
#include "project/projectinstall.h"
#include "project/projectread.h"
#include "project/projectwrite.h"
#include "sys/config.h"
#include "sys/dialog.h"
#include "sys/file.h"
#include "sys/frame.h"
#include "sys/log.h"
#include "sys/main.h"
#include "sys/mem.h"
#include "sys/msg.h"
#include "sys/thread.h"
#include "sys/waits.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>


int32_t (*project_writefile)(const char *path, const void *bytes, int32_t size) = file_writeall;

const projfile_block projfile_blocks[projfile_blockcount] = {
    {1, 2180}, {2, 4},   {3, 4},     {4, 8},     {5, 40},  {6, 40},   {7, 40},
    {8, 40},   {10, 44}, {11, 40},   {12, 7944}, {13, 1024}, {15, 4}, {18, 40},
    {22, 256}, {29, 296}, {31, 56},  {33, 2},    {39, 80}, {41, 40},  {43, 24},
};

namespace {

constexpr int32_t pf_startbuffer = 8 * 1048576;

// The path with ".kfm" appended when it carries ".kfm" nowhere, in any case
// (a folder named so counts): plan.Kfm stays plan.Kfm.
std::string pf_savepath(const char *path)
{
    std::string p = path, lower = path;
    for (char &c : lower)
        c = (char)tolower((unsigned char)c);
    if (lower.find(".kfm") == std::string::npos)
        p += ".kfm";
    return p;
}

} // namespace

int32_t project_write(const char *path, double *elapsed, std::atomic<int32_t> *reading,
                      const std::vector<uint8_t> *header)
{
    double start = sys_seconds();
    if (elapsed)
        *elapsed = 0.0;
    std::string target = pf_savepath(path);
    // The buffer is had at the project's size at once and goes straight back
    // to the system: it is as large as the project's rasters and is needed
    // again only by the next save. A project too large for one block starts
    // small and is refused by the build.
    const int64_t estimate = pf_estimate();
    msg_stream m;
    if (!msg_alloc(&m, pf_startbuffer + (estimate < INT32_MAX - pf_startbuffer ? (int32_t)estimate : 0))) {
        sys_log("project_write: no message buffer");
        return 0;
    }
    int32_t bodystart = 0;
    const int32_t built = pf_buildbody(&m, &bodystart, header);
    // The bytes hold the project as it was asked for: coding and writing
    // them, most of a large save, need it no longer.
    if (reading)
        reading->store(0);
    int32_t written = 0;
    // Through "<path>.tmp" and a rename: a failed write leaves the
    // previous file whole.
    if (built && pf_codebody(&m, bodystart))
        written = project_writefile(target.c_str(), m.buffer, m.position);
    sys_freeback(m.buffer);
    if (elapsed)
        *elapsed = sys_seconds() - start;
    return written;
}

namespace {

const char *pf_filename(const char *path)
{
    const char *name = path;
    for (const char *c = path; *c; c++)
        if (*c == '/' || *c == '\\')
            name = c + 1;
    return name;
}

} // namespace

int project_load(const char *path, int named)
{
    // A box the install asks (an operation without cutpaths) waits for the
    // user: the status times the load alone.
    const double start = sys_seconds(), waited = sys_dialogseconds();
    const char *name = pf_filename(path);
    sys_log("loading project file '%s'...", name);
    // One box names the file and says why in the user's words; the details
    // are in the log lines before it.
    sys_clearreason();
    auto refused = [&](const char *status = "...failed to load project") {
        sys_log("project_load: \"%s\" not loaded, the open project is unchanged", path);
        sys_status("%s", status);
        char text[sys_statusmax];
        snprintf(text, sizeof(text), "The project \"%s\" could not be opened: %s.\n\nThe open project is unchanged.",
                 name, sys_reason("the file is damaged"));
        sys_notify("Open Project", 4, text);
        sys_clearreason();
        return 0;
    };
    int32_t size = 0;
    std::unique_ptr<uint8_t, decltype(&sys_free)> file((uint8_t *)file_load(path, &size, 0, projfile_maxbytes),
                                                        sys_free);
    if (!file)
        return refused();
    auto word = [&](int at) {
        return size >= at + 4 ? (uint32_t)file.get()[at] | (uint32_t)file.get()[at + 1] << 8 |
                                    (uint32_t)file.get()[at + 2] << 16 | (uint32_t)file.get()[at + 3] << 24
                              : 0u;
    };
    auto st = std::make_unique<pf_staged>();
    st->version = (int32_t)word(4);
    sys_log("...project file version: %d", st->version);
    if (word(0) != projfile_magic) {
        sys_log("project_load: '%s' does not start as a project file", name);
        sys_setreason("it is not a Kerfmill project file, or its start is damaged");
        return refused();
    }
    if (st->version > projfile_version) {
        sys_log("project_load: '%s' is of version %d, from a newer version of Kerfmill", name, st->version);
        sys_setreason("it was saved by a newer version of Kerfmill; update Kerfmill to open it");
        return refused();
    }
    if (st->version < 1) {
        sys_log("project_load: version %d refused", st->version);
        return refused();
    }
    // Everything that can fail is done while the open project still stands.
    if (!pf_stage(file.get(), size, *st) || !pf_prepare(*st))
        return refused();
    file.reset();
    // The reset waits, bounded, for the work that reads or fills the open
    // project, and refuses (with its own status) while any still runs.
    if (!project_reset()) {
        sys_log("project_load: \"%s\" not loaded, the open project is unchanged", path);
        return 0;
    }
    const int32_t version = st->version;
    pf_install(*st);
    st.reset();
    snprintf(project_filename, sizeof(project_filename), "%s", name);
    sys_status("...loaded '%s' (%.2fmb, v%02d, %.3fs)", name, size / 1048576.0, version,
               sys_seconds() - start - (sys_dialogseconds() - waited));
    project_updatecanvas(1, 1, (uint32_t)project_layergroup);
    project_frameview();
    const char *units = project_unitnames[project.units <= 2 ? project.units : 0];
    if (named) {
        sys_settitle("%s - %s (%s)", SYS_TITLE, name, units);
        snprintf(project.path, sizeof(project.path), "%s", path);
        cfg_settext(cfg_projectpath, path);
        project_hasfile = 1;
        project_marksaved();
    } else {
        // No file of its own holds it (a recovered backup): unsaved work.
        sys_settitle("%s (%s)", SYS_TITLE, units);
        project_hasfile = 0;
        project_marksaved();
        project_markchanged();
    }
    // A save killed inside its write left its temporary file beside the
    // project. Only once the project is open, so that a refused file keeps
    // what may be the last copy of its work, and only one that starts as a
    // project file does: a file of that name is not ours by its name alone.
    // A save of ours may be writing one this moment.
    if (!project_savebusy.load(std::memory_order_acquire))
        file_removeowntemp(path, projfile_magic);
    return 1;
}
