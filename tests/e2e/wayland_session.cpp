// Qt before Xlib, whose macros (Status, Bool, None) break Qt's headers.
#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "e2e/wayland_session.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tesselka::e2e {

using real_display::ChildSetup;
using real_display::fail;
using real_display::wait_for;

namespace {

const std::string program = TESSELKA_PROGRAM;
const std::string input_client = TESSELKA_WAYLAND_INPUT;
const std::string main_title = "Tesselka (16x16)";
constexpr auto start_timeout = 60s;
constexpr int cell_length = 10;
constexpr int start_side = 16;

int brightness(QRgb colour) { return (qRed(colour) + qGreen(colour) + qBlue(colour)) / 3; }
bool dark(QRgb colour) { return brightness(colour) < 100; }

// What a command writes on its standard output, and whether it ended well.
std::optional<std::string> output_of(const std::vector<std::string>& arguments,
                                     const std::vector<std::pair<std::string, std::string>>& environment) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) fail("pipe2 failed");
  // Everything the child needs is made before the fork: between fork and
  // exec only calls that allocate nothing are safe.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> settings;
  settings.reserve(environment.size());
  for (const auto& [name, value] : environment) {
    std::string setting = name;
    setting += '=';
    setting += value;
    settings.push_back(std::move(setting));
  }
  std::vector<char*> envp;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view entry(*variable);
    const bool replaced = std::any_of(environment.begin(), environment.end(),
                                      [&](const auto& setting) { return entry.starts_with(setting.first + "="); });
    if (!replaced) envp.push_back(*variable);
  }
  for (std::string& setting : settings) envp.push_back(setting.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) fail("fork failed");
  if (pid == 0) {
    dup2(pipe_ends[1], STDOUT_FILENO);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(pipe_ends[1]);
  std::string out;
  std::array<char, 65536> buffer{};
  for (ssize_t got; (got = read(pipe_ends[0], buffer.data(), buffer.size())) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buffer.data(), static_cast<std::size_t>(got));
  }
  close(pipe_ends[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

void collect_windows(const QJsonObject& node, std::vector<WaylandWindow>& windows) {
  const QString type = node.value(QStringLiteral("type")).toString();
  if (type == QStringLiteral("con") || type == QStringLiteral("floating_con")) {
    const QJsonObject rect = node.value(QStringLiteral("rect")).toObject();
    windows.push_back({node.value(QStringLiteral("name")).toString().toStdString(),
                       node.value(QStringLiteral("app_id")).toString().toStdString(),
                       QRect(rect.value(QStringLiteral("x")).toInt(), rect.value(QStringLiteral("y")).toInt(),
                             rect.value(QStringLiteral("width")).toInt(), rect.value(QStringLiteral("height")).toInt()),
                       node.value(QStringLiteral("focused")).toBool(), node.value(QStringLiteral("urgent")).toBool(),
                       node.value(QStringLiteral("id")).toInteger()});
  }
  for (const char* children : {"nodes", "floating_nodes"}) {
    for (const auto& child : node.value(QString::fromLatin1(children)).toArray()) {
      collect_windows(child.toObject(), windows);
    }
  }
}

// The top-left corner of the empty 16 x 16 grid: its first grid lines cross
// there, every line is dark along the whole grid, every cell white inside.
std::optional<Point> find_empty_grid(const QImage& image) {
  const int span = start_side * cell_length;
  const auto colour = [&](int x, int y) { return image.pixel(x, y) & 0xffffff; };
  for (int y = 0; y + span < image.height(); ++y) {
    for (int x = 0; x + span < image.width(); ++x) {
      if (!dark(colour(x, y)) || colour(x + cell_length / 2, y + cell_length / 2) != white) continue;
      bool grid = true;
      for (int line = 0; line <= start_side && grid; ++line) {
        for (int along = 0; along <= span && grid; along += 3) {
          grid = dark(colour(x + along, y + line * cell_length)) && dark(colour(x + line * cell_length, y + along));
        }
      }
      if (grid) return Point{x, y};
    }
  }
  return std::nullopt;
}

// The user the compositor runs as when this process is root.
struct passwd* compositor_user() {
  return geteuid() == 0 ? getpwnam("nobody") : nullptr;
}

}  // namespace

WaylandSession::WaylandSession(const EditorSession::Environment& extra, int width, int height)
    : folder_("tesselka-wayland"),
      home_(folder_.path() / "home"),
      temporary_(folder_.path() / "tmp"),
      work_(folder_.path() / "work"),
      output_(folder_.path() / "stderr.txt"),
      launcher_record_(folder_.path() / "launcher"),
      width_(width),
      height_(height) {
  const std::filesystem::path bin = folder_.path() / "bin";
  for (const auto& path : {home_, work_, folder_.path() / "runtime", temporary_, bin}) {
    std::filesystem::create_directory(path);
  }
  write_fake_viewer_launcher(bin, launcher_record_);
  std::filesystem::permissions(folder_.path() / "runtime", std::filesystem::perms::owner_all);
  // Under /tmp, beside the test's own folder, which that user cannot enter.
  std::string pattern = (std::filesystem::temp_directory_path() / "tesselka-sway-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) fail("cannot make the compositor's folder");
  compositor_folder_ = pattern;
  const struct passwd* user = compositor_user();
  if (user != nullptr && chown(compositor_folder_.c_str(), user->pw_uid, user->pw_gid) != 0) {
    fail("cannot hand the compositor's folder to nobody");
  }
  chmod(compositor_folder_.c_str(), 0700);
  {
    std::ofstream config(compositor_folder_ / "config");
    // One output as on a laptop at 150 % (1920 x 1080 at scale 1.5 gives
    // 1280 x 720), at scale 1 here; no borders, no bar; the focus moves
    // on clicks only, as on the common desktops.
    config << "output HEADLESS-1 resolution " << width << "x" << height << " position 0 0\n"
           << "default_border none\n"
           << "default_floating_border none\n"
           << "focus_follows_mouse no\n";
  }
  if (user != nullptr) chown((compositor_folder_ / "config").c_str(), user->pw_uid, user->pw_gid);

  ChildSetup compositor_setup;
  compositor_setup.environment = {{"XDG_RUNTIME_DIR", compositor_folder_.string()},
                                  {"HOME", compositor_folder_.string()},
                                  {"WLR_BACKENDS", "headless"},
                                  {"WLR_LIBINPUT_NO_DEVICES", "1"},
                                  {"WLR_RENDERER", "pixman"},
                                  {"WLR_HEADLESS_OUTPUTS", "1"}};
  compositor_setup.unset = {"WAYLAND_DISPLAY", "DISPLAY", "SWAYSOCK", "I3SOCK"};
  compositor_setup.output = folder_.path() / "sway.log";
  std::vector<std::string> command{"sway", "--config", (compositor_folder_ / "config").string()};
  if (user != nullptr) {
    command.insert(command.begin(),
                   {"setpriv", "--reuid=nobody", "--regid=" + std::to_string(user->pw_gid), "--clear-groups", "--"});
  }
  compositor_.emplace(command, compositor_setup);
  wayland_display_ = *wait_for("sway's socket", start_timeout, [&]() -> std::optional<std::string> {
    if (const auto status = compositor_->poll_exit()) {
      fail("sway ended: " + real_display::describe_status(*status) + "\n" + read_file(folder_.path() / "sway.log"));
    }
    for (const auto& entry : std::filesystem::directory_iterator(compositor_folder_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("wayland-") && !name.ends_with(".lock") && entry.is_socket()) return entry.path().string();
    }
    return std::nullopt;
  });

  // The input client, connected for the whole run.
  int commands[2];
  int answers[2];
  if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) fail("pipe2 failed");
  input_pid_ = fork();
  if (input_pid_ < 0) fail("fork failed");
  if (input_pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(commands[0], STDIN_FILENO);
    dup2(answers[1], STDOUT_FILENO);
    setenv("WAYLAND_DISPLAY", wayland_display_.c_str(), 1);
    execl(input_client.c_str(), input_client.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(commands[0]);
  close(answers[1]);
  input_commands_ = fdopen(commands[1], "w");
  input_answers_ = fdopen(answers[0], "r");
  input("");

  const char* path = std::getenv("PATH");
  ChildSetup program_setup;
  program_setup.environment = {{"WAYLAND_DISPLAY", wayland_display_},
                               {"QT_QPA_PLATFORM", "wayland"},
                               {"LANG", "C.UTF-8"},
                               {"HOME", home_.string()},
                               {"TMPDIR", temporary_.string()},
                               {"XDG_RUNTIME_DIR", (folder_.path() / "runtime").string()},
                               {"PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}};
  program_setup.environment.insert(program_setup.environment.end(), extra.begin(), extra.end());
  program_setup.unset = {"DISPLAY",
                         "LC_ALL",
                         "LC_MESSAGES",
                         "LC_CTYPE",
                         "LANGUAGE",
                         "XDG_CONFIG_HOME",
                         "XDG_CACHE_HOME",
                         "XDG_DATA_HOME",
                         "XDG_STATE_HOME",
                         "SESSION_MANAGER",
                         "QT_SCALE_FACTOR",
                         "QT_QPA_PLATFORMTHEME",
                         "QT_STYLE_OVERRIDE",
                         "DBUS_SESSION_BUS_ADDRESS",
                         "QT_WAYLAND_SHELL_INTEGRATION"};
  // Under AddressSanitizer, Qt's Wayland plugin and libwayland leave some of
  // their own objects (an activation token request, proxies) unfreed at
  // exit, which would end every journey with the leak checker's status. The
  // X11 lane runs the same journeys with leak checking on, so a leak of the
  // program's own still shows there; here memory errors are still caught.
  if (const char* sanitizer = std::getenv("ASAN_OPTIONS"); sanitizer != nullptr) {
    program_setup.environment.emplace_back("ASAN_OPTIONS", std::string(sanitizer) + ":detect_leaks=0");
  }
  // TESSELKA_E2E_WAYLAND_DEBUG (client) turns on the program's protocol
  // trace, WAYLAND_DEBUG: where the keyboard entered and left, which popups
  // came and went, each key as it reached the program. It goes to the
  // program's standard error, which a failed journey prints. The program's
  // only: grim's and the input client's would drown it.
  if (const char* trace = std::getenv("TESSELKA_E2E_WAYLAND_DEBUG"); trace != nullptr) {
    program_setup.environment.emplace_back("WAYLAND_DEBUG", trace);
  }
  program_setup.output = output_;
  program_setup.working_folder = work_;
  program_.emplace(std::vector<std::string>{program}, program_setup);
}

WaylandSession::~WaylandSession() {
  program_.reset();
  // A launcher the program started and left running.
  std::ifstream record(launcher_record_);
  pid_t launcher = 0;
  if (record >> launcher && launcher > 0) kill(launcher, SIGKILL);
  if (input_commands_ != nullptr) std::fclose(input_commands_);
  if (input_answers_ != nullptr) std::fclose(input_answers_);
  if (input_pid_ > 0) {
    kill(input_pid_, SIGTERM);
    waitpid(input_pid_, nullptr, 0);
  }
  compositor_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(compositor_folder_, ignored);
}

void WaylandSession::input(const std::string& command) {
  if (!command.empty()) {
    std::fputs((command + "\n").c_str(), input_commands_);
    std::fflush(input_commands_);
  }
  std::array<char, 512> answer{};
  if (std::fgets(answer.data(), static_cast<int>(answer.size()), input_answers_) == nullptr) {
    fail("the input client ended at \"" + command + "\"");
  }
  const std::string said = answer.data();
  if (!said.starts_with("ok")) fail("the input client could not do \"" + command + "\": " + said);
}

std::string WaylandSession::standard_error() const { return read_file(output_); }

QImage WaylandSession::screen() const {
  const std::optional<std::string> png =
      output_of({"grim", "-t", "png", "-l", "0", "-"}, {{"WAYLAND_DISPLAY", wayland_display_}});
  if (!png) fail("grim could not read the output");
  QImage image;
  if (!image.loadFromData(reinterpret_cast<const uchar*>(png->data()), static_cast<int>(png->size()), "PNG")) {
    fail("grim gave no image");
  }
  return image.convertToFormat(QImage::Format_RGB32);
}

std::string WaylandSession::ipc_socket() const {
  for (const auto& entry : std::filesystem::directory_iterator(compositor_folder_)) {
    if (entry.path().filename().string().starts_with("sway-ipc.")) return entry.path().string();
  }
  fail("no sway IPC socket");
}

std::vector<WaylandWindow> WaylandSession::windows() const {
  const std::optional<std::string> tree = output_of({"swaymsg", "-s", ipc_socket(), "-r", "-t", "get_tree"}, {});
  if (!tree) fail("swaymsg get_tree failed");
  std::vector<WaylandWindow> windows;
  collect_windows(QJsonDocument::fromJson(QByteArray::fromStdString(*tree)).object(), windows);
  return windows;
}

void WaylandSession::sway(const std::string& command) const {
  if (!output_of({"swaymsg", "-s", ipc_socket(), command}, {})) fail("sway could not do \"" + command + "\"");
}

std::vector<std::string> WaylandSession::stray_windows() const {
  std::vector<std::string> found;
  for (const WaylandWindow& window : windows()) {
    // Workspaces and outputs are containers without a client.
    if (window.app_id.empty() || window.title.starts_with("Tesselka (")) continue;
    char description[160];
    std::snprintf(description, sizeof description, "\"%s\" %dx%d+%d+%d", window.title.c_str(), window.rect.width(),
                  window.rect.height(), window.rect.x(), window.rect.y());
    found.emplace_back(description);
  }
  return found;
}

Area WaylandSession::main_window_area() const {
  const std::optional<WaylandWindow> window = main_window();
  if (!window) fail("no main window");
  return {{window->rect.x(), window->rect.y()}, window->rect.width(), window->rect.height()};
}

bool WaylandSession::window_shown(const std::string& title) const {
  const std::vector<WaylandWindow> now = windows();
  return std::any_of(now.begin(), now.end(), [&](const WaylandWindow& window) { return window.title == title; });
}

Area WaylandSession::frame_area(const std::string& title) const {
  for (const WaylandWindow& window : windows()) {
    if (window.title == title) return {{window.rect.x(), window.rect.y()}, window.rect.width(), window.rect.height()};
  }
  fail("no window \"" + title + "\"");
}

void WaylandSession::request_main_window_size(int width, int height) {
  // The compositor shows the window's last frame until the program has
  // drawn one at the new size: the window's new place on the output
  // changes only then. (A reading of the screen taken before, such as the
  // one a menu is told by, would otherwise hold the old layout.)
  const QImage before = screen().copy(0, 0, width, height);
  sway("[title=\"^Tesselka \\(\"] floating enable, resize set width " + std::to_string(width) + " px height " +
       std::to_string(height) + " px, move position 0 0");
  wait_for("the main window drawn anew at " + std::to_string(width) + " x " + std::to_string(height), timeout,
           [&] { return screen().copy(0, 0, width, height) != before; });
}

void WaylandSession::cover(Point, Point) {
  sway("[title=\"^Tesselka \\(\"] floating enable, resize set width 100 px height 100 px, move position " +
       std::to_string(width_ - 100) + " " + std::to_string(height_ - 100));
}

void WaylandSession::uncover() { sway("[title=\"^Tesselka \\(\"] floating disable"); }

void WaylandSession::scroll(Point at, int down, int right) {
  move_pointer(at);
  if (down != 0) input("wheel " + std::to_string(down));
  if (right != 0) input("hwheel " + std::to_string(right));
  // Away from the canvas, as after a click: the compositor draws the
  // pointer into what screencopy reads.
  input("move 1279 719");
}

std::optional<WaylandWindow> WaylandSession::main_window() const {
  for (const WaylandWindow& window : windows()) {
    if (window.title.starts_with("Tesselka (")) return window;
  }
  return std::nullopt;
}

void WaylandSession::click(Point at, unsigned button) {
  const std::string which = button == 3 ? "right" : "left";
  // The pointer comes from a pixel away, as a hand's does: a press in the
  // same frame as the pointer's entry into a window may be lost.
  input("move " + std::to_string(at.x - 1) + " " + std::to_string(at.y));
  input("move " + std::to_string(at.x) + " " + std::to_string(at.y));
  input("press " + which);
  input("release " + which);
  last_click_ = real_display::Clock::now();
  // The compositor draws the pointer into the output that screencopy reads:
  // it waits in the bottom-right corner, over the main window's empty
  // ground, away from every cell and dialog.
  input("move 1279 719");
}

void WaylandSession::key(const std::string& name) { input("key " + name); }

void WaylandSession::type(const std::string& text) { input("type " + text); }

void WaylandSession::wait_until_ready() {
  wait_for("the main window \"" + main_title + "\" with the keyboard", start_timeout, [&] {
    if (const auto status = program_->poll_exit()) {
      fail("the program ended before its window appeared: " + real_display::describe_status(*status) + "\n" +
           standard_error());
    }
    const std::optional<WaylandWindow> window = main_window();
    return window && window->title == main_title && window->focused && window->app_id == "tesselka";
  });
  const QImage image = screen();
  grid_ = *wait_for("the empty 16 x 16 grid on the canvas", timeout, [&] { return find_empty_grid(screen()); });
  // The pixel swatch: the first dark outline left of the grid, from the top.
  const QImage shown = screen();
  std::optional<Point> swatch;
  for (int y = 30; y < grid_.y + 100 && !swatch; ++y) {
    for (int x = grid_.x - 120; x < grid_.x - 5 && !swatch; ++x) {
      if (dark(shown.pixel(x, y) & 0xffffff) && dark(shown.pixel(x + 16, y + 16) & 0xffffff)) swatch = Point{x, y};
    }
  }
  if (!swatch) fail("cannot find the pixel swatch left of the canvas");
  pixel_swatch_ = {swatch->x + 8, swatch->y + 8};
  // ファイル: the first dark pixels from the left in the menu bar.
  const QRect window = main_window()->rect;
  std::optional<Point> title;
  for (int x = window.left(); x < window.left() + 100 && !title; ++x) {
    for (int y = window.top(); y < window.top() + 20 && !title; ++y) {
      if (dark(shown.pixel(x, y) & 0xffffff)) title = Point{x, y};
    }
  }
  if (!title) fail("cannot find the menu bar's first title");
  file_menu_ = {title->x + 12, window.top() + 9};
  below_menu_ = shown.copy(file_menu_.x - 10, file_menu_.y + 15, 60, 60);
  // The mode buttons, below the swatches: the selected one ("点") has a
  // dark dot in its ring.
  std::optional<Point> dot;
  for (int y = pixel_swatch_.y + 40; y < pixel_swatch_.y + 140 && !dot; ++y) {
    for (int x = pixel_swatch_.x - 12; x < pixel_swatch_.x + 12 && !dot; ++x) {
      if (dark(shown.pixel(x, y) & 0xffffff) && dark(shown.pixel(x, y + 2) & 0xffffff) &&
          dark(shown.pixel(x + 2, y + 2) & 0xffffff)) {
        dot = Point{x + 1, y + 1};
      }
    }
  }
  if (!dot) fail("cannot find the selected mode button below the swatches");
  // The next ring down, 21 pixels below in this style and font.
  line_mode_ = {dot->x, dot->y + 21};
  (void)image;
}

void WaylandSession::select_rectangle_mode() {
  wait_for_main_window_focus();
  click(line_mode_, 1);
  wait_for("the 矩形 button to show selected", timeout,
           [&] { return dark(screen().pixel(line_mode_.x, line_mode_.y) & 0xffffff); });
}

void WaylandSession::move_pointer(Point to) { input("move " + std::to_string(to.x) + " " + std::to_string(to.y)); }

void WaylandSession::press_twice(Point first, Point second, unsigned button) {
  wait_for("the last click to age past the double-click time", timeout,
           [&] { return real_display::Clock::now() > last_click_ + 450ms; });
  input("twice " + std::to_string(first.x) + " " + std::to_string(first.y) + " " + std::to_string(second.x) + " " +
        std::to_string(second.y) + (button == 3 ? " right" : " left"));
  last_click_ = real_display::Clock::now();
  input("move 1279 719");
}

bool WaylandSession::menu_shown() const {
  return screen().copy(file_menu_.x - 10, file_menu_.y + 15, 60, 60) != below_menu_;
}

Point WaylandSession::cell_point(Cell cell, int dx, int dy) const {
  return {grid_.x + cell.column * cell_length + cell_length / 2 + dx,
          grid_.y + cell.row * cell_length + cell_length / 2 + dy};
}

Colour WaylandSession::cell_colour(Cell cell) const {
  constexpr int margin = 2;
  constexpr int side = cell_length - 2 * margin;
  const QImage image = screen();
  const Point top_left{grid_.x + cell.column * cell_length + margin, grid_.y + cell.row * cell_length + margin};
  const Colour colour = image.pixel(top_left.x, top_left.y) & 0xffffff;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      if ((image.pixel(top_left.x + x, top_left.y + y) & 0xffffff) != colour) return mixed;
    }
  }
  return colour;
}

void WaylandSession::wait_cell_colour(Cell cell, Colour colour, const std::string& why) const {
  wait_for("cell " + describe(cell) + " to show " + colour_text(colour) + " (" + why + ")", timeout,
           [&] { return cell_colour(cell) == colour; });
}

long long WaylandSession::wait_for_focused_window(const std::string& title, std::chrono::seconds within) const {
  return *wait_for("the window \"" + title + "\" with the keyboard", within, [&]() -> std::optional<long long> {
    for (const WaylandWindow& window : windows()) {
      if (window.title == title && window.focused) return window.id;
    }
    return std::nullopt;
  });
}

void WaylandSession::wait_until_gone(const std::string& title) const {
  wait_for("the window \"" + title + "\" to go", timeout, [&] {
    for (const WaylandWindow& window : windows()) {
      if (window.title == title) return false;
    }
    return true;
  });
}

void WaylandSession::wait_for_main_window_focus() const {
  wait_for("the main window with the keyboard", timeout, [&] {
    const std::optional<WaylandWindow> window = main_window();
    return window && window->focused;
  });
}

void WaylandSession::choose_pixel_colour(const std::string& text) {
  wait_for_main_window_focus();
  click(pixel_swatch_, 1);
  wait_for_focused_window("ピクセルの色");
  pixel_colour_ = static_cast<Colour>(std::stoul(text.substr(1), nullptr, 16));
  // Alt+H: the chooser's HTML field, its text selected. Keys that come
  // while the chooser is still being set up may find no field yet: until
  // the chooser's preview shows the colour, the field is chosen and typed
  // into again.
  const auto preview_shows = [&] {
    const QImage shown = screen();
    int count = 0;
    for (int y = 0; y < shown.height(); y += 2) {
      for (int x = 0; x < shown.width(); x += 2) count += (shown.pixel(x, y) & 0xffffff) == pixel_colour_ ? 1 : 0;
    }
    return count > 200;
  };
  for (int attempt = 0; !preview_shows(); ++attempt) {
    if (attempt == 5) fail("the colour chooser never showed " + text);
    key("Alt+h");
    type(text);
    const auto until = real_display::Clock::now() + 1s;
    while (real_display::Clock::now() < until && !preview_shows()) {
    }
  }
  key("Return");
  wait_until_gone("ピクセルの色");
  wait_for("the pixel swatch to show " + text, timeout,
           [&] { return (screen().pixel(pixel_swatch_.x, pixel_swatch_.y) & 0xffffff) == pixel_colour_; });
}

void WaylandSession::paint(Cell cell) {
  wait_for_main_window_focus();
  click(cell_point(cell), 1);
  wait_cell_colour(cell, pixel_colour_, "painted with a click");
}

void WaylandSession::open_file_menu() {
  wait_for_main_window_focus();
  // The menu opens below its title, over the left panel: wait until that
  // part of the screen changes from how it shows now. (The panel itself
  // may have changed since the start: a resized window lays it out anew.)
  below_menu_ = screen().copy(file_menu_.x - 10, file_menu_.y + 15, 60, 60);
  click(file_menu_, 1);
  wait_for("the ファイル menu to open", timeout, [&] { return menu_shown(); });
}

void WaylandSession::open_file_menu_after_work() {
  wait_for_main_window_focus();
  below_menu_ = screen().copy(file_menu_.x - 10, file_menu_.y + 15, 60, 60);
  wait_for("the ファイル menu to open", timeout, [&] {
    click(file_menu_, 1);
    const auto until = real_display::Clock::now() + 2s;
    bool shown = false;
    while (!shown && real_display::Clock::now() < until) shown = menu_shown();
    return shown;
  });
}

void WaylandSession::choose(FileMenuEntry entry) {
  open_file_menu();
  // The first Down highlights the menu's first entry once the menu has the
  // keyboard; one that comes before is lost, and the menu waits with
  // nothing highlighted, where a person presses Down again.
  //
  // Pressing again does not mend a keyboard that reaches none of the
  // program's windows. One such loss was seen on a busy machine: a file
  // dialog that closed before its completer's popup left the keyboard with
  // no window, though the compositor's tree and the window's activated
  // state showed the main window focused. The program now takes the popup
  // down first; the failure message below says what to look for if a loss
  // like it comes back.
  const QRect first_entry(file_menu_.x - 10, file_menu_.y + 12, 150, 14);
  const QImage unhighlighted = screen().copy(first_entry);
  for (int attempt = 0;; ++attempt) {
    if (attempt == 5) {
      fail(
          "the ファイル menu never took the keyboard (after a file dialog closed with its completer's popup up, "
          "the compositor may have left the keyboard with no window)");
    }
    key("Down");
    const auto until = real_display::Clock::now() + 2s;
    bool highlighted = false;
    while (!highlighted && real_display::Clock::now() < until)
      highlighted = screen().copy(first_entry) != unhighlighted;
    if (highlighted) break;
  }
  for (int down = 1; down < static_cast<int>(entry); ++down) key("Down");
  key("Return");
}

void WaylandSession::answer_file_dialog(const std::string& title, const std::string& path) {
  const long long dialog = wait_for_focused_window(title);
  enter_in_file_dialog(title, path, [&](const std::vector<WaylandWindow>& now) {
    bool gone = true;
    for (const WaylandWindow& window : now) {
      if (window.title != title) continue;
      // Another window under the dialog's title: its question whether to
      // replace a file, which a Return would answer with its default, No.
      if (window.id != dialog) fail("the dialog \"" + title + "\" asked about a file that was not expected there");
      gone = false;
    }
    return gone;
  });
}

void WaylandSession::answer_file_dialog_until_asked(const std::string& title, const std::string& path) {
  // The question and the dialog share their title: the compositor tells
  // them apart by its own number for each window.
  const long long dialog = wait_for_focused_window(title);
  const auto is_question = [&](const WaylandWindow& window) { return window.title == title && window.id != dialog; };
  enter_in_file_dialog(title, path, [&](const std::vector<WaylandWindow>& now) {
    if (std::none_of(now.begin(), now.end(), [&](const WaylandWindow& window) { return window.id == dialog; })) {
      fail("the dialog \"" + title + "\" closed without asking whether to replace " + path);
    }
    return std::any_of(now.begin(), now.end(), is_question);
  });
  wait_for("the question of the dialog \"" + title + "\" with the keyboard", timeout, [&] {
    const std::vector<WaylandWindow> now = windows();
    return std::any_of(now.begin(), now.end(),
                       [&](const WaylandWindow& window) { return is_question(window) && window.focused; });
  });
}

void WaylandSession::enter_in_file_dialog(const std::string& title, const std::string& path,
                                          const std::function<bool(const std::vector<WaylandWindow>&)>& answered) {
  // The field's completer lists folders while the name is typed, and its
  // popup may come up over the field after the last key; on Wayland that
  // popup takes the keyboard, and a Return that meets it coming or going
  // only closes it. A person presses Return again: so does this, while
  // the dialog has not answered.
  //
  // A typed folder that the dialog has not listed yet is listed while the
  // rest of the name is typed, and the popup for it comes up late, in the
  // middle of the keys, which it may then lose. The dialog starts in the
  // program's working folder (or the last one, which the journeys leave
  // the same): a name there is typed alone, and its folder is listed
  // already. A name typed whole may still lose keys so: when Return again
  // does not answer, the name is typed anew, as a person would on seeing
  // it wrong, into the field chosen with its mnemonic (Alt+N), which
  // selects the field's text; by then the dialog has listed its folders,
  // and no popup comes late.
  const std::filesystem::path typed = std::filesystem::path(path);
  const std::string text = typed.parent_path() == work_ ? typed.filename().string() : path;
  input("enter " + text);
  for (int attempt = 0;; ++attempt) {
    const auto until = real_display::Clock::now() + 1500ms;
    bool done = false;
    while (!done && real_display::Clock::now() < until) done = answered(windows());
    if (done) break;
    if (attempt == 6) fail("the dialog \"" + title + "\" did not answer Return");
    if (attempt % 2 == 0) {
      key("Return");
    } else {
      key("Alt+n");
      input("enter " + text);
    }
  }
}

void WaylandSession::close_main_window() {
  const std::optional<WaylandWindow> window = main_window();
  if (!window) fail("no main window");
  sway("[con_id=" + std::to_string(window->id) + "] kill");
}

}  // namespace tesselka::e2e
