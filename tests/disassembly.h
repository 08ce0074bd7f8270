// The programs' code as the tests read it: through the machine-code reader of loops/, the
// one that opcost-compare shows it with. Each program's timed loops are those its loop
// section names; the labels of the unstripped program give the variables' homes and the
// functions.
#pragma once

#include <string>
#include <vector>

#include "elf_image.h"
#include "locate.h"
#include "loop_section.h"

using machine_code::instruction;
using machine_code::instructions;
using machine_code::timed_loop;

class disassembly {
 public:
  explicit disassembly(const std::string& executable)
      : disassembly(machine_code::elf_image(executable)) {}

  // Every timed loop, in the program's order, as its section places it.
  const std::vector<timed_loop>& loops() const { return loops_; }
  const std::map<std::string, std::set<std::string>>& homes() const { return code_.homes(); }
  instructions function(const std::string& name) const { return code_.function(name); }
  // The loops as the labels place them, which the section must repeat.
  const std::vector<timed_loop>& labelled_loops() const { return code_.loops(); }

 private:
  explicit disassembly(const machine_code::elf_image& image)
      : code_(image), loops_(machine_code::read_loops(image)) {}
  machine_code::program_code code_;
  std::vector<timed_loop> loops_;
};
