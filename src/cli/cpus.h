// SPDX-License-Identifier: MIT
#pragma once
// How many threads the command's default -j may keep busy: the CPUs this
// process may run on, not the machine's. A process pinned with taskset, or
// in a container whose cgroup grants it two CPUs' worth of time, gains
// nothing from a thread per core of the machine, and each one holds its
// pieces' PCM in memory.
#include <string>

namespace quaver::cli {

// The CPUs in this thread's affinity mask, lowered to the cgroup's CPU quota
// where one is set; at least 1.
unsigned usable_cpus();

// The CPU quota of this process's cgroups, in whole CPUs rounded up (a
// quota of 1.5 CPUs lets two threads run, each part of the time), or 0 when
// none is set. cgroup v2 (`cpu.max`) and v1 (`cpu.cfs_quota_us` with
// `cpu.cfs_period_us`); every level from the process's cgroup up to the
// hierarchy's root counts, as a parent's quota bounds its children.
// `root` stands for "/" (the tests give a folder holding proc/self/cgroup
// and sys/fs/cgroup/...).
unsigned cgroup_cpu_limit(const std::string& root = "/");

}  // namespace quaver::cli
