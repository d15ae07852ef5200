// Memory that loading a data file costs, over the process's own baseline.
//
// Each measurement runs in a fresh process (this program started again with
// --measure-load), so nothing an earlier load kept (the reused parser's
// buffers) hides the cost of a first load. The child notes its resident
// memory, resets the kernel's peak mark (/proc/self/clear_refs), loads the
// file and reports how far its peak rose above that baseline, and how much
// it still holds afterwards (the picture itself, 4 MB, and what the reader
// keeps for the next load).
//
// Files, all written by a fixed-seed generator into a private folder:
// - painted: 1024 x 1024, every cell a colour (about 11.5 MB);
// - empty: 1024 x 1024, every cell empty (about 3.1 MB);
// - truncated: declares 65535 x 65535 and is cut off after about 11.5 MB,
//   in the middle of its cells; it must be refused.
// For scale, the same files parsed by QJsonDocument (parse only).
//
// The target: loading the largest painted file, or refusing the truncated
// one, raises the peak by no more than 3 times the file's size. The empty
// file is shown for scale: its cells are 3 bytes of text each ("0, ") but 4
// bytes of grid, and the parser notes where each of its values starts.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QString>
#include <QTemporaryDir>

#include "files/data_file.hpp"
#include "files/failure.hpp"
#include "picture/document.hpp"

namespace {

using tesselka::ArtData;
using tesselka::ColorText;

constexpr int picture_side = 1024;
constexpr double target_ratio = 3;

// A field of /proc/self/status in kB ("VmRSS:", "VmHWM:"), or -1.
long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return -1;
}

// The child: loads `path` the way `how` says and prints
// "<peak growth kB> <held afterwards kB> <1 if loaded, 0 if refused>".
int measure_load(const char* how, const char* path) {
  const long before = status_kb("VmRSS:");
  if (!(std::ofstream("/proc/self/clear_refs") << "5")) return 2;  // peak mark = current
  bool loaded = false;
  long peak = 0;
  long held = 0;
  if (std::strcmp(how, "reader") == 0) {
    try {
      const tesselka::Document file = tesselka::load_data_file(QString::fromLocal8Bit(path));
      loaded = file.art_data.width() > 0;
      peak = status_kb("VmHWM:");
      held = status_kb("VmRSS:");
    } catch (const tesselka::Failure&) {
      peak = status_kb("VmHWM:");
      held = status_kb("VmRSS:");
    }
  } else {
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) return 2;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    loaded = document.isArray();
    peak = status_kb("VmHWM:");
    held = status_kb("VmRSS:");
  }
  std::printf("%ld %ld %d\n", peak - before, held - before, loaded ? 1 : 0);
  return 0;
}

std::string self_path;

struct Measured {
  bool ok = false;
  long peak_kb = 0;
  long held_kb = 0;
  bool loaded = false;
};

// Runs this program again as a child that measures one load.
Measured measure_in_child(const char* how, const std::string& path) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t child = fork();
  if (child < 0) return {};
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(self_path.c_str(), self_path.c_str(), "--measure-load", how, path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  Measured measured;
  int loaded = 0;
  measured.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                std::sscanf(text.c_str(), "%ld %ld %d", &measured.peak_kb, &measured.held_kb, &loaded) == 3;
  measured.loaded = loaded == 1;
  return measured;
}

// --- The files ---

std::string painted_text() {
  std::mt19937 random(20240611);
  ArtData art_data(picture_side, picture_side);
  for (int row = 0; row < picture_side; ++row) {
    for (int column = 0; column < picture_side; ++column) {
      art_data.set({column, row}, ColorText::from_rgb(random() & 0xffffff));
    }
  }
  return tesselka::data_file_text({std::move(art_data), ColorText::parse("#20A0c0").value()});
}

std::string empty_text() {
  return tesselka::data_file_text({ArtData(picture_side, picture_side), ColorText::parse("#ffffff").value()});
}

// Claims 65535 x 65535 painted cells, and stops in the middle of one after
// about as many bytes as the painted file has.
std::string truncated_text(std::size_t length) {
  std::mt19937 random(7);
  std::string text = "[65535, 65535, [[";
  text.reserve(length + 16);
  while (text.size() < length) {
    text += '"';
    text += ColorText::from_rgb(random() & 0xffffff).text();
    text += "\", ";
  }
  text.resize(length);
  return text;
}

const QTemporaryDir& folder() {
  static const QTemporaryDir folder;
  return folder;
}

struct File {
  std::string path;
  std::size_t size = 0;
  bool should_load = true;
};

File write_file(const char* name, const std::string& text, bool should_load) {
  const QString path = folder().filePath(QString::fromLatin1(name));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) !=
                                              static_cast<qint64>(text.size())) {
    return {};
  }
  return {path.toStdString(), text.size(), should_load};
}

const File& file(const std::string& kind) {
  static const std::string painted = painted_text();
  static const File painted_file = write_file("painted.json", painted, true);
  static const File empty_file = write_file("empty.json", empty_text(), true);
  static const File truncated_file = write_file("truncated.json", truncated_text(painted.size()), false);
  return kind == "painted" ? painted_file : kind == "empty" ? empty_file : truncated_file;
}

std::vector<std::string> summary;

void load_memory(benchmark::State& state, const char* how, const std::string& kind) {
  const File& source = file(kind);
  if (source.path.empty()) {
    state.SkipWithError("the file could not be written");
    return;
  }
  Measured worst;
  for (auto _ : state) {
    const Measured measured = measure_in_child(how, source.path);
    if (!measured.ok) {
      state.SkipWithError("the measuring child failed");
      return;
    }
    const bool reader = std::strcmp(how, "reader") == 0;
    if (reader && measured.loaded != source.should_load) {
      state.SkipWithError(source.should_load ? "the file was refused" : "the broken file was accepted");
      return;
    }
    if (measured.peak_kb > worst.peak_kb) worst = measured;
  }
  const double file_mb = static_cast<double>(source.size) / 1e6;
  const double peak_mb = static_cast<double>(worst.peak_kb) * 1024 / 1e6;
  const double held_mb = static_cast<double>(worst.held_kb) * 1024 / 1e6;
  state.counters["file_MB"] = file_mb;
  state.counters["peak_growth_MB"] = peak_mb;
  state.counters["held_after_MB"] = held_mb;
  state.counters["peak_per_file_byte"] = peak_mb / file_mb;
  const bool held_to_target = std::strcmp(how, "reader") == 0 && kind != "empty";
  char line[200];
  std::snprintf(line, sizeof line, "  %-8s %-10s file %6.2f MB  peak +%6.1f MB (%4.2fx)  held +%6.1f MB%s", how,
                kind.c_str(), file_mb, peak_mb, peak_mb / file_mb, held_mb,
                held_to_target ? (peak_mb / file_mb <= target_ratio ? "  met" : "  MISSED") : "");
  summary.emplace_back(line);
}

void register_all() {
  for (const char* kind : {"painted", "empty", "truncated"}) {
    for (const char* how : {"reader", "qjson"}) {
      benchmark::RegisterBenchmark((std::string("load_memory/") + how + "/" + kind).c_str(),
                                   [how, kind](benchmark::State& state) { load_memory(state, how, kind); })
          ->Iterations(3)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--measure-load") == 0) return measure_load(argv[2], argv[3]);
  self_path = "/proc/self/exe";
  {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) self_path.assign(buffer, static_cast<std::size_t>(n));
  }
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nPeak memory of one load in a fresh process, worst of 3; target: painted and truncated <= %.0fx the "
              "file's size\n",
              target_ratio);
  for (const std::string& line : summary) std::printf("%s\n", line.c_str());
  benchmark::Shutdown();
  return 0;
}
