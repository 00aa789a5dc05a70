// How many cores the process may run on: the processors its affinity mask
// allows, fewer when a CPU quota (a cgroup's cpu.max, or cpu.cfs_quota_us
// under cgroup v1) gives it less time than that; at least 1.
#pragma once

namespace qelenc_tool {

int AvailableCores();

// A quota of `quota` microseconds every `period` as whole cores, rounded
// up; 0 for no limit ("max", or a value that is not a positive number).
int QuotaCores(const char *quota, const char *period);

} // namespace qelenc_tool
