#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QSaveFile>
#include <QTemporaryDir>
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

// Qt's own texts for a failure with no errno value, which Qt's translations
// turn into the person's language, come back to Qt's English words for the
// standard-error line; so does the file name in one that names it.
TEST(QtInternalsTest, QtsFileErrorsWithoutANumberGetTheirEnglishWordsBack) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QFile never_opened;
  QSaveFile cancelled(folder.filePath("a.json"));
  ASSERT_TRUE(cancelled.open(QIODevice::WriteOnly));
  cancelled.cancelWriting();
  const QString not_writable =
      QCoreApplication::translate("QSaveFile", "Existing file %1 is not writable").arg("/tmp/絵.json");
  struct Case {
    QString from_qt;
    std::string english;
  };
  for (const Case& c : {Case{never_opened.errorString(), "Unknown error"},
                        Case{cancelled.errorString(), "Writing canceled by application"},
                        Case{not_writable, "Existing file /tmp/絵.json is not writable"}}) {
    const std::string text = c.from_qt.toStdString();
    SCOPED_TRACE(text);
    EXPECT_NE(text, c.english) << "Qt no longer translates it";
    EXPECT_EQ(qt_internals::english_file_error(c.from_qt).toStdString(), c.english);
    const SystemError error = SystemError::from_text(c.from_qt);
    EXPECT_EQ(error.number, 0);
    EXPECT_EQ(error.text, c.english);
    EXPECT_EQ(error.local_text, text);
  }
  // The standard-error line stays English; the message keeps Qt's words.
  const Failure failure(Operation::save, "a.json", reason::System{SystemError::from_text(never_opened.errorString())});
  EXPECT_EQ(std::string(failure.what()), "cannot save 'a.json': Unknown error");
  EXPECT_EQ(failure.japanese_reason_text(), never_opened.errorString().toStdString());
  // A text in another language that is none of Qt's has no English words to
  // give: the line says so rather than show it.
  const SystemError unknown = SystemError::from_text(QStringLiteral("見知らぬエラー"));
  EXPECT_EQ(unknown.text, "an error the system did not describe in English");
  EXPECT_EQ(unknown.local_text, "見知らぬエラー");
  EXPECT_EQ(SystemError::from_text(QStringLiteral("Some error")).text, "Some error");
}

}  // namespace
}  // namespace tesselka
