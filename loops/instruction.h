// Machine code read with Capstone, in the syntax its processor's row names (AT&T for x86),
// with what each instruction reads and writes in memory. Capstone 4 reports some stores and
// every address computation as reads; the processor's code corrects those by the
// instruction's kind, and the tests hold the result against known loops.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>


namespace machine_code {

struct memory_operand {
  std::string text;  // as printed: -0x14(%ebp), (%eax,%edx,4), 0x804c01c
  bool read = false, write = false;
  std::int64_t displacement = 0;
  std::string base;   // its base register, "" for none: rip, ebx, ebp...
  std::string index;  // its index register, "" for none, and the index's scale
  int scale = 1;
  int operand = -1;  // its position among the instruction's operands; -1 where not known
  // The address it names where that is one place wherever the instruction lies: relative
  // to the instruction's own address, which its text leaves to the reader.
  std::optional<std::uint64_t> place;
};

struct processor;

struct instruction {
  const processor* cpu = nullptr;  // whose code it is
  std::uint64_t address = 0;
  std::uint64_t end = 0;  // the address of the next instruction
  std::vector<std::uint8_t> bytes;
  std::string mnemonic;                 // AT&T, with its size suffix: addl, movss, calll
  std::vector<std::string> operands;    // AT&T order, source first
  std::vector<bool> register_operands;  // per operand, whether it is a register
  // The operands in memory, and those of lea and the no-ops, which only name an address.
  std::vector<memory_operand> memory;
  std::optional<std::uint64_t> target;  // a direct jump's or call's destination
  bool jump = false, call = false, ret = false;
  bool conditional = false;  // a jump that may instead go on to the next instruction
  // What the stack operations read and write besides their operands: a push, a call.
  int stack_reads = 0, stack_writes = 0;
  std::string callee;  // a direct call's function, where a name is known
  // Whether that function lies in a shared library, not in the program itself, and which,
  // where the program's link names it ("libc.so.6").
  bool callee_shared = false;
  std::string callee_library;

  std::string text() const;  // "addl $1,-0x10(%ebp)"
  // A no-op filling the space before an aligned label.
  bool is_padding() const;
  std::vector<std::string> memory_accessed() const;  // read, written or both
  std::vector<std::string> memory_read() const;
  std::vector<std::string> memory_written() const;
};

using instructions = std::vector<instruction>;

// Decodes the code at address up to its end; stops at the first byte sequence that is no
// instruction, so the result may cover less than the bytes given.
instructions decode(const processor& cpu, const std::vector<std::uint8_t>& code, std::uint64_t address);

// The same instructions, whatever their addresses: mnemonics, operands and calls equal,
// jumps equal relative to the code's start.
bool same_code(const instructions& a, const instructions& b);

// An address as the loop section and the messages write it: 0x4609.
std::string hex(std::uint64_t value);

}  // namespace machine_code
