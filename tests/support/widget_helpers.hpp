#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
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
// An ASSERT that fails inside `answer` returns from it with the dialog still
// open: the dialog is then closed, so the test fails instead of waiting on
// it for good.
template <typename Dialog, typename Answer>
void when_dialog_opens(Answer answer) {
  QTimer::singleShot(0, [answer] {
    auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) {
      ADD_FAILURE() << "no dialog open";
      if (QWidget* other = QApplication::activeModalWidget()) other->close();
      return;
    }
    const QPointer<QWidget> kept(dialog);
    answer(*dialog);
    if (::testing::Test::HasFatalFailure() && kept && kept->isVisible()) kept->close();
  });
}

}  // namespace tesselka::testing
