// The vector builds of the loops that take every pixel: each is compiled
// plain (the x86-64 base), for 256-bit units (AVX2) and for 512-bit ones
// (AVX-512F), and one choice, made once for the whole run, says which runs.
// KERFMILL_VECTOR_BUILD (plain, 256 or 512) forces a build, so that the
// tests run the builds a user's processor takes on a machine that has a
// wider one; a build the processor cannot run is refused with a log line.
#pragma once

#include <atomic>

enum sys_vecunit { sys_vecplain, sys_vec256, sys_vec512 };

extern std::atomic<int> sys_vecpicked; // -1 until the first sys_vecbuild

// The widest build this processor and its system run.
sys_vecunit sys_vecmost();
// The build the run takes when forced is KERFMILL_VECTOR_BUILD's value (null
// when unset) on a processor that runs up to most; a value that names no
// build, or one past most, is logged and most runs.
sys_vecunit sys_vecchoose(const char *forced, sys_vecunit most);
const char *sys_vecname(sys_vecunit unit);
// Chooses the build, logs it and keeps it (see sys_vecbuild).
sys_vecunit sys_vecpick();

// The build every dispatch takes: chosen on the first call, the same after,
// whichever thread asks.
inline sys_vecunit sys_vecbuild()
{
    const int unit = sys_vecpicked.load(std::memory_order_relaxed);
    return unit >= 0 ? (sys_vecunit)unit : sys_vecpick();
}

// Defines the function name(params) and its three builds, whose body, the
// function body that follows the macro, is a template on its build, named
// sys_build (for the code that differs by build, as with intrinsics of its
// own). ret may start with static. flatten takes every call the body makes
// into each build, so all of it is compiled for that build's unit; no
// build has fused multiply-adds (GCC enables none with these targets), so
// all three give the same floats.
#define SYS_VECBUILDS(ret, name, params, args)                                                                 \
    template <sys_vecunit> ret name##_body params;                                                              \
    __attribute__((flatten, target("avx512f"))) ret name##_512 params { return name##_body<sys_vec512> args; }  \
    __attribute__((flatten, target("avx2"))) ret name##_256 params { return name##_body<sys_vec256> args; }     \
    __attribute__((flatten)) ret name##_plain params { return name##_body<sys_vecplain> args; }                 \
    ret name params                                                                                             \
    {                                                                                                           \
        switch (sys_vecbuild()) {                                                                               \
        case sys_vec512:                                                                                        \
            return name##_512 args;                                                                             \
        case sys_vec256:                                                                                        \
            return name##_256 args;                                                                             \
        default:                                                                                                \
            return name##_plain args;                                                                           \
        }                                                                                                       \
    }                                                                                                           \
    template <sys_vecunit sys_build> ret name##_body params
