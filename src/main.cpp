/*
 * Hands the program's name to main_loop, whose result becomes the exit status.
 */
#include "editor/main_loop.hpp"

int main(int, char** argv) { return tesselka::main_loop(argv[0]); }
