// Why a row's figure is what it is, in words, from its timed loop's instructions and its
// measured figures: one table of rules, the first that holds saying why. No rule
// looks at the statement's text or the build's name.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "loop_section.h"

namespace opcost_compare {

struct WhyFacts {
  const machine_code::timed_loop* loop = nullptr;        // this row's, in this build
  const machine_code::timed_loop* empty_loop = nullptr;  // the build's first row's, whose cost every row is net of
  bool is_empty_loop = false;                            // this row is that first row
  std::optional<double> net_ns;                          // the row's median net cost; none where none was measured
  // The 95 % interval of that median, from the runs: a rule that a figure decides is the
  // why only where it holds over the whole interval.
  double net_low_ns = 0, net_high_ns = 0;
  double resolution_ns = 0;                              // the smallest cost the row's figure can show
  std::optional<double> empty_ns;                        // the first row's median cost
  std::optional<double> cycle_ns;                        // the processor's cycle time during the build's runs
  // The same row's loop in the builds before this one, by their names.
  std::vector<std::pair<std::string, const machine_code::timed_loop*>> earlier;
};

// A rule holds of the facts with the row's net cost at a figure: at each end of the
// median's interval, where one is measured.
struct WhyRule {
  const char* name;
  bool (*holds)(const WhyFacts&, std::optional<double> net_ns);
  std::string (*words)(const WhyFacts&);
  // The tables' mark of a figure that this rule finds is not the statement's own work
  // alone, and what it means; empty where the figure is that work.
  const char* mark = "";
  const char* meaning = "";
};

// In the order they are tried.
const std::vector<WhyRule>& why_rules();

// The name, mark and meaning of a why on which the runs disagree.
extern const WhyRule varies_why;

// Sets the row's net cost from the figure of each run that printed one: their median and
// its interval. None where there is none.
void net_from_runs(WhyFacts& facts, const std::vector<double>& runs_ns);

// The words of the first rule that holds, and its name. Where another rule holds at
// another figure within the median's interval, the runs disagree on why: the words begin
// "varies:" and name each such rule, and the name is "varies".
std::pair<std::string, std::string> why(const WhyFacts& facts);

// A cost per iteration in ns, and in cycles where the cycle time is known: "7.6 cycles",
// else "1.73 ns".
std::string cost_words(double ns, const std::optional<double>& cycle_ns);

// What a call calls: its function, as the program names it, or for a call through a
// register or memory, "a function through a pointer".
std::string called(const machine_code::instruction& call);

// What the timed loop holds besides padding.
std::vector<const machine_code::instruction*> working(const machine_code::instructions& code);

}  // namespace opcost_compare
