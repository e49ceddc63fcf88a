// The platform's two ties to the program above it: where its log lines go
// and which window owns a message box. The platform includes nothing of the
// program's own, so both are hooks that start-up sets first thing; until
// then a line goes to stderr and a box has no owner.
#pragma once
#include <cstdarg>

struct SDL_Window;

using plat_loghook = void (*)(const char *format, va_list args);
using plat_ownerhook = SDL_Window *(*)();

// Each returns the hook it replaces. Null puts the lines back on stderr, or
// leaves boxes without an owner.
plat_loghook plat_setloghook(plat_loghook hook);
plat_ownerhook plat_setownerhook(plat_ownerhook hook);

// One line, through the log hook: the caller's text, no newline.
void plat_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The window a message box belongs to; null when there is none yet.
SDL_Window *plat_ownerwindow();
