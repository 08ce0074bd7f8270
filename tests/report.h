// Reading the report back: the layout every operation line keeps.
#pragma once

#include <string>
#include <vector>

#include "catalogue.h"
#include "programs.h"

inline std::string heading(const program& p) {
  return std::string(p.trials_in_ticks ? "  Operation                             Microseconds for each trial "
                                       : "  Operation                         Clicks for each trial ") +
         (p.nanos ? "  Nanos/N" : "   Mics/N");
}

// The lines the report must show, text fields only: heading, category lines, and each
// operation line's first 32 columns.
inline std::vector<std::string> expected_skeleton(const program& p) {
  std::vector<std::string> lines = {heading(p)};
  for (const auto& c : catalogue()) {
    lines.push_back(c.name + " (n=" + std::to_string(p.nbase() / c.divisor) + ")");
    for (const auto& op : c.operations) lines.push_back("  " + op + std::string(30 - op.size(), ' '));
  }
  return lines;
}

// True when the line is a category line.
inline bool is_category_line(const std::string& line) { return !line.empty() && line[0] != ' '; }
