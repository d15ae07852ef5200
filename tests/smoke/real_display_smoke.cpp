// Starts the real program on a fresh Xvfb server with Qt's xcb platform,
// waits for its main window, checks the window carries the program's icon
// and that its first paint loaded none of Qt's image format plugins, then
// closes it the way a window manager does (WM_PROTOCOLS /
// WM_DELETE_WINDOW) and expects a clean exit with status 0.
//
// Usage: real_display_smoke PROGRAM ICON_48_PNG
//
// Each run gets its own server: Xvfb picks a free display number itself
// (-displayfd) and admits only clients holding the random cookie written to a
// private authority file, so runs in parallel cannot meet. The server and the
// program are killed at the end whatever happens, and also if this process
// dies first (PR_SET_PDEATHSIG).
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// Qt before Xlib, whose macros (Status, Bool, None) break Qt's headers.
#include <QImage>
#include <QRgb>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/real_display.hpp"

namespace {

using namespace tesselka::real_display;

constexpr auto start_timeout = 30s;
constexpr auto exit_timeout = 30s;
const char* const window_title = "Tesselka (16x16)";

// The window's _NET_WM_ICON image of side `side`, as ARGB values.
std::optional<std::vector<unsigned long>> window_icon(Display* display, Window window, unsigned long side) {
  const auto bytes = property(display, window, "_NET_WM_ICON", XA_CARDINAL, 1L << 24);
  if (!bytes) return std::nullopt;
  // Width, height, then width * height pixels, for each size in turn.
  std::vector<unsigned long> values(bytes->size() / sizeof(unsigned long));
  std::memcpy(values.data(), bytes->data(), values.size() * sizeof(unsigned long));
  const unsigned long count = values.size();
  std::optional<std::vector<unsigned long>> icon;
  for (unsigned long i = 0; i + 2 <= count;) {
    const unsigned long width = values[i];
    const unsigned long height = values[i + 1];
    if (i + 2 + width * height > count) break;
    if (width == side && height == side) {
      icon.emplace(values.begin() + static_cast<std::ptrdiff_t>(i + 2),
                   values.begin() + static_cast<std::ptrdiff_t>(i + 2 + width * height));
    }
    i += 2 + width * height;
  }
  return icon;
}

// Whether the window shows anything drawn: more than one colour.
bool painted(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const unsigned long first = XGetPixel(image, 0, 0);
  bool more = false;
  for (int y = 0; y < attributes.height && !more; ++y) {
    for (int x = 0; x < attributes.width && !more; ++x) more = XGetPixel(image, x, y) != first;
  }
  XDestroyImage(image);
  return more;
}

// The first line of the process's memory map that names one of Qt's image
// format plugins, if any.
std::optional<std::string> image_format_plugin_mapped(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("/imageformats/") != std::string::npos) return line;
  }
  return std::nullopt;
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

  const TemporaryFolder folder("tesselka-smoke");
  const std::filesystem::path runtime = folder.path() / "runtime";
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);

  const XServer server(folder.path());
  std::printf("Xvfb ready on display %s\n", server.name().c_str());
  Display* display = server.display();

  const auto started = Clock::now();
  ChildSetup setup;
  setup.environment = server.client_environment();
  setup.environment.insert(setup.environment.end(),
                           {{"QT_QPA_PLATFORM", "xcb"}, {"XDG_RUNTIME_DIR", runtime.string()}});
  Child editor({program}, setup);

  const Window window = *wait_for(std::string("window \"") + window_title + "\"", start_timeout, [&] {
    if (const std::optional<int> status = editor.poll_exit()) {
      fail("the program ended before its window appeared: " + describe_status(*status));
    }
    return find_window(display, window_title);
  });
  std::printf(
      "window \"%s\" (0x%lx) appeared after %lld ms\n", window_title, window,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()));

  // The window manager's icon is the same picture as the installed one. Qt
  // keeps icons premultiplied, which blurs the colour of nearly transparent
  // pixels, so the pixels are compared premultiplied, to within one step.
  const std::optional<std::vector<unsigned long>> icon = window_icon(display, window, 48);
  if (!icon) fail("the window has no 48x48 icon in _NET_WM_ICON");
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 48; ++x) {
      const QRgb shown =
          qPremultiply(static_cast<QRgb>((*icon)[static_cast<std::size_t>(y) * 48 + static_cast<std::size_t>(x)]));
      const QRgb expected = qPremultiply(expected_icon.pixel(x, y));
      for (const int shift : {0, 8, 16, 24}) {
        if (std::abs(static_cast<int>((shown >> shift) & 0xff) - static_cast<int>((expected >> shift) & 0xff)) > 1) {
          char message[128];
          std::snprintf(message, sizeof message, "window icon pixel (%d, %d) is %08x, expected %08x (premultiplied)", x,
                        y, shown, expected);
          fail(message);
        }
      }
    }
  }

  // The window's first paint, menu bar and group boxes included, reads no
  // image through Qt's format plugins, which would load every one installed.
  wait_for("the window's first paint", start_timeout,
           [&]() -> std::optional<bool> { return painted(display, window) ? std::optional(true) : std::nullopt; });
  if (const std::optional<std::string> plugin = image_format_plugin_mapped(editor.pid())) {
    fail("the first paint loaded an image format plugin: " + *plugin);
  }

  const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  if (!supports_delete_window(display, window, delete_window)) fail("the window does not take WM_DELETE_WINDOW");
  send_wm_protocol(display, window, "WM_DELETE_WINDOW", CurrentTime);

  const auto closed = Clock::now();
  const int status =
      *wait_for("the program to end after WM_DELETE_WINDOW", exit_timeout, [&] { return editor.poll_exit(); });
  std::printf(
      "the program ended after WM_DELETE_WINDOW in %lld ms: %s\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closed).count()),
      describe_status(status).c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("expected exit status 0");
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
