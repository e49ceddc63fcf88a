// The G-code export dialog's body and the export driver. The click loads the
// post and asks for the path; a job then writes the programs through
// cnc_beginfile, cam_writeoperation and cnc_end while the window goes on,
// and a later frame shows the result. What it guarantees: a program is
// never reported as exported when its post did not load, when one of its
// included operations could not be written (that program is not saved at
// all) or when its file could not be written; each such failure is named in
// one box. A program is written to a temporary file renamed into place
// whole, so a failure or a quit leaves no half of one. Every way out of the
// job clears the export's busy flag. The job writes through its own copy of
// the post's variables, taken as it is queued: a post the window loads
// meanwhile reaches no program being written, and nothing the job writes
// (the run-time words, an old post's defaults) reaches the window's post.
#include "mainwindow/gcodeexport.h"

#include "cam/cam.h"
#include "cam/cnc.h"
#include "cam/compile.h"
#include "cam/export.h"
#include "cam/toolpath.h"
#include "cam/writeop.h"
#include "gui/dialog.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "gui/calls.h"
#include "gui/sector.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/named.h"
#include "gui/widgets/textfield.h"
#include "gui/widgets/values.h"
#include "mainwindow/dialogs.h"
#include "mainwindow/fileactions.h"
#include "mainwindow/opeditor.h"
#include "platform/path.h"
#include "project/busy.h"
#include "project/project.h"
#include "render/drawstate.h"
#include "sys/config.h"
#include "sys/dialog.h"
#include "sys/file.h"
#include "sys/framejob.h"
#include "sys/log.h"
#include "sys/main.h"
#include "sys/thread.h"
#include "sys/var.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

enum gcodeexport_element : int32_t {
    gcodeexport_info = gcodeexport_id,
    gcodeexport_post,
    gcodeexport_open,
    gcodeexport_individually,
    gcodeexport_pertool,
    gcodeexport_combined,
    gcodeexport_repeatinfo,
    gcodeexport_repeatx,
    gcodeexport_repeaty,
    gcodeexport_spacingx,
    gcodeexport_spacingy,
    gcodeexport_exportas,
    gcodeexport_cancel,
};
static_assert(elementids_holds(eid_gcodeexport, gcodeexport_cancel));

constexpr int gcodeexport_maxrepeat = 10;
constexpr int gcodeexport_reportmax = 2048;
static const char gcodeexport_unsuccessful[] = "g-code export unsuccessful";
static const char gcodeexport_runninglabel[] = "An export is running: Export As... once it is done";
static const char gcodeexport_generatinglabel[] = "Generating: Export As... once it is done";

static const char gcodeexport_usage[] =
    "A project's operations can be exported as their own individual G-code CNC programs, combined together when "
    "tool changes are not needed, or combined altogether in a single file.\n\n"
    "The post-processor formats the G-code for a specific CNC controller. It also converts the toolpaths' "
    "coordinates from the project's units into its own, so a project made in inches can be cut by a machine "
    "that works in millimeters, and the other way around.";

static const char gcodeexport_repeatusage[] =
    "Exported G-code can be duplicated by a specified number of columns and rows for cutting multiple projects "
    "simultaneously. Each operation is run for each XY repetition. Leaving the spacing parameters at zero will "
    "offset each repetition of an operation exactly by the size of the project's canvas.";

static const char gcodeexport_nomotion[] =
    "No toolpath motion G-codes were written. Generate a toolpath for exporting by defining a tool and creating a "
    "CNC operation with it. If you have already created an operation make sure the include-operation toggle isn't "
    "disabled (chain-link icon in CNC operations list).";

static const char gcodeexport_skippedtext[] =
    "The G-code was exported without these operations, which made no toolpath (generate them again or change "
    "their settings to include them):\n\n";

// ------------------------------------------------------------------ export

// An operation as the export's job writes it: what it needs of the entry,
// taken when the export starts, and the record whose moves it writes.
struct gcodeexport_entry {
    int index, camop, tool; // the entry's place in the list, its record and tool
    char name[project_maxname];
    char toolname[project_maxname];
};

// One export's state from the chosen path to the result, queued and taken
// by its job record; while it runs it is the export owner (export_busy).
struct gcodeexport_state {
    sys_framejob job{.owner = &export_busy};
    char base[sys_dialogpathmax];  // the chosen path without its extension
    char ext[var_valuemax + 1];    // the extension with its dot
    char postname[256];            // the header's post name, comment marks removed
    int mode, units;
    int grid[2];
    float step[2];                 // canvas size plus spacing
    gcodeexport_entry entries[project_maxops];
    int count;
    int64_t points;                // move points to write over every file, for the progress
    float pos[3], second[3];       // carried from one operation to the next
    double start;
    int opened;                    // 0 when a program could not be opened at all
    int64_t motion;                // motion blocks over every file
    char report[gcodeexport_reportmax]; // the failures, one line each
    char skipped[gcodeexport_reportmax]; // included operations without moves, one name a line
    char written[project_maxops][2 * sys_dialogpathmax]; // the programs saved, to open after
    int writtencount;
    // The post's variables as "Export As..." loaded them: the job's table,
    // from which each program compiles its templates.
    var_table post;
};
static gcodeexport_state gcodeexport_job;

static void gcodeexport_fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void gcodeexport_fail(const char *format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    sys_log("gcodeexport_run: %s", line);
    size_t n = strlen(gcodeexport_job.report);
    snprintf(gcodeexport_job.report + n, sizeof(gcodeexport_job.report) - n, "%s\n", line);
}

// A post variable's value as text; empty when the variable is missing or
// its value does not expand.
static void gcodeexport_postvalue(int var, char *out, int cap)
{
    out[0] = 0;
    if (var >= 0 && var < var_count && !var_writevalue(var, 0, out, cap))
        out[0] = 0;
}

// The part of a path after its last separator.
static const char *gcodeexport_filename(const char *path)
{
    const char *sep = plat_lastsep(path);
    return sep ? sep + 1 : path;
}

static const char *gcodeexport_toolname(int tool)
{
    return tool >= 1 && tool <= project_maxtools ? project.tools[tool - 1].name : "";
}

// An operation takes part when it is included and has a record, unless the
// record is known to hold no moves: that one would make a program that stops
// for a tool and cuts nothing. A record the writer refuses takes part, and
// fails the export by name.
static int gcodeexport_takespart(int i)
{
    return project.ops[i].include && project.ops[i].camop != -1 && cam_opmoves(project.ops[i].camop) != 0;
}

// The included operations that made no toolpath, for the result's box.
static void gcodeexport_listskipped()
{
    char *list = gcodeexport_job.skipped;
    list[0] = 0;
    for (int i = 0; i < project_maxops; i++) {
        const projop &e = project.ops[i];
        if (!e.include || e.camop == -1 || gcodeexport_takespart(i))
            continue;
        sys_log("gcodeexport_run: \"%s\" has no toolpath, left out", e.name);
        size_t n = strlen(list);
        snprintf(list + n, sizeof(gcodeexport_job.skipped) - n, "\"%s\"\n", e.name);
    }
}

// The move points of a record's toolpath, for the progress; 0 when it has
// none the writer would take.
static int64_t gcodeexport_points(int op)
{
    if (op < 0 || op >= cam_maxops || cam_ops[op].generating.load(std::memory_order_acquire))
        return 0;
    const int slot = cam_ops[op].toolpath;
    if (slot < 0 || slot >= toolpath_maxslots || !toolpaths[slot].moves)
        return 0;
    int64_t points = 0;
    for (uint32_t i = 0; i < toolpaths[slot].num_moves; i++)
        points += toolpaths[slot].moves[i].count;
    return points;
}

// The entries the job writes, in the list's order, with their names and
// tools as they are now: the job reads no entry, only the records.
static void gcodeexport_takeentries()
{
    gcodeexport_state &s = gcodeexport_job;
    s.count = 0;
    s.points = 0;
    for (int i = 0; i < project_maxops; i++) {
        if (!gcodeexport_takespart(i))
            continue;
        const projop &e = project.ops[i];
        gcodeexport_entry &w = s.entries[s.count++];
        w.index = i;
        w.camop = e.camop;
        w.tool = e.tool;
        snprintf(w.name, sizeof(w.name), "%s", e.name);
        snprintf(w.toolname, sizeof(w.toolname), "%s", gcodeexport_toolname(e.tool));
        s.points += gcodeexport_points(e.camop) * s.grid[0] * s.grid[1];
    }
}

// The motion state of a new export, and of each new per-tool program, which
// a machine runs from its own start: the position at the origin, the
// last-written position far from any real one.
static void gcodeexport_resetmotion()
{
    for (int a = 0; a < 3; a++) {
        gcodeexport_job.pos[a] = 0.0f;
        gcodeexport_job.second[a] = 99999.0f;
    }
}

// Step 2: the project's file name with the post's extension; empty for an
// untitled project, which leaves the dialog's own proposal.
static void gcodeexport_proposal(const char *fileext, char *out, int cap)
{
    sys_log("project path: %s", project.path);
    out[0] = 0;
    if (!project.path[0])
        return;
    snprintf(out, (size_t)cap, "%s", gcodeexport_filename(project.path));
    char *dot = strrchr(out, '.');
    if (dot)
        *dot = 0;
    size_t n = strlen(out);
    snprintf(out + n, (size_t)cap - n, ".%s", fileext);
}

// Step 8: base and extension. Only a dot in the file's own name starts an
// extension; a name without one takes the post's.
static int gcodeexport_split(const char *chosen, const char *fileext)
{
    gcodeexport_state &s = gcodeexport_job;
    const char *dot = strrchr(gcodeexport_filename(chosen), '.');
    size_t baselen = dot ? (size_t)(dot - chosen) : strlen(chosen);
    if (baselen >= sizeof(s.base)) {
        sys_log("gcodeexport_run: path of %d bytes too long", (int)baselen);
        return 0;
    }
    memcpy(s.base, chosen, baselen);
    s.base[baselen] = 0;
    if (dot)
        snprintf(s.ext, sizeof(s.ext), "%s", dot);
    else
        snprintf(s.ext, sizeof(s.ext), ".%s", fileext);
    return 1;
}

// Removes every occurrence of text from name; an empty text removes nothing.
static void gcodeexport_strip(char *name, const char *text)
{
    size_t n = strlen(text);
    if (!n)
        return;
    for (char *at = strstr(name, text); at; at = strstr(at, text))
        memmove(at, at + n, strlen(at + n) + 1);
}

// Step 9: the post's file name without the comment marks, which would end
// the header comment early.
static void gcodeexport_makepostname()
{
    char begin[var_valuemax], end[var_valuemax];
    gcodeexport_postvalue(postvars[cnc_commentbegin], begin, sizeof(begin));
    gcodeexport_postvalue(postvars[cnc_commentend], end, sizeof(end));
    char *name = gcodeexport_job.postname;
    snprintf(name, sizeof(gcodeexport_job.postname), "%s", gcodeexport_filename(cfg_gettext(cfg_postpath)));
    gcodeexport_strip(name, begin);
    gcodeexport_strip(name, end);
    sys_log("postname = \"%s\"", name);
}

// ---------------------------------------------------------- the export's job

// Set by the first program whose file would not take its bytes (a full
// disk, a file grown past its limit): every program after it would fail
// the same way, each a box of its own, so the export stops there.
static bool gcodeexport_halted;
static const char gcodeexport_refused[] = "an included operation could not be written";

// Opens the program for the path formatted into cap bytes (n as snprintf
// returned it): 1 when open; 0 when the program is left out (its path did
// not fit, which would name another file, or its file cannot be made),
// named in the report; -1 stops the export (a program is open already).
static int gcodeexport_begin(const char *path, int cap, int n)
{
    if (n < 0 || n >= cap) {
        gcodeexport_fail("The path \"%.200s...\" is too long.", path);
        return 0;
    }
    if (cncout.text) {
        sys_debuglog("cnc_begin: already buffering CNC file output!");
        return -1;
    }
    int opened = cnc_beginfile(gcodeexport_job.postname, gcodeexport_job.units, path);
    if (opened < 0)
        gcodeexport_fail("The file \"%s\" could not be written.", path);
    return opened > 0 ? 1 : opened < 0 ? 0 : -1;
}

// Writes entry k into the open program. An operation that cannot be
// written leaves a hole: the program is marked lost, so cnc_end refuses to
// save it. So does a quit: the program is not finished. Nothing more is
// written into a program that lost text already.
static void gcodeexport_write(int k)
{
    if (cncout.failure)
        return;
    gcodeexport_state &s = gcodeexport_job;
    const gcodeexport_entry &e = s.entries[k];
    char comment[2 * project_maxname + 8];
    snprintf(comment, sizeof(comment), " %s %s ", e.name, e.toolname);
    // The generators cut the reference in the machine's frame already (the
    // canvas top at its size less the origin, X and Y from minus the
    // origin), as the simulation and the toolpath drawing read them: adding
    // the origin offset again put every move a second offset away, a whole
    // canvas depth under the stock with the origin on its top. Only the
    // repetitions move the copies.
    static const float machineframe[3] = {0.0f, 0.0f, 0.0f};
    int n = cam_writeoperation(comment, e.camop, machineframe, s.grid, s.step, s.pos, s.second);
    if (sys_quit.load(std::memory_order_relaxed)) {
        cncout.failure = "the program is quitting";
        return;
    }
    if (n < 0) {
        gcodeexport_fail("Operation \"%s\" could not be written.", e.name);
        cncout.failure = gcodeexport_refused;
        return;
    }
    s.motion += n;
}

// Saves the open program to the path it was opened with. A file with
// nothing in it is no program: a failure. A quit the user asked for is no
// failure to tell: only logged.
static void gcodeexport_end(const char *path)
{
    gcodeexport_state &s = gcodeexport_job;
    sys_clearreason();
    int32_t written = cnc_end(path);
    if (written <= 0) {
        if (sys_quit.load(std::memory_order_relaxed)) {
            sys_log("gcodeexport_run: \"%s\" not written, the program is quitting", path);
            return;
        }
        if (cncout.failure == gcodeexport_refused)
            return;
        if (cncout.failure)
            gcodeexport_fail("The file \"%s\" was not written: %s.", path, cncout.failure);
        else
            gcodeexport_fail("The file \"%s\" could not be written: %s.", path,
                             sys_reason("its bytes did not reach the disk"));
        gcodeexport_halted = true;
        return;
    }
    if (s.writtencount < project_maxops)
        snprintf(s.written[s.writtencount++], sizeof(s.written[0]), "%s", path);
    sys_log("...wrote %s (%.3f)", gcodeexport_filename(path), sys_seconds() - s.start);
}

// Mode 1: one program per operation, numbered in visiting order.
static int gcodeexport_writeindividually()
{
    const gcodeexport_state &s = gcodeexport_job;
    for (int k = 0; k < s.count && !sys_quit.load(std::memory_order_relaxed) && !gcodeexport_halted; k++) {
        const gcodeexport_entry &e = s.entries[k];
        char what[2 * project_maxname + 8], name[4 * project_maxname + 32], path[2 * sys_dialogpathmax];
        snprintf(what, sizeof(what), "%s (%s)", e.name, e.toolname);
        file_sanitizename(what, name, (int)sizeof(name));
        int n = snprintf(path, sizeof(path), "%s #%02d %s%s", s.base, k + 1, name, s.ext);
        int opened = gcodeexport_begin(path, (int)sizeof(path), n);
        if (opened < 0)
            return 0;
        if (!opened)
            continue;
        gcodeexport_write(k);
        gcodeexport_end(path);
    }
    return 1;
}

// Mode 2: a new program at every change of tool, so each program needs no
// tool change by hand; a tool that comes back gets a program of its own,
// named after its tool.
static int gcodeexport_writepertool()
{
    gcodeexport_state &s = gcodeexport_job;
    int file = 0;
    for (int k = 0; k < s.count && !sys_quit.load(std::memory_order_relaxed) && !gcodeexport_halted;) {
        const int tool = s.entries[k].tool;
        char name[4 * project_maxname], path[2 * sys_dialogpathmax];
        file_sanitizename(s.entries[k].toolname, name, (int)sizeof(name));
        int n = snprintf(path, sizeof(path), "%s #%02d (%s)%s", s.base, ++file, name, s.ext);
        int opened = gcodeexport_begin(path, (int)sizeof(path), n);
        if (opened < 0)
            return 0;
        for (; k < s.count && s.entries[k].tool == tool; k++) {
            if (!opened)
                continue;
            sys_log("writing op[%d] index:%d cam:%d...", file, s.entries[k].index, s.entries[k].camop);
            gcodeexport_write(k);
        }
        if (opened)
            gcodeexport_end(path);
        gcodeexport_resetmotion();
    }
    return 1;
}

// Mode 3: every operation in the one chosen file.
static int gcodeexport_writecombined()
{
    const gcodeexport_state &s = gcodeexport_job;
    char path[2 * sys_dialogpathmax];
    int n = snprintf(path, sizeof(path), "%s%s", s.base, s.ext);
    int opened = gcodeexport_begin(path, (int)sizeof(path), n);
    if (opened <= 0)
        return opened == 0;
    for (int k = 0; k < s.count; k++)
        gcodeexport_write(k);
    gcodeexport_end(path);
    return 1;
}

// Step 10; 0 when a program could not be opened.
static int gcodeexport_writemode(int mode)
{
    switch (mode) {
    case 1:
        return gcodeexport_writeindividually();
    case 2:
        return gcodeexport_writepertool();
    case 3:
        return gcodeexport_writecombined();
    default:
        sys_error("Unrecognized G-code export mode!");
        return 1;
    }
}

// The job "exportgcode": every program of the export, then the export's
// busy flag cleared, however it went.
static void job_exportgcode(void *)
{
    gcodeexport_state &s = gcodeexport_job;
    var_usetable(&s.post);
    // A quit leaves nothing written and nothing to tell.
    s.opened = gcodeexport_writemode(s.mode) && !sys_quit.load(std::memory_order_relaxed);
    var_usetable(nullptr);
    export_percent.store(-1, std::memory_order_relaxed);
    sys_finishframejob(s.job);
}

// ------------------------------------------------------------ the result

// Step 11: failures first, then a run that moved nothing, else success.
static int gcodeexport_result()
{
    const gcodeexport_state &s = gcodeexport_job;
    if (s.report[0]) {
        char text[gcodeexport_reportmax + 128];
        snprintf(text, sizeof(text), "The G-code export did not complete:\n\n%s", s.report);
        gui_calls->messagebox("Kerfmill", text, 0, 4, 0);
        sys_status("%s", gcodeexport_unsuccessful);
        return 0;
    }
    char text[sizeof(gcodeexport_nomotion) + gcodeexport_reportmax + 128];
    if (s.motion == 0) {
        snprintf(text, sizeof(text), "%s%s%s", gcodeexport_nomotion,
                 s.skipped[0] ? "\n\nThese operations made no toolpath:\n\n" : "", s.skipped);
        gui_calls->messagebox("Kerfmill", text, 0, 4, 0);
        sys_status("%s", gcodeexport_unsuccessful);
        return 0;
    }
    if (s.skipped[0]) {
        snprintf(text, sizeof(text), "%s%s", gcodeexport_skippedtext, s.skipped);
        gui_calls->messagebox("Kerfmill", text, 0, 4, 0);
    }
    sys_status("exported g-code (%1.3fs)", sys_seconds() - s.start);
    return 1;
}

int gcodeexport_exporting()
{
    return sys_framejobbusy(gcodeexport_job.job);
}

int gcodeexport_take()
{
    gcodeexport_state &s = gcodeexport_job;
    if (sys_framejobrunning(s.job) && s.points > 0) {
        const int64_t done = writeop_written.load(std::memory_order_relaxed);
        export_percent.store((int32_t)std::min<int64_t>(99, done * 100 / s.points), std::memory_order_relaxed);
    }
    if (!sys_takeframejob(s.job))
        return 0;
    if (sys_framejobfailed(s.job)) {
        char text[sizeof(s.job.reason) + 64];
        snprintf(text, sizeof(text), "The G-code export did not complete: %.*s.", (int)sizeof(s.job.reason) - 1,
                 s.job.reason);
        gui_calls->messagebox("Kerfmill", text, 0, 4, 0);
        sys_status("%s", gcodeexport_unsuccessful);
        return -1;
    }
    if (cfg_geti(cfg_exportopen))
        for (int i = 0; i < s.writtencount; i++)
            sys_shellexecute("%s", s.written[i]);
    if (!s.opened) {
        sys_status("%s", gcodeexport_unsuccessful);
        return -1;
    }
    return gcodeexport_result() ? 1 : -1;
}

// ------------------------------------------------------------ the start

// Steps 4 to 7: the grid, its steps, the motion state and the entries. A
// damaged configuration's counts are held to the sliders' range.
static void gcodeexport_setup()
{
    gcodeexport_state &s = gcodeexport_job;
    const int count[2] = {cfg_geti(cfg_exportrepeatx), cfg_geti(cfg_exportrepeaty)};
    const float spacing[2] = {cfg_getf(cfg_exportspacingx), cfg_getf(cfg_exportspacingy)};
    for (int a = 0; a < 2; a++) {
        s.grid[a] = count[a] < 1 ? 1 : count[a] > gcodeexport_maxrepeat ? gcodeexport_maxrepeat : count[a];
        s.step[a] = project.size[a] + spacing[a];
    }
    s.mode = cfg_geti(cfg_exportmode);
    s.units = (int)project.units;
    gcodeexport_resetmotion();
    s.motion = 0;
    s.report[0] = 0;
    gcodeexport_halted = false;
    s.writtencount = 0;
    gcodeexport_listskipped();
    gcodeexport_takeentries();
    s.start = sys_seconds();
}

// Step 12: the dialog closes and the settings are kept.
static void gcodeexport_close()
{
    gui_setdialog(dialog_none);
    config_save();
}

// Queues the job: from here the records and toolpaths it writes are the
// export's (owner_export) until it ends.
static int gcodeexport_queue()
{
    gcodeexport_state &s = gcodeexport_job;
    var_copytable(s.post);
    writeop_written.store(0, std::memory_order_relaxed);
    export_percent.store(0, std::memory_order_relaxed);
    if (!sys_queueframejob(s.job, "exportgcode", job_exportgcode, nullptr)) {
        export_percent.store(-1, std::memory_order_relaxed);
        sys_log("gcodeexport_run: the export's job could not be started");
        sys_status("%s", gcodeexport_unsuccessful);
        return 0;
    }
    sys_status("exporting g-code...");
    return 1;
}

int gcodeexport_run()
{
    // A generator still fills its record: its toolpath would be missing.
    if (fileact_blocked()) {
        fileact_refuse("export g-code");
        return 0;
    }
    // One export at a time: the last one's job still writes.
    if (gcodeexport_exporting()) {
        sys_status("%s", "...busy: try again when the export is done");
        return 0;
    }
    if (project_refuse(busy_startexport, "gcodeexport_run"))
        return 0;
    // A post that did not load has every variable reset: its program would
    // have no units, no blocks and no extension.
    if (!cnc_loadpost()) {
        sys_status("%s", gcodeexport_unsuccessful);
        return 0;
    }
    char fileext[var_valuemax], proposal[sys_dialogpathmax];
    gcodeexport_postvalue(gui_fileextensionvar, fileext, sizeof(fileext));
    gcodeexport_proposal(fileext, proposal, (int)sizeof(proposal));
    sys_log("spawning g-code filesave dialog... (%s)", proposal);
    char folder[sys_dialogpathmax] = "";
    if (proposal[0]) {
        snprintf(folder, sizeof(folder), "%.*s", (int)(gcodeexport_filename(project.path) - project.path),
                 project.path);
        snprintf(file_lastsavepath, sizeof(file_lastsavepath), "%s", proposal);
    }
    if (!file_savedialog("Export G-Code", folder, "All Files\0*\0", fileext)) {
        sys_log("failed to get filesave path");
        return 0;
    }
    char chosen[sys_dialogpathmax];
    snprintf(chosen, sizeof(chosen), "%s", file_lastsavepath);
    sys_log("exporting g-code: %s", chosen);
    gcodeexport_setup();
    if (!gcodeexport_split(chosen, fileext)) {
        sys_status("%s", gcodeexport_unsuccessful);
        gcodeexport_close();
        return 0;
    }
    gcodeexport_makepostname();
    int queued = gcodeexport_queue();
    gcodeexport_close();
    return queued;
}

// ------------------------------------------------------------------ dialog

int gcodeexport_choosepost()
{
    // The configured path: relative ones are relative to the program folder;
    // posts named with Windows separators still split.
    const char *post = cfg_gettext(cfg_postpath);
    char *start = file_lastopenpath;
    if (post[0] == '/')
        snprintf(start, sizeof(file_lastopenpath), "%s", post);
    else if (!plat_joinpath(start, (int)sizeof(file_lastopenpath), sys_programfolder, post))
        sys_log("gcodeexport_choosepost: the post's path is too long to propose");
    for (char *c = start; *c; c++)
        if (*c == '\\')
            *c = '/';
    if (!file_opendialog("Select Post-Processor", nullptr, "All Files\0*\0")) {
        sys_log("failed to get fileopen path");
        return 0;
    }
    if (!cfg_settext(cfg_postpath, file_lastopenpath)) {
        sys_log("gcodeexport_choosepost: path \"%s\" does not fit the configuration", file_lastopenpath);
        return 0;
    }
    sys_log("post-processor = %s", file_lastopenpath);
    snprintf(fileact_export.postname, sizeof(fileact_export.postname), "%s",
             gcodeexport_filename(file_lastopenpath));
    return 1;
}

// A heading with the usage box beside it.
static void gcodeexport_heading(const char *text, int32_t info, const char *usage)
{
    gui_rowsector(2, 1.0, (double)dialogs_rowheight);
    gui_label(icon_blank, 0, gui_interfacefont, "%s", text);
    gui_infobutton(info, usage);
}

static void gcodeexport_settings()
{
    gcodeexport_heading("G-Code Generation Settings:", gcodeexport_info, gcodeexport_usage);
    gui_elementid("exportgcode_postprocessor");
    gui_tooltip("Select a G-Code post-processor to format\nG-Code output for a specific CNC controller.");
    if (gui_iconbutton(gcodeexport_post, icon_open, 0, gui_interfacefont, "Post-Processor: %s",
                       fileact_export.postname))
        gcodeexport_choosepost();
    int open = cfg_geti(cfg_exportopen) != 0;
    gui_elementid(open ? "exportgcode_open_disable" : "exportgcode_open_enable");
    gui_tooltip("Automatically open exported\nG-code for review or hand-editing.");
    cfg_seti(cfg_exportopen, gui_checkbox(gcodeexport_open, open, "Open G-Code After Export"));
}

static void gcodeexport_modes()
{
    struct choice {
        int32_t id;
        const char *name, *label, *tooltip;
    };
    static const choice choices[3] = {
        {gcodeexport_individually, "exportgcode_individually", "Export Operations Individually",
         "Export each operation's G-code as\nits own CNC program file."},
        {gcodeexport_pertool, "exportgcode_pertool", "Export Operations Per-Tool",
         "Export operations' G-code combined per-tool,\ncreating separate CNC program files around\nany manual tool "
         "changes required."},
        {gcodeexport_combined, "exportgcode_combined", "Export Operations Combined",
         "Export all operations' G-code combined into\none CNC program file. Requires an automatic\ntool changer "
         "when operations use different tools."},
    };
    gui_label(icon_blank, 0, gui_interfacefont, "%s", "Operation Output Mode:");
    int mode = cfg_geti(cfg_exportmode);
    for (int k = 0; k < 3; k++) {
        gui_name(choices[k].name, choices[k].tooltip);
        if (gui_radiobutton(choices[k].id, mode == k + 1, gui_interfacefont, "%s", choices[k].label))
            cfg_seti(cfg_exportmode, k + 1);
    }
}

// The spacing as the field shows it after an edit; a text that is not a
// finite number keeps the value it had.
static void gcodeexport_spacingfield(int axis)
{
    static const char *const names[2] = {"exportgcode_spacing_x", "exportgcode_spacing_y"};
    static const char *const labels[2] = {"X-Spacing", "Y-Spacing"};
    static const char *const tips[2] = {"Spacing between X-axis operation repetitions.",
                                        "Spacing between Y-axis operation repetitions."};
    const int offset = axis ? cfg_exportspacingy : cfg_exportspacingx;
    char *text = fileact_export.spacing[axis];
    if (!gui_lengthfield(gcodeexport_spacingx + axis, names[axis], tips[axis], icon_blank, labels[axis], project.units,
                         text, 1 | 8, (int32_t)sizeof(fileact_export.spacing[axis]) - 1))
        return;
    float v;
    if (sscanf(text, "%f", &v) == 1 && std::isfinite(v))
        cfg_setf(offset, v);
    fileact_formatlength(text, (int)sizeof(fileact_export.spacing[axis]), cfg_getf(offset));
}

static void gcodeexport_repetition()
{
    gcodeexport_heading("2D Operation Repetition:", gcodeexport_repeatinfo, gcodeexport_repeatusage);
    static const char *const names[2] = {"exportgcode_repeat_x", "exportgcode_repeat_y"};
    static const char *const tips[2] = {"Operation repetitions along the X-axis.",
                                        "Operation repetitions along the Y-axis."};
    static const int offsets[2] = {cfg_exportrepeatx, cfg_exportrepeaty};
    // The two sliders look alike: each says which axis it repeats along.
    static const char *const formats[2] = {"X Repetitions: %.0f", "Y Repetitions: %.0f"};
    for (int a = 0; a < 2; a++) {
        gui_name(names[a], tips[a]);
        float &r = fileact_export.repeat[a];
        r = gui_valueslider(gcodeexport_repeatx + a, formats[a], r, 1.0f, (float)gcodeexport_maxrepeat, 1.0f);
        cfg_seti(offsets[a], (int32_t)r);
    }
    for (int a = 0; a < 2; a++)
        gcodeexport_spacingfield(a);
}

void gcodeexport_dialog()
{
    constexpr double row = (double)dialogs_rowheight;
    // Fourteen rows, then an empty row of no height whose place measures
    // the window.
    gui_colsector(16, row, row, row, row, row, row, row, row, row, row, row, row, row, row, 0.0, 1.0);
    gcodeexport_settings();
    gcodeexport_modes();
    gcodeexport_repetition();
    gui_elementid("exportgcode_exportas");
    // While an export runs its job writes, and while an operation generates
    // its toolpath would be missing: no click, and a plain line that says
    // why rather than a button that does nothing.
    if (gcodeexport_exporting() || project_blocking(busy_startexport)) {
        gui_label(icon_blank, 0, gui_interfacefont, "%s", gcodeexport_runninglabel);
    } else if (fileact_blocked()) {
        gui_label(icon_blank, 0, gui_interfacefont, "%s", gcodeexport_generatinglabel);
    } else {
        gui_tooltip("Choose filename to export generated G-code files with.");
        if (gui_iconbutton(gcodeexport_exportas, icon_exportgcode, 0, gui_interfacefont, "%s", "Export As...")) {
            gcodeexport_run();
            if (gui_dialogid != dialog_export)
                return;
        }
    }
    gui_elementid("dialog_cancel");
    if (gui_iconbutton(gcodeexport_cancel, icon_cancel, 0, gui_interfacefont, "%s", "Cancel"))
        gui_setdialog(dialog_none);
}

void gcodeexport_registerdialogs()
{
    dialogs_register(
        {dialog_export, 400.0f, icon_blank, "Export G-Code", nullptr, gcodeexport_dialog, nullptr, nullptr, nullptr,
         dialogs_cancel});
}
