// The project record, its marks of change, and its lifecycle: start and
// shutdown, reset to the configured defaults, a new project, the switch of
// units, and saving (by name, through the save dialog, or as the backup) on
// a worker thread. The file format itself is projectfile.cpp.
#include "project/busy.h"
#include "project/project.h"

#include "cam/cam.h"
#include "cam/simulate.h"
#include "cam/tool.h"
#include "cam/toolpath.h"
#include "img/image.h"
#include "platform/path.h"
#include "project/brush.h"
#include "project/canvas.h"
#include "project/genraster.h"
#include "project/layer.h"
#include "project/memaccount.h"
#include "project/projectfile.h"
#include "project/projectwrite.h"
#include "project/rasteredit.h"
#include "project/surfaceshaders.h"
#include "project/transform.h"
#include "project/undo.h"
#include "sys/config.h"
#include "sys/dialog.h"
#include "sys/event.h"
#include "sys/frame.h"
#include "sys/log.h"
#include "sys/main.h"
#include "sys/mem.h"
#include "sys/thread.h"
#include "sys/waits.h"
#include "text/fontcache.h"
#include "text/text.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

project_record project_recordstore;
int project_mutex = -1;
uint8_t *project_brush = nullptr;
int32_t project_selectedlayerstore = -1;
int32_t project_layergroup = 0;
int32_t project_rastertoolstore = -1;
std::atomic<float> project_changetime{0.0f};
std::atomic<float> project_jobchangetime{0.0f};
uint32_t project_backupdone = 0;
float project_backuptime = 0.0f;
uint32_t project_hasfile = 0;
int32_t project_canvaswarned = 0;
char project_filename[256] = "";
std::atomic<int32_t> project_savebusy{0};
std::atomic<int32_t> project_savewriting{0};
std::atomic<int32_t> project_savingbackup{0};
float project_viewunitfactor = 1.0f;
// Long enough for a simulation step or a short generator to finish, short
// enough that a refused open or new project does not feel like a hang.
double project_worklimit = 5.0;
double project_savelimit = 30.0;
// The path of the running save: the job reads it, and a second save waits
// for the first before it writes here.
static char project_savepath[sizeof(project_record::path)];
// The header blocks of the running save, built on the main thread as the
// save is asked for: the records the panels change from frame to frame (the
// colours, the curves, the render style) are never read by the worker.
static std::vector<uint8_t> project_saveheader;
// The save's outcome, for the main thread to take (project_takesave): the
// marks, the title and the file name change only after a good write.
enum project_saveoutcome { project_saveidle, project_saverunning, project_savewritten, project_savefailed };
static std::atomic<int32_t> project_saveoutcome{project_saveidle};
// Set when the project is reset while a save runs or its outcome waits:
// the outcome then names a project that is gone.
static std::atomic<int32_t> project_saveforgotten{0};
// project_changetime when the save was asked for: a change since then
// keeps the project unsaved whatever the outcome.
static float project_savestamp = 0.0f;
// The records (pf_buildrecords) the file holds, those the last note saw,
// and those the running save writes; and whether a change the records do
// not show was marked since the file was written or read.
static std::vector<uint8_t> project_savedrecords, project_seenrecords, project_saverecords;
static uint32_t project_marked = 0;

const char *const project_unitnames[3] = {"None", "Inches", "Metric"};

void project_markchanged()
{
    project_changetime = (float)sys_seconds();
    project_marked = 1;
}

// The jobs a save waits for write records a save reads (an operation's
// toolpath slot), and each ends in a marked change: a toolpath, the step
// images. While one runs the records are not read, and the answer is yes.
static uint32_t project_recordswritten()
{
    return project_blocking(busy_startsave);
}

void project_markevent(int32_t type)
{
    if (type != event_rasterselection)
        project_markchanged();
}

void project_noterecords()
{
    static std::vector<uint8_t> now;
    if (project_recordswritten() || !pf_buildrecords(now) || now == project_seenrecords)
        return;
    project_seenrecords.swap(now);
    if (project_seenrecords != project_savedrecords)
        project_changetime = (float)sys_seconds();
    else if (!project_marked)
        project_changetime = 0.0f;
}

int project_unsaved()
{
    if (project_recordswritten())
        return 1;
    project_noterecords();
    return project_changetime.load() != 0.0f;
}

void project_marksaved()
{
    pf_buildrecords(project_savedrecords);
    project_seenrecords = project_savedrecords;
    project_marked = 0;
    project_changetime = 0.0f;
    project_jobchangetime = 0.0f;
}

project_unsavedmark project_getmark()
{
    return {project_marked, project_changetime.load()};
}

void project_setmark(const project_unsavedmark &mark)
{
    project_marked = mark.marked;
    project_changetime = mark.changed;
}

// The quit waits for the tables' readers and for the file a save still
// writes, which outlives its reading of the project.
static int project_busy()
{
    return project_blocking(busy_quit) || project_savewriting.load();
}

int project_init()
{
    sys_holdmutex(&project_mutex);
    if (!project_loadshaders()) {
        // The canvas cannot be drawn without them; start-up stops here and
        // leaves nothing behind for the shutdown to trip over.
        sys_error("project_init: the surface shaders failed to load");
        project_freeshaders();
        sys_destroymutex(project_mutex);
        project_mutex = -1;
        return 0;
    }
    project_savebusy = 0;
    project_savewriting = 0;
    project.generating[0] = project.generating[1] = 0;
    project_brush = (uint8_t *)sys_calloc(1, project_brushbytes);
    if (!project_brush)
        return 0;
    plat_joinpath(sys_backuppath, sizeof(sys_backuppath), sys_userfolder, "backup.kfm");
    brush_loadsettings();
    project_new();
    return 1;
}

const char *project_unitname(uint32_t units)
{
    return project_unitnames[units <= 2 ? units : 0];
}

void project_new()
{
    if (!project_waitsave())
        return;
    // The units and the scale are read by every job that reads the project:
    // they change only once none runs, and not at all when the reset below
    // would refuse.
    if (!project_workidle("project_new"))
        return;
    project_setunits((uint32_t)cfg_geti(cfg_projunits));
    if (!project_reset())
        return;
    cam_settooldefaults();
    view_redraw = 1;
    sys_settitle("%s (%s)", SYS_TITLE, project_unitname(project.units));
    project_updatecanvas(1, 1, (uint32_t)project_layergroup);
    project_marksaved();
    project_frameview();
}

void (*project_viewreset)(int mode) = nullptr;

void project_frameview()
{
    if (project_viewreset)
        project_viewreset(cfg_geti(cfg_keepview) ? 0 : 2);
}

int project_waitsave()
{
    return sys_waituntil([] { return !project_savebusy.load(); }, project_savelimit, "project_waitsave");
}

int project_saving()
{
    return project_savebusy.load() || project_savewriting.load();
}

int project_workidle(const char *caller)
{
    // The simulation's and the layer generators' GPU steps need the frame
    // mutex: sys_waitunlocked lets it go for the wait.
    if (sys_waitunlocked([] { return !project_blocking(busy_replaceproject); }, project_worklimit, caller))
        return 1;
    // Named as every refusal names it: the step images of a toolpath
    // calculated long ago are no toolpath being calculated.
    project_refuse(busy_replaceproject, caller);
    sys_log("%s: the project is kept", caller);
    return 0;
}

// A 2 x 2 selection of all ones: everything selected.
static void project_resetselection()
{
    img_free(selectionmap);
    selectionmap = nullptr;
    image *all = img_allocfloat("selection", 2, 2);
    if (!all)
        return;
    std::fill((float *)all->pixels, (float *)all->pixels + 4, 1.0f);
    if (project_selectiontexture)
        project_selectiontexture(all);
    img_free(all);
}

// A layer generator's result that the view has not installed was made from
// the old project: drop it, and let the generators start again. Only once
// the job has ended (a quit can end the wait before it does).
static void project_dropgenerated()
{
    if (project.generating[0] || project.generating[1])
        return;
    if (layer_gendone.load(std::memory_order_acquire) && layer_genrequest.result) {
        img_free(layer_genrequest.result);
        layer_genrequest.result = nullptr;
    }
    layer_gendone.store(0, std::memory_order_release);
    layer_genkind.store(0, std::memory_order_release);
}

// The surfaces' colours of a new project, from the view colours and the
// appearance colours of the configuration: canvas top and bottom, simulation
// gradient top and bottom, wood grain primary and ring.
static void project_resetcolours()
{
    struct colourfrom {
        float *to;
        int from;
    };
    const colourfrom table[] = {
        {project.canvascolor[0], cfg_viewcolor1}, {project.canvascolor[1], cfg_viewcolor2},
        {project.simcolor[0], cfg_viewcolor3},    {project.simcolor[1], cfg_viewcolor4},
        {project.woodcolor[0], cfg_appearcolor1}, {project.woodcolor[1], cfg_appearcolor2},
    };
    for (const colourfrom &c : table)
        for (int k = 0; k < 3; k++)
            c.to[k] = cfg_getf(c.from + 4 * k);
}

int project_reset()
{
    if (!project_workidle("project_reset"))
        return 0;
    project_dropgenerated();
    event_clear();
    project_freecanvas(1, 1, 1, 1);
    if (image *pending = project_canvasjob.pendingcanvas.exchange(nullptr))
        img_free(pending);
    project_canvasjob.installs = 0;
    for (int i = 0; i < project_maxlayers; i++) {
        project_layer &l = project.layers[i];
        if (l.type != layer_free)
            project_layerfree(i);
        // Slots never used since start-up, and those a loaded file left
        // free, become free records like the rest.
        layer_setfree(l);
    }
    sys_log("...layers freed");
    for (int i = 0; i < cam_maxprojectops; i++)
        cam_clearentry(i);
    for (int n = 1; n <= cam_maxtools; n++)
        cam_tools[n - 1].type = tool_none;
    cam_numtools = 0;
    for (int s = 0; s < toolpath_maxslots; s++)
        toolpath_free(s);
    // Text objects no layer held go too, so their fonts can be released.
    for (int t = 0; text_objects && t < text_maxobjects; t++)
        if (text_objects[t].font >= 0)
            text_release(t);
    font_freedata();
    // The working blocks kept for the old canvas may not fit the next one.
    sys_memtrim();
    project.path[0] = 0;
    project_canvaswarned = 0;
    memset(project_meshuses, 0, sizeof(project_meshuses));
    for (int i = 0; i < 3; i++) {
        project.size[i] = cfg_getf(cfg_canvassize + 4 * i);
        project.originfrac[i] = cfg_getf(cfg_canvasorigin + 4 * i);
        project.originoffset[i] = -(project.originfrac[i] * project.size[i]);
    }
    project.ppi = cfg_geti(cfg_ppi);
    project_resetcolours();
    project.colorcurve[0] = cfg_getf(cfg_canvascurve);
    project.colorcurve[1] = cfg_getf(cfg_simcurve);
    project.renderstyle = 0;
    for (int i = 0; i < 19; i++)
        project.rendersettings[i] = i == 0 || (i >= 7 && i <= 17) ? 0.5f : 0.0f;
    project.zfill = 0.0f;
    project.aspect = project.size[0] != 0.0f ? project.size[1] / project.size[0] : 1.0f;
    for (projop &o : project.ops)
        o.simbusy = 0;
    project_selectedlayer = -1;
    project_layergroup = 0;
    numlayers = 0;
    memset(numlayertypes, 0, sizeof(numlayertypes));
    if (project_saveoutcome.load(std::memory_order_acquire) != project_saveidle)
        project_saveforgotten = 1;
    sys_status("initialized default project");
    project_hasfile = 0;
    project_marksaved();
    project_resetselection();
    return 1;
}

// The configuration's lengths held in PROJUNITS: the default canvas size,
// the minimum and maximum path lengths and the further length kept with
// them, and the operation values a new operation starts from (its heights
// and depths, a stepover given as a length, its feeds per minute), which a
// new project in the other units would otherwise read as its own: a safe
// height of 0.1 inch became 0.1 mm. Scaled together both ways, so a round
// trip restores them (the feeds, whole numbers, to the nearest).
static void project_scaleconfiglengths(float factor)
{
    const int fields[11] = {cfg_canvassize, cfg_canvassize + 4, cfg_canvassize + 8, cfg_pathminlength,
                            cfg_pathmaxlength, cfg_pathsimplify, cfg_opstock, cfg_opdoc, cfg_opmaxdepth,
                            cfg_opmindepth, cfg_opsafe};
    for (int f : fields)
        cfg_setf(f, cfg_getf(f) * factor);
    if (cfg_geti(cfg_oppercent) == 0)
        cfg_setf(cfg_opstep, cfg_getf(cfg_opstep) * factor);
    for (int f : {cfg_opfeed, cfg_opengagefeed})
        cfg_seti(f, (int32_t)std::clamp(std::round((double)cfg_geti(f) * factor), (double)INT32_MIN,
                                        (double)INT32_MAX));
}

void project_setdefaultunits(uint32_t units)
{
    const int32_t projunits = cfg_geti(cfg_projunits);
    if (units == 1 && projunits == 2) {
        project_scaleconfiglengths(1.0f / 25.4f);
        sys_log("#### INCHES (min:%f max:%f scale:%f)", cfg_getf(cfg_pathminlength), cfg_getf(cfg_pathmaxlength),
                1.0);
    } else if (units == 2 && projunits == 1) {
        project_scaleconfiglengths(25.4f);
        sys_log("#### METRIC (min:%f max:%f scale:%f)", cfg_getf(cfg_pathminlength), cfg_getf(cfg_pathmaxlength),
                0.03937007859349251);
    }
    config_followunits(projunits, (int32_t)units);
    cfg_seti(cfg_projunits, (int32_t)units);
}

void project_setunits(uint32_t units)
{
    int32_t projunits = cfg_geti(cfg_projunits);
    sys_log("! ! ! ! ! ! ! ! ! ! PROJECT_SETUNITS ! ! ! ! ! ! ! ! ! ! ! !");
    sys_log("cfg:%s / proj:%s", projunits == 2 ? "metric" : "inches", units == 2 ? "metric" : "inches");
    sys_log("minlen:%f maxlen:%f", cfg_getf(cfg_pathminlength), cfg_getf(cfg_pathmaxlength));
    sys_log("proj_size: %fx%fx%f", project.size[0], project.size[1], project.size[2]);
    if (units == 1) {
        cfg_setf(cfg_gridsubdiv, 0.25f);
        project.scale = 1.0f;
        project_viewunitfactor = 1.0f;
    } else {
        cfg_setf(cfg_gridsubdiv, 2.5f);
        project.scale = 0.03937008f;
        project_viewunitfactor = 25.0f;
    }
    project.units = units;
    if ((uint32_t)projunits == units)
        return;
    project_setdefaultunits(units);
    sys_log("default project size: %fx%fx%f", cfg_getf(cfg_canvassize), cfg_getf(cfg_canvassize + 4),
            cfg_getf(cfg_canvassize + 8));
    config_save();
}

// The save's end, whichever way it went: the outcome told (a named save
// that wrote nothing in a box naming the file and why), the outcome left
// for the frame and the busy flags cleared last.
static void save_end(const char *path, int backup, int32_t bytes, double elapsed)
{
    double mb = bytes * 9.536743e-7;
    if (backup) {
        if (bytes < 1) {
            sys_log("job_saveproject: backup \"%s\" not written: %s", path,
                    sys_reason("the project could not be written"));
            sys_status("...failed to save backup!");
        } else {
            sys_status("...saved backup (%.2fmb, %.3fs)", mb, elapsed);
        }
    } else if (bytes > 0) {
        sys_status("...saved project (%.2fmb, %.3fs)", mb, elapsed);
    } else {
        sys_error("Failed to save project file \"%s\": %s.", path, sys_reason("the project could not be written"));
        // The work is on no disk, even if it was clean before (a save to a
        // new name): New, Open and quit must ask. A change made meanwhile
        // has set a newer stamp already.
        float stamp = project_savestamp;
        project_changetime.compare_exchange_strong(stamp, (float)sys_seconds());
    }
    project_saveoutcome.store(bytes > 0 ? project_savewritten : project_savefailed, std::memory_order_release);
    project_savebusy = 0;
    project_savewriting = 0;
}

void job_saveproject(void *arg)
{
    const char *path = (const char *)arg;
    double elapsed = 0.0;
    sys_clearreason();
    const int backup = project_savingbackup;
    int32_t bytes = project_write(path, &elapsed, &project_savebusy, &project_saveheader);
    save_end(path, backup, bytes, elapsed);
}

// A save job that threw, or that the queue refused: it wrote nothing, and
// ends as a failed save with the boundary's reason.
static void save_jobfailed(void *arg)
{
    save_end((const char *)arg, project_savingbackup, 0, 0.0);
}

void project_takesave()
{
    int32_t outcome = project_saveoutcome.load(std::memory_order_acquire);
    if (outcome != project_savewritten && outcome != project_savefailed)
        return;
    project_saveoutcome.store(project_saveidle, std::memory_order_relaxed);
    // A save is where a large project's memory is at its height: the account
    // after it says whether any of it stayed.
    project_memaccount(project_savingbackup ? "after the backup" : "after the save");
    const bool forgotten = project_saveforgotten.exchange(0) != 0;
    // A backup's outcome changes nothing of the project; a failed one is
    // owed again, an interval after its try, unless the project it copied
    // has since gone.
    if (project_savingbackup) {
        if (outcome == project_savefailed && !forgotten)
            project_backupdone = 0;
        return;
    }
    if (forgotten)
        return;
    if (outcome == project_savefailed) {
        // The job stamped the time unless a change had stamped it since.
        project_marked = 1;
        if (project_changetime.load() == 0.0f)
            project_changetime = (float)sys_seconds();
        return;
    }
    const char *name = project_savepath;
    for (const char *c = project_savepath; *c; c++)
        if (*c == '/' || *c == '\\')
            name = c + 1;
    sys_settitle("%s - %s (%s)", SYS_TITLE, name, project_unitname(project.units));
    snprintf(project_filename, sizeof(project_filename), "%.255s", name);
    if (strcmp(project.path, project_savepath) != 0)
        snprintf(project.path, sizeof(project.path), "%s", project_savepath);
    cfg_settext(cfg_projectpath, project.path);
    project_hasfile = 1;
    // The file holds the records as they were when the save was asked for;
    // a later change was noted against the old ones and stamped, and is
    // noted against these from now on.
    project_savedrecords.swap(project_saverecords);
    float stamp = project_savestamp;
    if (project_changetime.compare_exchange_strong(stamp, 0.0f)) {
        project_seenrecords = project_savedrecords;
        project_marked = 0;
    }
}

int project_save(const char *path, int backup)
{
    // Two saves would share the busy flags, the path buffer and the file.
    sys_waituntil([] { return !project_saving(); }, project_savelimit, "project_save");
    if (project_saving()) {
        sys_log("project_save: the previous save is still running, nothing saved");
        return 0;
    }
    project_takesave();
    if (project_refuse(backup ? busy_backup : busy_startsave, "project_save"))
        return 0;
    if (strlen(path) >= sizeof(project_savepath)) {
        sys_log("project_save: path of %d bytes too long", (int)strlen(path));
        return 0;
    }
    if (!pf_buildheader(project_saveheader) || !pf_buildrecords(project_saverecords)) {
        sys_log("project_save: the header could not be built, nothing saved");
        return 0;
    }
    snprintf(project_savepath, sizeof(project_savepath), "%s", path);
    project_savingbackup = backup ? 1 : 0;
    project_savestamp = project_changetime;
    project_saveforgotten = 0;
    project_saveoutcome = project_saverunning;
    project_savewriting = 1;
    project_savebusy = 1;
    // Refused, the save ends failed, as one that threw: the frame takes
    // that outcome and marks the project unsaved.
    return sys_threadjob("saveproject", job_saveproject, project_savepath, {save_jobfailed, project_savepath}) >= 0;
}

int project_haskfm(const char *path)
{
    size_t n = strlen(path);
    return n >= 4 && path[n - 4] == '.' && tolower((unsigned char)path[n - 3]) == 'k' &&
           tolower((unsigned char)path[n - 2]) == 'f' && tolower((unsigned char)path[n - 1]) == 'm';
}

// The dialog's proposal: the known path with the extension of its last
// component made ".kfm"; nothing when the path names no folder.
static std::string project_proposal(const char *known)
{
    std::string p = known;
    size_t slash = p.find_last_of("/\\");
    if (slash == std::string::npos)
        return "";
    size_t dot = p.find_last_of('.');
    if (dot != std::string::npos && dot > slash)
        p.erase(dot);
    return p + ".kfm";
}

int proj_saveas()
{
    const char *known = project.path[0] ? project.path : cfg_gettext(cfg_projectpath);
    sys_log("known path: [%s]", known);
    std::string start = project_proposal(known);
    sys_log("proposing [%s]", start.c_str());
    static const char filter[] = "Kerfmill Project File\0*.kfm\0";
    if (!file_savedialog("Save Project", start.c_str(), filter, "kfm")) {
        sys_log("failed to get filesave path");
        return 0;
    }
    std::string chosen = file_lastsavepath;
    if (!project_haskfm(chosen.c_str()))
        chosen += ".kfm";
    if (chosen.size() >= sizeof(project.path)) {
        sys_log("proj_saveas: path of %d bytes too long", (int)chosen.size());
        return 0;
    }
    sys_log("%s", chosen.c_str());
    return project_save(chosen.c_str(), 0);
}

int project_waitidle(double limit)
{
    double start = sys_seconds();
    while (project_busy()) {
        double left = limit - (sys_seconds() - start);
        if (left <= 0.0) {
            sys_log("project_quit: background work still running after %.1fs, going on", limit);
            return 0;
        }
        SDL_Delay((Uint32)(1000.0 * (left < 1.5 ? left : 1.5)) + 1);
        sys_log("project_quit: sleeping...");
    }
    return 1;
}

void project_quit()
{
    project_waitidle(project_quitlimit);
    rasteredit_drop();
    project_memaccount("at quit");
    // A new project asks for its canvas at once: the composition is freed here.
    project_freecanvas(1, 1, 1, 1);
    if (image *pending = project_canvasjob.pendingcanvas.exchange(nullptr))
        img_free(pending);
    // Every layer's data, depth map and render model go back, unless a job
    // that reads them still runs after the wait: then they are left to the
    // process's end.
    if (const uint32_t owners = project_blocking(busy_quit))
        sys_log("project_quit: the %s still reads the layers, they are kept", project_ownername(owners & -owners));
    else
        for (int i = 0; i < project_maxlayers; i++)
            if (project.layers[i].type != layer_free)
                project_layerfree(i);
    sys_destroymutex(project_mutex);
    project_mutex = -1;
    sys_log("...layers freed");
    for (int i = 0; i < cam_maxprojectops; i++)
        cam_clearentry(i);
    sys_free(project_brush);
    project_brush = nullptr;
    project_freeshaders();
}
