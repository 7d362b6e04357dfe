// Keeps spawned servers (PostgreSQL, ostrel-server) off the cores the benchmark's
// own client runs on, so that the two sides do not compete for one core and a
// ratio measures our code rather than the scheduler. And reads the process's peak
// resident memory, for the memory ratios.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace ostrel::bench {

// Splits the cores this process may use: the first half stays with this process
// (its threads from now on), the rest is for servers. With one core nothing
// changes. Call once, first thing in main().
void SplitCores();
// "taskset -c LIST " for a shell command that starts a server, or "" when there
// are no server cores.
std::string ServerCoresPrefix();
// Moves every thread of process `pid` onto the server cores (no-op without them).
void PinToServerCores(pid_t pid);

// Peak resident memory of this process in bytes since the last ResetPeakMemory()
// (Linux's VmHWM; the reset writes 5 to /proc/self/clear_refs, after giving freed
// heap back to the system so that the baseline is what is really in use).
void ResetPeakMemory();
std::size_t PeakMemory();
std::size_t CurrentMemory();

}  // namespace ostrel::bench
