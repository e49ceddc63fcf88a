// Processor counts through the affinity mask and sysconf.
#include "platform/cpus.h"

#include <sched.h>
#include <unistd.h>

int plat_cpusonline()
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (int)n : 1;
}

int plat_cpucount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return plat_cpusonline();
    int n = CPU_COUNT(&set);
    return n > 0 ? n : plat_cpusonline();
}
