/*
 * Keeps one table of programs, built on first use and shared by later lookups, and derives from a
 * record what it does not store.
 */
#include "programs.h"

#include <filesystem>
#include <stdexcept>

#include "elf_image.h"

int program::node_bytes() const {
  if (!machine_code::elf_image(shipped).wide()) return bits == 16 ? 6 : 8;
  // A 2-byte int and 8-byte pointer take 10, unpadded; a 4-byte int is padded to make 16.
  return bits == 16 ? 10 : 16;
}

const bool program::emulated = OPCOST_PROGRAMS_EMULATED;

const std::vector<program>& programs() {
  static const std::vector<program> table = {
#include "programs.inc"
  };
  return table;
}

const program& program_of(const std::string& id) {
  for (const auto& p : programs())
    if (p.id == id) return p;
  // "flat-ns" splits into "flat" and "-ns"; without a hyphen, variant is empty.
  std::string build = id.substr(0, id.find('-')), variant = id.substr(build.size());
  for (const auto& p : programs())
    if (p.id == build + "-" + p.target + variant) return p;
  throw std::out_of_range("no program named " + id);
}

std::string program::assembly() const {
  std::string stem = driver_object.substr(0, driver_object.size() - 2);  // without ".o"
  std::string by_gcc = stem + ".s";
  if (std::filesystem::exists(by_gcc)) return by_gcc;
  return stem.substr(0, stem.size() - 4) + ".s";  // without ".cpp"
}
