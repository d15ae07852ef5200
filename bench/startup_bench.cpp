// Start-up of the editor against a bare Qt program (a QMainWindow with a
// 700 x 700 widget), on a private Xvfb, started alternately in one run: from
// the moment before the program is started to the end of its first window's
// first paint, and its resident memory then. Every program started carries
// the same probe (startup_probe.cpp), which reports the two and ends it.
//
//   startup_bench PATH/startup_bare PATH/startup_tesselka [PATH/startup_text] [benchmark flags]
//
// Given a third program (startup_text: the bare program showing the window's
// Japanese words in one label), it is started in turn with the two, and a
// row shows what showing that text costs a plain program: the floor of the
// editor's start-up, which cannot show its window without it.
//
// A plain run reports the medians of the rounds as counters, then a table of
// the editor against the bare program with the targets.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/real_display.hpp"

namespace {

namespace rd = tesselka::real_display;

constexpr int rounds = 15;

std::string bare_program;
std::string editor_program;
std::string text_program;

struct Start {
  double ms = 0;
  double resident_mb = 0;
};

long long now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// Starts `program` on `server` and waits for its report and its end.
Start start_once(const rd::XServer& server, const std::string& program, const rd::TemporaryFolder& home) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) rd::fail("no pipe");
  rd::ChildSetup setup;
  setup.environment = server.client_environment();
  setup.environment.emplace_back("QT_QPA_PLATFORM", "xcb");
  setup.environment.emplace_back("HOME", home.path().string());
  setup.environment.emplace_back("XDG_RUNTIME_DIR", home.path().string());
  setup.environment.emplace_back("TESSELKA_REPORT_FD", std::to_string(ends[1]));
  setup.keep_fd = ends[1];
  setup.output = home.path() / "output.txt";
  setup.environment.emplace_back("TESSELKA_STARTED_NS", std::to_string(now_ns()));
  rd::Child child({program}, setup);
  close(ends[1]);
  std::string report;
  char buffer[128];
  ssize_t got = 0;
  while ((got = read(ends[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<std::size_t>(got));
  close(ends[0]);
  rd::wait_for("the end of " + program, std::chrono::seconds(20), [&child] { return child.poll_exit(); });
  Start start;
  long resident_kb = 0;
  if (std::sscanf(report.c_str(), "%lf %ld", &start.ms, &resident_kb) != 2) rd::fail(program + " reported nothing");
  start.resident_mb = static_cast<double>(resident_kb) / 1024;
  return start;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? std::nan("") : values[values.size() / 2];
}

struct Medians {
  double bare_ms = std::nan("");
  double editor_ms = std::nan("");
  double bare_mb = std::nan("");
  double editor_mb = std::nan("");
  double text_ms = std::nan("");
  double text_mb = std::nan("");
} medians;

void startup(benchmark::State& state) {
  try {
    const rd::TemporaryFolder folder("startup-bench");
    const rd::XServer server(folder.path());
    std::vector<std::string> programs{bare_program, editor_program};
    if (!text_program.empty()) programs.push_back(text_program);
    const std::size_t count = programs.size();
    std::vector<std::vector<double>> ms(count), mb(count);
    for (auto _ : state) {
      // One start of each before the timed ones: the files they read are in
      // the page cache for all alike.
      for (const std::string& program : programs) start_once(server, program, folder);
      for (int round = 0; round < rounds; ++round) {
        // In turn, each first every so many rounds.
        for (std::size_t which = 0; which < count; ++which) {
          const std::size_t program = (static_cast<std::size_t>(round) + which) % count;
          const Start start = start_once(server, programs[program], folder);
          ms[program].push_back(start.ms);
          mb[program].push_back(start.resident_mb);
        }
      }
    }
    medians = {median(ms[0]), median(ms[1]), median(mb[0]), median(mb[1])};
    if (count > 2) {
      medians.text_ms = median(ms[2]);
      medians.text_mb = median(mb[2]);
      state.counters["text_ms"] = medians.text_ms;
      state.counters["text_MB"] = medians.text_mb;
    }
    state.counters["bare_ms"] = medians.bare_ms;
    state.counters["editor_ms"] = medians.editor_ms;
    state.counters["bare_MB"] = medians.bare_mb;
    state.counters["editor_MB"] = medians.editor_mb;
  } catch (const std::exception& failure) {
    state.SkipWithError(failure.what());
  }
}

BENCHMARK(startup)->Name("startup/alternating")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void print_table() {
  if (std::isnan(medians.editor_ms)) return;
  std::printf("\nStart to the first painted window, medians of %d starts of each, in turn\n", rounds);
  std::printf("  %-22s %10s %10s %8s  %s\n", "", "editor", "bare Qt", "ratio", "target");
  const auto line = [](const char* what, double editor, double bare) {
    const double ratio = editor / bare;
    std::printf("  %-22s %10.2f %10.2f %8.3f  <= 1.10: %s\n", what, editor, bare, ratio,
                ratio <= 1.10 ? "met" : "MISSED");
  };
  line("time (ms)", medians.editor_ms, medians.bare_ms);
  line("resident memory (MB)", medians.editor_mb, medians.bare_mb);
  if (std::isnan(medians.text_ms)) return;
  std::printf("\nThe bare program with the window's Japanese words in one label, against the bare one\n");
  std::printf("  %-22s %10s %10s %8s\n", "", "text", "bare Qt", "ratio");
  const auto floor = [](const char* what, double text, double bare) {
    std::printf("  %-22s %10.2f %10.2f %8.3f  (the floor of the editor's ratio)\n", what, text, bare, text / bare);
  };
  floor("time (ms)", medians.text_ms, medians.bare_ms);
  floor("resident memory (MB)", medians.text_mb, medians.bare_mb);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 3 && argc != 4) {
    std::fprintf(
        stderr, "usage: startup_bench PATH/startup_bare PATH/startup_tesselka [PATH/startup_text] [benchmark flags]\n");
    return 2;
  }
  bare_program = argv[1];
  editor_program = argv[2];
  if (argc == 4) text_program = argv[3];
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_table();
  return 0;
}
