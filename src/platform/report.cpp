// The log and owner-window hooks. Atomic, as a line may be logged on any
// thread; they are set before any thread but the first exists.
#include "platform/report.h"

#include <atomic>
#include <cstdio>

static std::atomic<plat_loghook> report_loghook{nullptr};
static std::atomic<plat_ownerhook> report_ownerhook{nullptr};

plat_loghook plat_setloghook(plat_loghook hook)
{
    return report_loghook.exchange(hook);
}

plat_ownerhook plat_setownerhook(plat_ownerhook hook)
{
    return report_ownerhook.exchange(hook);
}

void plat_log(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    if (plat_loghook hook = report_loghook.load())
        hook(format, args);
    else {
        // No log to take the line: a person starting the program from a
        // terminal still sees why something failed.
        fputs("kerfmill: ", stderr);
        vfprintf(stderr, format, args);
        fputc('\n', stderr);
    }
    va_end(args);
}

SDL_Window *plat_ownerwindow()
{
    plat_ownerhook hook = report_ownerhook.load();
    return hook ? hook() : nullptr;
}
