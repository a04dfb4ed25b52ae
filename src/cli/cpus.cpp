// SPDX-License-Identifier: MIT
#include "cli/cpus.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace quaver::cli {
namespace {

// Whole CPUs for `quota` microseconds of every `period`; 0 for no quota.
unsigned cpus_of_quota(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return 0;
    return static_cast<unsigned>(std::max<long long>(1, (quota + period - 1) / period));
}

// The smaller of two limits where 0 means none.
unsigned tighter(unsigned a, unsigned b) {
    if (a == 0) return b;
    if (b == 0) return a;
    return std::min(a, b);
}

// v2: "max 100000" (none) or "QUOTA PERIOD".
unsigned v2_limit(const std::string& dir) {
    std::ifstream in(dir + "/cpu.max");
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || quota == "max") return 0;
    return cpus_of_quota(std::strtoll(quota.c_str(), nullptr, 10), period);
}

// v1: the quota is -1 when none is set.
unsigned v1_limit(const std::string& dir) {
    std::ifstream quota_in(dir + "/cpu.cfs_quota_us");
    std::ifstream period_in(dir + "/cpu.cfs_period_us");
    long long quota = 0, period = 0;
    if (!(quota_in >> quota) || !(period_in >> period)) return 0;
    return cpus_of_quota(quota, period);
}

// The tightest limit from `mount + path` up to `mount`. Inside a container
// the path named in /proc/self/cgroup may not exist under the mount (its
// cgroup is the mount's root); the levels that do not exist count for none.
template <typename Limit>
unsigned limit_up_from(const std::string& mount, std::string path, Limit limit) {
    unsigned result = 0;
    for (;;) {
        result = tighter(result, limit(mount + path));
        if (path.empty() || path == "/") return result;
        const std::size_t slash = path.find_last_of('/');
        path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
}

// Whether a v1 line's controller list ("cpu,cpuacct") names `name`.
bool names_controller(const std::string& list, const std::string& name) {
    std::stringstream s(list);
    std::string one;
    while (std::getline(s, one, ','))
        if (one == name) return true;
    return false;
}

}  // namespace

unsigned cgroup_cpu_limit(const std::string& root) {
    const std::string base = root.empty() || root.back() != '/' ? root + "/" : root;
    std::ifstream cgroups(base + "proc/self/cgroup");
    unsigned result = 0;
    std::string line;
    // Lines of "ID:CONTROLLERS:PATH"; v2's has ID 0 and no controllers.
    while (std::getline(cgroups, line)) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (controllers.empty()) {
            result = tighter(result, limit_up_from(base + "sys/fs/cgroup", path, v2_limit));
        } else if (names_controller(controllers, "cpu")) {
            // Mounted under its controller list, often with a link per controller.
            for (const std::string& mount : {controllers, std::string("cpu")})
                result = tighter(result, limit_up_from(base + "sys/fs/cgroup/" + mount, path, v1_limit));
        }
    }
    return result;
}

unsigned usable_cpus() {
    unsigned cpus = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = static_cast<unsigned>(CPU_COUNT(&set));
    // A machine of more CPUs than a cpu_set_t holds fails the call.
    if (cpus == 0) cpus = std::thread::hardware_concurrency();
    return std::max(1u, tighter(cpus, cgroup_cpu_limit()));
}

}  // namespace quaver::cli
