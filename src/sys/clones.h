// Functions built for several vector units, the best the processor has
// picked at load time (target_clones). Clang refuses noinline beside
// target_clones (its clones are never inlined). Under the thread checker
// there is one build: the clones' resolver runs at load time, before the
// checker's runtime is up, and would crash the start.
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define sys_clonesoff 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(sys_clonesoff)
#define sys_clones(...)
#elif defined(__clang__)
#define sys_clones(...) __attribute__((target_clones(__VA_ARGS__)))
#else
#define sys_clones(...) __attribute__((noinline, target_clones(__VA_ARGS__)))
#endif
