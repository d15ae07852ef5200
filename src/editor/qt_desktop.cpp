#include "editor/qt_desktop.hpp"

#include <algorithm>
#include <cassert>

#include <QAbstractItemView>
#include <QApplication>
#include <QColor>
#include <QColorDialog>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QToolButton>
#include <QWindow>

#include "editor/message_text.hpp"
#include "files/qt_internals.hpp"

namespace tesselka {

namespace {

QString name_filter(const FileType& type) { return type.description + QStringLiteral(" (") + type.pattern + ')'; }

// Qt's own dialog rather than the platform's, so that it speaks Japanese
// whatever the locale, listing names only: the detail view's columns hold
// file types that Qt's translations leave in English ("Folder"). Qt's own
// dialog also adds the default suffix before it asks whether to replace an
// existing file; a native one may ask about the bare name and then let the
// file with the suffix be replaced without a question.
void prepare_file_dialog(QFileDialog& dialog, const FileType& type, bool saving, const QString& default_suffix) {
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilter(name_filter(type));
  dialog.setViewMode(QFileDialog::List);
  auto* details = qobject_cast<QToolButton*>(
      qt_internals::file_dialog_part(dialog, qt_internals::FileDialogPart::detail_view_button));
  assert(details != nullptr);
  if (details != nullptr) details->hide();
  dialog.setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(default_suffix);
}

// Qt's file dialog, which takes its name field's completion list down
// before itself when it is answered while the list is open. The other way
// round, a Wayland compositor hands the keyboard to the main window while
// the list still holds its grab, and the keyboard then reaches none of the
// program's windows until the focus moves.
//
// A key that reaches the dialog's window makes the dialog the active one
// at once. On Wayland the word that the dialog is active comes a round
// trip after the keyboard, and on a busy machine keys typed as the dialog
// opens are read first: the main window still counts as active, so the
// name field does not count as focused. Qt's dialog then keeps every
// folder a typed path passed through selected, and Return opens the first
// of them (the root folder) instead of the file; the word itself, coming
// while the completion list is open, is dropped, and the dialog stays
// inactive for good (its mnemonics type letters instead).
class FileDialog final : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

 protected:
  void showEvent(QShowEvent* event) override {
    QFileDialog::showEvent(event);
    if (QWindow* window = windowHandle(); window != nullptr) window->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if ((event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) && watched == windowHandle() &&
        QApplication::activeWindow() != this) {
      QApplication::setActiveWindow(this);
    }
    return QFileDialog::eventFilter(watched, event);
  }

  void done(int result) override {
    if (auto* name =
            qobject_cast<QLineEdit*>(qt_internals::file_dialog_part(*this, qt_internals::FileDialogPart::name_edit));
        name != nullptr && name->completer() != nullptr && name->completer()->popup() != nullptr) {
      name->completer()->popup()->hide();
    }
    QFileDialog::done(result);
  }
};

}  // namespace

std::optional<ColorText> QtDesktop::choose_color(QWidget* parent, const QString& title) {
  const QColor color = QColorDialog::getColor(QColor(), parent, title);
  if (!color.isValid()) return std::nullopt;
  // QColor::name() is "#rrggbb" in lower case.
  return ColorText::parse(color.name(QColor::HexRgb).toStdString());
}

std::optional<QString> QtDesktop::ask_file_path(QWidget* parent, const QString& title, const FileType& type,
                                                bool saving, const QString& default_suffix) {
  const QString folder = QFileInfo(last_folder_).isDir() ? last_folder_ : QDir::currentPath();
  std::optional<QString> answer;
  {
    FileDialog dialog(parent, title, folder);
    // Before the folder's entries come from the model's thread: each entry's
    // icon and type are decided as it arrives.
    dialog.setIconProvider(&icons_);
    prepare_file_dialog(dialog, type, saving, default_suffix);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    last_folder_ = dialog.directory().path();
    const QStringList files = dialog.selectedFiles();
    if (accepted && !files.isEmpty() && !files.front().isEmpty()) answer = files.front();
    // Here the dialog goes, and with it its thread (joined), its folder
    // watch and its completer's list, before the caller's work starts.
  }
  return answer;
}

std::optional<QString> QtDesktop::ask_open_path(QWidget* parent, const QString& title, const FileType& type) {
  return ask_file_path(parent, title, type, false, QString());
}

std::optional<QString> QtDesktop::ask_save_path(QWidget* parent, const QString& title, const FileType& type,
                                                const QString& default_suffix) {
  return ask_file_path(parent, title, type, true, default_suffix);
}

void QtDesktop::show_image_file(const QString& path, const LaterFailure& failed_later) {
  // Not QDesktopServices::openUrl: it reports success as soon as the launcher
  // starts, and never hears that the launcher failed to find or start a
  // viewer. The launcher's failure comes later, through `failed_later`.
  launcher_.launch(path, failed_later);
}

void QtDesktop::show_failure(QWidget* parent, const QString& text) {
  // Over the dialog that is open, if any (a failure that arrives later, such
  // as the viewer's, may come while one is), so that it shows above that
  // dialog and gives the keyboard back to it when closed.
  QWidget* over = QApplication::activeModalWidget() != nullptr ? QApplication::activeModalWidget() : parent;
  // One OK button, which is then both the default (Return) and the escape
  // button (Escape).
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Tesselka"), QString(), QMessageBox::Ok, over);
  box.setFont(japanese_text_font(box.font()));
  // No unbroken run of the text is wider than half the screen, at most 500
  // pixels: a longer one (a long file name) may break anywhere. The window
  // would otherwise grow to hold it, and cut it off where it reaches the
  // screen's edge.
  const QScreen* screen = over != nullptr ? over->screen() : QGuiApplication::primaryScreen();
  const int line_width = std::min(screen->availableGeometry().width() / 2, 500);
  box.setText(phrase_wrapped(text, QFontMetricsF(box.font()), line_width));
  box.setObjectName(QStringLiteral("failure_message"));
  box.setWindowModality(Qt::WindowModal);
  // A click on a window it blocks makes the window manager activate that
  // window, where every key would then be dropped: the message takes the
  // keyboard back, so Return and Escape keep closing it.
  QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &box, [&box](QWindow* focused) {
    if (focused != nullptr && box.isVisible() && focused != box.windowHandle()) {
      box.raise();
      box.activateWindow();
    }
  });
  // A Wayland compositor does not let a program take the keyboard back: the
  // request above only marks the message urgent, and the blocked window
  // keeps the keyboard. Qt drops the keys a blocked window gets, but matches
  // shortcuts before it drops them: shortcuts of the message for the whole
  // program take Return and Escape from whichever of its windows has the
  // keyboard. (Those of a message that another one blocks do not match.)
  QAbstractButton* ok = box.button(QMessageBox::Ok);
  for (const int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    auto* shortcut = new QShortcut(QKeySequence(key), &box);
    shortcut->setContext(Qt::ApplicationShortcut);
    QObject::connect(shortcut, &QShortcut::activated, ok, &QAbstractButton::click);
  }
  box.exec();
}

}  // namespace tesselka
