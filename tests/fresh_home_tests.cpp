// The program's dialogs as a new user meets them: in a fresh home folder,
// under the common default locale C.UTF-8. Its own binary, since the
// environment has to be set before the application exists.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QListView>
#include <QTreeView>

#include "editor/main_loop.hpp"
#include "support/headless_qt.hpp"
#include "support/message_window.hpp"
#include "editor/qt_desktop.hpp"
#include "support/widget_helpers.hpp"

namespace tesselka {
namespace {

using testing::when_dialog_opens;

QTemporaryDir* home = nullptr;

// Every text a person can read in `dialog`: labels, buttons, lists, the
// names in the file view and their column headings, tool tips.
QStringList visible_texts(const QWidget& dialog) {
  QStringList texts{dialog.windowTitle()};
  for (const QWidget* widget : dialog.findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(&dialog)) continue;
    texts << widget->toolTip() << widget->accessibleName();
    if (const auto* label = qobject_cast<const QLabel*>(widget)) texts << label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) texts << button->text();
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
      for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    }
    if (const auto* view = qobject_cast<const QAbstractItemView*>(widget)) {
      const QAbstractItemModel* model = view->model();
      if (model == nullptr) continue;
      const QModelIndex root = view->rootIndex();
      for (int column = 0; column < model->columnCount(root); ++column) {
        if (const auto* tree = qobject_cast<const QTreeView*>(view)) {
          if (tree->isColumnHidden(column)) continue;
          if (!tree->isHeaderHidden()) texts << model->headerData(column, Qt::Horizontal).toString();
        } else if (const auto* list = qobject_cast<const QListView*>(view)) {
          if (column != list->modelColumn()) continue;
        }
        for (int row = 0; row < model->rowCount(root); ++row) {
          const QModelIndex index = model->index(row, column, root);
          texts << index.data(Qt::DisplayRole).toString() << index.data(Qt::ToolTipRole).toString();
        }
      }
    }
  }
  texts.removeAll(QString());
  return texts;
}

// The texts holding a word in Latin letters, other than the names in
// `allowed`.
QStringList english_in(const QStringList& texts, const QStringList& allowed) {
  const auto latin = [](QChar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  QStringList english;
  for (QString text : texts) {
    for (const QString& name : allowed) text.replace(name, QString());  // longest first
    for (qsizetype i = 1; i < text.size(); ++i) {
      if (latin(text[i - 1]) && latin(text[i])) {
        english << text;
        break;
      }
    }
  }
  return english;
}

class FreshHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    ASSERT_TRUE(QDir(folder_.path()).mkdir("絵"));
    for (const char* name : {"絵.json", "絵.png"}) {
      QFile file(folder_.filePath(name));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QDir::setCurrent(folder_.path());
  }
  void TearDown() override { QDir::setCurrent(QDir::rootPath()); }

  QTemporaryDir folder_;
  QtDesktop desktop_;
};

TEST_F(FreshHomeTest, FileDialogsSpeakOnlyJapanese) {
  const FileType type{"json file", "*.json"};
  // The file type is the program's own text; the folders' paths (the
  // sidebar shows the home folder) are names.
  QStringList allowed{"json file (*.json)", "json file", "*.json", "Tesselka", ".json", ".png"};
  for (const QString& path : {folder_.path(), home->path()}) allowed << path << path.split('/', Qt::SkipEmptyParts);
  std::sort(allowed.begin(), allowed.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
  QStringList english;
  auto answer = [&](QFileDialog& dialog) {
    // The folder is listed once the file system model has read it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return visible_texts(dialog).contains("絵.json"); }));
    english = english_in(visible_texts(dialog), allowed);
    dialog.reject();
  };
  when_dialog_opens<QFileDialog>(answer);
  desktop_.ask_open_path(nullptr, "Tesselka: データの読み込み", type);
  EXPECT_TRUE(english.isEmpty()) << english.join(" | ").toStdString();
  when_dialog_opens<QFileDialog>(answer);
  desktop_.ask_save_path(nullptr, "Tesselka: データの保存", type, "json");
  EXPECT_TRUE(english.isEmpty()) << english.join(" | ").toStdString();
}

TEST_F(FreshHomeTest, OpeningAndCancellingEveryDialogLeavesTheHomeFolderEmpty) {
  when_dialog_opens<QFileDialog>([](QFileDialog& dialog) { dialog.reject(); });
  desktop_.ask_open_path(nullptr, "Tesselka: データの読み込み", {"json file", "*.json"});
  when_dialog_opens<QFileDialog>([](QFileDialog& dialog) { dialog.reject(); });
  desktop_.ask_save_path(nullptr, "Tesselka: データの保存", {"json file", "*.json"}, "json");
  when_dialog_opens<QColorDialog>([](QColorDialog& dialog) {
    // A custom colour is what the chooser would keep for the next run.
    QColorDialog::setCustomColor(0, QColor(0x12, 0x34, 0x56));
    dialog.reject();
  });
  desktop_.choose_color(nullptr, "背景色");
  when_dialog_opens<QMessageBox>([](QMessageBox& box) { box.reject(); });
  desktop_.show_failure(nullptr, "データファイルを保存できませんでした。");
  QApplication::processEvents();

  QStringList written;
  for (QDirIterator it(home->path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
       it.hasNext();) {
    written << it.next();
  }
  EXPECT_TRUE(written.isEmpty()) << written.join(" ").toStdString();
}

// The failure message under C.UTF-8, where Japanese letters and Latin ones
// come from different fonts: long names show whole.
TEST_F(FreshHomeTest, EveryCharacterOfALongFileNameShowsInTheMessage) { testing::expect_long_names_shown_whole(); }

// Here the desktop's font has no Japanese letters, which would then come
// from another font than the digits and spaces beside them, set apart from
// them ("要素が 2 個"): the message takes a Japanese font for all its text.
// The main window keeps the desktop's font.
TEST_F(FreshHomeTest, TheMessageTakesAFontThatHasItsLettersAndDigits) {
  if (QRawFont::fromFont(QApplication::font()).supportsCharacter(QChar(u'要'))) {
    GTEST_SKIP() << "the desktop's font has Japanese letters on this machine";
  }
  const QFont desktop_font = QApplication::font();
  const testing::ShownMessage shown =
      testing::shown_failure(QStringLiteral("いちばん外側の配列に要素が 2 個あります。"));
  const QRawFont font = QRawFont::fromFont(shown.font);
  EXPECT_TRUE(font.supportsCharacter(QChar(u'要')) && font.supportsCharacter(QChar(u'2')))
      << font.familyName().toStdString();
  EXPECT_EQ(shown.font.pointSizeF(), desktop_font.pointSizeF());
  EXPECT_EQ(QApplication::font(), desktop_font);
}

}  // namespace
}  // namespace tesselka

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QTemporaryDir fresh_home;
  QTemporaryDir runtime;
  tesselka::home = &fresh_home;
  qputenv("HOME", fresh_home.path().toLocal8Bit());
  qunsetenv("XDG_CONFIG_HOME");
  qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  const tesselka::testing::HeadlessQt qt(argv, "C.UTF-8");
  return RUN_ALL_TESTS();
}
