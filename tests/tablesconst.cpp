// What the folders above src/project see of the tables, checked where they
// are compiled: with KERFMILL_READONLY_TABLES every table, every record in it
// and the data a record points at are const, and no cast the compiler allows
// without a const_cast makes them writable; so are the values a job reads
// that the window once wrote by name (the simulation's size, the raster
// selection, the selected layer and the raster tool). The look the panels
// set on the main thread and the viewport's own render models stay
// writable, as their records say. The configuration record has no name at
// all outside its component. Compiling this file is the check.
#include <type_traits>

#include "cam/cam.h"
#include "cam/simsize.h"
#include "cam/tool.h"
#include "cam/toolpath.h"
#include "geom/contour.h"
#include "geom/model.h"
#include "geom/path.h"
#include "img/image.h"
#include "project/project.h"
#include "project/transform.h"
#include "sys/config.h"
#include "text/text.h"

#ifndef KERFMILL_READONLY_TABLES
#error "built as the window's folders are: with KERFMILL_READONLY_TABLES"
#endif

namespace {

template <class T>
constexpr bool readonly = !std::is_assignable_v<T, std::remove_cvref_t<T>>;

// The records of each table.
static_assert(readonly<decltype((project.ppi))>);
static_assert(readonly<decltype((project.size[0]))>);
static_assert(readonly<decltype((project.layers[0].pos[0]))>);
static_assert(readonly<decltype((project.layers[0].blend))>);
static_assert(readonly<decltype((project.ops[0].include))>);
static_assert(readonly<decltype((project.tools[0].name[0]))>);
static_assert(readonly<decltype((cam_ops[0].feed))>);
static_assert(readonly<decltype((cam_tools[0].diameter))>);
static_assert(readonly<decltype((toolpaths[0].num_verts))>);
static_assert(readonly<decltype((img_images[0].width))>);
static_assert(readonly<decltype((text_objects[0].ptsize))>);
static_assert(readonly<decltype((text_objects[0].text[0]))>);
static_assert(readonly<decltype((models[0].num_faces))>);
static_assert(readonly<decltype((models[0].min[0]))>);

// The values the window set by name: each has its action.
static_assert(readonly<decltype((sim_width))>);
static_assert(readonly<decltype((sim_height))>);
static_assert(readonly<decltype((sim_value))>);
static_assert(readonly<decltype((selectionmap))>);
static_assert(readonly<decltype((project_selectedlayer))>);
static_assert(readonly<decltype((project_rastertool))>);

// The data behind them: a layer's image and path, an entry's images, a
// toolpath's arrays, an operation's working contour, a text's image.
static_assert(readonly<decltype((project.layers[0].data.img->pixels[0]))>);
static_assert(readonly<decltype((project.layers[0].data.img->width))>);
static_assert(readonly<decltype((project.layers[0].data.pth->knots[0].pos[0]))>);
static_assert(readonly<decltype((project.layers[0].data.pth->curves[0].closed))>);
static_assert(readonly<decltype((project.layers[0].data.pth->kused[0]))>);
static_assert(readonly<decltype((project.layers[0].depth->pixels[0]))>);
static_assert(readonly<decltype((project.ops[0].simulation->pixels[0]))>);
static_assert(readonly<decltype((project.ops[0].steps[0].img->pixels[0]))>);
static_assert(readonly<decltype((img_images[0].pixels[0]))>);
static_assert(readonly<decltype((toolpaths[0].verts[0]))>);
static_assert(readonly<decltype((toolpaths[0].parms[0]))>);
static_assert(readonly<decltype((cam_ops[0].cont->numpolys))>);
static_assert(readonly<decltype((text_objects[0].img->pixels[0]))>);
static_assert(readonly<decltype((models[0].verts[0]))>);
static_assert(readonly<decltype((models[0].faces[0].normal[0]))>);
static_assert(readonly<decltype((selectionmap->pixels[0]))>);
static_assert(readonly<decltype((selectionmap->width))>);

// No writable pointer to them, however converted or cast without const_cast.
static_assert(!std::is_convertible_v<decltype((project.layers[0].data.img)), image *>);
static_assert(!std::is_convertible_v<decltype((project.layers[0].data.pth)), path *>);
static_assert(!std::is_convertible_v<decltype((project.layers)), project_layer *>);
static_assert(!std::is_convertible_v<decltype((cam_ops)), camop *>);
static_assert(!std::is_convertible_v<decltype((text_objects)), text_object *>);
static_assert(!std::is_convertible_v<decltype((models)), model *>);
static_assert(!std::is_convertible_v<decltype((selectionmap)), image *>);
static_assert(!std::is_convertible_v<decltype((&sim_width)), int *>);
static_assert(!std::is_convertible_v<decltype((&project_selectedlayer)), int32_t *>);
static_assert(!std::is_constructible_v<float *, decltype((models[0].verts))>);
static_assert(!std::is_constructible_v<model_face *, decltype((models[0].faces))>);
static_assert(!std::is_constructible_v<float *, decltype((selectionmap->pixels))>);
static_assert(!std::is_constructible_v<float *, decltype((img_images[0].pixels))>);
static_assert(!std::is_constructible_v<uint8_t *, decltype((img_images[0].pixels))>);
static_assert(!std::is_constructible_v<void *, decltype((project.layers[0].data.img->pixels))>);
static_assert(!std::is_constructible_v<float *, decltype((toolpaths[0].verts))>);
static_assert(!std::is_constructible_v<contour *, decltype((cam_ops[0].cont))>);

// What stays writable: the look and the viewport's render models.
static_assert(!readonly<decltype((project.canvascolor[0][0]))>);
static_assert(!readonly<decltype((project.renderstyle))>);
static_assert(!readonly<decltype((project.ops[0].contmodel))>);
// The selection bits are no part of the curves.
static_assert(!readonly<decltype((project.layers[0].data.pth->csel[0]))>);

} // namespace

// Every read of the configuration goes through its accessors, which give a
// job the copy it was queued with: a global naming the record would clash
// with this namespace.
namespace cfg {}
