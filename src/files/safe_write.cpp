#include "files/safe_write.hpp"

#include <QFileInfo>
#include <QIODevice>
#include <QSaveFile>

#include "files/failure.hpp"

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
  return true;
}

void write_safely(const QString& path, Operation operation, const std::function<bool(QIODevice&)>& write) {
  const auto fail = [&](const QString& why) {
    throw Failure(operation, path, reason::System{SystemError::from_text(why)});
  };
  // QFileInfo follows symbolic links, so a link to a device is refused too.
  const QFileInfo target(path);
  if (target.exists() && !target.isFile()) {
    if (target.isDir()) throw Failure(operation, path, reason::IsFolder{});
    throw Failure(operation, path, reason::NotRegularFile{});
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) fail(file.errorString());
  if (!write(file)) {
    const QString why = file.errorString();
    file.cancelWriting();
    fail(why);
  }
  // Until commit() succeeds the target is untouched; on failure the
  // temporary file is removed.
  if (!file.commit()) fail(file.errorString());
}

}  // namespace tesselka
