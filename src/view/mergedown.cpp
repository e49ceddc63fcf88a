// Serving the main window's merge-down request: the merge waits, request
// kept, for any frame in which it could not run, and is then tried once.
#include "view/mergedown.h"

#include "project/busy.h"
#include "project/canvas.h"
#include "project/mergedown.h"
#include "project/project.h"
#include "view/modes.h"

void view_mergedown()
{
    int i = project_mergedownlayer;
    if (i == -1)
        return;
    // A composed canvas still to be installed was made from the layers as
    // they are, and the jobs the merge waits for read them: the request
    // stays for a later frame.
    if (project_canvasjob.pendingcanvas.load(std::memory_order_acquire) || project_blocking(busy_layermerge))
        return;
    if (project_layermergedown(i))
        gui_selectedlayer = i - 1;
    project_mergedownlayer = -1;
    project_updatecanvas(0, canvas_view, (uint32_t)project_layergroup);
}
