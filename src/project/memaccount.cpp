// The memory account. Images are told apart by who holds them: the image
// table is walked once under its mutex and each live image is counted to
// the first owner whose pointer it is, so nothing is counted twice; what no
// owner claims is counted as other images. What the process holds outside
// the heap (the software renderer's textures, the code) is the resident
// size less the heap and the kept blocks.
#include "project/memaccount.h"

#include "cam/compile.h"
#include "cam/toolpath.h"
#include "geom/contour.h"
#include "img/image.h"
#include "platform/memadvice.h"
#include "project/canvas.h"
#include "project/layer.h"
#include "project/project.h"
#include "sys/event.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "sys/thread.h"

#include <atomic>

namespace {

enum memowner { mem_layers, mem_depths, mem_canvas, mem_simulation, mem_images };

memowner mem_ownerof(const image *img)
{
    for (const project_layer &l : project.layers) {
        if (l.type == layer_raster && l.data.img == img)
            return mem_layers;
        if (l.depth == img)
            return mem_depths;
    }
    const image *canvas[] = {project_canvas.img,
                             project_canvas.simulation,
                             project_canvas.simproxy,
                             project_canvasjob.pendingcanvas.load(),
                             project_canvasjob.pendingrect.load(),
                             project_canvasjob.sparecanvas.load()};
    for (const image *c : canvas)
        if (c == img)
            return mem_canvas;
    for (const projop &o : project.ops) {
        if (o.simulation == img)
            return mem_simulation;
        for (const projsimstep &s : o.steps)
            if (s.img == img)
                return mem_simulation;
    }
    return mem_images;
}

uint64_t mem_toolpathbytes(const toolpath &tp)
{
    if (!tp.verts)
        return 0;
    const uint64_t perpath = sizeof(double) + sizeof(toolpath_sorted) + sizeof(toolpath_path);
    return (uint64_t)tp.sz_verts * 3 * sizeof(float) + (uint64_t)tp.sz_paths * perpath +
           (uint64_t)tp.sz_moves * sizeof(move) + (uint64_t)tp.sz_parms * sizeof(float);
}

double mem_mb(uint64_t bytes)
{
    return (double)bytes / 1048576.0;
}

uint64_t mem_program = 0;

uint64_t mem_projecttables(const project_memrecord &r)
{
    return r.layers + r.depths + r.canvas + r.simulation + r.images + r.toolpaths + r.contours + r.undo;
}

} // namespace

void project_memtakeprogram()
{
    project_memrecord r;
    project_memtake(&r);
    const uint64_t tables = mem_projecttables(r);
    mem_program = r.heap > tables ? r.heap - tables : 0;
}

void project_memtake(project_memrecord *r)
{
    *r = {};
    uint64_t *owned[] = {&r->layers, &r->depths, &r->canvas, &r->simulation, &r->images};
    {
        sys_mutexguard g(img_mutex);
        for (const image &img : img_images)
            if (img.pixels)
                *owned[mem_ownerof(&img)] += (uint64_t)img.width * (uint64_t)img.height * (uint64_t)img.bytesperpixel;
    }
    for (const toolpath &tp : toolpaths)
        r->toolpaths += mem_toolpathbytes(tp);
    r->contours = std::atomic_ref<uint64_t>(cont_bytes).load();
    r->undo = event_bytes;
    r->program = mem_program;
    r->heap = sys_memused();
    r->kept = sys_memkept();
    r->resident = plat_residentbytes();
}

void project_memaccount(const char *when)
{
    project_memrecord r;
    project_memtake(&r);
    const uint64_t inheap = r.heap + r.kept;
    sys_log("memory (%s): resident %.1fmb, heap %.1fmb: layers %.1f, depth maps %.1f, canvas %.1f, simulation %.1f, "
            "other images %.1f, toolpaths %.1f, contours %.1f, undo %.1f, program tables %.1f; kept blocks %.1fmb; "
            "outside the heap %.1fmb",
            when, mem_mb(r.resident), mem_mb(r.heap), mem_mb(r.layers), mem_mb(r.depths), mem_mb(r.canvas),
            mem_mb(r.simulation), mem_mb(r.images), mem_mb(r.toolpaths), mem_mb(r.contours), mem_mb(r.undo),
            mem_mb(r.program), mem_mb(r.kept),
            mem_mb(r.resident > inheap ? r.resident - inheap : 0));
}
