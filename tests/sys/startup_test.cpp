// Start-up failures: a platform that cannot start still ends in an ordered
// shutdown with exit code 0 and says why in the log.
#include "runprogram.h"

TEST_F(Startup, FailedPlatformStillShutsDownCleanly)
{
    struct Case {
        std::vector<std::string> env;
        const char *reason;
    };
    // Without a display SDL would take its offscreen driver unasked, and
    // the program ran unseen (its first error box crashed it, before the
    // GL it draws the held window with was there).
    const Case cases[] = {
        {{"SDL_VIDEODRIVER=no-such-driver"}, "SDL init failed: "},
        {{"SDL_VIDEODRIVER=dummy"}, "[ ERROR ] Failed to create temporary"},
        {{"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"}, "[ ERROR ] No display was found"},
    };
    for (const Case &c : cases) {
        std::filesystem::remove_all(home / "data");
        std::vector<std::string> env = c.env;
        env.push_back("KERFMILL_MSGBOX_ANSWERS=ok");
        ASSERT_EQ(startup_run(home, env), 0) << c.env[0];
        std::string log = startup_log(home);
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_EQ(log.find(" LOOP "), std::string::npos) << log;
        EXPECT_NE(log.find(" ------------------------------------------ DONE"), std::string::npos) << log;
        EXPECT_NE(log.find("returning to OS..."), std::string::npos) << log;
    }
}
