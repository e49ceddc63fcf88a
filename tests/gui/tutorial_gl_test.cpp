// The step image on a real GL context: a step with a picture makes the
// texture "tutstep" at the picture's size, and stepping through a tutorial
// replaces it instead of filling the texture table.
#include "../render/glcontext.h"
#include "goldenimage.h"
#include "testfolder.h"
#include "testlog.h"

#include "gui/tutorial.h"
#include "img/image.h"
#include "sys/thread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace {

// Fixture that runs each test on a GL context with drawing started and the tutorial folder pointed
// at a scratch directory; TearDown ends the tutorial, frees the records and textures, destroys
// img_mutex and restores the folder name "tuts".
class TutorialImage : public GlTest {
protected:
    testfolder dir{"tutorialimage"};
    std::string folder;
    testlog_capture log;

    void SetUp() override
    {
        GlTest::SetUp();
        startdraw();
        sys_holdmutex(&img_mutex);
        folder = dir.path.string();
        tut_folder = folder.c_str();
    }
    void TearDown() override
    {
        tut_stop();
        tut_freerecords();
        tut_folder = "tuts";
        freetextures();
        sys_destroymutex(img_mutex);
        img_mutex = -1;
    }
    // Counts the texture slots whose width is nonzero, which the test treats as slots in use; the
    // step loop compares this with the count taken after the first picture step.
    static int texturesinuse()
    {
        int n = 0;
        for (const r_textureslot &t : r_textures)
            n += t.width != 0;
        return n;
    }
};

TEST_F(TutorialImage, StepImageBecomesTheStepTexture)
{
    rgbimage picture;
    picture.width = 37;
    picture.height = 21;
    picture.rgb.assign(37 * 21 * 3, 200);
    ASSERT_TRUE(golden_writepng(picture, dir.path / "step.png"));
    // Steps alternate between the picture, none and a missing picture.
    std::ofstream(dir.path / "index.txt") << "s.txt";
    std::ofstream script(dir.path / "s.txt");
    script << "\"N\" \"D\" 0\n";
    // Step i shows the picture when i % 3 == 0, no image ("0") when it is 1, and the absent
    // gone.png when it is 2; that last kind produces the load failure checked in the log below.
    for (int i = 0; i < 99; i++)
        script << "\"t\" \"u\" e " << (i % 3 == 0 ? "\"step.png\"" : i % 3 == 1 ? "0" : "\"gone.png\"") << "\n";
    script.close();
    tut_freeall();
    ASSERT_EQ(tut_count, 1);
    ASSERT_EQ(tut_scripts[0].stepcount, 99);
    // Tutorial 0 is set running with its 99 steps directly, without the start dialog.
    tut_current = 0;
    tut_stepcount = 99;

    gui_tutorialstep(0);
    ASSERT_GE(tut_steptexture, 0);
    EXPECT_STREQ(r_textures[tut_steptexture].name, "tutstep");
    EXPECT_EQ(r_textures[tut_steptexture].width, 37u);
    EXPECT_EQ(r_textures[tut_steptexture].height, 21u);
    EXPECT_EQ(tut_stepimagesize[0], 37);
    EXPECT_EQ(tut_stepimagesize[1], 21);
    const int inuse = texturesinuse();

    for (int i = 0; i < 100; i++) {
        gui_tutorialstep(i);
        // Step 99 is held to 98, the last step; 98 % 3 == 2 is a missing picture, so no texture is
        // expected there.
        const int step = i > 98 ? 98 : i;
        EXPECT_EQ(tut_steptexture >= 0, step % 3 == 0) << i;
        // A step without a picture frees the slot, one fewer in use, while each picture step
        // reuses the one "tutstep" slot, so stepping 100 times never grows the table.
        EXPECT_EQ(texturesinuse(), inuse - (step % 3 != 0)) << i;
    }
    EXPECT_TRUE(log.contains("gui_tutorialstep: cannot load the step image"));
    tut_stop();
    EXPECT_EQ(tut_steptexture, -1);
    EXPECT_EQ(texturesinuse(), inuse - 1) << "ending the tutorial frees its picture";
}

} // namespace
