/*
 * Starts and stops child processes, brings up a private X server as one of them, and inspects its
 * windows through Xlib. XServer writes its authority file first, then launches Xvfb through Child,
 * reads the display number from a pipe, and only then connects. The window functions take the
 * resulting Display and hold no state of their own. Failures while setting up leave through
 * fail(), and members already built are destroyed on the way out, which stops a server that has
 * started. Lookups report absence with an empty result instead.
 */
#include "support/real_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include <X11/Xatom.h>

namespace tesselka::real_display {

void fail(const std::string& message) { throw std::runtime_error(message); }

// Takes the raw value from waitpid, not an exit code: 768 (3 << 8) gives "exit status 3".
std::string describe_status(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return std::string("killed by signal ") + strsignal(WTERMSIG(wait_status));
  return "wait status " + std::to_string(wait_status);
}

// Only a failed fork throws here. Whatever goes wrong in the child before the program runs shows
// up later as exit status 127 from poll_exit() or stop().
Child::Child(const std::vector<std::string>& arguments, const ChildSetup& setup) {
  pid_ = fork();
  if (pid_ < 0) fail("fork failed");
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before prctl took effect sends no signal any more, so a child already
    // handed over to process 1 ends itself.
    if (getppid() == 1) _exit(127);
    // Removal comes before setting, so a name given in both lists ends up set.
    for (const std::string& name : setup.unset) unsetenv(name.c_str());
    for (const auto& [name, value] : setup.environment) setenv(name.c_str(), value.c_str(), 1);
    // Clears close-on-exec in the child's copy of the descriptor only; the parent's copy keeps the
    // flag.
    if (setup.keep_fd >= 0) fcntl(setup.keep_fd, F_SETFD, 0);
    // The folder changes before the output file is opened, so a relative output path is taken from
    // the new folder.
    if (setup.working_folder && chdir(setup.working_folder->c_str()) != 0) _exit(127);
    if (setup.output) {
      // dup2 does not copy the close-on-exec flag: standard output and error survive the exec
      // while this extra descriptor closes.
      const int output = open(setup.output->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (output < 0 || dup2(output, STDOUT_FILENO) < 0 || dup2(output, STDERR_FILENO) < 0) _exit(127);
    }
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
    // otherwise run or be written twice.
    _exit(127);
  }
}

Child::~Child() {
  if (pid_ > 0) stop(5s);
}

// Once the child is reaped, pid_ becomes -1 and the status is kept. Later calls return the stored
// value, and no signal can reach an unrelated process that has been given the same number.
std::optional<int> Child::poll_exit() {
  if (pid_ <= 0) return status_;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    status_ = status;
  }
  return status_;
}

int Child::stop(Clock::duration grace) {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + grace;
    while (!poll_exit() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  }
  // Still positive only when the grace period ran out. SIGKILL cannot be caught or ignored, so
  // waiting without a time limit is acceptable here.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = status;
  }
  return *status_;
}

TemporaryFolder::TemporaryFolder(const std::string& prefix) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
    const std::filesystem::path path = std::filesystem::path("/tmp") / (prefix + "-" + suffix);
    // mkdir both tests for the name and claims it in one step, so two processes cannot end up with
    // the same folder.
    if (mkdir(path.c_str(), 0700) == 0) {
      path_ = path;
      return;
    }
    // Only a name already taken is worth another try; other errors would come back with each new
    // suffix.
    if (errno != EEXIST) break;
  }
  fail("cannot make a temporary folder under /tmp");
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

namespace {

// An authority file with one MIT-MAGIC-COOKIE-1 entry of family "wild" and
// no display number, so it serves whichever display the server picks.
void write_authority(const std::filesystem::path& path) {
  // Appends a 16-bit length, high byte first, then the bytes: the 18 characters of
  // MIT-MAGIC-COOKIE-1 are preceded by 0x00 0x12.
  const auto counted = [](std::string& out, const std::string& bytes) {
    out.push_back(static_cast<char>(bytes.size() >> 8));
    out.push_back(static_cast<char>(bytes.size() & 0xff));
    out += bytes;
  };
  std::random_device random;
  std::string cookie;
  for (int i = 0; i < 16; ++i) cookie.push_back(static_cast<char>(random() & 0xff));
  std::string entry("\xff\xff", 2);  // FamilyWild
  counted(entry, "");                // address
  counted(entry, "");                // display number
  counted(entry, "MIT-MAGIC-COOKIE-1");
  counted(entry, cookie);
  std::ofstream file(path, std::ios::binary);
  file << entry;
  if (!file.flush()) fail("cannot write " + path.string());
}

// Xlib's default handler ends the process; returning from this one lets the failed call report
// through its own result.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

constexpr auto server_start_timeout = 30s;

}  // namespace

XServer::XServer(const std::filesystem::path& folder, const std::string& screen) : authority_(folder / "Xauthority") {
  write_authority(authority_);
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) fail("pipe failed");
  ChildSetup setup;
  setup.keep_fd = ready[1];
  server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(ready[1]), "-auth", authority_.string(),
                                           "-nolisten", "tcp", "-screen", "0", screen},
                  setup);
  // With this process's write end closed, read() below sees end of file if the server dies;
  // otherwise it would wait until the timeout.
  close(ready[1]);
  std::string number;
  const auto deadline = Clock::now() + server_start_timeout;
  // The number may arrive in pieces, so only the newline marks it complete: "1" followed by "2\n"
  // is display 12, not 1.
  while (number.empty() || number.back() != '\n') {
    // Recomputed each round, so all reads together share the one 30 s limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd fd{ready[0], POLLIN, 0};
    if (left <= 0 || poll(&fd, 1, static_cast<int>(left)) <= 0) {
      close(ready[0]);
      fail("Xvfb did not report a display in time");
    }
    char buffer[16];
    const ssize_t count = read(ready[0], buffer, sizeof buffer);
    if (count <= 0) {
      close(ready[0]);
      const std::optional<int> status = server_->poll_exit();
      fail("Xvfb ended without a display (" + (status ? describe_status(*status) : std::string("still running")) + ")");
    }
    number.append(buffer, static_cast<std::size_t>(count));
  }
  close(ready[0]);
  char name[16];
  std::snprintf(name, sizeof name, ":%d", std::stoi(number));
  name_ = name;
  // Xlib looks up the cookie through this process's own environment, so this must precede
  // XOpenDisplay.
  setenv("XAUTHORITY", authority_.c_str(), 1);
  connection_.reset(XOpenDisplay(name_.c_str()));
  if (!connection_) fail("cannot connect to " + name_);
  XSetErrorHandler(ignore_x_error);
}

// The connection closes before the server stops.
XServer::~XServer() { connection_.reset(); }

std::vector<std::pair<std::string, std::string>> XServer::client_environment() const {
  return {{"DISPLAY", name_}, {"XAUTHORITY", authority_.string()}};
}

std::optional<std::vector<unsigned char>> property(Display* display, Window window, const char* name, Atom type,
                                                   long longs) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, longs, False, type, &actual, &format,
                         &count, &after, &data) != Success ||
      data == nullptr || actual == None) {
    if (data != nullptr) XFree(data);
    return std::nullopt;
  }
  // Format 32 properties come as longs.
  const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
  // count is in items, not bytes: three format 32 items take 24 bytes where long has 8.
  std::vector<unsigned char> bytes(data, data + count * unit);
  XFree(data);
  return bytes;
}

std::string window_name(Display* display, Window window) {
  // The default limit of 1024 units cuts a name off after 4096 bytes.
  const auto bytes = property(display, window, "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False));
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::optional<Window> find_window(Display* display, const std::string& title) {
  // Top-level windows are the root window's children; a window manager
  // moves them into frames of its own and lists them in _NET_CLIENT_LIST.
  const Window root_window = DefaultRootWindow(display);
  std::vector<Window> candidates;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, root_window, &root, &parent, &children, &count) != 0 && children != nullptr) {
    candidates.assign(children, children + count);
  }
  if (children != nullptr) XFree(children);
  Atom type = None;
  int format = 0;
  unsigned long listed = 0;
  unsigned long after = 0;
  unsigned char* clients = nullptr;
  if (XGetWindowProperty(display, root_window, XInternAtom(display, "_NET_CLIENT_LIST", False), 0, 4096, False,
                         XA_WINDOW, &type, &format, &listed, &after, &clients) == Success &&
      clients != nullptr && format == 32) {
    const auto* windows = reinterpret_cast<const unsigned long*>(clients);
    candidates.insert(candidates.end(), windows, windows + listed);
  }
  if (clients != nullptr) XFree(clients);
  for (const Window candidate : candidates) {
    XWindowAttributes attributes;
    // A candidate may vanish after being listed; the call then returns 0 and the search moves on.
    if (XGetWindowAttributes(display, candidate, &attributes) != 0 && attributes.map_state == IsViewable &&
        window_name(display, candidate) == title) {
      return candidate;
    }
  }
  return std::nullopt;
}

void send_wm_protocol(Display* display, Window window, const char* protocol, long stamp) {
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = window;
  message.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  message.xclient.format = 32;
  message.xclient.data.l[0] = static_cast<long>(XInternAtom(display, protocol, False));
  message.xclient.data.l[1] = stamp;
  // A ping names its window here; other protocols leave it unread.
  message.xclient.data.l[2] = static_cast<long>(window);
  // With an empty event mask the event goes to the client that created the window.
  XSendEvent(display, window, False, NoEventMask, &message);
  XFlush(display);
}

}  // namespace tesselka::real_display
