// The editor as the program starts it, with the start-up probe linked in.

#include "editor/main_loop.hpp"

int main(int, char** argv) { return tesselka::main_loop(argv[0]); }
