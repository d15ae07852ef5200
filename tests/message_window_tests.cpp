#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <QWindow>

#include "editor/main_window.hpp"
#include "editor/message_text.hpp"
#include "editor/new_canvas_dialog.hpp"
#include "editor/qt_desktop.hpp"
#include "editor/tesselka.hpp"
#include "editor/viewer_launcher.hpp"
#include "files/failure.hpp"
#include "support/widget_helpers.hpp"

namespace tesselka {
namespace {

using testing::action_labelled;
using testing::child;

constexpr QChar word_joiner(0x2060);
constexpr QChar zero_width_space(0x200b);

// The text as it reads, with each place a line may break marked "|".
QString marked(QString wrapped) { return wrapped.remove(word_joiner).replace(zero_width_space, QLatin1Char('|')); }

// --- Where lines break ---

TEST(PhraseWrapTest, LinesMayBreakOnlyBetweenPhrasesAtSpacesAndAfterPathSeparators) {
  const std::pair<const char*, const char*> cases[] = {
      {"データファイルを保存できませんでした。\n理由：ディスクの空き容量がありません。",
       "データファイルを|保存できませんでした。\n理由：|ディスクの|空き容量がありません。"},
      {"ファイルの中身が配列です。幅、高さ、セル、背景色の配列が必要があります。",
       "ファイルの|中身が|配列です。|幅、|高さ、|セル、|背景色の|配列が|必要があります。"},
      {"画像ビューアーで表示できませんでした（起動プログラムが終了コード 3 で終了しました）。",
       "画像ビューアーで|表示できませんでした|（起動プログラムが|終了コード 3 で|終了しました）|。"},
      {"ファイル：/home/user/絵/picture.json", "ファイル：|/|home/|user/|絵/|picture.json"},
      {"背景色が文字列「#12」です。", "背景色が|文字列|「#12」|です。"},
      {"UTF-8 のテキスト", "UTF-8 の|テキスト"},
      // Nothing goes inside a character: a surrogate pair, a combining mark.
      {"𠀋𠀋を保存", "𠀋𠀋を|保存"},
      {"か\u3099きを", "か\u3099きを"},
  };
  for (const auto& [text, expected] : cases) {
    const QString wrapped = phrase_wrapped(QString::fromUtf8(text));
    EXPECT_EQ(marked(wrapped).toStdString(), expected);
    // Only invisible characters were added.
    EXPECT_EQ(QString(wrapped).remove(word_joiner).remove(zero_width_space), QString::fromUtf8(text));
  }
}

// The toolkit's own line breaking, at every width from a few characters to
// a whole line, breaks a failure's text only where the marks allow.
TEST(PhraseWrapTest, TheToolkitBreaksTheTextOnlyWhereItMay) {
  const Failure failures[] = {
      Failure(Operation::load, "/home/someone/pictures/old/house.json", reason::RowLength{3, 15, 16}),
      Failure(Operation::show, "/tmp/tesselka-Xy12ab/picture.png", reason::ViewerFailed{3}),
      Failure(Operation::load, "a.json", reason::NotAnArray{{FoundValue::Kind::object, ""}}),
  };
  const QFont font = QApplication::font("QMessageBox");
  const QFontMetricsF metrics(font);
  for (const Failure& failure : failures) {
    const QString text = phrase_wrapped(QString::fromStdString(japanese_text(failure)));
    SCOPED_TRACE(marked(text).toStdString());
    for (qreal width = 4 * metrics.averageCharWidth(); width < 60 * metrics.averageCharWidth(); width += 3) {
      QTextLayout layout(QString(text).replace(QLatin1Char('\n'), QChar::LineSeparator), font);
      QTextOption option;
      option.setWrapMode(QTextOption::WordWrap);
      layout.setTextOption(option);
      layout.beginLayout();
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) line.setLineWidth(width);
      layout.endLayout();
      for (int i = 1; i < layout.lineCount(); ++i) {
        const int start = layout.lineAt(i).textStart();
        const QChar before = text[start - 1];
        EXPECT_TRUE(before == zero_width_space || before == QLatin1Char(' ') || before == QLatin1Char('\n'))
            << "a line breaks before \"" << text.mid(start).remove(word_joiner).left(6).toStdString() << "\" at width "
            << width;
      }
    }
  }
}

// --- The message window keeps the keyboard ---

// Runs `step` once the failure message is the active modal widget, and
// closes whatever modal widget is still open after five seconds.
class MessageWindowTest : public ::testing::Test {
 protected:
  static QMessageBox* message() { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }
  // A key as a person's reaches the program: to the window that is active.
  static void key_to_active_window(Qt::Key key) {
    QWindow* focused = QGuiApplication::focusWindow();
    ASSERT_NE(focused, nullptr) << "no window is active";
    QTest::keyClick(focused, key);
  }
  void SetUp() override {
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
      while (QWidget* open = QApplication::activeModalWidget()) open->close();
    });
    watchdog.start(5000);
  }

  QTimer watchdog;
};

TEST_F(MessageWindowTest, ReturnClosesTheMessageAfterAClickOnTheMainWindow) {
  QtDesktop desktop;
  MainWindow window(desktop);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  bool message_was_active = false;
  QTimer::singleShot(0, [&] {
    QMessageBox* box = message();
    if (box == nullptr) return;
    // The click: the window manager activates the window clicked, which the
    // message blocks.
    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(5, window.height() - 5));
    window.activateWindow();
    message_was_active = QTest::qWaitFor([box] { return QApplication::activeWindow() == box; }, 2000);
    key_to_active_window(Qt::Key_Return);
  });
  window.editor().guard().run("art_load", [] { throw Failure(Operation::load, "a.json", reason::EmptyFile{}); });
  EXPECT_TRUE(watchdog.isActive()) << "Return did not close the message";
  EXPECT_TRUE(message_was_active) << "the message did not take the keyboard back";
}

// On Wayland the program cannot take the keyboard back: after the click the
// main window, which the message blocks, keeps it, and every key arrives
// there. Return and Escape still close the message.
TEST_F(MessageWindowTest, ReturnAndEscapeCloseTheMessageWhileTheBlockedMainWindowKeepsTheKeyboard) {
  QtDesktop desktop;
  MainWindow window(desktop);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
    bool keyed = false;
    QTimer::singleShot(0, [&] {
      if (message() == nullptr) return;
      // The click: the compositor gives the keyboard to the window clicked.
      window.activateWindow();
      if (!QTest::qWaitFor([] { return QApplication::activeWindow() != nullptr; }, 2000)) return;
      QTest::keyClick(window.windowHandle(), key);
      keyed = true;
    });
    window.editor().guard().run("art_load", [] { throw Failure(Operation::load, "a.json", reason::EmptyFile{}); });
    EXPECT_TRUE(keyed);
    EXPECT_TRUE(watchdog.isActive()) << QKeySequence(key).toString().toStdString() << " did not close the message";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    watchdog.start(5000);
  }
}

// A failure that comes while the new-canvas dialog is open (the viewer's,
// reported when its launcher ends) shows over that dialog with the keyboard,
// and leaves the dialog taking its keys again once it is closed.
TEST_F(MessageWindowTest, AFailureWhileADialogIsOpenTakesTheKeyboardAndGivesItBack) {
  QtDesktop desktop;
  MainWindow window(desktop);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  bool message_over_dialog = false;
  bool message_was_active = false;
  bool dialog_is_modal_again = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<NewCanvasDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    QTimer::singleShot(0, [&, dialog] {
      QMessageBox* box = message();
      if (box == nullptr) return;
      message_over_dialog = box->parentWidget() == dialog;
      message_was_active = QTest::qWaitFor([box] { return QApplication::activeWindow() == box; }, 2000);
      key_to_active_window(Qt::Key_Return);
    });
    window.editor().guard().run("show_image",
                                [] { throw Failure(Operation::show, "/tmp/picture.png", reason::ViewerFailed{3}); });
    dialog_is_modal_again = QApplication::activeModalWidget() == dialog;
    // The dialog takes its keys again: Escape cancels it.
    QTest::keyClick(dialog->windowHandle(), Qt::Key_Escape);
  });
  QAction* new_canvas = action_labelled(*child<QMenu>(window, "menu_file"), QStringLiteral("新規キャンバス"));
  ASSERT_NE(new_canvas, nullptr);
  new_canvas->trigger();
  EXPECT_TRUE(watchdog.isActive()) << "the keys did not reach the message and then the dialog";
  EXPECT_TRUE(message_over_dialog);
  EXPECT_TRUE(message_was_active);
  EXPECT_TRUE(dialog_is_modal_again);
}

}  // namespace
}  // namespace tesselka
