#pragma once

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

// The console reporter, keeping the median real time of every benchmark that
// ran without error, in milliseconds, by name.
class MedianKeeper final : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
          run.time_unit == benchmark::kMillisecond) {
        medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The median of `name` in milliseconds, or NaN if it did not run.
  double median(const std::string& name) const {
    const auto found = medians_.find(name);
    return found == medians_.end() ? std::nan("") : found->second;
  }

 private:
  std::map<std::string, double> medians_;
};

