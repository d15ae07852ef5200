#include "files/safe_write.hpp"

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
  if (!file.open(QIODevice::WriteOnly)) fail(file.errorString());
  if (!write(file)) {
    const QString why = file.errorString();
    file.cancelWriting();
    if (progress != nullptr && progress->stop_requested()) throw Stopped();
    fail(why);
  }
  // Until commit() succeeds the target is untouched; on failure the
  // temporary file is removed.
  if (!file.commit()) fail(file.errorString());
}

}  // namespace tesselka
