// Memory that loading a data file costs, and what the process still holds
// afterwards, over its own start-up baseline; and the largest picture the
// program accepts, end to end.
//
// Each measurement runs in a fresh process (this program started again with
// --measure-load or --measure-command), so nothing an earlier load kept (the
// reused parser's buffers) hides the cost of a first load. The child notes
// its resident memory at start-up, resets the kernel's peak mark
// (/proc/self/clear_refs), loads the file and reports how far its peak rose
// above that baseline and how much it still holds afterwards: the picture
// itself, 4 bytes a cell, and whatever the reader keeps for the next load.
// It then loads the file a second time and reports both times: the reader
// keeps its parser's buffers for ordinary files, where that saves time, and
// lets them go after large ones.
//
// Files, all written by a fixed-seed generator into a private folder:
// - painted: 1024 x 1024, every cell a colour (about 11.5 MB);
// - empty: 1024 x 1024, every cell empty (about 3.1 MB);
// - truncated: declares 8192 x 8192 and is cut off after about 11.5 MB,
//   in the middle of its cells; it must be refused;
// - broken-200MB: the same, cut off after 200 MB;
// - empty-8192: 8192 x 8192, every cell empty (about 201 MB);
// - painted-8192: 8192 x 8192, every cell a colour (about 738 MB), the
//   largest data file there is.
// For scale, the small files parsed by QJsonDocument (parse only).
//
// Targets: loading a painted file, or refusing a broken one, raises the peak
// by no more than 3 times the file's size; afterwards the process holds no
// more than twice what the picture needs (4 bytes a cell) plus 16 MB over its
// start-up baseline.
//
// The largest picture, 8192 x 8192 with every cell a colour, is then saved,
// loaded and exported as BMP, PNG and JPEG, each command in a fresh process
// that first builds the picture (or, for the load, has nothing); each must
// stay under 2 GB resident at its peak. BMP and PNG export make their rows
// from the cells and write as they go: their peak may pass the cells by no
// more than 64 MB. JPEG's encoder holds the picture's coefficients for its
// optimised tables; its peak must stay below the 1.15 GB of the writer that
// first had the whole raster and the whole file in memory. The largest
// sprite sheet is exported as PNG as well: RGB that deflates well, whose
// strips libdeflate makes, to the same bar as the other PNG. Each command
// reports its progress between pieces, where it can be stopped: the longest
// time between two reports is how long a stop can take to be seen, at most
// 250 ms.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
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
#include "files/image_export.hpp"
#include "files/progress.hpp"
#include "picture/document.hpp"
#include "support/random_picture.hpp"

namespace {

using tesselka::ArtData;
using tesselka::ColorText;
using tesselka::Document;

constexpr int picture_side = 1024;
constexpr int largest_side = tesselka::largest_data_file_side;
constexpr double target_ratio = 3;
constexpr double held_constant_mb = 16;
constexpr double largest_peak_mb = 2000;
constexpr double streamed_export_over_cells_mb = 64;
constexpr double jpeg_export_peak_mb = 1150;
// The longest a command may go without a progress report: a stop asked for
// then takes effect within it.
constexpr double stop_bar_ms = 250;

// A field of /proc/self/status in kB ("VmRSS:", "VmHWM:"), or -1.
long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return -1;
}

bool reset_peak() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Loads with the program's reader; nothing when refused.
std::optional<Document> reader_load(const char* path) {
  try {
    return tesselka::load_data_file(QString::fromLocal8Bit(path));
  } catch (const tesselka::Failure&) {
    return std::nullopt;
  }
}

// The child: loads `path` the way `how` says and prints "<baseline kB> <peak
// growth kB> <held afterwards kB> <cells loaded, 0 if refused> <first load
// ms> <second load ms>".
int measure_load(const char* how, const char* path) {
  const long before = status_kb("VmRSS:");
  if (!reset_peak()) return 2;
  long long cells = 0;
  double first_ms = 0;
  double second_ms = 0;
  long peak = 0;
  long held = 0;
  if (std::strcmp(how, "reader") == 0) {
    // The loaded picture is held while the memory is read, as the editor
    // holds it, and then replaced by the second load's.
    auto start = std::chrono::steady_clock::now();
    std::optional<Document> loaded = reader_load(path);
    first_ms = milliseconds_since(start);
    peak = status_kb("VmHWM:");
    held = status_kb("VmRSS:");
    if (loaded) cells = static_cast<long long>(loaded->art_width()) * loaded->art_height();
    start = std::chrono::steady_clock::now();
    loaded = reader_load(path);
    second_ms = milliseconds_since(start);
  } else {
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) return 2;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    cells = document.isArray() ? 1 : 0;
    peak = status_kb("VmHWM:");
    held = status_kb("VmRSS:");
  }
  std::printf("%ld %ld %ld %lld %.1f %.1f\n", before, peak - before, held - before, cells, first_ms, second_ms);
  return 0;
}

// The largest picture, every cell a colour from a fixed-seed generator.
Document largest_painted() {
  std::mt19937 random(8192);
  ArtData art_data(largest_side, largest_side);
  for (int row = 0; row < largest_side; ++row) {
    for (int column = 0; column < largest_side; ++column) {
      art_data.set({column, row}, ColorText::from_rgb(random() & 0xffffff));
    }
  }
  return {std::move(art_data), ColorText::parse("#20A0c0").value()};
}

// The largest picture as a sheet of shaded sprites on the background: RGB
// that deflates well, which the PNG export deflates with libdeflate.
Document largest_sprites() {
  std::mt19937 random(8192);
  ArtData art_data(largest_side, largest_side);
  tesselka::testing::draw_sprites(art_data, random);
  return {std::move(art_data), ColorText::parse("#9BD4F5").value()};
}

// The longest time between two reports of the work's progress (and from
// the start to the first, and from the last to the end): how long a stop
// can take to be seen.
class LongestGap final : public tesselka::Progress {
 public:
  bool advance(std::uint64_t, std::uint64_t, tesselka::ProgressUnit) override {
    note();
    return true;
  }
  bool stop_requested() const override { return false; }
  void note() {
    const auto now = std::chrono::steady_clock::now();
    longest_ms_ = std::max(longest_ms_, std::chrono::duration<double, std::milli>(now - last_).count());
    last_ = now;
  }
  double longest_ms() const { return longest_ms_; }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  double longest_ms_ = 0;
};

// The child: runs one command on the largest picture and prints "<peak kB>
// <ms> <1 if it worked> <longest ms between progress reports>". `path` is
// the data file to save or load, or the image to export.
int measure_command(const char* command, const char* path) {
  const QString target = QString::fromLocal8Bit(path);
  bool worked = false;
  double ms = 0;
  std::optional<LongestGap> gaps;
  try {
    if (std::strcmp(command, "load") == 0) {
      if (!reset_peak()) return 2;
      const auto start = std::chrono::steady_clock::now();
      gaps.emplace();
      const Document loaded = tesselka::load_data_file(target, &*gaps);
      gaps->note();
      ms = milliseconds_since(start);
      worked = loaded.art_width() == largest_side && loaded.art_height() == largest_side;
    } else {
      const bool sprites = std::strcmp(command, "export-sprites") == 0;
      const Document picture = sprites ? largest_sprites() : largest_painted();
      if (!reset_peak()) return 2;
      const auto start = std::chrono::steady_clock::now();
      gaps.emplace();
      if (std::strcmp(command, "save") == 0) {
        tesselka::save_data_file(target, picture, &*gaps);
      } else {
        tesselka::export_image(target, picture, &*gaps);
      }
      gaps->note();
      ms = milliseconds_since(start);
      worked = QFile(target).size() > 0;
    }
  } catch (const tesselka::Failure& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
  }
  std::printf("%ld %.1f %d %.1f\n", status_kb("VmHWM:"), ms, worked ? 1 : 0, gaps ? gaps->longest_ms() : 0.0);
  return 0;
}

std::string self_path;

// Runs this program again as a child with `arguments` and returns what it
// printed, or an empty text when it failed.
std::string run_child(const std::vector<std::string>& arguments) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t child = fork();
  if (child < 0) return {};
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv{const_cast<char*>(self_path.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(self_path.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
}

struct Measured {
  bool ok = false;
  long baseline_kb = 0;
  long peak_kb = 0;
  long held_kb = 0;
  long long cells = 0;
  double first_ms = 0;
  double second_ms = 0;
};

// Runs this program again as a child that measures one load.
Measured measure_in_child(const char* how, const std::string& path) {
  const std::string text = run_child({"--measure-load", how, path});
  Measured measured;
  measured.ok = std::sscanf(text.c_str(), "%ld %ld %ld %lld %lf %lf", &measured.baseline_kb, &measured.peak_kb,
                            &measured.held_kb, &measured.cells, &measured.first_ms, &measured.second_ms) == 6;
  return measured;
}

// --- The files ---

std::string painted_text(int side) {
  std::mt19937 random(20240611);
  ArtData art_data(side, side);
  for (int row = 0; row < side; ++row) {
    for (int column = 0; column < side; ++column) {
      art_data.set({column, row}, ColorText::from_rgb(random() & 0xffffff));
    }
  }
  return tesselka::data_file_text({std::move(art_data), ColorText::parse("#20A0c0").value()});
}

std::string empty_text(int side) {
  return tesselka::data_file_text({ArtData(side, side), ColorText::parse("#ffffff").value()});
}

// Claims the largest size with every cell painted, and stops in the middle
// of one after `length` bytes.
std::string truncated_text(std::size_t length) {
  std::mt19937 random(7);
  const std::string side = std::to_string(largest_side);
  std::string text;
  text.reserve(length + 16);
  text.append("[").append(side).append(", ").append(side).append(", [[");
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

std::string folder_path(const char* name) { return folder().filePath(QString::fromLatin1(name)).toStdString(); }

struct File {
  std::string path;
  std::size_t size = 0;
  long long cells = 0;  // what it holds, 0 when it must be refused
};

File write_file(const char* name, const std::string& text, long long cells) {
  const QString path = folder().filePath(QString::fromLatin1(name));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
    return {};
  }
  return {path.toStdString(), text.size(), cells};
}

// Each file is written the first time it is asked for, so a filtered run
// writes only what it measures.
const File& file(const std::string& kind) {
  constexpr long long small = static_cast<long long>(picture_side) * picture_side;
  constexpr long long large = static_cast<long long>(largest_side) * largest_side;
  if (kind == "painted") {
    static const File painted = write_file("painted.json", painted_text(picture_side), small);
    return painted;
  }
  if (kind == "empty") {
    static const File empty = write_file("empty.json", empty_text(picture_side), small);
    return empty;
  }
  if (kind == "truncated") {
    static const File truncated = write_file("truncated.json", truncated_text(file("painted").size), 0);
    return truncated;
  }
  if (kind == "broken-200MB") {
    static const File broken = write_file("broken.json", truncated_text(200'000'000), 0);
    return broken;
  }
  if (kind == "empty-8192") {
    static const File empty = write_file("empty-8192.json", empty_text(largest_side), large);
    return empty;
  }
  static const File painted = write_file("painted-8192.json", painted_text(largest_side), large);
  return painted;
}

std::vector<std::string> summary;

void load_memory(benchmark::State& state, const char* how, const std::string& kind) {
  const File& source = file(kind);
  if (source.path.empty()) {
    state.SkipWithError("the file could not be written");
    return;
  }
  const bool reader = std::strcmp(how, "reader") == 0;
  Measured worst;
  for (auto _ : state) {
    const Measured measured = measure_in_child(how, source.path);
    if (!measured.ok) {
      state.SkipWithError("the measuring child failed");
      return;
    }
    if (reader && measured.cells != source.cells) {
      state.SkipWithError(source.cells != 0 ? "the file was refused" : "the broken file was accepted");
      return;
    }
    if (measured.peak_kb > worst.peak_kb) worst = measured;
  }
  const auto mb = [](double kb) { return kb * 1024 / 1e6; };
  const double file_mb = static_cast<double>(source.size) / 1e6;
  const double peak_mb = mb(static_cast<double>(worst.peak_kb));
  const double held_mb = mb(static_cast<double>(worst.held_kb));
  const double picture_mb = static_cast<double>(source.cells) * 4 / 1e6;
  state.counters["baseline_MB"] = mb(static_cast<double>(worst.baseline_kb));
  state.counters["file_MB"] = file_mb;
  state.counters["peak_growth_MB"] = peak_mb;
  state.counters["held_after_MB"] = held_mb;
  state.counters["peak_per_file_byte"] = peak_mb / file_mb;
  char line[300];
  if (reader) {
    const bool peak_to_target = kind.find("empty") == std::string::npos;
    const double held_bound = 2 * picture_mb + held_constant_mb;
    std::snprintf(line, sizeof line,
                  "  %-6s %-13s file %6.1f MB  start %5.1f MB  peak +%6.1f MB (%4.2fx)%s  held after +%6.1f MB "
                  "(bound %6.1f)%s  load %7.1f ms, again %7.1f ms",
                  how, kind.c_str(), file_mb, mb(static_cast<double>(worst.baseline_kb)), peak_mb, peak_mb / file_mb,
                  peak_to_target ? (peak_mb / file_mb <= target_ratio ? " met" : " MISSED") : "    ", held_mb,
                  held_bound, held_mb <= held_bound ? " met" : " MISSED", worst.first_ms, worst.second_ms);
  } else {
    std::snprintf(line, sizeof line, "  %-6s %-13s file %6.1f MB  peak +%6.1f MB (%4.2fx)", how, kind.c_str(), file_mb,
                  peak_mb, peak_mb / file_mb);
  }
  summary.emplace_back(line);
}

// Saves, loads and exports the largest picture, each in a fresh process.
void largest_picture(benchmark::State& state, const char* command) {
  const std::string data_file = folder_path("largest.json");
  const bool load = std::strcmp(command, "load") == 0;
  if (load && !QFile::exists(QString::fromStdString(data_file))) {
    state.SkipWithError("run largest/save first: it writes the file this loads");
    return;
  }
  const bool sprites = std::strcmp(command, "png-sprites") == 0;
  const std::string target = std::strcmp(command, "save") == 0 || load ? data_file
                             : sprites                                 ? folder_path("largest-sprites.png")
                                                                       : folder_path("largest.") + command;
  double peak_mb = 0;
  double ms = 0;
  double gap_ms = 0;
  for (auto _ : state) {
    const bool save = std::strcmp(command, "save") == 0;
    const std::string text = run_child({"--measure-command",
                                        save || load ? command
                                        : sprites    ? "export-sprites"
                                                     : "export",
                                        target});
    long peak_kb = 0;
    int worked = 0;
    if (std::sscanf(text.c_str(), "%ld %lf %d %lf", &peak_kb, &ms, &worked, &gap_ms) != 4 || worked != 1) {
      state.SkipWithError("the command failed");
      return;
    }
    peak_mb = static_cast<double>(peak_kb) * 1024 / 1e6;
  }
  state.counters["peak_MB"] = peak_mb;
  state.counters["command_ms"] = ms;
  state.counters["longest_step_ms"] = gap_ms;
  const double cells_mb = double{largest_side} * largest_side * 4 / 1e6;
  const std::string_view name = command;
  const double bar_mb = name == "bmp" || name == "png" || name == "png-sprites"
                            ? cells_mb + streamed_export_over_cells_mb
                        : name == "jpg" ? jpeg_export_peak_mb
                                        : largest_peak_mb;
  char line[200];
  std::snprintf(line, sizeof line,
                "  %-11s %8.0f ms  peak %6.0f MB resident (bar %4.0f MB)%s  longest step %6.0f ms (stop bar %3.0f)%s",
                command, ms, peak_mb, bar_mb, peak_mb <= bar_mb ? "  met" : "  MISSED", gap_ms, stop_bar_ms,
                gap_ms <= stop_bar_ms ? "  met" : "  MISSED");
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
  for (const char* kind : {"broken-200MB", "empty-8192", "painted-8192"}) {
    benchmark::RegisterBenchmark((std::string("load_memory/reader/") + kind).c_str(),
                                 [kind](benchmark::State& state) { load_memory(state, "reader", kind); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  // In this order: the load reads what the save wrote.
  for (const char* command : {"save", "load", "bmp", "png", "png-sprites", "jpg"}) {
    benchmark::RegisterBenchmark((std::string("largest/") + command).c_str(),
                                 [command](benchmark::State& state) { largest_picture(state, command); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--measure-load") == 0) return measure_load(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "--measure-command") == 0) return measure_command(argv[2], argv[3]);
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
  std::printf(
      "\nOne load in a fresh process (worst of the runs), over the process's start-up resident memory;\n"
      "targets: peak <= %.0fx the file for painted and broken files, held after <= 2x the picture + %.0f MB\n",
      target_ratio, held_constant_mb);
  std::printf(
      "The largest picture (%d x %d, every cell painted), each command in a fresh process; targets: peak <= "
      "%.0f MB, BMP and PNG export the cells + %.0f MB, JPEG export %.0f MB\n",
      largest_side, largest_side, largest_peak_mb, streamed_export_over_cells_mb, jpeg_export_peak_mb);
  for (const std::string& line : summary) std::printf("%s\n", line.c_str());
  benchmark::Shutdown();
  return 0;
}
