// The pointer tools and Escape, as a person's quick hands and the menu bar
// meet them.

#include <string>
#include <vector>

#include "e2e/journey.hpp"

namespace tesselka::e2e {
namespace {

using real_display::wait_for;

TYPED_TEST_SUITE(OnEveryPlatform, Platforms, PlatformNames);

// Far from every cell a journey presses: painted first, then erased with
// the right button once the program has read the presses under test. Its
// erasure shows that the program has handled and drawn everything sent
// before, so what did not happen by then did not happen at all.
constexpr Cell witness{12, 12};

template <typename Session>
void erase_witness(Session& editor, const std::string& after) {
  // Sent in the same burst, the right press would reach Qt with the very
  // timestamp of the presses before it, which no hand can do.
  if constexpr (!on_wayland<Session>) editor.after_clock_moves_on();
  editor.click(editor.cell_point(witness, 4, 4), 3);
  editor.wait_cell_colour(witness, white, "erased after " + after);
}

// A press somewhere in a cell, `dx` pixels right of its centre.
struct Press {
  Cell cell;
  int dx = 0;
};

struct QuickPressCase {
  bool rectangle_mode;
  std::vector<Cell> painted_before;
  unsigned button;
  Press first;
  Press second;
  std::vector<Cell> painted_after;
  std::vector<Cell> empty_after;
};

// Two presses 30 ms and at most 3 pixels apart, well inside Qt's
// double-click time (400 ms) and distance (5 pixels): the second one comes
// as a double click. Each must do what a single press does.
//
// The program logs every button event Qt reads and every press the canvas
// receives: when a press goes missing, its standard error (printed on
// failure) shows where.
template <typename Fixture>
void each_quick_press_counts(Fixture& journey, const QuickPressCase& quick) {
  journey.start({{"QT_LOGGING_RULES", "qt.qpa.input.events=true;tesselka.canvas.input.debug=true"}});
  auto& editor = journey.session();
  editor.choose_pixel_colour(drawing_text);
  editor.paint(witness);
  for (const Cell cell : quick.painted_before) editor.paint(cell);
  if (quick.rectangle_mode) editor.select_rectangle_mode();

  editor.press_twice(editor.cell_point(quick.first.cell, quick.first.dx),
                     editor.cell_point(quick.second.cell, quick.second.dx), quick.button);
  erase_witness(editor, "the quick presses");

  for (const Cell cell : quick.painted_after) {
    EXPECT_EQ(colour_text(editor.cell_colour(cell)), drawing_text) << "cell " << describe(cell) << " after the presses";
  }
  for (const Cell cell : quick.empty_after) {
    EXPECT_EQ(colour_text(editor.cell_colour(cell)), colour_text(white))
        << "cell " << describe(cell) << " after the presses";
  }
}

// 3 pixels apart across the border between columns 4 and 5.
TYPED_TEST(OnEveryPlatform, QuickLeftPressesAcrossACellBorderEachPaint) {
  each_quick_press_counts(*this, {false, {}, 1, {{4, 4}, 3}, {{4, 4}, 6}, {{4, 4}, {5, 4}}, {}});
}

TYPED_TEST(OnEveryPlatform, QuickRightPressesAcrossACellBorderEachErase) {
  each_quick_press_counts(*this, {false, {{4, 4}, {5, 4}}, 3, {{4, 4}, 3}, {{4, 4}, 6}, {}, {{4, 4}, {5, 4}}});
}

// Both corners of the rectangle on one cell.
TYPED_TEST(OnEveryPlatform, QuickPressesOnOneCellMakeARectangle) {
  each_quick_press_counts(*this, {true, {}, 1, {{4, 4}, 0}, {{4, 4}, 0}, {{4, 4}}, {{5, 4}, {4, 5}}});
}

// The menu bar has had the keyboard and given it back with Escape; the next
// Escape still cancels a rectangle that waits for its second corner.
template <typename Session, typename VisitMenuBar>
void escape_cancels_the_waiting_rectangle(Session& editor, VisitMenuBar visit_menu_bar) {
  editor.choose_pixel_colour(drawing_text);
  editor.paint(witness);
  editor.select_rectangle_mode();

  // The first corner; the dashed outline that follows the pointer shows the
  // rectangle waits.
  const Cell corner{2, 2};
  const Cell far_corner{6, 6};
  editor.click(editor.cell_point(corner), 1);
  editor.move_pointer(editor.cell_point(far_corner));
  wait_for("the dashed outline of the waiting rectangle", EditorSession::timeout, [&] {
    const Point from = editor.cell_point(corner, -5, -5);
    const Point to = editor.cell_point(far_corner, 5, 5);
    const QImage image = editor.screen();
    for (int y = from.y; y < to.y; ++y) {
      for (int x = from.x; x < to.x; ++x) {
        if ((image.pixel(x, y) & 0xffffff) == drawing) return true;
      }
    }
    return false;
  });

  visit_menu_bar(editor);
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

TYPED_TEST(OnEveryPlatform, EscapeAfterTheMenuCancelsTheWaitingRectangle) {
  escape_cancels_the_waiting_rectangle(this->session(), [](auto& editor) {
    editor.open_file_menu();
    editor.key("Escape");
    wait_for("the ファイル menu to close", EditorSession::timeout, [&] { return !editor.menu_shown(); });
  });
}

// Alt alone gives the menu bar the keyboard, with nothing to see in this
// style; Escape takes it back.
TYPED_TEST(OnEveryPlatform, EscapeAfterAnAltTapCancelsTheWaitingRectangle) {
  escape_cancels_the_waiting_rectangle(this->session(), [](auto& editor) {
    editor.key("Alt");
    editor.key("Escape");
  });
}

}  // namespace
}  // namespace tesselka::e2e
