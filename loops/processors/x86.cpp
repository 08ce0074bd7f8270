// The x86 processors, 32-bit and 64-bit: Capstone's operands in AT&T syntax and its
// corrections, the stubs of the procedure linkage table, the cycle chain and llvm-mca's
// models of AMD's processors.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "processor.h"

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
    std::uint64_t magnitude = 0 - static_cast<std::uint64_t>(value);
    std::snprintf(text, sizeof text, magnitude > 9 ? "-0x%llx" : "-%llu",
                  static_cast<unsigned long long>(magnitude));
  } else {
    std::snprintf(text, sizeof text, value > 9 ? "0x%llx" : "%llu", static_cast<unsigned long long>(value));
  }
  return text;
}

std::string register_name(csh handle, unsigned reg) { return std::string("%") + cs_reg_name(handle, reg); }

std::string memory_text(csh handle, const cs_x86_op& op) {
  std::string text;
  if (op.mem.segment != X86_REG_INVALID) text += register_name(handle, op.mem.segment) + ":";
  bool registers = op.mem.base != X86_REG_INVALID || op.mem.index != X86_REG_INVALID;
  if (op.mem.disp != 0 || !registers) text += number(op.mem.disp);
  if (!registers) return text;
  text += "(";
  if (op.mem.base != X86_REG_INVALID) text += register_name(handle, op.mem.base);
  if (op.mem.index != X86_REG_INVALID) {
    text += "," + register_name(handle, op.mem.index);
    text += "," + std::to_string(op.mem.scale);
  }
  return text + ")";
}

// What an instruction does with its memory operand at position k of count (AT&T order,
// the destination last), where Capstone's own account is wrong: an address computed or a
// no-op's operand is no access at all, and the x87 stores and the moves, their VEX forms
// too, store without reading (Capstone 4 reports fstpl, fstps, movups and vmovss stores as
// reads).
struct access {
  bool read, write;
};

std::optional<access> corrected_access(const std::string& m, size_t k, size_t count) {
  if (one_of(m, {"lea", "nop"})) return access{false, false};
  if (one_of(m, {"fst", "fist", "fisttp", "fnst", "fbstp"})) return access{false, true};
  if (one_of(m, {"mov", "vmov"}) && count == 2) return k + 1 == count ? access{false, true} : access{true, false};
  return std::nullopt;
}

void describe(csh handle, const cs_insn& decoded, instruction& i) {
  const cs_x86& x86 = decoded.detail->x86;
  if ((i.call || i.jump) && x86.op_count == 1 && x86.operands[0].type == X86_OP_IMM)
    i.target = static_cast<std::uint64_t>(x86.operands[0].imm);
  i.conditional = i.jump && decoded.id != X86_INS_JMP && decoded.id != X86_INS_LJMP;
  bool printed_alike = i.operands.size() == x86.op_count;
  for (int k = 0; k < x86.op_count; ++k) {
    const cs_x86_op& op = x86.operands[k];
    if (printed_alike) i.register_operands[static_cast<size_t>(k)] = op.type == X86_OP_REG;
    if (op.type != X86_OP_MEM) continue;
    auto a = corrected_access(i.mnemonic, static_cast<size_t>(k), x86.op_count);
    memory_operand m;
    m.text = memory_text(handle, op);
    // One notation for an operand, in the text and in the list of accesses alike.
    if (printed_alike && i.operands[k].find('*') == std::string::npos) i.operands[k] = m.text;
    m.operand = printed_alike ? k : -1;
    m.read = a ? a->read : (op.access & CS_AC_READ) != 0;
    m.write = a ? a->write : (op.access & CS_AC_WRITE) != 0;
    m.displacement = op.mem.disp;
    if (op.mem.base != X86_REG_INVALID) m.base = cs_reg_name(handle, op.mem.base);
    if (op.mem.index != X86_REG_INVALID) m.index = cs_reg_name(handle, op.mem.index);
    m.scale = op.mem.scale;
    if (op.mem.base == X86_REG_RIP && op.mem.index == X86_REG_INVALID)
      m.place = static_cast<std::uint64_t>(op.mem.disp) + i.end;
    i.memory.push_back(m);
  }
  if (one_of(i.mnemonic, {"push", "call"})) i.stack_writes = 1;
  if (one_of(i.mnemonic, {"pop", "ret", "leave"})) i.stack_reads = 1;
}

bool is_padding(const instruction& i) {
  if (starts_with(i.mnemonic, "nop")) return true;
  // lea 0x0(%esi,%eiz,1),%esi and its kind: a register's own address, moved onto it.
  return starts_with(i.mnemonic, "lea") && i.operands.size() == 2 &&
         (i.operands[0] == "(" + i.operands[1] + ")" || i.operands[0] == "(" + i.operands[1] + ",%eiz,1)");
}

// A stub jumps through its slot: relative to the next instruction (64-bit), to the offset
// table held in ebx (32-bit position-independent code), or at a fixed address.
std::optional<std::uint64_t> stub_slot(std::span<const instruction> stub, std::uint64_t offset_table) {
  for (const instruction& i : stub) {
    if (!i.jump || i.memory.size() != 1) continue;
    const memory_operand& m = i.memory[0];
    std::uint64_t slot = static_cast<std::uint64_t>(m.displacement);
    if (m.base == "rip") return slot + i.end;
    if (m.base == "ebx") return slot + offset_table;
    if (m.base.empty()) return slot;
    return std::nullopt;
  }
  return std::nullopt;
}

#if defined(__x86_64__)
void chain(long blocks) {
  unsigned long sum = 0;
  asm volatile(
      "1:\n\t"
      ".rept 100\n\t"
      "addq $1, %0\n\t"
      ".endr\n\t"
      "decq %1\n\t"
      "jnz 1b"
      : "+r"(sum), "+r"(blocks)
      :
      : "cc");
}

double chain_ns() { return ns_per_addition(chain); }
#else
constexpr double (*chain_ns)() = nullptr;
#endif

// The fields are vendor_id, cpu family and model, the last two in decimal.
int number_of(const std::vector<std::string>& cpuinfo, size_t k) {
  return k < cpuinfo.size() ? std::atoi(cpuinfo[k].c_str()) : 0;
}

bool amd(const std::vector<std::string>& cpuinfo) { return !cpuinfo.empty() && cpuinfo[0] == "AuthenticAMD"; }

// AMD's Zen generations by family: 0x17 holds Zen and Zen+ (models below 0x30) and Zen 2;
// 0x19 Zen 3 and Zen 4 (models from 0x10 but 0x20-0x5f); 0x1a Zen 5. The nearest that
// this llvm-mca has, going back a generation at a time.
std::string mca_model(const std::vector<std::string>& cpuinfo, const std::vector<std::string>& known) {
  if (!amd(cpuinfo)) return "";
  int family = number_of(cpuinfo, 1), model = number_of(cpuinfo, 2);
  int generation = 0;
  if (family == 0x17) generation = model < 0x30 ? 1 : 2;
  else if (family == 0x19) generation = (model >= 0x10 && model < 0x20) || model >= 0x60 ? 4 : 3;
  else if (family > 0x19) generation = 5;
  for (; generation >= 1; --generation) {
    std::string name = "znver" + std::to_string(generation);
    if (std::find(known.begin(), known.end(), name) != known.end()) return name;
  }
  return "";
}

std::string model_words(const std::vector<std::string>& cpuinfo) {
  if (!amd(cpuinfo)) return "this processor";
  char text[32];
  std::snprintf(text, sizeof text, "AMD family 0x%x", number_of(cpuinfo, 1));
  return text;
}

}  // namespace

extern const processor_code x86_code;
const processor_code x86_code{describe, is_padding, stub_slot, chain_ns, mca_model, model_words};

}  // namespace machine_code
