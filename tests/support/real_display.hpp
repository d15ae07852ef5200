// The real program on a real X server: a private Xvfb, child processes that
// cannot outlive the test, and the server's top-level windows found by title.
// Shared by the smoke test and the end-to-end suite.
//
// Every failure here throws std::runtime_error with a message that says what
// was expected; the caller reports it after every child has been stopped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <X11/Xlib.h>

namespace tesselka::real_display {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

[[noreturn]] void fail(const std::string& message);

// "exit status 3", "killed by signal Killed".
std::string describe_status(int wait_status);

// Polls `probe` every few milliseconds until it returns something that
// converts to true, and returns that; fails with "timed out after N s
// waiting for <what>" otherwise. `probe` may itself fail to stop early.
template <typename Probe>
auto wait_for(const std::string& what, Clock::duration timeout, Probe probe) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (auto result = probe()) return result;
    if (Clock::now() > deadline) {
      fail("timed out after " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
           " s waiting for " + what);
    }
    std::this_thread::sleep_for(10ms);
  }
}

// How a child process starts, beyond its arguments.
struct ChildSetup {
  // Added to, or replacing, this process's environment.
  std::vector<std::pair<std::string, std::string>> environment;
  // Removed from the environment.
  std::vector<std::string> unset;
  // Stays open in the child (the others are closed on exec).
  int keep_fd = -1;
  // The child's standard error (and output) go to this file when set.
  std::optional<std::filesystem::path> output;
  // The child's working folder when set.
  std::optional<std::filesystem::path> working_folder;
};

// A child process, stopped (SIGTERM, then SIGKILL after a grace period) and
// reaped when this is destroyed, unless it has already ended. It is killed
// too if this process dies first (PR_SET_PDEATHSIG).
class Child {
 public:
  // Runs `arguments` (the first looked up on PATH).
  explicit Child(const std::vector<std::string>& arguments, const ChildSetup& setup = {});
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // The wait status once the child has ended, reaping it; nothing while it
  // runs.
  std::optional<int> poll_exit();
  // Sends SIGTERM and waits up to `grace` for the end, then kills it; the
  // wait status.
  int stop(Clock::duration grace);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A private folder, removed with everything in it on destruction. Its path
// holds only [a-z0-9/._-], so it can be typed on any keyboard layout.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& prefix);
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A fresh Xvfb on a display number it picks itself (-displayfd), admitting
// only clients that hold the random cookie in its private authority file,
// so servers started in parallel cannot meet; with this process's own
// connection to it. X errors on that connection (a window that went away
// while it was looked at) are ignored rather than ending the process.
class XServer {
 public:
  // The authority file is written into `folder`; `screen` is Xvfb's
  // WIDTHxHEIGHTxDEPTH.
  explicit XServer(const std::filesystem::path& folder, const std::string& screen = "1280x1024x24");
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  ~XServer();

  // ":N"
  const std::string& name() const { return name_; }
  const std::filesystem::path& authority() const { return authority_; }
  Display* display() const { return connection_.get(); }
  // DISPLAY and XAUTHORITY for a client of this server.
  std::vector<std::pair<std::string, std::string>> client_environment() const;

 private:
  std::filesystem::path authority_;
  std::optional<Child> server_;
  std::string name_;
  std::unique_ptr<Display, int (*)(Display*)> connection_{nullptr, XCloseDisplay};
};

// The property `name` of `window` if it has one of type `type`: its bytes,
// at most `longs` 32-bit units of it (format 32 values come as longs).
std::optional<std::vector<unsigned char>> property(Display* display, Window window, const char* name, Atom type,
                                                   long longs = 1024);

// The window's _NET_WM_NAME (UTF-8), empty when it has none.
std::string window_name(Display* display, Window window);

// The viewable top-level window titled `title`, in a window manager's frame
// or not.
std::optional<Window> find_window(Display* display, const std::string& title);

// Sends `window` the WM_PROTOCOLS message `protocol` (WM_DELETE_WINDOW,
// _NET_WM_PING, ...) as a window manager does, with `stamp` as its time, and
// flushes it.
void send_wm_protocol(Display* display, Window window, const char* protocol, long stamp);

}  // namespace tesselka::real_display
