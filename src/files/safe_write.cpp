#include "files/safe_write.hpp"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <QFileDevice>
#include <QIODevice>
#include <QSaveFile>

#include "files/failure.hpp"
#include "files/regular_file.hpp"

namespace tesselka {

namespace {

// The disk is asked to start writing a file a piece of this size at a time,
constexpr qint64 writeback_piece_bytes = 4 * 1024 * 1024;
// and to have it all stored (its own cache included) each time this much
// more is written.
constexpr qint64 stored_piece_bytes = 16 * 1024 * 1024;

// Syncs a file, on a thread of its own, each time it is asked to: the
// writer goes on meanwhile.
class Syncer {
 public:
  explicit Syncer(int handle) : handle_(handle) {}
  ~Syncer() { finish(); }
  Syncer(const Syncer&) = delete;
  Syncer& operator=(const Syncer&) = delete;

  // Asks for a sync of what the file holds now, once the sync asked for
  // before has ended. False when a sync failed.
  bool request() {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        // No thread to be had: the sync runs here, and the writer waits.
        note(sync());
        return failure_ == 0;
      }
    }
    changed_.wait(lock, [this] { return !pending_; });
    if (failure_ != 0) return false;
    pending_ = true;
    changed_.notify_all();
    return true;
  }
  // Waits for the sync under way, if any, and ends the thread. False when a
  // sync failed.
  bool finish() {
    {
      const std::lock_guard lock(mutex_);
      ending_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    return failure_ == 0;
  }
  // The errno value of the sync that failed, or zero.
  int failure() const {
    const std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return pending_ || ending_; });
      if (!pending_) return;
      lock.unlock();
      const int error = sync();
      lock.lock();
      note(error);
      pending_ = false;
      changed_.notify_all();
    }
  }
  // The errno value of a failed sync, or zero.
  int sync() const { return ::fdatasync(handle_) == 0 ? 0 : errno; }
  // EINVAL and EROFS: this file cannot be synced at all.
  void note(int error) {
    if (error != 0 && error != EINVAL && error != EROFS) failure_ = error;
  }

  const int handle_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool pending_ = false;
  bool ending_ = false;
  int failure_ = 0;
  std::thread thread_;
};

// Writes to `file`, and keeps the disk close behind: the disk starts on
// each piece of writeback_piece_bytes as soon as it is written, and after
// each stored_piece_bytes the file is synced, on a thread of its own, while
// the writer goes on. Without it, the page cache (and a virtual disk's
// cache) would take a large file at once, and the sync before the new file
// replaces the old one would wait a second or more for all of it, at a
// point where a stop can no longer take effect. Now at most about two
// stored pieces wait then. The writer waits only when a sync is due while
// the one before still runs: between its pieces, where a stop takes
// effect.
//
// Syncs whose errors this device takes make the write fail with them, since
// the final sync no longer sees them; finish() reports those of the last.
class WritebackFile final : public QIODevice {
 public:
  explicit WritebackFile(QFileDevice& file) : file_(file), syncer_(file.handle()) {
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
  }

  // Waits for the sync under way; false when one failed.
  bool finish() {
    if (syncer_.finish()) return true;
    failure_ = syncer_.failure();
    return false;
  }
  // The errno value of a failed sync, or zero.
  int failure() const { return failure_; }

 protected:
  qint64 readData(char* /*data*/, qint64 /*size*/) override { return -1; }
  qint64 writeData(const char* data, qint64 size) override {
    const qint64 written = file_.write(data, size);
    if (written < 0) {
      setErrorString(file_.errorString());
      return -1;
    }
    written_ += written;
    if (!keep_up()) return -1;
    return written;
  }

 private:
  bool keep_up() {
    if (written_ - started_ < writeback_piece_bytes) return true;
    // A file that cannot be written back by pieces (EINVAL, ESPIPE) is
    // still synced by pieces.
    sync_file_range(file_.handle(), started_, written_ - started_, SYNC_FILE_RANGE_WRITE);
    started_ = written_;
    if (started_ - stored_ < stored_piece_bytes) return true;
    stored_ = started_;
    if (syncer_.request()) return true;
    failure_ = syncer_.failure();
    setErrorString(qt_error_string(failure_));
    return false;
  }

  QFileDevice& file_;
  Syncer syncer_;
  int failure_ = 0;
  off64_t written_ = 0;
  // The disk was asked to start writing up to here, and to store up to here.
  off64_t started_ = 0;
  off64_t stored_ = 0;
};

}  // namespace

bool write_all(QIODevice& device, std::string_view bytes) {
  const char* data = bytes.data();
  auto left = static_cast<qint64>(bytes.size());
  while (left > 0) {
    const qint64 written = device.write(data, left);
    if (written <= 0) return false;
    data += written;
    left -= written;
  }
  return true;
}

void write_safely(const QString& path, Operation operation, const std::function<bool(QIODevice&)>& write,
                  Progress* progress) {
  const auto fail = [&](const QString& why) {
    throw Failure(operation, path, reason::System{SystemError::from_text(why)});
  };
  // A pipe, a device or a folder is refused without being opened. Should the
  // name come to name one after this check, nothing blocks either: QSaveFile
  // writes a new file beside it and renames that over the name, never opening
  // the target itself.
  refuse_irregular_target(path, operation);
  QSaveFile file(path);
  // Unbuffered: every write reaches the file at once, so a disk that is full
  // fails the write that meets it. With Qt's own buffer the last piece would
  // only go out inside commit(), whose failure Qt 6.4 ignores: it renames the
  // cut-off temporary file over the old one and returns true.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) fail(file.errorString());
  WritebackFile paced(file);
  const auto give_up = [&](const SystemError& why) {
    paced.finish();
    file.cancelWriting();
    throw Failure(operation, path, reason::System{why});
  };
  const bool written = write(paced);
  // No sync runs any more from here.
  const bool stored = paced.finish();
  if (!written || !stored) {
    // Asked to stop: the temporary file goes, and the old file stays.
    if (progress != nullptr && progress->stop_requested()) {
      file.cancelWriting();
      throw Stopped();
    }
    give_up(paced.failure() != 0 ? SystemError::from_number(paced.failure())
                                 : SystemError::from_text(file.errorString()));
  }
  if (!file.flush()) give_up(SystemError::from_text(file.errorString()));
  // A file system that takes the bytes now and finds no room for them later
  // (delayed allocation, network and quota-checked file systems) says so
  // when the file is synced; commit() would ignore it and replace the old
  // file all the same. EINVAL and EROFS: this file cannot be synced at all.
  if (::fdatasync(file.handle()) != 0 && errno != EINVAL && errno != EROFS) {
    give_up(SystemError::from_number(errno));
  }
  // Asked to stop while the file was synced: the old file stays all the
  // same. From here on the work is done, and a stop comes too late.
  if (progress != nullptr && !progress->commit()) {
    file.cancelWriting();
    throw Stopped();
  }
  // Until commit() succeeds the target is untouched; on failure the
  // temporary file is removed.
  if (!file.commit()) fail(file.errorString());
}

}  // namespace tesselka
