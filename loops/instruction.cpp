/*
 * Turns machine code into instruction records with Capstone, and prints, filters and compares
 * those records. decode fills in what is common to all processors, then hands each record to the
 * processor's describe, which completes it from Capstone's details. The memory queries and
 * same_code work on the finished records and need no Capstone handle.
 */
#include "instruction.h"

#include <capstone/capstone.h>

#include <cstdio>
#include <stdexcept>

#include "processor.h"

namespace machine_code {

namespace {

// Operands are separated by commas outside parentheses, brackets and braces. Within
// parentheses (x86's addresses) spaces are dropped; within brackets (AArch64's, as llvm-mca
// reads them: [x24, w0, sxtw #2]) they stay.
std::vector<std::string> split_operands(const std::string& text) {
  std::vector<std::string> operands;
  std::string current;
  int depth = 0, parentheses = 0;
  for (char c : text) {
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    if (c == '(') ++parentheses;
    if (c == ')') --parentheses;
    // Only a comma at depth 0 ends an operand, so "$1, -0x10(%ebp, %eax, 4)" gives "$1" and
    // "-0x10(%ebp,%eax,4)".
    if (c == ',' && depth == 0) {
      operands.push_back(current);
      current.clear();
    } else if (c != ' ' || parentheses == 0) {
      current += c;
    }
  }
  for (auto& operand : operands)
    while (!operand.empty() && operand.front() == ' ') operand.erase(0, 1);
  // No comma follows the last operand, so it is added here. Empty text gives no operands rather
  // than one empty one.
  if (!current.empty()) {
    while (!current.empty() && current.front() == ' ') current.erase(0, 1);
    operands.push_back(current);
  }
  return operands;
}

// Owns a Capstone handle for the length of one decode. If the constructor throws, the destructor
// does not run, and no handle was opened by then.
struct capstone {
  csh handle = 0;
  explicit capstone(const processor& cpu) {
    if (cpu.code == nullptr) throw std::runtime_error(std::string("this reader has no code for ") + cpu.name);
    if (cs_open(cpu.capstone_arch, cpu.capstone_mode, &handle) != CS_ERR_OK)
      throw std::runtime_error(std::string("Capstone cannot decode code for ") + cpu.name);
    if (cpu.capstone_syntax != CS_OPT_SYNTAX_DEFAULT) cs_option(handle, CS_OPT_SYNTAX, cpu.capstone_syntax);
    // Without this option Capstone fills in no details, and decode dereferences them for every
    // instruction.
    cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
  }
  ~capstone() { cs_close(&handle); }
};

template <class Keep>
std::vector<std::string> operand_texts(const std::vector<memory_operand>& memory, Keep keep) {
  std::vector<std::string> found;
  for (const auto& m : memory)
    if (keep(m)) found.push_back(m.text);
  return found;
}

}  // namespace

std::string hex(std::uint64_t value) {
  // The longest result is 19 characters: "0x", 16 digits and the terminating zero.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string instruction::text() const {
  std::string line = mnemonic;
  for (size_t k = 0; k < operands.size(); ++k) line += (k == 0 ? " " : ",") + operands[k];
  return line;
}

// Needs cpu to be set, as decode does; a default-constructed instruction has none.
bool instruction::is_padding() const { return cpu->code->is_padding(*this); }

std::vector<std::string> instruction::memory_accessed() const {
  // An operand that only names an address, as lea's does, has neither flag set and is left out.
  return operand_texts(memory, [](const memory_operand& m) { return m.read || m.write; });
}

std::vector<std::string> instruction::memory_read() const {
  return operand_texts(memory, [](const memory_operand& m) { return m.read; });
}

std::vector<std::string> instruction::memory_written() const {
  return operand_texts(memory, [](const memory_operand& m) { return m.write; });
}

instructions decode(const processor& cpu, const std::vector<std::uint8_t>& code, std::uint64_t address) {
  capstone cs(cpu);
  cs_insn* decoded = nullptr;
  // The count of 0 sets no limit, so decoding runs until the bytes end or fail to decode.
  size_t count = cs_disasm(cs.handle, code.data(), code.size(), address, 0, &decoded);
  // Frees Capstone's array on every way out, including an exception from describe.
  struct freed {
    cs_insn* decoded;
    size_t count;
    ~freed() { cs_free(decoded, count); }
  } owned{decoded, count};
  instructions result;
  for (size_t n = 0; n < count; ++n) {
    const cs_insn& in = decoded[n];
    instruction i;
    i.cpu = &cpu;
    i.address = in.address;
    i.end = in.address + in.size;
    i.bytes.assign(in.bytes, in.bytes + in.size);
    i.mnemonic = in.mnemonic;
    i.operands = split_operands(in.op_str);
    const cs_detail& detail = *in.detail;
    auto in_group = [&](int group) {
      for (int g = 0; g < detail.groups_count; ++g)
        if (detail.groups[g] == group) return true;
      return false;
    };
    i.call = in_group(CS_GRP_CALL);
    i.ret = in_group(CS_GRP_RET);
    i.jump = in_group(CS_GRP_JUMP);
    // Sized after the operands are split and before describe runs, so that there is one flag for
    // each operand.
    i.register_operands.assign(i.operands.size(), false);
    cpu.code->describe(cs.handle, in, i);
    result.push_back(std::move(i));
  }
  return result;
}

bool same_code(const instructions& a, const instructions& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    const instruction &x = a[k], &y = b[k];
    if (x.mnemonic != y.mnemonic) return false;
    if (x.target && y.target) {
      // Calls match by callee name, since the same function may lie elsewhere in the other
      // program. Jumps match by distance from the start: 0x1010 in code at 0x1000 equals 0x2010 in
      // code at 0x2000, both being 0x10. The operand texts are not compared here because they hold
      // the absolute destination.
      if (x.call ? x.callee != y.callee
                 : *x.target - a.front().address != *y.target - b.front().address)
        return false;
    } else if (x.operands != y.operands) {
      return false;
    }
  }
  return true;
}

}  // namespace machine_code
