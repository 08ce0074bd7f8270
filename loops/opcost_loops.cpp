// opcost-loops PROGRAM [OBJCOPY]: records in an unstripped program of opcost where its
// timed loops are (see loop_section.h), so that the program, stripped or not, can show
// its machine code row by row.
#include <cstdio>
#include <exception>

#include "loop_section.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: opcost-loops PROGRAM [OBJCOPY]\n");
    return 2;
  }
  try {
    machine_code::record_loops(argv[1], argc == 3 ? argv[2] : "objcopy");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "opcost-loops: %s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
