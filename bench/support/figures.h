#pragma once
// The figures a benchmark program prints at its end: each one measured on
// the receiver's own road beside a baseline measured in the same run, with
// their ratio (measured ÷ baseline). The table also goes to the file named
// by TIDEWELL_BENCH_FIGURES, where scripts/bench.sh gathers every program's
// rows into one table.

#include <string>
#include <vector>

namespace tidewell::bench {

// How a figure's value reads.
enum class Unit {
  seconds,          // time, shown in ns, µs, ms or s
  bytes_per_second, // throughput, shown in MiB/s or GiB/s
  mebibytes,
  per_second,
  count,
};

struct Figure {
  std::string name;
  Unit unit = Unit::seconds;
  double measured = 0;
  double baseline = 0;
  std::string baseline_name;  // what the baseline is, in a few words
};

// Prints the table under `title` and appends its rows to the figures file.
void print_figures(const std::string& title, const std::vector<Figure>& figures);

// One figure from two Google Benchmark runs, named as the benchmark prints
// them ("AgentStream/1024/real_time"). With `unit` seconds the value is the
// real time per iteration; with bytes_per_second it is the throughput.
struct Comparison {
  std::string name;
  std::string measured_run;
  std::string baseline_run;
  std::string baseline_name;
  Unit unit = Unit::seconds;
};

// Google Benchmark's main, then the table of `comparisons` (a run that was
// filtered out or failed leaves its figure out).
int run_benchmarks(int argc, char** argv, const std::string& title, const std::vector<Comparison>& comparisons);

}  // namespace tidewell::bench
