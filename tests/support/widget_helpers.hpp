#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QMenu>
#include <QPaintEvent>
#include <QRegion>
#include <QTimer>
#include <QWidget>

namespace tesselka::testing {

// The one child of `parent` named `name`, or a test failure.
template <typename T>
T* child(const QObject& parent, const char* name) {
  T* found = parent.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << "no " << name;
  return found;
}

// What the widget shows, as pixels.
inline QImage pixels_of(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// The entry of `menu` labelled `text`, or a test failure.
inline QAction* action_labelled(const QMenu& menu, const QString& text) {
  for (QAction* action : menu.actions()) {
    if (action->text() == text) return action;
  }
  ADD_FAILURE() << "no entry " << text.toStdString() << " in " << menu.title().toStdString();
  return nullptr;
}

// Answers the next modal dialog, once it is open, with `answer`; a test fails
// (and the open modal widget is closed) if that dialog is not a `Dialog`.
template <typename Dialog, typename Answer>
void when_dialog_opens(Answer answer) {
  QTimer::singleShot(0, [answer] {
    auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) {
      ADD_FAILURE() << "no dialog open";
      if (QWidget* other = QApplication::activeModalWidget()) other->close();
      return;
    }
    answer(*dialog);
  });
}

// Records the areas a widget paints.
class PaintRecorder final : public QObject {
 public:
  explicit PaintRecorder(QWidget& widget) : widget_(widget) { widget.installEventFilter(this); }
  ~PaintRecorder() override { widget_.removeEventFilter(this); }

  int paints = 0;
  QRegion painted;

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++paints;
      painted += static_cast<QPaintEvent*>(event)->region();
    }
    return false;
  }

 private:
  QWidget& widget_;
};

}  // namespace tesselka::testing
