// Image textures. An image is checked before anything is taken: a slot is
// found only once the image can become a texture, and a shrunk copy is made
// only once the texture will really be uploaded. The GL work is the texture
// table's; this file decides what of an image goes into it.
#include "img/imagetex.h"

#include "img/image.h"
#include "img/resample.h"
#include "render/gl.h"
#include "render/texture.h"
#include "sys/log.h"

#include <cstdint>

// Refuses what cannot become a texture: a missing or empty image, a scalar
// request for a non-scalar image, a pixel size without a GL format.
static int imagetex_checkimage(const image *img, int scalar)
{
    if (scalar)
        return img_isscalar(img, "img_texture");
    if (!img || img->width < 1 || img->height < 1) {
        sys_log("img_texture: no image");
        return 0;
    }
    if (img->bytesperpixel < 0 || img->bytesperpixel > 4) {
        sys_log("img_texture: \"%s\" has %d bytes per pixel, no texture format", img->name, img->bytesperpixel);
        return 0;
    }
    if (img->bytesperpixel && !img->pixels) {
        sys_log("img_texture: \"%s\" has no pixels", img->name);
        return 0;
    }
    return 1;
}

// Halves both sides until both fit the limit; 0 when they already fit (or
// the limit is not known yet).
static int imagetex_fitsize(const image *img, int *width, int *height)
{
    int limit = gl_maxtexturesize;
    *width = img->width;
    *height = img->height;
    if (limit < 1 || (*width <= limit && *height <= limit))
        return 0;
    do {
        *width /= 2;
        *height /= 2;
    } while (*width > limit || *height > limit);
    // A long thin image can halve its short side to nothing.
    *width = *width > 0 ? *width : 1;
    *height = *height > 0 ? *height : 1;
    sys_log("img_texture: downscaled %dx%d to %dx%d (maxtexsize:%d)", img->width, img->height, *width, *height,
            limit);
    return 1;
}

int img_texture(const char *name, const image *img, int scalar, int linear, int clamp)
{
    if (!imagetex_checkimage(img, scalar))
        return -1;
    int width, height;
    int shrink = imagetex_fitsize(img, &width, &height);
    if (name && *name) {
        int slot = r_findtexture(name);
        if (slot >= 0) {
            sys_log("returning existing texture[%d] = \"%s\"", slot, name);
            return slot;
        }
    }
    int slot = r_newtextureslot(name ? name : "");
    if (slot < 0)
        return -1;
    // The shrunk copy is made only once the texture will really be uploaded.
    // A depth image (0 bytes per pixel) carries no pixels: only its storage
    // is made.
    const void *pixels = img->bytesperpixel || scalar ? img->pixels : nullptr;
    image *copy = nullptr;
    if (shrink && pixels) {
        copy = scalar ? img_rescalescalar(img, width, height) : img_rescalecolor(img, width, height);
        if (!copy) {
            sys_log("img_texture: failed to downscale \"%s\"", img->name);
            return -1;
        }
        pixels = copy->pixels;
    }
    r_filltexture(slot, name, width, height, scalar, img->bytesperpixel, linear, clamp, pixels);
    img_free(copy);
    return slot;
}

int img_texture(const char *name, const image *img, int linear)
{
    return img_texture(name, img, 1, linear, 1);
}

int r_subtexture(int slot, const image *img, int x, int y, int mipmaps)
{
    if (slot < 0 || slot >= r_maxtextures || !r_textures[slot].width || r_textures[slot].multisample) {
        sys_log("r_subtexture: no texture in slot %d", slot);
        return 0;
    }
    r_textureslot &t = r_textures[slot];
    const int scalar = t.format == 1;
    if (!imagetex_checkimage(img, scalar) || (!scalar && (uint32_t)img->bytesperpixel != t.format) ||
        !img->pixels) {
        sys_log("r_subtexture: image does not match texture[%d] \"%s\"", slot, t.name);
        return 0;
    }
    if (x < 0 || y < 0 || (int64_t)x + img->width > (int64_t)t.width || (int64_t)y + img->height > (int64_t)t.height) {
        sys_log("r_subtexture: %dx%d at (%d,%d) leaves texture[%d] \"%s\" %ux%u", img->width, img->height, x, y,
                slot, t.name, t.width, t.height);
        return 0;
    }
    r_texsubimage(slot, x, y, img->width, img->height, img->pixels, mipmaps);
    return 1;
}
