// The program under a Japanese locale: its own binary, since the locale is
// set before the application exists.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QMenu>
#include <QRawFont>

#include "editor/main_window.hpp"
#include "support/headless_qt.hpp"
#include "support/message_window.hpp"
#include "support/scripted_desktop.hpp"

namespace tesselka {
namespace {

// Under a Japanese locale fontconfig hands the default font's place to a
// Japanese font, here IPAGothic, whose Latin letters are all one width: the
// window takes a proportional Japanese font instead, for its labels, its
// menus and its dialogs alike.
TEST(JapaneseLocaleTest, TheWindowUsesAProportionalFontThatHasTheJapaneseGlyphs) {
  testing::ScriptedDesktop desktop;
  MainWindow window(desktop);
  for (const QWidget* widget : {static_cast<const QWidget*>(&window),
                                static_cast<const QWidget*>(window.findChild<QMenu*>(QStringLiteral("menu_file")))}) {
    ASSERT_NE(widget, nullptr);
    const QFontMetricsF metrics(widget->font());
    SCOPED_TRACE(QFontInfo(widget->font()).family().toStdString());
    EXPECT_LT(metrics.horizontalAdvance(QLatin1Char('i')), metrics.horizontalAdvance(QLatin1Char('M')));
    EXPECT_TRUE(QRawFont::fromFont(widget->font()).supportsCharacter(QChar(u'矩')));
  }
}

// The failure message in the Japanese font: long names show whole.
TEST(JapaneseLocaleTest, EveryCharacterOfALongFileNameShowsInTheMessage) { testing::expect_long_names_shown_whole(); }

}  // namespace
}  // namespace tesselka

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const tesselka::testing::HeadlessQt qt(argv, "ja_JP.UTF-8");
  return RUN_ALL_TESTS();
}
