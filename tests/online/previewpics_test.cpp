// Hostile pictures as the content library's previews: the same files that
// the image loader refuses (tests/img/picfixtures.h), and a progressive JPEG
// of 10,000 empty scans at the largest preview side, each refused by the
// preview reader within a second of CPU and 300 MB, in a forked copy so that
// a crash or a hang fails its row.
#include "online/conlib.h"
#include "img/image.h"

#include "img/picfixtures.h"
#include "testchild.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

double previewpics_cpu()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long previewpics_peakkb()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace

TEST(PreviewPictures, HostilePreviewsAreRefusedWithinBounds)
{
    std::vector<picfix::hostile> cases = picfix::hostiles();
    cases.push_back({"4096^2 JPEG of 10,000 empty scans", ".jpg", picfix::jpegscans(conlib_previewmaxside, 10000),
                     "its scan 2 at byte 32920 holds 0 bytes, fewer than the 16 its 262144 blocks need"});
    for (const picfix::hostile &c : cases) {
        const std::string reply = c.bytes + std::string("Name\0Description\0", 17);
        testlog_capture log;
        // 0 refused in bounds, 10 made a preview, 11 over a second of CPU,
        // 12 over 300 MB (clear of 1, a sanitizer's report).
        const int outcome = testchild_fork(
            [&] {
                const double cpu = previewpics_cpu();
                const long peak = previewpics_peakkb();
                image *preview = nullptr;
                const char *name = nullptr, *description = nullptr;
                const int made = conlib_readpreview((const uint8_t *)reply.data(), (int32_t)reply.size(),
                                                    (uint32_t)c.bytes.size(), 0, &preview, &name, &description);
                img_free(preview);
                if (previewpics_cpu() - cpu > 1.0)
                    return 11;
                if (previewpics_peakkb() - peak > 300 * 1024)
                    return 12;
                return made ? 10 : 0;
            },
            60.0);
        EXPECT_EQ(outcome, 0) << c.what;
        EXPECT_TRUE(log.contains("conlib_readpreview") || log.contains("sys_loadimagemem")) << c.what;
    }
}
