// The last step of the viewport's frame. A change arms the automatic
// backup; the first frame at which the project has been still for three
// seconds, the last backup is an interval ago and the program is idle takes
// one backup through the save job and disarms it. An idle program hands
// the allocator's kept blocks and the smoothing's shared arrays back. Then
// the redraw requests of the fast view and of a new raster tool.
#include "view/backup.h"

#include "img/smooth.h"
#include "project/backup.h"
#include "project/brush.h"
#include "project/busy.h"
#include "view/gizmo.h"
#include "project/project.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "sys/thread.h"
#include "view/modes.h"
#include "view/simview.h"
#include "view/view.h"

uint32_t view_manipulating = 0;
uint32_t view_fastview = 0;
int32_t view_lastrastertool = -1;

static int32_t backup_nodialog() { return 0; }
int32_t (*view_dialogid)() = backup_nodialog;

// Step 1: a change a worker posted becomes the project's, stamped now.
static void backup_takepost()
{
    project_takechange(sys_seconds());
}

// No drag of the view, no dialog and no removal being asked holds the
// project; the project adds its own jobs and editing modes.
static int backup_windowidle()
{
    for (uint32_t drag : view_dragstates)
        if (drag)
            return 0;
    return !(view_gizmodrag[0] || view_gizmodrag[1] || view_dialogid() != 0 || project_removelayer != -1);
}

static int backup_idle()
{
    return project_backupidle(backup_windowidle());
}

// Step 2.
static void backup_decide()
{
    project_backup(sys_time, backup_windowidle());
}

// The allocator's kept blocks serve the working images of a burst of work
// (the distance fields of one generation, the depth maps of one
// composition), and the system allocator keeps what the burst freed for
// the next; held on after it, they kept a large raster's copies resident
// for good. So did the distance smoothing's shared arrays, some 100 MB at
// the default canvas once any generator had smoothed a field. A program
// idle for backup_trimafter seconds hands all three back, on a worker:
// returning hundreds of megabytes takes longer than a frame.
constexpr double backup_trimafter = 3.0;
static double backup_lastbusy = 0.0; // the last frame the program was not idle

static void job_memtrim(void *)
{
    img_smoothpoolfree();
    sys_memtrim();
}

static void backup_trim()
{
    if (!backup_idle()) {
        backup_lastbusy = sys_time;
        return;
    }
    if (sys_time - backup_lastbusy <= backup_trimafter || !(sys_memtrimdue() || img_smoothpoolkept()))
        return;
    backup_lastbusy = sys_time;
    if (sys_threadjob("memtrim", job_memtrim, nullptr) < 0)
        sys_log("view_backup: the kept blocks could not be handed back");
}

// Steps 3 and 4. A manipulation lasts only while a drag of the view runs:
// clearing it in the first frame without one lets the fast view end.
static void backup_redraws()
{
    int dragging = brush_stroking || view_moved || view_gizmodrag[0] || view_gizmodrag[1];
    for (uint32_t drag : view_dragstates)
        dragging |= drag != 0;
    if (!dragging)
        view_manipulating = 0;
    uint32_t fast = cfg_geti(cfg_fastview) ? view_manipulating : 0;
    if (fast != view_fastview)
        view_redraw = 1;
    view_fastview = fast;
    if (project_rastertool != view_lastrastertool) {
        view_redraw = 1;
        view_lastrastertool = project_rastertool;
    }
}

void view_backup()
{
    backup_takepost();
    backup_decide();
    backup_trim();
    backup_redraws();
}
