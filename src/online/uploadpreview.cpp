// Job "layuppreview": the grey picture of a layer to upload, at most
// 400 x 300 in the layer's proportions: a lit relief of a raster-layer's
// heights, or a paths-layer's curves drawn at five times the size and
// reduced into smooth strokes. It works on copies made on the main thread
// (conlib_previewjobrecord), frees everything it holds on every way out,
// and hands the picture over once, or null when it could not be made, so
// that the dialog shows "ERROR" instead of a spinner for ever.
#include "online/conlib.h"

#include "geom/contour.h"
#include "img/blend.h"
#include "img/image.h"
#include "img/rasterize.h"
#include "img/resample.h"
#include "sys/log.h"

#include <cstring>

// Picks the preview's size from the layer's proportions, then builds the picture on the job's
// thread in one of two ways. preview_paths rasterizes the curves at five times that size and
// shrinks them; preview_raster flips, crops, rescales and lights the heights. Both stretch their
// values into 0..1 through preview_range and end in preview_grey. Each intermediate image is freed
// once the next exists, and a null from any step returns null. job_genlayuppreview then frees the
// record's copies and hands over the result.
constexpr int preview_maxwidth = 400;
constexpr int preview_maxheight = 300;
constexpr int preview_oversample = 5;

void conlib_previewsize(float aspect, int *width, int *height)
{
    // aspect is height over width. Below 0.75 the width is the limit (aspect 0.5 gives 400 x 200);
    // otherwise the height is (aspect 1 gives 300 x 300, aspect 2 gives 150 x 300).
    if (aspect < 0.75f) {
        *width = preview_maxwidth;
        *height = (int)((float)preview_maxwidth * aspect);
    } else {
        *height = preview_maxheight;
        *width = (int)((float)preview_maxheight / aspect);
    }
    *width = *width < 1 ? 1 : *width;
    *height = *height < 1 ? 1 : *height;
}

static float *preview_floats(image *img)
{
    return (float *)img->pixels;
}

static int64_t preview_count(const image *img)
{
    return (int64_t)img->width * img->height;
}

// An image with no pixel keeps the starting extremes, so low stays above high.
static void preview_range(image *img, float *low, float *high)
{
    *low = 9999999.0f;
    *high = -9999999.0f;
    const float *v = preview_floats(img);
    for (int64_t i = 0, n = preview_count(img); i < n; i++) {
        *low = v[i] < *low ? v[i] : *low;
        *high = v[i] > *high ? v[i] : *high;
    }
}

static image *preview_grey(const image *img)
{
    static const float black[3] = {0.0f, 0.0f, 0.0f}, white[3] = {1.0f, 1.0f, 1.0f};
    return img_colorize(img, black, white);
}

// ------------------------------------------------------ paths-layer

static image *preview_paths(conlib_previewjobrecord &r, int w, int h)
{
    contour *c = r.polys;
    sys_log("previewing contour polys:%d verts:%d", c ? (int)c->numpolys : 0, c ? (int)c->numverts : 0);
    float aspect = r.size[1] / r.size[0];
    // For a positive layer width both branches come to five times w and h, since w is 400 when
    // aspect is below 0.75 and h is 300 otherwise.
    int dw = aspect < 0.75f ? preview_maxwidth * preview_oversample : preview_oversample * w;
    int dh = aspect < 0.75f ? preview_oversample * h : preview_maxheight * preview_oversample;
    image *drawing = img_alloc("conraster", dw, dh, 4);
    if (!drawing)
        return nullptr;
    // The box is 5% larger than the layer and centred on its position; its negative height runs
    // the y axis the other way.
    double bw = 1.05 * r.size[0], bh = -1.05 * r.size[1];
    const float boxsize[3] = {(float)bw, (float)bh, 1.0f};
    const float origin[3] = {(float)(r.pos[0] - bw / 2.0), (float)(r.pos[1] - bh / 2.0), 0.0f};
    float *v = c ? c->verts : nullptr;
    // Each polygon's vertices get z = 1, so the max-rasterizer marks its lines with 1. This writes
    // into the record's own copy of the curves, which the job frees afterwards.
    for (uint32_t p = 0; c && p < c->numpolys; p++) {
        for (uint32_t k = 0; k < c->vertcount[p]; k++)
            v[3 * k + 2] = 1.0f;
        img_rasterizepolymax(drawing, boxsize, origin, (int)c->vertcount[p], v, nullptr);
        v += 3 * c->vertcount[p];
    }
    image *small = drawing;
    // The large drawing is freed whether or not the reduction succeeded.
    if (dw != w || dh != h) {
        small = img_rescalescalar(drawing, w, h);
        img_free(drawing);
        if (!small)
            return nullptr;
    }
    float low, high;
    preview_range(small, &low, &high);
    // No line pixel: 1 / 0 makes every value not a number, which the
    // colouring maps to black.
    float scale = 1.0f / high;
    float *px = preview_floats(small);
    for (int64_t i = 0, n = preview_count(small); i < n; i++)
        px[i] *= scale;
    image *out = preview_grey(small);
    img_free(small);
    return out;
}

// ------------------------------------------------------ raster-layer

static float preview_clamp01(float v)
{
    return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

// The crop rectangle of the mirrored copy, clamped to the image: null when
// it holds no pixel.
static image *preview_crop(const image *copy, const float crop[4])
{
    int w = copy->width, h = copy->height;
    int x0 = (int)(preview_clamp01(crop[0]) * (float)w), x1 = (int)(preview_clamp01(crop[2]) * (float)w);
    // crop[1] and crop[3] count from the bottom while rows count from the top. For example, crop
    // {0.25, 0, 0.75, 0.5} on 100 x 100 takes columns 25..74 and rows 50..99.
    int y0 = (int)((1.0 - (double)preview_clamp01(crop[3])) * h);
    int y1 = (int)((1.0 - (double)preview_clamp01(crop[1])) * h);
    if (x1 <= x0 || y1 <= y0) {
        sys_log("job_genlayuppreview: the crop holds no pixel");
        return nullptr;
    }
    char name[img_maxname];
    snprintf(name, sizeof(name), "%.250s.dr", copy->name);
    image *out = img_alloc(name, x1 - x0, y1 - y0, copy->bytesperpixel);
    if (!out)
        return nullptr;
    size_t row = (size_t)(x1 - x0) * copy->bytesperpixel;
    for (int y = y0; y < y1; y++)
        memcpy(out->pixels + (size_t)(y - y0) * row,
               copy->pixels + ((size_t)y * w + x0) * copy->bytesperpixel, row);
    return out;
}

// The square root through the reciprocal-root bit trick and one Newton step.
static float preview_sqrt(float h)
{
    int32_t bits;
    memcpy(&bits, &h, 4);
    int32_t guess = 0x5F375A86 - (bits >> 1);
    float y;
    memcpy(&y, &guess, 4);
    float r = h * y;
    return r * (1.5f - y * r * 0.5f);
}

// Light values of the normals, 0..1, a flat pixel 0.75.
static image *preview_light(const image *normals)
{
    // The light vector has length 1, so its dot product with a normal of length 1 stays within
    // -1..1, and the mapping below keeps it within 0..1.
    constexpr float lx = -0.4330127f, ly = -0.75f, lz = 0.5f;
    sys_log("normals lightvec = %f,%f,%f", -0.4330126941204071, -0.75, 0.5);
    char name[img_maxname];
    snprintf(name, sizeof(name), "%.250s.nl", normals->name);
    image *light = img_alloc(name, normals->width, normals->height, 4);
    if (!light)
        return nullptr;
    const float *n = (const float *)normals->pixels;
    float *out = preview_floats(light);
    for (int64_t i = 0, count = preview_count(light); i < count; i++)
        out[i] = (n[3 * i] * lx + n[3 * i + 1] * ly + n[3 * i + 2] * lz) * 0.5f + 0.5f;
    return light;
}

static image *preview_raster(conlib_previewjobrecord &r, int w, int h)
{
    if (!r.heights)
        return nullptr;
    // Bits 4 and 8 of flags choose the two flips; bit 16 turns the heights over (h becomes 1 - h).
    image *copy = img_flip(r.heights, (r.flags & 4) != 0, (r.flags & 8) != 0);
    if (!copy)
        return nullptr;
    if (r.flags & 16) {
        float *px = preview_floats(copy);
        for (int64_t i = 0, n = preview_count(copy); i < n; i++)
            px[i] = 1.0f - px[i];
    }
    image *cropped = preview_crop(copy, r.crop);
    img_free(copy);
    if (!cropped)
        return nullptr;
    float *px = preview_floats(cropped);
    // Heights are clamped to 0..1 after cropping, before the rescale.
    for (int64_t i = 0, n = preview_count(cropped); i < n; i++)
        px[i] = px[i] > 0.0f ? (px[i] < 1.0f ? px[i] : 1.0f) : 0.0f;
    image *heights = img_rescalescalar(cropped, w, h);
    img_free(cropped);
    if (!heights)
        return nullptr;
    float low, high;
    preview_range(heights, &low, &high);
    float range = high - low;
    float *hv = preview_floats(heights);
    // A near-flat layer (a span up to 0.0001) is left unstretched rather than divided by almost
    // zero.
    if (range > 0.0001f)
        for (int64_t i = 0, n = preview_count(heights); i < n; i++)
            hv[i] = hv[i] * (1.0f / range) + (-low / range);
    // The relief grows with the heights' span before stretching, with size[2] over the canvas
    // depth, and with preview pixels per unit of layer width, so stretching to 0..1 does not
    // exaggerate a shallow layer.
    float relief = range * r.size[2] / r.canvasdepth * (float)w / r.size[0];
    image *normals = img_scalarnormals(heights, relief);
    image *light = normals ? preview_light(normals) : nullptr;
    img_free(normals);
    if (!light) {
        img_free(heights);
        return nullptr;
    }
    // Square roots lift the lower heights (0.25 becomes 0.5) before they are blended into the
    // light.
    for (int64_t i = 0, n = preview_count(heights); i < n; i++)
        hv[i] = preview_sqrt(hv[i]);
    img_scalarblend(light, heights, 2, 1.0f);
    img_free(heights);
    image *out = preview_grey(light);
    img_free(light);
    return out;
}

void job_genlayuppreview(void *argument)
{
    auto *r = (conlib_previewjobrecord *)argument;
    sys_log("job_genlayuppreview..");
    int w = 1, h = 1;
    // With no positive width the aspect is taken as 1, which gives 300 x 300.
    conlib_previewsize(r->size[0] > 0.0f ? r->size[1] / r->size[0] : 1.0f, &w, &h);
    image *preview = r->paths ? preview_paths(*r, w, h) : preview_raster(*r, w, h);
    cont_free(r->polys);
    img_free(r->heights);
    // opening is read before the record is deleted. The preview, null included, is stored only
    // after the copies are freed.
    int32_t opening = r->opening;
    delete r;
    conlib_storepreview(preview, opening);
}
