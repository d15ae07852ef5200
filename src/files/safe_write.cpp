#include "files/safe_write.hpp"

#include <QFileInfo>
#include <QIODevice>
#include <QSaveFile>

#include "files/failure.hpp"

namespace tesselka {

std::string failure_prefix(std::string_view verb, std::string_view path) {
  return "cannot " + std::string(verb) + " '" + std::string(path) + "': ";
}

std::string failure_prefix(std::string_view verb, const QString& path) {
  return failure_prefix(verb, std::string_view(path.toStdString()));
}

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

void write_safely(const QString& path, std::string_view verb, const std::function<bool(QIODevice&)>& write) {
  // QFileInfo follows symbolic links, so a link to a device is refused too.
  const QFileInfo target(path);
  if (target.exists() && !target.isFile()) {
    throw Failure(failure_prefix(verb, path) + (target.isDir() ? "it is a folder" : "it is not a regular file"));
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) throw Failure(failure_prefix(verb, path) + file.errorString().toStdString());
  if (!write(file)) {
    const QString reason = file.errorString();
    file.cancelWriting();
    throw Failure(failure_prefix(verb, path) + reason.toStdString());
  }
  // Until commit() succeeds the target is untouched; on failure the
  // temporary file is removed.
  if (!file.commit()) throw Failure(failure_prefix(verb, path) + file.errorString().toStdString());
}

}  // namespace tesselka
