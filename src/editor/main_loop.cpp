#include "editor/main_loop.hpp"

#include <cstdio>

#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QLibraryInfo>
#include <QTranslator>

#include "editor/application_style.hpp"
#include "editor/qt_desktop.hpp"
#include "editor/main_window.hpp"
#include "editor/quit_on_signals.hpp"
#include "editor/window_icon_pixels.hpp"
#include "files/qt_internals.hpp"

namespace tesselka {

namespace {

// Whether the font's Latin letters all take the same width, as in a font for
// terminals.
bool latin_letters_fixed_width(const QFont& font) {
  const QFontMetricsF metrics(font);
  return metrics.horizontalAdvance(QLatin1Char('i')) == metrics.horizontalAdvance(QLatin1Char('M'));
}

// Under a Japanese locale fontconfig resolves the desktop's default font
// ("Sans Serif") to the first installed Japanese font of its list, which may
// be one whose Latin letters are fixed-width (IPAGothic): every label then
// looks typewritten. Such a font gives way to a proportional Japanese one,
// at the same size; a desktop's own proportional choice stays.
void use_a_proportional_font() {
  const QFont desktop_font = QApplication::font();
  if (!latin_letters_fixed_width(desktop_font)) return;
  QFont proportional = desktop_font;
  proportional.setFamilies({QStringLiteral("Noto Sans CJK JP")});
  if (!latin_letters_fixed_width(proportional)) QApplication::setFont(proportional);
}

// The same icon as the desktop's launcher, in every size it installs. The
// pixels were decoded when the program was built; each pixmap shares them
// (they are premultiplied already, as a pixmap keeps them), so the start
// decodes no PNG and copies no pixels.
QIcon window_icon() {
  QIcon icon;
  for (const WindowIconImage& image : window_icon_images()) {
    const QImage pixels(reinterpret_cast<const uchar*>(image.pixels), image.side, image.side,
                        QImage::Format_ARGB32_Premultiplied);
    icon.addPixmap(QPixmap::fromImage(pixels));
  }
  return icon;
}

}  // namespace

bool prepare_application(QApplication& app) {
  QApplication::setStyle(new ApplicationStyle(QApplication::style()));
  use_a_proportional_font();
  QApplication::setWindowIcon(window_icon());

  // Nothing is kept between runs but what the person saves or exports.
  qt_internals::keep_no_dialog_state();
  auto* translator = new QTranslator(&app);
  if (!translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

int main_loop(const char* program_name) {
  char name[] = "tesselka";
  char* arguments[] = {program_name != nullptr ? const_cast<char*>(program_name) : name, nullptr};
  int argument_count = 1;
  QApplication app(argument_count, arguments);
  QCoreApplication::setApplicationVersion(QStringLiteral(TESSELKA_VERSION));
  if (!prepare_application(app)) {
    std::fputs("tesselka: Qt's Japanese translations are missing; dialogs may show English\n", stderr);
  }
  // Before the editor exists: from the moment its private folder for the
  // viewer can exist, a quit signal ends the program through the normal way
  // out, which removes the folder.
  const QuitOnSignals quit_on_signals;
  if (!quit_on_signals.installed()) {
    std::fputs("tesselka: cannot catch quit signals; ending by a signal may leave temporary files\n", stderr);
  }
  QtDesktop desktop;
  MainWindow root(desktop);
  root.show_within_screen();
  return QApplication::exec();
}

}  // namespace tesselka
