// One run of the real program natively on Wayland, as a person meets it on a
// Wayland desktop: a private headless sway (1280 x 720 unless asked, no
// decorations, focus on click), and Tesselka on Qt's wayland platform under
// LANG=C.UTF-8 with an empty home folder of its own. What the program did
// is read from the compositor (its windows, their titles, app ids, focus
// and urgency, and the pixels of the output through screencopy) and from
// the files it writes; input goes in through one virtual pointer and one
// virtual keyboard, connected for the whole run
// (tests/e2e/wayland_input.cpp).
//
// sway refuses to run as root: a test run as root runs it as `nobody`, in
// a runtime folder of its own; the program, run as root, can still connect.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QRect>

#include "e2e/editor_session.hpp"

namespace tesselka::e2e {

// A window of the compositor's tree.
struct WaylandWindow {
  std::string title;
  std::string app_id;
  QRect rect;
  bool focused = false;
  bool urgent = false;
  // The compositor's own number for the window, which stays while the
  // window lives, whatever its title.
  long long id = 0;
};

class WaylandSession {
 public:
  static constexpr auto timeout = EditorSession::timeout;

  // Starts the compositor with one output of `width` x `height` and the
  // program, with `extra` added to its environment.
  explicit WaylandSession(const EditorSession::Environment& extra = {}, int width = 1280, int height = 720);
  WaylandSession(const WaylandSession&) = delete;
  WaylandSession& operator=(const WaylandSession&) = delete;
  ~WaylandSession();

  // Returns once the main window shows the empty 16 x 16 grid and has the
  // keyboard focus, and its parts have been found on the screen.
  void wait_until_ready();

  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& temporary() const { return temporary_; }
  const std::filesystem::path& work() const { return work_; }
  std::string standard_error() const;
  // Where the fake viewer launcher (first on the program's PATH) writes its
  // process id and argument, once it has been started.
  const std::filesystem::path& launcher_record() const { return launcher_record_; }
  pid_t program_pid() const { return program_->pid(); }
  std::chrono::milliseconds cpu_time() const { return cpu_time_of(program_->pid()); }

  // The output as it shows now.
  QImage screen() const;
  // Every window of the compositor, floating ones (dialogs) included.
  std::vector<WaylandWindow> windows() const;
  // Every window but the main window, described for a failure message.
  std::vector<std::string> stray_windows() const;
  // A command to the compositor, as swaymsg gives it.
  void sway(const std::string& command) const;
  // The main window on the output (no decorations: the frame is the
  // window).
  Area main_window_area() const;
  Area main_frame_area() const { return main_window_area(); }
  // The window titled `title` on the output (no decorations either), and
  // the output's size.
  Area frame_area(const std::string& title) const;
  Area window_area(const std::string& title) const { return frame_area(title); }
  // Whether a window titled `title` is on the output.
  bool window_shown(const std::string& title) const;
  Area screen_area() const { return {{0, 0}, width_, height_}; }
  // The main window floats, at the output's top-left corner, with this
  // size, as a person makes it float and drags its border; returns once
  // the program has drawn it anew.
  void request_main_window_size(int width, int height);
  // The main window, made small and moved to the output's far corner, as
  // a person makes it float out of the way, leaves the whole output but
  // that corner empty, until `uncover` tiles it again at its full size. A
  // compositor keeps a window's last frame, so only a resize asks the
  // program to draw again what was out of sight.
  void cover(Point top_left, Point bottom_right);
  void uncover();
  // What shows where the main window was: the compositor's own grey ground
  // of the workspace.
  static constexpr Colour covered = 0x3f3f3f;

  // A press and release of `button` (1 left, 3 right) at `at`, in the
  // output's pixels; waits for nothing.
  void click(Point at, unsigned button);
  void key(const std::string& name);
  void type(const std::string& text);
  // The wheel turned at `at` by `down` notches down and `right` notches
  // right.
  void scroll(Point at, int down, int right);

  Point cell_point(Cell cell, int dx = 0, int dy = 0) const;
  Colour cell_colour(Cell cell) const;
  void wait_cell_colour(Cell cell, Colour colour, const std::string& why) const;
  Colour pixel_colour() const { return pixel_colour_; }
  void choose_pixel_colour(const std::string& text);
  void paint(Cell cell);
  void select_rectangle_mode();
  void move_pointer(Point to);
  // Two clicks 30 ms apart, once the last click is older than Qt's
  // double-click time.
  void press_twice(Point first, Point second, unsigned button);
  // Whether a menu shows below the menu bar.
  bool menu_shown() const;
  void open_file_menu();
  // Clicks ファイル until its menu opens: while long work runs, the main
  // window takes no clicks, and a person clicks again.
  void open_file_menu_after_work();
  void choose(FileMenuEntry entry);
  // Waits until a window titled `title` has the keyboard focus; its id.
  long long wait_for_focused_window(const std::string& title, std::chrono::seconds within = timeout) const;
  void wait_until_gone(const std::string& title) const;
  void wait_for_main_window_focus() const;
  // Waits for the file dialog titled `title`, types `path` and Return, and
  // waits until the dialog has gone.
  void answer_file_dialog(const std::string& title, const std::string& path);
  // The same for a file that is there already: returns once the dialog
  // asks, in a window of its own under the dialog's title, whether to
  // replace it, and that question has the keyboard.
  void answer_file_dialog_until_asked(const std::string& title, const std::string& path);
  // Closes the main window as the compositor does when a person closes it
  // (its close request, xdg_toplevel.close).
  void close_main_window();

  std::optional<int> poll_exit() { return program_->poll_exit(); }
  int stop_program() { return program_->stop(timeout); }

 private:
  // One command to the input client, and its answer.
  void input(const std::string& command);
  std::optional<WaylandWindow> main_window() const;
  // Types `path` and Return into the file dialog titled `title`, which has
  // the keyboard, until `answered` holds for the compositor's windows.
  void enter_in_file_dialog(const std::string& title, const std::string& path,
                            const std::function<bool(const std::vector<WaylandWindow>&)>& answered);
  // The compositor's IPC socket, for swaymsg.
  std::string ipc_socket() const;

  real_display::TemporaryFolder folder_;
  // sway's own folder (its runtime folder and configuration), which the
  // user it runs as can reach.
  std::filesystem::path compositor_folder_;
  std::filesystem::path home_;
  std::filesystem::path temporary_;
  std::filesystem::path work_;
  std::filesystem::path output_;
  std::filesystem::path launcher_record_;
  std::string wayland_display_;
  std::optional<real_display::Child> compositor_;
  std::optional<real_display::Child> program_;
  // The input client's standard input and output.
  pid_t input_pid_ = -1;
  std::FILE* input_commands_ = nullptr;
  std::FILE* input_answers_ = nullptr;
  int width_;
  int height_;
  Point grid_;
  Point pixel_swatch_;
  Point file_menu_;
  Point line_mode_;
  // The screen below ファイル before the last menu opened.
  QImage below_menu_;
  Colour pixel_colour_ = white;
  real_display::Clock::time_point last_click_{};
};

}  // namespace tesselka::e2e
