#include "verdicts.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "text.h"

namespace opcost_compare {

using machine_code::instruction;
using machine_code::instructions;

std::vector<const instruction*> working(const instructions& code) {
  std::vector<const instruction*> kept;
  for (const auto& i : code)
    if (!i.is_padding()) kept.push_back(&i);
  return kept;
}

std::string cost_words(double ns, const std::optional<double>& cycle_ns) {
  char text[64];
  if (cycle_ns && *cycle_ns > 0)
    std::snprintf(text, sizeof text, "%.1f cycles", ns / *cycle_ns);
  else
    std::snprintf(text, sizeof text, "%.2f ns", ns);
  return text;
}

namespace {

instructions without_padding(const instructions& code) {
  instructions kept;
  for (const instruction* i : working(code)) kept.push_back(*i);
  return kept;
}

// An instruction with its registers left out, as Capstone tells them: the same count in
// another register is the same count.
std::string without_registers(const instruction& i) {
  std::string text = i.mnemonic;
  if (i.jump && i.target) return text;
  for (std::size_t k = 0; k < i.operands.size(); ++k) {
    auto memory = std::find_if(i.memory.begin(), i.memory.end(),
                               [&](const machine_code::memory_operand& m) { return m.operand == static_cast<int>(k); });
    if (k < i.register_operands.size() && i.register_operands[k])
      text += " register";
    else if (memory != i.memory.end())
      text += " memory " + std::to_string(memory->displacement) + (memory->base.empty() ? "" : " from a register") +
              (memory->index.empty() ? "" : " indexed by a register times " + std::to_string(memory->scale));
    else
      text += " " + i.operands[k];
  }
  return text;
}

bool same_as_empty_loop(const VerdictFacts& f) {
  std::vector<const instruction*> loop = working(f.loop->body), empty = working(f.empty_loop->body);
  if (loop.size() != empty.size()) return false;
  for (std::size_t k = 0; k < loop.size(); ++k)
    if (without_registers(*loop[k]) != without_registers(*empty[k]) || loop[k]->call || empty[k]->call) return false;
  return true;
}

size_t work_before(const machine_code::timed_loop& loop) { return working(loop.before).size(); }

// The count's own chain runs through memory: the empty loop writes its index back every
// iteration, and the next test reads it, a store and a load a cycle each way.
bool count_in_memory(const machine_code::timed_loop& empty_loop) {
  for (const instruction* i : working(empty_loop.body))
    if (!i->memory_written().empty()) return true;
  return false;
}

std::string calls_text(const machine_code::timed_loop& loop) {
  std::vector<std::string> names;
  for (const std::string& callee : loop.calls()) {
    std::string name = callee.substr(0, callee.find('('));
    bool seen = false;
    for (const auto& n : names) seen = seen || n == name;
    if (!seen) names.push_back(name);
  }
  std::string text;
  for (size_t k = 0; k < names.size(); ++k)
    text += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + names[k];
  return text;
}

int accesses(const instructions& code, bool reads) {
  int count = 0;
  for (const instruction* i : working(code))
    count += static_cast<int>(reads ? i->memory_read().size() + i->stack_reads
                                    : i->memory_written().size() + i->stack_writes);
  return count;
}

std::string ns_text(double ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2g ns", ns);
  return text;
}

const std::vector<VerdictRule> rules = {
    {"empty loop", [](const VerdictFacts& f) { return f.is_empty_loop; },
     [](const VerdictFacts& f) {
       std::string cost = f.empty_ns ? ", " + cost_words(*f.empty_ns, f.cycle_ns) + " an iteration," : "";
       return "the empty loop: the count alone" + cost + " which every other row is net of";
     }},
    {"only the count", same_as_empty_loop,
     [](const VerdictFacts& f) {
       if (work_before(*f.loop) > work_before(*f.empty_loop))
         return std::string("computed once per trial, before the count: the loop holds only the count");
       return std::string("the loop holds only the count, as the empty loop does");
     }},
    {"in the shadow of the count",
     [](const VerdictFacts& f) {
       return f.net_ns && f.empty_ns && *f.empty_ns > 0 && count_in_memory(*f.empty_loop) &&
              working(f.loop->body).size() > working(f.empty_loop->body).size() &&
              std::fabs(*f.net_ns) < 0.25 * *f.empty_ns;
     },
     [](const VerdictFacts& f) {
       return "in the shadow of the loop's count: the count's chain costs " + cost_words(*f.empty_ns, f.cycle_ns) +
              " an iteration and the statement's own work runs beside it";
     }},
    {"cheaper than the empty loop",
     [](const VerdictFacts& f) {
       return f.net_ns && *f.net_ns < -f.resolution_ns &&
              working(f.loop->body).size() >= working(f.empty_loop->body).size();
     },
     [](const VerdictFacts& f) {
       return "cheaper than the empty loop: the two loops are laid out differently (this one starts " +
              std::to_string(f.loop->start() % 64) + " bytes into a 64-byte block, the empty loop " +
              std::to_string(f.empty_loop->start() % 64) + ")";
     }},
    {"below the resolution",
     [](const VerdictFacts& f) { return f.net_ns && std::fabs(*f.net_ns) < f.resolution_ns; },
     [](const VerdictFacts& f) { return "below the resolution of this row (" + ns_text(f.resolution_ns) + ")"; }},
    {"calls", [](const VerdictFacts& f) { return !f.loop->calls().empty(); },
     [](const VerdictFacts& f) { return "calls " + calls_text(*f.loop); }},
    {"the same instructions",
     [](const VerdictFacts& f) {
       for (const auto& [name, loop] : f.earlier)
         if (loop && machine_code::same_code(without_padding(loop->body), without_padding(f.loop->body))) return true;
       return false;
     },
     [](const VerdictFacts& f) {
       for (const auto& [name, loop] : f.earlier)
         if (loop && machine_code::same_code(without_padding(loop->body), without_padding(f.loop->body)))
           return "the same instructions as " + name;
       return std::string();
     }},
    {"its own work", [](const VerdictFacts&) { return true; },
     [](const VerdictFacts& f) {
       int extra = static_cast<int>(working(f.loop->body).size()) - static_cast<int>(working(f.empty_loop->body).size());
       int reads = accesses(f.loop->body, true) - accesses(f.empty_loop->body, true);
       int writes = accesses(f.loop->body, false) - accesses(f.empty_loop->body, false);
       std::string text = "its own work: " + plural(extra, "instruction", "instructions") + " beside the count's";
       if (reads > 0 || writes > 0)
         text += ", " + plural(std::max(reads, 0), "memory read", "memory reads") + " and " +
                 plural(std::max(writes, 0), "write", "writes") + " more";
       if (f.net_ns) text += ", " + cost_words(*f.net_ns, f.cycle_ns) + " an iteration";
       return text;
     }},
};

}  // namespace

const std::vector<VerdictRule>& verdict_rules() { return rules; }

std::pair<std::string, std::string> verdict(const VerdictFacts& facts) {
  for (const VerdictRule& rule : rules)
    if (rule.holds(facts)) return {rule.words(facts), rule.name};
  return {"", ""};
}

}  // namespace opcost_compare
