// Long work on the largest picture: the progress window, the main window
// showing again what was covered while the work runs, and 中止.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/journey.hpp"

namespace tesselka::e2e {
namespace {

using real_display::wait_for;
using namespace std::chrono_literals;

TYPED_TEST_SUITE(OnEveryPlatform, Platforms, PlatformNames);

constexpr Colour drawing = 0x3366cc;
const std::string load_title = "Tesselka: データの読み込み";

// The largest data file: 8192 x 8192 cells, every one painted (739 MB),
// without the space after each size that the program writes. Such a file
// is read by the parser, the slower way: a load that lasts some seconds
// even on a fast machine, so the journey has time to act while it runs.
void write_largest_file(const std::filesystem::path& path) {
  constexpr int side = 8192;
  std::string row = "[";
  for (int column = 0; column < side; ++column) row += column == 0 ? "\"#10e020\"" : ", \"#10e020\"";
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

}  // namespace
}  // namespace tesselka::e2e
