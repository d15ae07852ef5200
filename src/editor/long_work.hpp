#pragma once

#include <chrono>
#include <functional>

#include <QString>

#include "files/progress.hpp"

class QWidget;

namespace tesselka {

// Runs a load, save or export on a worker thread while the event loop goes
// on serving the program's windows, so the main window keeps repainting
// whatever is uncovered, and returns when the work has ended.
//
// A worker, rather than work on the event loop's thread handing the loop
// its events between pieces: the reader's parse and the encoders run in
// pieces that are not ours to cut (the parser indexes the whole text in one
// call), and an event loop run from inside the work would let every handler
// of the editor run in the middle of a command. Here the worker only reads
// the picture the window shows (a save or an export) or builds a new one
// that the command takes over after it is whole and checked (a load);
// nothing else runs meanwhile, since all input to the program's windows
// except the progress window is held back from the start.
//
// The progress window ("progress_dialog"), a dialog of `window`, titled
// `title` (the command and the file), appears once the work has lasted
// about half a second, so short work never shows it. It shows the bytes or
// rows done and a "中止" button; 中止, Escape, or closing it asks the work to
// stop. So does quitting the program (the menu, a quit signal, closing the
// main window): the event loop then ends, and run() asks the work to stop,
// waits for it and returns. Until then no input reaches any other window of
// the program, save Escape, which stops the work there too.
//
// Throws what `work` threw, on this thread; Stopped when the work was asked
// to stop, even if it had ended by then (a load's picture is then dropped),
// unless the work had committed its result first (Progress::commit(): a
// save that replaced the old file), when a stop comes too late.
void run_long_work(QWidget* window, const QString& title, const std::function<void(Progress&)>& work);

// Makes every piece of long work last at least `per_piece` longer, so that a
// test can act while small work is still running; zero, the default, for
// none. The process's one setting: a test sets it around the command it
// checks and clears it again.
void pace_long_work_for_tests(std::chrono::milliseconds per_piece);

}  // namespace tesselka
