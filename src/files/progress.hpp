#pragma once

#include <cstdint>
#include <exception>

namespace tesselka {

// What the work counts its pieces in.
enum class ProgressUnit { bytes, rows };

// How far a long load, save or export has got, and whether it is to stop.
// The code doing the work calls advance() between pieces, from whichever
// thread it runs on; whoever shows the progress implements it (the editor's
// progress window). A piece lasts a few milliseconds at most, so a stop
// takes effect at once.
class Progress {
 public:
  virtual ~Progress() = default;

  // `done` of `total` units of the current stage are done. Returns false
  // when the work is to stop, and keeps returning false from then on.
  virtual bool advance(std::uint64_t done, std::uint64_t total, ProgressUnit unit) = 0;
  // Whether the work was asked to stop.
  virtual bool stop_requested() const = 0;
  // The work is about to make its result final (its file replaces the old
  // one): true when it may, false when it is to stop instead. Where the one
  // who asks to stop can be another thread, true must also mean that a stop
  // asked for from then on is refused, so that work that replaced a file is
  // never taken for work that stopped and changed nothing.
  virtual bool commit() { return !stop_requested(); }
};

// Tells `progress`, if any, that `done` of `total` are done; false when the
// work is to stop.
inline bool advance(Progress* progress, std::uint64_t done, std::uint64_t total, ProgressUnit unit) {
  return progress == nullptr || progress->advance(done, total, unit);
}

// Thrown by a load, save or export that stopped because its Progress asked
// it to: nothing changed, no file was replaced and none is left behind. Not
// a failure: there is nothing to tell the person.
class Stopped final : public std::exception {
 public:
  const char* what() const noexcept override { return "stopped"; }
};

}  // namespace tesselka
