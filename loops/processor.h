// A processor that programs are built for and read on: a row of the table of processors
// (build/processors.cmake, generated into processor_table.h), with the code it needs, in
// a file of its own under processors/.
#pragma once

#include <capstone/capstone.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "instruction.h"

namespace machine_code {

struct processor_code {
  // Fills in from Capstone's detail of a decoded instruction what its operands are: the
  // memory operands with what it reads and writes of them (where Capstone's own account
  // is wrong, corrected), which operands are registers, a direct jump's or call's target,
  // whether a jump is conditional, and what it reads and writes of the stack besides its
  // operands.
  void (*describe)(csh handle, const cs_insn& decoded, instruction& i);
  // A no-op filling the space before an aligned label.
  bool (*is_padding)(const instruction& i);
  // The slot of the offset table that a stub of the procedure linkage table jumps
  // through, from its first instructions; none where they are no such stub.
  std::optional<std::uint64_t> (*stub_slot)(std::span<const instruction> stub, std::uint64_t offset_table);
  // The time of one addition of the cycle chain in ns, run on the calling thread's CPU:
  // only where this processor is the host, null elsewhere.
  double (*chain_ns)();
  // The model of llvm-mca's nearest to this machine's processor, from the values of the
  // row's cpuinfo fields, among the models this llvm-mca has (known); "" where none is.
  std::string (*mca_model)(const std::vector<std::string>& cpuinfo, const std::vector<std::string>& known);
  // Those values in words, for the note of which model was used: "AMD family 0x19".
  std::string (*model_words)(const std::vector<std::string>& cpuinfo);
};

struct processor {
  const char* name;   // i686, x86-64, aarch64: the builds' target column
  const char* uname;  // the machine's name in uname -m where it is the host
  int elf_machine;
  const processor_code* code;  // none: the row is data only, its programs are not read
  cs_arch capstone_arch;
  cs_mode capstone_mode;
  cs_opt_value capstone_syntax;
  const char* mca_triple;
  const char* mca_fallback;
  std::array<const char*, 3> cpuinfo;  // the fields naming the model; unused ones null
  const char* name_field;              // /proc/cpuinfo's name of the processor, or ""
  const char* vm_flag;                 // the flag of a virtual machine, or ""
  const char* family;                  // "x86"
  const char* one_cycle;               // where the cycle chain's addition takes one cycle
};

// The time of one addition, in ns, of a cycle chain: `chain` runs `blocks` blocks of 100
// register additions, each waiting for the one before. The chain is short enough that an
// interrupt or the scheduler seldom lands in it (one of 0.6 ms reads up to a tenth slow one
// time in ten on a busy machine) and long enough that the two clock readings around it
// are a few per mille of it.
double ns_per_addition(void (*chain)(long blocks));

// The row of a name of the table's; throws std::invalid_argument for another.
const processor& processor_named(const std::string& name);
// The row of programs of an ELF machine; none where the table has none.
const processor* processor_of_machine(int elf_machine);
// The processor this tree's own programs run on; none where the table has no row of it.
const processor* host_processor();

}  // namespace machine_code
