#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <functional>
#include <string>
#include <utility>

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
#include "support/message_window.hpp"
#include "support/widget_helpers.hpp"

namespace tesselka {
namespace {

using testing::action_labelled;
using testing::child;

constexpr QChar word_joiner(0x2060);
constexpr QChar zero_width_space(0x200b);

constexpr QChar no_break_space(0x00a0);

// The text with its marks made visible: "+" where a word joiner holds two
// characters together, "~" for a space that holds, "|" where a line may
// break.
QString marked(QString wrapped) {
  return wrapped.replace(word_joiner, QLatin1Char('+'))
      .replace(no_break_space, QLatin1Char('~'))
      .replace(zero_width_space, QLatin1Char('|'));
}

// The text as it reads.
QString unmarked(QString wrapped) {
  return wrapped.remove(word_joiner).remove(zero_width_space).replace(no_break_space, QLatin1Char(' '));
}

// `text` held together: a joiner between every two of its characters.
std::string held(const char* text) {
  const QString characters = QString::fromUtf8(text);
  QString joined;
  for (qsizetype i = 0; i < characters.size(); ++i) {
    if (i > 0 && !characters[i].isLowSurrogate()) joined += QLatin1Char('+');
    joined += characters[i];
  }
  return joined.toStdString();
}

// A name of `length` characters in a nested folder, as the message's file
// line gives it.
std::string long_name(std::size_t length) {
  const std::string words = "a_very_long_file_name_for_a_pixel_picture_";
  std::string name = "/home/someone/pictures/drafts/";
  while (name.size() + 5 < length) name += words[name.size() % words.size()];
  return name + ".json";
}

// The same name with its marks: a break after each "/", and after "_" or
// "." between two words.
std::string long_name_marked(std::size_t length) {
  std::string name = long_name(length);
  std::string marked;
  for (std::size_t i = 0; i < name.size(); ++i) {
    marked += name[i];
    const bool between_words = i > 0 && std::isalnum(static_cast<unsigned char>(name[i - 1])) && i + 1 < name.size() &&
                               std::isalpha(static_cast<unsigned char>(name[i + 1]));
    if (name[i] == '/' || ((name[i] == '_' || name[i] == '.') && between_words)) marked += '|';
  }
  return marked;
}

// --- Where lines break ---

TEST(PhraseWrapTest, LinesMayBreakOnlyBetweenPhrasesAtSpacesAndInNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"データファイルを保存できませんでした。\n理由：ディスクの空き容量がありません。",
       held("データファイルを") + "|" + held("保存できませんでした。") + "\n" + held("理由：") + "|" +
           held("ディスクの") + "|" + held("空き容量がありません。")},
      {"ファイルの中身が配列です。幅、高さ、セル、背景色の配列が必要があります。",
       held("ファイルの") + "|" + held("中身が") + "|" + held("配列です。") + "|" + held("幅、") + "|" +
           held("高さ、") + "|" + held("セル、") + "|" + held("背景色の") + "|" + held("配列が") + "|" +
           held("必要があります。")},
      // A space beside a number stays in its phrase; a closing bracket
      // keeps its full stop.
      {"画像ビューアーで表示できませんでした（起動プログラムが終了コード 1 で終了しました）。",
       held("画像ビューアーで") + "|" + held("表示できませんでした") + "|" + held("（起動プログラムが") + "|" +
           held("終了コード") + "~1~で|" + held("終了しました）。")},
      {"いちばん外側の配列に要素が 2 個あります。4 個（幅、高さ）が必要です。",
       held("いちばん外側の") + "|" + held("配列に") + "|" + held("要素が") + " 2~" + held("個あります。") + "|4~個|" +
           held("（幅、") + "|" + held("高さ）") + "|が|" + held("必要です。")},
      {"ファイルが大きすぎます（739 MB）。データファイルは最大 739 MB です。",
       held("ファイルが") + "|" + held("大きすぎます") + "|（+739~MB+）+。|" + held("データファイルは") + "|" +
           held("最大") + "~739~MB~" + held("です。")},
      {"ファイルが UTF-8 のテキストではありません。",
       held("ファイルが") + " UTF-+8~の|" + held("テキストではありません。")},
      {"理由：Unknown error", held("理由：") + "|Unknown error"},
      // In a name: after each "/", and after "_", "-" or "." between two
      // words.
      {"ファイル：/home/user/絵/picture.json", held("ファイル：") + "|/|home/|user/|絵+/|picture.|json"},
      {"ファイル：/tmp/tesselka-Xy12ab/picture.png", held("ファイル：") + "|/|tmp/|tesselka-|Xy12ab/|picture.|png"},
      {"ファイル：" + long_name(120), held("ファイル：") + "|" + long_name_marked(120)},
      {"ファイル：" + long_name(200), held("ファイル：") + "|" + long_name_marked(200)},
      {"背景色が文字列「#12」です。", held("背景色が") + "|" + held("文字列") + "|「+#12+」|" + held("です。")},
      // Nothing goes inside a character: a surrogate pair, a combining mark.
      {"𠀋𠀋を保存", held("𠀋𠀋を") + "|" + held("保存")},
      {"か\u3099きを", "か\u3099+き+を"},
  };
  for (const auto& [text, expected] : cases) {
    const QString wrapped = phrase_wrapped(QString::fromStdString(text));
    EXPECT_EQ(marked(wrapped).toStdString(), expected);
    // It looks the same.
    EXPECT_EQ(unmarked(wrapped), QString::fromStdString(text));
  }
  // A no-break space is as wide as a space in the message's font.
  const QFontMetricsF metrics(japanese_text_font(QApplication::font("QMessageBox")));
  EXPECT_EQ(metrics.horizontalAdvance(no_break_space), metrics.horizontalAdvance(QLatin1Char(' ')));
}

// A run between two places where a line may break that is wider than a line
// may break anywhere; the rest breaks as before.
TEST(PhraseWrapTest, ARunWiderThanALineMayBreakAnywhere) {
  const QFontMetricsF metrics(QApplication::font("QMessageBox"));
  const qreal width = metrics.horizontalAdvance(QString(20, QLatin1Char('x')));
  const std::string run(30, 'p');
  std::string run_marked;
  for (const char c : run) run_marked += std::string(1, c) + "|";
  const std::pair<std::string, std::string> cases[] = {
      {"ファイル：/drafts/" + run + ".json\n理由：ファイルが空です。", held("ファイル：") + "|/|drafts/|" + run_marked +
                                                                           ".|json\n" + held("理由：") + "|" +
                                                                           held("ファイルが") + "|" + held("空です。")},
      {"ファイル：/絵/長い名前長い名前長い名前長い名前長い名前長い名前長い名前",
       held("ファイル：") +
           "|/|絵+/|長|い|名|前|長|い|名|前|長|い|名|前|長|い|名|前|長|い|名|前|長|い|名|前|長|い|名|前"},
      // A run that fits keeps together.
      {"ファイル：/drafts/" + run.substr(0, 15) + ".json",
       held("ファイル：") + "|/|drafts/|" + run.substr(0, 15) + ".|json"},
  };
  for (const auto& [text, expected] : cases) {
    const QString wrapped = phrase_wrapped(QString::fromStdString(text), metrics, width);
    EXPECT_EQ(marked(wrapped).toStdString(), expected);
    EXPECT_EQ(unmarked(wrapped), QString::fromStdString(text));
  }
}

// The toolkit's own line breaking, at every width from a few characters to
// a whole line, breaks a failure's text only where the marks allow.
TEST(PhraseWrapTest, TheToolkitBreaksTheTextOnlyWhereItMay) {
  const Failure failures[] = {
      Failure(Operation::load, "/home/someone/pictures/old/house.json", reason::RowLength{3, 15, 16}),
      Failure(Operation::show, "/tmp/tesselka-Xy12ab/picture.png", reason::ViewerFailed{3}),
      Failure(Operation::load, "a.json", reason::NotAnArray{{FoundValue::Kind::object, ""}}),
      Failure(Operation::show, "/tmp/tesselka-Xy12ab/picture.png", reason::ViewerFailed{1}),
      Failure(Operation::load, "a.json", reason::ElementCount{2}),
      Failure(Operation::load, "a.json", reason::FileOverLimit{800'000'000, 739'000'000}),
      Failure(Operation::save, long_name(200), reason::System{SystemError::from_number(ENOSPC)}),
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

// --- Long names ---

TEST(LongNameTest, EveryCharacterOfALongFileNameShowsInTheMessage) { testing::expect_long_names_shown_whole(); }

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
