// The journeys every desktop must carry, one table over two platforms: X11
// (Xvfb with openbox, EditorSession) and native Wayland (headless sway,
// WaylandSession). Each journey is written once against what both sessions
// offer; "X11" or "Wayland" ends each test's name.

// Qt before Xlib, whose macros (Status, Bool, None) break Qt's headers.
#include <QImage>

#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "e2e/journey.hpp"
#include "e2e/wayland_session.hpp"

namespace tesselka::e2e {
namespace {

using real_display::wait_for;

constexpr Colour drawing = 0x3366cc;
const std::string drawing_text = "#3366cc";
const std::string save_title = "Tesselka: データの保存";
const std::string load_title = "Tesselka: データの読み込み";
const std::string png_title = "Tesselka: png形式でのイメージファイルの保存";

template <typename Session>
class OnEveryPlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    session_.emplace();
    session_->wait_until_ready();
  }

  // The program ends as the desktop ends it (SIGTERM) with status 0, and
  // leaves its home folder as empty as it was given.
  void TearDown() override {
    if (!session_) return;
    if constexpr (wayland) {
      // The output at the failure, named after the test, so that it can be
      // seen as it looked.
      if (HasFailure()) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "." + test->name() + ".png";
        std::replace(name.begin(), name.end(), '/', '_');
        if (session_->screen().save(QString::fromStdString(name)))
          std::printf("the screen at the failure: %s\n", name.c_str());
      }
    }
    const std::optional<int> ended = session_->poll_exit();
    const int status = ended ? *ended : session_->stop_program();
    if (!HasFailure()) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "the program ended with " << real_display::describe_status(status);
    }
    if (HasFailure()) std::printf("the program's standard error:\n%s\n", session_->standard_error().c_str());
    std::string left_in_home;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(session_->home())) {
      left_in_home.append(" ").append(entry.path().string());
    }
    EXPECT_EQ(left_in_home, "") << "the program wrote into its home folder";
    session_.reset();
  }

  Session& session() { return *session_; }

  static constexpr bool wayland = std::is_same_v<Session, WaylandSession>;

 private:
  std::optional<Session> session_;
};

struct PlatformNames {
  template <typename Session>
  static std::string GetName(int) {
    return std::is_same_v<Session, WaylandSession> ? "Wayland" : "X11";
  }
};

using Platforms = ::testing::Types<EditorSession, WaylandSession>;
TYPED_TEST_SUITE(OnEveryPlatform, Platforms, PlatformNames);

// A broken file is loaded; the failure message shows over the main window.
// A click on the main window, which the message blocks, paints nothing and
// (on Wayland) gives the main window the keyboard for good; Return must
// still close the message.
TYPED_TEST(OnEveryPlatform, ReturnClosesTheFailureMessageAfterAClickOnTheMainWindow) {
  auto& editor = this->session();
  editor.choose_pixel_colour(drawing_text);
  const std::filesystem::path broken = editor.work() / "broken.json";
  write_file(broken, "[1,2]");
  editor.choose(FileMenuEntry::load);
  editor.answer_file_dialog(load_title, broken.string());
  editor.wait_for_focused_window("Tesselka");
  wait_for("the failure on standard error", EditorSession::timeout, [&] {
    return editor.standard_error().find("tesselka: cannot load '" + broken.string() + "'") != std::string::npos;
  });

  const Cell blocked{4, 4};
  editor.click(editor.cell_point(blocked), 1);
  if constexpr (TestFixture::wayland) {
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

// Save by a typed name, load another file by a typed name, and paint on
// the loaded picture.
TYPED_TEST(OnEveryPlatform, TypedSaveThenLoadThenPaint) {
  auto& editor = this->session();
  editor.choose_pixel_colour(drawing_text);
  editor.paint({3, 2});
  editor.paint({7, 5});

  const std::filesystem::path saved = editor.work() / "saved.json";
  editor.choose(FileMenuEntry::save);
  editor.answer_file_dialog(save_title, saved.string());
  wait_for("the saved file " + saved.string(), EditorSession::timeout, [&] { return std::filesystem::exists(saved); });
  EXPECT_EQ(read_file(saved), data_file_text(16, 16, {{{3, 2}, drawing_text}, {{7, 5}, drawing_text}}, "#ffffff"));

  const std::filesystem::path other = editor.work() / "other.json";
  write_file(other, data_file_text(32, 16, {{{1, 1}, "#00ff00"}}, "#ffffff"));
  editor.choose(FileMenuEntry::load);
  editor.answer_file_dialog(load_title, other.string());
  editor.wait_for_focused_window("Tesselka (32x16)");
  editor.wait_cell_colour({1, 1}, 0x00ff00, "loaded");
  EXPECT_EQ(colour_text(editor.cell_colour({3, 2})), "#ffffff") << "a cell painted before the load";
  editor.paint({20, 10});
}

// Export through the submenu, by the keyboard, as a PNG with every cell.
TYPED_TEST(OnEveryPlatform, ExportPngHoldsEveryCell) {
  auto& editor = this->session();
  editor.choose_pixel_colour(drawing_text);
  const std::vector<Cell> painted{{0, 0}, {14, 2}, {15, 15}};
  for (const Cell cell : painted) editor.paint(cell);

  editor.open_file_menu();
  for (int down = 0; down < static_cast<int>(FileMenuEntry::export_image); ++down) editor.key("Down");
  // Right opens the submenu at BMP; Down moves to PNG.
  editor.key("Right");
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

// Far from every cell a journey presses: painted first, then erased with
// the right button once the program has read the presses under test. Its
// erasure shows that the program has handled and drawn everything sent
// before.
constexpr Cell witness{12, 12};

template <typename Session>
void erase_witness(Session& editor, const std::string& after) {
  if constexpr (!std::is_same_v<Session, WaylandSession>) editor.after_clock_moves_on();
  editor.click(editor.cell_point(witness, 4, 4), 3);
  editor.wait_cell_colour(witness, white, "erased after " + after);
}

// Two presses 30 ms and 3 pixels apart, across the border of two cells: the
// second comes as a double click, and each paints its cell.
TYPED_TEST(OnEveryPlatform, QuickPressesEachPaint) {
  auto& editor = this->session();
  editor.choose_pixel_colour(drawing_text);
  editor.paint(witness);
  editor.press_twice(editor.cell_point({4, 4}, 3), editor.cell_point({4, 4}, 6), 1);
  erase_witness(editor, "the quick presses");
  EXPECT_EQ(colour_text(editor.cell_colour({4, 4})), drawing_text);
  EXPECT_EQ(colour_text(editor.cell_colour({5, 4})), drawing_text);
}

// The ファイル menu opened and closed with Escape; the next Escape still
// cancels a rectangle that waits for its second corner.
TYPED_TEST(OnEveryPlatform, EscapeAfterTheMenuCancelsTheWaitingRectangle) {
  auto& editor = this->session();
  editor.choose_pixel_colour(drawing_text);
  editor.paint(witness);
  editor.select_rectangle_mode();
  const Cell corner{2, 2};
  const Cell far_corner{6, 6};
  editor.click(editor.cell_point(corner), 1);
  editor.move_pointer(editor.cell_point(far_corner));
  // The dashed outline that follows the pointer shows the rectangle waits.
  wait_for("the dashed outline of the waiting rectangle", EditorSession::timeout, [&] {
    for (int column = corner.column; column <= far_corner.column; ++column) {
      if (editor.cell_colour({column, corner.row}) == mixed) return true;
    }
    return false;
  });

  editor.open_file_menu();
  editor.key("Escape");
  wait_for("the ファイル menu to close", EditorSession::timeout, [&] { return !editor.menu_shown(); });
  editor.key("Escape");
  // Were the rectangle still waiting, this press would fill it.
  editor.click(editor.cell_point(far_corner), 1);
  erase_witness(editor, "Escape and the press");
  std::string painted;
  for (int row = corner.row; row <= far_corner.row; ++row) {
    for (int column = corner.column; column <= far_corner.column; ++column) {
      if (editor.cell_colour({column, row}) == drawing) painted.append(" ").append(describe({column, row}));
    }
  }
  EXPECT_EQ(painted, "") << "cells painted by the press after Escape: the rectangle still waited";
}

// The 終了 entry ends the program with status 0.
TYPED_TEST(OnEveryPlatform, QuitEntryEndsTheProgram) {
  auto& editor = this->session();
  editor.choose(FileMenuEntry::quit);
  const int status = *wait_for("the program to end", EditorSession::timeout, [&] { return editor.poll_exit(); });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << real_display::describe_status(status);
}

}  // namespace
}  // namespace tesselka::e2e

namespace tesselka::e2e {
namespace {

// The darkest-first scan of a window image: the last dark pixel met going
// from `from` by `step`, before `steps` steps, or nothing.
std::optional<Point> last_dark(const ScreenImage& image, Point from, Point step, int steps) {
  std::optional<Point> found;
  for (int i = 0; i < steps; ++i) {
    const Point at{from.x + i * step.x, from.y + i * step.y};
    if (!image.contains(at)) break;
    const Colour colour = image.at(at);
    if ((((colour >> 16) & 0xff) + ((colour >> 8) & 0xff) + (colour & 0xff)) / 3 < 100) found = at;
  }
  return found;
}

// On a 1280 x 720 screen the window opens within the screen; made as small
// as 760 x 480 it keeps its scroll bars on screen, and with the largest
// picture at the largest zoom the wheel reaches its last cell, which a
// click just inside the last grid lines paints.
TEST(WindowFit, OnASmallScreenEveryCellStaysReachable) {
  EditorSession editor({}, "1280x720x24");
  editor.wait_until_ready();
  const Area frame = editor.main_frame_area();
  EXPECT_GE(frame.top_left.x, 0);
  EXPECT_GE(frame.top_left.y, 0);
  EXPECT_LE(frame.top_left.x + frame.width, 1280) << "the window reaches past the screen's right edge";
  EXPECT_LE(frame.top_left.y + frame.height, 720) << "the window reaches past the screen's bottom edge";

  editor.choose_pixel_colour(drawing_text);
  const std::filesystem::path large = editor.work() / "large.json";
  write_file(large, data_file_text(1024, 1024, {}, "#ffffff"));
  editor.choose(FileMenuEntry::load);
  editor.answer_file_dialog(load_title, large.string());
  editor.wait_for_focused_window("Tesselka (1024x1024)");

  editor.request_main_window_size(760, 480);
  wait_for("the main window at 760 x 480", EditorSession::timeout, [&] {
    const Area window = editor.main_window_area();
    return window.width == 760 && window.height == 480;
  });
  // 表示 → 拡大, nine times: the zoom stops growing after eight.
  for (int step = 0; step < 9; ++step) {
    SCOPED_TRACE("zoom step " + std::to_string(step));
    editor.open_file_menu();
    editor.key("Right");
    editor.key("Return");
    wait_for("the menus to close", EditorSession::timeout, [&] { return editor.popups().empty(); });
    editor.wait_until_settled();
  }
  // The wheel, down and right, far past the end.
  const Area window = editor.main_window_area();
  const Point middle{window.top_left.x + window.width / 2, window.top_left.y + window.height / 2};
  editor.input().move(middle);
  for (int notch = 0; notch < 150; ++notch) {
    editor.input().click(middle, 5);
    editor.input().click(middle, 7);
  }
  editor.input().send();

  // The last grid lines: the last dark pixels right of the middle and below
  // it, before the window's edge (the scroll bars hold none), with the
  // window's ground past them rather than the picture's white.
  std::optional<Point> right;
  std::optional<Point> bottom;
  wait_for("the picture's last grid lines on screen", EditorSession::timeout, [&] {
    const ScreenImage image(editor.display(), window.top_left, window.width, window.height);
    right = last_dark(image, {middle.x, middle.y + 3}, {1, 0}, window.width / 2);
    bottom = last_dark(image, {middle.x + 3, middle.y}, {0, 1}, window.height / 2);
    return right && bottom && image.at({right->x + 1, right->y}) != white &&
           image.at({bottom->x, bottom->y + 1}) != white;
  });
  EXPECT_LT(right->x, window.top_left.x + window.width - 20) << "the last column's line is not left of the scroll bar";
  EXPECT_LT(bottom->y, window.top_left.y + window.height - 20) << "the last row's line is not above the scroll bar";
  const Point inside{right->x - 3, bottom->y - 3};
  editor.click(inside, 1);
  wait_for("the click to paint", EditorSession::timeout,
           [&] { return ScreenImage(editor.display(), inside, 1, 1).at(inside) == drawing; });

  const std::filesystem::path saved = editor.work() / "painted.json";
  editor.choose(FileMenuEntry::save);
  editor.answer_file_dialog(save_title, saved.string());
  wait_for("the saved file", EditorSession::timeout, [&] { return std::filesystem::exists(saved); });
  // Every painted cell of the saved file: rows are the third value's
  // arrays, cells their values.
  const std::string text = read_file(saved);
  std::string painted;
  const std::size_t rows_start = text.find("[[");
  int row = 0;
  int column = 0;
  for (std::size_t at = rows_start + 2; at < text.size() && row < 1024; ++at) {
    if (text[at] == '"') {
      painted.append(" ").append(describe({column, row}));
      at = text.find('"', at + 1);
    } else if (text[at] == ',') {
      ++column;
    } else if (text[at] == ']') {
      ++row;
      column = 0;
      at = text.find('[', at);
      if (at == std::string::npos) break;
    }
  }
  EXPECT_EQ(painted, " (1023, 1023)") << "cells the click painted";
  EXPECT_EQ(editor.stop_program(), 0);
}

}  // namespace
}  // namespace tesselka::e2e
