#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <utility>

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include "editor/long_work.hpp"
#include "editor/quit_on_signals.hpp"
#include "files/data_file.hpp"
#include "support/color.hpp"
#include "support/editor_fixture.hpp"
#include "support/files.hpp"
#include "support/paint_recorder.hpp"
#include "support/random_picture.hpp"
#include "support/window_system.hpp"

namespace tesselka {
namespace {

using testing::action_labelled;
using testing::child;
using testing::close_from_window_system;
using testing::color;
using testing::contents;
using testing::EditorTest;
using testing::entries;
using testing::on_screen;
using testing::PaintRecorder;
using testing::random_picture;
using testing::same_pixels;
using testing::write_file;

using namespace std::chrono_literals;

// Every piece of long work made slower while it lives, so that a command on
// a picture of 1024 x 1024 cells runs for seconds: long enough for the
// progress window to show and for the test to act part-way.
class PacedWork {
 public:
  PacedWork() { pace_long_work_for_tests(20ms); }
  ~PacedWork() { pace_long_work_for_tests(0ms); }
  PacedWork(const PacedWork&) = delete;
  PacedWork& operator=(const PacedWork&) = delete;
};

// What a person sees of the picture and what it holds.
struct Seen {
  QString title;
  std::string text;  // the picture as a data file holds it
  QImage canvas;
  QImage bg_swatch;
};

class LongWorkTest : public EditorTest {
 protected:
  LongWorkTest() { EXPECT_TRUE(folder.isValid()); }

  QString in_folder(const char* name) const { return folder.filePath(QString::fromLatin1(name)); }

  Seen seen() {
    return {root.windowTitle(), data_file_text(document()), on_screen(viewport()), on_screen(*swatch("cvs_bg_color"))};
  }
  void expect_unchanged(const Seen& before) {
    const Seen now = seen();
    EXPECT_EQ(now.title, before.title);
    EXPECT_TRUE(now.text == before.text) << "the picture changed";
    EXPECT_TRUE(same_pixels(now.canvas, before.canvas)) << "canvas";
    EXPECT_TRUE(same_pixels(now.bg_swatch, before.bg_swatch)) << "background swatch";
  }

  // A small picture of a few cells on a blue background.
  void paint_small() {
    start_picture({32, 16});
    document().art_data.set({3, 4}, color("#ff8000"));
    document().art_data.set({20, 9}, color("#10e020"));
    pick("cvs_bg_color", color("#2040c0"));
    canvas().full_redraw();
  }
  // A large random picture, every cell painted.
  void paint_large() {
    document().art_data = random_picture(1024, 1024, 31);
    canvas().full_redraw();
  }

  QProgressDialog* progress_dialog() { return root.findChild<QProgressDialog*>(QStringLiteral("progress_dialog")); }

  // Runs `command`; once the progress window is on the screen, `act` is
  // called with it, from inside the running command.
  void while_shown(const std::function<void()>& command, const std::function<void(QProgressDialog&)>& act) {
    QTimer watch;
    bool acted = false;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      QProgressDialog* dialog = progress_dialog();
      if (acted || dialog == nullptr || !dialog->isVisible()) return;
      acted = true;
      shown_value = dialog->value();
      shown_maximum = dialog->maximum();
      shown_title = dialog->windowTitle();
      act(*dialog);
    });
    watch.start(10);
    command();
    EXPECT_TRUE(acted) << "the progress window never showed";
    EXPECT_EQ(progress_dialog(), nullptr) << "the progress window outlives the command";
  }
  // The work had done some, and not all, of its pieces when it was stopped.
  ::testing::AssertionResult stopped_part_way() const {
    if (shown_value > 0 && shown_value < shown_maximum) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "stopped at " << shown_value << " of " << shown_maximum;
  }

  static void press_stop(QProgressDialog& dialog) {
    auto* stop = dialog.findChild<QPushButton*>();
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->text(), QStringLiteral("中止"));
    QTest::mouseClick(stop, Qt::LeftButton);
  }
  static void press_escape(QProgressDialog& dialog) { QTest::keyClick(dialog.windowHandle(), Qt::Key_Escape); }

  QTemporaryDir folder;
  int shown_value = -1;
  int shown_maximum = -1;
  QString shown_title;
};

// Stopped by the 中止 button or by Escape.
class StopTest : public LongWorkTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void stop(QProgressDialog& dialog) {
    if (std::string(GetParam()) == "escape") {
      press_escape(dialog);
    } else {
      press_stop(dialog);
    }
  }
};

TEST_P(StopTest, AStoppedLoadChangesNothingAndTheWindowRepaintsMeanwhile) {
  save_data_file(in_folder("large.json"), Document(random_picture(1024, 1024, 7), color("#000000")));
  paint_small();
  const Seen before = seen();
  const PaintRecorder paints(viewport());
  std::int64_t paints_at_show = 0;
  const PacedWork paced;
  desktop.paths.push_back(in_folder("large.json"));
  ::testing::internal::CaptureStderr();
  while_shown([&] { choose("menu_file", QStringLiteral("データファイル読み込み")); },
              [&](QProgressDialog& dialog) {
                // A part of the window uncovered while the work runs is
                // painted again before the work ends.
                paints_at_show = paints.paints();
                viewport().update();
                QTimer::singleShot(150, &dialog, [this, &dialog] { stop(dialog); });
              });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(stopped_part_way());
  EXPECT_GT(paints.paints(), paints_at_show);
  EXPECT_EQ(shown_title, QStringLiteral("Tesselka: データファイル読み込み：large.json"));
  expect_unchanged(before);
}

// What a stopped save or export must leave: the old file, or none.
struct WriteCase {
  const char* name;
  const char* menu;
  const char* entry;
  const char* file;
  bool exists;
};

const WriteCase write_cases[] = {
    {"save_over_a_file", "menu_file", "データファイル保存", "old.json", true},
    {"save_as_a_new_file", "menu_file", "データファイル保存", "new.json", false},
    {"bmp", "menu_export", "BMP 形式", "old.bmp", true},
    {"png", "menu_export", "PNG 形式", "old.png", true},
    {"jpg", "menu_export", "JPG 形式", "old.jpg", true},
};

TEST_P(StopTest, AStoppedSaveOrExportKeepsTheOldFileAndLeavesNoOtherFile) {
  paint_large();
  for (const WriteCase& c : write_cases) {
    SCOPED_TRACE(c.name);
    const QString target = in_folder(c.file);
    if (c.exists) write_file(target, "the old bytes");
    const QStringList before = entries(folder.path());
    const PacedWork paced;
    desktop.paths.push_back(target);
    ::testing::internal::CaptureStderr();
    while_shown([&] { choose(c.menu, QString::fromUtf8(c.entry)); }, [this](QProgressDialog& dialog) { stop(dialog); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(stopped_part_way());
    EXPECT_EQ(entries(folder.path()), before);
    if (c.exists) {
      EXPECT_EQ(contents(target), QByteArray("the old bytes"));
    }
  }
}

TEST_P(StopTest, AStoppedViewerImageShowsNothing) {
  paint_large();
  const PacedWork paced;
  while_shown([&] { choose("menu_file", QStringLiteral("ドット絵の表示(OS標準表示ソフトで）")); },
              [this](QProgressDialog& dialog) { stop(dialog); });
  EXPECT_TRUE(stopped_part_way());
  for (const auto& request : desktop.requests) EXPECT_NE(request.kind, "show");
}

INSTANTIATE_TEST_SUITE_P(By, StopTest, ::testing::Values("stop_button", "escape"),
                         [](const auto& info) { return std::string(info.param); });

// The progress window blocks nothing by itself: while it shows, a click on
// the canvas and keys in the main window, sent as the window system sends
// them, are held back, so the picture a save reads stays as it is; Escape
// there stops the work, as in the progress window.
TEST_F(LongWorkTest, InputToTheMainWindowIsHeldBackAndEscapeThereStops) {
  paint_large();
  pick("cvs_pixel_color", color("#123456"));
  const std::string picture = data_file_text(document());
  const QString target = in_folder("old.json");
  write_file(target, "the old bytes");
  const QStringList before = entries(folder.path());
  const PacedWork paced;
  desktop.paths.push_back(target);
  while_shown([&] { choose("menu_file", QStringLiteral("データファイル保存")); },
              [this](QProgressDialog&) {
                QWindow* window = root.windowHandle();
                const QPoint cell = viewport().mapTo(&root, at_cell(2, 3));
                QTest::mouseClick(window, Qt::LeftButton, {}, cell);
                // A window manager gives the clicked window the keyboard:
                // the progress window's own Escape no longer sees the keys.
                root.activateWindow();
                QTRY_COMPARE(QApplication::activeWindow(), &root);
                QTest::keyClick(window, Qt::Key_A);
                QTest::keyClick(window, Qt::Key_F, Qt::AltModifier);
                // The menu bar would take these were they not held back.
                EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
                QTest::keyClick(window, Qt::Key_Escape);
              });
  EXPECT_TRUE(stopped_part_way());
  EXPECT_TRUE(data_file_text(document()) == picture) << "the picture changed";
  EXPECT_EQ(entries(folder.path()), before);
  EXPECT_EQ(contents(target), QByteArray("the old bytes"));
}

// Quitting during long work, by a quit signal or by closing the main window
// as the window manager's close button does: the work stops, nothing
// changes, and the program quits.
class QuitTest : public LongWorkTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // Runs `command` from the program's own event loop, quits the program
  // once the progress window shows, and returns once the program has quit.
  void quit_during(const std::function<void()>& command) {
    const QuitOnSignals quit_on_signals;
    ASSERT_TRUE(quit_on_signals.installed());
    bool returned = false;
    QTimer::singleShot(0, [&] {
      while_shown(command, [this](QProgressDialog&) {
        if (std::string(GetParam()) == "quit_signal") {
          std::raise(SIGTERM);
        } else {
          close_from_window_system(root.windowHandle());
        }
      });
      returned = true;
    });
    // Should the program not quit, the test fails instead of waiting for good.
    bool gave_up = false;
    QTimer::singleShot(20s, [&gave_up] {
      gave_up = true;
      QCoreApplication::quit();
    });
    QCoreApplication::exec();
    EXPECT_FALSE(gave_up) << "the program did not quit";
    EXPECT_TRUE(returned);
    EXPECT_TRUE(stopped_part_way());
  }
};

TEST_P(QuitTest, ALoadStopsAndTheProgramQuits) {
  save_data_file(in_folder("large.json"), Document(random_picture(1024, 1024, 7), color("#000000")));
  paint_small();
  const Seen before = seen();
  const PacedWork paced;
  desktop.paths.push_back(in_folder("large.json"));
  quit_during([&] { choose("menu_file", QStringLiteral("データファイル読み込み")); });
  EXPECT_EQ(root.windowTitle(), before.title);
  EXPECT_TRUE(data_file_text(document()) == before.text) << "the picture changed";
}

TEST_P(QuitTest, ASaveOverAFileStopsAndKeepsTheOldFile) {
  paint_large();
  const QString target = in_folder("old.json");
  write_file(target, "the old bytes");
  const QStringList before = entries(folder.path());
  const PacedWork paced;
  desktop.paths.push_back(target);
  quit_during([&] { choose("menu_file", QStringLiteral("データファイル保存")); });
  EXPECT_EQ(entries(folder.path()), before);
  EXPECT_EQ(contents(target), QByteArray("the old bytes"));
}

INSTANTIATE_TEST_SUITE_P(By, QuitTest, ::testing::Values("quit_signal", "closing_the_main_window"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(LongWorkTest, AFailureDuringLongWorkIsShownOnce) {
  // One row fewer than the file claims: found after all its rows are read,
  // well after the progress window shows.
  std::string text = data_file_text(Document(random_picture(1024, 60, 7), color("#000000")));
  ASSERT_TRUE(text.starts_with("[1024, 60, "));
  text.replace(0, 10, "[1024, 61,");
  write_file(in_folder("broken.json"), QByteArray::fromStdString(text));
  paint_small();
  const Seen before = seen();
  const PacedWork paced;
  desktop.paths.push_back(in_folder("broken.json"));
  ::testing::internal::CaptureStderr();
  while_shown([&] { choose("menu_file", QStringLiteral("データファイル読み込み")); }, [](QProgressDialog&) {});
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with("tesselka: cannot load '"));
  EXPECT_TRUE(shown_once({QStringLiteral("broken.json")}));
  expect_unchanged(before);
}

// Records every progress window that shows while it lives.
class ShowRecorder final : public QObject {
 public:
  ShowRecorder() { qApp->installEventFilter(this); }
  ~ShowRecorder() override { qApp->removeEventFilter(this); }
  ShowRecorder(const ShowRecorder&) = delete;
  ShowRecorder& operator=(const ShowRecorder&) = delete;
  int shown = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("progress_dialog")) ++shown;
    return false;
  }
};

TEST_F(LongWorkTest, ShortWorkShowsNoProgressWindow) {
  // 1024 x 1024 cells, a few of them painted: each command takes
  // milliseconds.
  start_picture({1024, 1024});
  document().art_data.set({5, 5}, color("#ff0000"));
  document().art_data.set({1000, 700}, color("#00ff00"));
  const ShowRecorder shows;
  desktop.paths.push_back(in_folder("picture.json"));
  choose("menu_file", QStringLiteral("データファイル保存"));
  desktop.paths.push_back(in_folder("picture.json"));
  choose("menu_file", QStringLiteral("データファイル読み込み"));
  EXPECT_EQ(document().art_width(), 1024);
  for (const auto& [entry, file] : {std::pair{"BMP 形式", "picture.bmp"}, std::pair{"PNG 形式", "picture.png"},
                                    std::pair{"JPG 形式", "picture.jpg"}}) {
    desktop.paths.push_back(in_folder(file));
    choose("menu_export", QString::fromUtf8(entry));
  }
  choose("menu_file", QStringLiteral("ドット絵の表示(OS標準表示ソフトで）"));
  EXPECT_EQ(shows.shown, 0);
  // The same commands made slow do show it.
  {
    const PacedWork paced;
    paint_large();
    desktop.paths.push_back(in_folder("picture.json"));
    while_shown([&] { choose("menu_file", QStringLiteral("データファイル保存")); }, [](QProgressDialog&) {});
  }
  EXPECT_EQ(shows.shown, 1);
}

}  // namespace
}  // namespace tesselka
