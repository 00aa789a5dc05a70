/*
 * Works out a core count from two sources: the processors the system lets the process run on and,
 * on Linux, the CPU quotas of its cgroups. AvailableCores takes the affinity count first and
 * lowers it to the quota when that is smaller. Throughout, 0 stands for "no limit" or "not known",
 * so a failed lookup never lowers the result.
 */
#include "cores.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace qelenc_tool {

namespace {

#if defined(__linux__)
// The cgroup v2 path of this process ("0::/path"), or the v1 one of its cpu
// controller; empty when there is none.
std::string CgroupPath(bool *v2) {
    std::ifstream in("/proc/self/cgroup");
    std::string line, v1;
    while (std::getline(in, line)) {
        if (line.compare(0, 3, "0::") == 0) {
            *v2 = true;
            return line.substr(3);
        }
        const size_t colon = line.find(':'), second = line.find(':', colon + 1);
        if (colon != std::string::npos && second != std::string::npos) {
            // The added commas make the search match a whole name: "cpu,cpuacct" is found,
            // "cpuset" is not.
            const std::string controllers = "," + line.substr(colon + 1, second - colon - 1) + ",";
            if (controllers.find(",cpu,") != std::string::npos) {
                v1 = line.substr(second + 1);
            }
        }
    }
    *v2 = false;
    return v1;
}

std::string FirstLine(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    // A file that cannot be opened leaves the line empty, which QuotaCores reads as no limit.
    std::getline(in, line);
    return line;
}

// The tightest quota from the process's cgroup up to the root.
int CgroupCores() {
    bool v2 = false;
    std::string path = CgroupPath(&v2);
    int cores = 0;
    for (int depth = 0; depth < 64; ++depth) {
        int here = 0;
        if (v2) {
            std::istringstream max(FirstLine("/sys/fs/cgroup" + path + "/cpu.max"));
            std::string quota, period;
            max >> quota >> period;
            here = QuotaCores(quota.c_str(), period.c_str());
        } else {
            const std::string dir = "/sys/fs/cgroup/cpu" + (path == "/" ? std::string() : path);
            here = QuotaCores(FirstLine(dir + "/cpu.cfs_quota_us").c_str(), FirstLine(dir + "/cpu.cfs_period_us").c_str());
        }
        if (here > 0 && (cores == 0 || here < cores)) {
            cores = here;
        }
        if (path.empty() || path == "/") {
            break;
        }
        const size_t slash = path.find_last_of('/');
        // "/a/b" becomes "/a", then "/", whose own quota is still read before the loop ends.
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
    return cores;
}
#endif

int AffinityCores() {
#if defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0) {
        int count = 0;
        // Each round clears the lowest set bit, so a mask of binary 1011 counts 3.
        for (; process != 0; process &= process - 1) {
            ++count;
        }
        return count;
    }
#elif defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return CPU_COUNT(&set);
    }
#endif
    // Reached when the affinity query fails or the platform has none; it may give 0, which
    // AvailableCores turns into 1.
    return static_cast<int>(std::thread::hardware_concurrency());
}

} // namespace

int QuotaCores(const char *quota, const char *period) {
    char *end = nullptr;
    const long long q = std::strtoll(quota, &end, 10);
    // Rejects text without digits, text with anything after the number, and the -1 that cgroup v1
    // uses for no quota.
    if (end == quota || *end != '\0' || q <= 0) {
        return 0;
    }
    const long long p = std::strtoll(period, &end, 10);
    if (end == period || *end != '\0' || p <= 0) {
        return 0;
    }
    // 150000 over 100000 gives 249999 / 100000 = 2, so a part of a core counts as one.
    return static_cast<int>((q + p - 1) / p);
}

int AvailableCores() {
    int cores = AffinityCores();
#if defined(__linux__)
    const int quota = CgroupCores();
    if (quota > 0 && (cores <= 0 || quota < cores)) {
        cores = quota;
    }
#endif
    return cores > 0 ? cores : 1;
}

} // namespace qelenc_tool
