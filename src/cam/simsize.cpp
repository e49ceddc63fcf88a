// The simulation's depth-map size and its action (see simsize.h): the
// size follows the pixel budget in the canvas's proportions, clamped to
// what an image may hold.
#include "cam/simsize.h"

#include "project/busy.h"
#include "project/project.h"
#include "sys/config.h"
#include "sys/log.h"

#include <algorithm>
#include <cmath>

int sim_widthstore = 0;
int sim_heightstore = 0;
float sim_valuestore = 0.5f;

// Width and height within 1 .. sim_maxpixels pixels in all.
static void sim_clampsize(double &w, double &h)
{
    w = std::clamp(std::isfinite(w) ? std::trunc(w) : 1.0, 1.0, (double)sim_maxpixels);
    h = std::clamp(std::isfinite(h) ? std::trunc(h) : 1.0, 1.0, (double)sim_maxpixels);
    if (w * h <= (double)sim_maxpixels)
        return;
    const double s = std::sqrt((double)sim_maxpixels / (w * h));
    w = std::max(1.0, std::trunc(w * s));
    h = std::max(1.0, std::trunc(std::min(h * s, (double)sim_maxpixels / w)));
}

void sim_depthmapsize()
{
    const double n = cfg_geti(cfg_simresolution), a = project.aspect;
    double w = std::sqrt(n * n / a);
    double h = std::trunc(w) * a;
    const double ow = w, oh = h;
    sim_clampsize(w, h);
    if (!(std::trunc(ow) == w && std::trunc(oh) == h))
        sys_log("sim_depthmapsize: resolution %d at aspect %f gives %.0fx%.0f, clamped to %.0fx%.0f", (int)n, a, ow,
                oh, w, h);
    sim_width = (int)w;
    sim_height = (int)h;
    sim_value = cfg_getf(cfg_simgeometry);
    const double ppi = std::max(w / (project.size[0] * project.scale), h / (project.size[1] * project.scale));
    sys_log("simulation depthmap size:%dx%d ppi:%d", sim_width, sim_height,
            std::isfinite(ppi) && std::fabs(ppi) < 1e9 ? (int)ppi : 0);
}

int sim_resize()
{
    if (project_blocking(busy_simresize))
        return 0;
    sim_depthmapsize();
    return 1;
}
