/*
 * Starts a window manager and the program on an X display and drives the program as a user would:
 * keys and clicks go in, and results are read back from screen pixels, window titles and X
 * properties. The constructor launches both processes; wait_until_ready must follow, since it
 * finds the main window and works out from its pixels the screen points that later clicks use.
 * Those points are absolute, so they hold only while the main window stays where it was found.
 * Because the program runs as a separate process, methods poll for an effect through wait_for
 * instead of assuming it. The unmapped sync_window_ carries the round trips that order events and
 * read the server's clock.
 */
#include "e2e/editor_session.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace tesselka::e2e {

using real_display::Child;
using real_display::ChildSetup;
using real_display::fail;
using real_display::find_window;
using real_display::property;
using real_display::wait_for;
using real_display::window_name;

// The value mixed is no pixel colour, so it is tested before formatting. The mask leaves six hex
// digits at most, which with the hash and the final zero fill the 8 bytes: 0xff gives "#0000ff".
std::string colour_text(Colour colour) {
  if (colour == mixed) return "more than one colour";
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", colour & 0xffffffu);
  return text;
}

// A file that cannot be opened reads as an empty string and raises no error, so a failure message
// can quote a log that may not exist yet.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string describe(Cell cell) {
  char text[32];
  std::snprintf(text, sizeof text, "(%d, %d)", cell.column, cell.row);
  return text;
}

// Copies a rectangle of the root window, so it holds what a user would see there, including any
// other window lying on top. The rectangle has to lie within the screen, because the server
// refuses to read beyond it.
ScreenImage::ScreenImage(Display* display, Point top_left, int width, int height)
    : top_left_(top_left), width_(width), height_(height) {
  // XDestroyImage is a macro and cannot be passed as a deleter itself, hence the lambda around it.
  const std::unique_ptr<XImage, void (*)(XImage*)> image(
      XGetImage(display, DefaultRootWindow(display), top_left.x, top_left.y, static_cast<unsigned>(width),
                static_cast<unsigned>(height), AllPlanes, ZPixmap),
      [](XImage* image) { XDestroyImage(image); });
  if (!image) fail("cannot read the screen's pixels");
  pixels_.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    // Pixels are stored row by row, the order that at() indexes. The mask drops everything above
    // the 24 colour bits, so values compare equal to plain 0xrrggbb colours.
    for (int x = 0; x < width; ++x) pixels_.push_back(static_cast<Colour>(XGetPixel(image.get(), x, y) & 0xffffff));
  }
}

// Takes screen coordinates. The right and bottom edges are exclusive: an image 10 wide starting at
// x = 5 holds x = 5 to 14.
bool ScreenImage::contains(Point point) const {
  return point.x >= top_left_.x && point.y >= top_left_.y && point.x < top_left_.x + width_ &&
         point.y < top_left_.y + height_;
}

Colour ScreenImage::at(Point point) const {
  if (!contains(point)) fail("a pixel outside the screen image");
  // With the top-left at (100, 50) and a width of 6, the point (102, 53) is element 3 * 6 + 2 =
  // 20.
  return pixels_[static_cast<std::size_t>(point.y - top_left_.y) * static_cast<std::size_t>(width_) +
                 static_cast<std::size_t>(point.x - top_left_.x)];
}

namespace {

const std::string program = TESSELKA_PROGRAM;
const std::string main_title = "Tesselka (16x16)";
constexpr auto start_timeout = 60s;

// The distance from one grid line to the next, line included, so 16 cells span 160 pixels and the
// closing line sits at offset 160.
constexpr int cell_length = 10;
constexpr int start_side = 16;

// A plain mean of the three channels, not weighted for the eye: pure red, #ff0000, gives 255 / 3 =
// 85 and so counts as dark.
int brightness(Colour colour) {
  return static_cast<int>(((colour >> 16) & 0xff) + ((colour >> 8) & 0xff) + (colour & 0xff)) / 3;
}
// Values from 100 to 199 are neither dark nor light. Code that searches for edges must therefore
// choose which of the two tests it negates.
bool dark(Colour colour) { return brightness(colour) < 100; }
// The panel's background and white, not an outline.
bool light(Colour colour) { return brightness(colour) >= 200; }

struct Geometry {
  Point top_left;
  int width = 0;
  int height = 0;
};

// The attributes give a position relative to the parent, which is the frame once the window
// manager has wrapped the window. Translating the window's own origin to the root gives screen
// coordinates instead.
Geometry geometry(Display* display, Window window) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) == 0) fail("a window went away");
  Window child = 0;
  Geometry result{{}, attributes.width, attributes.height};
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &result.top_left.x, &result.top_left.y,
                        &child);
  return result;
}

// The part of the window on the screen: the server reads no pixels past
// the screen's edge, where a window the program is still fitting into a
// small screen may reach for a moment.
ScreenImage window_image(Display* display, Window window) {
  const Geometry area = geometry(display, window);
  const int left = std::max(0, area.top_left.x);
  const int top = std::max(0, area.top_left.y);
  // A window at x = -20 that is 300 wide is read from 0 to 280.
  const int right = std::min(DisplayWidth(display, DefaultScreen(display)), area.top_left.x + area.width);
  const int bottom = std::min(DisplayHeight(display, DefaultScreen(display)), area.top_left.y + area.height);
  // An image cannot have zero size, so a window wholly off the screen yields one pixel of the
  // screen's corner. That is too small to hold a grid, and a polling caller simply tries again.
  if (right <= left || bottom <= top) return ScreenImage(display, {0, 0}, 1, 1);
  return ScreenImage(display, {left, top}, right - left, bottom - top);
}

// The top-left corner of an empty 16 x 16 grid of 10-pixel cells: dark
// lines every 10 pixels, white in every cell.
std::optional<Point> find_empty_grid(const ScreenImage& image) {
  const int span = start_side * cell_length;
  // The comparison is strict because the closing line at offset 160 must itself be inside the
  // image: a grid takes up 161 pixels each way.
  for (int y = image.top_left().y; y + span < image.top_left().y + image.height(); ++y) {
    for (int x = image.top_left().x; x + span < image.top_left().x + image.width(); ++x) {
      // White inside the first cell, dark on its corner: cheap to check, and
      // false almost everywhere (a window not drawn yet is all black).
      bool grid = dark(image.at({x, y})) && image.at({x + cell_length / 2, y + cell_length / 2}) == white;
      // Follows all 17 horizontal and 17 vertical lines along their full length, stopping at the
      // first pixel that is not dark.
      for (int line = 0; line <= start_side && grid; ++line) {
        for (int along = 0; along <= span && grid; ++along) {
          grid = dark(image.at({x + along, y + line * cell_length})) &&
                 dark(image.at({x + line * cell_length, y + along}));
        }
      }
      for (int cell = 0; cell < start_side * start_side && grid; ++cell) {
        // Tests the middle of each cell. Cell 17 is column 1, row 1, so its middle lies at offset
        // (15, 15) from the grid's corner.
        grid = image.at({x + (cell % start_side) * cell_length + cell_length / 2,
                         y + (cell / start_side) * cell_length + cell_length / 2}) == white;
      }
      if (grid) return Point{x, y};
    }
  }
  return std::nullopt;
}

// The top-left corners of the first `count` dark square outlines of side
// `side` in `area`, from the top.
std::vector<Point> find_outlined_squares(const ScreenImage& image, Point from, Point to, int side, std::size_t count) {
  std::vector<Point> found;
  // The corner `to` is exclusive. Scanning rows first puts the matches in order from top to
  // bottom, which lets the caller tell the squares apart by their index.
  for (int y = from.y; y + side <= to.y && found.size() < count; ++y) {
    for (int x = from.x; x + side <= to.x && found.size() < count; ++x) {
      bool square = true;
      // Only the four edges are tested, so a square matches whatever colour fills it.
      for (int along = 0; along < side && square; ++along) {
        square = dark(image.at({x + along, y})) && dark(image.at({x + along, y + side - 1})) &&
                 dark(image.at({x, y + along})) && dark(image.at({x + side - 1, y + along}));
      }
      if (square) {
        found.push_back({x, y});
        // Skips the square just found. Together with the loop's own step, a match at x = 20 with
        // side 17 resumes at x = 38.
        x += side;
      }
    }
  }
  return found;
}

std::optional<Window> window_property(Display* display, Window window, const char* name) {
  const auto bytes = property(display, window, name, XA_WINDOW);
  // Xlib delivers 32-bit property items as C longs, which take 8 bytes on 64-bit Linux. Hence the
  // size test against long and the copy into one.
  if (!bytes || bytes->size() < sizeof(long)) return std::nullopt;
  long value = 0;
  std::copy_n(bytes->data(), sizeof value, reinterpret_cast<unsigned char*>(&value));
  return static_cast<Window>(value);
}

// Returns direct children only. A failed query and a window without children both give an empty
// list.
std::vector<Window> children(Display* display, Window parent) {
  Window root = 0;
  Window grandparent = 0;
  Window* list = nullptr;
  unsigned int count = 0;
  std::vector<Window> result;
  if (XQueryTree(display, parent, &root, &grandparent, &list, &count) != 0 && list != nullptr) {
    result.assign(list, list + count);
  }
  if (list != nullptr) XFree(list);
  return result;
}

// Returns 0 both when the query fails and for the root window, which has no parent, so loops that
// climb the tree end on 0 in either case.
Window parent_of(Display* display, Window window) {
  Window root = 0;
  Window parent = 0;
  Window* list = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &list, &count) == 0) return 0;
  if (list != nullptr) XFree(list);
  return parent;
}

// The first name found in `window` or below it: a frame's client's title.
std::string name_within(Display* display, Window window) {
  std::string name = window_name(display, window);
  if (!name.empty()) return name;
  for (const Window child : children(display, window)) {
    name = name_within(display, child);
    if (!name.empty()) return name;
  }
  return {};
}

void make_folder(const std::filesystem::path& path) {
  std::filesystem::create_directory(path);
  // Set explicitly because the mode given at creation is subject to the umask, while a folder used
  // as XDG_RUNTIME_DIR is expected to be accessible to its owner alone.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace

// Returns once the program has been launched, without waiting for its window. The window manager
// has to be up and answering before that, so that it is there to frame and focus the program's
// first window.
EditorSession::EditorSession(const Environment& extra, const std::string& screen)
    : folder_("tesselka-e2e"),
      home_(folder_.path() / "home"),
      temporary_(folder_.path() / "tmp"),
      work_(folder_.path() / "work"),
      output_(folder_.path() / "stderr.txt"),
      launcher_record_(folder_.path() / "launcher"),
      server_(folder_.path(), screen),
      input_(server_.display()) {
  const std::filesystem::path runtime = folder_.path() / "runtime";
  const std::filesystem::path window_manager_home = folder_.path() / "openbox";
  const std::filesystem::path bin = folder_.path() / "bin";
  for (const auto& path : {home_, temporary_, work_, runtime, window_manager_home, bin}) make_folder(path);
  Display* display = server_.display();

  // The window manager gets a home of its own: it keeps a cache there.
  ChildSetup window_manager_setup;
  window_manager_setup.environment = server_.client_environment();
  window_manager_setup.environment.insert(
      window_manager_setup.environment.end(),
      {{"HOME", window_manager_home.string()}, {"XDG_RUNTIME_DIR", window_manager_home.string()}});
  // Together with --sm-disable this keeps openbox away from the session manager of the desktop the
  // tests may be started from.
  window_manager_setup.unset = {"SESSION_MANAGER"};
  window_manager_setup.output = folder_.path() / "openbox.log";
  window_manager_.emplace(std::vector<std::string>{"openbox", "--sm-disable"}, window_manager_setup);
  // Checking for an exit on each poll reports a failed start at once with openbox's log, instead
  // of waiting out the full minute.
  wait_for("openbox to manage the screen", start_timeout, [&] {
    if (const auto status = window_manager_->poll_exit()) {
      fail("openbox ended: " + real_display::describe_status(*status) + "\n" +
           read_file(folder_.path() / "openbox.log"));
    }
    return window_manager_check() != 0;
  });
  // Its event loop runs once it answers.
  sync_window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  // The window is never mapped, so it does not show on the screen. The mask is what makes the
  // server report property changes on it, which server_time waits for.
  XSelectInput(display, sync_window_, PropertyChangeMask);
  // Where the program answers pings.
  XSelectInput(display, DefaultRootWindow(display), StructureNotifyMask);
  sync_with_window_manager();

  write_fake_viewer_launcher(bin, launcher_record_);

  const char* path = std::getenv("PATH");
  ChildSetup program_setup;
  program_setup.environment = server_.client_environment();
  // The bin folder goes first on PATH, so a search for xdg-open finds the script written above
  // before any real one on the machine.
  program_setup.environment.insert(program_setup.environment.end(),
                                   {{"QT_QPA_PLATFORM", "xcb"},
                                    {"LANG", "C.UTF-8"},
                                    {"HOME", home_.string()},
                                    {"TMPDIR", temporary_.string()},
                                    {"XDG_RUNTIME_DIR", runtime.string()},
                                    {"PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}});
  program_setup.environment.insert(program_setup.environment.end(), extra.begin(), extra.end());
  // Nothing from the machine's desktop session or settings reaches the
  // program: every folder it may write to is under HOME.
  program_setup.unset = {"LC_ALL",           "LC_MESSAGES",     "LC_CTYPE",
                         "LANGUAGE",         "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                         "XDG_DATA_HOME",    "XDG_STATE_HOME",  "DBUS_SESSION_BUS_ADDRESS",
                         "SESSION_MANAGER",  "QT_SCALE_FACTOR", "QT_QPA_PLATFORMTHEME",
                         "QT_STYLE_OVERRIDE"};
  program_setup.output = output_;
  program_setup.working_folder = work_;
  program_.emplace(std::vector<std::string>{program}, program_setup);
}

// Finds the controls from what is drawn, each step building on the one before: the grid limits the
// search for the swatches, and the swatches limit the searches for the mode buttons and the menu
// bar. It expects the start-up state, with an empty 16 x 16 canvas and the first mode selected.
void EditorSession::wait_until_ready() {
  Display* display = server_.display();

  main_window_ = *wait_for("the main window \"" + main_title + "\"", start_timeout, [&] {
    // A program that has ended can never show a window, so its exit status and error output are
    // reported straight away.
    if (const auto status = program_->poll_exit()) {
      fail("the program ended before its window appeared: " + real_display::describe_status(*status) + "\n" +
           standard_error());
    }
    return find_window(display, main_title);
  });
  wait_for_focused_window(main_title);
  // A window that opened larger than a small screen fits itself into the
  // screen once its frame is known.
  wait_for("the main window's frame within the screen", timeout, [&] {
    const Geometry frame = geometry(display, main_frame());
    return frame.top_left.x >= 0 && frame.top_left.y >= 0 &&
           frame.top_left.x + frame.width <= DisplayWidth(display, DefaultScreen(display)) &&
           frame.top_left.y + frame.height <= DisplayHeight(display, DefaultScreen(display));
  });

  // The window manager may still move the window it has just put up.
  grid_ = *wait_for("the empty 16 x 16 grid on the canvas", timeout,
                    [&] { return find_empty_grid(window_image(display, main_window_)); });
  // The searches below share this one image, so the positions they find belong to the same moment.
  const ScreenImage image = window_image(display, main_window_);
  const Geometry area{image.top_left(), image.width(), image.height()};

  // The two swatches: 17-pixel squares outlined in black, left of the
  // canvas, the pixel colour's above the background's.
  constexpr int swatch_side = 17;
  // The search stops at the grid's left edge, so nothing on the canvas can be taken for a swatch.
  // Results come from the top, which makes the first one the pixel colour's.
  const std::vector<Point> swatches =
      find_outlined_squares(image, area.top_left, {grid_.x, area.top_left.y + area.height}, swatch_side, 2);
  if (swatches.size() != 2) fail("cannot find the two colour swatches left of the canvas");
  // Half of 17 rounds down to 8: a corner at (40, 120) gives the centre (48, 128).
  pixel_swatch_ = {swatches[0].x + swatch_side / 2, swatches[0].y + swatch_side / 2};

  // The mode buttons, below the swatches: the selected one ("点" at
  // start-up) has a dark dot in its ring, the other ("矩形") is the next
  // ring down.
  std::optional<Point> dot_top;
  // Rows are scanned downwards, so the first dark pixel belongs to the top row of the dot. This
  // relies on the ring around it being drawn too pale to count as dark.
  for (int y = swatches[1].y + swatch_side; y < area.top_left.y + area.height && !dot_top; ++y) {
    for (int x = swatches[0].x - 4; x < swatches[0].x + swatch_side + 4 && !dot_top; ++x) {
      if (dark(image.at({x, y}))) dot_top = Point{x, y};
    }
  }
  if (!dot_top) fail("cannot find the selected mode button below the swatches");
  // The width is measured one row below the top, where a round dot is wider than at its tip. The
  // bottom is then followed down the middle column.
  int left = dot_top->x;
  int right = dot_top->x;
  int bottom = dot_top->y;
  while (dark(image.at({left - 1, dot_top->y + 1}))) --left;
  while (dark(image.at({right + 1, dot_top->y + 1}))) ++right;
  while (dark(image.at({(left + right) / 2, bottom + 1}))) ++bottom;
  // A dot from x = 50 to 57 and from y = 200 to 207 has its centre at (53, 203), both halves
  // rounded down.
  dot_mode_ = {(left + right) / 2, (dot_top->y + bottom) / 2};
  // Walks the dot's column from y: first over anything not light, then over the light stretch
  // after it, and returns the first pixel that ends it. From the dot's centre that is the ring;
  // from the ring's lower edge it is the top of the next ring. A walk that leaves the image ends
  // in the failure raised by at().
  const auto next_edge = [&](int y, int step) {
    while (!light(image.at({dot_mode_.x, y}))) y += step;
    while (light(image.at({dot_mode_.x, y}))) y += step;
    return y;
  };
  const int ring_top = next_edge(dot_mode_.y, -1);
  const int ring_bottom = next_edge(dot_mode_.y, 1);
  const int next_ring_top = next_edge(ring_bottom, 1);
  // The two rings are taken to be the same size, so the centre lies as far below the second ring's
  // top as in the first. With ring_top 196, the dot at 203 and the next ring at 220, the result is
  // 227.
  line_mode_ = {dot_mode_.x, next_ring_top + (dot_mode_.y - ring_top)};

  // ファイル: the first dark pixels from the left in the menu bar, above the
  // panel.
  std::optional<Point> title_start;
  // Columns form the outer loop, so the first hit is the leftmost dark pixel and not the topmost.
  // The rows stop 30 pixels above the upper swatch to keep the panel out of the search.
  for (int x = area.top_left.x; x < area.top_left.x + 100 && !title_start; ++x) {
    for (int y = area.top_left.y; y < swatches[0].y - 30 && !title_start; ++y) {
      if (dark(image.at({x, y}))) title_start = Point{x, y};
    }
  }
  if (!title_start) fail("cannot find the menu bar's first title");
  int title_top = title_start->y;
  int title_bottom = title_start->y;
  // The first dark pixel may be anywhere in a stroke's height, so the title's vertical extent is
  // measured over its first 30 columns.
  for (int x = title_start->x; x < title_start->x + 30; ++x) {
    for (int y = area.top_left.y; y < swatches[0].y - 30; ++y) {
      if (!dark(image.at({x, y}))) continue;
      title_top = std::min(title_top, y);
      title_bottom = std::max(title_bottom, y);
    }
  }
  // Twelve pixels in from the first stroke and halfway down the measured text.
  file_menu_ = {title_start->x + 12, (title_top + title_bottom) / 2};
}

EditorSession::~EditorSession() {
  // A launcher the program started and left running.
  std::ifstream record(launcher_record_);
  pid_t launcher = 0;
  // The launcher is the program's child, not ours, so its process ID comes from the first word of
  // the record. The test for a positive number matters because kill treats 0 and negative values
  // as process groups. Without a record the read fails and nothing is signalled.
  if (record >> launcher && launcher > 0) kill(launcher, SIGKILL);
}

std::string EditorSession::standard_error() const { return read_file(output_); }

// The offsets count from the cell's middle. With the grid at (100, 200), column 2, row 1 gives
// (125, 215). Offsets from -4 to 4 stay between the grid lines; the cell itself is not checked
// against the canvas size.
Point EditorSession::cell_point(Cell cell, int dx, int dy) const {
  return {grid_.x + cell.column * cell_length + cell_length / 2 + dx,
          grid_.y + cell.row * cell_length + cell_length / 2 + dy};
}

Colour EditorSession::cell_colour(Cell cell) const {
  // The cell's inside away from the grid lines, and from its bottom-right
  // corner: one colour, or something drawn over part of it (the dashed
  // outline of a waiting rectangle runs through the point of the first
  // press and that of the pointer).
  constexpr int margin = 2;
  constexpr int side = cell_length - 2 * margin;
  // Of a cell's offsets 0 to 9, where 0 is the grid line, the sample covers 2 to 7 each way.
  const Point top_left{grid_.x + cell.column * cell_length + margin, grid_.y + cell.row * cell_length + margin};
  // This reads the screen and not the program's state, so a menu or dialog lying over the cell is
  // what gets reported.
  const ScreenImage image(display(), top_left, side, side);
  const Colour colour = image.at(top_left);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      if (image.at({top_left.x + x, top_left.y + y}) != colour) return mixed;
    }
  }
  return colour;
}

// Has its own polling loop so that the failure can name the colour actually shown. Passing mixed
// as the colour waits until something is drawn over part of the cell.
void EditorSession::wait_cell_colour(Cell cell, Colour colour, const std::string& why) const {
  const auto deadline = real_display::Clock::now() + timeout;
  while (cell_colour(cell) != colour) {
    if (real_display::Clock::now() > deadline) {
      fail("cell " + describe(cell) + " shows " + colour_text(cell_colour(cell)) + ", not " + colour_text(colour) +
           " (" + why + "), after " + std::to_string(timeout.count()) + " s");
    }
    std::this_thread::sleep_for(10ms);
  }
}

// Expects text in the form "#rrggbb". The choice is made by keyboard in the colour dialog, and the
// method returns only once the swatch shows it, so a paint that follows uses the new colour.
void EditorSession::choose_pixel_colour(const std::string& text) {
  wait_for_main_window_focus();
  click(pixel_swatch_, 1);
  wait_for_focused_window("ピクセルの色");
  // Alt+H: the chooser's HTML field, its text selected.
  input_.tap(XK_h, XK_Alt_L);
  input_.send();
  input_.type(text);
  input_.tap(XK_Return);
  input_.send();
  wait_until_gone("ピクセルの色");
  // Drops the hash and reads the rest as hexadecimal: "#3366cc" becomes 0x3366cc. From here on
  // paint expects this colour.
  pixel_colour_ = static_cast<Colour>(std::stoul(text.substr(1), nullptr, 16));
  wait_for("the pixel swatch to show " + text, timeout,
           [&] { return ScreenImage(display(), pixel_swatch_, 1, 1).at(pixel_swatch_) == pixel_colour_; });
}

// The point clicked is the centre of the button's ring, where the dot appears on selection, so one
// dark pixel there proves the mode has changed.
void EditorSession::select_rectangle_mode() {
  wait_for_main_window_focus();
  click(line_mode_, 1);
  wait_for("the 矩形 button to show selected", timeout,
           [&] { return dark(ScreenImage(display(), line_mode_, 1, 1).at(line_mode_)); });
}

void EditorSession::click(Point at, unsigned button) {
  input_.click(at, button);
  input_.send();
  // Read after the press, so the recorded time is never earlier than the press itself. press_twice
  // counts on that when it waits for the press to age.
  last_press_ = server_time();
}

void EditorSession::key(const std::string& name) {
  const std::pair<const char*, KeySym> keys[] = {{"Return", XK_Return}, {"Escape", XK_Escape}, {"Down", XK_Down},
                                                 {"Up", XK_Up},         {"Right", XK_Right},   {"Left", XK_Left},
                                                 {"space", XK_space},   {"Alt", XK_Alt_L}};
  for (const auto& [known, symbol] : keys) {
    if (name == known) {
      input_.tap(symbol);
      input_.send();
      return;
    }
  }
  // The keysyms for a to z are consecutive, so "Alt+f" becomes XK_a + 5, which is XK_f. Capitals
  // and digits are not accepted and end in the failure below.
  if (name.size() == 5 && name.starts_with("Alt+") && name[4] >= 'a' && name[4] <= 'z') {
    input_.tap(XK_a + (name[4] - 'a'), XK_Alt_L);
    input_.send();
    return;
  }
  fail("no key " + name);
}

// Clicks with the left button and waits for the result to be drawn, so the next step starts from a
// painted cell. A cell that already has the colour passes at once.
void EditorSession::paint(Cell cell) {
  wait_for_main_window_focus();
  click(cell_point(cell), 1);
  wait_cell_colour(cell, pixel_colour_, "painted with a click");
}

void EditorSession::open_file_menu_after_work() {
  wait_for_main_window_focus();
  wait_for("the ファイル menu to open", timeout, [&] {
    // Each attempt clicks once and then watches for two seconds; if nothing opens, returning false
    // lets wait_for start another attempt. Leaving as soon as a popup shows avoids a further click
    // on an open menu.
    click(file_menu_, 1);
    const auto until = real_display::Clock::now() + 2s;
    while (real_display::Clock::now() < until) {
      if (!popups().empty()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  });
}

// Unlike open_file_menu_after_work, clicks once only and wants exactly one popup. On a timeout the
// message lists the other windows on the screen, which may show what got in the way.
void EditorSession::open_file_menu() {
  wait_for_main_window_focus();
  click(file_menu_, 1);
  try {
    wait_for("the ファイル menu to open", timeout, [&] { return popups().size() == 1; });
  } catch (const std::runtime_error& error) {
    std::string windows;
    for (const std::string& window : stray_windows()) windows.append(" ").append(window);
    fail(std::string(error.what()) + "; on screen besides the main window:" + windows);
  }
}

void EditorSession::choose(FileMenuEntry entry) {
  open_file_menu();
  // The entry's numeric value is the number of Down presses, so the enumerators must follow the
  // menu's order: a value of 3 means Down three times, then Return.
  for (int down = 0; down < static_cast<int>(entry); ++down) input_.tap(XK_Down);
  input_.tap(XK_Return);
  input_.send();
}

// Menus are override-redirect windows, which the window manager leaves unframed directly under the
// root, and that is how they are told from dialogs. The window put up by cover() has the same flag
// and is counted here too.
std::vector<Window> EditorSession::popups() const {
  std::vector<Window> found;
  const Window check = window_manager_check();
  for (const Window window : children(display(), DefaultRootWindow(display()))) {
    XWindowAttributes attributes;
    if (window != check && XGetWindowAttributes(display(), window, &attributes) != 0 &&
        attributes.map_state == IsViewable && attributes.override_redirect) {
      found.push_back(window);
    }
  }
  return found;
}

// Describes what is visible at top level besides the main window's frame, for use in failure
// messages. Titles are looked up inside each window because a frame does not carry its client's
// name itself.
std::vector<std::string> EditorSession::stray_windows() const {
  std::vector<std::string> found;
  const Window check = window_manager_check();
  const Window frame = main_frame();
  for (const Window window : children(display(), DefaultRootWindow(display()))) {
    XWindowAttributes attributes;
    if (window == check || window == frame || XGetWindowAttributes(display(), window, &attributes) == 0 ||
        attributes.map_state != IsViewable) {
      continue;
    }
    char description[160];
    // Gives text such as "Open" 640x480+10+20, the last two numbers being the screen position. An
    // overlong title is cut to fit the buffer.
    std::snprintf(description, sizeof description, "\"%s\" %dx%d+%d+%d%s", name_within(display(), window).c_str(),
                  attributes.width, attributes.height, attributes.x, attributes.y,
                  attributes.override_redirect ? " (override-redirect)" : "");
    found.emplace_back(description);
  }
  return found;
}

// Covers the title bar and borders added by the window manager; main_window_area leaves them out.
Area EditorSession::main_frame_area() const {
  const Geometry area = geometry(display(), main_frame());
  return {area.top_left, area.width, area.height};
}

Area EditorSession::main_window_area() const {
  const Geometry area = geometry(display(), main_window_);
  return {area.top_left, area.width, area.height};
}

// Only sends the request. The window manager decides on the final size, so a caller has to wait
// for the change before relying on it. The flush is needed because no reply is awaited that would
// push the request out.
void EditorSession::request_main_window_size(int width, int height) {
  XResizeWindow(display(), main_window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFlush(display());
}

// Looks once and fails if the window is missing, so wait for the window first.
Area EditorSession::frame_area(const std::string& title) const {
  const std::optional<Window> window = find_window(display(), title);
  if (!window) fail("no window \"" + title + "\"");
  const Geometry area = geometry(display(), frame_of(*window));
  return {area.top_left, area.width, area.height};
}

Area EditorSession::window_area(const std::string& title) const {
  const std::optional<Window> window = find_window(display(), title);
  if (!window) fail("no window \"" + title + "\"");
  const Geometry area = geometry(display(), *window);
  return {area.top_left, area.width, area.height};
}

Area EditorSession::screen_area() const {
  return {
      {0, 0}, DisplayWidth(display(), DefaultScreen(display())), DisplayHeight(display(), DefaultScreen(display()))};
}

Window EditorSession::main_frame() const { return frame_of(main_window_); }

// Climbs until the next parent would be the root. A window that has not been framed is its own
// result, as is the last window reached when a query fails.
Window EditorSession::frame_of(Window client) const {
  const Window root = DefaultRootWindow(display());
  Window window = client;
  for (Window parent = parent_of(display(), window); parent != 0 && parent != root;
       parent = parent_of(display(), window)) {
    window = parent;
  }
  return window;
}

// Returns 0 while no manager is running. The root's property alone is not enough, as it can
// outlast the manager that set it; the window it names must carry the same property pointing to
// itself.
Window EditorSession::window_manager_check() const {
  const std::optional<Window> check =
      window_property(display(), DefaultRootWindow(display()), "_NET_SUPPORTING_WM_CHECK");
  // The window names itself when the manager is up.
  if (!check || window_property(display(), *check, "_NET_SUPPORTING_WM_CHECK") != check) return 0;
  return *check;
}

bool EditorSession::has_focus(Window window) const {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display(), &focus, &revert);
  // The focus may be on a window nested inside the one asked about, so the search climbs from the
  // focus upwards. None and PointerRoot are special values, not windows, and end it.
  for (Window inside = focus; inside != 0 && inside != PointerRoot; inside = parent_of(display(), inside)) {
    if (inside == window) return true;
  }
  return false;
}

// Looks the window up again on each poll, so it may be called before the window exists. Both
// conditions must hold in the same poll.
Window EditorSession::wait_for_focused_window(const std::string& title, std::chrono::seconds within) const {
  return *wait_for("a window \"" + title + "\" with the keyboard focus", within, [&]() -> std::optional<Window> {
    const std::optional<Window> window = find_window(display(), title);
    if (!window || !has_focus(*window)) return std::nullopt;
    return window;
  });
}

// Key presses go to whichever window has the focus, and after a dialog closes the focus comes back
// only a moment later.
void EditorSession::wait_for_main_window_focus() const {
  wait_for("the main window to have the keyboard focus", timeout, [&] { return has_focus(main_window_); });
}

// Goes by title alone, so a second window with the same title keeps it waiting.
void EditorSession::wait_until_gone(const std::string& title) const {
  wait_for("the window \"" + title + "\" to close", timeout, [&] { return !find_window(display(), title); });
}

// For answers that close the dialog. If the dialog asks something first, the last wait times out;
// answer_file_dialog_until_asked covers that case.
void EditorSession::answer_file_dialog(const std::string& title, const std::string& path) {
  wait_for_focused_window(title);
  input_.type(path);
  input_.tap(XK_Return);
  input_.send();
  wait_until_gone(title);
}

void EditorSession::answer_file_dialog_until_asked(const std::string& title, const std::string& path) {
  // The dialog's window is kept because the question carries the same title, leaving the window
  // itself as the only way to tell them apart.
  const Window dialog = wait_for_focused_window(title);
  input_.type(path);
  input_.tap(XK_Return);
  input_.send();
  // The window with the focus, or the nearest one above it with a title.
  wait_for("the question of the dialog \"" + title + "\" with the keyboard focus", timeout, [&] {
    Window window = 0;
    int revert = 0;
    XGetInputFocus(display(), &window, &revert);
    for (; window != 0 && window != PointerRoot && window != DefaultRootWindow(display());
         window = parent_of(display(), window)) {
      if (const std::string name = window_name(display(), window); !name.empty()) {
        return name == title && window != dialog;
      }
    }
    return false;
  });
}

// Sends the request that a frame's close button makes. The program may answer with a question
// instead of closing, so nothing is awaited here.
void EditorSession::close_main_window() {
  real_display::send_wm_protocol(display(), main_window_, "WM_DELETE_WINDOW", CurrentTime);
}

void EditorSession::sync_with_window_manager() {
  // The window manager answers a request for frame extents by setting them
  // on the window; it handles its events in order, so everything sent
  // before the request has been handled by then. While it starts, it may
  // drop the request: it is sent again until answered.
  Display* display = this->display();
  const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  // Clears the answer to an earlier call, which would otherwise end the wait below at once.
  XDeleteProperty(display, sync_window_, extents);
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = sync_window_;
  request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
  request.xclient.format = 32;
  int polls = 0;
  wait_for("the window manager to answer", timeout, [&] {
    // Sends on polls 0, 20, 40 and so on, which leaves the manager time to answer before the
    // request is repeated.
    if (polls++ % 20 == 0) {
      XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                 &request);
      XFlush(display);
    }
    return property(display, sync_window_, "_NET_FRAME_EXTENTS", XA_CARDINAL).has_value();
  });
}

void EditorSession::sync_with_program() {
  Display* display = this->display();
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  // A new number for each ping, so a late answer to an earlier one is not taken for this one.
  const long stamp = ++pings_;
  real_display::send_wm_protocol(display, main_window_, "_NET_WM_PING", stamp);
  // The answer comes back on the root window, among everything else that
  // happens there.
  wait_for("the program to answer a ping", timeout, [&] {
    bool answered = false;
    // Empties the whole queue and drops whatever is not the answer. No other code may count on
    // events left waiting on this connection across a call.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      answered = answered || (event.type == ClientMessage && event.xclient.message_type == protocols &&
                              static_cast<Atom>(event.xclient.data.l[0]) == ping && event.xclient.data.l[1] == stamp);
    }
    return answered;
  });
}

void EditorSession::wait_until_settled() {
  // The window manager sees a click first (and may tell the program to
  // take the focus); the program may then ask it for the focus elsewhere.
  for (int round = 0; round < 2; ++round) {
    // The manager goes first so that any focus message it sends reaches the program ahead of the
    // ping. The second round covers what the program asked of the manager in the first.
    sync_with_window_manager();
    sync_with_program();
  }
}

Time EditorSession::server_time() {
  // A property change on a window of ours comes back stamped with the
  // server's time.
  Display* display = this->display();
  const Atom stamp = XInternAtom(display, "TESSELKA_E2E_TIME", False);
  // Appending zero items leaves the property's contents alone but still makes the server send a
  // change event, and that event carries the time.
  XChangeProperty(display, sync_window_, stamp, XA_CARDINAL, 32, PropModeAppend, nullptr, 0);
  XEvent event;
  // Other changes on this window, such as the frame extents set by the window manager, are read
  // and passed over.
  do {
    XWindowEvent(display, sync_window_, PropertyChangeMask, &event);
  } while (event.xproperty.atom != stamp);
  return event.xproperty.time;
}

// Server time counts in milliseconds, so two events can share a stamp. After this call, new events
// are stamped later than anything before it.
void EditorSession::after_clock_moves_on() {
  const Time now = server_time();
  wait_for("the server's clock to move on", timeout, [&] { return server_time() > now; });
}

void EditorSession::press_twice(Point first, Point second, unsigned button) {
  // Nothing earlier may pair with the first press.
  wait_for("the last press to age past the double-click time", timeout,
           [&] { return server_time() > last_press_ + double_click_interval; });
  // Taken before the first press, while the closing time is taken after the second. The measured
  // span is thus never shorter than the real one: 5000 to 5180 counts as 180 ms even if the
  // presses were closer.
  const Time start = server_time();
  input_.click(first, button);
  input_.send();
  wait_for("the server's clock to move on", timeout, [&] { return server_time() >= start + press_gap; });
  input_.click(second, button);
  input_.send();
  last_press_ = server_time();
  // A slow machine can stretch the presses too far apart to pair, so this reports it here instead
  // of leaving a puzzling failure to a later check.
  if (last_press_ - start >= double_click_interval) {
    fail("the two presses took " + std::to_string(last_press_ - start) + " ms, beyond the double-click time");
  }
}

// Stands in for the desktop's file opener by recording its process ID and first argument, then
// staying alive like a viewer.
void write_fake_viewer_launcher(const std::filesystem::path& bin, const std::filesystem::path& record) {
  const std::filesystem::path launcher = bin / "xdg-open";
  std::ofstream script(launcher);
  // The record is written under another name and then moved into place, so a reader finds either
  // nothing or the full line. The exec keeps the process ID, so the recorded number belongs to the
  // sleep that the destructor ends.
  script << "#!/bin/sh\n"
         << "echo \"$$ $1\" > '" << record.string() << ".new'\n"
         << "mv '" << record.string() << ".new' '" << record.string() << "'\n"
         << "exec sleep 60\n";
  // Linux refuses to run a file that is still open for writing, so the script is closed before
  // anything can start it.
  script.close();
  std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
}

std::chrono::milliseconds cpu_time_of(pid_t process) {
  const std::string stat = read_file("/proc/" + std::to_string(process) + "/stat");
  // After the command name in brackets: state, then 10 fields, then user
  // and system time in clock ticks.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string skipped;
  // The last closing bracket is used because a command name may itself contain brackets. Reading
  // starts at field 3, the state; skipping 11 values passes fields 3 to 13 and leaves 14 and 15,
  // user and system time.
  for (int field = 0; field < 11; ++field) fields >> skipped;
  long long user = 0;
  long long system = 0;
  if (!(fields >> user >> system)) fail("cannot read the program's CPU time from /proc");
  // Multiplying before dividing keeps fractions of a second: at 100 ticks per second, 250 ticks
  // give 2500 ms.
  return std::chrono::milliseconds((user + system) * 1000 / sysconf(_SC_CLK_TCK));
}

void EditorSession::scroll(Point at, int down, int right) {
  input_.move(at);
  for (int notch = 0; notch < std::max(down, right); ++notch) {
    // X reports the wheel as buttons, 5 for down and 7 for right. The directions alternate while
    // both have notches left: down 3 and right 1 sends 5, 7, 5, 5. Zero or negative counts send
    // nothing in that direction.
    if (notch < down) input_.click(at, 5);
    if (notch < right) input_.click(at, 7);
  }
  input_.send();
}

QImage EditorSession::screen() const {
  const int width = DisplayWidth(display(), DefaultScreen(display()));
  const int height = DisplayHeight(display(), DefaultScreen(display()));
  const ScreenImage shown(display(), {0, 0}, width, height);
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    // Format_RGB32 expects the top byte to be 0xff, which ScreenImage has masked away.
    for (int x = 0; x < width; ++x) image.setPixel(x, y, shown.at({x, y}) | 0xff000000u);
  }
  return image;
}

// Hides part of the screen behind a black window. The bottom-right corner is exclusive and must
// lie beyond the top-left both ways, as X accepts no window of zero size. Only one cover exists at
// a time, so an earlier one is removed first.
void EditorSession::cover(Point top_left, Point bottom_right) {
  uncover();
  Display* display = this->display();
  XSetWindowAttributes attributes{};
  // Keeps the window manager from framing, moving or focusing the cover, so it lands exactly on
  // the given rectangle.
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
  cover_ = XCreateWindow(display, DefaultRootWindow(display), top_left.x, top_left.y,
                         static_cast<unsigned>(bottom_right.x - top_left.x),
                         static_cast<unsigned>(bottom_right.y - top_left.y), 0, CopyFromParent, InputOutput,
                         CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, cover_);
  // Waits until the server has handled the requests, so the cover is up when this returns.
  XSync(display, False);
}

// Does nothing when there is no cover. The sync means the cover is gone on return, but the program
// may still have to redraw what lay beneath it.
void EditorSession::uncover() {
  if (cover_ == 0) return;
  XDestroyWindow(display(), cover_);
  XSync(display(), False);
  cover_ = 0;
}

}  // namespace tesselka::e2e
