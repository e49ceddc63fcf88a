// Test helper for the texture table's tests: an emptied table at a size
// limit the test sets, the images a test keeps, and every slot freed after
// it; and what GL reports of a slot's texture.
#pragma once
#include "img/image.h"
#include "render/glcontext.h"
#include "render/texture.h"

#include <cstdint>
#include <vector>

class Textures : public GlTest {
protected:
    int savedlimit = 0;
    std::vector<image *> images;

    void SetUp() override
    {
        GlTest::SetUp();
        r_defaultstate();
        r_cleartextures();
        savedlimit = gl_maxtexturesize;
        gl_maxtexturesize = 16384;
    }
    void TearDown() override
    {
        r_bindtexture(-1, 0);
        for (int slot = 0; slot < r_maxtextures; slot++)
            r_freetexture(slot);
        for (image *img : images)
            img_free(img);
        gl_maxtexturesize = savedlimit;
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }
    image *field(const char *name, int w, int h, const std::vector<float> &values)
    {
        images.push_back(img_alloc(name, w, h, 4, values.data()));
        return images.back();
    }
    image *colour(const char *name, int w, int h, int bpp, const std::vector<uint8_t> &bytes)
    {
        images.push_back(img_alloc(name, w, h, bpp, bytes.data()));
        return images.back();
    }
    static int inuse()
    {
        int n = 0;
        for (const r_textureslot &t : r_textures)
            n += t.width != 0;
        return n;
    }
};

static inline GLint texture_level0(int slot, GLenum what)
{
    glBindTexture(GL_TEXTURE_2D, r_textures[slot].gltexture);
    GLint value = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, what, &value);
    return value;
}

static inline GLint texture_parameter(int slot, GLenum what)
{
    glBindTexture(GL_TEXTURE_2D, r_textures[slot].gltexture);
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, what, &value);
    return value;
}
