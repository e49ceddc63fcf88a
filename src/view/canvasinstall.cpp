// The display's part of canvas compositions, which the project starts and
// installs: the simulation dropped on a new size, the slice stacks, the
// depth texture, the camera, and the report of a refused canvas.
#include "view/canvasinstall.h"
#include "view/layerfollow.h"
#include "view/simview.h"
#include "view/view.h"
#include "view/viewcalls.h"

#include "img/image.h"
#include "img/imagetex.h"
#include "project/canvas.h"
#include "project/layertex.h"
#include "project/project.h"
#include "render/texture.h"
#include "sys/config.h"
#include "sys/dialog.h"
#include "sys/log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The display's record of an install: the stacks to rebuild and the canvas
// whose texture is still to be made.
static int install_rebuildstacks = 0;
static const image *install_fresh = nullptr;

void (*view_slices)(int n, int flip, int direction) = project_canvasslices;
static int install_uploaddepth(const image *img)
{
    return img_texture("depthtexture", img, 1);
}
int (*view_uploaddepth)(const image *img) = install_uploaddepth;
void (*view_freetexture)(int slot) = r_freetexture;

// The simulation was made for the old size: its textures and models go
// with it, and it is built again at the new size (the project sizes it).
static void install_dropsimulation()
{
    project_canvasrecord &pc = project_canvas;
    if (pc.simtexture != -1) {
        view_freetexture(pc.simtexture);
        pc.simtexture = -1;
    }
    for (int32_t &m : pc.simmodels)
        if (m != -1) {
            view_calls->modelfree(m);
            m = -1;
        }
    sim_regenerate = 1;
    sim_simop = -2;
}

void view_showcanvas(const project_canvasshow &what)
{
    if (what.resized)
        install_dropsimulation();
    if (what.rebuild)
        install_rebuildstacks = 1;
    if (what.recentre)
        view_camera.centre[2] = project.size[2] * 0.5f * project.scale;
    if (what.fresh)
        install_fresh = what.fresh;
}

void view_slicecounts(float size[3], int counts[3])
{
    float f = cfg_getf(cfg_canvasgeometry);
    if (!(f >= 0.0f && f <= 1.0f)) {
        float held = std::isfinite(f) ? std::clamp(f, 0.0f, 1.0f) : 0.5f;
        sys_log("view_slicecounts: detail factor %f held to %f", f, held);
        f = held;
    }
    double e = cfg_geti(cfg_highquality) ? 2.0 : 1.0;
    double p = std::pow((double)f, e);
    counts[2] = (int)(32.0 * (1.0 - p) + 256.0 * p);
    double k = counts[2] / 3.0 / (double)size[2];
    for (int i = 0; i < 2; i++)
        counts[i] = (int)std::clamp(std::floor((double)size[i] * k), 1.0, (double)view_maxslices);
}

// Step 9, stacks: the slice counts of the stacks across X, Y and Z, which
// the surface draws for the view direction. A canvas without depth has no
// volume to slice. (Recorded as render models the stacks drew nothing once
// other models had been recorded before them; they are drawn from their
// counts instead.)
static void install_buildstacks()
{
    project_canvasrecord &pc = project_canvas;
    install_rebuildstacks = 0;
    for (int32_t &m : pc.models)
        if (m != -1) {
            view_calls->modelfree(m);
            m = -1;
        }
    float size[3] = {project.size[0], project.size[1], project.size[2]};
    if (!(size[0] > 0.0f && size[1] > 0.0f && size[2] > 0.0f && std::isfinite(size[0] + size[1] + size[2]))) {
        sys_log("view_canvasmodels: canvas %fx%fx%f has no volume, no slice stacks", size[0], size[1], size[2]);
        memset(pc.slices, 0, sizeof(pc.slices));
        return;
    }
    sys_log("creating canvas slice-stack models...");
    view_slicecounts(size, pc.slices);
    sys_log("slicestacks: X#%d Y#%d Z#%d", pc.slices[0], pc.slices[1], pc.slices[2]);
    sys_log("...canvas models created");
    view_redraw = 1;
}

void view_canvasmodels()
{
    if (install_rebuildstacks)
        install_buildstacks();
    if (!install_fresh)
        return;
    project_canvasrecord &pc = project_canvas;
    if (install_fresh == pc.img) {
        if (pc.depthtexture != -1)
            view_freetexture(pc.depthtexture);
        pc.depthtexture = view_uploaddepth(pc.img);
        sys_debuglog("created canvas depth texture (%dx%d)", pc.img->width, pc.img->height);
        sys_log("...updated canvas (%.4fs)", sys_seconds() - project_canvasjob.starttime);
        view_redraw = 1;
    }
    install_fresh = nullptr;
}

// A refused canvas is reported here, on the main thread, never by the job.
// The size or resolution the user typed is what to change: the settings and
// the session stay, and the last canvas stays installed.
static void view_reportrefusal()
{
    uint32_t report = project_canvasjob.refused.exchange(0, std::memory_order_acquire);
    if (!report)
        return;
    jobmode.store(0);
    jobrebuild.store(0);
    if (report == 1)
        sys_messagebox("Canvas Not Composed",
                       "The canvas cannot be composed: a size is zero, or its heightmap would be larger than "
                       "134217728 pixels. Change its size or resolution in Canvas Properties.",
                       0, 4, 0);
}

void view_canvasframe()
{
    view_reportrefusal();
    if (project_canvasjob.pendingcanvas.load(std::memory_order_acquire))
        project_setcanvasdepth();
    else if (project_canvasjob.pendingrect.load(std::memory_order_acquire))
        project_setcanvasdepthrect();
    project_startcanvas();
}
