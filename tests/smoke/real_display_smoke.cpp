// Starts the real program on a fresh Xvfb server with Qt's xcb platform,
// waits for its main window, checks the window carries the program's icon,
// then closes it the way a window manager does (WM_PROTOCOLS /
// WM_DELETE_WINDOW) and expects a clean exit with status 0.
//
// Usage: real_display_smoke PROGRAM ICON_48_PNG
//
// Each run gets its own server: Xvfb picks a free display number itself
// (-displayfd) and admits only clients holding the random cookie written to a
// private authority file, so runs in parallel cannot meet. The server and the
// program are killed at the end whatever happens, and also if this process
// dies first (PR_SET_PDEATHSIG).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Qt before Xlib, whose macros (Status, Bool, None) break Qt's headers.
#include <QImage>
#include <QRgb>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto start_timeout = 30s;
constexpr auto exit_timeout = 30s;
const char* const window_title = "Tesselka (16x16)";

// Ends the run; main reports it after every child has been stopped.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// A child process, stopped (SIGTERM, then SIGKILL after a grace period) and
// reaped when this is destroyed, unless it has already ended.
class Child {
 public:
  // Runs `arguments` (looked up on PATH) with `environment` added to ours;
  // `keep_fd` stays open in the child.
  Child(const std::vector<std::string>& arguments, const std::vector<std::pair<std::string, std::string>>& environment,
        int keep_fd = -1) {
    pid_ = fork();
    if (pid_ < 0) fail("fork failed");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() == 1) _exit(127);
      for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
      if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
      std::vector<char*> argv;
      for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      std::fprintf(stderr, "real_display_smoke: cannot run %s: %s\n", argv[0], std::strerror(errno));
      _exit(127);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + 5s;
    while (!poll_exit() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The wait status once the child has ended, reaping it; nothing while it
  // runs.
  std::optional<int> poll_exit() {
    if (pid_ <= 0) return status_;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = status;
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

std::string describe(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed by signal ") + strsignal(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

// A private directory, removed with everything in it on destruction.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tesselka-smoke-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot make a temporary directory");
    path_ = pattern;
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An authority file with one MIT-MAGIC-COOKIE-1 entry of family "wild" and
// no display number, so it serves whichever display the server picks.
void write_authority(const std::filesystem::path& path) {
  const auto counted = [](std::string& out, const std::string& bytes) {
    out.push_back(static_cast<char>(bytes.size() >> 8));
    out.push_back(static_cast<char>(bytes.size() & 0xff));
    out += bytes;
  };
  std::random_device random;
  std::string cookie;
  for (int i = 0; i < 16; ++i) cookie.push_back(static_cast<char>(random() & 0xff));
  std::string entry("\xff\xff", 2);  // FamilyWild
  counted(entry, "");                 // address
  counted(entry, "");                 // display number
  counted(entry, "MIT-MAGIC-COOKIE-1");
  counted(entry, cookie);
  std::ofstream file(path, std::ios::binary);
  file << entry;
  if (!file.flush()) fail("cannot write " + path.string());
}

// Starts Xvfb and returns its display number once it accepts connections.
int start_server(std::optional<Child>& server, const std::filesystem::path& authority) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) fail("pipe failed");
  server.emplace(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(ready[1]), "-auth", authority.string(),
                                          "-nolisten", "tcp", "-screen", "0", "1280x1024x24"},
                 std::vector<std::pair<std::string, std::string>>{}, ready[1]);
  close(ready[1]);
  std::string number;
  const auto deadline = Clock::now() + start_timeout;
  while (number.empty() || number.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd fd{ready[0], POLLIN, 0};
    if (left <= 0 || poll(&fd, 1, static_cast<int>(left)) <= 0) fail("Xvfb did not report a display in time");
    char buffer[16];
    const ssize_t count = read(ready[0], buffer, sizeof buffer);
    if (count <= 0) {
      const std::optional<int> status = server->poll_exit();
      fail("Xvfb ended without a display" + (status ? " (" + describe(*status) + ")" : std::string()));
    }
    number.append(buffer, static_cast<std::size_t>(count));
  }
  close(ready[0]);
  return std::stoi(number);
}

std::string window_name(Display* display, Window window) {
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    name.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return name;
}

// The viewable top-level window named `title`, if there is one. Without a
// window manager, top-level windows are the root window's children.
std::optional<Window> find_window(Display* display, const std::string& title) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
        window_name(display, children[i]) == title) {
      found = children[i];
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// The window's _NET_WM_ICON image of side `side`, as ARGB values.
std::optional<std::vector<unsigned long>> window_icon(Display* display, Window window, unsigned long side) {
  const Atom net_wm_icon = XInternAtom(display, "_NET_WM_ICON", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, net_wm_icon, 0, 1L << 24, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  // Format 32 properties come as longs: width, height, then width * height
  // pixels, for each size in turn.
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  std::optional<std::vector<unsigned long>> icon;
  for (unsigned long i = 0; i + 2 <= count;) {
    const unsigned long width = values[i];
    const unsigned long height = values[i + 1];
    if (i + 2 + width * height > count) break;
    if (width == side && height == side) icon.emplace(values + i + 2, values + i + 2 + width * height);
    i += 2 + width * height;
  }
  XFree(data);
  return icon;
}

bool supports_delete_window(Display* display, Window window, Atom delete_window) {
  Atom* protocols = nullptr;
  int count = 0;
  bool found = false;
  if (XGetWMProtocols(display, window, &protocols, &count) != 0) {
    for (int i = 0; i < count; ++i) found = found || protocols[i] == delete_window;
    XFree(protocols);
  }
  return found;
}

int run(int argc, char** argv) {
  if (argc != 3) fail("usage: real_display_smoke PROGRAM ICON_48_PNG");
  const std::string program = argv[1];
  const QImage expected_icon = QImage(QString::fromLocal8Bit(argv[2])).convertToFormat(QImage::Format_ARGB32);
  if (expected_icon.size() != QSize(48, 48)) fail(std::string("cannot read a 48x48 icon from ") + argv[2]);

  const TemporaryDirectory directory;
  const std::filesystem::path authority = directory.path() / "Xauthority";
  const std::filesystem::path runtime = directory.path() / "runtime";
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  write_authority(authority);

  std::optional<Child> server;
  const int number = start_server(server, authority);
  const std::string display_name = ":" + std::to_string(number);
  std::printf("Xvfb ready on display %s\n", display_name.c_str());
  setenv("XAUTHORITY", authority.c_str(), 1);
  // Closed before the server stops, after the program has.
  const std::unique_ptr<Display, int (*)(Display*)> connection(XOpenDisplay(display_name.c_str()), XCloseDisplay);
  Display* display = connection.get();
  if (display == nullptr) fail("cannot connect to " + display_name);

  const auto started = Clock::now();
  Child editor({program},
               {{"DISPLAY", display_name},
                {"XAUTHORITY", authority.string()},
                {"QT_QPA_PLATFORM", "xcb"},
                {"XDG_RUNTIME_DIR", runtime.string()}});

  std::optional<Window> window;
  while (!(window = find_window(display, window_title))) {
    if (const std::optional<int> status = editor.poll_exit()) {
      fail("the program ended before its window appeared: " + describe(*status));
    }
    if (Clock::now() - started > start_timeout) fail(std::string("no window \"") + window_title + "\" in time");
    std::this_thread::sleep_for(50ms);
  }
  std::printf("window \"%s\" (0x%lx) appeared after %lld ms\n", window_title, *window,
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()));

  // The window manager's icon is the same picture as the installed one. Qt
  // keeps icons premultiplied, which blurs the colour of nearly transparent
  // pixels, so the pixels are compared premultiplied, to within one step.
  const std::optional<std::vector<unsigned long>> icon = window_icon(display, *window, 48);
  if (!icon) fail("the window has no 48x48 icon in _NET_WM_ICON");
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 48; ++x) {
      const QRgb shown = qPremultiply(static_cast<QRgb>((*icon)[static_cast<std::size_t>(y * 48 + x)]));
      const QRgb expected = qPremultiply(expected_icon.pixel(x, y));
      for (const int shift : {0, 8, 16, 24}) {
        if (std::abs(static_cast<int>((shown >> shift) & 0xff) - static_cast<int>((expected >> shift) & 0xff)) > 1) {
          char message[128];
          std::snprintf(message, sizeof message, "window icon pixel (%d, %d) is %08x, expected %08x (premultiplied)",
                        x, y, shown, expected);
          fail(message);
        }
      }
    }
  }

  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  if (!supports_delete_window(display, *window, delete_window)) fail("the window does not take WM_DELETE_WINDOW");
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = *window;
  close.xclient.message_type = protocols;
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(delete_window);
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, *window, False, NoEventMask, &close);
  XFlush(display);

  const auto closed = Clock::now();
  std::optional<int> status;
  while (!(status = editor.poll_exit())) {
    if (Clock::now() - closed > exit_timeout) fail("the program did not end after WM_DELETE_WINDOW");
    std::this_thread::sleep_for(20ms);
  }
  std::printf("the program ended after WM_DELETE_WINDOW: %s\n", describe(*status).c_str());
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) fail("expected exit status 0");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "real_display_smoke: %s\n", error.what());
    return 1;
  }
}
