#include "programs.h"

#include <stdexcept>

const bool program::words_are_32bit = OPCOST_WORDS_32BIT;

const std::vector<program>& programs() {
  static const std::vector<program> table = {
#include "programs.inc"
  };
  return table;
}

const program& program_of(const std::string& build) {
  for (const auto& p : programs())
    if (p.build == build) return p;
  throw std::out_of_range("no build named " + build);
}
