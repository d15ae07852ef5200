// The main window on a small screen: it fits, and every cell of the largest
// picture stays reachable.

#include <filesystem>
#include <optional>
#include <string>

#include "e2e/journey.hpp"

namespace tesselka::e2e {
namespace {

using real_display::wait_for;

TYPED_TEST_SUITE(OnEveryPlatform, Platforms, PlatformNames);

int brightness(QRgb colour) { return (qRed(colour) + qGreen(colour) + qBlue(colour)) / 3; }

// The last dark pixel met going from `from` by `step`, before `steps`
// steps or the image's edge, or nothing.
std::optional<Point> last_dark(const QImage& image, Point from, Point step, int steps) {
  std::optional<Point> found;
  for (int i = 0; i < steps; ++i) {
    const Point at{from.x + i * step.x, from.y + i * step.y};
    if (!image.valid(at.x, at.y)) break;
    if (brightness(image.pixel(at.x, at.y)) < 100) found = at;
  }
  return found;
}

Colour colour_at(const QImage& image, Point at) { return image.pixel(at.x, at.y) & 0xffffff; }

// On a 1280 x 720 screen the window opens within the screen; made as small
// as 760 x 480 it keeps its scroll bars on screen, and with the largest
// picture at the largest zoom the wheel reaches its last cell, which a
// click just inside the last grid lines paints.
TYPED_TEST(OnEveryPlatform, WindowOnASmallScreenKeepsEveryCellReachable) {
  this->start({}, std::pair{1280, 720});
  auto& editor = this->session();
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
    wait_for("the menus to close", EditorSession::timeout, [&] { return !editor.menu_shown(); });
    if constexpr (!TestFixture::wayland) editor.wait_until_settled();
  }
  // The wheel, down and right, far past the end.
  const Area window = editor.main_window_area();
  const Point middle{window.top_left.x + window.width / 2, window.top_left.y + window.height / 2};
  editor.scroll(middle, 150, 150);

  // The last grid lines: the last dark pixels right of the middle and below
  // it, before the window's edge (the scroll bars hold none), with the
  // window's ground past them rather than the picture's white.
  std::optional<Point> right;
  std::optional<Point> bottom;
  wait_for("the picture's last grid lines on screen", EditorSession::timeout, [&] {
    const QImage image = editor.screen().copy(window.top_left.x, window.top_left.y, window.width, window.height);
    const Point inner_middle{middle.x - window.top_left.x, middle.y - window.top_left.y};
    right = last_dark(image, {inner_middle.x, inner_middle.y + 3}, {1, 0}, window.width / 2);
    bottom = last_dark(image, {inner_middle.x + 3, inner_middle.y}, {0, 1}, window.height / 2);
    if (!right || !bottom) return false;
    const bool ground_past =
        colour_at(image, {right->x + 1, right->y}) != white && colour_at(image, {bottom->x, bottom->y + 1}) != white;
    *right = {right->x + window.top_left.x, right->y + window.top_left.y};
    *bottom = {bottom->x + window.top_left.x, bottom->y + window.top_left.y};
    return ground_past;
  });
  EXPECT_LT(right->x, window.top_left.x + window.width - 20) << "the last column's line is not left of the scroll bar";
  EXPECT_LT(bottom->y, window.top_left.y + window.height - 20) << "the last row's line is not above the scroll bar";
  const Point inside{right->x - 3, bottom->y - 3};
  editor.click(inside, 1);
  wait_for("the click to paint", EditorSession::timeout, [&] { return colour_at(editor.screen(), inside) == drawing; });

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
}

}  // namespace
}  // namespace tesselka::e2e
