// SPDX-License-Identifier: MIT
// The default -j: the CPUs the process may use, from its affinity mask and
// its cgroups' CPU quotas (fake cgroup trees here).
#include "cli/cpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Pins the calling thread to one CPU, asks for the count, then puts the old mask back so that the
// tests run after it in this process see the CPUs they had.
TEST(UsableCpus, FollowsTheAffinityMask) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    // The CPU is taken from the saved mask because CPU 0 may not be in it: with a mask of {2, 3}
    // the loop stops at 2.
    int first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    // The thread pinned to one CPU, as `taskset -c N` pins the command.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    // Kept in a variable and compared after the mask is restored, so the pinning spans this one
    // call.
    const unsigned pinned = quaver::cli::usable_cpus();
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(pinned, 1u);
    // Only an upper bound, since a CPU quota on the machine running the test can bring the count
    // below the size of the mask.
    EXPECT_LE(quaver::cli::usable_cpus(), static_cast<unsigned>(CPU_COUNT(&saved)));
    EXPECT_GE(quaver::cli::usable_cpus(), 1u);
}

// Each case builds a small proc and sys tree under its own base path and passes that base in place
// of the real root.
TEST(CgroupCpuLimit, ReadsTheQuotaOfEveryLevel) {
    struct Case {
        const char* what;
        const char* cgroup;                                   // proc/self/cgroup
        std::vector<std::pair<const char*, const char*>> files;  // under sys/fs/cgroup
        // Whole CPUs, quota divided by period and rounded up: 250000 / 100000 = 2.5 gives 3, and
        // 50000 / 100000 gives 1. 0 stands for no limit.
        unsigned limit;
    };
    // Where several levels have a quota the smallest counts: 4 CPUs outside and 3 inside give 3.
    // "max" and -1 set none.
    const std::vector<Case> cases = {
        {"no cgroup file", nullptr, {}, 0},
        {"v2 without a quota", "0::/user.slice\n", {{"user.slice/cpu.max", "max 100000\n"}}, 0},
        {"v2, two CPUs", "0::/box\n", {{"box/cpu.max", "200000 100000\n"}}, 2},
        {"v2, 1.5 CPUs round up", "0::/box\n", {{"box/cpu.max", "150000 100000\n"}}, 2},
        {"v2, a parent's quota bounds its child", "0::/outer/inner\n",
         {{"outer/cpu.max", "100000 100000\n"}, {"outer/inner/cpu.max", "max 100000\n"}}, 1},
        {"v2, the tighter of two levels", "0::/outer/inner\n",
         {{"outer/cpu.max", "400000 100000\n"}, {"outer/inner/cpu.max", "300000 100000\n"}}, 3},
        {"v2 in a container: the path is not under the mount, its root is", "0::/docker/abc\n",
         {{"cpu.max", "50000 100000\n"}}, 1},
        {"v1 without a quota", "4:cpu,cpuacct:/\n0::/\n",
         {{"cpu,cpuacct/cpu.cfs_quota_us", "-1\n"}, {"cpu,cpuacct/cpu.cfs_period_us", "100000\n"}}, 0},
        {"v1, 2.5 CPUs", "4:cpu,cpuacct:/job\n",
         {{"cpu,cpuacct/job/cpu.cfs_quota_us", "250000\n"}, {"cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}}, 3},
        {"v1 mounted as cpu alone", "1:cpu:/job\n",
         {{"cpu/job/cpu.cfs_quota_us", "400000\n"}, {"cpu/job/cpu.cfs_period_us", "100000\n"}}, 4},
        {"v1 quota of another controller ignored", "3:cpuacct:/job\n",
         {{"cpuacct/job/cpu.cfs_quota_us", "100000\n"}, {"cpuacct/job/cpu.cfs_period_us", "100000\n"}}, 0},
        {"damaged files count for nothing", "0::/box\n", {{"box/cpu.max", "lots\n"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string base = quaver::test::scratch_dir();
        fs::create_directories(base + "/proc/self");
        if (c.cgroup != nullptr) std::ofstream(base + "/proc/self/cgroup") << c.cgroup;
        for (const auto& [name, text] : c.files) {
            const fs::path file = fs::path(base) / "sys/fs/cgroup" / name;
            // Names can be several levels deep, and ofstream creates no directories.
            fs::create_directories(file.parent_path());
            // The temporary stream closes at the end of the statement, so the text is written out
            // before the limit is read.
            std::ofstream(file) << text;
        }
        EXPECT_EQ(quaver::cli::cgroup_cpu_limit(base), c.limit);
    }
}

}  // namespace
