#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QPixmap>
#include <QPixmapCache>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>

#include "files/failure.hpp"
#include "files/qt_internals.hpp"

// What the program takes from Qt without Qt's promise, checked against the Qt
// it is built with. A failure here means Qt changed underneath: the code
// that relies on it must be looked at, not this test loosened.
namespace tesselka {
namespace {

// A pixmap put into the cache under the name is what a load by path gives:
// here one of a size and colour the file has not, so that only the cache
// can have given it.
TEST(QtInternalsTest, APixmapLoadByPathFindsWhatTheCacheHoldsUnderItsName) {
  const QFileInfo frame(qt_internals::fusion_group_box_frame_path());
  ASSERT_TRUE(frame.exists()) << "Fusion's group box frame moved";
  QPixmap from_file;
  ASSERT_TRUE(from_file.load(frame.filePath()));
  QPixmapCache::clear();
  QImage marked(3, 5, QImage::Format_RGB32);
  marked.fill(0xff12ab34);
  ASSERT_NE(from_file.size(), marked.size());
  QPixmapCache::insert(qt_internals::pixmap_load_cache_name(frame), QPixmap::fromImage(marked));
  QPixmap loaded;
  ASSERT_TRUE(loaded.load(frame.filePath()));
  EXPECT_EQ(loaded.size(), marked.size());
  EXPECT_EQ(loaded.toImage().pixel(1, 1), 0xff12ab34u);
  QPixmapCache::clear();
}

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

// The user-scope settings file of the format, where QSettings::setPath
// has sent it.
QString user_settings_file(QSettings::Format format) {
  return QSettings(format, QSettings::UserScope, QStringLiteral("QtProject")).fileName();
}

// Where the file dialog keeps its state: it writes QtProject.conf in the
// user-scope settings folder as it closes, cancelled. Sent below /dev/null,
// the dialog and QSettings write nothing anywhere, and read nothing back.
TEST(QtInternalsTest, QtsFileDialogKeepsItsStateInUserSettingsWhichDevNullSwallows) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const auto cancelled_dialog = [&] {
    QFileDialog dialog(nullptr, QStringLiteral("Tesselka"), folder.path());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.show();
    dialog.reject();
  };
  // The rest of the run keeps no state, as the program does.
  struct KeepNoState {
    ~KeepNoState() { qt_internals::keep_no_dialog_state(); }
  } keep_no_state;
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(format, QSettings::UserScope, folder.path());
  }
  cancelled_dialog();
  EXPECT_TRUE(QFileInfo::exists(folder.filePath("QtProject.conf"))) << "the dialog no longer keeps its state there";
  ASSERT_TRUE(QDir(folder.path()).removeRecursively());
  ASSERT_TRUE(QDir().mkpath(folder.path()));

  qt_internals::keep_no_dialog_state();
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    EXPECT_TRUE(user_settings_file(format).startsWith("/dev/null/")) << user_settings_file(format).toStdString();
  }
  cancelled_dialog();
  EXPECT_EQ(
      QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(' ').toStdString(),
      "");
  {
    QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
    settings.setValue(QStringLiteral("kept"), 1);
    settings.sync();
    EXPECT_NE(settings.status(), QSettings::NoError);
  }
  EXPECT_FALSE(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).contains(QStringLiteral("kept")));
}

// Qt's file type text reads a regular file whose name does not settle its
// type, and only such a file: the program's icon provider names the types of
// regular files itself and leaves everything else to Qt. Every open of, or
// read from, an entry of the folder is seen here.
TEST(QtInternalsTest, QtsFileTypeTextReadsRegularFilesAndNothingElse) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  {
    QFile file(folder.filePath("notes"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[16, 16, [], \"#ffffff\"]");
  }
  ASSERT_TRUE(QDir(folder.path()).mkdir("folder"));
  ASSERT_TRUE(QFile::link(folder.filePath("folder"), folder.filePath("link")));
  const QByteArray pipe = QFile::encodeName(folder.filePath("pipe"));
  ASSERT_EQ(mkfifo(pipe.constData(), 0600), 0);
  // Held open for writing, so that an open to read it would not block.
  const int writer = open(pipe.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(folder.path()).constData(), IN_OPEN | IN_ACCESS), 0);
  const auto opened = [watch] {
    QStringList names;
    alignas(inotify_event) char events[4096];
    for (ssize_t length; (length = read(watch, events, sizeof events)) > 0;) {
      for (const char* at = events; at < events + length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0) names << QString::fromLocal8Bit(event->name);
        at += sizeof(inotify_event) + event->len;
      }
    }
    names.removeDuplicates();
    return names.join(' ').toStdString();
  };
  const QFileIconProvider provider;
  for (const char* name : {"folder", "link", "pipe"}) {
    SCOPED_TRACE(name);
    const QFileInfo info(folder.filePath(name));
    EXPECT_FALSE(qt_internals::file_type_reads_contents(info));
    EXPECT_FALSE(provider.type(info).isEmpty());
    EXPECT_EQ(opened(), "");
  }
  const QFileInfo notes(folder.filePath("notes"));
  EXPECT_TRUE(qt_internals::file_type_reads_contents(notes));
  EXPECT_FALSE(provider.type(notes).isEmpty());
  EXPECT_EQ(opened(), "notes") << "Qt no longer reads the file";
  close(watch);
  close(writer);
}

}  // namespace
}  // namespace tesselka
