// Textures of the image table's images: an image uploaded into a slot of
// the renderer's texture table (render/texture.h), halved to the GL's size
// limit first, and a part of a texture replaced by an image.
#pragma once

struct image;

// Uploads an image as a texture: scalar fields (scalar set) as one float
// channel, colour images of 1 to 4 bytes per pixel as bytes, 0 bytes per
// pixel as depth. Images over the size limit are halved until they fit. A
// named request returns the live slot of that name without uploading.
// The slot or -1.
int img_texture(const char *name, const image *img, int scalar, int linear, int clamp);
// The renderer's GPU form: a clamped scalar field.
int img_texture(const char *name, const image *img, int linear);
// Replaces the part of the slot's texture at pixel (x, y) with the image,
// in the texture's own format (a scalar field for a one-channel float
// texture, else bytes of the texture's channel count); with mipmaps set the
// smaller levels are made again from it. A caller replacing many parts asks
// for them with the last one only: remaking them costs a whole upload.
// Refused (0, logged) for a free slot, a format that differs, or a part
// that leaves the texture, as a texture shrunk on upload has no pixels at
// the image's places; 1 when done.
int r_subtexture(int slot, const image *img, int x, int y, int mipmaps);
