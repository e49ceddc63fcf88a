// The choice of vector build: what KERFMILL_VECTOR_BUILD may force on a
// processor of each width, and that a run forced by it takes that build.
#include "sys/clones.h"

#include "testlog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

TEST(VectorBuild, ForcedBuildsWithinTheProcessorRunAndOthersAreRefused)
{
    struct Case {
        const char *forced;
        sys_vecunit most, runs;
        const char *logged; // null: nothing
    };
    const Case cases[] = {
        {nullptr, sys_vec512, sys_vec512, nullptr},
        {"", sys_vec256, sys_vec256, nullptr},
        {"plain", sys_vec512, sys_vecplain, nullptr},
        {"256", sys_vec512, sys_vec256, nullptr},
        {"512", sys_vec512, sys_vec512, nullptr},
        {"256", sys_vec256, sys_vec256, nullptr},
        {"plain", sys_vecplain, sys_vecplain, nullptr},
        {"512", sys_vec256, sys_vec256,
         "sys_vecchoose: KERFMILL_VECTOR_BUILD=512 asks for the 512-bit build, which this processor cannot run: the "
         "256-bit build runs"},
        {"256", sys_vecplain, sys_vecplain,
         "sys_vecchoose: KERFMILL_VECTOR_BUILD=256 asks for the 256-bit build, which this processor cannot run: the "
         "plain build runs"},
        {"avx2", sys_vec512, sys_vec512,
         "sys_vecchoose: KERFMILL_VECTOR_BUILD=avx2 is not plain, 256 or 512: the 512-bit build runs"},
        {"256 ", sys_vec512, sys_vec512,
         "sys_vecchoose: KERFMILL_VECTOR_BUILD=256  is not plain, 256 or 512: the 512-bit build runs"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.forced ? c.forced : "(unset)") << " on " << sys_vecname(c.most));
        testlog_capture log;
        EXPECT_EQ(sys_vecchoose(c.forced, c.most), c.runs);
        if (c.logged)
            EXPECT_EQ(log.count(c.logged), 1) << log.text();
        else
            EXPECT_EQ(log.text(), "");
    }
}

// Run by the test command with KERFMILL_VECTOR_BUILD set as well: the
// dispatch then takes the build it names, where the processor has its unit.
TEST(VectorBuild, TheRunTakesTheBuildTheVariableNames)
{
    const sys_vecunit most = sys_vecmost();
    const char *forced = getenv("KERFMILL_VECTOR_BUILD");
    sys_vecunit want = most;
    if (forced && strcmp(forced, "plain") == 0)
        want = sys_vecplain;
    else if (forced && strcmp(forced, "256") == 0 && most > sys_vec256)
        want = sys_vec256;
    EXPECT_EQ(sys_vecbuild(), want) << (forced ? forced : "(unset)");
}

} // namespace
