#include <gtest/gtest.h>

#include <stdexcept>

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "editor/guard.hpp"
#include "editor/qt_desktop.hpp"
#include "files/failure.hpp"
#include "support/widget_helpers.hpp"

namespace tesselka {
namespace {

using testing::when_dialog_opens;

TEST(QtDesktopTest, ColourChooserGivesLowerCaseTextOrNothing) {
  QtDesktop desktop;
  QString title;
  when_dialog_opens<QColorDialog>([&title](QColorDialog& dialog) {
    title = dialog.windowTitle();
    dialog.setCurrentColor(QColor(0xAB, 0xCD, 0xEF));
    dialog.accept();
  });
  const auto picked = desktop.choose_color(nullptr, "ピクセルの色");
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(picked->text(), "#abcdef");
  EXPECT_EQ(title, "ピクセルの色");

  when_dialog_opens<QColorDialog>([](QColorDialog& dialog) { dialog.reject(); });
  EXPECT_FALSE(desktop.choose_color(nullptr, "背景色").has_value());
}

TEST(QtDesktopTest, SaveDialogAddsTheDefaultSuffixToABareName) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QtDesktop desktop;
  QString filter;
  when_dialog_opens<QFileDialog>([&](QFileDialog& dialog) {
    filter = dialog.nameFilters().join('|');
    dialog.setDirectory(folder.path());
    // Typed as a person would, then confirmed with Return.
    auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText("picture");
    QTest::keyClick(name, Qt::Key_Return);
  });
  const auto path = desktop.ask_save_path(nullptr, "Tesselka: データの保存", {"json file", "*.json"}, "json");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, folder.filePath("picture.json"));
  EXPECT_EQ(filter, "json file (*.json)");

  when_dialog_opens<QFileDialog>([](QFileDialog& dialog) { dialog.reject(); });
  EXPECT_FALSE(desktop.ask_open_path(nullptr, "Tesselka: データの読み込み", {"json file", "*.json"}).has_value());
}

TEST(QtDesktopTest, TheReplaceQuestionNamesTheFileWithItsSuffix) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QFile existing(folder.filePath("picture.png"));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.close();
  QtDesktop desktop;
  QStringList questions;
  bool still_open_after_no = false;
  when_dialog_opens<QFileDialog>([&](QFileDialog& dialog) {
    dialog.setDirectory(folder.path());
    auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText("picture");
    // "No" keeps the dialog open; "Yes" gives the name.
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
      when_dialog_opens<QMessageBox>([&questions, answer](QMessageBox& box) {
        questions << box.text();
        box.button(answer)->click();
      });
      QTest::keyClick(name, Qt::Key_Return);
      if (answer == QMessageBox::No) still_open_after_no = dialog.isVisible();
    }
  });
  const auto path =
      desktop.ask_save_path(nullptr, "Tesselka: png形式でのイメージファイルの保存", {"png file", "*.png"}, "png");
  ASSERT_EQ(questions.size(), 2);
  EXPECT_TRUE(questions[0].contains("picture.png")) << questions[0].toStdString();
  EXPECT_TRUE(still_open_after_no);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, folder.filePath("picture.png"));
}

// The file dialogs are kept from one command to the next: the command's work
// starts while the answered dialog still lives, never after its teardown.
// Shown again, a kept dialog is as a new one would be: in the folder a file
// dialog was last in, no name typed, nothing selected.
TEST(QtDesktopTest, AKeptDialogReopensAsANewOneWould) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QDir root(folder.path());
  ASSERT_TRUE(root.mkdir("a") && root.mkdir("b"));
  QFile existing(root.filePath("a/old.json"));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.close();
  QtDesktop desktop;
  const FileType type{"json file", "*.json"};

  QPointer<QFileDialog> open_dialog;
  when_dialog_opens<QFileDialog>([&](QFileDialog& dialog) {
    open_dialog = &dialog;
    dialog.setDirectory(root.filePath("a"));
    // Picked in the list, as a person clicks it, then Return.
    auto* list = dialog.findChild<QListView*>("listView");
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 1; }));
    list->setCurrentIndex(list->model()->index(0, 0, list->rootIndex()));
    QTest::keyClick(dialog.findChild<QLineEdit*>("fileNameEdit"), Qt::Key_Return);
  });
  EXPECT_EQ(desktop.ask_open_path(nullptr, "Tesselka: データの読み込み", type), root.filePath("a/old.json"));
  EXPECT_FALSE(open_dialog.isNull());

  struct Seen {
    QFileDialog* dialog = nullptr;
    QString folder;
    QString name;
    bool selected = true;
  };
  const auto reopen = [&desktop, &type](bool saving) {
    Seen seen;
    when_dialog_opens<QFileDialog>([&seen](QFileDialog& dialog) {
      seen = {&dialog, dialog.directory().path(), dialog.findChild<QLineEdit*>("fileNameEdit")->text(),
              dialog.findChild<QListView*>("listView")->selectionModel()->hasSelection()};
      dialog.reject();
    });
    const auto answer = saving ? desktop.ask_save_path(nullptr, "Tesselka: データの保存", type, "json")
                               : desktop.ask_open_path(nullptr, "Tesselka: データの読み込み", type);
    EXPECT_FALSE(answer.has_value());
    return seen;
  };
  Seen seen = reopen(false);
  EXPECT_EQ(seen.dialog, open_dialog.data());
  EXPECT_EQ(seen.folder, root.filePath("a"));
  EXPECT_EQ(seen.name, "");
  EXPECT_FALSE(seen.selected);

  // Another dialog moves on, and a name typed there is gone when it comes
  // back; the first dialog follows to the new folder.
  QPointer<QFileDialog> save_dialog;
  QString save_folder;
  when_dialog_opens<QFileDialog>([&](QFileDialog& dialog) {
    save_dialog = &dialog;
    save_folder = dialog.directory().path();
    dialog.setDirectory(root.filePath("b"));
    auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
    name->setText("new");
    QTest::keyClick(name, Qt::Key_Return);
  });
  EXPECT_EQ(desktop.ask_save_path(nullptr, "Tesselka: データの保存", type, "json"), root.filePath("b/new.json"));
  EXPECT_EQ(save_folder, root.filePath("a"));
  seen = reopen(true);
  EXPECT_EQ(seen.dialog, save_dialog.data());
  EXPECT_EQ(seen.name, "");
  seen = reopen(false);
  EXPECT_EQ(seen.dialog, open_dialog.data());
  EXPECT_EQ(seen.folder, root.filePath("b"));

  // A folder removed in between: where a new dialog would open.
  ASSERT_TRUE(QDir(root.filePath("b")).removeRecursively());
  EXPECT_EQ(reopen(false).folder, QDir::currentPath());
}

TEST(TranslationTest, QtsOwnTextsAreJapanese) {
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "キャンセル");
}

TEST(GuardTest, ReportsEachFailureOnStandardErrorAndShowsItInJapanese) {
  struct Case {
    std::function<void()> handler;
    std::string report;
    QString shown;  // empty: nothing shown
  };
  const Case cases[] = {
      {[] {
         throw Failure(Operation::load, "x.json", reason::RowLength{3, 15, 16});
       },
       "tesselka: cannot load 'x.json': row 3 has 15 cells, expected 16\n",
       "データファイルを読み込めませんでした。\nファイル：x.json\n理由：3 行目のセルが 15 個あります。16 個必要です。"},
      // A name cannot break the line nor reach the terminal as a control sequence.
      {[] { throw Failure(Operation::save, "a\nb\x1b]0;title\x07.json", reason::IsFolder{}); },
       "tesselka: cannot save 'a\\nb\\x1b]0;title\\x07.json': it is a folder\n",
       "データファイルを保存できませんでした。\nファイル：a\\nb\\x1b]0;title\\x07.json\n理由：フォルダーです。"},
      {[] { throw std::runtime_error("vector"); }, "tesselka: unexpected failure in art_load\n",
       "予期しないエラーが起きました。\nコマンド：art_load"},
      {[] { throw 42; }, "tesselka: unexpected failure in art_load\n",
       "予期しないエラーが起きました。\nコマンド：art_load"},
      {[] {}, "", ""},
  };
  for (const Case& c : cases) {
    std::vector<QString> shown;
    Guard guard([&shown](const QString& text) { shown.push_back(text); });
    ::testing::internal::CaptureStderr();
    guard.run("art_load", c.handler);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.report);
    EXPECT_EQ(shown, c.shown.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.shown});
  }
}

TEST(GuardTest, AFailureWhileAnotherIsShownGoesToStandardErrorOnly) {
  int windows = 0;
  Guard* self = nullptr;
  Guard guard([&](const QString&) {
    ++windows;
    // As a timer could while the first message window waits for its answer.
    self->run("art_save", [] { throw Failure(Operation::save, "b.json", reason::IsFolder{}); });
  });
  self = &guard;
  ::testing::internal::CaptureStderr();
  guard.run("art_save", [] { throw Failure(Operation::save, "a.json", reason::IsFolder{}); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tesselka: cannot save 'a.json': it is a folder\ntesselka: cannot save 'b.json': it is a folder\n");
  EXPECT_EQ(windows, 1);
}

TEST(GuardTest, AFailingHandlerLeavesTheEventLoopRunning) {
  int later_handlers = 0;
  Guard guard([](const QString&) {});
  ::testing::internal::CaptureStderr();
  QTimer::singleShot(
      0, [&guard] { guard.run("art_save", [] { throw Failure(Operation::save, "x.json", reason::IsFolder{}); }); });
  QTimer::singleShot(0, [&] { guard.run("zoom_display", [&later_handlers] { ++later_handlers; }); });
  QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
  EXPECT_EQ(QCoreApplication::exec(), 7);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tesselka: cannot save 'x.json': it is a folder\n");
  EXPECT_EQ(later_handlers, 1);
}

TEST(QtDesktopTest, AFailureIsAModalJapaneseWarningOverTheWindowThatReturnAndEscapeClose) {
  QWidget window;
  window.show();
  QtDesktop desktop;
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Escape");
    QString title;
    QString text;
    bool modal_over_window = false;
    int buttons = 0;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      title = box->windowTitle();
      text = box->text();
      modal_over_window = box->isModal() && box->parentWidget() == &window && box->icon() == QMessageBox::Warning;
      buttons = static_cast<int>(box->buttons().size());
      // To the window, as a person's key goes.
      QTest::keyClick(box->windowHandle(), key);
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
      if (QWidget* open = QApplication::activeModalWidget()) open->close();
    });
    watchdog.start(5000);
    desktop.show_failure(&window, "データファイルを保存できませんでした。");
    EXPECT_TRUE(watchdog.isActive()) << "the key did not close the message window";
    EXPECT_EQ(title, "Tesselka");
    // As it reads: the marks where lines may break are invisible.
    EXPECT_EQ(text.remove(QChar(0x2060)).remove(QChar(0x200b)), "データファイルを保存できませんでした。");
    EXPECT_TRUE(modal_over_window);
    EXPECT_EQ(buttons, 1);
  }
}

}  // namespace
}  // namespace tesselka
