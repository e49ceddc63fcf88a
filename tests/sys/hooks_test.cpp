// The hooks sys calls upward through, which start-up sets: each is called
// where sys needs the folder above it, and sys works without it. Each test
// puts back the hooks the test program set, so the others run wired as the
// program runs.
#include "sys/input.h"
#include "sys/mem.h"
#include "sys/thread.h"

#include "testlog.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

int hooks_switches;          // calls of the context hook
std::vector<int> hooks_keys; // keys offered to the text edit

void hooks_counts(char *line, int size)
{
    snprintf(line, (size_t)size, " tables:7");
}

void hooks_switched()
{
    hooks_switches++;
}

int hooks_keydown(int key)
{
    hooks_keys.push_back(key);
    return 1;
}

// No text is being edited: the key is offered and refused.
int hooks_refuse(int key)
{
    hooks_keys.push_back(key);
    return 0;
}

int hooks_editing()
{
    return 1;
}

int hooks_notediting()
{
    return 0;
}

struct hooks_saved {
    void (*counts)(char *, int) = sys_memcounts;
    void (*switched)() = sys_contextswitched;
    input_texthooks text = input_text;
    ~hooks_saved()
    {
        sys_memcounts = counts;
        sys_contextswitched = switched;
        input_text = text;
    }
};

} // namespace

TEST(Hooks, OutOfMemoryLineEndsWithWhatTheHookWrites)
{
    hooks_saved saved;
    struct Case {
        const char *what;
        void (*hook)(char *, int);
        const char *line;
    };
    const Case cases[] = {
        {"set", hooks_counts, "failed to allocate -1073741824 bytes (allocated:512.00mb tables:7)"},
        {"unset", nullptr, "failed to allocate -1073741824 bytes (allocated:512.00mb)"},
    };
    for (const Case &c : cases) {
        sys_memcounts = c.hook;
        testlog_capture cap;
        uint64_t total = sys_memtotal;
        sys_memtotal = 512ull * 1048576; // as if 512 MB were live
        EXPECT_EQ(sys_malloc(-1073741824), nullptr) << c.what;
        sys_memtotal = total;
        EXPECT_TRUE(cap.contains(c.line)) << c.what << "\n" << cap.text();
    }
}

// Without a worker context both switches fail, and the renderer's caches
// must be forgotten all the same: a failed switch may have left either
// context current.
TEST(Hooks, ContextSwitchCallsTheHookBothWays)
{
    hooks_saved saved;
    testlog_capture cap;
    sys_contextswitched = hooks_switched;
    hooks_switches = 0;
    EXPECT_EQ(sys_makecurrent(1), 0);
    EXPECT_EQ(hooks_switches, 1);
    EXPECT_EQ(sys_makecurrent(0), 0);
    EXPECT_EQ(hooks_switches, 2);
    sys_contextswitched = nullptr;
    EXPECT_EQ(sys_makecurrent(1), 0);
    EXPECT_EQ(sys_makecurrent(0), 0);
    EXPECT_EQ(hooks_switches, 2);
}

// A key the edit takes repeats while held, one it refuses does not; the
// wheel repeats only while a text is being edited. Unset, no key is typed
// and nothing repeats.
TEST(Hooks, KeysTypeIntoTheTextEdit)
{
    hooks_saved saved;
    const int a = input_keycode(SDL_SCANCODE_A);
    struct Case {
        const char *what;
        input_texthooks hooks;
        std::vector<int> typed;
        int keyrepeat, wheelrepeat;
    };
    const Case cases[] = {
        {"set, editing", {hooks_keydown, hooks_editing}, {a}, a, key_wheelup},
        {"set, nothing edited", {hooks_refuse, hooks_notediting}, {a}, -1, -1},
        {"unset", {nullptr, nullptr}, {}, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        input_text = c.hooks;
        hooks_keys.clear();
        input_init();
        input_press(a);
        EXPECT_EQ(hooks_keys, c.typed);
        EXPECT_EQ(input_repeatkey, c.keyrepeat);
        input_release(a);
        input_init();
        input_mousewheel(1);
        EXPECT_EQ(input_repeatkey, c.wheelrepeat);
        input_wheelrelease();
        input_init();
    }
}
