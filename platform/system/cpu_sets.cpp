// Processor affinity and the per-processor sysfs topology (capacity, frequency, core siblings).
#include "platform/system/cpu_sets.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace vek::platform {

namespace {

std::string g_topologyRoot;  // empty: the real sysfs

std::string TopologyRoot() { return g_topologyRoot.empty() ? std::string("/sys/devices/system/cpu") : g_topologyRoot; }

// The affinity mask, grown until the kernel's mask fits (machines with more than 1024 processors).
bool ReadAffinity(std::vector<int>& cpus) {
  for (int count = 1024; count <= (1 << 20); count *= 4) {
    cpu_set_t* set = CPU_ALLOC(count);
    if (set == nullptr) return false;
    const size_t size = CPU_ALLOC_SIZE(count);
    if (sched_getaffinity(0, size, set) == 0) {
      for (int cpu = 0; cpu < count; ++cpu) {
        if (CPU_ISSET_S(cpu, size, set)) cpus.push_back(cpu);
      }
      CPU_FREE(set);
      return true;
    }
    const int err = errno;
    CPU_FREE(set);
    if (err != EINVAL) return false;
  }
  return false;
}

// The first line of a small sysfs file; false when it cannot be read.
bool ReadSmallFile(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[256];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return false;
  text.assign(buffer, static_cast<size_t>(n));
  return true;
}

// The leading decimal number of a sysfs file ("1024\n", "0-1\n", "0,8\n").
bool ReadNumber(const std::string& path, unsigned long long& value) {
  std::string text;
  if (!ReadSmallFile(path, text)) return false;
  char* end = nullptr;
  value = std::strtoull(text.c_str(), &end, 10);
  return end != text.c_str();
}

bool CpuListed(const std::string& root, int cpu) {
  return ::access((root + "/cpu" + std::to_string(cpu)).c_str(), F_OK) == 0;
}

// Ranks of the processors' values (0 lowest, distinct values counted once), or false when a
// processor lacks the file.
bool RankBy(const std::string& root, const std::vector<int>& cpus, const char* file, std::vector<BYTE>& ranks) {
  std::vector<unsigned long long> values;
  for (int cpu : cpus) {
    unsigned long long v = 0;
    if (!ReadNumber(root + "/cpu" + std::to_string(cpu) + "/" + file, v)) return false;
    values.push_back(v);
  }
  std::vector<unsigned long long> distinct = values;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  ranks.clear();
  for (unsigned long long v : values) {
    const size_t rank = static_cast<size_t>(std::lower_bound(distinct.begin(), distinct.end(), v) - distinct.begin());
    ranks.push_back(static_cast<BYTE>(std::min<size_t>(rank, 255)));
  }
  return true;
}

}  // namespace

int AffinityProcessorCount() {
  std::vector<int> cpus;
  if (!ReadAffinity(cpus) || cpus.empty()) return 1;
  return static_cast<int>(cpus.size());
}

std::vector<CpuSetDescription> ProcessCpuSets() {
  std::vector<CpuSetDescription> sets;
  std::vector<int> affinity;
  if (!ReadAffinity(affinity)) return sets;
  const std::string root = TopologyRoot();
  std::vector<int> cpus;
  for (int cpu : affinity) {
    if (CpuListed(root, cpu)) cpus.push_back(cpu);
  }
  std::vector<BYTE> classes;
  if (!RankBy(root, cpus, "cpu_capacity", classes) && !RankBy(root, cpus, "cpufreq/cpuinfo_max_freq", classes)) {
    classes.assign(cpus.size(), 0);
  }
  for (size_t i = 0; i < cpus.size(); ++i) {
    unsigned long long core = 0;
    const std::string siblings = root + "/cpu" + std::to_string(cpus[i]) + "/topology/thread_siblings_list";
    if (!ReadNumber(siblings, core)) core = static_cast<unsigned long long>(cpus[i]);
    sets.push_back({static_cast<DWORD>(cpus[i]), static_cast<DWORD>(core), classes[i]});
  }
  return sets;
}

void SetCpuTopologyRootForTest(const char* root) { g_topologyRoot = root == nullptr ? std::string() : std::string(root); }

}  // namespace vek::platform
