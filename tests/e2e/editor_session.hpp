// One run of the real program, as a person meets it: a private Xvfb with the
// openbox window manager, and Tesselka on Qt's xcb platform under LANG=C.UTF-8
// with an empty home folder of its own. What the program did is read from
// the server (windows, titles, focus, the pixels on the screen) and from the
// files it writes; input goes in through XTest.
//
// Every wait polls the server or the files with a generous timeout (the
// program may run under the sanitizers), and fails with what it waited for.
#pragma once

// Qt before Xlib, whose macros (Status, Bool, None) break Qt's headers.
#include <QImage>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <X11/Xlib.h>

#include "e2e/x_input.hpp"
#include "support/real_display.hpp"

namespace tesselka::e2e {

using namespace std::chrono_literals;

// 0xRRGGBB
using Colour = std::uint32_t;
constexpr Colour white = 0xffffff;
// A cell that shows more than one colour inside its grid lines.
constexpr Colour mixed = 0x1000000;
// "#3366cc"
std::string colour_text(Colour colour);

// The whole file, empty when there is none.
std::string read_file(const std::filesystem::path& path);

// A cell of the picture: column from the left, row from the top.
struct Cell {
  int column = 0;
  int row = 0;
};

// "(3, 4)"
std::string describe(Cell cell);

// A viewer launcher `xdg-open` in `bin` that writes its process id and
// argument to `record`, then runs on as launchers that wait for their
// viewer do.
void write_fake_viewer_launcher(const std::filesystem::path& bin, const std::filesystem::path& record);

// CPU time the process has used so far, all its threads together.
std::chrono::milliseconds cpu_time_of(pid_t process);

// A rectangle of the screen as the server shows it at the moment it is
// taken, popups and dialogs over the window included.
class ScreenImage {
 public:
  ScreenImage(Display* display, Point top_left, int width, int height);
  // Root-window pixels inside the rectangle.
  Colour at(Point point) const;
  bool contains(Point point) const;
  Point top_left() const { return top_left_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  Point top_left_;
  int width_;
  int height_;
  std::vector<Colour> pixels_;
};

// A rectangle of the screen.
struct Area {
  Point top_left;
  int width = 0;
  int height = 0;
};

// The entries of the ファイル menu, by how many presses of Down reach each
// from the menu just opened (separators are skipped).
enum class FileMenuEntry {
  new_canvas = 1,
  clear = 2,
  save = 3,
  load = 4,
  export_image = 5,
  show_image = 6,
  quit = 7,
};

class EditorSession {
 public:
  static constexpr auto timeout = 20s;

  using Environment = std::vector<std::pair<std::string, std::string>>;

  // Starts the server (its screen WIDTHxHEIGHTxDEPTH), the window manager
  // and the program, with `extra` added to the program's environment.
  explicit EditorSession(const Environment& extra = {}, const std::string& screen = "1280x1024x24");
  EditorSession(const EditorSession&) = delete;
  EditorSession& operator=(const EditorSession&) = delete;
  // Stops the program, the window manager and the server, kills a viewer
  // launcher the program left running, removes every folder.
  ~EditorSession();

  // Returns once the main window shows the empty 16 x 16 grid and has the
  // keyboard focus, and its parts have been found on the screen.
  void wait_until_ready();

  Display* display() const { return server_.display(); }
  XInput& input() { return input_; }
  pid_t program_pid() const { return program_->pid(); }

  // The program's home folder, its TMPDIR, and a folder for the files a
  // journey reads and writes (also the program's working folder).
  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& temporary() const { return temporary_; }
  const std::filesystem::path& work() const { return work_; }
  // What the program wrote on its standard error (and output) so far.
  std::string standard_error() const;
  // Where the fake viewer launcher (first on the program's PATH) writes its
  // process id and argument, once it has been started.
  const std::filesystem::path& launcher_record() const { return launcher_record_; }

  // The canvas at zoom 1: cells 10 pixels apart, grid lines between them.
  // The centre of `cell` on the screen, moved by (dx, dy) pixels.
  Point cell_point(Cell cell, int dx = 0, int dy = 0) const;
  // The colour inside the cell, or `mixed`; a pointer in its bottom-right
  // corner (4 pixels right of and below its centre) leaves it alone.
  Colour cell_colour(Cell cell) const;
  void wait_cell_colour(Cell cell, Colour colour, const std::string& why) const;

  // The colour chosen with `choose_pixel_colour` (white until then).
  Colour pixel_colour() const { return pixel_colour_; }
  // Clicks the pixel swatch, types `text` ("#rrggbb") into the colour
  // chooser's HTML field and confirms; waits until the swatch shows it.
  void choose_pixel_colour(const std::string& text);
  // Clicks the radio button beside "矩形" and waits until it shows selected.
  void select_rectangle_mode();

  // One click, sent at once; waits for nothing. The helpers below that
  // click the main window first wait until it has the keyboard focus.
  void click(Point at, unsigned button);
  // A quick double click, as a hand makes it: once every earlier press is
  // well past Qt's double-click time (400 ms), a click at `first`, then
  // 30 ms later by the server's clock one at `second`; fails if the two
  // could not be sent within the double-click time.
  void press_twice(Point first, Point second, unsigned button);
  // The pointer moves to `to`, sent at once.
  void move_pointer(Point to) {
    input_.move(to);
    input_.send();
  }
  // Whether a menu is open.
  bool menu_shown() const { return !popups().empty(); }
  // A key by name, as the journeys shared with Wayland name them (Return,
  // Escape, Down, Up, Right, Left, space, Alt, and "Alt+" before a
  // lower-case letter for the two together), sent at once.
  void key(const std::string& name);
  // The wheel turned at `at` by `down` notches down and `right` notches
  // right, sent at once.
  void scroll(Point at, int down, int right);
  // The whole screen as it shows now.
  QImage screen() const;
  // Another program's plain black window over `top_left` to
  // `bottom_right`, until `uncover`.
  void cover(Point top_left, Point bottom_right);
  void uncover();
  // What shows where the cover is.
  static constexpr Colour covered = 0x000000;
  // A left click in dot mode; waits until the cell shows the drawing colour.
  void paint(Cell cell);

  // Clicks ファイル in the menu bar and waits for its menu.
  void open_file_menu();
  // Clicks ファイル until its menu opens: while long work runs, the main
  // window takes no clicks, and a person clicks again.
  void open_file_menu_after_work();
  // Opens the menu and chooses `entry` with the keyboard.
  void choose(FileMenuEntry entry);
  // The viewable override-redirect windows (menus, completion lists).
  std::vector<Window> popups() const;
  // Every viewable top-level window but the main window's frame and the
  // window manager's own, described for a failure message.
  std::vector<std::string> stray_windows() const;

  // The main window's frame (the window manager's decorations included) and
  // the window itself, on the screen.
  Area main_frame_area() const;
  Area main_window_area() const;
  // The frame of the window titled `title` on the screen, the window
  // itself, and the screen's size.
  Area frame_area(const std::string& title) const;
  Area window_area(const std::string& title) const;
  // Whether a window titled `title` is on the screen.
  bool window_shown(const std::string& title) const { return real_display::find_window(display(), title).has_value(); }
  Area screen_area() const;
  // Asks the window manager for a main window of this size, as a person's
  // drag of its border does.
  void request_main_window_size(int width, int height);

  // Waits until a window titled `title` is viewable and has the keyboard
  // focus.
  Window wait_for_focused_window(const std::string& title, std::chrono::seconds within = timeout) const;
  void wait_until_gone(const std::string& title) const;
  // When a dialog closes, openbox gives the focus back to the main window a
  // moment later; a click that comes before only focuses the window, and
  // the program never sees it.
  void wait_for_main_window_focus() const;
  // Waits for the file dialog titled `title`, types `path` and Return, and
  // waits until the dialog has gone.
  void answer_file_dialog(const std::string& title, const std::string& path);
  // The same for a file that is there already: returns once the dialog
  // asks, in a window of its own under the dialog's title, whether to
  // replace it, and that question has the keyboard focus.
  void answer_file_dialog_until_asked(const std::string& title, const std::string& path);
  // Asks the main window to close, as its close button does
  // (WM_DELETE_WINDOW).
  void close_main_window();
  // Returns once the window manager has handled every event sent before
  // (a click that moves the focus, for one).
  void sync_with_window_manager();
  // Returns once the program has read every event sent to it before: Qt
  // answers a _NET_WM_PING as it reads it.
  void sync_with_program();
  // Returns once the program and the window manager have handled what was
  // sent before and what each did in answer to the other (a click that
  // moves the focus, the program asking for the focus back), as a person's
  // next key would find them: two rounds of both.
  void wait_until_settled();
  // Returns once the server's clock has passed the time of every event sent
  // so far, so that the next one is stamped later: no hand makes two
  // presses in one millisecond, and Qt mixes such presses up.
  void after_clock_moves_on();

  // CPU time the program has used so far, all its threads together.
  std::chrono::milliseconds cpu_time() const { return cpu_time_of(program_pid()); }
  // The wait status once the program has ended.
  std::optional<int> poll_exit() { return program_->poll_exit(); }
  // Ends the program as the desktop does at logout (SIGTERM); its wait
  // status.
  int stop_program() { return program_->stop(timeout); }

 private:
  Window main_frame() const;
  Window frame_of(Window window) const;
  bool has_focus(Window window) const;
  // The server's clock, in milliseconds.
  Time server_time();
  Window window_manager_check() const;

  real_display::TemporaryFolder folder_;
  std::filesystem::path home_;
  std::filesystem::path temporary_;
  std::filesystem::path work_;
  std::filesystem::path output_;
  std::filesystem::path launcher_record_;
  real_display::XServer server_;
  std::optional<real_display::Child> window_manager_;
  std::optional<real_display::Child> program_;
  XInput input_;
  Window main_window_ = 0;
  Window sync_window_ = 0;
  Window cover_ = 0;
  Point grid_;          // the top-left corner of the grid's first lines
  Point pixel_swatch_;  // the centres of the pixel swatch and the mode buttons
  Point dot_mode_;
  Point line_mode_;
  Point file_menu_;  // on the ファイル title in the menu bar
  Colour pixel_colour_ = white;
  // An upper bound of the last press's server time.
  Time last_press_ = 0;
  long pings_ = 0;
  static constexpr Time double_click_interval = 400;
  static constexpr Time press_gap = 30;
};

}  // namespace tesselka::e2e
