// The status strip: the memory text's two formats, the blink after a new
// status, the cursor read-out by units and while an element is hot, and
// the strip's cells.
#include "shellscene.h"

#include <regex>

namespace {

// Below 536870912 bytes the memory shows megabytes with one decimal, and from there gigabytes with
// two; the frame rate follows after a slash.
TEST(StatusLine, MemoryShowsMegabytesBelowHalfAGigabyte)
{
    struct Case {
        uint64_t bytes;
        const char *text;
    };
    // 536870911 is one byte short of the switch, so it still shows megabytes, rounded up to 512.0;
    // one byte more gives 0.50GB, and 3221225472 bytes give 3.00GB.
    const Case cases[] = {
        {0, "0.0MB / 60FPS"},
        {536870911, "512.0MB / 60FPS"},
        {536870912, "0.50GB / 60FPS"},
        {3221225472ull, "3.00GB / 60FPS"},
    };
    for (const Case &c : cases) {
        char text[64];
        statusline_memtext(text, (int)sizeof(text), c.bytes, 60);
        EXPECT_STREQ(text, c.text) << c.bytes;
    }
}

TEST(StatusLine, ANewStatusBlinksForEightTenthsOfASecond)
{
    struct Case {
        float elapsed, share;
    };
    // The blink runs in 0.2 s steps: even steps show the full share, odd ones 0.2, so 0.41 s lands
    // in the third step and gives 1.0. From 0.8 s on, and for a negative time, the share is 0.
    const Case cases[] = {
        {0.0f, 1.0f},  {0.19f, 1.0f}, {0.21f, 0.2f}, {0.39f, 0.2f}, {0.41f, 1.0f},
        {0.61f, 0.2f}, {0.79f, 0.2f}, {0.81f, 0.0f}, {5.0f, 0.0f},  {-1.0f, 0.0f},
    };
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(statusline_blink(c.elapsed), c.share) << c.elapsed << " s";
}

TEST(StatusLine, CursorDecimalsFollowTheUnits)
{
    const float point[3] = {1.23456f, -2.5f, 0.0f};
    struct Case {
        int units;
        const char *text;
    };
    // Units 0 rounds to whole numbers and pads each field with a space, units 1 gives three
    // decimals and an inch mark, and units 2 two decimals and mm; the sign is always shown, even
    // on zero.
    const Case cases[] = {
        {0, "X:+1  Y:-2  Z:+0 "},
        {1, "X:+1.235\" Y:-2.500\" Z:+0.000\""},
        {2, "X:+1.23mm Y:-2.50mm Z:+0.00mm"},
    };
    for (const Case &c : cases) {
        char text[128];
        statusline_cursortext(text, (int)sizeof(text), point, c.units);
        EXPECT_STREQ(text, c.text) << "units " << c.units;
    }
}

// The read-outs keep their widths while the status text has room, and in a
// narrow window give up what their own texts do not need, in one share.
TEST(StatusLine, ReadoutsGiveUpTheirSpareRoomToACutStatusText)
{
    struct Case {
        float total, status, need[3];
        float cells[3];
    };
    // At 750 wide the strip needs 630 + 240 = 870, so 120 is short; the spare beyond the needs is
    // 110 + 60 + 70 = 240, so each cell gives up half of its own spare. In the last case the first
    // cell's need is above its 330, so it has no spare and stays at 330.
    const Case cases[] = {
        {1280.0f, 200.0f, {220.0f, 60.0f, 110.0f}, {330.0f, 120.0f, 180.0f}}, // room enough
        {830.0f, 200.0f, {220.0f, 60.0f, 110.0f}, {330.0f, 120.0f, 180.0f}},  // just enough
        {750.0f, 240.0f, {220.0f, 60.0f, 110.0f}, {275.0f, 90.0f, 145.0f}},   // half their spare
        {800.0f, 500.0f, {220.0f, 60.0f, 110.0f}, {220.0f, 60.0f, 110.0f}},   // all of it, still cut
        {1000.0f, 500.0f, {400.0f, 60.0f, 110.0f}, {330.0f, 60.0f, 110.0f}},  // a long read-out never grows
    };
    for (const Case &c : cases) {
        float cells[3];
        statusline_cells(c.total, c.status, c.need, cells);
        for (int i = 0; i < 3; i++)
            EXPECT_FLOAT_EQ(cells[i], c.cells[i]) << c.total << " wide, status " << c.status << ", cell " << i;
    }
}

using StatusStrip = ShellScene;

// Returns the first recorded text that starts with the prefix; an empty prefix matches the first
// text drawn.
const rec_text *findtext(const std::string &prefix)
{
    for (const rec_text &t : harness_rec.texts)
        if (t.text.compare(0, prefix.size(), prefix) == 0)
            return &t;
    return nullptr;
}

TEST_F(StatusStrip, ShowsStatusCursorUnitsAndMemory)
{
    project.units = 2;
    view_cursorpoint[0] = 10.0f, view_cursorpoint[1] = 20.0f, view_cursorpoint[2] = -1.5f;
    sys_status("%s", "hello there");
    harness_move(700, 400); // over the view area
    harness_frame();
    // The status is drawn with one leading space.
    const rec_text *s = findtext(" hello there");
    ASSERT_TRUE(s);
    EXPECT_GT(s->y, 800 - 34) << "in the bottom strip";
    ASSERT_TRUE(findtext("X:+10.00mm Y:+20.00mm Z:-1.50mm"));
    ASSERT_TRUE(findtext("Metric"));
    const rec_text *m = findtext("");
    for (const rec_text &t : harness_rec.texts)
        if (t.text.find("FPS") != std::string::npos)
            m = &t;
    EXPECT_TRUE(std::regex_match(m->text, std::regex("[0-9]+\\.[0-9]MB / [0-9]+FPS"))) << m->text;

    const rec_element *home = harness_find("view_home");
    ASSERT_TRUE(home);
    harness_move((int)(home->rect.x + 5), (int)(home->rect.y + 5));
    // Two frames let the element turn hot before the read-out is checked.
    harness_frames(2);
    EXPECT_TRUE(findtext("X:+0.00mm Y:+0.00mm Z:+0.00mm")) << "zeros while an element is hot";

    view_cursorpoint[0] = view_cursorpoint[1] = view_cursorpoint[2] = INFINITY;
    harness_move(700, 400);
    harness_frames(2);
    EXPECT_TRUE(findtext("X:+0.00mm Y:+0.00mm Z:+0.00mm")) << "zeros with no point under the pointer";
}

TEST_F(StatusStrip, TheNewStatusStartsInTheHighlightColour)
{
    sys_status("%s", "fresh");
    harness_frame();
    const rec_text *t = findtext(" fresh");
    ASSERT_TRUE(t);
    // Only the first three colour channels are compared, each within 1e-5.
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(t->colour[i], gui_hitextcolour[i], 1e-5) << "channel " << i;
}

} // namespace
