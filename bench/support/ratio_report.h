// Shared by the benchmark suites: runs the registered Google Benchmarks with
// repetitions in random interleaving, keeps each benchmark's median, and prints one
// line "ratio NAME VALUE" per comparison (our median over the alternative's).
#pragma once

#include <string>
#include <vector>

namespace ostrel::bench {

struct Comparison {
  std::string name;         // e.g. "load_vs_vector"
  std::string ours;         // benchmark name of our side
  std::string alternative;  // benchmark name of the alternative
  double target = 0;        // the ratio must stay at or below this
};

// A ratio measured outside Google Benchmark (memory, for instance).
struct MeasuredRatio {
  std::string name;
  double value = 0;
  double target = 0;
};

// Runs the benchmarks (argv passes benchmark flags through), then prints the
// comparisons and the measured ratios. Returns 0, or 1 when a ratio misses its
// target.
int RunAndReport(int argc, char** argv, const std::vector<Comparison>& comparisons,
                 const std::vector<MeasuredRatio>& measured);

}  // namespace ostrel::bench
