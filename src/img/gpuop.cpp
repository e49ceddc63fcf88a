// The shared pieces of the GPU image operations: the worker test that
// decides whether the workers' context must be borrowed, the path rule, the
// framebuffer with its renderbuffers, the guarded texture upload, the drawn
// section and the read-back.
#include "img/gpuop.h"

#include "img/image.h"
#include "img/imagetex.h"
#include "render/draw.h"
#include "render/gl.h"
#include "render/texture.h"
#include "sys/config.h"
#include "sys/log.h"
#include "sys/thread.h"

#include <cstring>

bool img_onworker()
{
    SDL_threadID self = SDL_ThreadID();
    for (int i = 0; i < sys_numthreads; i++)
        if (sys_threads[i].id.load() == self)
            return true;
    return false;
}

std::atomic<int> img_gpupending{0};

bool img_gpufits(int side)
{
    return cfg_geti(cfg_gpuconvo) != 0 && !img_gpupending.load() && gl_framebuffers && side <= gl_maxtexturesize &&
           side <= gl_maxrenderbuffersize;
}

int img_gpuframebuffer(img_gputarget &t, int width, int height, const char *label, const char *failline)
{
    // The size is stored before anything is made, so img_gpubindtarget and img_gpureadback see it,
    // and the target can still be released when creation fails.
    t.width = width;
    t.height = height;
    glGenFramebuffers(1, &t.framebuffer);
    r_checkerror("%s.newframebuf", label);
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    r_checkerror("%s.bindframebuf", label);
    t.colour = r_newframebufferrenderbuffer(2, width, height, 1, 3); // R32F
    t.depth = r_newframebufferrenderbuffer(1, width, height, 1, 1);  // DEPTH_COMPONENT24
    // Any zero handle or an incomplete framebuffer fails, but the handles already made stay in t
    // so that img_gpufreetarget can delete them.
    if (t.framebuffer && t.colour && t.depth && r_checkframebuffer())
        return 1;
    sys_log("%s", failline);
    return 0;
}

void img_gpubindtarget(const img_gputarget &t)
{
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    glViewport(0, 0, t.width, t.height);
    r_viewport[0] = t.width;
    r_viewport[1] = t.height;
    // A zero height falls back to an aspect of 1 rather than dividing by zero.
    r_aspect = t.height > 0 ? (float)t.width / (float)t.height : 1.0f;
}

void img_gpufreetarget(img_gputarget &t)
{
    // The framebuffer is unbound before it is deleted.
    r_unbindframebuffer();
    if (t.framebuffer)
        glDeleteFramebuffers(1, &t.framebuffer);
    if (t.colour)
        glDeleteRenderbuffers(1, &t.colour);
    if (t.depth)
        glDeleteRenderbuffers(1, &t.depth);
    r_checkerror("img_gpufreetarget.deleteframebuf");
    // The handles are zeroed, so a second release skips every delete.
    t = img_gputarget{};
}

int img_gpuupload(const char *name, const image *img, int linear, const char *failformat)
{
    for (const r_textureslot &t : r_textures) {
        // Only live slots count (a nonzero width); a matching name refuses the upload rather than
        // reusing that texture.
        if (t.width && strcmp(t.name, name) == 0) {
            sys_log("img_gpuupload: texture \"%s\" is already in use", name);
            return -1;
        }
    }
    int slot = img_texture(name, img, 1, linear, 1);
    if (slot < 0) {
        // failformat takes four ints: the texture's size, then the image's size.
        sys_error(failformat, img->width, img->height, img->width, img->height);
        return -1;
    }
    const r_textureslot &t = r_textures[slot];
    // A size that differs means img_texture shrank the image to the limit, so the texture is
    // freed.
    if ((int)t.width != img->width || (int)t.height != img->height) {
        sys_error(failformat, (int)t.width, (int)t.height, img->width, img->height);
        r_freetexture(slot);
        return -1;
    }
    // Samples land at level 0's scale; a varying coordinate must not make
    // the GL pick a coarser mipmap level.
    glBindTexture(GL_TEXTURE_2D, t.gltexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    r_checkerror("img_gpuupload.minfilter \"%s\"", name);
    return slot;
}

void img_gpusection(float y0, float y1)
{
    // Four strip vertices make two triangles spanning x from -1 to 1 between y0 and y1.
    r_begin(r_trianglestrip);
    r_vertex(-1.0f, y0, 0.0f);
    r_vertex(1.0f, y0, 0.0f);
    r_vertex(-1.0f, y1, 0.0f);
    r_vertex(1.0f, y1, 0.0f);
    r_end();
    // The section must finish before the next one is drawn.
    glFinish();
}

int img_gpureadback(const img_gputarget &t, float *out, const char *label)
{
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    // An alignment of 1 packs rows of width floats with no padding between them, matching the out
    // buffer's layout.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glReadPixels(0, 0, t.width, t.height, GL_RED, GL_FLOAT, out);
    // r_checkerror gives 0 when no GL error is pending, which maps to 1 here.
    return r_checkerror("%s.readpixels", label) == 0;
}
