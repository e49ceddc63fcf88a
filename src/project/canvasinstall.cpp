// Starting canvas compositions and installing them into the project. The
// composition's busy mark is claimed by compare-exchange here and in the
// rectangle job, so that the two can never both start and rewrite the same
// cached depth maps. The display's part (textures, slice stacks, camera) is
// handed to the viewport's hook, so nothing here needs GL or a viewport.
#include "project/canvasinstall.h"

#include "cam/cam.h"
#include "cam/simulate.h"
#include "img/image.h"
#include "img/resample.h"
#include "img/stamp.h"
#include "project/busy.h"
#include "project/canvas.h"
#include "project/layer.h"
#include "project/project.h"
#include "project/tracepaths.h"
#include "project/transform.h"
#include "project/undo.h"
#include "sys/config.h"
#include "sys/log.h"
#include "sys/thread.h"
#include "text/text.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

void (*project_canvasdisplay)(const project_canvasshow &what) = nullptr;
float project_textscale = 0.0f;

// The size of the last full view canvas installed (the job keeps its own
// for its rebuild test).
static float install_lastsize[3];

// Whether a visible text-layer of group would be drawn at another size at
// resolution s: its image would be freed by the start.
static bool install_textresizes(uint32_t group, float s)
{
    for (int i = 0; text_objects && i < project_maxlayers; i++) {
        const project_layer &l = project.layers[i];
        if (l.type != layer_text || (l.flags & layer_hidden) || !((l.groups >> group) & 1u) || l.data.text < 0 ||
            l.data.text >= text_maxobjects)
            continue;
        const text_object &t = text_objects[l.data.text];
        if (t.font >= 0 && t.drawsize != text_drawsize(t.ptsize, s))
            return true;
    }
    return false;
}

// Moves each free slot to the end by swaps (used layers keep their order)
// and re-measures the visible text-layers of group at resolution s; a text
// whose size changed makes its layer stale.
static void install_preparelayers(uint32_t group, float s)
{
    for (int i = 0; i < project_maxlayers - 1; i++) {
        if (project.layers[i].type == layer_free)
            for (int j = i; j < project_maxlayers - 1; j++)
                project_swaplayers(j);
        project_layer &l = project.layers[i];
        if (l.type != layer_text || (l.flags & layer_hidden) || !((l.groups >> group) & 1u) || !text_objects ||
            l.data.text < 0 || l.data.text >= text_maxobjects)
            continue;
        if (text_setptsize(l.data.text, text_objects[l.data.text].ptsize, s)) {
            sys_log("refreshing text-layer[%d]...", i);
            std::atomic_ref<uint32_t>(l.stale).store(1, std::memory_order_release);
        }
    }
}

// The selection map at w x h, the canvas pixel size, for the mix and the brush.
static void install_fitselection(int w, int h)
{
    if (!selectionmap || w < 1 || h < 1 || (selectionmap->width == w && selectionmap->height == h))
        return;
    sys_log("rescaling selectionmap: %dx%d -> %dx%d", selectionmap->width, selectionmap->height, w, h);
    image *scaled = img_rescalescalar(selectionmap, w, h);
    if (!scaled)
        return;
    img_free(selectionmap);
    selectionmap = scaled;
}

int project_startcanvas()
{
    project_canvasjobrecord &c = project_canvasjob;
    if (!c.requested.load(std::memory_order_acquire) || project_blocking(busy_startcanvas) ||
        c.pendingcanvas.load(std::memory_order_acquire))
        return 0;
    uint32_t mode = c.mode, group = c.group % project_maxgroups;
    float s = (float)project.ppi;
    if ((mode & ~4u) == 1) {
        float q = cfg_getf(cfg_canvasquality);
        s *= q + 0.1f * (1.0f - q);
    }
    // A resized text loses its image here, on the main thread, while a job
    // may be scalarizing it; the request waits for a frame after that job.
    static bool told = false;
    if (project_changetime != 0.0f && install_textresizes(group, s)) {
        if (uint32_t in = project_blocking(busy_textrender)) {
            if (!told)
                sys_log("project_startcanvas: text-layers wait for the %s", project_ownername(in & -in));
            told = true;
            return 0;
        }
    }
    told = false;
    sys_log("updating canvas... %f", project_changetime.load());
    if (!project_claim(owner_compose)) {
        // A rectangle job claimed it between the test and here; next frame.
        sys_log("!!!!! canvas update already in progress !!!!!");
        return 0;
    }
    project_textscale = s;
    if (project_changetime != 0.0f)
        install_preparelayers(group, s);
    if (mode == 1) // the size the last composition stored; no job runs now
        install_fitselection(project.pixelwidth, project.pixelheight);
    jobmode.store(mode);
    jobrebuild.store(c.rebuildmodels);
    c.edit = canvas_editnow();
    sys_log("starting canvas update job...");
    c.requested.store(0);
    // A refusal keeps the request for the next frame; a throw is told.
    const sys_failingjobs failing(canvas_jobfailed, nullptr);
    if (sys_threadjob("updatecanvas", job_updatecanvas, (void *)(uintptr_t)group) < 0) {
        sys_log("project_startcanvas: the job was not queued, request kept");
        jobmode.store(0);
        jobrebuild.store(0);
        c.requested.store(1);
        project_release(owner_compose);
        return 0;
    }
    return 1;
}

static void install_rectjob(void *request)
{
    // Counted out however the job ends, a throw included.
    struct counted {
        ~counted() { project_rectjobs.fetch_sub(1, std::memory_order_release); }
    } one;
    job_updatecanvasrect(request);
}

int project_canvasrectjobs()
{
    return project_rectjobs.load(std::memory_order_acquire);
}

int project_startcanvasrect(const float *area)
{
    const image *canvas = project_canvas.img;
    if (!canvas || !area)
        return 0;
    int W = canvas->width, H = canvas->height;
    auto clampto = [](double v, int hi) { return (int32_t)std::clamp(v, 0.0, (double)hi); };
    const int32_t r[4] = {clampto(std::floor(area[0] * W), W), clampto(std::floor((1.0 - area[3]) * H), H),
                          clampto(std::ceil(area[2] * W), W), clampto(std::ceil((1.0 - area[1]) * H), H)};
    if (r[2] <= r[0] || r[3] <= r[1])
        return 0;
    install_fitselection(W, H);
    // The job carries its rectangle and hands it back with its result: a
    // second request before the paste cannot move the first. It carries the
    // group shown and the editing too, which the panels change meanwhile.
    canvas_rectrequest *request = new (std::nothrow)
        canvas_rectrequest{{r[0], r[1], r[2], r[3]}, 0, (uint32_t)project_layergroup, canvas_editnow()};
    if (!request) {
        sys_log("project_startcanvasrect: no memory for the request");
        return 0;
    }
    project_rectjobs.fetch_add(1);
    const sys_failingjobs failing(canvas_jobfailed, nullptr);
    if (sys_threadjob("updatecanvasrect", install_rectjob, request) < 0) {
        project_rectjobs.fetch_sub(1);
        delete request;
        return 0;
    }
    return 1;
}

static bool install_sizechanged(const float *size)
{
    float dx = size[0] - install_lastsize[0], dy = size[1] - install_lastsize[1], dz = size[2] - install_lastsize[2];
    return dx * dx + dy * dy + dz * dz > 0.0001f;
}

static int32_t install_ppi()
{
    return std::clamp(project.ppi, (int32_t)canvas_minppi, (int32_t)canvas_maxppi);
}

// Whether the displayed canvas img changes what jobs read beside its image:
// the canvas's resolution, pixel size, aspect and offset, an operation's
// depth below the canvas, or (a new size) the simulation's size.
static bool install_fitchanges(const image *img)
{
    const float *size = project.size;
    bool changes = install_sizechanged(size) || install_ppi() != project.ppi || project.pixelwidth != img->width ||
                   project.pixelheight != img->height || project.aspect != (float)img->height / (float)img->width;
    for (int i = 0; i < 3; i++)
        changes = changes || project.originoffset[i] != -(project.originfrac[i] * size[i]);
    for (const projop &o : project.ops)
        if (o.camop >= 0 && o.camop < cam_maxops)
            changes = changes || cam_ops[o.camop].z_max > size[2];
    return changes;
}

// A result waits while a job reads what its install replaces: a layer
// generator, a save or the simulation; for a displayed canvas that changes
// the canvas's values every job that reads them, for a canvas copied into a
// layer every job that reads the layers. A later frame takes it, the main
// thread never waits.
static bool install_deferred(uint32_t mode, const image *img)
{
    uint32_t owners = project_blocking(busy_canvasinstall);
    if ((mode == canvas_view || mode == canvas_onelayer) && install_fitchanges(img))
        owners |= project_blocking(busy_canvasfit);
    if (mode == canvas_tolayer)
        owners |= project_blocking(busy_layerinstall);
    if (owners)
        sys_debuglog("canvas install deferred: owners %03X", owners);
    return owners != 0;
}

static void install_show(const project_canvasshow &what)
{
    if (project_canvasdisplay)
        project_canvasdisplay(what);
}

// Mode 1 step 5: the simulation was made for the old size; it is sized
// anew, and the display starts it over.
static void install_resetsimulation()
{
    sys_log("updating simulation size/offset/zscale...");
    install_show({nullptr, 1, 0, 0});
    sim_depthmapsize();
}

// Mode 1 step 7: no operation cuts below the canvas; simulation images
// made for another size are out of date (their time no longer matches).
static void install_fitoperations(bool sizechanged, bool first)
{
    sys_log("updating operation max z depths...");
    for (int i = 0; i < project_maxops; i++) {
        projop &o = project.ops[i];
        if (o.camop < 0 || o.camop >= cam_maxops)
            continue;
        if (sizechanged && o.simulation && !first) {
            sys_log("updating operation[%d] simulation depthmap", i);
            o.simtime = o.created - 1.0f;
        }
        float &zmax = cam_ops[o.camop].z_max;
        if (zmax > project.size[2])
            zmax = project.size[2];
    }
}

// Modes 1 and 5: the composed image becomes the displayed canvas.
static bool install_view(image *img, uint32_t arg)
{
    // The old canvas is kept for the next composition of its size.
    if (!project_freecanvas(canvas_keepold, 0, (int)arg, 0))
        return false; // installed by a later frame
    project_canvas.img = img;
    const float *size = project.size;
    bool changed = install_sizechanged(size);
    if (changed)
        memcpy(install_lastsize, size, sizeof(install_lastsize));
    // The composition sized the image by these; it left them to this frame,
    // which jobs reading the canvas do not run beside.
    project.ppi = install_ppi();
    cfg_seti(cfg_ppi, project.ppi);
    project.pixelwidth = img->width;
    project.pixelheight = img->height;
    for (int i = 0; i < 3; i++) {
        cfg_setf(cfg_canvassize + 4 * i, size[i]);
        cfg_setf(cfg_canvasorigin + 4 * i, project.originfrac[i]);
        project.originoffset[i] = -(project.originfrac[i] * size[i]);
    }
    project.aspect = (float)img->height / (float)img->width;
    sys_log("setcanvas:%dx%d sz:%3.3fx%3.3fx%3.3f org:%1.2f,%1.2f,%1.2f", img->width, img->height, size[0], size[1],
            size[2], project.originfrac[0], project.originfrac[1], project.originfrac[2]);
    if (changed)
        install_resetsimulation();
    if (arg)
        project.generating[0] = 0;
    uint32_t &installs = project_canvasjob.installs;
    install_fitoperations(changed, installs == 0);
    install_show({img, 0, arg != 0, arg != 0});
    sys_log("...project_setcanvasdepth done");
    installs++;
    return true;
}

// Mode 4: the composed canvas as a new raster-layer of the current group,
// its heights spread over 0..1 with the layer's depth keeping their scale.
// Whatever fails, the image is either the layer's or freed.
static void install_tolayer(image *img)
{
    int slot = project_layeralloc(layer_raster);
    if (slot < 0) {
        sys_log("project_setcanvasdepth: no free layer slot, the canvas copy is dropped");
        img_free(img);
        return;
    }
    project_layer &l = project.layers[slot];
    l.data.img = img;
    l.stale = 1;
    l.aspect = (float)img->height / (float)img->width;
    project_layerfitsize(slot);
    l.groups = 1u << (uint32_t)(project_layergroup % project_maxgroups);
    float *px = (float *)img->pixels;
    size_t n = (size_t)img->width * (size_t)img->height;
    float m = -1.0e7f;
    for (size_t i = 0; i < n; i++)
        m = std::max(m, px[i]);
    sys_log("maximum canvas-to-layer value:%f", m);
    if (m > 0.0001f) {
        for (size_t i = 0; i < n; i++)
            px[i] *= 1.0f / m;
        l.size[2] *= m;
    }
    layer_event(slot);
}

int project_setcanvasdepth()
{
    project_canvasjobrecord &c = project_canvasjob;
    image *img = c.pendingcanvas.load(std::memory_order_acquire);
    if (!img || install_deferred(jobmode.load(), img))
        return 0;
    switch (jobmode.load()) {
    case canvas_view:
    case canvas_onelayer:
        if (!install_view(img, jobrebuild.load()))
            return 0;
        break;
    case canvas_operation:
        // Tagged, so that each generator takes only its own group's relief
        // composed after its queuing.
        img_setrefimage(img, project.size, project.originfrac, project.scale, (int32_t)c.composedgroup, c.composed);
        canvas_keepspare(img);
        break;
    case canvas_trace: {
        // The tracing job owns a copy: the map itself goes with the result.
        image *copy = img_alloc(img->name, img->width, img->height, img->bytesperpixel, img->pixels);
        if (copy && !trace_queue(copy))
            sys_log("project_setcanvasdepth: tracing job refused");
        img_free(img);
        break;
    }
    case canvas_tolayer:
        install_tolayer(img);
        break;
    default:
        img_free(img);
        break;
    }
    c.pendingcanvas.store(nullptr, std::memory_order_release);
    jobmode.store(0);
    jobrebuild.store(0);
    project_canvasinprogress(-1);
    return 1;
}

int project_setcanvasdepthrect()
{
    project_canvasjobrecord &c = project_canvasjob;
    image *rect = c.pendingrect.load(std::memory_order_acquire);
    if (!rect || install_deferred(canvas_none, rect))
        return 0;
    if (project_canvas.img)
        img_simplestamp(rect, project_canvas.img, img_stampoffset(c.rect[0], c.rect[1]));
    img_free(rect);
    const int rebuild = jobrebuild.load() != 0;
    if (rebuild)
        project.generating[0] = 0;
    install_show({project_canvas.img, 0, rebuild, 0});
    sys_debuglog("...project_setcanvasdepthrect done");
    c.pendingrect.store(nullptr, std::memory_order_release);
    jobrebuild.store(0);
    project_canvasinprogress(-1);
    return 1;
}

