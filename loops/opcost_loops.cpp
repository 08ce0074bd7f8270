// opcost-loops PROGRAM [OBJCOPY]: records in an unstripped program of opcost where its
// timed loops are (see loop_section.h), so that the program, stripped or not, can show
// its machine code row by row. Where the labels do not place a row's loop one way, it
// warns, and the section says why.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>
#include <exception>

#include "loop_section.h"

namespace {

// The build runs its tools itself: a plain wait for objcopy, which it runs as it runs
// the compiler.
std::string run(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return "could not be run";
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? "" : "exited with status " + std::to_string(WEXITSTATUS(status));
  return "was killed by signal " + std::to_string(WTERMSIG(status));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: opcost-loops PROGRAM [OBJCOPY]\n");
    return 2;
  }
  try {
    // Such a row still runs and compares; it only cannot show its code.
    for (const auto& loop : machine_code::record_loops(argv[1], argc == 3 ? argv[2] : "objcopy", run))
      if (!loop.unplaced.empty())
        std::fprintf(stderr, "opcost-loops: warning: %s: the loop of row %d cannot be read: %s\n", argv[1], loop.row,
                     loop.unplaced.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "opcost-loops: %s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
