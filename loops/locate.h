// The code of an unstripped program read whole, and its timed loops found by their
// labels: "timed_loop_<K>_<unique>" at the start of each loop's body, K counting the
// loops in program order, and "set_up_<name>_<unique>" on an instruction that names a
// variable's home. The section of loop_section.h is written from this; the tests read the
// programs' code through it too.
#pragma once

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "elf_image.h"
#include "instruction.h"
#include "loop_section.h"

namespace machine_code {

// Why the labels do not place a row's loop one way: an optimiser copied it, or no jump
// closes it or its trial. The row is kept, with this as why (loop_location::unplaced).
struct unlocatable_loops : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class program_code {
 public:
  explicit program_code(const elf_image& program);

  const instructions& code() const { return code_; }
  // The timed loops, in program order, with each row's text from the program's records;
  // one that cannot be placed has no code and says why.
  const std::vector<timed_loop>& loops() const { return loops_; }
  // The homes (memory operands) of each variable that a set-up names, by its name: one,
  // unless the optimiser moved it between set-ups. An address relative to the instruction
  // is given as the address it names.
  const std::map<std::string, std::set<std::string>>& homes() const { return homes_; }
  // The instructions of a function, by its name, with or without its parameters.
  instructions function(const std::string& name) const;

 private:
  size_t index_of(std::uint64_t address) const;
  // Places the loop labelled at label, or throws unlocatable_loops saying why it cannot.
  void place(timed_loop& loop, std::uint64_t label, const std::set<std::uint64_t>& loop_labels) const;
  // The first jump at or after position from back to head or before it.
  size_t back_edge(size_t from, std::uint64_t head) const;

  instructions code_;
  std::map<std::uint64_t, std::string> functions_;  // by address
  std::vector<timed_loop> loops_;
  std::map<std::string, std::set<std::string>> homes_;
};

}  // namespace machine_code
