// opcost-loops PROGRAM [OBJCOPY]: records in an unstripped program of opcost where its
// timed loops are (see loop_section.h), so that the program, stripped or not, can show
// its machine code row by row. Where the labels do not place the loops one way, it warns
// and leaves the program without the section.
#include <cstdio>
#include <exception>

#include "locate.h"
#include "loop_section.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: opcost-loops PROGRAM [OBJCOPY]\n");
    return 2;
  }
  try {
    machine_code::record_loops(argv[1], argc == 3 ? argv[2] : "objcopy");
  } catch (const machine_code::unlocatable_loops& e) {
    // Such a program still runs and compares; it only cannot show its code.
    std::fprintf(stderr, "opcost-loops: warning: %s: %s; it will not say where its loops are\n", argv[1], e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "opcost-loops: %s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
