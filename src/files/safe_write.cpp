#include "files/safe_write.hpp"

#include <QFileInfo>
#include <QSaveFile>

#include "files/failure.hpp"

namespace tesselka {

std::string failure_prefix(std::string_view verb, std::string_view path) {
  return "cannot " + std::string(verb) + " '" + std::string(path) + "': ";
}

std::string failure_prefix(std::string_view verb, const QString& path) {
  return failure_prefix(verb, std::string_view(path.toStdString()));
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
