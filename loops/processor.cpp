/*
 * Times a chain of additions, and finds rows of the processor table by name, ELF machine number or
 * host index.
 */
#include "processor.h"

#include <chrono>
#include <stdexcept>

#include "processor_table.h"

namespace machine_code {

double ns_per_addition(void (*chain)(long blocks)) {
  constexpr long blocks = 1000;
  auto start = std::chrono::steady_clock::now();
  chain(blocks);
  auto end = std::chrono::steady_clock::now();
  // 1000 blocks of 100 are 100,000 additions, so 50,000 ns elapsed gives 0.5.
  return std::chrono::duration<double, std::nano>(end - start).count() / (blocks * 100.0);
}

const processor& processor_named(const std::string& name) {
  for (const processor& p : processors)
    if (name == p.name) return p;
  throw std::invalid_argument("no processor named " + name);
}

const processor* processor_of_machine(int elf_machine) {
  for (const processor& p : processors)
    if (p.elf_machine == elf_machine) return &p;
  return nullptr;
}

// A negative host_row means the table has no row for the host.
const processor* host_processor() { return host_row < 0 ? nullptr : &processors[host_row]; }

}  // namespace machine_code
