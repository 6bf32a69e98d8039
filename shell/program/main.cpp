// Vornak 2: Ondrith. Usage: vornak2-ondrith [ROM file]
#include "shell/program/program.h"

int main(int argc, char** argv) { return zovi::shell::run_program(argc, argv); }
