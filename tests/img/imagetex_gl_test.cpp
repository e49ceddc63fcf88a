// Textures of images on a real context: shrinking to the size limit, upload
// formats read back, refusals, filters and wrapping, reuse by name, and a
// part of a texture replaced by an image.
#include "img/imagetex.h"

#include "render/texturefixture.h"
#include "testlog.h"

#include <string>
#include <vector>

// Adds nothing to Textures, so each test below runs on the GL context and state that fixture sets
// up.
class ImageTextures : public Textures {};

TEST_F(ImageTextures, ImagesOverTheLimitAreHalvedUntilBothSidesFit)
{
    struct Case {
        int width, height, limit;
        int expectwidth, expectheight;
    };
    // Sides are halved together until both fit: 5000x3000 under 4096 needs one halving to
    // 2500x1500, while 130x20 under 64 gives 65x10, still over, then 32x5 with integer halving;
    // 64x64 at a limit of 64 stays as it is.
    const Case cases[] = {
        {5000, 3000, 4096, 2500, 1500},
        {64, 64, 64, 64, 64},
        {130, 20, 64, 32, 5}, // halved twice: 65 is still over
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // The limit img_texture compares against is set per case, so each case sees its own limit.
        gl_maxtexturesize = c.limit;
        image *img = field("big", c.width, c.height, std::vector<float>((size_t)c.width * c.height, 0.25f));
        ASSERT_NE(img, nullptr);
        // Counted before the upload so that a shrunk copy made inside img_texture and not freed
        // would show up as a rise in img_count.
        int live = img_count;
        testlog_capture log;
        // The third argument asks for a scalar field; with linear 0 and clamp 1 after it.
        int slot = img_texture(nullptr, img, 1, 0, 1);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(r_textures[slot].width, (uint32_t)c.expectwidth);
        EXPECT_EQ(r_textures[slot].height, (uint32_t)c.expectheight);
        EXPECT_EQ(texture_level0(slot, GL_TEXTURE_WIDTH), c.expectwidth);
        EXPECT_EQ(texture_level0(slot, GL_TEXTURE_HEIGHT), c.expectheight);
        std::string line = "img_texture: downscaled " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                           " to " + std::to_string(c.expectwidth) + "x" + std::to_string(c.expectheight) +
                           " (maxtexsize:" + std::to_string(c.limit) + ")";
        // The downscale line is expected only when the width exceeds the limit; in these cases the
        // width alone decides, and 64 at a limit of 64 gives no line.
        EXPECT_EQ(log.contains(line), c.width > c.limit);
        EXPECT_EQ(img_count, live); // the shrunk copy is gone again
        std::vector<float> back((size_t)c.expectwidth * c.expectheight);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, back.data());
        // Halving a field that is 0.25 everywhere keeps 0.25 exactly, so the first and last texels
        // can be compared with equality.
        EXPECT_EQ(back.front(), 0.25f);
        EXPECT_EQ(back.back(), 0.25f);
        r_freetexture(slot);
        img_free(img);
        // img was freed by hand just above, so it is taken off images, which the fixture keeps.
        images.pop_back();
    }
}

TEST_F(ImageTextures, ScalarFieldUploadsAsOneFloatChannelThatReadsBackEqual)
{
    const std::vector<float> values = {-3.5f, 0.0f, 1e-7f, 0.333333f, 1.0f, 2.75f, 1e6f,
                                       0.5f,  -0.0f, 7.125f, 0.1f, 0.9f,  123.456f, -1e-3f,
                                       4.0f,  5.0f, 6.0f,   7.0f, 8.0f,  9.0f,     10.0f};
    image *img = field("heights", 7, 3, values);
    int slot = img_texture("heights", img, 1);
    ASSERT_GE(slot, 0);
    // A scalar field records format 1, one float channel; called with three arguments the slot
    // still records clamp 1.
    EXPECT_EQ(r_textures[slot].format, 1u);
    EXPECT_EQ(r_textures[slot].clamp, 1u);
    EXPECT_STREQ(r_textures[slot].name, "heights");
    EXPECT_EQ(texture_level0(slot, GL_TEXTURE_INTERNAL_FORMAT), GL_R32F);
    std::vector<float> back(values.size());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, back.data());
    // R32F keeps each float as uploaded, so the whole vector must match, from 1e-7 to 1e6; -0.0f
    // compares equal to 0.0f, so the sign of zero is not checked.
    EXPECT_EQ(back, values);
}

TEST_F(ImageTextures, ColourImagesUploadByTheirBytesPerPixel)
{
    struct Case {
        int bpp;
        GLint internal;
        GLenum data;
    };
    const Case cases[] = {
        {1, GL_R8, GL_RED},
        {2, GL_RG8, GL_RG},
        {3, GL_RGB8, GL_RGB},
        {4, GL_RGBA8, GL_RGBA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bpp);
        // 3 x 2 pixels: rows of odd byte length need the alignment of 1.
        std::vector<uint8_t> bytes((size_t)3 * 2 * c.bpp);
        // The bytes step by 37 and wrap at 256, so neighbouring bytes differ and a swapped or
        // shifted channel would not read back equal.
        for (size_t i = 0; i < bytes.size(); i++)
            bytes[i] = (uint8_t)(i * 37 + 11);
        image *img = colour("rgb", 3, 2, c.bpp, bytes);
        int slot = img_texture(nullptr, img, 0, 1, 0);
        ASSERT_GE(slot, 0);
        // The recorded format is the bytes per pixel, 1 to 4, each mapped to the internal format
        // in its case.
        EXPECT_EQ(r_textures[slot].format, (uint32_t)c.bpp);
        EXPECT_EQ(texture_level0(slot, GL_TEXTURE_INTERNAL_FORMAT), c.internal);
        std::vector<uint8_t> back(bytes.size());
        glGetTexImage(GL_TEXTURE_2D, 0, c.data, GL_UNSIGNED_BYTE, back.data());
        EXPECT_EQ(back, bytes);
    }
}

TEST_F(ImageTextures, RefusesImagesThatCannotBeTextures)
{
    // 12 bytes per pixel, as three floats would take, has no matching texture format.
    image *normals = colour("normals", 2, 2, 12, std::vector<uint8_t>(48));
    image *bytes = colour("bytes", 2, 2, 3, std::vector<uint8_t>(12));
    testlog_capture log;
    EXPECT_EQ(img_texture("n", normals, 0, 0, 0), -1);
    EXPECT_TRUE(log.contains("img_texture: \"normals\" has 12 bytes per pixel, no texture format"));
    EXPECT_EQ(img_texture("b", bytes, 1), -1); // not a scalar field
    EXPECT_EQ(img_texture("none", nullptr, 0, 0, 0), -1);
    // None of the refused calls may leave a slot taken.
    EXPECT_EQ(inuse(), 0);
}

TEST_F(ImageTextures, FiltersAndWrappingFollowTheFlags)
{
    struct Case {
        int linear, clamp;
        GLint mag, min, wrap;
    };
    // Both flag settings use a mipmapped minifying filter: linear gives LINEAR_MIPMAP_LINEAR,
    // nearest gives NEAREST_MIPMAP_LINEAR; clamp picks CLAMP_TO_EDGE over REPEAT on both axes.
    const Case cases[] = {
        {1, 1, GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR, GL_CLAMP_TO_EDGE},
        {0, 0, GL_NEAREST, GL_NEAREST_MIPMAP_LINEAR, GL_REPEAT},
    };
    image *img = colour("px", 4, 4, 4, std::vector<uint8_t>(64, 200));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.linear);
        int slot = img_texture(nullptr, img, 0, c.linear, c.clamp);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(r_textures[slot].clamp, (uint32_t)c.clamp);
        EXPECT_EQ(texture_parameter(slot, GL_TEXTURE_MAG_FILTER), c.mag);
        EXPECT_EQ(texture_parameter(slot, GL_TEXTURE_MIN_FILTER), c.min);
        EXPECT_EQ(texture_parameter(slot, GL_TEXTURE_WRAP_S), c.wrap);
        EXPECT_EQ(texture_parameter(slot, GL_TEXTURE_WRAP_T), c.wrap);
    }
}

TEST_F(ImageTextures, NamedTexturesAreReusedUntilFreed)
{
    image *a = colour("a", 2, 2, 1, {1, 2, 3, 4});
    image *b = colour("b", 2, 2, 1, {9, 9, 9, 9});
    int first = img_texture("shared", a, 0, 0, 0);
    ASSERT_GE(first, 0);
    {
        testlog_capture log;
        // A name already in use returns that slot even for a different image, and b's pixels are
        // not uploaded.
        EXPECT_EQ(img_texture("shared", b, 0, 0, 0), first);
        EXPECT_TRUE(log.contains("returning existing texture[" + std::to_string(first) + "] = \"shared\""));
    }
    EXPECT_EQ(inuse(), 1);
    uint8_t back[4];
    glBindTexture(GL_TEXTURE_2D, r_textures[first].gltexture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, back);
    EXPECT_EQ(back[0], 1); // nothing was uploaded over it

    // Unnamed textures never match one another.
    int u1 = img_texture(nullptr, a, 0, 0, 0);
    int u2 = img_texture(nullptr, a, 0, 0, 0);
    EXPECT_NE(u1, u2);
    // An unnamed texture records an empty name, which no named request matches.
    EXPECT_STREQ(r_textures[u1].name, "");

    // A freed slot keeps its name but no longer answers to it.
    r_freetexture(first);
    EXPECT_STREQ(r_textures[first].name, "shared");
    // A width of 0 marks the slot free; the lookup by name must skip it, so the next request
    // uploads b and reads back 9.
    EXPECT_EQ(r_textures[first].width, 0u);
    testlog_capture log;
    int again = img_texture("shared", b, 0, 0, 0);
    ASSERT_GE(again, 0);
    EXPECT_FALSE(log.contains("returning existing texture"));
    glBindTexture(GL_TEXTURE_2D, r_textures[again].gltexture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, back);
    EXPECT_EQ(back[0], 9);
}

// A part replaced at (x, y) reads back in place and nothing else moves; a
// part that leaves the texture, another format or a free slot is refused
// and the texture kept.
TEST_F(ImageTextures, SubImageReplacesOnlyItsPart)
{
    std::vector<float> values(8 * 5);
    for (size_t k = 0; k < values.size(); k++)
        values[k] = (float)k;
    // Each pixel holds its own index, so any texel moved or overwritten by mistake shows up.
    int slot = img_texture("simulation_depth", field("depth", 8, 5, values), 1);
    ASSERT_GE(slot, 0);
    image *part = field("depth.dr", 3, 2, {-1, -2, -3, -4, -5, -6});
    // The 3x2 part goes at x 4, y 2 and the call returns 1 on success.
    ASSERT_EQ(r_subtexture(slot, part, 4, 2, 1), 1);
    std::vector<float> want = values;
    // The part covers rows 2 and 3, columns 4 to 6: its first value -1 lands at index 2 * 8 + 4 =
    // 20.
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++)
            want[(size_t)(2 + y) * 8 + 4 + x] = ((const float *)part->pixels)[y * 3 + x];
    std::vector<float> back(values.size());
    glBindTexture(GL_TEXTURE_2D, r_textures[slot].gltexture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, back.data());
    EXPECT_EQ(back, want);

    testlog_capture log;
    image *bytes = colour("rgb", 2, 2, 3, std::vector<uint8_t>(12, 9));
    struct Case {
        const char *what;
        int slot;
        const image *img;
        int x, y;
    };
    // Past the right edge is 6 + 3 = 9 columns of 8; past the top is 4 + 2 = 6 rows of 5; bytes
    // into a float texture is another format.
    const Case cases[] = {
        {"past the right edge", slot, part, 6, 0},
        {"past the top", slot, part, 0, 4},
        {"negative", slot, part, -1, 0},
        {"bytes into floats", slot, bytes, 0, 0},
        {"free slot", r_maxtextures - 1, part, 0, 0},
        {"no slot", -1, part, 0, 0},
        {"no image", slot, nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(r_subtexture(c.slot, c.img, c.x, c.y, 1), 0);
    }
    // At least one refusal is logged; the later read shows none of them changed the texture.
    EXPECT_TRUE(log.contains("r_subtexture:"));
    glBindTexture(GL_TEXTURE_2D, r_textures[slot].gltexture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, back.data());
    EXPECT_EQ(back, want);
}
