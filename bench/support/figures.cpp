/*
 * Turns Google Benchmark runs into a markdown table of measured-versus-baseline figures.
 * run_benchmarks hands every selected run to KeepingReporter, which keeps each successful
 * iteration run by name and still prints to the console; afterwards each Comparison's two names
 * are looked up, and only pairs where both values exist become Figures. print_figures renders them
 * through row and show to standard output and, when TIDEWELL_BENCH_FIGURES is set, appends the
 * same rows to that file.
 */
#include "support/figures.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>

namespace tidewell::bench {
namespace {

// The 64-byte buffer truncates longer text; `pattern` must take exactly one double, e.g. ("%.1f",
// 420.0, " µs") gives "420.0 µs".
std::string format(const char* pattern, double value, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return std::string(text) + unit;
}

// The scale is picked by size: 0.00042 s is under 1e-3, so it shows as 420.0 µs; 524288000 B/s is
// under 2^30, so it shows as 500.0 MiB/s.
std::string show(Unit unit, double value) {
  switch (unit) {
    case Unit::seconds:
      if (value == 0) return "0 s";
      if (value < 1e-6) return format("%.1f", value * 1e9, " ns");
      if (value < 1e-3) return format("%.1f", value * 1e6, " µs");
      if (value < 1) return format("%.2f", value * 1e3, " ms");
      return format("%.3f", value, " s");
    case Unit::bytes_per_second:
      if (value < (1 << 30)) return format("%.1f", value / (1 << 20), " MiB/s");
      return format("%.2f", value / (1 << 30), " GiB/s");
    case Unit::mebibytes:
      return format("%.1f", value, " MiB");
    case Unit::per_second:
      return format("%.2f", value, " /s");
    case Unit::count:
      return format("%.0f", value, "");
  }
  // Reached only for a value outside the enumerators.
  return {};
}

std::string row(const Figure& f) {
  // For example, 1.2 ms over 0.8 ms gives "1.50"; a zero baseline shows "-" instead of dividing by
  // zero.
  std::string ratio = f.baseline != 0 ? format("%.2f", f.measured / f.baseline, "") : "-";
  return "| " + f.name + " | " + show(f.unit, f.measured) + " | " + show(f.unit, f.baseline) + " | " + ratio +
         " | " + f.baseline_name + " |";
}

// Keeps each run it passes on to the console.
class KeepingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Aggregate rows from repetitions and failed runs are skipped; a later run with the same
      // name replaces the earlier one.
      if (!run.error_occurred && run.run_type == Run::RT_Iteration) kept[run.benchmark_name()] = run;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::optional<double> value(const std::string& name, Unit unit) const {
    auto it = kept.find(name);
    // Zero iterations yields no value rather than a division by zero.
    if (it == kept.end() || it->second.iterations == 0) return std::nullopt;
    const Run& run = it->second;
    if (unit == Unit::bytes_per_second) {
      auto counter = run.counters.find("bytes_per_second");
      if (counter == run.counters.end()) return std::nullopt;
      return counter->second.value;
    }
    // Every unit except bytes_per_second gets seconds per iteration, e.g. 2.0 s over 1000
    // iterations gives 0.002.
    return run.real_accumulated_time / static_cast<double>(run.iterations);
  }

  std::map<std::string, Run> kept;
};

}  // namespace

void print_figures(const std::string& title, const std::vector<Figure>& figures) {
  std::cout << "\n" << title << "\n| figure | measured | baseline | ratio | baseline is |\n|---|---|---|---|---|\n";
  for (const Figure& f : figures) std::cout << row(f) << "\n";
  std::cout << std::flush;
  // The file is appended to, without the header, so rows from several programs build up in it.
  if (const char* file = std::getenv("TIDEWELL_BENCH_FIGURES")) {
    std::ofstream out(file, std::ios::app);
    for (const Figure& f : figures) out << row(f) << "\n";
  }
}

int run_benchmarks(int argc, char** argv, const std::string& title, const std::vector<Comparison>& comparisons) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::vector<Figure> figures;
  for (const Comparison& c : comparisons) {
    auto measured = reporter.value(c.measured_run, c.unit);
    auto baseline = reporter.value(c.baseline_run, c.unit);
    // A name that never ran drops its figure silently.
    if (measured && baseline) figures.push_back({c.name, c.unit, *measured, *baseline, c.baseline_name});
  }
  print_figures(title, figures);
  return 0;
}

}  // namespace tidewell::bench
