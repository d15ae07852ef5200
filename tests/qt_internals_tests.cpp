#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QToolButton>

#include "files/failure.hpp"
#include "files/qt_internals.hpp"

// What the program takes from Qt without Qt's promise, checked against the Qt
// it is built with. A failure here means Qt changed underneath: the code
// that relies on it must be looked at, not this test loosened.
namespace tesselka {
namespace {

TEST(QtInternalsTest, QtsOwnFileDialogStillHasThePartsFoundByName) {
  QFileDialog dialog;
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  using qt_internals::FileDialogPart;
  EXPECT_NE(qobject_cast<QToolButton*>(qt_internals::file_dialog_part(dialog, FileDialogPart::detail_view_button)),
            nullptr);
  EXPECT_NE(qobject_cast<QListView*>(qt_internals::file_dialog_part(dialog, FileDialogPart::list_view)), nullptr);
  EXPECT_NE(qobject_cast<QLineEdit*>(qt_internals::file_dialog_part(dialog, FileDialogPart::name_edit)), nullptr);
}

// The errno values whose texts Qt's file classes write in English and
// translate themselves; the test application has Qt's Japanese
// translations loaded, as the program does.
TEST(QtInternalsTest, QtStillTranslatesTheErrorTextsItWritesAndEachGivesItsNumberBack) {
  struct Case {
    int number;
    const char* english;
  };
  for (const Case c : {Case{EACCES, "Permission denied"}, Case{ENOENT, "No such file or directory"},
                       Case{ENOSPC, "No space left on device"}}) {
    SCOPED_TRACE(c.english);
    const QString from_qt = qt_error_string(c.number);
    // As UTF-8, so that a failure shows the texts.
    const std::string text = from_qt.toStdString();
    EXPECT_EQ(text, qt_internals::translated_io_error(c.english).toStdString());
    EXPECT_NE(text, c.english) << "Qt no longer translates it";
    const SystemError error = SystemError::from_text(from_qt);
    EXPECT_EQ(error.number, c.number);
    EXPECT_EQ(error.text, c.english);
    EXPECT_EQ(error.local_text, text);
  }
}

}  // namespace
}  // namespace tesselka
