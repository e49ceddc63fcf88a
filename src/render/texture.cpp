// Textures and framebuffers. Slots are found from a rotating cursor; every GL
// step is followed by the error check with a label naming the texture. Runs
// on the thread that holds a GL context; nothing here is locked.
#include "render/texture.h"

#include "render/gl.h"
#include "sys/log.h"
#include "sys/main.h"

#include <cstdio>
#include <cstring>
#include <vector>

// A slot is live while its width is nonzero; its name survives freeing, so lookups also test the
// width.
r_textureslot r_textures[r_maxtextures];
// Thread-local because each thread binds textures in its own GL context.
thread_local int r_boundtexture = -1;
uint32_t r_fbo = 0;
int r_fbosize[2];
int r_viewport[2];
float r_aspect = 1.0f;

// Only ever set from a modulo result, so it always indexes the table.
static int texture_cursor = 0; // kept below r_maxtextures

void r_cleartextures()
{
    // Zero widths mark every slot free and the cursor restarts at 0.
    memset(r_textures, 0, sizeof(r_textures));
    texture_cursor = 0;
    r_boundtexture = -1;
}

// The first free slot from the cursor, which moves to it unless it was the
// first one looked at; -1 when all are taken.
int r_newtextureslot(const char *name)
{
    // Walks every slot once from the cursor, wrapping; e.g. cursor 1023 with slot 1023 taken tries
    // 0 next and, if free, moves the cursor there.
    for (int i = 0; i < r_maxtextures; i++) {
        int slot = (texture_cursor + i) % r_maxtextures;
        // Nothing is claimed here; the slot becomes live when a caller writes its width, so two
        // calls with no fill between them give the same slot.
        if (r_textures[slot].width)
            continue;
        if (i)
            texture_cursor = slot;
        return slot;
    }
    sys_log("textures overflow!!!! \"%s\"", name);
    return -1;
}

int r_findtexture(const char *name)
{
    // Freed slots keep their names, so the width test stops a freed texture from being found.
    for (int slot = 0; slot < r_maxtextures; slot++)
        if (r_textures[slot].width && strcmp(r_textures[slot].name, name) == 0)
            return slot;
    return -1;
}

// Upload formats: internal format, data format and data type.
struct texture_format {
    // Passed to glTexImage2D as the internal format; data and type describe the caller's pixel
    // bytes.
    GLint internal;
    GLenum data;
    GLenum type;
};

// Bytes per pixel 0 (depth) to 4, and the float scalar field.
static const texture_format texture_formats[] = {
    {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE},
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE},
    {GL_RG8, GL_RG, GL_UNSIGNED_BYTE},
    {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE},
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
};
// Used in place of the table when scalar is set: one 32-bit float per pixel.
static const texture_format texture_scalarformat = {GL_R32F, GL_RED, GL_FLOAT};

// Creates the slot's GL texture with its filters and wrapping and uploads
// level 0 with mipmaps.
static void texture_upload(r_textureslot &t, int linear, const texture_format &f, const void *pixels)
{
    const char *name = t.name;
    // Each call makes a new GL texture and overwrites the slot's GL name, so it is meant for free
    // slots.
    glGenTextures(1, &t.gltexture);
    glBindTexture(GL_TEXTURE_2D, t.gltexture);
    r_checkerror("r_texture.bindtexture \"%s\"", name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    r_checkerror("r_texture.texparm MAG_FILTER \"%s\"", name);
    // Both min filters sample mipmaps, so the texture is complete only once the smaller levels
    // exist, which the mipmap steps below provide.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR);
    r_checkerror("r_texture.texparm MIN_FILTER \"%s\"", name);
    // Only linear textures get anisotropy, and only when a positive maximum is known.
    if (linear && gl_maxanisotropy > 0.0f)
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, gl_maxanisotropy);
    GLint wrap = t.clamp ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    r_checkerror("r_texture.texparm WRAP_S \"%s\"", name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    r_checkerror("r_texture.texparm WRAP_T \"%s\"", name);
    if (gl_version < 30) {
        // Below GL 3.0 this must be set before glTexImage2D so that the upload itself builds the
        // levels.
        glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
        r_checkerror("r_texture.texparm GEN_MIPMAP \"%s\"", name);
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    r_checkerror("r_texture.pixelstore(pack) \"%s\"", name);
    // Alignment 1 reads rows tightly packed: a 5-pixel RGB row is 15 bytes, where the default of 4
    // would expect 16.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    r_checkerror("r_texture.pixelstore(unpack) \"%s\"", name);
    glTexImage2D(GL_TEXTURE_2D, 0, f.internal, (GLsizei)t.width, (GLsizei)t.height, 0, f.data, f.type, pixels);
    r_checkerror("r_texture.teximage2d \"%s\"", name);
    // From GL 3.0 the levels are built after the upload instead; the pointer test covers a missing
    // entry point.
    if (gl_version >= 30 && glGenerateMipmap) {
        glGenerateMipmap(GL_TEXTURE_2D);
        r_checkerror("r_texture.genmipmap \"%s\"", name);
    }
}

void r_filltexture(int slot, const char *name, int width, int height, int scalar, int bytesperpixel, int linear,
                   int clamp, const void *pixels)
{
    r_textureslot &t = r_textures[slot];
    // Writing the width marks the slot live; the slot is not checked, so it must come from
    // r_newtextureslot.
    t.width = (uint32_t)width;
    t.height = (uint32_t)height;
    t.format = scalar ? 1 : (uint32_t)bytesperpixel;
    t.clamp = clamp ? 1 : 0;
    t.multisample = 0;
    snprintf(t.name, sizeof(t.name), "%s", name ? name : "");
    // bytesperpixel indexes the table directly, so it must be 0 to 4 unless scalar is set.
    texture_upload(t, linear, scalar ? texture_scalarformat : texture_formats[bytesperpixel], pixels);
}

void r_texsubimage(int slot, int x, int y, int width, int height, const void *pixels, int mipmaps)
{
    r_textureslot &t = r_textures[slot];
    // The format recorded at fill picks the data format and type; 1 maps to the float layout.
    const texture_format &f = t.format == 1 ? texture_scalarformat : texture_formats[t.format];
    glBindTexture(GL_TEXTURE_2D, t.gltexture);
    r_checkerror("r_subtexture.bindtexture \"%s\"", t.name);
    // Set on every call, so a part of any width is read tightly packed whatever alignment earlier
    // GL work left.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, f.data, f.type, pixels);
    r_checkerror("r_subtexture.texsubimage2d \"%s\"", t.name);
    // Below GL 3.0 the texture regenerates its own mipmaps (GENERATE_MIPMAP).
    if (mipmaps && gl_version >= 30 && glGenerateMipmap) {
        glGenerateMipmap(GL_TEXTURE_2D);
        r_checkerror("r_subtexture.genmipmap \"%s\"", t.name);
    }
}

int r_texture(int width, int height, const uint8_t *rgb)
{
    if (width < 1 || height < 1) {
        sys_log("r_texture: bad size %dx%d", width, height);
        return -1;
    }
    // The slot is found before anything is written; -1 when the table is full.
    int slot = r_newtextureslot("");
    if (slot < 0)
        return -1;
    r_textureslot &t = r_textures[slot];
    t.width = (uint32_t)width;
    t.height = (uint32_t)height;
    // Three byte channels pick the RGB8 entry, uploaded with linear filters and clamping.
    t.format = 3;
    t.clamp = 1;
    t.multisample = 0;
    t.name[0] = 0;
    texture_upload(t, 1, texture_formats[3], rgb);
    return slot;
}

int r_coveragetexture(int width, int height, const uint8_t *rgb)
{
    if (width < 1 || height < 1) {
        sys_log("r_coveragetexture: bad size %dx%d", width, height);
        return -1;
    }
    // Every byte starts at 255, so the colour is white and only alpha is rewritten. E.g. for 2x1,
    // alpha bytes 3 and 7 come from rgb[0] and rgb[3], the first byte of each pixel.
    const size_t n = (size_t)width * (size_t)height;
    std::vector<uint8_t> rgba(n * 4, 255);
    for (size_t i = 0; i < n; i++)
        rgba[i * 4 + 3] = rgb[i * 3];
    int slot = r_newtextureslot("");
    if (slot < 0)
        return -1;
    // bytesperpixel 4 picks RGBA8, with linear filters and clamping.
    r_filltexture(slot, "", width, height, 0, 4, 1, 1, rgba.data());
    return slot;
}

void r_freetexture(int slot)
{
    // A free slot's GL name may already belong to another texture.
    if (slot < 0 || slot >= r_maxtextures || !r_textures[slot].width)
        return;
    // Width zero is written after the delete, handing the slot back to r_newtextureslot.
    glDeleteTextures(1, &r_textures[slot].gltexture);
    r_textures[slot].gltexture = 0;
    r_textures[slot].width = 0;
}

static void texture_activate(int slot, int unit)
{
    // Without the entry point the unit argument is ignored and the current unit is used.
    if (glActiveTexture) {
        glActiveTexture(GL_TEXTURE0 + unit);
        r_checkerror("r_bindtexture.activetexture (texture:%d unit:%d)", slot, unit);
    }
}

void r_bindtexture(int slot, int unit)
{
    // -1 is accepted and turns texturing off on the unit.
    if (slot < -1 || slot >= r_maxtextures) {
        sys_log("r_bindtexture: no texture slot %d", slot);
        return;
    }
    texture_activate(slot, unit);
    // Recorded before the branch, so turning texturing off also updates the record.
    r_boundtexture = slot;
    if (slot < 0) {
        // Only the enable state changes; the texture last bound on the unit stays bound.
        glDisable(GL_TEXTURE_2D);
        return;
    }
    glEnable(GL_TEXTURE_2D);
    const r_textureslot &t = r_textures[slot];
    // Multisample slots bind to the multisample target instead of the 2D one.
    glBindTexture(t.multisample ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D, t.gltexture);
    r_checkerror("r_bindtexture.bindtexture (texture:%d unit:%d)", slot, unit);
}

void r_unbindtexture(int unit)
{
    texture_activate(-1, unit);
    r_boundtexture = -1;
    // Like r_bindtexture(-1, unit): the texture object itself stays bound.
    glDisable(GL_TEXTURE_2D);
}

// fb_storageformat, fb_dataformat and fb_attachtexture all index by the same attachment number, so
// this order must match theirs.
static const GLenum fb_attachments[] = {
    GL_DEPTH_STENCIL_ATTACHMENT, GL_DEPTH_ATTACHMENT,   GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1,
    GL_COLOR_ATTACHMENT2,        GL_COLOR_ATTACHMENT3,  GL_COLOR_ATTACHMENT4, GL_COLOR_ATTACHMENT5,
    GL_COLOR_ATTACHMENT6,        GL_COLOR_ATTACHMENT7,
};
static const GLenum fb_depthstencil[] = {GL_DEPTH24_STENCIL8, GL_DEPTH32F_STENCIL8};
static const GLenum fb_depth[] = {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT32,
                                  GL_DEPTH_COMPONENT32F};
// By channels - 1, then type.
static const GLenum fb_colour[4][6] = {
    {GL_R8, GL_R16, GL_R16F, GL_R32F, GL_COMPRESSED_RED, GL_COMPRESSED_RED},
    {GL_RG8, GL_RG16, GL_RG16F, GL_RG32F, GL_COMPRESSED_RG, GL_COMPRESSED_RG},
    {GL_RGB8, GL_RGB16, GL_RGB16F, GL_RGB32F, GL_COMPRESSED_RGB, GL_COMPRESSED_RGB},
    {GL_RGBA8, GL_RGBA16, GL_RGBA16F, GL_RGBA32F, GL_COMPRESSED_RGBA, GL_COMPRESSED_RGBA},
};

// The storage format of an attachment, or 0 outside the tables. Every
// colour attachment takes the colour table.
static GLenum fb_storageformat(int attachment, int channels, int type)
{
    // E.g. attachment 4, channels 3, type 2 passes both depth tests and gives fb_colour[2][2], a
    // three-channel 16-bit float format.
    if (attachment == 0)
        return type >= 0 && type < 2 ? fb_depthstencil[type] : 0;
    if (attachment == 1)
        return type >= 0 && type < 4 ? fb_depth[type] : 0;
    // Negative attachments are kept out by the callers, which both test attachment >= 0 first.
    if (attachment < 10 && channels >= 1 && channels <= 4 && type >= 0 && type < 6)
        return fb_colour[channels - 1][type];
    return 0;
}

uint32_t r_newframebufferrenderbuffer(int attachment, int width, int height, int channels, int type)
{
    if (!gl_framebuffers) {
        sys_log("r_newframebufferrenderbuffer: framebuffer objects not available");
        return 0;
    }
    // A format exists only for attachments 0 to 9, so this check also guards the fb_attachments
    // index below.
    GLenum format = attachment >= 0 ? fb_storageformat(attachment, channels, type) : 0;
    if (!format) {
        sys_log("r_newframebufferrenderbuffer: no storage format (attach:%d type:%d channels:%d)", attachment,
                type, channels);
        return 0;
    }
    GLuint buffer = 0;
    glGenRenderbuffers(1, &buffer);
    r_checkerror("r_newframebuffrenderbuff.genrenderbuffs");
    // Attaches to the framebuffer currently bound, so the caller binds it first; the renderbuffer
    // stays bound afterwards.
    glBindRenderbuffer(GL_RENDERBUFFER, buffer);
    r_checkerror("r_newframebuffrenderbuff.bindrenderbuff");
    glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
    r_checkerror("r_newframebuffrenderbuff.renderbuffstorage (attach:%d type:%d %dx%dx%d)", attachment, type,
                 width, height, channels);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, fb_attachments[attachment], GL_RENDERBUFFER, buffer);
    r_checkerror("r_newframebufferrenderbuffer.framebuffrenderbuff");
    // The caller owns the renderbuffer name; 0 means nothing was made.
    return buffer;
}

// The data format and type that go with an attachment's storage; a texture
// made without data still needs a pair the GL accepts.
static void fb_dataformat(int attachment, int channels, int type, GLenum *data, GLenum *datatype)
{
    static const GLenum colourdata[4] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
    // Type 0 goes with the DEPTH24_STENCIL8 storage, type 1 with the 32F one; types outside the
    // tables never reach here.
    if (attachment == 0) {
        *data = GL_DEPTH_STENCIL;
        *datatype = type == 0 ? GL_UNSIGNED_INT_24_8 : GL_FLOAT_32_UNSIGNED_INT_24_8_REV;
    } else if (attachment == 1) {
        *data = GL_DEPTH_COMPONENT;
        *datatype = GL_FLOAT;
    } else {
        *data = colourdata[channels - 1];
        *datatype = type == 0 ? GL_UNSIGNED_BYTE : GL_FLOAT;
    }
}

static void fb_attachtexture(int attachment, GLuint texture)
{
    if (attachment == 0) {
        // The one texture is attached at the depth point and at the stencil point separately.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, texture, 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, texture, 0);
    } else {
        glFramebufferTexture2D(GL_FRAMEBUFFER, fb_attachments[attachment], GL_TEXTURE_2D, texture, 0);
    }
}

int r_newframebuffertexture(const char *name, int attachment, int width, int height, int channels, int type)
{
    if (!gl_framebuffers) {
        sys_log("r_newframebuffertexture: framebuffer objects not available");
        return -1;
    }
    GLenum format = attachment >= 0 ? fb_storageformat(attachment, channels, type) : 0;
    // Checked before a slot is taken, so a bad request leaves the table untouched.
    if (!format || width < 1 || height < 1) {
        sys_log("r_newframebuffertexture: no storage for \"%s\" (attach:%d type:%d %dx%dx%d)", name, attachment,
                type, width, height, channels);
        return -1;
    }
    int slot = r_newtextureslot(name);
    if (slot < 0)
        return -1;
    r_textureslot &t = r_textures[slot];
    snprintf(t.name, sizeof(t.name), "%s", name);
    t.width = (uint32_t)width;
    t.height = (uint32_t)height;
    t.format = (uint32_t)channels;
    t.clamp = 1;
    t.multisample = 0;
    GLenum data, datatype;
    fb_dataformat(attachment, channels, type, &data, &datatype);
    glGenTextures(1, &t.gltexture);
    glBindTexture(GL_TEXTURE_2D, t.gltexture);
    // Linear filtering without mipmaps, so level 0 alone makes the texture complete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, (GLint)format, width, height, 0, data, datatype, nullptr);
    r_checkerror("r_newframebuffertexture.teximage2d (name:%s attach:%d type:%d %dx%dx%d)", name, attachment, type,
                 width, height, channels);
    fb_attachtexture(attachment, t.gltexture);
    r_checkerror("r_newframebuffertexture.framebuffertexture2d (name:%s attach:%d type:%d %dx%dx%d)", name,
                 attachment, type, width, height, channels);
    // A texture left bound while it is drawn into would be read and written at once.
    glBindTexture(GL_TEXTURE_2D, 0);
    // The GL binding changed without r_bindtexture, so its record is reset too.
    r_boundtexture = -1;
    return slot;
}

int r_checkframebuffer()
{
    struct fb_statusline {
        GLenum status;
        const char *line;
    };
    // A status not listed keeps the default line.
    static const fb_statusline lines[] = {
        {GL_FRAMEBUFFER_UNDEFINED, "framebuffer undefined!"},
        {GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT, "framebuffer incomplete attachment!"},
        {GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT, "framebuffer incomplete missing attachment!"},
        {GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER, "framebuffer incomplete drawbuffer!"},
        {GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER, "framebuffer incomplete readbuffer!"},
        {GL_FRAMEBUFFER_UNSUPPORTED, "framebuffer format unsupported!"},
        {GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE, "framebuffer incomplete multisample!"},
        {GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS, "framebuffer incomplete layer targets!"},
    };
    // Returns 0 without any GL call, so callers treat the framebuffer as incomplete.
    if (!gl_framebuffers) {
        sys_log("r_checkframebuffer: framebuffer objects not available");
        return 0;
    }
    // Tests whatever framebuffer is bound at GL_FRAMEBUFFER, so bind and attach before calling.
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE)
        return 1;
    const char *line = "unknown framebuffer status!";
    for (const fb_statusline &l : lines)
        if (l.status == status)
            line = l.line;
    sys_log("%s", line);
    return 0;
}

void r_bindframebufferobject(uint32_t fbo, int width, int height)
{
    if (!gl_framebuffers)
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    r_checkerror("r_bindframebuffer (fbo:%d)", (int)fbo);
    // E.g. 1920x1080 gives r_aspect 1.777...; a zero height gives 1 rather than dividing by zero.
    glViewport(0, 0, width, height);
    r_viewport[0] = width;
    r_viewport[1] = height;
    r_aspect = height > 0 ? (float)width / (float)height : 1.0f;
}

void r_bindframebuffer()
{
    // Uses the size recorded by the framebuffer's owner, so r_fbosize must be set along with
    // r_fbo.
    r_bindframebufferobject(r_fbo, r_fbosize[0], r_fbosize[1]);
}

void r_unbindframebuffer()
{
    // The window size is read from sys_drawable at each call, so a resized window gets the new
    // viewport.
    r_bindframebufferobject(0, sys_drawable[0], sys_drawable[1]);
}
