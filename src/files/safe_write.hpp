#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <QString>

#include "files/failure.hpp"
#include "files/progress.hpp"

class QIODevice;

namespace tesselka {

// Writes a file so that the old one stays whole until the new one is
// complete: `write` fills a temporary file beside the target, which then
// replaces it in one step. A target that exists but is not a regular file (a
// folder, a pipe, a socket, a device, a loop of links) is refused before
// anything is written, as refuse_irregular_target() says; nothing blocks.
//
// `write` writes to a device that passes everything on to the temporary
// file and has the disk write it out as it goes, a few megabytes behind, so
// that the checked sync before the replacement finds little left to wait
// for: a stop asked for during a large save takes effect at once.
//
// `operation` is what messages say failed. `write` returns
// false, or throws Failure, when it cannot write everything; nothing is then
// replaced and a Failure naming the file is thrown. When `write` returns
// false because `progress` asked to stop, the temporary file is removed and
// Stopped is thrown instead.
void write_safely(const QString& path, Operation operation, const std::function<bool(QIODevice&)>& write,
                  Progress* progress = nullptr);

// Writes all of `bytes` to `device`; false when it cannot. A write that comes
// back short (a disk that fills up halfway) is tried again for the rest, so
// the device's error string then names the reason, such as "No space left on
// device".
bool write_all(QIODevice& device, std::string_view bytes);

}  // namespace tesselka
