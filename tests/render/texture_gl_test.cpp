// The texture table on a real context: the raw RGB form, overflow and slot
// reuse, binding, and framebuffers whose renderbuffers are drawn into and
// read back. Textures of images are tested in tests/img/imagetex_gl_test.cpp.
#include "img/imagetex.h"
#include "render/texturefixture.h"
#include "render/draw.h"
#include "sys/main.h"
#include "testlog.h"

#include <cstring>
#include <string>
#include <vector>

// A rejected size must take no slot, since inuse() counts every slot whose width is nonzero. The
// 2x2 upload then has to keep format 3 in its slot, clamp-to-edge wrapping, linear magnification
// and the exact bytes it was given.
TEST_F(Textures, RawRgbIsLinearAndClampedAndNeedsASize)
{
    testlog_capture log;
    // The log prints width, then "x", then height, so a 0 by 4 request reads "bad size 0x4".
    EXPECT_EQ(r_texture(0, 4, nullptr), -1);
    EXPECT_TRUE(log.contains("r_texture: bad size 0x4"));
    EXPECT_EQ(inuse(), 0);
    const uint8_t rgb[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    int slot = r_texture(2, 2, rgb);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(r_textures[slot].format, 3u);
    EXPECT_EQ(texture_parameter(slot, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(texture_parameter(slot, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    uint8_t back[12];
    // glGetTexImage reads whatever texture is bound to GL_TEXTURE_2D. texture_parameter above
    // bound this slot's texture, so this read depends on those calls coming first.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, back);
    EXPECT_EQ(memcmp(back, rgb, sizeof(rgb)), 0);
}

TEST_F(Textures, FullTableOverflowsAndAFreedSlotIsTakenAgain)
{
    const uint8_t rgb[3] = {10, 20, 30};
    // In an emptied table each call takes the lowest free slot, so the i-th call gets slot i until
    // all r_maxtextures are in use.
    for (int i = 0; i < r_maxtextures; i++)
        ASSERT_EQ(r_texture(1, 1, rgb), i);
    {
        testlog_capture log;
        EXPECT_EQ(r_texture(1, 1, rgb), -1);
        // A raw texture has no name, so its overflow line quotes an empty name. The image texture
        // below quotes its own.
        EXPECT_TRUE(log.contains("textures overflow!!!! \"\""));
        image *img = colour("late", 1, 1, 3, {1, 2, 3});
        EXPECT_EQ(img_texture("late", img, 0, 1, 1), -1);
        EXPECT_TRUE(log.contains("textures overflow!!!! \"late\""));
    }
    // With the table full, freeing 500 leaves it the only free slot, so the next call must return
    // exactly 500.
    r_freetexture(500);
    EXPECT_EQ(r_texture(1, 1, rgb), 500);

    r_freetexture(-1); // outside the table: nothing
    // r_maxtextures is one past the last slot. Like -1 it frees nothing, so the count stays at the
    // full table.
    r_freetexture(r_maxtextures);
    EXPECT_EQ(inuse(), r_maxtextures);

    // A freed slot's GL name may be handed on to a newer texture; freeing
    // the free slot again must leave that texture alone.
    r_freetexture(600);
    r_textures[600].gltexture = r_textures[601].gltexture;
    r_freetexture(600);
    EXPECT_TRUE(glIsTexture(r_textures[601].gltexture));
}

TEST_F(Textures, BindingSetsTheUnitAndTheBoundSlot)
{
    const uint8_t rgb[3] = {10, 20, 30};
    int slot = r_texture(1, 1, rgb);
    ASSERT_GE(slot, 0);
    // The second argument picks the unit: 1 means GL_TEXTURE1. Without it the unit is 0, as the
    // check after the plain bind shows.
    r_bindtexture(slot, 1);
    GLint active = 0, bound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(active, GL_TEXTURE1);
    EXPECT_EQ((GLuint)bound, r_textures[slot].gltexture);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(r_boundtexture, slot);

    // Unbinding unit 1 clears r_boundtexture and disables GL_TEXTURE_2D, read here while unit 1 is
    // still active.
    r_unbindtexture(1);
    EXPECT_EQ(r_boundtexture, -1);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));

    r_bindtexture(slot);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
    // Slot -1 behaves as an unbind: texturing is disabled and no slot is recorded.
    r_bindtexture(-1);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(r_boundtexture, -1);

    // Another context's bindings are not this one's.
    r_bindtexture(slot);
    r_resetbindings();
    EXPECT_EQ(r_boundtexture, -1);
}

// A framebuffer of one colour renderbuffer and a 24-bit depth buffer.
struct Framebuffer {
    GLuint fbo = 0, colour = 0, depth = 0;
    // The framebuffer is bound before the renderbuffers are made, because
    // r_newframebufferrenderbuffer works on the bound framebuffer. Attachment 2 is the colour
    // buffer and attachment 1 the depth buffer, as the struct's comment uses them.
    Framebuffer(int size, int channels, int type)
    {
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        colour = r_newframebufferrenderbuffer(2, size, size, channels, type);
        depth = r_newframebufferrenderbuffer(1, size, size, 1, 1);
    }
    // The default framebuffer is bound again before this one's renderbuffers and name are deleted.
    ~Framebuffer()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteRenderbuffers(1, &colour);
        glDeleteRenderbuffers(1, &depth);
        glDeleteFramebuffers(1, &fbo);
    }
};

TEST_F(Textures, FramebufferRendersATriangleThatReadsBack)
{
    ASSERT_TRUE(gl_framebuffers);
    struct Case {
        const char *what;
        int channels, type;
    };
    const Case cases[] = {
        {"R32F", 1, 3},   // the image operations' colour buffer
        {"RGBA8", 4, 0},
        {"RGB32F", 3, 3}, // the model depth render's
    };
    // Identity matrices let the vertices at plus and minus 1 land on the viewport's edges.
    r_initdraw();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Framebuffer fb(16, c.channels, c.type);
        ASSERT_NE(fb.colour, 0u);
        ASSERT_EQ(r_checkframebuffer(), 1);
        r_fbo = fb.fbo;
        r_fbosize[0] = 16;
        // The viewport comes from r_fbosize, not from the 16x16 renderbuffer, so it is 16 by 8 and
        // r_aspect is 16/8 = 2.
        r_fbosize[1] = 8;
        r_bindframebuffer();
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[2], 16);
        EXPECT_EQ(viewport[3], 8);
        EXPECT_EQ(r_viewport[0], 16);
        EXPECT_FLOAT_EQ(r_aspect, 2.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // The lower-left half of the viewport.
        r_color(1.0f, 0.0f, 0.0f, 1.0f);
        // The triangle covers the clip-space half where x+y<0. Pixel (2,2) has centre
        // x=2.5/16*2-1=-0.6875 and y=2.5/8*2-1=-0.375, so its sum is negative and it is inside.
        // Pixel (14,6) has x=0.8125 and y=0.625, so it is outside.
        r_begin(r_triangles);
        r_vertex(-1.0f, -1.0f, 0.0f);
        r_vertex(1.0f, -1.0f, 0.0f);
        r_vertex(-1.0f, 1.0f, 0.0f);
        r_end();
        float inside = -1.0f, outside = -1.0f;
        // Red is read back as a float. For RGBA8 a full 255 normalises to exactly 1.0, so the
        // exact comparisons hold for all three formats. The outside pixel keeps the cleared 0.
        glReadPixels(2, 2, 1, 1, GL_RED, GL_FLOAT, &inside);
        glReadPixels(14, 6, 1, 1, GL_RED, GL_FLOAT, &outside);
        EXPECT_EQ(inside, 1.0f);
        EXPECT_EQ(outside, 0.0f);

        r_unbindframebuffer();
        GLint framebuffer = -1;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
        EXPECT_EQ(framebuffer, 0);
        EXPECT_EQ(r_viewport[0], sys_drawable[0]);
        EXPECT_EQ(r_viewport[1], sys_drawable[1]);
    }
    // r_fbo is cleared so that nothing after this test uses the framebuffer name deleted with the
    // last case.
    r_fbo = 0;
}

TEST_F(Textures, IncompleteFramebuffersAndUnknownFormatsAreReported)
{
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    testlog_capture log;
    // A framebuffer with no attachment at all is incomplete and logs that reason.
    EXPECT_EQ(r_checkframebuffer(), 0);
    EXPECT_TRUE(log.contains("framebuffer incomplete missing attachment!"));
    struct Case {
        int attachment, channels, type;
    };
    const Case bad[] = {{0, 1, 2}, {1, 1, 4}, {2, 5, 0}, {2, 1, 6}, {10, 1, 0}, {-1, 1, 0}};
    for (const Case &c : bad)
        EXPECT_EQ(r_newframebufferrenderbuffer(c.attachment, 4, 4, c.channels, c.type), 0u);
    // Each of the six bad combinations returns 0 and logs exactly once, so a case that failed
    // silently or logged twice changes the count.
    EXPECT_EQ(log.count("r_newframebufferrenderbuffer: no storage format"), 6);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
}

