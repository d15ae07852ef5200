#include <gtest/gtest.h>

#include <stdexcept>

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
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
  const auto path = desktop.ask_save_path(nullptr, "Tesselka: png形式でのイメージファイルの保存",
                                          {"png file", "*.png"}, "png");
  ASSERT_EQ(questions.size(), 2);
  EXPECT_TRUE(questions[0].contains("picture.png")) << questions[0].toStdString();
  EXPECT_TRUE(still_open_after_no);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, folder.filePath("picture.png"));
}

TEST(TranslationTest, QtsOwnTextsAreJapanese) {
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "キャンセル");
}

TEST(GuardTest, ReportsEachFailureOnOneLineAndCarriesOn) {
  struct Case {
    std::function<void()> handler;
    std::string report;
  };
  const Case cases[] = {
      {[] { throw Failure("cannot load 'x.json': row 3 has 15 cells, expected 16"); },
       "tesselka: cannot load 'x.json': row 3 has 15 cells, expected 16\n"},
      {[] { throw Failure("cannot save 'a.json': first line\nsecond line"); },
       "tesselka: cannot save 'a.json': first line second line\n"},
      {[] { throw std::runtime_error("vector"); }, "tesselka: unexpected failure in art_load\n"},
      {[] { throw 42; }, "tesselka: unexpected failure in art_load\n"},
      {[] {}, ""},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    guarded("art_load", c.handler);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.report);
  }
}

TEST(GuardTest, AFailingHandlerLeavesTheEventLoopRunning) {
  int later_handlers = 0;
  ::testing::internal::CaptureStderr();
  QTimer::singleShot(0, [] { guarded("art_save", [] { throw Failure("cannot save 'x.json': disk full"); }); });
  QTimer::singleShot(0, [&later_handlers] { guarded("zoom_display", [&later_handlers] { ++later_handlers; }); });
  QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
  EXPECT_EQ(QCoreApplication::exec(), 7);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tesselka: cannot save 'x.json': disk full\n");
  EXPECT_EQ(later_handlers, 1);
}

}  // namespace
}  // namespace tesselka
