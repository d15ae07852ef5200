#pragma once

class QCoreApplication;

namespace tesselka {

// Loads Qt's own Japanese texts (dialog buttons and the like) whatever the
// locale; false when they are not installed.
bool load_japanese_translations(QCoreApplication& app);

// Runs the editor until it is quit or its window is closed; returns the exit
// status. Of the command line only the program name is used: Qt sees no
// options, so none can change the program.
int main_loop(const char* program_name);

}  // namespace tesselka
