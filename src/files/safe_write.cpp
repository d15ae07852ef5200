#include "files/safe_write.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <QFileDevice>
#include <QIODevice>
#include <QSaveFile>

#include "files/failure.hpp"
#include "files/regular_file.hpp"

namespace tesselka {

bool write_all(QIODevice& device, std::string_view bytes) {
  const char* data = bytes.data();
  auto left = static_cast<qint64>(bytes.size());
  while (left > 0) {
    const qint64 written = device.write(data, left);
    if (written <= 0) return false;
    data += written;
    left -= written;
  }
  // The disk starts on what the file holds so far, so the sync before the
  // file replaces the old one finds less left to write: on a large file it
  // would otherwise wait for all of it at the end, where a stop cannot take
  // effect. Only a start: the sync still checks that it all arrived.
  if (auto* file = qobject_cast<QFileDevice*>(&device); file != nullptr && file->handle() >= 0) {
    sync_file_range(file->handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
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
  const auto give_up = [&](const SystemError& why) {
    file.cancelWriting();
    throw Failure(operation, path, reason::System{why});
  };
  if (!write(file)) {
    // Asked to stop: the temporary file goes, and the old file stays.
    if (progress != nullptr && progress->stop_requested()) {
      file.cancelWriting();
      throw Stopped();
    }
    give_up(SystemError::from_text(file.errorString()));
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
