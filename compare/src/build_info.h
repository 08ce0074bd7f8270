// What an executable of opcost says of itself: the section that its build embeds, read
// back from the file, since the program takes no arguments to be asked with. And the
// version of this program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace opcost_compare {

struct BuildInfo {
  std::string program;  // opcost, opcost16...
  std::string build;    // flat, optimised, 16bit...
  std::string version;  // the project's version
  std::string commit;   // git describe of the tree it was built from, or "unknown"
  std::string compiler;
  std::string flags;
};

// The ELF section that every build of opcost carries: lines of key=value.
inline constexpr const char* build_info_section = ".opcost.build";

// The executable's own account, or nothing for a file that has none (not ELF, or built
// by something else).
std::optional<BuildInfo> read_build_info(const std::filesystem::path& executable);

// "opcost-compare 1.0.0 (commit 1a2b3c4)"
std::string version_text();
std::string own_version();  // 1.0.0
std::string own_commit();   // 1a2b3c4, or "unknown"

}  // namespace opcost_compare
