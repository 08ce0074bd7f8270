// AArch64: Capstone's operands and their corrections, the stubs of the procedure linkage
// table, the cycle chain and llvm-mca's models of Arm's cores.
//
// Capstone 4 puts bl and blr among the jumps and never among the calls; it reports every
// store's memory operand as read and written; and a pair's load or store (ldp, stp) moves
// two variables through its one operand, the second a register's size on. bl and ret
// touch no stack: the return address goes through x30.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "processor.h"

namespace machine_code {

namespace {

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Capstone's own notation for a number, so that an address written here matches its text.
std::string number(std::int64_t value) {
  char text[32];
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::snprintf(text, sizeof text, magnitude > 9 ? "%s0x%llx" : "%s%llu", value < 0 ? "-" : "",
                static_cast<unsigned long long>(magnitude));
  return text;
}

// The bytes of a register, by its name: w0 and s0 hold 4, x0 and d0 8, q0 16, h0 2, b0 1.
int register_bytes(const char* name) {
  switch (name[0]) {
    case 'b': return 1;
    case 'h': return 2;
    case 'w': case 's': return 4;
    case 'q': return 16;
    default: return 8;
  }
}

// An address with no register scaled into it, as Capstone writes it: [sp, #0x44], [x0].
std::string address_text(const std::string& base, std::int64_t displacement) {
  return "[" + base + (displacement != 0 ? ", #" + number(displacement) : "") + "]";
}

bool pair(const std::string& mnemonic) {
  return mnemonic == "ldp" || mnemonic == "stp" || mnemonic == "ldnp" || mnemonic == "stnp" ||
         mnemonic == "ldpsw";
}

void describe(csh handle, const cs_insn& decoded, instruction& i) {
  const cs_arm64& arm64 = decoded.detail->arm64;
  i.call = i.mnemonic == "bl" || i.mnemonic == "blr";
  if (i.call) i.jump = false;
  i.conditional = i.jump && (starts_with(i.mnemonic, "b.") || starts_with(i.mnemonic, "cb") || starts_with(i.mnemonic, "tb"));
  bool relative = false;
  for (int g = 0; g < decoded.detail->groups_count; ++g) relative |= decoded.detail->groups[g] == CS_GRP_BRANCH_RELATIVE;
  if (relative && arm64.op_count > 0 && arm64.operands[arm64.op_count - 1].type == ARM64_OP_IMM)
    i.target = static_cast<std::uint64_t>(arm64.operands[arm64.op_count - 1].imm);
  // Printed one for one, the operands' types say which are registers (a shifted register,
  // "w2, lsl #2", prints as two).
  bool printed_alike = i.operands.size() == arm64.op_count;
  bool store = starts_with(i.mnemonic, "st"), load = starts_with(i.mnemonic, "ld");
  int moved_bytes = 0;  // of the first register an instruction names
  for (int k = 0; k < arm64.op_count; ++k) {
    const cs_arm64_op& op = arm64.operands[k];
    if (printed_alike) i.register_operands[static_cast<size_t>(k)] = op.type == ARM64_OP_REG;
    if (op.type == ARM64_OP_REG && moved_bytes == 0) moved_bytes = register_bytes(cs_reg_name(handle, op.reg));
    // adrp names an address, as x86's lea does, and reaches no memory: the page of a
    // linkage stub's slot.
    if (i.mnemonic == "adrp" && op.type == ARM64_OP_IMM) {
      memory_operand m;
      m.text = printed_alike ? i.operands[static_cast<size_t>(k)] : "#" + number(op.imm);
      m.displacement = op.imm;
      m.operand = printed_alike ? k : -1;
      i.memory.push_back(m);
    }
    if (op.type != ARM64_OP_MEM) continue;
    memory_operand m;
    if (op.mem.base != ARM64_REG_INVALID) m.base = cs_reg_name(handle, op.mem.base);
    if (op.mem.index != ARM64_REG_INVALID) m.index = cs_reg_name(handle, op.mem.index);
    m.displacement = op.mem.disp;
    auto printed = std::find_if(i.operands.begin(), i.operands.end(), [](const std::string& o) { return starts_with(o, "["); });
    if (printed != i.operands.end()) m.operand = static_cast<int>(printed - i.operands.begin());
    m.text = m.index.empty() || printed == i.operands.end() ? address_text(m.base, m.displacement)
                                                             : printed->substr(0, printed->find(']') + 1);
    m.read = load || (!store && (op.access & CS_AC_READ) != 0);
    m.write = store || (!load && (op.access & CS_AC_WRITE) != 0);
    if (starts_with(i.mnemonic, "prfm")) m.read = m.write = false;
    i.memory.push_back(m);
    if (pair(i.mnemonic)) {
      m.displacement += moved_bytes;
      m.text = address_text(m.base, m.displacement);
      m.operand = -1;
      i.memory.push_back(m);
    }
  }
}

bool is_padding(const instruction& i) { return i.mnemonic == "nop"; }

// adrp x16, PAGE; ldr x17, [x16, #OFFSET]; add x16, x16, #OFFSET; br x17: the slot is at
// PAGE + OFFSET.
std::optional<std::uint64_t> stub_slot(std::span<const instruction> stub, std::uint64_t) {
  if (stub.size() < 2 || stub[0].mnemonic != "adrp" || stub[0].memory.size() != 1 || stub[0].operands.empty())
    return std::nullopt;
  const instruction& load = stub[1];
  if (load.mnemonic != "ldr" || load.memory.size() != 1 || load.memory[0].base != stub[0].operands[0])
    return std::nullopt;
  return static_cast<std::uint64_t>(stub[0].memory[0].displacement + load.memory[0].displacement);
}

#if defined(__aarch64__)
void chain(long blocks) {
  unsigned long sum = 0;
  asm volatile(
      "1:\n\t"
      ".rept 100\n\t"
      "add %0, %0, #1\n\t"
      ".endr\n\t"
      "subs %1, %1, #1\n\t"
      "b.ne 1b"
      : "+r"(sum), "+r"(blocks)
      :
      : "cc");
}

double chain_ns() { return ns_per_addition(chain); }
#else
constexpr double (*chain_ns)() = nullptr;
#endif

// The fields are CPU implementer and CPU part, in hex.
long number_of(const std::vector<std::string>& cpuinfo, size_t k) {
  return k < cpuinfo.size() ? std::strtol(cpuinfo[k].c_str(), nullptr, 0) : 0;
}

// Arm's cores by part. LLVM 14 gives the later ones (Cortex-A72 to A78 and X1, Neoverse
// N1, N2 and V1) exactly Cortex-A57's figures under their own names, and its generic model
// is an in-order one (13 cycles for the flat build's empty loop, where Cortex-A57's has
// 3): those take cortex-a57, under its own name.
struct core {
  long implementer, part;
  const char* model;
  bool like_a57;  // a model of its own in name only
};
const core cores[] = {
    {0x41, 0xd03, "cortex-a53", false},   {0x41, 0xd05, "cortex-a55", false},
    {0x41, 0xd07, "cortex-a57", false},   {0x41, 0xd08, "cortex-a57", true},
    {0x41, 0xd09, "cortex-a57", true},    {0x41, 0xd0a, "cortex-a57", true},
    {0x41, 0xd0b, "cortex-a57", true},    {0x41, 0xd0c, "cortex-a57", true},
    {0x41, 0xd0d, "cortex-a57", true},    {0x41, 0xd40, "cortex-a57", true},
    {0x41, 0xd41, "cortex-a57", true},    {0x41, 0xd44, "cortex-a57", true},
    {0x41, 0xd49, "cortex-a57", true},    {0x43, 0x0af, "thunderx2t99", false},
    {0x46, 0x001, "a64fx", false},        {0x48, 0xd01, "tsv110", false},
    {0x51, 0xc00, "falkor", false},
};

const core* core_of(const std::vector<std::string>& cpuinfo) {
  long implementer = number_of(cpuinfo, 0), part = number_of(cpuinfo, 1);
  for (const core& c : cores)
    if (c.implementer == implementer && c.part == part) return &c;
  return nullptr;
}

std::string mca_model(const std::vector<std::string>& cpuinfo, const std::vector<std::string>& known) {
  const core* c = core_of(cpuinfo);
  if (c == nullptr || std::find(known.begin(), known.end(), c->model) == known.end()) return "";
  return c->model;
}

std::string model_words(const std::vector<std::string>& cpuinfo) {
  if (cpuinfo.size() < 2 || cpuinfo[0].empty()) return "this processor";
  std::string words = "implementer " + cpuinfo[0] + ", part " + cpuinfo[1];
  if (const core* c = core_of(cpuinfo); c != nullptr && c->like_a57)
    words += ", whose own model in LLVM 14 has Cortex-A57's figures";
  return words;
}

}  // namespace

extern const processor_code aarch64_code;
const processor_code aarch64_code{describe, is_padding, stub_slot, chain_ns, mca_model, model_words};

}  // namespace machine_code
