/*
 * Reads an ELF executable's account of itself out of the file, without running it. The way leads
 * from the identification bytes to the section headers, through the table of section names to the
 * one section wanted, whose text is then cut into key=value lines. A file that is too short, of
 * another format or of the other byte order gives an empty optional, not an error. Multi-byte
 * fields are used just as they are read, so the byte order has to be checked before the headers
 * are interpreted.
 */
#include "build_info.h"

#include <elf.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "opcost_version.h"

namespace opcost_compare {

std::filesystem::path beside_self(const std::filesystem::path& name) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / name;
}

namespace {

// The bytes of the named section, read with the layout of the file's class: the builds
// are 32-bit programs where the compiler can make them, this one is native. Every offset
// and size the file gives is held to the file's own size before anything is allocated.
template <typename Ehdr, typename Shdr>
std::optional<std::string> section_bytes(std::ifstream& in, const std::string& wanted) {
  in.seekg(0, std::ios::end);
  std::streamoff end = in.tellg();
  if (end < 0) return std::nullopt;
  auto file_size = static_cast<std::uint64_t>(end);
  auto within = [&](std::uint64_t offset, std::uint64_t size) {
    // Subtracts rather than adds, since offset + size could wrap round in 64 bits and seem to fit.
    // In a file of 1000 bytes, offset 900 with size 200 fails: 200 is more than the 100 bytes
    // left.
    return offset <= file_size && size <= file_size - offset;
  };
  Ehdr header;
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return std::nullopt;
  if (header.e_shentsize != sizeof(Shdr) || header.e_shstrndx == SHN_UNDEF || header.e_shstrndx >= header.e_shnum ||
      !within(header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(Shdr)))
    return std::nullopt;
  std::vector<Shdr> sections(header.e_shnum);
  in.seekg(static_cast<std::streamoff>(header.e_shoff));
  if (!in.read(reinterpret_cast<char*>(sections.data()), static_cast<std::streamsize>(sections.size() * sizeof(Shdr))))
    return std::nullopt;
  auto contents = [&](const Shdr& section) -> std::optional<std::string> {
    // A NOBITS section takes up no room in the file, so there are no bytes of its own at its
    // offset to read.
    if (section.sh_type == SHT_NOBITS || !within(section.sh_offset, section.sh_size)) return std::nullopt;
    std::string bytes(section.sh_size, '\0');
    in.seekg(static_cast<std::streamoff>(section.sh_offset));
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
    return bytes;
  };
  std::optional<std::string> names = contents(sections[header.e_shstrndx]);
  if (!names) return std::nullopt;
  for (const Shdr& section : sections) {
    if (section.sh_name >= names->size()) continue;
    // The test above keeps the start inside the name table, and the string's own closing zero ends
    // the comparison even where the table lacks one.
    if (std::strcmp(names->c_str() + section.sh_name, wanted.c_str()) == 0) return contents(section);
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> elf_machine(const std::filesystem::path& executable) {
  std::ifstream in(executable, std::ios::binary);
  Elf32_Ehdr header;  // e_machine lies where it lies in a 64-bit header too
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
    return std::nullopt;
  unsigned char own_order = ELFDATA2LSB;
  if constexpr (std::endian::native == std::endian::big) own_order = ELFDATA2MSB;
  // e_machine is two bytes, taken as they lie: from a file of the other byte order, EM_386, which
  // is 3, would come out as 768.
  if (header.e_ident[EI_DATA] != own_order) return std::nullopt;
  return header.e_machine;
}

std::optional<BuildInfo> read_build_info(const std::filesystem::path& executable) {
  std::ifstream in(executable, std::ios::binary);
  unsigned char ident[EI_NIDENT];
  if (!in.read(reinterpret_cast<char*>(ident), sizeof ident)) return std::nullopt;
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0) return std::nullopt;
  // Both classes, in this machine's byte order; another order is another machine's program.
  unsigned char own_order = ELFDATA2LSB;
  if constexpr (std::endian::native == std::endian::big) own_order = ELFDATA2MSB;
  if (ident[EI_DATA] != own_order) return std::nullopt;
  std::optional<std::string> bytes;
  if (ident[EI_CLASS] == ELFCLASS32) bytes = section_bytes<Elf32_Ehdr, Elf32_Shdr>(in, build_info_section);
  else if (ident[EI_CLASS] == ELFCLASS64) bytes = section_bytes<Elf64_Ehdr, Elf64_Shdr>(in, build_info_section);
  if (!bytes) return std::nullopt;

  // The text ends at its terminating zero; a sanitizer may pad the section after it.
  std::string section = bytes->substr(0, bytes->find('\0'));
  std::istringstream lines(section);
  std::map<std::string, std::string> fields;
  for (std::string line; std::getline(lines, line);) {
    std::size_t equals = line.find('=');
    // Split at the first '=' alone, so "flags=-O2 -std=c++20" keeps "-O2 -std=c++20" as its value.
    // A line without one is passed over, and a repeated key keeps its last value.
    if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  // The whole text has to be the number: "1000" gives 1000, while "1000 Hz", "+5" and a missing
  // key, which reads as empty text, give nothing.
  auto number = [&](const std::string& key) -> std::optional<long> {
    const std::string& text = fields[key];
    long value;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  };
  // The values go in by position, in the order in which BuildInfo declares its members: two
  // strings exchanged here would still compile. A key that the section lacks becomes an empty
  // string.
  return BuildInfo{fields["program"],      fields["build"],        fields["version"],
                   fields["commit"],       fields["compiler"],     fields["flags"],
                   fields["name"],         fields["variant"],      fields["target"],       fields["link_flags"],
                   fields["trial_fields"], number("ticks_per_second"), number("clock_step_ns"),
                   number("nbase"),        number("flat_nbase"),   number("int_bits"),     fields["sources"],      fields["clock_sources"],
                   fields["clock_flags"],  fields["program_flags"], fields["harness_flags"],
                   section};
}

std::string own_version() { return OPCOST_VERSION; }
std::string own_commit() { return OPCOST_COMMIT; }
std::string version_text() { return "opcost-compare " + own_version() + " (commit " + own_commit() + ")"; }

}  // namespace opcost_compare
