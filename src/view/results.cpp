// Background results the viewport finishes on the main thread, through the
// project's own actions: a traced path becomes a paths-layer, the undo and
// redo requests replay one event of the ring, and a generated relief
// becomes a raster-layer. The viewport keeps the requests, the redraw and
// the spinner; a result or request the busy table holds back is taken in a
// later frame.
#include "view/results.h"

#include "gui/element.h"
#include "project/genraster.h"
#include "project/results.h"
#include "sys/frame.h"
#include "sys/log.h"
#include "view/modes.h"
#include "view/view.h"

void view_tracedpaths()
{
    if (project_taketraced() >= 0)
        view_redraw = 1;
}

void view_undoredo()
{
    if (!gui_undorequest && !gui_redorequest)
        return;
    const int redo = gui_undorequest ? 0 : 1;
    if (project_replay(redo) == replay_busy)
        return;
    if (redo)
        gui_redorequest = 0;
    else
        gui_undorequest = 0;
}

void view_genresult()
{
    if (layer_gendone.load(std::memory_order_acquire)) {
        project_takegenerated();
        return;
    }
    if (layer_genkind.load()) {
        sys_status("generating raster-layer... %c", view_spinchar(sys_time, 0.2));
        gui_cursor = 3;
    }
}
