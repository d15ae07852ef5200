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

#include "e2e/journey.hpp"

namespace tesselka::e2e {
namespace {

using real_display::wait_for;
using namespace std::chrono_literals;

TYPED_TEST_SUITE(OnEveryPlatform, Platforms, PlatformNames);

// The largest data file: 8192 x 8192 cells, every one painted (739 MB).
// `escaped`: the first colour written with an escape ("\u0023" for "#").
// Such a file is read by the parser, the slower way: a load that lasts some
// seconds even on a fast machine, so the journey has time to act while it
// runs. Without, the file is read straight from the disk, several times
// faster.
void write_largest_file(const std::filesystem::path& path, bool escaped = true) {
  constexpr int side = 8192;
  std::string row = escaped ? "[\"\\u002310e020\"" : "[\"#10e020\"";
  for (int column = 1; column < side; ++column) row += ", \"#10e020\"";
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
// then stop it.
template <typename Session>
class LongSave : public OnEveryPlatform<Session> {
 protected:
  static constexpr Colour fixture_colour = 0x10e020;
  const std::string loaded_title = "Tesselka (8192x8192)";
  const std::string progress_title = "Tesselka: データファイル保存：old.json";

  void start_saving() {
    Session& editor = this->session();
    // The load only sets the journey up: the quick way.
    write_largest_file(editor.work() / "large.json", false);
    write_file(old_file(), old_bytes);
    editor.choose(FileMenuEntry::load);
    editor.answer_file_dialog(load_title, (editor.work() / "large.json").string());
    // A load of 739 MB takes a few seconds, more on a busy machine.
    editor.wait_for_focused_window(loaded_title, 90s);
    editor.wait_cell_colour({3, 2}, fixture_colour, "loaded");

    editor.choose(FileMenuEntry::save);
    // Qt's file dialog asks, under its own title, whether to replace the
    // file; Alt+Y answers yes.
    editor.answer_file_dialog_until_asked(save_title, old_file().string());
    slowed_.emplace(editor.program_pid());
    editor.key("Alt+y");
    const auto answered = real_display::Clock::now();
    editor.wait_for_focused_window(progress_title);
    const auto shown = std::chrono::duration_cast<std::chrono::milliseconds>(real_display::Clock::now() - answered);
    this->RecordProperty("progress_shown_after_ms", static_cast<int>(shown.count()));
    // Still saving: the old file is there as it was.
    expect_old_file_unchanged("before the journey acted");
  }

  // Nothing changed on the disk: the old file as it was, no other file.
  void expect_files_unchanged() {
    expect_old_file_unchanged("at the end");
    EXPECT_EQ(folder_entries(this->session().work()), "large.json old.json");
  }

  // A changed file is told by its size: a finished save leaves 739 MB in
  // it, too much to show.
  void expect_old_file_unchanged(const std::string& when) {
    const std::string now = read_file(old_file());
    EXPECT_TRUE(now == old_bytes) << "the old file changed " << when << ": " << now.size() << " bytes, "
                                  << old_bytes.size() << " before";
  }

  std::filesystem::path old_file() { return this->session().work() / "old.json"; }
  const std::string old_bytes = data_file_text(16, 16, {{{3, 2}, "#3366cc"}}, "#ffffff");
  // From the answer that starts the save until the journey has acted.
  std::optional<SlowedDown> slowed_;

  void TearDown() override {
    slowed_.reset();
    OnEveryPlatform<Session>::TearDown();
  }
};

TYPED_TEST_SUITE(LongSave, Platforms, PlatformNames);

// 中止 clicked during a save over a file: the old file stays byte for byte,
// no temporary file is left, and the title is the picture's as before.
TYPED_TEST(LongSave, StoppedWithTheStopButtonKeepsTheOldFile) {
  auto& editor = this->session();
  this->start_saving();
  // The stop button, at the bottom right of the progress window. A click
  // the program has not taken while the window stays is made again, as a
  // person does (once in three runs on a busy machine, the save on Wayland
  // went on to its end after one click).
  wait_for("the progress window to go after 中止", EditorSession::timeout, [&] {
    if (!editor.window_shown(this->progress_title)) return true;
    const Area progress = editor.window_area(this->progress_title);
    editor.click({progress.top_left.x + progress.width - 30, progress.top_left.y + progress.height - 22}, 1);
    const auto until = real_display::Clock::now() + 2s;
    while (real_display::Clock::now() < until) {
      if (!editor.window_shown(this->progress_title)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  });
  this->slowed_.reset();
  editor.wait_for_focused_window(this->loaded_title);
  EXPECT_EQ(colour_text(editor.cell_colour({3, 2})), colour_text(this->fixture_colour));
  // The main window takes clicks again only once the work has ended: a
  // save that went on regardless has finished by the time its menu opens.
  editor.open_file_menu_after_work();
  editor.key("Escape");
  wait_for("the ファイル menu to close", EditorSession::timeout, [&] { return !editor.menu_shown(); });
  this->expect_files_unchanged();
  EXPECT_EQ(editor.standard_error().find("tesselka:"), std::string::npos) << editor.standard_error();
}

// The main window closed during a save, as its close button does (the
// window manager or compositor asks it to close): the save stops, the old
// file stays, and the program ends as it does when closed at any other time.
TYPED_TEST(LongSave, ClosingTheMainWindowStopsTheSaveAndQuits) {
  auto& editor = this->session();
  this->start_saving();
  editor.close_main_window();
  this->slowed_.reset();
  const int status = *wait_for("the program to end", EditorSession::timeout, [&] { return editor.poll_exit(); });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << real_display::describe_status(status);
  this->expect_files_unchanged();
  EXPECT_EQ(editor.standard_error().find("tesselka:"), std::string::npos) << editor.standard_error();
}

}  // namespace
}  // namespace tesselka::e2e
