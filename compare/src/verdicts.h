// Why a row's figure is what it is, in words, from its timed loop's instructions and its
// measured figures: one table of rules, the first that holds giving the verdict. No rule
// looks at the statement's text or the build's name.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "loop_section.h"

namespace opcost_compare {

struct VerdictFacts {
  const machine_code::timed_loop* loop = nullptr;        // this row's, in this build
  const machine_code::timed_loop* empty_loop = nullptr;  // the build's first row's, whose cost every row is net of
  bool is_empty_loop = false;                            // this row is that first row
  std::optional<double> net_ns;                          // the row's median net cost; none where none was measured
  double resolution_ns = 0;                              // the smallest cost the row's figure can show
  std::optional<double> empty_ns;                        // the first row's median cost
  std::optional<double> cycle_ns;                        // the processor's cycle time during the build's runs
  // The same row's loop in the builds before this one, by their names.
  std::vector<std::pair<std::string, const machine_code::timed_loop*>> earlier;
};

struct VerdictRule {
  const char* name;
  bool (*holds)(const VerdictFacts&);
  std::string (*words)(const VerdictFacts&);
};

// In the order they are tried.
const std::vector<VerdictRule>& verdict_rules();

// The words of the first rule that holds, and its name.
std::pair<std::string, std::string> verdict(const VerdictFacts& facts);

// A cost per iteration in ns, and in cycles where the cycle time is known: "7.6 cycles",
// else "1.73 ns".
std::string cost_words(double ns, const std::optional<double>& cycle_ns);

// What the timed loop holds besides padding.
std::vector<const machine_code::instruction*> working(const machine_code::instructions& code);

}  // namespace opcost_compare
