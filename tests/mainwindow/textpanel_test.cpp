// Text-layer editing in the real main window (headless harness, a font list
// of fixture records, jobs recorded instead of run): the Edit Text switch,
// the font list's rows and jumps, the on-demand icon cache, the Character
// Map's regeneration and insertions, and when the map closes itself; keys
// typed while a job reads the text, the edit's end after them, and Escape
// over the dialogs above the edit.
#include "app/init.h"
#include "gui/textedit/textedit.h"
#include "mainwindow/layerspanel.h"
#include "mainwindow/textpanel.h"
#include "shellscene.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "testconfig.h"
#include "testlog.h"
#include "text/fontcache.h"
#include "text/sysfont.h"
#include "text/text.h"
#include "view/layerfollow.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

struct queuedjob {
    std::string name;
    intptr_t argument;
};
std::vector<queuedjob> jobs;
int recordjob(const char *name, void (*)(void *), void *argument)
{
    jobs.push_back({name, (intptr_t)argument});
    return (int)jobs.size() - 1;
}

class TextPanel : public ShellScene {
protected:
    sys_fontrecord *savedlist = nullptr;
    int32_t *savedorder = nullptr;
    int32_t savedcount = 0, saveddefault = -1, savedletter[26] = {};
    std::vector<sys_fontrecord> records;
    std::vector<int32_t> order;
    std::vector<std::string> names;
    std::vector<uint8_t> savedcfg;
    int layer = -1;
    void (*savedinput)(char *, int32_t, uint32_t, void (*)()) = nullptr;

    void SetUp() override
    {
        ShellScene::SetUp();
        savedinput = project_textinput;
        input_capslock = 0;
        savedcfg = testconfig_bytes();
        savedlist = sys_fontlist, savedorder = sys_fontorder, savedcount = sys_fontcount;
        saveddefault = sys_fontdefault;
        memcpy(savedletter, sys_fontletter, sizeof(savedletter));
        mainwindow_panels[panel_canvas] = layerspanel_draw;
        textpanel_queuejob = recordjob;
        jobs.clear();
        textpanel_state = textpanel_staterecord{};
        font_initcache();
        fonts(7);
        layer = textlayer("Kerf", 0);
        project.layers[layer].groups = 1;
        selectlayer(layer);
        frame();
    }
    void TearDown() override
    {
        if (savedcfg.size() != (size_t)cfg_size) { // the base's SetUp tears down first
            ShellScene::TearDown();
            return;
        }
        gui_setdialog(0);
        project_release(owner_compose);
        app_textkeys();
        project_textinput = savedinput;
        text_editstate.string = nullptr;
        project_textlayeredit = -1;
        project_textending = 0;
        textpanel_queuejob = sys_threadjob;
        font_initcache();
        sys_fontlist = savedlist, sys_fontorder = savedorder, sys_fontcount = savedcount;
        sys_fontdefault = saveddefault;
        memcpy(sys_fontletter, savedletter, sizeof(savedletter));
        cfg_setbytes(0, savedcfg.data(), cfg_size);
        savedcfg.clear();
        ShellScene::TearDown();
    }
    // n named fonts beginning with A, C or M (never B), alphabetical, every
    // record's cache id 0 as a new record has it.
    void fonts(int n)
    {
        static const char first[3] = {'A', 'C', 'M'};
        records.assign((size_t)n, sys_fontrecord{});
        names.assign((size_t)n, std::string());
        order.assign((size_t)std::max(n, 1), 0);
        for (int i = 0; i < n; i++) {
            char name[32];
            snprintf(name, sizeof(name), "%c Face %05d", first[i * 3 / std::max(n, 1)], i);
            names[i] = name;
            records[i].name = names[i].data();
            records[i].path = names[i].data();
            order[i] = i;
        }
        sys_fontlist = records.data();
        sys_fontorder = order.data();
        sys_fontcount = n;
        for (int &l : sys_fontletter)
            l = -1;
        for (int i = n - 1; i >= 0; i--)
            sys_fontletter[names[i][0] - 'A'] = i;
        sys_fontdefault = n > 0 ? 0 : -1;
    }
    // A frame of the program's loop: the pass, then the keys that waited.
    static void frame()
    {
        sys_framecount++;
        harness_frame();
        app_textkeys();
    }
    static int click(const char *name)
    {
        EXPECT_TRUE(harness_present(name)) << name;
        const rec_element *e = harness_find(name);
        if (!e)
            return 0;
        harness_move((int)(e->rect.x + e->rect.w / 2), (int)(e->rect.y + e->rect.h / 2));
        frame();
        harness_press();
        frame();
        harness_release();
        frame();
        e = harness_find(name);
        return e ? e->result : 0;
    }
    static bool drawnprefix(const std::string &prefix)
    {
        for (const rec_text &t : harness_rec.texts)
            if (t.text.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    int jobcount(const char *name, intptr_t argument = -1) const
    {
        int n = 0;
        for (const queuedjob &j : jobs)
            n += j.name == name && (argument < 0 || j.argument == argument);
        return n;
    }
    // Text editing on, with the Character Map already made for the chosen
    // font and size, so that opening it regenerates nothing.
    void editing()
    {
        ASSERT_EQ(click("textlayer_edit_enable"), 1);
        ASSERT_NE(project_textlayeredit, -1);
        font_charmap.font = project_textfont;
        font_charmap.size = cfg_getf(cfg_charmapsize);
        for (int32_t &t : font_charmap.textures)
            t = font_noglyph;
    }
    const char *edited() const { return text_objects[project_textlayeredit].text; }
    // Text editing on with the keyboard in the layer's text, as the
    // program's start-up joins the project to the toolkit.
    void typing()
    {
        project_textinput = app_textlayeredit;
        editing();
        ASSERT_EQ(text_editstate.string, edited());
    }
    // Types the text as fast hands do, several keys between two frames,
    // capitals with Shift held.
    static void type(const std::string &text, int perframe = 5)
    {
        int n = 0;
        for (const char c : text) {
            const bool upper = c >= 'A' && c <= 'Z';
            const int k = c == ' '                ? 50
                          : c == '.'              ? k_point
                          : c >= '0' && c <= '9'  ? digit(c)
                          : upper                 ? c - 'A' + 1
                                                  : letter(c);
            if (upper)
                harness_press(key_shift);
            harness_press(k);
            harness_release(k);
            if (upper)
                harness_release(key_shift);
            if (++n % perframe == 0)
                frame();
        }
    }
    // The view's part of a frame, where the layer selection changes hands;
    // no text render outlives the test.
    static void follow()
    {
        sys_quit = 1;
        view_layerfollow();
        sys_quit = 0;
    }
};

TEST_F(TextPanel, SwitchShowsTheStateOfTheLayer)
{
    struct Case {
        const char *what;
        int32_t fontdefault;
        uint32_t flags, groups;
        int32_t dialog;
        const char *element; // null: drawn as a label only
        const char *text;
    } const cases[] = {
        {"fonts still indexed", -1, 0, 1, 0, nullptr, "Edit Text: Caching... "},
        {"ready", 0, 0, 1, 0, "textlayer_edit_enable", "Edit Text: Enable"},
        {"hidden", 0, layer_hidden, 1, 0, nullptr, "Edit Text: Enable"},
        {"outside the group", 0, 0, 2, 0, nullptr, "Edit Text: Enable"},
        {"trace dialog open", 0, 0, 1, 17, nullptr, "Edit Text: Enable"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sys_fontdefault = c.fontdefault;
        project.layers[layer].flags = c.flags;
        project.layers[layer].groups = c.groups;
        gui_dialogid = c.dialog;
        gui_dialoglayer = layer;
        frame();
        EXPECT_EQ(harness_present("textlayer_edit_enable"), c.element != nullptr);
        EXPECT_TRUE(drawnprefix(c.text));
    }
    gui_dialogid = 0;
    project.layers[layer].flags = 0;
    project.layers[layer].groups = 1;
    sys_fontdefault = 0;
    frame();
    ASSERT_EQ(click("textlayer_edit_enable"), 1);
    EXPECT_EQ(status(), "text-editing mode enabled");
    frame();
    EXPECT_TRUE(harness_present("textlayer_edit_disable"));
    EXPECT_TRUE(harness_present("text_done"));
    ASSERT_EQ(click("text_done"), 1);
    EXPECT_EQ(project_textlayeredit, -1);
    EXPECT_EQ(status(), "text-editing mode disabled");
}

TEST_F(TextPanel, ListGeometry)
{
    struct Case {
        float height;
        int32_t count;
        int32_t visible, range, first, last; // at scroll 1
    } const cases[] = {
        {40, 0, 0, 0, 0, -1},       {40, 1, 0, 0, 0, 0},    {40, 7, 0, 6, 6, 6},
        {40, 2000, 0, 1999, 1999, 1999},                     {56, 0, 0, 0, 0, -1},
        {56, 1, 0, 0, 0, 0},        {56, 7, 0, 6, 6, 6},    {56, 2000, 0, 1999, 1999, 1999},
        {400, 0, 6, 0, 0, -1},      {400, 1, 6, 0, 0, 0},   {400, 7, 6, 0, 0, 6},
        {400, 2000, 6, 1993, 1993, 1999},
    };
    for (const Case &c : cases) {
        const textpanel_rowrange r = textpanel_rows(c.height, c.count, 1.0f);
        EXPECT_EQ(r.visible, c.visible) << c.height << " " << c.count;
        EXPECT_EQ(r.range, c.range) << c.height << " " << c.count;
        EXPECT_EQ(r.first, c.first) << c.height << " " << c.count;
        EXPECT_EQ(r.last, c.last) << c.height << " " << c.count;
    }
    EXPECT_EQ(textpanel_rows(400, 2000, NAN).first, 0) << "a damaged position shows the top";
}

TEST_F(TextPanel, LetterJumps)
{
    editing();
    frame();
    EXPECT_FALSE(harness_present("text_jump_B")) << "a letter without fonts is a label";
    EXPECT_TRUE(harness_present("text_jump_C"));
    // All seven fonts fit: the jump has no range to divide by.
    click("text_jump_M");
    EXPECT_EQ(textpanel_state.scroll, 0.0f);
    EXPECT_TRUE(harness_present("text_font6"));

    fonts(2000);
    frame();
    click("text_jump_loaded");
    EXPECT_EQ(textpanel_state.scroll, 1.0f);
    frame();
    EXPECT_TRUE(harness_present("text_font1999"));
    click("text_jump_C");
    EXPECT_GT(textpanel_state.scroll, 0.0f);
    EXPECT_LT(textpanel_state.scroll, 1.0f);
    frame();
    const std::string first = "text_font" + std::to_string(sys_fontletter['C' - 'A']);
    EXPECT_TRUE(harness_present(first)) << first;
    click("text_jump_top");
    EXPECT_EQ(textpanel_state.scroll, 0.0f);
}

TEST_F(TextPanel, RowsClaimOnceAndDrawReadyIcons)
{
    testlog_capture log;
    editing();
    frame();
    frame();
    frame();
    for (int f = 0; f < 7; f++) {
        EXPECT_EQ(jobcount("cachesystemfont", f), 1) << f;
        EXPECT_EQ(log.count("font[" + std::to_string(f) + "].cacheid = "), 1) << f;
        EXPECT_EQ(log.count("font[" + std::to_string(f) + "].cacheid:0 != id:"), 1) << f;
    }
    // The jobs' result: every entry cached with an icon.
    for (int f = 0; f < 7; f++) {
        const int e = font_entry(f);
        ASSERT_GE(e, 0);
        font_cacheslot[e].flags = font_cached;
        font_cacheslot[e].icon = 900 + f;
        font_cacheslot[e].iconwidth = 80;
        font_cacheslot[e].iconheight = 20;
    }
    frame();
    int icons = 0;
    for (const rec_image &i : harness_rec.images)
        icons += i.texture >= 900 && i.texture < 907;
    EXPECT_EQ(icons, 7);
    // Drawn this frame: no other font takes them, even with nothing else free.
    for (int e = 0; e < font_cacheentries; e++)
        if (font_cacheslot[e].lastframe != (int64_t)sys_framecount)
            font_cacheslot[e].flags = font_busy;
    EXPECT_EQ(font_claimentry(6), -1);
}

TEST_F(TextPanel, FullCacheLogsAndRetries)
{
    for (font_cacherecord &c : font_cacheslot)
        c.flags = font_busy;
    editing();
    testlog_capture log;
    frame();
    EXPECT_GE(log.count("!!! cachesystemfont: overflow! font[0]"), 1);
    EXPECT_EQ(jobcount("cachesystemfont"), 0);
    for (font_cacherecord &c : font_cacheslot)
        c.flags = 0;
    frame();
    frame();
    EXPECT_EQ(jobcount("cachesystemfont", 0), 1);
    EXPECT_EQ(jobcount("cachesystemfont"), 7);
}

TEST_F(TextPanel, DamagedFontRecords)
{
    // A failed file, and a record whose cache id names the entry of another.
    records[2].name = nullptr;
    records[2].path = (char *)"/fonts/broken.ttf";
    editing();
    frame();
    const int served = font_entry(0);
    ASSERT_GE(served, 0);
    records[3].cacheid = font_cacheslot[served].id;
    testlog_capture log;
    frame();
    EXPECT_TRUE(log.contains("font[3].cacheid:" + std::to_string(font_cacheslot[served].id) + " != id:"));
    EXPECT_EQ(jobcount("cachesystemfont", 3), 2);
    EXPECT_EQ(jobcount("cachesystemfont", 2), 0) << "a failed font is never cached";
    EXPECT_TRUE(drawn("font[2]: load error"));
    click("text_font2");
    ASSERT_EQ(harness_rec.boxes.size(), 1u);
    EXPECT_EQ(harness_rec.boxes[0], "Font Load Failed|Failed to load: /fonts/broken.ttf|0|4");

    fonts(0);
    frame();
    EXPECT_TRUE(harness_present("text_done")) << "an empty list still draws the panel";
}

TEST_F(TextPanel, RegenerationOnlyForANewFontOrSize)
{
    struct Case {
        const char *what;
        int32_t mapfont;
        float mapsize, cfgsize;
        int32_t chosen;
        int regenerate;
    } const cases[] = {
        {"same font and size", 1, 64, 64, 1, 0},
        {"new size", 1, 64, 72, 1, 1},
        {"new font", 1, 64, 64, 2, 1},
        {"never made", -1, 0, 64, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        font_charmap.font = c.mapfont;
        font_charmap.size = c.mapsize;
        cfg_setf(cfg_charmapsize, c.cfgsize);
        textpanel_state.regenerate = 0;
        textpanel_choosefont(c.chosen);
        EXPECT_EQ(textpanel_state.regenerate, c.regenerate);
    }
    // Opening with a stale map: the job waits for the one running.
    editing();
    cfg_setf(cfg_charmapsize, 80.0f);
    font_charmap.generating = 1;
    frame();
    click("text_charmap");
    EXPECT_EQ(gui_dialogid, 25);
    EXPECT_EQ(textpanel_state.regenerate, 1);
    frame();
    EXPECT_EQ(jobcount("gencharmap"), 0);
    font_charmap.generating = 0;
    frame();
    frame();
    EXPECT_EQ(jobcount("gencharmap"), 1);
    EXPECT_EQ(font_charmap.size, 80.0f);
    EXPECT_EQ(font_charmap.font, project_textfont);
    EXPECT_EQ(font_charmap.generating.load(), 1);
    EXPECT_EQ(font_charmap.textures[33], -1);
    font_charmap.generating = 0;
}

TEST_F(TextPanel, CharacterMapInsertsAtTheCursor)
{
    editing();
    font_charmap.textures['A' - 32] = 700;
    font_charmap.aspects['A' - 32] = 1.5f;
    frame();
    click("text_charmap");
    ASSERT_EQ(gui_dialogid, 25);
    textpanel_state.charmapscroll = 0.5f; // 800 rows of screen show about seven rows of glyphs
    frame();
    ASSERT_EQ(text_editstate.string, edited()) << "the map begins the edit of the layer's text";
    EXPECT_EQ(gui_dialogsize[0], 400.0f + cfg_getf(cfg_charmapsize));
    const std::string before = edited();
    testlog_capture log;
    click("charmap_41");
    EXPECT_TRUE(log.contains("charmapbutton[33] rect:@"));
    EXPECT_EQ(std::string(edited()), before + "A");
    click("charmap_42"); // no glyph for B in this font
    EXPECT_EQ(std::string(edited()), before + "A");
    harness_press(key_ctrl);
    click("charmap_space");
    harness_release(key_ctrl);
    frame();
    EXPECT_EQ(std::string(edited()), before + "A") << "no space while Ctrl is held";
    click("charmap_space");
    EXPECT_EQ(std::string(edited()), before + "A ");
    click("charmap_backspace");
    EXPECT_EQ(std::string(edited()), before + "A");
    text_editstate.string = nullptr;
    click("charmap_41");
    EXPECT_EQ(std::string(edited()), before + "A") << "nothing is inserted without an edit";
}

TEST_F(TextPanel, CharacterMapClosesItself)
{
    struct Case {
        const char *what;
        int change;
    } const cases[] = {{"another mode", 0}, {"another layer", 1}, {"editing ended", 2}};
    const int other = textlayer("Other", 0);
    project.layers[other].groups = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        projectmode = 1;
        selectlayer(layer);
        frame();
        if (project_textlayeredit == -1)
            editing();
        frame();
        click("text_charmap");
        ASSERT_EQ(gui_dialogid, 25);
        frame();
        EXPECT_EQ(gui_dialogid, 25);
        if (c.change == 0)
            projectmode = 2;
        else if (c.change == 1)
            selectlayer(other);
        else
            project_textmode(0);
        frame();
        EXPECT_EQ(gui_dialogid, 0);
    }
}

// A long composition reads the text while 100 keys are typed, five to a
// frame: they wait, and arrive whole, in order and with the case they were
// typed in once it is done. The wait held 64 and refused the next 24, so
// the last 12 came after the first 64; Shift let go before the waiting keys
// went in made every capital small.
TEST_F(TextPanel, KeysTypedDuringAJobArriveWholeAndInOrder)
{
    typing();
    const std::string before = edited();
    std::string typed = "Keys typed Fast while the Canvas composes 6000 by 6000 pixels arrive Whole and in Order. ";
    while (typed.size() < 100)
        typed += (char)('a' + typed.size() % 26);
    ASSERT_EQ(typed.size(), 100u);
    ASSERT_TRUE(project_claim(owner_compose));
    testlog_capture log;
    type(typed);
    frame();
    EXPECT_EQ(std::string(edited()), before) << "nothing typed while the composition reads the text";
    project_release(owner_compose);
    frame();
    EXPECT_EQ(std::string(edited()), before + typed);
    EXPECT_FALSE(log.contains("refused")) << log.text();
    type("Z", 1);
    EXPECT_EQ(std::string(edited()), before + typed + "Z") << "nothing waits: typed at once";
}

// A burst past what can wait is refused whole, with a message: the keys
// held go with it, and so does every key typed until the job ends. Keys
// typed after it go in as usual.
TEST_F(TextPanel, ABurstTooLongToWaitIsRefusedWhole)
{
    typing();
    const std::string before = edited();
    ASSERT_TRUE(project_claim(owner_compose));
    testlog_capture log;
    std::string burst;
    for (int i = 0; i < 4100; i++)
        burst += (char)('a' + i % 26);
    type(burst, 50);
    frame();
    EXPECT_TRUE(log.contains("text_keydown: more than 4096 keys typed while work runs: none of them is typed"))
        << log.text();
    EXPECT_EQ(status(), "...busy: try again when the composition is done");
    project_release(owner_compose);
    frame();
    EXPECT_EQ(std::string(edited()), before) << "no part of the burst";
    EXPECT_TRUE(log.contains("app_textkeys: 4100 keys typed while work ran were refused, none typed")) << log.text();
    type("ok", 1);
    EXPECT_EQ(std::string(edited()), before + "ok");
}

// A text-layer holds 1,023 characters: the keys typed past them say so on
// the status line, typed at once or after waiting for a composition. They
// were dropped without a word.
TEST_F(TextPanel, KeysTypedPastTheTextsEndSaySo)
{
    typing();
    const std::string before = edited();
    const std::string fill(1022 - before.size(), 'k');
    type(fill, 64);
    frame();
    ASSERT_EQ(std::string(edited()), before + fill);
    for (const bool waits : {false, true}) {
        SCOPED_TRACE(waits ? "after a composition" : "at once");
        sys_statustext[0] = 0;
        if (waits)
            ASSERT_TRUE(project_claim(owner_compose));
        type("xyz", 3);
        if (waits) {
            project_release(owner_compose);
            frame();
        }
        EXPECT_EQ(std::string(edited()), before + fill + "x");
        EXPECT_EQ(status(), "...the text is full at 1023 characters: the key was not typed");
        harness_press(k_bksp);
        harness_release(k_bksp);
        frame();
    }
}

// The edit's end comes after the keys typed before it, whichever way it
// is asked for: with the job still running it waits for them (the edit
// on, a key typed after it not the text's); with the job done in the
// frame, they go in first. They were dropped.
TEST_F(TextPanel, TheEditsEndComesAfterTheKeysTypedBeforeIt)
{
    enum way { done, disable, otherlayer };
    struct Case {
        const char *what;
        way end;
        bool jobdone;
    } const cases[] = {
        {"Done Editing, the job running", done, false},
        {"Done Editing, the job done in the frame", done, true},
        {"Edit Text: Disable, the job running", disable, false},
        {"Edit Text: Disable, the job done in the frame", disable, true},
        {"another layer clicked, the job running", otherlayer, false},
        {"another layer clicked, the job done in the frame", otherlayer, true},
    };
    const int other = textlayer("Other", 0);
    project.layers[other].groups = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        selectlayer(layer);
        follow();
        frame();
        typing();
        const int32_t t = project_textlayeredit;
        const std::string before = edited();
        ASSERT_TRUE(project_claim(owner_compose));
        type("abc", 3);
        ASSERT_EQ(std::string(text_objects[t].text), before);
        testlog_capture log;
        // The end asked in the frame the job ends, or while it runs.
        if (c.end == otherlayer) {
            if (c.jobdone)
                project_release(owner_compose);
            gui_selectedlayer = other;
            follow();
        } else {
            const char *button = c.end == done ? "text_done" : "textlayer_edit_disable";
            const rec_element *e = harness_find(button);
            ASSERT_NE(e, nullptr);
            harness_move((int)(e->rect.x + e->rect.w / 2), (int)(e->rect.y + e->rect.h / 2));
            frame();
            harness_press();
            frame();
            if (c.jobdone)
                project_release(owner_compose);
            harness_release();
            harness_frame();
        }
        if (!c.jobdone) {
            EXPECT_EQ(project_textlayeredit, t) << "the edit waits for its keys";
            EXPECT_EQ(std::string(text_objects[t].text), before);
            EXPECT_EQ(project_selectedlayer, layer);
            EXPECT_EQ(status(), "...text-editing mode ends once the typed keys are in");
            type("z", 1);
            frame();
            follow();
            EXPECT_EQ(project_textlayeredit, t) << "and waits on in later frames";
            project_release(owner_compose);
            frame();
            EXPECT_TRUE(log.contains("app_textkeys: 1 keys typed after the text edit's end was asked, not typed"))
                << log.text();
        }
        EXPECT_EQ(std::string(text_objects[t].text), before + "abc");
        EXPECT_EQ(project_textlayeredit, -1);
        char selected[32];
        snprintf(selected, sizeof(selected), "...selected layer #%02d", other);
        EXPECT_EQ(status(), c.end == otherlayer && c.jobdone ? selected : "text-editing mode disabled");
        follow();
        EXPECT_EQ(project_selectedlayer, c.end == otherlayer ? other : layer);
        EXPECT_FALSE(log.contains("dropped")) << log.text();
    }
}

// One Escape closes the topmost thing only. Over the text being edited
// every dialog that can be open above it closes alone, the edit and its
// text as they were; the next Escape ends the edit. Escape ended the edit
// under each dialog, and with it the Character Map, which closes when the
// edit ends, while View Settings stayed open.
TEST_F(TextPanel, EscapeClosesTheDialogAboveTheTextEditAlone)
{
    std::vector<int32_t> closed, shut;
    for (int i = 0; i < dialogs_count; i++) {
        const int32_t number = dialogs_table[i].number;
        SCOPED_TRACE(dialogs_table[i].title);
        projectmode = 1;
        selectlayer(layer);
        frame();
        if (project_textlayeredit == -1)
            typing();
        const int32_t t = project_textlayeredit;
        const std::string before = edited();
        if (number == dialog_charmap)
            click("text_charmap");
        else
            gui_setdialog(number);
        frame();
        frame();
        if (gui_dialogid != number) {
            shut.push_back(number);
            gui_setdialog(dialog_none);
            continue;
        }
        ASSERT_EQ(text_editstate.string, text_objects[t].text);
        harness_press(k_esc);
        frame();
        harness_release(k_esc);
        frame();
        EXPECT_EQ(gui_dialogid, dialog_none) << "the dialog on top closes";
        EXPECT_EQ(project_textlayeredit, t) << "the edit under it stays";
        EXPECT_EQ(text_editstate.string, text_objects[t].text) << "with the keyboard";
        EXPECT_EQ(std::string(text_objects[t].text), before);
        harness_press(k_esc);
        frame();
        harness_release(k_esc);
        frame();
        EXPECT_EQ(project_textlayeredit, -1) << "the next Escape ends the edit";
        EXPECT_EQ(project_selectedlayer, layer) << "and nothing else";
        closed.push_back(number);
    }
    // Those that cannot be open over a text-layer's edit: the tool library
    // and the operation types belong to other modes, a text-layer offers
    // Trace and Along Path(s) only outside its edit, Fit works with no layer
    // selected, the selection's Grow and Feather need raster editing, and
    // Upload Layer a raster- or paths-layer.
    const std::vector<int32_t> never = {dialog_loadtool, dialog_trace, dialog_alongpaths, dialog_optype, dialog_fit,
                                        dialog_grow,     dialog_feather, dialog_upload};
    std::sort(shut.begin(), shut.end());
    EXPECT_EQ(shut, never);
    EXPECT_GE(closed.size(), 10u);
}

} // namespace
