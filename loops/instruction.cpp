/*
 * Turns a run of x86 bytes into instruction records whose operand texts and memory effects can be
 * compared and listed. decode() has Capstone disassemble the whole run, then fills each record
 * from two accounts of it: the printed operands, split at commas, and the structured detail, which
 * gives groups, targets and memory operands. Memory operands are printed again from the detail,
 * and the member functions and same_code() then work on the finished records without a Capstone
 * handle.
 */
#include "instruction.h"

#include <capstone/capstone.h>

#include <cstdio>
#include <stdexcept>

namespace machine_code {

namespace {

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool one_of(const std::string& mnemonic, std::initializer_list<const char*> prefixes) {
  for (const char* prefix : prefixes)
    if (starts_with(mnemonic, prefix)) return true;
  return false;
}

// Capstone's own notation for a number, so that an operand read here matches its text.
std::string number(std::int64_t value) {
  char text[32];
  if (value < 0) {
    // Negated as unsigned, because -value would overflow for the lowest 64-bit number; here that
    // gives the magnitude 0x8000000000000000.
    std::uint64_t magnitude = 0 - static_cast<std::uint64_t>(value);
    // Magnitudes up to 9 are printed in decimal, larger ones in hexadecimal: -8 stays -8, -20
    // becomes -0x14.
    std::snprintf(text, sizeof text, magnitude > 9 ? "-0x%llx" : "-%llu",
                  static_cast<unsigned long long>(magnitude));
  } else {
    std::snprintf(text, sizeof text, value > 9 ? "0x%llx" : "%llu", static_cast<unsigned long long>(value));
  }
  return text;
}

// Operands are separated by commas outside parentheses.
std::vector<std::string> split_operands(const std::string& text) {
  std::vector<std::string> operands;
  std::string current;
  int depth = 0;
  for (char c : text) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    // The commas of a memory operand do not split: "$1, -0x10(%eax,%edx,4)" gives "$1" and
    // "-0x10(%eax,%edx,4)".
    if (c == ',' && depth == 0) {
      operands.push_back(current);
      current.clear();
    } else if (c != ' ' || depth == 0) {
      current += c;
    }
  }
  for (auto& operand : operands)
    while (!operand.empty() && operand.front() == ' ') operand.erase(0, 1);
  // No comma follows the last operand, so it is added here; an empty text yields no operands.
  if (!current.empty()) {
    while (!current.empty() && current.front() == ' ') current.erase(0, 1);
    operands.push_back(current);
  }
  return operands;
}

std::string memory_text(csh handle, const cs_x86_op& op) {
  std::string text;
  if (op.mem.segment != X86_REG_INVALID) text += std::string("%") + cs_reg_name(handle, op.mem.segment) + ":";
  bool registers = op.mem.base != X86_REG_INVALID || op.mem.index != X86_REG_INVALID;
  // A zero displacement is left out beside a register but printed when it is the whole address,
  // which would otherwise have no text.
  if (op.mem.disp != 0 || !registers) text += number(op.mem.disp);
  if (!registers) return text;
  text += "(";
  if (op.mem.base != X86_REG_INVALID) text += std::string("%") + cs_reg_name(handle, op.mem.base);
  if (op.mem.index != X86_REG_INVALID) {
    text += std::string(",%") + cs_reg_name(handle, op.mem.index);
    text += "," + std::to_string(op.mem.scale);
  }
  return text + ")";
}

// What an instruction does with its memory operand at position k of count (AT&T order,
// the destination last), where Capstone's own account is wrong: an address computed or a
// no-op's operand is no access at all, and the x87 stores and the moves store without
// reading (Capstone 4 reports fstpl, fstps and movups stores as reads).
struct access {
  bool read, write;
};

std::optional<access> corrected_access(const std::string& m, size_t k, size_t count) {
  if (one_of(m, {"lea", "nop"})) return access{false, false};
  if (one_of(m, {"fst", "fist", "fisttp", "fnst", "fbstp"})) return access{false, true};
  // Position 1 of 2 is the destination: movl %eax,-8(%ebp) has its memory at k = 1 and writes it,
  // while movl -8(%ebp),%eax has it at k = 0 and reads it.
  if (starts_with(m, "mov") && count == 2) return k + 1 == count ? access{false, true} : access{true, false};
  return std::nullopt;
}

// Owns one Capstone handle and closes it on leaving scope, also by an exception. A copy would
// close the same handle twice.
struct capstone {
  csh handle = 0;
  explicit capstone(processor cpu) {
    if (cs_open(CS_ARCH_X86, cpu == processor::x86_32 ? CS_MODE_32 : CS_MODE_64, &handle) != CS_ERR_OK)
      throw std::runtime_error("Capstone cannot decode x86 code");
    // Both options must be set before disassembly: corrected_access() relies on AT&T operand
    // order, and decode() dereferences the detail of each instruction.
    cs_option(handle, CS_OPT_SYNTAX, CS_OPT_SYNTAX_ATT);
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
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string instruction::text() const {
  std::string line = mnemonic;
  for (size_t k = 0; k < operands.size(); ++k) line += (k == 0 ? " " : ",") + operands[k];
  return line;
}

// memory_text() drops a zero displacement, so the lea forms to match are "(%esi)" and
// "(%esi,%eiz,1)" with %esi as destination. Asking for two operands keeps leave out, which shares
// the prefix.
bool instruction::is_padding() const {
  if (starts_with(mnemonic, "nop")) return true;
  // lea 0x0(%esi,%eiz,1),%esi and its kind: a register's own address, moved onto it.
  return starts_with(mnemonic, "lea") && operands.size() == 2 &&
         (operands[0] == "(" + operands[1] + ")" || operands[0] == "(" + operands[1] + ",%eiz,1)");
}

std::vector<std::string> instruction::memory_accessed() const {
  return operand_texts(memory, [](const memory_operand& m) { return m.read || m.write; });
}

std::vector<std::string> instruction::memory_read() const {
  return operand_texts(memory, [](const memory_operand& m) { return m.read; });
}

std::vector<std::string> instruction::memory_written() const {
  return operand_texts(memory, [](const memory_operand& m) { return m.write; });
}

instructions decode(processor cpu, const std::vector<std::uint8_t>& code, std::uint64_t address) {
  capstone cs(cpu);
  cs_insn* decoded = nullptr;
  size_t count = cs_disasm(cs.handle, code.data(), code.size(), address, 0, &decoded);
  // Frees Capstone's array on every way out, including an exception while the records are being
  // built.
  struct freed {
    cs_insn* decoded;
    size_t count;
    ~freed() { cs_free(decoded, count); }
  } owned{decoded, count};
  instructions result;
  for (size_t n = 0; n < count; ++n) {
    const cs_insn& in = decoded[n];
    instruction i;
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
    const cs_x86& x86 = detail.x86;
    // Capstone gives a relative branch's immediate as the absolute destination, so it needs no
    // adding up. An indirect jump or call leaves target empty.
    if ((i.call || i.jump) && x86.op_count == 1 && x86.operands[0].type == X86_OP_IMM)
      i.target = static_cast<std::uint64_t>(x86.operands[0].imm);
    // Printed and detailed operands are paired by position, which needs equal counts. Otherwise
    // the printed text stays, as it does for an indirect operand such as *(%eax), whose star
    // memory_text() does not write.
    bool printed_alike = i.operands.size() == x86.op_count;
    for (int k = 0; k < x86.op_count; ++k) {
      const cs_x86_op& op = x86.operands[k];
      if (op.type != X86_OP_MEM) continue;
      auto a = corrected_access(i.mnemonic, static_cast<size_t>(k), x86.op_count);
      memory_operand m;
      m.text = memory_text(cs.handle, op);
      // One notation for an operand, in the text and in the list of accesses alike.
      if (printed_alike && i.operands[k].find('*') == std::string::npos) i.operands[k] = m.text;
      m.read = a ? a->read : (op.access & CS_AC_READ) != 0;
      m.write = a ? a->write : (op.access & CS_AC_WRITE) != 0;
      m.displacement = op.mem.disp;
      if (op.mem.base != X86_REG_INVALID) m.base = cs_reg_name(cs.handle, op.mem.base);
      i.memory.push_back(m);
    }
    // Counted apart from the memory operands: pushl -8(%ebp) has a read in memory and a write
    // here. The prefixes take in suffixed forms such as calll.
    if (one_of(i.mnemonic, {"push", "call"})) i.stack_writes = 1;
    if (one_of(i.mnemonic, {"pop", "ret", "leave"})) i.stack_reads = 1;
    result.push_back(std::move(i));
  }
  return result;
}

bool same_code(const instructions& a, const instructions& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    const instruction &x = a[k], &y = b[k];
    if (x.mnemonic != y.mnemonic) return false;
    // Calls compare by callee, which decode() leaves empty, so names must be filled in beforehand
    // for calls to be told apart. Jumps compare by distance from the start: a jump to 0x1010 in
    // code from 0x1000 equals one to 0x2010 in code from 0x2000.
    if (x.target && y.target) {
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
