// The processors this process may run on. A program started under an
// affinity mask or a container's CPU set sees every processor of the
// machine online but runs on a few; sizing the worker pool by the machine
// put several workers on each allowed processor, where they took turns with
// the frame loop (frames of over 100 ms while a backup's workers ran on two
// of eight processors).
#pragma once

// The count of processors in the process's affinity mask; the count online
// when the mask cannot be read; never below 1.
int plat_cpucount();

// The count of processors online on the machine, never below 1.
int plat_cpusonline();
