// The one choice of vector build (sys/clones.h): what the processor runs,
// narrowed by KERFMILL_VECTOR_BUILD, read at the first dispatch and kept.
// Not in a static constructor: the log it writes is not open before main.
#include "sys/clones.h"

#include "sys/log.h"

#include <cstdlib>
#include <cstring>

std::atomic<int> sys_vecpicked{-1};

static const char *const sys_vecvalues[] = {"plain", "256", "512"};

const char *sys_vecname(sys_vecunit unit)
{
    static const char *const names[] = {"plain", "256-bit", "512-bit"};
    return names[unit];
}

// The 256-bit build is compiled for AVX2, which with GCC brings SSE4.2 and
// POPCNT along; the 512-bit one for AVX-512F, which brings AVX2 too. A unit
// whose registers the system does not save counts as absent.
sys_vecunit sys_vecmost()
{
    __builtin_cpu_init();
    const bool has256 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    if (has256 && __builtin_cpu_supports("avx512f"))
        return sys_vec512;
    return has256 ? sys_vec256 : sys_vecplain;
}

sys_vecunit sys_vecchoose(const char *forced, sys_vecunit most)
{
    if (!forced || !*forced)
        return most;
    for (int unit = sys_vecplain; unit <= sys_vec512; unit++) {
        if (strcmp(forced, sys_vecvalues[unit]) != 0)
            continue;
        if (unit <= most)
            return (sys_vecunit)unit;
        sys_log("sys_vecchoose: KERFMILL_VECTOR_BUILD=%s asks for the %s build, which this processor cannot run: "
                "the %s build runs",
                forced, sys_vecname((sys_vecunit)unit), sys_vecname(most));
        return most;
    }
    sys_log("sys_vecchoose: KERFMILL_VECTOR_BUILD=%s is not plain, 256 or 512: the %s build runs", forced,
            sys_vecname(most));
    return most;
}

sys_vecunit sys_vecpick()
{
    // Once, whichever thread comes first; the others wait for it here.
    static const sys_vecunit unit = [] {
        const sys_vecunit most = sys_vecmost();
        const char *forced = getenv("KERFMILL_VECTOR_BUILD");
        const sys_vecunit chosen = sys_vecchoose(forced, most);
        sys_log("vector build: %s%s%s", sys_vecname(chosen), forced ? ", KERFMILL_VECTOR_BUILD=" : "",
                forced ? forced : "");
        return chosen;
    }();
    sys_vecpicked.store(unit, std::memory_order_relaxed);
    return unit;
}
