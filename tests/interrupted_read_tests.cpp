// A read that a signal interrupts, on a file system that really waits: a
// FUSE file system served by a thread of this process, whose first read of
// the file waits until the kernel passes on an interrupt and then fails
// with EINTR, as a network file system's read does when a signal arrives
// while it waits for its server.

#define FUSE_USE_VERSION 34

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <fuse_lowlevel.h>
#include <pthread.h>
#include <sys/stat.h>

#include <QFile>

#include "files/data_file.hpp"
#include "files/failure.hpp"
#include "support/color.hpp"
#include "support/fuse_folder.hpp"

namespace tesselka {
namespace {

using testing::FuseFolder;

constexpr fuse_ino_t file_inode = 2;
constexpr const char* file_name = "picture.json";

// A folder holding one read-only file, `picture.json`, while the object
// lives. The first read of the file is answered only when it is
// interrupted, with EINTR; every later read gets the bytes.
class FileWithInterruptedFirstRead {
 public:
  explicit FileWithInterruptedFirstRead(std::string bytes) : bytes_(std::move(bytes)) {}
  FileWithInterruptedFirstRead(const FileWithInterruptedFirstRead&) = delete;
  FileWithInterruptedFirstRead& operator=(const FileWithInterruptedFirstRead&) = delete;

  bool is_valid() const { return folder_.is_valid(); }
  QString path() const { return folder_.file_path(QString::fromLatin1(file_name)); }
  // Whether the first read has come and waits for an interrupt.
  bool first_read_waits() const { return first_read_waits_; }
  bool first_read_interrupted() const { return first_read_interrupted_; }
  int reads() const { return reads_; }

 private:
  static fuse_lowlevel_ops operations() {
    fuse_lowlevel_ops operations{};
    operations.lookup = lookup;
    operations.getattr = getattr;
    operations.open = open;
    operations.read = read;
    return operations;
  }
  static FileWithInterruptedFirstRead& self(fuse_req_t request) {
    return *static_cast<FileWithInterruptedFirstRead*>(fuse_req_userdata(request));
  }

  struct stat status(fuse_ino_t inode) const {
    struct stat status {};
    status.st_ino = inode;
    if (inode == FUSE_ROOT_ID) {
      status.st_mode = S_IFDIR | 0755;
      status.st_nlink = 2;
    } else {
      status.st_mode = S_IFREG | 0444;
      status.st_nlink = 1;
      status.st_size = static_cast<off_t>(bytes_.size());
    }
    return status;
  }

  static void lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
    if (parent != FUSE_ROOT_ID || std::string(name) != file_name) {
      fuse_reply_err(request, ENOENT);
      return;
    }
    fuse_entry_param entry{};
    entry.ino = file_inode;
    entry.attr = self(request).status(file_inode);
    fuse_reply_entry(request, &entry);
  }
  static void getattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
    const struct stat status = self(request).status(inode);
    fuse_reply_attr(request, &status, 0);
  }
  static void open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
    if (inode != file_inode) {
      fuse_reply_err(request, EISDIR);
      return;
    }
    // Every read reaches this file system; none is served from a cache.
    file->direct_io = 1;
    fuse_reply_open(request, file);
  }
  static void read(fuse_req_t request, fuse_ino_t, std::size_t size, off_t offset, fuse_file_info*) {
    FileWithInterruptedFirstRead& file = self(request);
    if (file.reads_++ == 0) {
      // Answered from the loop when the kernel passes on the interrupt.
      fuse_req_interrupt_func(request, interrupted, &file);
      file.first_read_waits_ = true;
      return;
    }
    const auto start = std::min(static_cast<std::size_t>(offset), file.bytes_.size());
    fuse_reply_buf(request, file.bytes_.data() + start, std::min(size, file.bytes_.size() - start));
  }
  static void interrupted(fuse_req_t request, void* data) {
    static_cast<FileWithInterruptedFirstRead*>(data)->first_read_interrupted_ = true;
    fuse_reply_err(request, EINTR);
  }

  std::string bytes_;
  std::atomic<bool> first_read_waits_ = false;
  std::atomic<bool> first_read_interrupted_ = false;
  std::atomic<int> reads_ = 0;
  // Last: it serves requests from the moment it is made until it goes.
  FuseFolder folder_{operations(), this, "tesselka-interrupted-read"};
};

extern "C" void on_signal(int) {}

// While it lives, SIGUSR1 runs a handler that does nothing, installed
// without SA_RESTART: a system call it interrupts fails with EINTR.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &old_);
  }
  ~InterruptingSignal() { sigaction(SIGUSR1, &old_, nullptr); }
  InterruptingSignal(const InterruptingSignal&) = delete;
  InterruptingSignal& operator=(const InterruptingSignal&) = delete;

 private:
  struct sigaction old_ {};
};

// A read of the data file that a signal interrupts is tried again: the file
// loads as if nothing had happened.
TEST(InterruptedReadTest, ALoadWhoseReadASignalInterruptsReadsTheFileAgain) {
  const std::string text = R"([2, 1, [["#123456", 0]], "#abcdef"])";
  FileWithInterruptedFirstRead file(text);
  if (!file.is_valid()) GTEST_SKIP() << "this process cannot mount a FUSE file system";
  const InterruptingSignal signal;

  // Sends the signal to this thread once its read waits.
  const pthread_t loading = pthread_self();
  std::atomic<bool> loaded = false;
  std::thread interrupter([&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!file.first_read_waits() && !loaded && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The read waits in the kernel until the signal comes, however late.
    if (file.first_read_waits()) pthread_kill(loading, SIGUSR1);
  });
  std::string message;
  Document loaded_document;
  try {
    loaded_document = load_data_file(file.path());
  } catch (const Failure& failure) {
    message = failure.what();
  }
  loaded = true;
  interrupter.join();

  EXPECT_TRUE(file.first_read_interrupted());
  EXPECT_EQ(message, "");
  EXPECT_EQ(file.reads(), 2);
  EXPECT_EQ(data_file_text(loaded_document), text);
}

}  // namespace
}  // namespace tesselka
