#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "editor/main_window.hpp"
#include "editor/qt_desktop.hpp"
#include "editor/tesselka.hpp"
#include "editor/viewer_launcher.hpp"
#include "support/files.hpp"
#include "support/scoped_variable.hpp"
#include "support/scripted_desktop.hpp"
#include "support/widget_helpers.hpp"

namespace tesselka {
namespace {

using testing::action_labelled;
using testing::child;
using testing::contents;
using testing::entries;
using testing::ScopedVariable;
using testing::ScriptedDesktop;
using testing::write_file;

const QString show_label = QStringLiteral("ドット絵の表示(OS標準表示ソフトで）");

// The scripted desktop, but the viewer is the program's own: QtDesktop runs
// the launcher. Notes the override cursor whenever the program calls out.
class LaunchingDesktop final : public Desktop {
 public:
  ScriptedDesktop scripted;
  QtDesktop real;
  // The application's override cursor at each call, Qt::ArrowCursor standing
  // for none.
  std::vector<Qt::CursorShape> cursors_at_show;
  std::vector<Qt::CursorShape> cursors_at_failure;

  std::optional<ColorText> choose_color(QWidget* parent, const QString& title) override {
    return scripted.choose_color(parent, title);
  }
  std::optional<QString> ask_open_path(QWidget* parent, const QString& title, const FileType& type) override {
    return scripted.ask_open_path(parent, title, type);
  }
  std::optional<QString> ask_save_path(QWidget* parent, const QString& title, const FileType& type,
                                       const QString& default_suffix) override {
    return scripted.ask_save_path(parent, title, type, default_suffix);
  }
  void show_image_file(const QString& path, const LaterFailure& failed_later) override {
    cursors_at_show.push_back(cursor());
    real.show_image_file(path, failed_later);
  }
  void show_failure(QWidget* parent, const QString& text) override {
    cursors_at_failure.push_back(cursor());
    scripted.show_failure(parent, text);
  }

 private:
  static Qt::CursorShape cursor() {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor != nullptr ? cursor->shape() : Qt::ArrowCursor;
  }
};

// A fake launcher on PATH, or none, and a temporary folder whose name a shell
// would take apart, so the image's path shows whether it went through one.
class ViewerTest : public ::testing::Test {
 protected:
  // Makes `xdg-open` in the programs folder a shell script with `body`.
  void install_launcher(const char* body) {
    const QString script = programs.filePath("xdg-open");
    write_file(script, QByteArray("#!/bin/sh\n") + body + '\n');
    ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }
  void show() {
    QAction* action = action_labelled(*child<QMenu>(*window, "menu_file"), show_label);
    ASSERT_NE(action, nullptr);
    action->trigger();
  }
  // Waits until no launcher runs any more and its end has been handled.
  bool launchers_ended() {
    const bool ended = QTest::qWaitFor([this] { return !desktop.real.launching(); }, 10000);
    QCoreApplication::processEvents();
    return ended;
  }
  QString launcher_log() const { return programs.filePath("arguments"); }

  QTemporaryDir programs;
  QTemporaryDir temporary{QDir::tempPath() + QStringLiteral("/tesselka test $(touch pwned) 'x'-XXXXXX")};
  // Only the fake launcher can be found: its script needs nothing but the
  // shell's own commands.
  ScopedVariable path{"PATH", programs.path().toLocal8Bit()};
  ScopedVariable temporary_folder{"TMPDIR", temporary.path().toLocal8Bit()};
  LaunchingDesktop desktop;
  std::unique_ptr<MainWindow> window;
};

struct LauncherCase {
  const char* name;
  const char* script;   // nullptr: there is no launcher
  const char* english;  // the end of the line on standard error; nullptr: no failure
  const char* japanese;
};

const LauncherCase launcher_cases[] = {
    {"missing", nullptr, ": no image viewer could be started\n", "画像ビューアーを起動できませんでした。"},
    {"fails", "printf '%s\\n' \"$#\" \"$1\" > \"${0%/*}/arguments\"; exit 4",
     ": the image viewer could not show it (its launcher ended with status "
     "4)\n",
     "画像ビューアーで表示できませんでした（起動プログラムが終了コード 4 "
     "で終了しました）。"},
    {"killed", "printf '%s\\n' \"$#\" \"$1\" > \"${0%/*}/arguments\"; kill -9 $$",
     ": the image viewer could not show it (its launcher stopped "
     "unexpectedly)\n",
     "画像ビューアーで表示できませんでした（起動プログラムが異常終了しました）"
     "。"},
    {"succeeds", "printf '%s\\n' \"$#\" \"$1\" > \"${0%/*}/arguments\"; exit 0", nullptr, nullptr},
};

void PrintTo(const LauncherCase& c, std::ostream* out) { *out << "launcher " << c.name; }

class ViewerLaunchTest : public ViewerTest, public ::testing::WithParamInterface<LauncherCase> {};

TEST_P(ViewerLaunchTest, AFailedLaunchIsReportedOnceOnStandardErrorAndInTheMessageWindow) {
  const LauncherCase& param = GetParam();
  ASSERT_TRUE(programs.isValid());
  ASSERT_TRUE(temporary.isValid());
  if (param.script != nullptr) install_launcher(param.script);
  window = std::make_unique<MainWindow>(desktop);

  ::testing::internal::CaptureStderr();
  show();
  const bool ended = launchers_ended();
  const std::string standard_error = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);

  ASSERT_EQ(entries(temporary.path()).size(), 1) << "the private folder";
  const std::string image =
      QDir(temporary.filePath(entries(temporary.path()).front())).filePath("picture.png").toStdString();
  if (param.english == nullptr) {
    EXPECT_EQ(standard_error, "");
    EXPECT_TRUE(desktop.scripted.failures.empty());
  } else {
    EXPECT_EQ(standard_error, "tesselka: cannot show '" + image + "'" + param.english);
    ASSERT_EQ(desktop.scripted.failures.size(), 1U);
    EXPECT_EQ(desktop.scripted.failures.front().text.toStdString(),
              "ドット絵を表示できませんでした。\nファイル：" + image + "\n理由：" + param.japanese);
    EXPECT_EQ(desktop.scripted.failures.front().parent, window.get());
  }
  if (param.script != nullptr) {
    // One argument, the image's path as it is: no shell took it apart.
    EXPECT_EQ(contents(launcher_log()).toStdString(), "1\n" + image + "\n");
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned")));
  }
}

INSTANTIATE_TEST_SUITE_P(Launchers, ViewerLaunchTest, ::testing::ValuesIn(launcher_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Some launchers wait for their viewer to close: the show returns at once all
// the same, and the window's event loop runs meanwhile.
TEST_F(ViewerTest, AShowDoesNotWaitForItsLauncher) {
  install_launcher("exec /bin/sleep 2");
  window = std::make_unique<MainWindow>(desktop);
  QElapsedTimer timer;
  timer.start();
  show();
  EXPECT_LT(timer.elapsed(), 1000);
  EXPECT_TRUE(launchers_ended());
  EXPECT_TRUE(desktop.scripted.failures.empty());
}

// Once started, a launcher is the desktop's: when the program quits while it
// still runs (it may wait for its viewer), it is left to run on, neither
// killed nor complained about.
TEST_F(ViewerTest, ALauncherStillRunningWhenTheProgramQuitsRunsOnQuietly) {
  install_launcher("printf '%s\\n' $$ > \"${0%/*}/pid\"; exec /bin/sleep 30");
  const QString pid_file = programs.filePath("pid");
  ::testing::internal::CaptureStderr();
  {
    ViewerLauncher launcher;
    launcher.launch(temporary.filePath("picture.png"), [](const Failure&) { ADD_FAILURE() << "a failure reported"; });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          QFile file(pid_file);
          return file.open(QIODevice::ReadOnly) && file.readAll().endsWith('\n');
        },
        10000));
    ASSERT_TRUE(launcher.running());
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const auto pid = static_cast<pid_t>(contents(pid_file).trimmed().toInt());
  ASSERT_GT(pid, 0);
  // Still our child, and still running: not killed, not reaped.
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the launcher was stopped";
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

// Once a launcher has ended, nothing watches it any more: its descriptor
// stays readable for good, so a notifier left on would wake the event loop
// without end, here while the failure is reported in a loop of its own (as
// the message window's is), and the watch is gone once that returns.
TEST_F(ViewerTest, ALauncherThatEndedIsWatchedNoMore) {
  install_launcher("exit 4");
  ViewerLauncher launcher;
  int reported = 0;
  int wakes = 0;
  launcher.launch(temporary.filePath("picture.png"), [&](const Failure&) {
    ++reported;
    // A notifier on the process's descriptor, or a timer where the kernel
    // has none.
    const QList<QSocketNotifier*> notifiers = launcher.findChildren<QSocketNotifier*>();
    for (QSocketNotifier* notifier : notifiers) {
      QObject::connect(notifier, &QSocketNotifier::activated, [&] { ++wakes; });
    }
    const QList<QTimer*> timers = launcher.findChildren<QTimer*>();
    for (QTimer* timer : timers) QObject::connect(timer, &QTimer::timeout, [&] { ++wakes; });
    EXPECT_EQ(notifiers.size() + timers.size(), 1) << "what watches the launcher";
    QEventLoop loop;
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !launcher.running(); }, 10000));
  EXPECT_EQ(reported, 1);
  EXPECT_EQ(wakes, 0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(launcher.children().isEmpty());
}

// The wait cursor is up while a command works and gone again when it fails,
// before the message window shows.
struct FailingCommand {
  const char* name;
  const char* menu;
  QString label;
  const char* answer;  // the dialog's answer, in the test's folder; nullptr: no dialog
};

const FailingCommand failing_commands[] = {
    {"save", "menu_file", QStringLiteral("データファイル保存"), "a folder"},
    {"load", "menu_file", QStringLiteral("データファイル読み込み"), "missing.json"},
    {"export", "menu_export", QStringLiteral("PNG 形式"), "picture.gif"},
    {"show", "menu_file", show_label, nullptr},
};

void PrintTo(const FailingCommand& c, std::ostream* out) { *out << c.name; }

class BusyCursorTest : public ViewerTest, public ::testing::WithParamInterface<FailingCommand> {};

TEST_P(BusyCursorTest, TheWaitCursorIsGoneWhenTheFailureShows) {
  const FailingCommand& command = GetParam();
  ASSERT_TRUE(QDir(programs.path()).mkdir("a folder"));
  window = std::make_unique<MainWindow>(desktop);
  if (command.answer != nullptr) desktop.scripted.paths.push_back(programs.filePath(command.answer));
  QAction* action = action_labelled(*child<QMenu>(*window, command.menu), command.label);
  ASSERT_NE(action, nullptr);

  ::testing::internal::CaptureStderr();
  action->trigger();
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(desktop.scripted.failures.size(), 1U);
  EXPECT_EQ(desktop.cursors_at_failure, std::vector<Qt::CursorShape>{Qt::ArrowCursor});
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Commands, BusyCursorTest, ::testing::ValuesIn(failing_commands),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewerTest, TheWaitCursorIsUpWhileTheViewerStarts) {
  install_launcher("exit 0");
  window = std::make_unique<MainWindow>(desktop);
  show();
  EXPECT_EQ(desktop.cursors_at_show, std::vector<Qt::CursorShape>{Qt::WaitCursor});
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(launchers_ended());
}

}  // namespace
}  // namespace tesselka
