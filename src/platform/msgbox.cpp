// Message boxes through SDL_ShowMessageBox, else through zenity, or answered
// by the test seam. SDL's X11 box needs the server's core fonts and never
// wraps its text, so every text is wrapped here first: a box then fits a
// 1024 x 768 screen whichever of the two draws it. With a waiter set, the
// box opens on a helper thread while the caller keeps its window drawn:
// SDL's X11 box opens a display connection of its own and needs nothing of
// the thread that asks.
#include "platform/msgbox.h"

#include "platform/guard.h"
#include "platform/report.h"
#include "platform/seam.h"
#include "platform/shell.h"

#include <SDL.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// How long the caller's thread waits at a time before it looks again
// whether the box was answered.
static constexpr int msgbox_tickms = 20;

static std::atomic<const plat_boxwaiter *> msgbox_waiter{nullptr};
// How long a box asked to close by the end of the program may take to go.
static constexpr int msgbox_closems = 2000;

void plat_setboxwaiter(const plat_boxwaiter *waiter)
{
    msgbox_waiter.store(waiter);
}

const plat_boxwaiter *plat_getboxwaiter()
{
    return msgbox_waiter.load();
}

static int msgbox_seamanswer(const char *caption, const char *text, int *answer)
{
    char word[32];
    if (!plat_seamnext("KERFMILL_MSGBOX_ANSWERS", ',', word, sizeof(word)))
        return 0;
    *answer = strcmp(word, "ok") == 0 || strcmp(word, "yes") == 0;
    plat_log("msgbox seam: \"%s\" \"%s\" = %s", caption, text, word);
    return 1;
}

// Characters, not bytes: a UTF-8 sequence counts once.
static int msgbox_chars(const std::string &s)
{
    int n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

// Bytes of the first n characters of s.
static size_t msgbox_prefix(const std::string &s, int n)
{
    size_t at = 0;
    for (int i = 0; i < n && at < s.size(); i++) {
        at++;
        while (at < s.size() && ((unsigned char)s[at] & 0xC0) == 0x80)
            at++;
    }
    return at;
}

// One line of the text (no '\n' in it) as lines of at most width characters.
// The blanks at a break are dropped; a paragraph's indentation is kept.
static void msgbox_wrapline(const std::string &line, int width, std::string *out)
{
    std::string cur;
    int used = 0;
    bool hasword = false, broken = false;
    auto flush = [&] {
        *out += cur + "\n";
        cur.clear();
        used = 0;
        hasword = false;
        broken = true;
    };
    for (size_t at = 0; at < line.size();) {
        size_t start = line.find_first_not_of(' ', at);
        if (start == std::string::npos)
            break; // trailing blanks show nothing
        size_t end = std::min(line.find(' ', start), line.size());
        std::string gap = broken && !hasword ? "" : line.substr(at, start - at);
        std::string word = line.substr(start, end - start);
        at = end;
        int g = msgbox_chars(gap), w = msgbox_chars(word);
        if (hasword && used + g + w > width) {
            flush();
            gap.clear();
            g = 0;
        }
        // A word longer than a line (a path, an address) is cut, or the box
        // would be as wide as the word.
        while (used + g + w > width) {
            int room = width - used - g;
            if (room <= 0) {
                gap.clear();
                g = 0;
                room = width - used;
            }
            size_t cut = msgbox_prefix(word, room);
            cur += gap + word.substr(0, cut);
            flush();
            word.erase(0, cut);
            w = msgbox_chars(word);
            gap.clear();
            g = 0;
        }
        cur += gap + word;
        used += g + w;
        hasword = true;
    }
    *out += cur;
}

std::string plat_wraptext(const char *text, int width)
{
    std::string out;
    if (!text)
        return out;
    if (width < 1)
        width = 1;
    for (const char *line = text;;) {
        const char *end = strchr(line, '\n');
        if (!end)
            end = line + strlen(line);
        msgbox_wrapline(std::string(line, end), width, &out);
        if (!*end)
            return out;
        out += '\n';
        line = end + 1;
    }
}

// How each icon kind is shown: SDL's flag (SDL has no question icon), the
// zenity dialog of an OK-only box and the icon of a question box.
struct msgbox_iconkind {
    int icon;
    Uint32 sdlflag;
    const char *zenitykind, *zenityicon;
};
static const msgbox_iconkind msgbox_icons[] = {
    {3, SDL_MESSAGEBOX_INFORMATION, "--info", "dialog-information"},
    {4, SDL_MESSAGEBOX_WARNING, "--warning", "dialog-warning"},
    {5, SDL_MESSAGEBOX_INFORMATION, "--info", "dialog-question"},
    {6, SDL_MESSAGEBOX_ERROR, "--error", "dialog-error"},
};

static const msgbox_iconkind &msgbox_icon(int icon)
{
    for (const msgbox_iconkind &k : msgbox_icons)
        if (k.icon == icon)
            return k;
    return msgbox_icons[0];
}

std::vector<std::string> plat_msgboxargs(const char *caption, const char *text, int buttons, int icon,
                                         int defbutton)
{
    const msgbox_iconkind &kind = msgbox_icon(icon);
    std::vector<std::string> args = {"zenity"};
    // zenity's own labels follow the desktop's language; the program's
    // questions name their buttons in English, so the labels are given.
    if (buttons == 1 || buttons == 2) {
        args.push_back("--question");
        args.push_back(buttons == 2 ? "--ok-label=Yes" : "--ok-label=OK");
        args.push_back(buttons == 2 ? "--cancel-label=No" : "--cancel-label=Cancel");
        if (defbutton == 1)
            args.push_back("--default-cancel");
        args.push_back(std::string("--icon-name=") + kind.zenityicon);
    } else {
        args.push_back(kind.zenitykind);
        args.push_back("--ok-label=OK");
    }
    args.push_back(std::string("--title=") + (caption ? caption : ""));
    args.push_back(std::string("--text=") + (text ? text : ""));
    // The text is wrapped already, and "<" or "&" in it are plain characters.
    args.push_back("--no-wrap");
    args.push_back("--no-markup");
    return args;
}

int plat_zenitybox(const char *caption, const char *text, int buttons, int icon, int defbutton, int *answer,
                   std::string *why)
{
    std::string out;
    int status = plat_runcapture(plat_msgboxargs(caption, text, buttons, icon, defbutton), &out, 1);
    // Exit status 1 is both a refusal and GTK failing to reach the display;
    // only the second says so on stderr.
    if (status == 0 || (status == 1 && out.find("cannot open display") == std::string::npos)) {
        *answer = status == 0;
        return 1;
    }
    if (status < 0)
        *why = "zenity could not be run";
    else if (status == 1)
        *why = "zenity cannot open the display";
    else
        *why = "zenity failed with status " + std::to_string(status);
    return 0;
}

// SDL's box: 1 with *answer set, or 0 when SDL cannot show one (its reason
// in *why).
static int msgbox_sdl(const char *caption, const char *text, int buttons, int icon, int defbutton, int *answer,
                      std::string *why)
{
    // Button ids: 1 means OK/Yes, 0 means Cancel/No; closing the box gives -1.
    SDL_MessageBoxButtonData set[2];
    int count = 1;
    if (buttons == 2) {
        set[0] = {0, 1, "Yes"};
        set[1] = {0, 0, "No"};
        count = 2;
    } else if (buttons == 1) {
        set[0] = {0, 1, "OK"};
        set[1] = {0, 0, "Cancel"};
        count = 2;
    } else {
        set[0] = {0, 1, "OK"};
    }
    // A default beyond the buttons shown falls back to the first. Escape is
    // always Cancel or No, whichever button Return picks.
    int def = defbutton >= 0 && defbutton < count ? defbutton : 0;
    set[def].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    if (count == 2)
        set[1].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;

    SDL_MessageBoxData box = {};
    box.flags = msgbox_icon(icon).sdlflag | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    box.window = plat_ownerwindow(); // owned by the main window once there is one
    box.title = caption;
    box.message = text;
    box.numbuttons = count;
    box.buttons = set;
    int hit = -1;
    if (SDL_ShowMessageBox(&box, &hit) < 0) {
        *why = SDL_GetError();
        return 0;
    }
    *answer = hit == 1;
    return 1;
}

// The box through SDL, else zenity, else only a line on stderr: its answer.
static int msgbox_show(const char *caption, const char *text, int buttons, int icon, int defbutton,
                       const std::atomic<int> *closing = nullptr)
{
    int answer = 0;
    std::string wrapped = plat_wraptext(text);
    std::string sdlwhy, zenitywhy;
    if (msgbox_sdl(caption, wrapped.c_str(), buttons, icon, defbutton, &answer, &sdlwhy))
        return answer;
    // A box closed because the program ends is not shown again another way.
    if (closing && closing->load())
        return 0;
    plat_log("plat_messagebox: SDL shows no box (%s), trying zenity", sdlwhy.c_str());
    if (plat_zenitybox(caption, wrapped.c_str(), buttons, icon, defbutton, &answer, &zenitywhy))
        return answer;
    // Nobody saw the question: say so where a person starting the program
    // from a terminal will look, as well as in the log.
    plat_log("plat_messagebox: no box could be shown for \"%s\" (SDL: %s; %s), taken as refused", caption,
             sdlwhy.c_str(), zenitywhy.c_str());
    fprintf(stderr, "kerfmill: no message box could be shown for \"%s\" (SDL: %s; %s), taken as refused:\n%s\n",
            caption ? caption : "", sdlwhy.c_str(), zenitywhy.c_str(), text ? text : "");
    return 0;
}

// One box for the helper thread: the question, then its answer and the
// flag that says so, set last. Shared with the waiter, which may stop
// waiting before the helper ends: the helper then keeps what it reads.
struct msgbox_request {
    std::string caption, text;
    int buttons, icon, defbutton;
    int answer;
    std::atomic<int> done;
    std::atomic<int> closing; // the program ends: the box goes unanswered
};

static int msgbox_helper(void *data)
{
    auto *held = (std::shared_ptr<msgbox_request> *)data;
    std::shared_ptr<msgbox_request> r = *held;
    delete held;
    // A box that threw is answered as one closed: Cancel or No.
    r->answer = 0;
    plat_guarded("msgbox", [](void *p) {
        msgbox_request &q = *(msgbox_request *)p;
        q.answer = msgbox_show(q.caption.c_str(), q.text.c_str(), q.buttons, q.icon, q.defbutton, &q.closing);
    }, r.get());
    r->done.store(1, std::memory_order_release);
    return 0;
}

// Ends the processes that show a box for us, with what they started: SDL's
// X11 box is drawn by a fork of this program (which, like us, does not end
// at a termination signal), and zenity is a child of ours or of SDL's.
static void msgbox_endhelpers()
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    self[n > 0 ? n : 0] = 0;
    struct proc {
        long pid, ppid;
        bool helper;
    };
    std::vector<proc> procs;
    DIR *folder = opendir("/proc");
    if (!folder)
        return;
    while (dirent *e = readdir(folder)) {
        char *end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end)
            continue;
        char path[64], line[512], exe[4096];
        snprintf(path, sizeof(path), "/proc/%ld/stat", pid);
        FILE *f = fopen(path, "r");
        if (!f)
            continue;
        const char *got = fgets(line, sizeof(line), f);
        fclose(f);
        // pid (name) state ppid: the name may hold blanks and brackets.
        const char *open = got ? strchr(line, '(') : nullptr, *close = got ? strrchr(line, ')') : nullptr;
        long ppid = 0;
        if (!open || !close || sscanf(close + 1, " %*c %ld", &ppid) != 1)
            continue;
        snprintf(path, sizeof(path), "/proc/%ld/exe", pid);
        ssize_t m = readlink(path, exe, sizeof(exe) - 1);
        exe[m > 0 ? m : 0] = 0;
        bool zenity = std::string(open + 1, close) == "zenity";
        procs.push_back({pid, ppid, zenity || (n > 0 && strcmp(exe, self) == 0)});
    }
    closedir(folder);
    std::vector<long> ending = {};
    for (const proc &p : procs)
        if (p.ppid == getpid() && p.helper)
            ending.push_back(p.pid);
    for (size_t i = 0; i < ending.size(); i++)
        for (const proc &p : procs)
            if (p.ppid == ending[i])
                ending.push_back(p.pid);
    for (long pid : ending) {
        plat_log("plat_messagebox: ending the box's process %ld", pid);
        kill((pid_t)pid, SIGKILL);
    }
}

// The box on a helper thread while the waiter keeps the caller's window:
// 1 with *answer set, or 0 when no helper thread could be started (the
// waiter has then ended its wait and the caller shows the box itself).
// The wait ends with the answer: the box is modal, and a quit asked for
// meanwhile is the waiter's to keep for afterwards. Only the end of the
// program (a termination signal) ends it sooner: the box is closed
// unanswered, which counts as Cancel or No. An SDL thread, not a bare one:
// SDL frees what it keeps per thread (its error text) only for its own.
static int msgbox_helped(const plat_boxwaiter &waiter, const std::shared_ptr<msgbox_request> &r, int *answer)
{
    auto *held = new std::shared_ptr<msgbox_request>(r);
    SDL_Thread *helper = SDL_CreateThread(msgbox_helper, "msgbox", held);
    if (!helper) {
        delete held;
        plat_log("plat_messagebox: no helper thread (%s), the window waits unredrawn", SDL_GetError());
        waiter.end();
        return 0;
    }
    bool ending = false;
    while (!r->done.load(std::memory_order_acquire) && !ending)
        ending = waiter.tick(msgbox_tickms) != 0;
    if (ending) {
        plat_log("plat_messagebox: \"%s\" closed unanswered: the program is asked to end", r->caption.c_str());
        r->closing.store(1);
        // The box's process may not be started yet: it is looked for again
        // until the helper has given up its box.
        for (int ms = 0; ms < msgbox_closems && !r->done.load(std::memory_order_acquire); ms += msgbox_tickms) {
            msgbox_endhelpers();
            SDL_Delay(msgbox_tickms);
        }
    }
    if (r->done.load(std::memory_order_acquire))
        SDL_WaitThread(helper, nullptr);
    else
        SDL_DetachThread(helper);
    waiter.end();
    *answer = ending ? 0 : r->answer;
    return 1;
}

int plat_messagebox(const char *caption, const char *text, int buttons, int icon, int defbutton)
{
    int answer = 0;
    if (msgbox_seamanswer(caption, text, &answer))
        return answer;
    const plat_boxwaiter *waiter = msgbox_waiter.load();
    if (waiter && waiter->begin()) {
        auto r = std::make_shared<msgbox_request>();
        r->caption = caption ? caption : "";
        r->text = text ? text : "";
        r->buttons = buttons, r->icon = icon, r->defbutton = defbutton, r->answer = 0;
        r->done.store(0);
        r->closing.store(0);
        if (msgbox_helped(*waiter, r, &answer))
            return answer;
    }
    return msgbox_show(caption, text, buttons, icon, defbutton);
}
