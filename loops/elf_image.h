// An executable as the machine-code reader needs it: its sections, its symbols with
// their names demangled, and the bytes of its code by address. Read with libelf, which
// checks every offset and size that the file states against the file itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct Elf;

namespace machine_code {

// A file that is no executable this reader can take: not ELF, damaged, or of a processor
// it does not decode.
struct elf_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct processor;

struct elf_symbol {
  std::string name;  // demangled: "sum1(int)", "lib16::rand()", "fputs"
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  bool function = false;
  std::string section;  // the name of the section it lies in, or ""
};

struct elf_section {
  std::string name;
  std::uint64_t address = 0, size = 0, offset = 0;
  bool code = false;   // allocated and executable
  bool bytes = false;  // has contents in the file
};

class elf_image {
 public:
  explicit elf_image(const std::filesystem::path& file);
  ~elf_image();
  elf_image(const elf_image&) = delete;
  elf_image& operator=(const elf_image&) = delete;

  // Its processor's row of the table, one with its code.
  const processor& cpu() const { return *cpu_; }
  bool wide() const { return wide_; }  // a 64-bit ELF file
  const std::vector<elf_section>& sections() const { return sections_; }
  const elf_section* section(const std::string& name) const;
  // The contents of a section by name; none where it is absent or has no contents.
  std::optional<std::string> section_bytes(const std::string& name) const;
  // The code in [start, end), where that range lies within one code section.
  std::optional<std::vector<std::uint8_t>> code(std::uint64_t start, std::uint64_t end) const;
  // The code section holding an address, or null.
  const elf_section* code_section_of(std::uint64_t address) const;
  // The static symbol table (none in a stripped file), then the dynamic one.
  const std::vector<elf_symbol>& symbols() const { return symbols_; }
  // Which function the dynamic linker puts in a slot of the offset table, by its address.
  std::optional<std::string> slot_function(std::uint64_t slot) const;
  // The shared library that a function the program takes from one comes from, as the
  // version that the link asked of it names the file ("libc.so.6"); "" where the link
  // named no version, and none where the program takes no function of that name.
  std::optional<std::string> library_of(const std::string& function) const;

 private:
  std::string file_;
  std::string contents_;
  ::Elf* elf_ = nullptr;
  const processor* cpu_ = nullptr;
  bool wide_ = false;
  std::vector<elf_section> sections_;
  std::vector<elf_symbol> symbols_;
  struct slot {
    std::uint64_t address;
    std::string function, library;
  };
  std::vector<slot> slots_;
};

// A C++ name as it was written, or the name itself where it is not mangled.
std::string demangled(const std::string& name);

}  // namespace machine_code
