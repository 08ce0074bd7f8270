// What an executable of opcost says of itself: the section that its build embeds, read
// back from the file, since the program takes no arguments to be asked with. And the
// version of this program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace opcost_compare {

// A file beside this program's own resolved executable, in the build tree and installed
// alike: where the builds configured with it and the harness sources are. Nothing else is
// looked at, since a program's directory is no more open to others than the program itself.
std::filesystem::path beside_self(const std::filesystem::path& name);

struct BuildInfo {
  std::string program;  // opcost, opcost16...
  std::string build;    // flat, optimised, 16bit...
  std::string version;  // the project's version
  std::string commit;   // git describe of the tree it was built from, or "unknown"
  std::string compiler;
  std::string flags;
  // Executables built before these were recorded carry none of them: empty, or nothing.
  std::string name;          // the program's id: flat, flat-ns, 16bit-ns...
  std::string variant;       // own or ns
  std::string target;        // the processor it is built for, a row of the table of processors: i686...
  std::string link_flags;
  std::string trial_fields;  // each: a trial's field printed as it ends; after: all after the last
  std::optional<long> ticks_per_second;  // of the clock it reads
  std::optional<long> clock_step_ns;     // the smallest advance of that clock
  std::optional<long> nbase;             // as its plain int holds it
  std::optional<long> flat_nbase;        // the flat builds': a category's n is written as they count it
  std::optional<long> int_bits;          // the width of its plain int
  // What it is built from: its sources and its clock's, as paths under the harness's
  // directory, and the flags the clock is compiled with; empty where it does not say.
  std::string sources, clock_sources, clock_flags;
  // Of its flags, what the program text needs of any compiler (its language standard and
  // its build's definitions), and the harness's own, which keep its timed loops as they
  // are meant to be; empty where it does not say.
  std::string program_flags, harness_flags;
  std::string section;  // the whole text
};

// The ELF section that every build of opcost carries: lines of key=value.
inline constexpr const char* build_info_section = ".opcost.build";

// The executable's own account, or nothing for a file that has none (not ELF, or built
// by something else).
std::optional<BuildInfo> read_build_info(const std::filesystem::path& executable);

// The ELF header's machine of an executable (EM_386, EM_X86_64...); none for a file that
// is not ELF of this machine's byte order.
std::optional<int> elf_machine(const std::filesystem::path& executable);

// "opcost-compare 1.0.0 (commit 1a2b3c4)"
std::string version_text();
std::string own_version();  // 1.0.0
std::string own_commit();   // 1a2b3c4, or "unknown"

}  // namespace opcost_compare
