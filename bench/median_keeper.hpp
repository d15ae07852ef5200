#pragma once

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

// The console reporter, keeping the median real time of every benchmark that
// ran without error, in milliseconds, by name, and the medians of its
// counters.
class MedianKeeper final : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
          run.time_unit == benchmark::kMillisecond) {
        medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
        cpu_medians_[run.run_name.function_name] = run.GetAdjustedCPUTime();
        for (const auto& [counter, value] : run.counters) {
          counter_medians_[run.run_name.function_name + "/" + counter] = value;
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The median of `name` in milliseconds, or NaN if it did not run.
  double median(const std::string& name) const {
    const auto found = medians_.find(name);
    return found == medians_.end() ? std::nan("") : found->second;
  }

  // The median CPU time of `name` in milliseconds (of the thread that timed
  // it, or of the whole process where the benchmark asks for that), or NaN
  // if it did not run.
  double cpu_median(const std::string& name) const {
    const auto found = cpu_medians_.find(name);
    return found == cpu_medians_.end() ? std::nan("") : found->second;
  }

  // The median of the counter `counter` of `name`, or NaN if there is none.
  double counter_median(const std::string& name, const std::string& counter) const {
    const auto found = counter_medians_.find(name + "/" + counter);
    return found == counter_medians_.end() ? std::nan("") : found->second;
  }

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, double> cpu_medians_;
  std::map<std::string, double> counter_medians_;
};
