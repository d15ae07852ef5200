// The file dialogs of the editor's file commands, through the real window and
// its real menu entries: how long a dialog takes to open, and how long from
// the person's answer to the finished work. A bare QFileDialog, made and run
// the way a plain Qt program does it, is the baseline in the same run.
//
// Every dialog is answered from its own event loop the moment it is on
// screen (visible and painted), as a person would: a full path typed into its
// name field and Return, or Escape.
//
// - open/bare: from making a QFileDialog (the parent, a title and the json
//   filter) to it being on screen.
// - open/load, open/save, open/export_bmp: from the menu entry to the
//   command's dialog on screen.
// - answer/bmp: from Return in the export dialog to the command's end, the
//   1024 x 1024 BMP complete and synced to disk.
// - answer/load: from Return in the open dialog to the command's end, the
//   1024 x 1024 picture (every cell a random colour, an 11.5 MB file) loaded
//   and its repaint asked for; the counter painted_ms runs on to the end of
//   that repaint.
//   In both, the counter start_ms is the part until the desktop gives the
//   answer back and the command's work starts.
// - instant/bmp, instant/load: the same commands in a second window whose
//   desktop answers at once, with no dialog: the work alone, the floor of the
//   two above.
// - disk/bmp_bytes: as many bytes as the BMP, made beforehand, written the
//   way every file is (a new file, synced to the disk, renamed over the
//   name): the floor of the export on this disk.
// - idle/folder_seen: after the open and export dialogs of a window of its
//   own were answered in a folder, the CPU time the whole process (every
//   thread) takes in a second of idling in the event loop, while another
//   thread keeps making and removing files in that folder, as a build or a
//   download does; that thread's own CPU time is left out.
// - idle/folder_unseen: the same with the files changing in a folder no
//   dialog showed: the floor of the one above.
// - quit/after_dialogs: a window of its own, whose open dialog and export
//   dialog were answered in a folder that keeps changing, from the window
//   closing to everything the program's way out tears down being gone: the
//   events already waiting handled, the window, the desktop and with them
//   any thread a dialog left.
//
// Each round of the open and answer rows is one dialog, run in turn with one
// round of its baseline (a bare dialog; the same command with no dialog),
// whose mean each repetition keeps as the counter baseline_ms: a target
// compares the row with the baseline run beside it, not with a block run
// earlier under another load. Before the timed runs every dialog is opened
// once, so what is timed is the dialog as a person meets it after the first
// time in a session: the first QFileDialog of a process loads Qt's MIME
// database and icon engines, for the bare dialog as for ours.
//
// A plain run reports the median of seven repetitions of each timing, then a
// table of the medians against the targets, each a baseline of the same run.

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <benchmark/benchmark.h>

#include "median_keeper.hpp"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMenu>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "editor/main_window.hpp"
#include "editor/qt_desktop.hpp"
#include "editor/tesselka.hpp"
#include "files/data_file.hpp"
#include "files/safe_write.hpp"
#include "picture/document.hpp"
#include "support/headless_qt.hpp"
#include "support/random_picture.hpp"
#include "support/scripted_desktop.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tesselka::ArtData;
using tesselka::ColorText;
using tesselka::Document;

constexpr int picture_side = 1024;
constexpr int timing_repetitions = 7;
constexpr int rounds_per_repetition = 5;
constexpr auto give_up_after = std::chrono::seconds(5);
constexpr qint64 bmp_bytes = 54 + 3LL * picture_side * picture_side;
constexpr int idle_ms = 1000;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Which top-level windows have had a paint since the last clear().
class PaintWatch final : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType()) {
      painted_.insert(static_cast<QWidget*>(watched)->window());
    }
    return false;
  }
  bool painted(QWidget* window) const { return painted_.contains(window); }
  void clear() { painted_.clear(); }

 private:
  QSet<QWidget*> painted_;
};

// The program's desktop, noting when a file dialog gives its answer back:
// the moment the command's work starts.
class NotingDesktop final : public tesselka::Desktop {
 public:
  std::optional<ColorText> choose_color(QWidget* parent, const QString& title) override {
    return real_.choose_color(parent, title);
  }
  std::optional<QString> ask_open_path(QWidget* parent, const QString& title, const tesselka::FileType& type) override {
    std::optional<QString> answer = real_.ask_open_path(parent, title, type);
    answered_back = Clock::now();
    return answer;
  }
  std::optional<QString> ask_save_path(QWidget* parent, const QString& title, const tesselka::FileType& type,
                                       const QString& default_suffix) override {
    std::optional<QString> answer = real_.ask_save_path(parent, title, type, default_suffix);
    answered_back = Clock::now();
    return answer;
  }
  void show_image_file(const QString& path, const LaterFailure& failed_later) override {
    real_.show_image_file(path, failed_later);
  }
  void show_failure(QWidget* parent, const QString& text) override { real_.show_failure(parent, text); }

  Clock::time_point answered_back;

 private:
  tesselka::QtDesktop real_;
};

// The program's window, the one without dialogs, and what the rounds share.
struct Bench {
  NotingDesktop desktop;
  tesselka::MainWindow window{desktop};
  tesselka::testing::ScriptedDesktop instant_desktop;
  tesselka::MainWindow instant_window{instant_desktop};
  PaintWatch paints;
  QTemporaryDir folder;
  QString picture_file;
  int exported = 0;
};

Bench* bench = nullptr;

// One dialog: when it was on screen, when it was answered.
struct Round {
  std::optional<Clock::time_point> opened;
  std::optional<Clock::time_point> answered;
};

using Answer = std::function<void(QFileDialog&, Round&)>;

void cancel(QFileDialog& dialog, Round& round) {
  round.answered = Clock::now();
  QTest::keyClick(&dialog, Qt::Key_Escape);
}

Answer type_path(const QString& path) {
  return [path](QFileDialog& dialog, Round& round) {
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name == nullptr) return cancel(dialog, round);
    name->setText(path);
    round.answered = Clock::now();
    QTest::keyClick(name, Qt::Key_Return);
  };
}

// Goes to `folder` in the dialog, as a person does, and once its files are
// listed answers with `answer`. A dialog that opened there is answered at
// once.
Answer in_folder(const QString& folder, Answer answer) {
  return [folder, answer = std::move(answer)](QFileDialog& dialog, Round& round) {
    if (dialog.directory() != QDir(folder)) {
      bool listed = false;
      const QMetaObject::Connection connection =
          QObject::connect(dialog.findChild<QFileSystemModel*>(), &QFileSystemModel::directoryLoaded,
                           [&listed, &folder](const QString& path) { listed = listed || QDir(path) == QDir(folder); });
      dialog.setDirectory(folder);
      const Clock::time_point started = Clock::now();
      while (!listed && Clock::now() - started < give_up_after) QCoreApplication::processEvents();
      QObject::disconnect(connection);
    }
    answer(dialog, round);
  };
}

// Watches, from the event loop, for the modal file dialog to be on screen,
// then answers it. A dialog that is not on screen in time is closed
// unanswered.
void answer_when_on_screen(Round& round, Answer answer) {
  bench->paints.clear();
  auto* poll = new QTimer;
  const Clock::time_point started = Clock::now();
  QObject::connect(poll, &QTimer::timeout, [poll, &round, answer = std::move(answer), started] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible() || !bench->paints.painted(dialog)) {
      if (Clock::now() - started < give_up_after) return;
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    } else {
      round.opened = Clock::now();
      answer(*dialog, round);
    }
    poll->stop();
    poll->deleteLater();
  });
  poll->start(0);
}

QAction* menu_entry(const QWidget& window, const char* menu_name, const QString& label) {
  for (auto* menu : window.findChildren<QMenu*>(QString::fromLatin1(menu_name))) {
    for (QAction* action : menu->actions()) {
      if (action->text() == label) return action;
    }
  }
  return nullptr;
}

QAction* load_entry(const QWidget& window) {
  return menu_entry(window, "menu_file", QStringLiteral("データファイル読み込み"));
}
QAction* save_entry(const QWidget& window) {
  return menu_entry(window, "menu_file", QStringLiteral("データファイル保存"));
}
QAction* bmp_entry(const QWidget& window) { return menu_entry(window, "menu_export", QStringLiteral("BMP 形式")); }

// Runs one command from its menu entry, its dialog answered by `answer`;
// the round has the dialog's times, `finished` the command's end.
Round run_command(QAction* entry, Answer answer, Clock::time_point& started, Clock::time_point& finished) {
  Round round;
  answer_when_on_screen(round, std::move(answer));
  started = Clock::now();
  entry->trigger();
  finished = Clock::now();
  return round;
}

// One round's time in milliseconds, or what went wrong.
using RoundResult = std::variant<double, const char*>;

// Times `round` rounds_per_repetition times an iteration; the iteration's
// time is their mean. A round that goes wrong ends the benchmark. With a
// `baseline`, each round is preceded by one round of it, and the counter
// baseline_ms holds their mean: the two alternate, so a change in the
// machine's load between blocks of rounds falls on both alike.
void time_rounds(benchmark::State& state, const std::function<RoundResult()>& round,
                 const std::function<RoundResult()>& baseline = {}) {
  double baseline_total = 0;
  int baseline_rounds = 0;
  for (auto _ : state) {
    double total = 0;
    for (int i = 0; i < rounds_per_repetition; ++i) {
      if (baseline) {
        const RoundResult before = baseline();
        if (const auto* error = std::get_if<const char*>(&before)) return state.SkipWithError(*error);
        baseline_total += std::get<double>(before);
        ++baseline_rounds;
      }
      const RoundResult result = round();
      if (const auto* error = std::get_if<const char*>(&result)) return state.SkipWithError(*error);
      total += std::get<double>(result);
    }
    state.SetIterationTime(total / rounds_per_repetition / 1000);
  }
  if (baseline_rounds > 0) state.counters["baseline_ms"] = baseline_total / baseline_rounds;
}

// One bare QFileDialog, from making it to it being on screen.
RoundResult bare_dialog_round() {
  Round round;
  answer_when_on_screen(round, cancel);
  const Clock::time_point started = Clock::now();
  QFileDialog dialog(&bench->window, QStringLiteral("Tesselka: データの読み込み"), QString(),
                     QStringLiteral("json file (*.json)"));
  dialog.exec();
  if (!round.opened) return "the bare dialog was not on screen in time";
  return ms_between(started, *round.opened);
}

void open_bare(benchmark::State& state) { time_rounds(state, bare_dialog_round); }

// The command from its menu entry in the window without dialogs, `path`
// given at once. `before` readies each round; `done` checks its result.
struct Instant {
  QAction* (*entry)(const QWidget&);
  QString path;
  std::function<void()> before;
  std::function<bool()> done;

  RoundResult operator()() const {
    QAction* action = entry(bench->instant_window);
    if (action == nullptr) return "no such menu entry";
    before();
    bench->instant_desktop.paths.push_back(path);
    const Clock::time_point started = Clock::now();
    action->trigger();
    const double ms = ms_between(started, Clock::now());
    if (!done()) return "the command did not do its work";
    return ms;
  }
};

Instant instant_bmp_round() {
  const QString path = bench->folder.filePath(QStringLiteral("instant.bmp"));
  return {bmp_entry, path, [path] { QFile::remove(path); }, [path] { return QFileInfo(path).size() == bmp_bytes; }};
}

Instant instant_load_round() {
  return {load_entry, bench->picture_file, [] { bench->instant_window.editor().document().art_data = ArtData(16, 16); },
          [] { return bench->instant_window.editor().document().art_data.width() == picture_side; }};
}

void load_the_picture_into_the_instant_window() {
  bench->instant_window.editor().document().art_data = tesselka::load_data_file(bench->picture_file).art_data;
}

void open_command(benchmark::State& state, QAction* (*entry)(const QWidget&)) {
  QAction* action = entry(bench->window);
  if (action == nullptr) return state.SkipWithError("no such menu entry");
  time_rounds(
      state,
      [action]() -> RoundResult {
        Clock::time_point started;
        Clock::time_point finished;
        const Round round = run_command(action, cancel, started, finished);
        if (!round.opened) return "the dialog was not on screen in time";
        return ms_between(started, *round.opened);
      },
      bare_dialog_round);
}

void answer_bmp(benchmark::State& state) {
  QAction* action = bmp_entry(bench->window);
  if (action == nullptr) return state.SkipWithError("no such menu entry");
  bench->window.editor().document().art_data = tesselka::load_data_file(bench->picture_file).art_data;
  load_the_picture_into_the_instant_window();
  double start_total = 0;
  int rounds = 0;
  time_rounds(
      state,
      [&]() -> RoundResult {
        const QString path = bench->folder.filePath(QStringLiteral("picture-%1.bmp").arg(++bench->exported));
        Clock::time_point started;
        Clock::time_point finished;
        const Round round = run_command(action, type_path(path), started, finished);
        if (!round.answered) return "the export dialog was not answered";
        if (QFileInfo(path).size() != bmp_bytes) return "no complete 1024 x 1024 BMP was written";
        QFile::remove(path);
        start_total += ms_between(*round.answered, bench->desktop.answered_back);
        ++rounds;
        return ms_between(*round.answered, finished);
      },
      instant_bmp_round());
  if (rounds > 0) state.counters["start_ms"] = start_total / rounds;
}

void answer_load(benchmark::State& state) {
  QAction* action = load_entry(bench->window);
  if (action == nullptr) return state.SkipWithError("no such menu entry");
  const ArtData expected = tesselka::load_data_file(bench->picture_file).art_data;
  double painted_total = 0;
  double start_total = 0;
  int rounds = 0;
  time_rounds(
      state,
      [&]() -> RoundResult {
        bench->window.editor().document().art_data = ArtData(16, 16);
        Clock::time_point started;
        Clock::time_point finished;
        const Round round = run_command(action, type_path(bench->picture_file), started, finished);
        if (!round.answered) return "the open dialog was not answered";
        // The repaint the load asked for.
        bench->paints.clear();
        while (!bench->paints.painted(&bench->window) && Clock::now() - finished < give_up_after) {
          QCoreApplication::processEvents();
        }
        const Clock::time_point painted = Clock::now();
        if (!(bench->window.editor().document().art_data == expected)) return "the picture was not loaded";
        painted_total += ms_between(*round.answered, painted);
        start_total += ms_between(*round.answered, bench->desktop.answered_back);
        ++rounds;
        return ms_between(*round.answered, finished);
      },
      instant_load_round());
  if (rounds > 0) {
    state.counters["painted_ms"] = painted_total / rounds;
    state.counters["start_ms"] = start_total / rounds;
  }
}

void instant_bmp(benchmark::State& state) {
  load_the_picture_into_the_instant_window();
  time_rounds(state, instant_bmp_round());
}

void instant_load(benchmark::State& state) { time_rounds(state, instant_load_round()); }

void disk_bmp_bytes(benchmark::State& state) {
  const QString path = bench->folder.filePath(QStringLiteral("bytes.bmp"));
  const std::string bytes(static_cast<std::size_t>(bmp_bytes), 'x');
  time_rounds(state, [&]() -> RoundResult {
    QFile::remove(path);
    const Clock::time_point started = Clock::now();
    tesselka::write_safely(path, tesselka::Operation::export_image,
                           [&bytes](QIODevice& file) { return tesselka::write_all(file, bytes); });
    return ms_between(started, Clock::now());
  });
}

// --- Idling and quitting after dialogs ---

double cpu_ms(clockid_t clock) {
  timespec time{};
  clock_gettime(clock, &time);
  return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
}

int thread_count() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

// Idles in the event loop, as the program does between a person's actions.
void idle_for(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// While it lives, a thread of its own keeps changing the files of `folder`
// as a build or a download does: every millisecond or so a new file is
// written and one eight files older is removed.
class FolderChanges {
 public:
  explicit FolderChanges(const QString& folder) : folder_(folder.toStdString()), thread_([this] { run(); }) {}
  ~FolderChanges() {
    stop_ = true;
    thread_.join();
  }
  FolderChanges(const FolderChanges&) = delete;
  FolderChanges& operator=(const FolderChanges&) = delete;

  // The CPU time this thread has taken, in milliseconds.
  double cpu_ms() {
    clockid_t clock{};
    if (pthread_getcpuclockid(thread_.native_handle(), &clock) != 0) return 0;
    return ::cpu_ms(clock);
  }

 private:
  std::string name(long i) const { return folder_ + "/changing-" + std::to_string(i) + ".tmp"; }
  void run() {
    const std::string bytes(4096, 'x');
    for (long i = 0; !stop_; ++i) {
      const int file = ::open(name(i).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (file >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(file, bytes.data(), bytes.size());
        ::close(file);
      }
      if (i >= 8) ::unlink(name(i - 8).c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::string folder_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// A window of its own and its desktop, as main_loop makes them.
struct Program {
  std::unique_ptr<tesselka::QtDesktop> desktop = std::make_unique<tesselka::QtDesktop>();
  std::unique_ptr<tesselka::MainWindow> window = std::make_unique<tesselka::MainWindow>(*desktop);
};

// A folder of `name` in the bench's folder holding a small picture among
// 200 other files, as a build or a download folder does.
QString folder_with_picture(const char* name) {
  const QString folder = bench->folder.filePath(QString::fromLatin1(name));
  QDir().mkpath(folder);
  for (int i = 0; i < 200; ++i) {
    QFile file(folder + QStringLiteral("/part-%1.o").arg(i));
    if (file.open(QIODevice::WriteOnly)) file.write(QByteArray(1024, 'x'));
  }
  tesselka::save_data_file(folder + QStringLiteral("/small.json"),
                           Document{ArtData(16, 16), ColorText::parse("#20a0c0").value()});
  return folder;
}

// Shows the program's window and answers its open dialog and one save
// dialog in `folder`; false if a dialog was not answered or the work not
// done.
bool use_dialogs(Program& program, const QString& folder) {
  program.window->show();
  if (!QTest::qWaitForWindowExposed(program.window.get())) return false;
  const QString loaded = folder + QStringLiteral("/small.json");
  const QString exported = folder + QStringLiteral("/small.bmp");
  QFile::remove(exported);
  Clock::time_point started;
  Clock::time_point finished;
  const Round load = run_command(load_entry(*program.window), in_folder(folder, type_path(loaded)), started, finished);
  const Round save = run_command(bmp_entry(*program.window), in_folder(folder, type_path(exported)), started, finished);
  return load.answered && save.answered && program.window->editor().document().art_data.width() == 16 &&
         QFileInfo::exists(exported);
}

void idle(benchmark::State& state, bool seen) {
  Program program;
  const QString seen_folder = folder_with_picture("seen");
  if (!use_dialogs(program, seen_folder)) return state.SkipWithError("the dialogs were not answered");
  const QString unseen_folder = folder_with_picture("unseen");
  FolderChanges changes(seen ? seen_folder : unseen_folder);
  idle_for(100);
  for (auto _ : state) {
    const double process = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
    const double changing = changes.cpu_ms();
    idle_for(idle_ms);
    const double used = cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - process - (changes.cpu_ms() - changing);
    state.SetIterationTime(used / 1000);
  }
}

void quit_after_dialogs(benchmark::State& state) {
  const QString folder = folder_with_picture("quitting");
  FolderChanges changes(folder);
  time_rounds(state, [&]() -> RoundResult {
    const int threads = thread_count();
    Program program;
    if (!use_dialogs(program, folder)) return "the dialogs were not answered";
    idle_for(50);
    const Clock::time_point started = Clock::now();
    // main_loop's way out: closing the last window posts the event that ends
    // the event loop, behind every event already waiting; then the window
    // and the desktop go.
    program.window->close();
    QEventLoop loop;
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    loop.exec();
    program.window.reset();
    program.desktop.reset();
    while (thread_count() > threads && Clock::now() - started < give_up_after) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (thread_count() > threads) return "a thread outlived the window and the desktop";
    return ms_between(started, Clock::now());
  });
}

void timed_in_ms(benchmark::internal::Benchmark* bench) {
  bench->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(timing_repetitions)
      ->ReportAggregatesOnly(true);
}

BENCHMARK(open_bare)->Name("open/bare")->Apply(timed_in_ms);
BENCHMARK_CAPTURE(open_command, load, load_entry)->Name("open/load")->Apply(timed_in_ms);
BENCHMARK_CAPTURE(open_command, save, save_entry)->Name("open/save")->Apply(timed_in_ms);
BENCHMARK_CAPTURE(open_command, export_bmp, bmp_entry)->Name("open/export_bmp")->Apply(timed_in_ms);
BENCHMARK(answer_bmp)->Name("answer/bmp")->Apply(timed_in_ms);
BENCHMARK(answer_load)->Name("answer/load")->Apply(timed_in_ms);
BENCHMARK(instant_bmp)->Name("instant/bmp")->Apply(timed_in_ms);
BENCHMARK(instant_load)->Name("instant/load")->Apply(timed_in_ms);
BENCHMARK(disk_bmp_bytes)->Name("disk/bmp_bytes")->Apply(timed_in_ms);
BENCHMARK_CAPTURE(idle, folder_seen, true)->Name("idle/folder_seen")->Apply(timed_in_ms);
BENCHMARK_CAPTURE(idle, folder_unseen, false)->Name("idle/folder_unseen")->Apply(timed_in_ms);
BENCHMARK(quit_after_dialogs)->Name("quit/after_dialogs")->Apply(timed_in_ms);

// Opens each dialog once, unanswered.
void open_each_once() {
  for (QAction* entry : {load_entry(bench->window), save_entry(bench->window), bmp_entry(bench->window)}) {
    if (entry == nullptr) continue;
    Clock::time_point started;
    Clock::time_point finished;
    run_command(entry, cancel, started, finished);
  }
  Round round;
  answer_when_on_screen(round, cancel);
  QFileDialog(&bench->window).exec();
}

// Every target is against a baseline measured in the same run, so that the
// verdicts follow the code, not the machine's load: the dialogs against the
// bare QFileDialog, the answers against the same work with no dialog, the
// idle CPU against the same idling with another folder changing.
void print_table(const MedianKeeper& medians) {
  const double bare = medians.median("open/bare");
  std::printf("\nFile dialogs, medians of this run (ms)\n");
  std::printf("  %-44s %8s  %s\n", "", "ms", "target");
  const auto line = [](const char* what, double ms, const std::string& target, bool met) {
    if (std::isnan(ms)) return;
    std::printf("  %-44s %8.2f  %s: %s\n", what, ms, target.c_str(), met ? "met" : "MISSED");
  };
  const auto times = [](double factor, const char* baseline, double ms) {
    char target[80];
    std::snprintf(target, sizeof target, "<= %.1f x %s (%.2f)", factor, baseline, factor * ms);
    return std::string(target);
  };
  if (!std::isnan(bare)) std::printf("  %-44s %8.2f  (baseline)\n", "bare QFileDialog on screen", bare);
  // Each row against the bare dialogs opened in turn with its own.
  for (const char* name : {"open/load", "open/save", "open/export_bmp"}) {
    const double ms = medians.median(name);
    const double paired = medians.counter_median(name, "baseline_ms");
    line((std::string(name) + " on screen").c_str(), ms, times(1.3, "bare in turn", paired), ms <= 1.3 * paired);
  }
  const auto start = [&medians](const char* name) {
    const double ms = medians.counter_median(name, "start_ms");
    if (!std::isnan(ms))
      std::printf("  %-44s %8.2f  (the answer given back)\n", "  of which until the work starts", ms);
  };
  // The answer costs the dialog's closing and the desktop giving it back on
  // top of the work: at most a third more than the work alone, done with no
  // dialog in turn with each answer.
  const double bmp = medians.median("answer/bmp");
  const double paired_bmp = medians.counter_median("answer/bmp", "baseline_ms");
  line("answer to the complete 1024² BMP", bmp, times(1.3, "no dialog in turn", paired_bmp), bmp <= 1.3 * paired_bmp);
  start("answer/bmp");
  const double load = medians.median("answer/load");
  const double paired_load = medians.counter_median("answer/load", "baseline_ms");
  line("answer to the loaded 1024² picture", load, times(1.3, "no dialog in turn", paired_load),
       load <= 1.3 * paired_load);
  start("answer/load");
  const double instant_bmp = medians.median("instant/bmp");
  const double instant_load = medians.median("instant/load");
  const auto floor = [](const char* what, double ms) {
    if (!std::isnan(ms)) std::printf("  %-44s %8.2f  (the same work with no dialog)\n", what, ms);
  };
  floor("  the export alone", instant_bmp);
  const double disk = medians.median("disk/bmp_bytes");
  if (!std::isnan(disk))
    std::printf("  %-44s %8.2f  (writing the BMP's bytes, made beforehand)\n", "    the disk alone", disk);
  floor("  the load alone", instant_load);
  // A folder no dialog showed costs the process nothing: one a dialog
  // showed must cost no more, within a millisecond of scheduling noise.
  const double idle_seen = medians.median("idle/folder_seen");
  const double idle_unseen = medians.median("idle/folder_unseen");
  char idle_target[80];
  std::snprintf(idle_target, sizeof idle_target, "<= another folder + 1 (%.2f)", idle_unseen + 1);
  line("idle CPU in a second, its folder changing", idle_seen, idle_target, idle_seen <= idle_unseen + 1);
  if (!std::isnan(idle_unseen)) {
    std::printf("  %-44s %8.2f  (files changing in a folder no dialog showed)\n", "  the same, another folder changing",
                idle_unseen);
  }
  // No baseline: a bound on a way out that waits for a dialog's thread,
  // which would take seconds, not on the time of a normal one.
  const double quit = medians.median("quit/after_dialogs");
  line("quit: window closed to everything gone", quit, "<= 200 (nothing left waiting)", quit <= 200);
}

}  // namespace

int main(int argc, char** argv) {
  tesselka::testing::HeadlessQt application(argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Bench shared;
  bench = &shared;
  if (!shared.folder.isValid()) return 1;
  shared.picture_file = shared.folder.filePath(QStringLiteral("picture.json"));
  tesselka::save_data_file(shared.picture_file,
                           Document{tesselka::testing::every_cell_random(picture_side, picture_side, 20240611),
                                    ColorText::parse("#20a0c0").value()});
  QCoreApplication::instance()->installEventFilter(&shared.paints);
  for (tesselka::MainWindow* window : {&shared.window, &shared.instant_window}) {
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) return 1;
  }
  open_each_once();

  MedianKeeper reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  print_table(reporter);
  bench = nullptr;
  return 0;
}
