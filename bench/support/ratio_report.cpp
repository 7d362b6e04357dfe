// Medians of repeated Google Benchmark runs and the "ratio NAME VALUE" lines.
#include "ratio_report.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace ostrel::bench {
namespace {

// Console output as usual, plus the median real time of every benchmark.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  // No colours: their escape codes would stand before the "ratio" lines.
  MedianReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    // Medians are keyed by the bare function name, without suffixes such as the iteration count,
    // so that Comparison names match. Variants of one function would overwrite each other here.
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

// A value equal to the target passes. With target 2, 2.100 prints an extra "#" line and returns
// false.
bool Report(const std::string& name, double value, double target) {
  std::printf("ratio %s %.3f\n", name.c_str(), value);
  if (value > target) std::printf("# %s misses its target %.2f\n", name.c_str(), target);
  return value <= target;
}

}  // namespace

int RunAndReport(int argc, char** argv, const std::vector<Comparison>& comparisons,
                 const std::vector<MeasuredRatio>& measured) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string reps = "--benchmark_repetitions=9";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  // Inserted right after the program name, so flags from the command line are parsed later and
  // override these defaults. The strings must outlive Initialize, which gets pointers into them.
  args.insert(args.begin() + 1, {interleave.data(), reps.data(), aggregates.data()});
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  bool ok = true;
  for (const Comparison& c : comparisons) {
    const auto ours = reporter.medians.find(c.ours);
    const auto alt = reporter.medians.find(c.alternative);
    // A benchmark left out by a filter has no median; its comparison is skipped and does not
    // affect the result.
    if (ours == reporter.medians.end() || alt == reporter.medians.end()) continue;
    // Report stands before && so that later ratios are still printed after one has missed.
    ok = Report(c.name, ours->second / alt->second, c.target) && ok;
  }
  for (const MeasuredRatio& m : measured)
    ok = Report(m.name, m.value, m.target) && ok;
  std::fflush(stdout);
  return ok ? 0 : 1;
}

}  // namespace ostrel::bench
