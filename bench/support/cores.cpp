// Server cores and peak memory for the benchmarks; see cores.h.
#include "cores.h"

#include <malloc.h>
#include <sched.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ostrel::bench {
namespace {

cpu_set_t server_cores;
// Stays 0 until SplitCores has found at least two cores; the functions that place servers then do
// nothing.
int server_core_count = 0;

// The colon makes the match exact. From "VmHWM:   1234 kB", stoul skips the blanks, stops at the
// unit and returns 1234. A missing key gives 0.
std::size_t StatusKb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stoul(line.substr(key.size() + 1));
  return 0;
}

}  // namespace

void SplitCores() {
  cpu_set_t all;
  CPU_ZERO(&all);
  if (sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 2) return;
  std::vector<int> cores;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) cores.push_back(c);
  cpu_set_t mine;
  CPU_ZERO(&mine);
  CPU_ZERO(&server_cores);
  // Rounds up in this process's favour: of cores 0 to 4 it keeps 0, 1 and 2, and servers get 3 and
  // 4, so ServerCoresPrefix returns "taskset -c 3,4 ".
  const std::size_t half = (cores.size() + 1) / 2;
  for (std::size_t i = 0; i < cores.size(); ++i)
    CPU_SET(cores[i], i < half ? &mine : &server_cores);
  server_core_count = CPU_COUNT(&server_cores);
  // Affinity belongs to a thread on Linux. This sets the calling thread's, which threads it starts
  // later inherit.
  sched_setaffinity(0, sizeof mine, &mine);
}

std::string ServerCoresPrefix() {
  if (server_core_count == 0) return "";
  std::string list;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &server_cores)) list += (list.empty() ? "" : ",") + std::to_string(c);
  return "taskset -c " + list + " ";
}

void PinToServerCores(pid_t pid) {
  if (server_core_count == 0) return;
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  // Each entry's name is a thread id. If the directory cannot be opened, ec takes the error and
  // the loop has no entries.
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec))
    sched_setaffinity(std::stoi(task.path().filename().string()), sizeof server_cores,
                      &server_cores);
}

void ResetPeakMemory() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::size_t PeakMemory() {
  return StatusKb("VmHWM") * 1024;
}

std::size_t CurrentMemory() {
  return StatusKb("VmRSS") * 1024;
}

}  // namespace ostrel::bench
