// The file dialogs, the failure message, export, the idle editor and
// quitting, answered by typing as a person does.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/journey.hpp"

namespace tesselka::e2e {
namespace {

using real_display::wait_for;
using namespace std::chrono_literals;

TYPED_TEST_SUITE(OnEveryPlatform, Platforms, PlatformNames);

const std::string png_title = "Tesselka: png形式でのイメージファイルの保存";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// What is on screen besides the main window, once any popup the dialog left
// has had a moment to go.
template <typename Session>
std::string stray_windows_after_a_while(const Session& editor) {
  const auto deadline = real_display::Clock::now() + 2s;
  std::vector<std::string> stray = editor.stray_windows();
  while (!stray.empty() && real_display::Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    stray = editor.stray_windows();
  }
  std::string described;
  for (const std::string& window : stray) described.append(" ").append(window);
  return described;
}

// Clicks `cell` and then `witness`, waits for the witness to be painted and
// tells whether the first click painted its cell too: a click that only
// closed a popup left on screen paints nothing. On X11 the witness waits
// until no popup is left, as a hand would: a click while a popup still has
// the pointer is lost. (On Wayland a popup goes with the window it belongs
// to, and the compositor shows no popup of its own.)
template <typename Session>
bool click_paints(Session& editor, Cell cell, Cell witness) {
  editor.click(editor.cell_point(cell), 1);
  if constexpr (!on_wayland<Session>) {
    wait_for("no popup on screen", EditorSession::timeout, [&] { return editor.popups().empty(); });
  }
  editor.click(editor.cell_point(witness), 1);
  editor.wait_cell_colour(witness, editor.pixel_colour(), "painted by the click after");
  return editor.cell_colour(cell) == editor.pixel_colour();
}

// Save by a typed name, then load another file by a typed name in a folder
// where that name has completions: the completion list must go with the
// dialog, the loaded picture replaces the painted one, and the main window
// must take the next click.
TYPED_TEST(OnEveryPlatform, TypedSaveThenLoadLeaveOnlyTheMainWindow) {
  auto& editor = this->session();
  editor.choose_pixel_colour(drawing_text);
  editor.paint({3, 2});
  editor.paint({7, 5});

  const std::filesystem::path saved = editor.work() / "out" / "saved.json";
  std::filesystem::create_directory(saved.parent_path());
  editor.choose(FileMenuEntry::save);
  editor.answer_file_dialog(save_title, saved.string());
  wait_for("the saved file " + saved.string(), EditorSession::timeout, [&] { return std::filesystem::exists(saved); });
  EXPECT_EQ(read_file(saved), data_file_text(16, 16, {{{3, 2}, drawing_text}, {{7, 5}, drawing_text}}, "#ffffff"));

  const std::filesystem::path folder = editor.work() / "in";
  std::filesystem::create_directory(folder);
  write_file(folder / "pic.json", data_file_text(32, 16, {{{1, 1}, "#00ff00"}}, "#ffffff"));
  write_file(folder / "pic-1.json", data_file_text(16, 16, {}, "#ffffff"));
  write_file(folder / "pic-2.json", data_file_text(16, 16, {}, "#ffffff"));
  editor.choose(FileMenuEntry::load);
  editor.answer_file_dialog(load_title, (folder / "pic.json").string());
  editor.wait_for_focused_window("Tesselka (32x16)");
  editor.wait_cell_colour({1, 1}, 0x00ff00, "loaded");
  EXPECT_EQ(colour_text(editor.cell_colour({3, 2})), "#ffffff") << "a cell painted before the load";

  EXPECT_EQ(stray_windows_after_a_while(editor), "") << "windows on screen besides the main window after the load";
  EXPECT_TRUE(click_paints(editor, {20, 10}, {25, 12}))
      << "the first click on the canvas after the load painted nothing";
}

// A failure is shown in a message window over the main window; a click on
// the main window meanwhile (which the message blocks) paints nothing, and
// must not take Return away from the message (on Wayland the compositor
// gives the blocked window the keyboard for good). The line on standard
// error is English only.
struct FailureCase {
  FileMenuEntry entry;
  const char* dialog_title;
  // Under the work folder.
  const char* typed;
  const char* prefix;
  // Written under the work folder first, unless empty.
  const char* broken;
};

template <typename Session>
void return_closes_the_failure_message(Session& editor, const FailureCase& failure) {
  editor.choose_pixel_colour(drawing_text);
  const std::filesystem::path typed = editor.work() / failure.typed;
  if (*failure.broken != '\0') write_file(typed, failure.broken);

  editor.choose(failure.entry);
  editor.answer_file_dialog(failure.dialog_title, typed.string());
  editor.wait_for_focused_window("Tesselka");
  const std::string expected_start = std::string("tesselka: ") + failure.prefix + " '" + typed.string() + "': ";
  const std::string line =
      *wait_for("the failure on standard error", EditorSession::timeout, [&]() -> std::optional<std::string> {
        for (const std::string& line : lines_of(editor.standard_error())) {
          if (line.starts_with("tesselka: ")) return line;
        }
        return std::nullopt;
      });
  EXPECT_TRUE(line.starts_with(expected_start)) << line;
  EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      << "not English only: " << line;
  // The whole message shows on the screen, however long the name in it:
  // its lines break at 500 pixels at most, so that with its icon and
  // margins it stays within half this screen. (A line that does not break
  // widens the message to the toolkit's limit, 800 pixels here, and is cut
  // off there.)
  const Area message = editor.frame_area("Tesselka");
  const Area screen = editor.screen_area();
  EXPECT_TRUE(message.top_left.x >= 0 && message.top_left.y >= 0 && message.width <= screen.width / 2 &&
              message.top_left.y + message.height <= screen.height)
      << "the message at " << message.width << "x" << message.height << "+" << message.top_left.x << "+"
      << message.top_left.y << " on a screen of " << screen.width << "x" << screen.height;

  const Cell blocked{4, 4};
  editor.click(editor.cell_point(blocked), 1);
  if constexpr (on_wayland<Session>) {
    // The compositor has given the blocked window the keyboard.
    editor.wait_for_main_window_focus();
  } else {
    editor.wait_until_settled();
  }
  editor.key("Return");
  editor.wait_until_gone("Tesselka");

  editor.paint({8, 8});
  EXPECT_EQ(colour_text(editor.cell_colour(blocked)), "#ffffff") << "the click while the message showed painted";
}

TYPED_TEST(OnEveryPlatform, ReturnClosesTheLoadFailureMessageAfterAClickOnTheMainWindow) {
  return_closes_the_failure_message(this->session(), {FileMenuEntry::load, load_title.c_str(), "broken.json",
                                                      "cannot load", "[16, 16, [[0]], \"#ffffff\"]"});
}

TYPED_TEST(OnEveryPlatform, ReturnClosesTheSaveFailureMessageAfterAClickOnTheMainWindow) {
  return_closes_the_failure_message(this->session(),
                                    {FileMenuEntry::save, save_title.c_str(), "missing/x.json", "cannot save", ""});
}

// A folder name of 200 letters, wider than the screen on one line.
TYPED_TEST(OnEveryPlatform, ReturnClosesTheSaveFailureMessageOfALongNameShownWhole) {
  const std::string typed = "missing-" + std::string(200, 'w') + "/x.json";
  return_closes_the_failure_message(this->session(),
                                    {FileMenuEntry::save, save_title.c_str(), typed.c_str(), "cannot save", ""});
}

// Export through the submenu, by the keyboard, as a PNG with every cell.
TYPED_TEST(OnEveryPlatform, ExportPngHoldsEveryCell) {
  auto& editor = this->session();
  editor.choose_pixel_colour(drawing_text);
  const std::vector<Cell> painted{{0, 0}, {1, 1}, {14, 2}, {5, 9}, {0, 15}, {15, 15}};
  for (const Cell cell : painted) editor.paint(cell);

  editor.open_file_menu();
  for (int down = 0; down < static_cast<int>(FileMenuEntry::export_image); ++down) editor.key("Down");
  // Right opens the submenu at BMP; Down moves to PNG.
  editor.key("Right");
  if constexpr (!TestFixture::wayland) {
    wait_for("the export submenu", EditorSession::timeout, [&] { return editor.popups().size() == 2; });
  }
  editor.key("Down");
  editor.key("Return");
  const std::filesystem::path exported = editor.work() / "art.png";
  editor.answer_file_dialog(png_title, exported.string());
  wait_for("the exported file " + exported.string(), EditorSession::timeout,
           [&] { return std::filesystem::exists(exported); });

  const QImage image(QString::fromStdString(exported.string()), "PNG");
  ASSERT_EQ(image.size(), QSize(16, 16));
  for (int row = 0; row < 16; ++row) {
    for (int column = 0; column < 16; ++column) {
      const bool is_painted = std::any_of(painted.begin(), painted.end(),
                                          [&](Cell cell) { return cell.column == column && cell.row == row; });
      EXPECT_EQ(colour_text(image.pixel(column, row) & 0xffffff), colour_text(is_painted ? drawing : white))
          << "pixel " << describe({column, row});
    }
  }
}

// After the open and save dialogs have been used in a folder, the idle
// editor leaves that folder alone while other programs change it.
TYPED_TEST(OnEveryPlatform, IdleEditorUsesNoCpuWhileTheLastDialogsFolderChanges) {
  auto& editor = this->session();
  editor.choose_pixel_colour(drawing_text);
  editor.paint({3, 3});
  const std::filesystem::path folder = editor.work() / "busy";
  std::filesystem::create_directory(folder);
  const std::filesystem::path saved = folder / "a.json";
  editor.choose(FileMenuEntry::save);
  editor.answer_file_dialog(save_title, saved.string());
  wait_for("the saved file " + saved.string(), EditorSession::timeout, [&] { return std::filesystem::exists(saved); });
  // Painted after saving, gone after loading.
  editor.paint({9, 9});
  editor.choose(FileMenuEntry::load);
  editor.answer_file_dialog(load_title, saved.string());
  editor.wait_cell_colour({9, 9}, white, "gone with the load");

  const auto before = editor.cpu_time();
  const auto end = real_display::Clock::now() + 5s;
  for (int round = 0; real_display::Clock::now() < end; ++round) {
    const std::filesystem::path file = folder / ("churn-" + std::to_string(round % 8) + ".txt");
    write_file(file, std::string(static_cast<std::size_t>(round % 100), 'x'));
    if (round % 2 == 1) std::filesystem::remove(file);
    std::this_thread::sleep_for(10ms);
  }
  const auto used = editor.cpu_time() - before;
  EXPECT_LT(used.count(), 50) << "CPU time (ms) the idle editor used in 5 s while its dialogs' folder changed";
}

// The 終了 entry ends the program with status 0.
TYPED_TEST(OnEveryPlatform, QuitEntryEndsTheProgram) {
  auto& editor = this->session();
  editor.choose(FileMenuEntry::quit);
  const int status = *wait_for("the program to end", EditorSession::timeout, [&] { return editor.poll_exit(); });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << real_display::describe_status(status);
}

// Quitting while the viewer launcher still runs leaves it running, quietly,
// and takes the picture's private folder away.
TYPED_TEST(OnEveryPlatform, QuitLeavesARunningViewerLauncherAlone) {
  auto& editor = this->session();
  editor.choose_pixel_colour(drawing_text);
  editor.paint({5, 5});
  editor.choose(FileMenuEntry::show_image);
  const std::filesystem::path record = editor.launcher_record();
  wait_for("the viewer launcher to start", EditorSession::timeout, [&] { return std::filesystem::exists(record); });
  pid_t launcher = 0;
  std::string shown;
  std::ifstream(record) >> launcher >> shown;
  ASSERT_GT(launcher, 0);
  EXPECT_TRUE(shown.starts_with(editor.temporary().string() + "/")) << "the launcher was handed " << shown;
  // Alive, not a zombie awaiting its parent.
  const auto alive = [&] {
    const std::string state = read_file("/proc/" + std::to_string(launcher) + "/stat");
    const std::size_t name_end = state.rfind(')');
    return name_end != std::string::npos && name_end + 2 < state.size() && state[name_end + 2] != 'Z';
  };
  ASSERT_TRUE(alive()) << "the viewer launcher ended by itself";

  editor.choose(FileMenuEntry::quit);
  const int status = *wait_for("the program to end", EditorSession::timeout, [&] { return editor.poll_exit(); });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << real_display::describe_status(status);
  EXPECT_EQ(editor.standard_error().find("QProcess"), std::string::npos) << editor.standard_error();

  EXPECT_TRUE(alive()) << "the viewer launcher was ended with the program";
  std::string left;
  for (const auto& entry : std::filesystem::directory_iterator(editor.temporary()))
    left.append(" ").append(entry.path().string());
  EXPECT_EQ(left, "") << "left in the program's TMPDIR";
}

}  // namespace
}  // namespace tesselka::e2e
