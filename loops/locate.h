// The code of an unstripped program read whole, and its timed loops found by their
// labels: "timed_loop_<K>_<unique>" at the start of each loop's body, K counting the
// loops in program order, and "set_up_<name>_<unique>" on an instruction that names a
// variable's home. The section of loop_section.h is written from this; the tests read the
// programs' code through it too.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "elf_image.h"
#include "instruction.h"
#include "loop_section.h"

namespace machine_code {

// The labels do not place the loops one way: an optimiser copied a loop (clang's does),
// or a loop has no jump back.
struct unlocatable_loops : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class program_code {
 public:
  explicit program_code(const elf_image& program);

  const instructions& code() const { return code_; }
  // The timed loops, in program order, with each row's text from the program's records.
  const std::vector<timed_loop>& loops() const { return loops_; }
  // The home (memory operand) of each variable that a set-up names, by its name.
  const std::map<std::string, std::string>& homes() const { return homes_; }
  // The instructions of a function, by its name, with or without its parameters.
  instructions function(const std::string& name) const;

 private:
  size_t index_of(std::uint64_t address) const;
  // The first jump at or after position from back to head or before it.
  size_t back_edge(size_t from, std::uint64_t head) const;

  instructions code_;
  std::map<std::uint64_t, std::string> functions_;  // by address
  std::vector<timed_loop> loops_;
  std::map<std::string, std::string> homes_;
};

}  // namespace machine_code
