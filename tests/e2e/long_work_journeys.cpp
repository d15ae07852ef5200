// Long work on the largest picture: the progress window, the main window
// showing again what was covered while the work runs, 中止, and closing the
// main window meanwhile.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/wait.h>

// GoogleTest before Xlib, whose macros (None, Status, Bool) break its headers.
#include "e2e/journey.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace tesselka::e2e {
namespace {

using real_display::wait_for;
using namespace std::chrono_literals;

TYPED_TEST_SUITE(OnEveryPlatform, Platforms, PlatformNames);

// The largest data file: 8192 x 8192 cells, every one painted (739 MB),
// the first colour written with an escape ("\u0023" for "#"). Such a file
// is read by the parser, the slower way: a load that lasts some seconds
// even on a fast machine, so the journey has time to act while it runs.
void write_largest_file(const std::filesystem::path& path) {
  constexpr int side = 8192;
  std::string row = "[";
  for (int column = 0; column < side; ++column) row += column == 0 ? "\"\\u002310e020\"" : ", \"#10e020\"";
  row += "]";
  std::ofstream out(path, std::ios::binary);
  out << "[" << side << "," << side << ",[";
  for (int r = 0; r < side; ++r) out << (r == 0 ? "" : ", ") << row;
  out << "], \"#ffffff\"]";
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// A load of the largest file: the progress window comes; a part of the main
// window that was out of sight is painted again while the load runs (on
// X11 another program's window covers it; on Wayland the main window is
// made small, out of the way, and then tiled at its full size again); 中止
// stops the load, and the old picture and title stay.
TYPED_TEST(OnEveryPlatform, LongLoadStoppedWithTheStopButtonLeavesTheOldPicture) {
  auto& editor = this->session();
  editor.choose_pixel_colour(colour_text(drawing));
  editor.paint({3, 2});
  const std::filesystem::path large = editor.work() / "large.json";
  write_largest_file(large);

  editor.choose(FileMenuEntry::load);
  editor.answer_file_dialog(load_title, large.string());
  const std::string progress_title = "Tesselka: データファイル読み込み：large.json";
  editor.wait_for_focused_window(progress_title);

  editor.cover(editor.cell_point({0, 0}, -6, -6), editor.cell_point({6, 5}, 6, 6));
  wait_for("the cover on screen", EditorSession::timeout, [&] { return editor.cell_colour({3, 2}) == editor.covered; });
  editor.uncover();
  const auto uncovered = real_display::Clock::now();
  wait_for("the uncovered cells painted again", EditorSession::timeout, [&] {
    return editor.cell_colour({3, 2}) == drawing && editor.cell_colour({1, 1}) == white;
  });
  const auto repainted = std::chrono::duration_cast<std::chrono::milliseconds>(real_display::Clock::now() - uncovered);
  this->RecordProperty("repainted_after_ms", static_cast<int>(repainted.count()));
  // Still loading: the repaint came while the work ran.
  editor.wait_for_focused_window(progress_title);

  // The stop button has the keyboard; Space presses it.
  editor.key("space");
  editor.wait_until_gone(progress_title);
  editor.wait_for_focused_window("Tesselka (16x16)");
  EXPECT_EQ(colour_text(editor.cell_colour({3, 2})), colour_text(drawing));
  EXPECT_EQ(colour_text(editor.cell_colour({7, 5})), "#ffffff");
  // A stop is no failure: nothing on standard error.
  EXPECT_EQ(editor.standard_error().find("tesselka:"), std::string::npos) << editor.standard_error();
}

// The window with the keyboard focus and its title: the focus window, or the
// nearest window above it that has a title.
std::pair<Window, std::string> focused_window(Display* display) {
  Window window = 0;
  int revert = 0;
  XGetInputFocus(display, &window, &revert);
  while (window != 0 && window != PointerRoot && window != DefaultRootWindow(display)) {
    if (std::string title = real_display::window_name(display, window); !title.empty()) return {window, title};
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) break;
    if (children != nullptr) XFree(children);
    window = parent;
  }
  return {0, ""};
}

// The names in `folder`, sorted.
std::string folder_entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  std::string listed;
  for (const std::string& name : names) listed += (listed.empty() ? "" : " ") + name;
  return listed;
}

// Slows the program down as a busy machine would while it lives: the program
// runs 10 ms in every 50, stopped and continued by signals. A save of the
// largest picture lasts about a second on an idle machine, which leaves too
// little time to see its progress window and act on it for sure; slowed, it
// lasts several.
class SlowedDown {
 public:
  explicit SlowedDown(pid_t program) : program_(program), thread_([this] { run(); }) {}
  ~SlowedDown() {
    running_ = false;
    thread_.join();
    kill(program_, SIGCONT);
  }
  SlowedDown(const SlowedDown&) = delete;
  SlowedDown& operator=(const SlowedDown&) = delete;

 private:
  void run() {
    while (running_) {
      kill(program_, SIGSTOP);
      std::this_thread::sleep_for(40ms);
      kill(program_, SIGCONT);
      std::this_thread::sleep_for(10ms);
    }
  }

  const pid_t program_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// The largest picture loaded, and a save of it over old.json under way with
// its progress window on the screen and the keyboard focus: the journeys
// then stop it. On X11 only: on Wayland the question whether to replace a
// file shares its title with the file dialog, which the Wayland session
// cannot yet tell apart.
class LongSave : public OnEveryPlatform<EditorSession> {
 protected:
  static constexpr Colour fixture_colour = 0x10e020;
  const std::string loaded_title = "Tesselka (8192x8192)";
  const std::string progress_title = "Tesselka: データファイル保存：old.json";

  // Returns the progress window.
  Window start_saving() {
    EditorSession& editor = session();
    write_largest_file(editor.work() / "large.json");
    write_file(old_file(), old_bytes);
    editor.choose(FileMenuEntry::load);
    editor.answer_file_dialog(load_title, (editor.work() / "large.json").string());
    // The parser's load of 739 MB takes some seconds, more on a busy machine.
    wait_for("the largest picture loaded", 90s,
             [&] { return focused_window(editor.display()).second == loaded_title; });
    editor.wait_cell_colour({3, 2}, fixture_colour, "loaded");

    editor.choose(FileMenuEntry::save);
    const Window file_dialog = editor.wait_for_focused_window(save_title);
    editor.input().type(old_file().string());
    editor.input().tap(XK_Return);
    editor.input().send();
    // Qt's file dialog asks, under its own title, whether to replace the
    // file; Alt+Y answers yes.
    wait_for("the question whether to replace old.json", EditorSession::timeout, [&] {
      const auto [window, title] = focused_window(editor.display());
      return title == save_title && window != file_dialog;
    });
    slowed_.emplace(editor.program_pid());
    editor.input().tap(XK_y, XK_Alt_L);
    editor.input().send();
    const auto answered = real_display::Clock::now();
    const Window progress = editor.wait_for_focused_window(progress_title);
    const auto shown = std::chrono::duration_cast<std::chrono::milliseconds>(real_display::Clock::now() - answered);
    RecordProperty("progress_shown_after_ms", static_cast<int>(shown.count()));
    // Still saving: the old file is there as it was.
    EXPECT_EQ(read_file(old_file()), old_bytes);
    return progress;
  }

  // Nothing changed on the disk: the old file as it was, no other file.
  void expect_files_unchanged() {
    EXPECT_EQ(read_file(old_file()), old_bytes) << "the old file changed";
    EXPECT_EQ(folder_entries(session().work()), "large.json old.json");
  }

  std::filesystem::path old_file() { return session().work() / "old.json"; }
  const std::string old_bytes = data_file_text(16, 16, {{{3, 2}, "#3366cc"}}, "#ffffff");
  // From the answer that starts the save until the journey has acted.
  std::optional<SlowedDown> slowed_;

  void TearDown() override {
    slowed_.reset();
    OnEveryPlatform::TearDown();
  }
};

// 中止 clicked during a save over a file: the old file stays byte for byte,
// no temporary file is left, and the title is the picture's as before.
TEST_F(LongSave, StoppedWithTheStopButtonKeepsTheOldFile) {
  EditorSession& editor = session();
  const Window progress = start_saving();
  // The stop button, at the bottom right of the progress window.
  Window child = 0;
  int x = 0;
  int y = 0;
  XWindowAttributes attributes{};
  ASSERT_NE(XGetWindowAttributes(editor.display(), progress, &attributes), 0);
  XTranslateCoordinates(editor.display(), progress, DefaultRootWindow(editor.display()), 0, 0, &x, &y, &child);
  editor.click({x + attributes.width - 30, y + attributes.height - 22}, 1);
  editor.wait_until_gone(progress_title);
  slowed_.reset();
  editor.wait_for_focused_window(loaded_title);
  EXPECT_EQ(colour_text(editor.cell_colour({3, 2})), colour_text(fixture_colour));
  expect_files_unchanged();
  EXPECT_EQ(editor.standard_error().find("tesselka:"), std::string::npos) << editor.standard_error();
}

// The main window closed during a save, as its close button does (the
// window manager asks it to close): the save stops, the old file stays,
// and the program ends as it does when closed at any other time.
TEST_F(LongSave, ClosingTheMainWindowStopsTheSaveAndQuits) {
  EditorSession& editor = session();
  start_saving();
  const std::optional<Window> main_window = real_display::find_window(editor.display(), loaded_title);
  ASSERT_TRUE(main_window);
  real_display::send_wm_protocol(editor.display(), *main_window, "WM_DELETE_WINDOW", CurrentTime);
  slowed_.reset();
  const int status = *wait_for("the program to end", EditorSession::timeout, [&] { return editor.poll_exit(); });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << real_display::describe_status(status);
  expect_files_unchanged();
  EXPECT_EQ(editor.standard_error().find("tesselka:"), std::string::npos) << editor.standard_error();
}

}  // namespace
}  // namespace tesselka::e2e
