#pragma once

class QApplication;

namespace tesselka {

// Gives every window the program's icon, makes the application Japanese
// whatever the locale and keeps it from storing anything between runs:
// loads Qt's own Japanese texts (dialog buttons and the like) and sends Qt's
// own settings (the file dialog's history and view, the colour chooser's
// custom colours) nowhere. Where the desktop's font has Latin letters all of
// one width, uses Noto Sans CJK JP instead. False when the translations are
// not installed.
bool prepare_application(QApplication& app);

// Runs the editor until it is quit or its window is closed; returns the exit
// status. Of the command line only the program name is used: Qt sees no
// options, so none can change the program.
int main_loop(const char* program_name);

}  // namespace tesselka
