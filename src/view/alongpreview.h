// The along-paths preview: while the "Raster Along Path(s)" panel has a mode
// set, the target layer's image laid as a textured band along the curves of
// the paths-layer below it and multiplied over the view, so the user sees
// where "genrasteralongpaths" will put it before generating. The band's
// mapping is the generator's own (project/alongpaths.h). Built once from the
// paths and the image, kept between frames, drawn every frame.
#pragma once
#include <cstdint>
#include <vector>

struct image;

// The source paths-layer's curves as polylines in that layer's frame
// (scaled and mirrored, not yet turned or placed), one per curve in the
// path's curve order, each with its closed flag and length.
struct alongpaths_polylines {
    std::vector<uint32_t> counts;
    std::vector<uint32_t> closed;
    std::vector<float> verts; // x, y, z
    std::vector<float> lengths;
};
extern bool alongpaths_built;
extern alongpaths_polylines alongpaths_preview;
extern int32_t alongpaths_source; // the paths-layer slot used, -1 none
// [0] "alongwrap", clamped to the edge; [1] "alongclamp", repeating; -1 none.
extern int32_t alongpaths_tex[2];
// The target's crop {x0, y0, x1, y1} when the preview was built.
extern float alongpaths_crop[4];

// Uploads the band's colour image as a texture without mipmaps (the
// renderer by default; the tests record instead). The slot or -1.
extern int (*view_alonguploadtexture)(const char *name, const image *img, int clamp);

// Once a frame when no other editing overlay is drawn, whatever the panel's
// mode: a Null mode is what frees the preview. Builds the preview on its
// first frame, draws it on the later ones, and hands the mode back to Null
// when another layer than the target is selected.
void view_alongpreview();
// Frees both textures and the polylines; the next frame with a mode set
// builds again.
void view_alongpreviewfree();
