// The room a process's memory cgroups leave it (Linux), read from the files
// of a system root: "" for this system's own, a folder holding a tree of the
// same shape otherwise.
#pragma once

#include <cstdint>

// The least room left under the memory limits of the calling process's
// cgroups, version 1 (the "memory" controller's hierarchy) and version 2 alike,
// and of their ancestors up to the root of the mount each is seen through: a
// group's limit less what it uses, where the inactive file cache (reclaimed
// before the group's allocations fail) counts as free. UINT64_MAX when no
// group sets a limit or none can be read. The groups come from
// <root>/proc/self/cgroup, their mounts from <root>/proc/self/mountinfo and
// their files from <root><mount point>/<group>.
uint64_t HOST_Kernel_CgroupMemoryRoom(const char* root);
