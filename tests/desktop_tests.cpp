#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMenu>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "editor/guard.hpp"
#include "editor/main_window.hpp"
#include "editor/qt_desktop.hpp"
#include "editor/tesselka.hpp"
#include "files/failure.hpp"
#include "files/qt_internals.hpp"
#include "picture/art_data.hpp"
#include "support/address_space_limit.hpp"
#include "support/widget_helpers.hpp"

namespace tesselka {
namespace {

using testing::action_labelled;
using testing::AddressSpaceLimit;
using testing::child;

QLineEdit* name_edit(const QFileDialog& dialog) {
  return qobject_cast<QLineEdit*>(qt_internals::file_dialog_part(dialog, qt_internals::FileDialogPart::name_edit));
}

QListView* list_view(const QFileDialog& dialog) {
  return qobject_cast<QListView*>(qt_internals::file_dialog_part(dialog, qt_internals::FileDialogPart::list_view));
}
using testing::when_dialog_opens;

// The entries of one of this process's /proc folders whose link target
// starts with `target` (any entry when empty).
int proc_entries(const char* folder, const std::string& target = {}) {
  int count = 0;
  DIR* dir = opendir(folder);
  if (dir == nullptr) return -1;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    if (!target.empty()) {
      char link[256] = {};
      const std::string path = std::string(folder) + "/" + entry->d_name;
      if (readlink(path.c_str(), link, sizeof link - 1) < 0 || std::string(link).rfind(target, 0) != 0) continue;
    }
    ++count;
  }
  closedir(dir);
  return count;
}

int thread_count() { return proc_entries("/proc/self/task"); }

// The IDs of this process's threads.
std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return ids;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ids.insert(entry->d_name);
  }
  closedir(dir);
  return ids;
}

// The threads running now that did not run when `before` was taken, each
// with its name ("1234 QFileInfoGatherer"): what happened in between made
// them, whatever threads earlier tests left to end in their own time.
std::string threads_started_since(const std::set<std::string>& before) {
  std::string started;
  for (const std::string& id : thread_ids()) {
    if (before.count(id) != 0) continue;
    std::ifstream comm("/proc/self/task/" + id + "/comm");
    std::string name;
    std::getline(comm, name);
    started.append(started.empty() ? "" : ", ").append(id).append(" ").append(name);
  }
  return started;
}
// Each QFileSystemWatcher holds one inotify instance.
int folder_watch_count() { return proc_entries("/proc/self/fd", "anon_inode:inotify"); }

QWidgetList visible_top_levels() {
  QWidgetList visible;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible()) visible << widget;
  }
  return visible;
}

bool file_dialog_alive() {
  for (QWidget* widget : QApplication::allWidgets()) {
    if (qobject_cast<QFileDialog*>(widget) != nullptr) return true;
  }
  return false;
}

TEST(QtDesktopTest, ColourChooserGivesLowerCaseTextOrNothing) {
  QtDesktop desktop;
  QString title;
  when_dialog_opens<QColorDialog>([&title](QColorDialog& dialog) {
    title = dialog.windowTitle();
    dialog.setCurrentColor(QColor(0xAB, 0xCD, 0xEF));
    dialog.accept();
  });
  const auto picked = desktop.choose_color(nullptr, "ピクセルの色");
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(picked->text(), "#abcdef");
  EXPECT_EQ(title, "ピクセルの色");

  when_dialog_opens<QColorDialog>([](QColorDialog& dialog) { dialog.reject(); });
  EXPECT_FALSE(desktop.choose_color(nullptr, "背景色").has_value());
}

TEST(QtDesktopTest, SaveDialogAddsTheDefaultSuffixToABareName) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QtDesktop desktop;
  QString filter;
  when_dialog_opens<QFileDialog>([&](QFileDialog& dialog) {
    filter = dialog.nameFilters().join('|');
    dialog.setDirectory(folder.path());
    // Typed as a person would, then confirmed with Return.
    auto* name = name_edit(dialog);
    ASSERT_NE(name, nullptr);
    name->setText("picture");
    QTest::keyClick(name, Qt::Key_Return);
  });
  const auto path = desktop.ask_save_path(nullptr, "Tesselka: データの保存", {"json file", "*.json"}, "json");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, folder.filePath("picture.json"));
  EXPECT_EQ(filter, "json file (*.json)");

  when_dialog_opens<QFileDialog>([](QFileDialog& dialog) { dialog.reject(); });
  EXPECT_FALSE(desktop.ask_open_path(nullptr, "Tesselka: データの読み込み", {"json file", "*.json"}).has_value());
}

TEST(QtDesktopTest, TheReplaceQuestionNamesTheFileWithItsSuffix) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QFile existing(folder.filePath("picture.png"));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.close();
  QtDesktop desktop;
  QStringList questions;
  bool still_open_after_no = false;
  when_dialog_opens<QFileDialog>([&](QFileDialog& dialog) {
    dialog.setDirectory(folder.path());
    auto* name = name_edit(dialog);
    ASSERT_NE(name, nullptr);
    name->setText("picture");
    // "No" keeps the dialog open; "Yes" gives the name.
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
      when_dialog_opens<QMessageBox>([&questions, answer](QMessageBox& box) {
        questions << box.text();
        box.button(answer)->click();
      });
      QTest::keyClick(name, Qt::Key_Return);
      if (answer == QMessageBox::No) still_open_after_no = dialog.isVisible();
    }
  });
  const auto path =
      desktop.ask_save_path(nullptr, "Tesselka: png形式でのイメージファイルの保存", {"png file", "*.png"}, "png");
  ASSERT_EQ(questions.size(), 2);
  EXPECT_TRUE(questions[0].contains("picture.png")) << questions[0].toStdString();
  EXPECT_TRUE(still_open_after_no);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, folder.filePath("picture.png"));
}

// Each question has a dialog of its own, which opens in the folder the last
// file dialog was in, whichever that was, or in the working folder when that
// folder is gone.
TEST(QtDesktopTest, ADialogOpensInTheFolderTheLastOneWasIn) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QDir root(folder.path());
  ASSERT_TRUE(root.mkdir("a") && root.mkdir("b"));
  QFile existing(root.filePath("a/old.json"));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.close();
  QtDesktop desktop;
  const FileType type{"json file", "*.json"};

  when_dialog_opens<QFileDialog>([&](QFileDialog& dialog) {
    dialog.setDirectory(root.filePath("a"));
    // Picked in the list, as a person clicks it, then Return.
    auto* list = list_view(dialog);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 1; }));
    list->setCurrentIndex(list->model()->index(0, 0, list->rootIndex()));
    QTest::keyClick(name_edit(dialog), Qt::Key_Return);
  });
  EXPECT_EQ(desktop.ask_open_path(nullptr, "Tesselka: データの読み込み", type), root.filePath("a/old.json"));

  // The save dialog starts there and moves on; the next open dialog follows.
  QString save_folder;
  when_dialog_opens<QFileDialog>([&](QFileDialog& dialog) {
    save_folder = dialog.directory().path();
    dialog.setDirectory(root.filePath("b"));
    auto* name = name_edit(dialog);
    name->setText("new");
    QTest::keyClick(name, Qt::Key_Return);
  });
  EXPECT_EQ(desktop.ask_save_path(nullptr, "Tesselka: データの保存", type, "json"), root.filePath("b/new.json"));
  EXPECT_EQ(save_folder, root.filePath("a"));

  const auto folder_opened = [&desktop, &type] {
    QString opened;
    when_dialog_opens<QFileDialog>([&opened](QFileDialog& dialog) {
      opened = dialog.directory().path();
      dialog.reject();
    });
    EXPECT_FALSE(desktop.ask_open_path(nullptr, "Tesselka: データの読み込み", type).has_value());
    return opened;
  };
  EXPECT_EQ(folder_opened(), root.filePath("b"));
  ASSERT_TRUE(QDir(root.filePath("b")).removeRecursively());
  EXPECT_EQ(folder_opened(), QDir::currentPath());
}

// Two empty pictures in `folder` whose names share their first letters, so
// that a name typed in part has completions.
void put_two_pictures(const QTemporaryDir& folder) {
  ASSERT_TRUE(folder.isValid());
  for (const char* name : {"picture.json", "pixels.json"}) {
    QFile file(folder.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
}

// A name typed into the open dialog, its completions on screen, then
// Return: once the answer is back, the main window is the one window on
// screen, and no thread, folder watch or dialog is left of the dialog.
TEST(QtDesktopTest, AnAnsweredDialogLeavesNoPopupThreadOrFolderWatchBehind) {
  QTemporaryDir folder;
  ASSERT_NO_FATAL_FAILURE(put_two_pictures(folder));
  QWidget window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const std::set<std::string> threads = thread_ids();
  const int watches = folder_watch_count();
  ASSERT_FALSE(threads.empty());
  ASSERT_GE(watches, 0);
  QtDesktop desktop;
  bool completions_shown = false;
  when_dialog_opens<QFileDialog>([&](QFileDialog& dialog) {
    dialog.setDirectory(folder.path());
    auto* list = list_view(dialog);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 2; }));
    // Keys to the dialog's window, as a person's go: to the name field, and
    // to the completion list once that is open.
    for (const char key : std::string("pict")) QTest::keyClick(dialog.windowHandle(), key);
    completions_shown = QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; });
    for (const char key : std::string("ure.json")) QTest::keyClick(dialog.windowHandle(), key);
    QTest::keyClick(dialog.windowHandle(), Qt::Key_Return);
  });
  EXPECT_EQ(desktop.ask_open_path(&window, "Tesselka: データの読み込み", {"json file", "*.json"}),
            folder.filePath("picture.json"));
  QApplication::processEvents();
  EXPECT_TRUE(completions_shown);
  EXPECT_EQ(visible_top_levels(), QWidgetList{&window});
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  // The dialog's thread is joined as the dialog goes, but the system lists
  // a joined thread for a moment more while it unwinds: a busy machine can
  // show it here. One that stays is left behind.
  if (!QTest::qWaitFor([&] { return threads_started_since(threads).empty(); }, 2000)) {
    ADD_FAILURE() << "threads left behind: " << threads_started_since(threads);
  }
  EXPECT_LE(folder_watch_count(), watches);
  EXPECT_FALSE(file_dialog_alive());
}

// Calls `seen` with every object that is hidden while it lives.
class HideOrder final : public QObject {
 public:
  explicit HideOrder(std::function<void(QObject*)> seen) : seen_(std::move(seen)) {
    QApplication::instance()->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide) seen_(watched);
    return false;
  }

 private:
  std::function<void(QObject*)> seen_;
};

// A file dialog answered while its name field's completion list is open
// takes the list down before itself: a compositor that sees the dialog go
// first hands the keyboard to the main window while the list still holds
// its grab, and the keyboard then reaches no window.
TEST(QtDesktopTest, AnAnswerWithTheCompletionListOpenClosesTheListBeforeTheDialog) {
  QTemporaryDir folder;
  ASSERT_NO_FATAL_FAILURE(put_two_pictures(folder));
  QWidget window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QtDesktop desktop;
  std::vector<std::string> hidden;
  QWidget* list_popup = nullptr;
  QFileDialog* shown_dialog = nullptr;
  HideOrder order([&](QObject* object) {
    if (object == list_popup) hidden.emplace_back("list");
    if (object == shown_dialog) hidden.emplace_back("dialog");
  });
  when_dialog_opens<QFileDialog>([&](QFileDialog& dialog) {
    shown_dialog = &dialog;
    dialog.setDirectory(folder.path());
    auto* list = list_view(dialog);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 2; }));
    for (const char key : std::string("picture.jso")) QTest::keyClick(dialog.windowHandle(), key);
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    list_popup = QApplication::activePopupWidget();
    // The name is whole; the list is still open when the dialog is answered.
    name_edit(dialog)->setText(folder.filePath("picture.json"));
    ASSERT_TRUE(list_popup->isVisible());
    static_cast<QDialog&>(dialog).accept();
  });
  EXPECT_EQ(desktop.ask_open_path(&window, "Tesselka: データの読み込み", {"json file", "*.json"}),
            folder.filePath("picture.json"));
  EXPECT_EQ(hidden, (std::vector<std::string>{"list", "dialog"}));
}

// On a busy Wayland desktop the keys a person types as the dialog opens may
// reach the dialog before the word that it is the active window: the main
// window is still the active one as they come. A whole path typed then,
// and Return, still open that file. (Typed into a dialog that did not count
// as active, the path selected each folder it passed through, and Return
// opened the first of them, the root folder, with the name field emptied.)
TEST(QtDesktopTest, APathTypedBeforeTheDialogIsActiveOpensThatFile) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  ASSERT_TRUE(QDir(folder.path()).mkdir("in"));
  {
    QFile file(folder.filePath("in/pic.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  QWidget window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QtDesktop desktop;
  QString moved_to;
  when_dialog_opens<QFileDialog>([&](QFileDialog& dialog) {
    dialog.setDirectory(folder.path());
    auto* list = list_view(dialog);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 1; }));
    QApplication::setActiveWindow(&window);
    ASSERT_EQ(QApplication::activeWindow(), &window);
    for (const QChar key : folder.filePath("in/pic.json")) QTest::keyClick(dialog.windowHandle(), key.toLatin1());
    QTest::keyClick(dialog.windowHandle(), Qt::Key_Return);
    if (dialog.isVisible()) {
      moved_to = dialog.directory().path() + ", the name field holding \"" + name_edit(dialog)->text() + "\"";
      dialog.reject();
    }
  });
  EXPECT_EQ(desktop.ask_open_path(&window, "Tesselka: データの読み込み", {"json file", "*.json"}),
            folder.filePath("in/pic.json"))
      << "the dialog stayed open in " << moved_to.toStdString();
}

// Qt's own icon provider has the MIME database read any file whose name
// does not give its type; the dialog's provider looks at names and kinds
// only. Every open of, or read from, a file of the folder is seen here.
TEST(QtDesktopTest, ListingAFolderOpensNoFileInIt) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  // No extension, an extension several types share, and a plain one.
  for (const char* name : {"notes", "picture.json", "scene.ts"}) {
    QFile file(folder.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[16, 16, [], \"#ffffff\"]");
  }
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, folder.path().toLocal8Bit().constData(), IN_OPEN | IN_ACCESS), 0);
  QtDesktop desktop;
  when_dialog_opens<QFileDialog>([&](QFileDialog& dialog) {
    dialog.setDirectory(folder.path());
    auto* list = list_view(dialog);
    ASSERT_NE(list, nullptr);
    // All files, so that every one of them is listed with its icon.
    dialog.setNameFilter("*");
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 3; }));
    dialog.reject();
  });
  desktop.ask_open_path(nullptr, "Tesselka: データの読み込み", {"json file", "*.json"});
  QStringList opened;
  alignas(inotify_event) char events[4096];
  for (ssize_t length; (length = read(watch, events, sizeof events)) > 0;) {
    for (const char* at = events; at < events + length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      // The folder's own opens (to list it) come without a name.
      if (event->len > 0) opened << QString::fromLocal8Bit(event->name);
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  EXPECT_TRUE(opened.isEmpty()) << opened.join(' ').toStdString();
}

// Answers the first message window that opens within five seconds.
template <typename Answer>
void when_message_opens(Answer answer) {
  auto* poll = new QTimer(QCoreApplication::instance());
  QElapsedTimer waited;
  waited.start();
  QObject::connect(poll, &QTimer::timeout, [poll, waited, answer] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr && waited.elapsed() < 5000) return;
    poll->stop();
    poll->deleteLater();
    if (box == nullptr) {
      ADD_FAILURE() << "no message window opened";
      return;
    }
    answer(*box);
  });
  poll->start(1);
}

// The export's work starts with the dialog's thread gone: memory that runs
// out while it works is then the one failure message, and the program goes
// on. A thread of the dialog still reading file information would have
// memory fail under it too, and end the program.
TEST(QtDesktopTest, MemoryRunningOutInAnExportAnsweredInTheDialogIsAMessage) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer's allocator stops the program where malloc would return null";
#endif
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QtDesktop desktop;
  MainWindow window(desktop);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The JPEG encoder's coefficients alone take 96 MB.
  window.editor().document().art_data = ArtData(4096, 4096);
  const QString path = folder.filePath("picture.jpg");
  const int threads = thread_count();
  ASSERT_GT(threads, 0);
  std::optional<AddressSpaceLimit> limit;
  bool limited = false;
  QString shown;
  int threads_at_work = -1;
  QAction* jpg = action_labelled(*child<QMenu>(window, "menu_export"), "JPG 形式");
  ASSERT_NE(jpg, nullptr);
  ::testing::internal::CaptureStderr();
  // From the event loop, as a person's choice runs.
  QEventLoop loop;
  QTimer::singleShot(0, [&] {
    when_dialog_opens<QFileDialog>([&](QFileDialog& dialog) {
      auto* name = name_edit(dialog);
      ASSERT_NE(name, nullptr);
      name->setText(path);
      when_message_opens([&](QMessageBox& box) {
        // As it reads, without the marks where lines may break or hold.
        shown = box.text().remove(QChar(0x2060)).remove(QChar(0x200b)).replace(QChar(0x00a0), QChar(u' '));
        threads_at_work = thread_count();
        box.accept();
      });
      // Room for the message, not for the picture.
      limit.emplace(8 << 20);
      limited = limit->is_valid();
      QTest::keyClick(name, Qt::Key_Return);
    });
    jpg->trigger();
    loop.quit();
  });
  loop.exec();
  limit.reset();
  // The program's own lines, without the platform plugin's notes.
  std::string report;
  for (const QString& line : QString::fromStdString(::testing::internal::GetCapturedStderr()).split('\n')) {
    if (line.startsWith("tesselka: ")) report += line.toStdString() + '\n';
  }
  ASSERT_TRUE(limited);
  EXPECT_EQ(report,
            "tesselka: cannot export '" + path.toStdString() + "': not enough memory for a 4096 × 4096 picture\n");
  EXPECT_TRUE(shown.endsWith("のドット絵に必要なメモリが足りません。")) << shown.toStdString();
  EXPECT_GT(threads_at_work, 0) << "no message window";
  EXPECT_LE(threads_at_work, threads);
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_EQ(window.editor().document().art_data.width(), 4096);
}

TEST(TranslationTest, QtsOwnTextsAreJapanese) {
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "キャンセル");
}

TEST(GuardTest, ReportsEachFailureOnStandardErrorAndShowsItInJapanese) {
  struct Case {
    std::function<void()> handler;
    std::string report;
    QString shown;  // empty: nothing shown
  };
  const Case cases[] = {
      {[] {
         throw Failure(Operation::load, "x.json", reason::RowLength{3, 15, 16});
       },
       "tesselka: cannot load 'x.json': row 3 has 15 cells, expected 16\n",
       "データファイルを読み込めませんでした。\nファイル：x.json\n理由：3 行目のセルが 15 個あります。16 個必要です。"},
      // A name cannot break the line nor reach the terminal as a control sequence.
      {[] { throw Failure(Operation::save, "a\nb\x1b]0;title\x07.json", reason::IsFolder{}); },
       "tesselka: cannot save 'a\\nb\\x1b]0;title\\x07.json': it is a folder\n",
       "データファイルを保存できませんでした。\nファイル：a\\nb\\x1b]0;title\\x07.json\n理由：フォルダーです。"},
      {[] { throw std::runtime_error("vector"); }, "tesselka: unexpected failure in art_load\n",
       "予期しないエラーが起きました。\nコマンド：art_load"},
      {[] { throw 42; }, "tesselka: unexpected failure in art_load\n",
       "予期しないエラーが起きました。\nコマンド：art_load"},
      {[] {}, "", ""},
  };
  for (const Case& c : cases) {
    std::vector<QString> shown;
    Guard guard([&shown](const QString& text) { shown.push_back(text); });
    ::testing::internal::CaptureStderr();
    guard.run("art_load", c.handler);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.report);
    EXPECT_EQ(shown, c.shown.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.shown});
  }
}

TEST(GuardTest, AFailureWhileAnotherIsShownGoesToStandardErrorOnly) {
  int windows = 0;
  Guard* self = nullptr;
  Guard guard([&](const QString&) {
    ++windows;
    // As a timer could while the first message window waits for its answer.
    self->run("art_save", [] { throw Failure(Operation::save, "b.json", reason::IsFolder{}); });
  });
  self = &guard;
  ::testing::internal::CaptureStderr();
  guard.run("art_save", [] { throw Failure(Operation::save, "a.json", reason::IsFolder{}); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tesselka: cannot save 'a.json': it is a folder\ntesselka: cannot save 'b.json': it is a folder\n");
  EXPECT_EQ(windows, 1);
}

TEST(GuardTest, AFailingHandlerLeavesTheEventLoopRunning) {
  int later_handlers = 0;
  Guard guard([](const QString&) {});
  ::testing::internal::CaptureStderr();
  QTimer::singleShot(
      0, [&guard] { guard.run("art_save", [] { throw Failure(Operation::save, "x.json", reason::IsFolder{}); }); });
  QTimer::singleShot(0, [&] { guard.run("zoom_display", [&later_handlers] { ++later_handlers; }); });
  QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
  EXPECT_EQ(QCoreApplication::exec(), 7);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tesselka: cannot save 'x.json': it is a folder\n");
  EXPECT_EQ(later_handlers, 1);
}

TEST(QtDesktopTest, AFailureIsAModalJapaneseWarningOverTheWindowThatReturnAndEscapeClose) {
  QWidget window;
  window.show();
  QtDesktop desktop;
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Escape");
    QString title;
    QString text;
    bool modal_over_window = false;
    int buttons = 0;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      title = box->windowTitle();
      text = box->text();
      modal_over_window = box->isModal() && box->parentWidget() == &window && box->icon() == QMessageBox::Warning;
      buttons = static_cast<int>(box->buttons().size());
      // To the window, as a person's key goes.
      QTest::keyClick(box->windowHandle(), key);
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
      if (QWidget* open = QApplication::activeModalWidget()) open->close();
    });
    watchdog.start(5000);
    desktop.show_failure(&window, "データファイルを保存できませんでした。");
    EXPECT_TRUE(watchdog.isActive()) << "the key did not close the message window";
    EXPECT_EQ(title, "Tesselka");
    // As it reads: the marks where lines may break are invisible.
    EXPECT_EQ(text.remove(QChar(0x2060)).remove(QChar(0x200b)), "データファイルを保存できませんでした。");
    EXPECT_TRUE(modal_over_window);
    EXPECT_EQ(buttons, 1);
  }
}

}  // namespace
}  // namespace tesselka
