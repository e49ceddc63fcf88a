// The platform threads' boundary (see guard.h): the hook start-up sets, and
// the catch used until it does.
#include "platform/guard.h"

#include "platform/report.h"

#include <exception>

int (*plat_threadguard)(const char *name, void (*body)(void *), void *argument) = nullptr;

int plat_guarded(const char *name, void (*body)(void *), void *argument)
{
    if (int (*guard)(const char *, void (*)(void *), void *) = plat_threadguard)
        return guard(name, body, argument);
    try {
        body(argument);
        return 1;
    } catch (const std::exception &e) {
        plat_log("plat_guarded: thread \"%s\" failed: %s", name, e.what());
    } catch (...) {
        plat_log("plat_guarded: thread \"%s\" failed: an exception of no known kind", name);
    }
    return 0;
}
