// The timed loops of a linked program, read from its disassembly (objdump, AT&T syntax).
// The program labels each loop's body "timed_loop_<K>_<unique>" and each variable that a
// set-up makes unknown to the optimiser "set_up_<name>_<unique>", on an instruction that
// names the variable's home; those labels are all this reader relies on.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct instruction {
  std::uint64_t address = 0;
  std::uint64_t end = 0;  // address of the next instruction
  std::string mnemonic;
  std::vector<std::string> operands;
  std::uint64_t jump_target = 0;  // a direct jump's target, or 0
  std::string callee;             // a direct call's symbol, without @plt

  std::string text() const;
  // A no-op filling the space before an aligned label.
  bool is_padding() const;
  // The operands that access memory (lea and nop compute or name an address only).
  std::vector<std::string> memory() const;
  std::vector<std::string> memory_read() const;
  std::vector<std::string> memory_written() const;
};

using instructions = std::vector<instruction>;

struct timed_loop {
  int number = 0;     // K of its label: loops are numbered in program order
  instructions body;  // from the loop's head, the target of its back edge, to that edge
  // The rest of the trial around it, within the trial loop: from the trial loop's head
  // to the loop's head, and from the loop's back edge to the trial loop's back edge.
  instructions before, after;

  std::uint64_t start() const { return body.front().address; }
  std::uint64_t end() const { return body.back().end; }
  std::vector<std::string> calls() const;
  std::string listing() const;
};

class disassembly {
 public:
  explicit disassembly(const std::string& executable);

  // Every timed loop, in program order.
  const std::vector<timed_loop>& loops() const { return loops_; }
  // The home (memory operand) of each variable that a set-up names, by its name.
  const std::map<std::string, std::string>& homes() const { return homes_; }
  // The instructions of a function, by its name, with or without its parameters.
  instructions function(const std::string& symbol) const;

 private:
  size_t index_of(std::uint64_t address) const;
  // The loop that closes first after position from and jumps back to at or before head.
  size_t back_edge(size_t from, std::uint64_t head) const;

  instructions code_;
  std::map<std::string, std::uint64_t> symbols_;
  std::vector<timed_loop> loops_;
  std::map<std::string, std::string> homes_;
};
