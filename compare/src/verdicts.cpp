#include "verdicts.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "stats.h"
#include "text.h"

namespace opcost_compare {

using machine_code::instruction;
using machine_code::instructions;

// The result points into the list passed in, in its order, so that list must outlive it.
std::vector<const instruction*> working(const instructions& code) {
  std::vector<const instruction*> kept;
  for (const auto& i : code)
    if (!i.is_padding()) kept.push_back(&i);
  return kept;
}

std::string called(const instruction& call) {
  return call.callee.empty() ? "a function through a pointer" : call.callee;
}

std::string cost_words(double ns, const std::optional<double>& cycle_ns) {
  char text[64];
  // A cycle time of zero or less counts as unknown, which also avoids dividing by zero. 1.9 ns at
  // 0.25 ns a cycle gives "7.6 cycles".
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

bool same_as_empty_loop(const WhyFacts& f) {
  std::vector<const instruction*> loop = working(f.loop->body), empty = working(f.empty_loop->body);
  if (loop.size() != empty.size()) return false;
  for (std::size_t k = 0; k < loop.size(); ++k)
    if (without_registers(*loop[k]) != without_registers(*empty[k]) || loop[k]->call || empty[k]->call) return false;
  return true;
}

size_t work_before(const machine_code::timed_loop& loop) { return working(loop.before).size(); }

// A call's function and where it lies: in the program itself (the program's own copy of
// a library's template, too) or in a shared library, named where the link names it.
std::pair<std::string, std::string> callee_and_place(const instruction& call) {
  if (call.callee.empty()) return {called(call), ""};
  std::string name = call.callee.substr(0, call.callee.find('('));
  if (!call.callee_shared) return {name, "in the program itself"};
  return {name, call.callee_library.empty() ? "in a shared library" : "in the shared library " + call.callee_library};
}

std::string listed(const std::vector<std::string>& items, const char* last) {
  std::string text;
  for (size_t k = 0; k < items.size(); ++k) text += (k == 0 ? "" : k + 1 == items.size() ? last : ", ") + items[k];
  return text;
}

// "sum1, in the program itself", "operator new and operator delete, in the shared library
// libstdc++.so.6, and memcpy, in the shared library libc.so.6": each function once, with
// the others of its place, the places in the order first called.
std::string calls_text(const std::vector<const instruction*>& calls) {
  std::vector<std::pair<std::string, std::vector<std::string>>> places;
  for (const instruction* call : calls) {
    auto [name, place] = callee_and_place(*call);
    auto at = std::find_if(places.begin(), places.end(), [&](const auto& p) { return p.first == place; });
    if (at == places.end()) at = places.insert(places.end(), {place, {}});
    if (std::find(at->second.begin(), at->second.end(), name) == at->second.end()) at->second.push_back(name);
  }
  std::vector<std::string> parts;
  for (const auto& [place, names] : places) parts.push_back(listed(names, " and ") + (place.empty() ? "" : ", " + place));
  return listed(parts, ", and ");
}

std::vector<const instruction*> calls_of(const instructions& code) {
  std::vector<const instruction*> calls;
  for (const instruction& i : code)
    if (i.call) calls.push_back(&i);
  return calls;
}

// A way from the loop's head back to it that makes no call, through the trial's code
// around the loop too, where the loop's code calls: the branch where it leaves the
// instructions that lead to a call, the first instruction it takes outside the loop, if
// any, and the calls that it passes by. A guarded fallback, such as a devirtualised
// call's, leaves the call to the other way.
struct WayRound {
  const instruction* branch = nullptr;
  const instruction* outside = nullptr;
  std::vector<const instruction*> passed;
};

std::optional<WayRound> way_round_without_calls(const machine_code::timed_loop& loop) {
  if (calls_of(loop.body).empty()) return std::nullopt;
  std::vector<const instruction*> trial;
  for (const instructions* part : {&loop.before, &loop.body, &loop.after})
    for (const instruction& i : *part) trial.push_back(&i);
  auto index_of = [&](std::uint64_t address) -> std::optional<std::size_t> {
    for (std::size_t k = 0; k < trial.size(); ++k)
      if (trial[k]->address == address) return k;
    return std::nullopt;
  };
  // Where an instruction goes on to; a return goes on nowhere for this, and neither does
  // the trial's jump back to its own start, past the clock's reading.
  auto next = [&](std::size_t k) {
    std::vector<std::size_t> to;
    const instruction& i = *trial[k];
    if (i.ret) return to;
    if (i.jump && i.target && *i.target != trial.front()->address)
      if (auto target = index_of(*i.target)) to.push_back(*target);
    if ((!i.jump || i.conditional) && k + 1 < trial.size()) to.push_back(k + 1);
    return to;
  };
  std::size_t head = *index_of(loop.start());
  if (trial[head]->call) return std::nullopt;
  // Breadth first from the head, each instruction reached by the first way to it.
  std::vector<std::optional<std::size_t>> from(trial.size());
  std::vector<std::size_t> queue = {head};
  std::optional<std::size_t> last;
  for (std::size_t q = 0; q < queue.size() && !last; ++q)
    for (std::size_t n : next(queue[q])) {
      if (n == head) {
        last = queue[q];
        break;
      }
      if (from[n] || trial[n]->call) continue;
      from[n] = queue[q];
      queue.push_back(n);
    }
  if (!last) return std::nullopt;
  std::vector<std::size_t> way = {*last};
  while (way.back() != head) way.push_back(*from[way.back()]);
  std::reverse(way.begin(), way.end());
  // The loop's calls that the code reaches from a branch's other way before it comes back
  // (the way out of the loop reaches the clock's, which is none of them).
  auto calls_reached = [&](std::size_t start) {
    std::vector<const instruction*> calls;
    std::vector<bool> seen(trial.size());
    std::vector<std::size_t> todo = {start};
    while (!todo.empty()) {
      std::size_t k = todo.back();
      todo.pop_back();
      if (k == head || seen[k]) continue;
      seen[k] = true;
      if (trial[k]->call && trial[k]->address >= loop.start() && trial[k]->address < loop.end())
        calls.push_back(trial[k]);
      for (std::size_t n : next(k)) todo.push_back(n);
    }
    std::sort(calls.begin(), calls.end(), [](const auto* a, const auto* b) { return a->address < b->address; });
    return calls;
  };
  WayRound round;
  for (std::size_t w = 0; w < way.size(); ++w) {
    const instruction& i = *trial[way[w]];
    if (!round.outside && (i.address < loop.start() || i.address >= loop.end())) round.outside = &i;
    if (round.branch || !i.conditional) continue;
    std::size_t taken = w + 1 < way.size() ? way[w + 1] : head;
    for (std::size_t other : next(way[w]))
      if (other != taken)
        if (std::vector<const instruction*> calls = calls_reached(other); !calls.empty()) {
          round.branch = &i;
          round.passed = calls;
        }
  }
  if (!round.branch) return std::nullopt;
  return round;
}

std::string address_text(std::uint64_t address) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(address));
  return text;
}

int accesses(const instructions& code, bool reads) {
  int count = 0;
  for (const instruction* i : working(code))
    count += static_cast<int>(reads ? i->memory_read().size() + i->stack_reads
                                    : i->memory_written().size() + i->stack_writes);
  return count;
}

// Two significant digits keep a small resolution visible: 0.0042 prints as "0.0042 ns", where
// cost_words would give "0.00 ns".
std::string ns_text(double ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2g ns", ns);
  return text;
}

// Within how much of zero a figure hides, at or under which the statement's own work is
// not seen: the row's resolution, or, where the loop does more than the empty loop's
// count, a quarter of that count's cost if larger, in whose shadow the work runs. One
// bound for both, so that one clock step more or less cannot move a row between them; and
// a figure at the bound is as hidden as one below it.
bool does_more(const WhyFacts& f) {
  return f.empty_ns && *f.empty_ns > 0 && working(f.loop->body).size() > working(f.empty_loop->body).size();
}
double hidden_within(const WhyFacts& f) {
  return does_more(f) ? std::max(f.resolution_ns, 0.25 * *f.empty_ns) : f.resolution_ns;
}
bool hidden(const WhyFacts& f, std::optional<double> net) {
  return net && std::fabs(*net) <= hidden_within(f) * (1 + 1e-9);
}

const std::vector<WhyRule> rules = {
    {"empty loop", [](const WhyFacts& f, std::optional<double>) { return f.is_empty_loop; },
     [](const WhyFacts& f) {
       std::string cost = f.empty_ns ? ", " + cost_words(*f.empty_ns, f.cycle_ns) + " an iteration," : "";
       return "the empty loop: the count alone" + cost + " which every other row is net of";
     }},
    {"only the count", [](const WhyFacts& f, std::optional<double>) { return same_as_empty_loop(f); },
     [](const WhyFacts& f) {
       // Where the statement went: into the trial's code ahead of the loop, which the empty
       // loop's trial does not have.
       std::vector<const instruction*> before = working(f.loop->before);
       if (before.size() > work_before(*f.empty_loop)) {
         return "computed once per trial, before the count, in the trial's " +
                plural(static_cast<long long>(before.size()), "instruction", "instructions") + " ahead of the loop (" +
                address_text(before.front()->address) + " to " + address_text(before.back()->address) +
                "): the loop holds only the count";
       }
       return std::string("the loop holds only the count, as the empty loop does");
     },
     "o", "the loop holds only the count: the statement runs once per trial, before it, or not at all"},
    {"in the shadow of the count",
     [](const WhyFacts& f, std::optional<double> net) { return does_more(f) && hidden(f, net); },
     [](const WhyFacts& f) {
       // What a resolved cost leaves of the statement's work is its part outside the shadow.
       bool partly = f.net_ns && *f.net_ns > f.resolution_ns;
       return std::string("in the shadow of the loop's count") + (partly ? ", partly hidden" : "") +
              ": the count's chain costs " + cost_words(*f.empty_ns, f.cycle_ns) +
              " an iteration and the statement's own work runs beside it" +
              (partly ? ", " + cost_words(*f.net_ns, f.cycle_ns) + " left" : "");
     },
     "s",
     "in the shadow of the loop's count: the statement's work runs beside the count and hides in it, wholly or "
     "in part"},
    {"cheaper than the empty loop",
     [](const WhyFacts& f, std::optional<double> net) {
       return net && *net < -hidden_within(f) && working(f.loop->body).size() >= working(f.empty_loop->body).size();
     },
     [](const WhyFacts& f) {
       return "cheaper than the empty loop: the two loops are laid out differently (this one starts " +
              std::to_string(f.loop->start() % 64) + " bytes into a 64-byte block, the empty loop " +
              std::to_string(f.empty_loop->start() % 64) + ")";
     },
     "l", "cheaper than the empty loop: the two loops are laid out differently"},
    {"below the resolution", hidden,
     [](const WhyFacts& f) { return "below the resolution of this row (" + ns_text(f.resolution_ns) + ")"; },
     "r", "below the resolution: at or under the smallest cost the row's figure can show"},
    {"a call off its way round",
     [](const WhyFacts& f, std::optional<double>) { return way_round_without_calls(*f.loop).has_value(); },
     [](const WhyFacts& f) {
       WayRound round = *way_round_without_calls(*f.loop);
       std::string by = round.outside ? " by " + address_text(round.outside->address) : "";
       std::string cost = f.net_ns ? ": " + cost_words(*f.net_ns, f.cycle_ns) + " an iteration" : "";
       return "a way round the loop without a call: the branch at " + address_text(round.branch->address) +
              " takes it back to its head" + by + "; only its other way calls " + calls_text(round.passed) +
              " (at " + address_text(round.passed.front()->address) +
              "), as a guarded fallback does, such as a devirtualised call's" + cost;
     }},
    {"calls", [](const WhyFacts& f, std::optional<double>) { return !f.loop->calls().empty(); },
     [](const WhyFacts& f) { return "calls " + calls_text(calls_of(f.loop->body)); },
     "c", "calls functions: the figure is mostly the code called"},
    {"the same instructions",
     [](const WhyFacts& f, std::optional<double>) {
       for (const auto& [name, loop] : f.earlier)
         if (loop && machine_code::same_code(without_padding(loop->body), without_padding(f.loop->body))) return true;
       return false;
     },
     [](const WhyFacts& f) {
       for (const auto& [name, loop] : f.earlier)
         if (loop && machine_code::same_code(without_padding(loop->body), without_padding(f.loop->body)))
           return "the same instructions as " + name;
       return std::string();
     }},
    {"its own work", [](const WhyFacts&, std::optional<double>) { return true; },
     [](const WhyFacts& f) {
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

const std::vector<WhyRule>& why_rules() { return rules; }

const WhyRule varies_why = {"varies", nullptr, nullptr, "v",
                                    "varies: the runs disagree on which of these holds (--explain tells)"};

namespace {

const WhyRule& rule_at(const WhyFacts& facts, std::optional<double> net) {
  for (const WhyRule& rule : rules)
    if (rule.holds(facts, net)) return rule;
  return rules.back();
}

std::string range_text(double low, double high, const std::optional<double>& cycle_ns) {
  std::string from = cost_words(low, cycle_ns), to = cost_words(high, cycle_ns);
  // "between -0.1 and 0.4 cycles": the unit once.
  return "between " + from.substr(0, from.find(' ')) + " and " + to;
}

}  // namespace

void net_from_runs(WhyFacts& facts, const std::vector<double>& runs_ns) {
  facts.net_ns.reset();
  if (runs_ns.empty()) return;
  facts.net_ns = median(runs_ns);
  std::tie(facts.net_low_ns, facts.net_high_ns) = median_interval(runs_ns);
}

std::pair<std::string, std::string> why(const WhyFacts& facts) {
  if (!facts.net_ns) {
    const WhyRule& rule = rule_at(facts, std::nullopt);
    return {rule.words(facts), rule.name};
  }
  // The rule at each end of the median's interval, and at every figure between them where
  // another could hold: at zero, and at the median.
  std::vector<double> at = {facts.net_low_ns, *facts.net_ns, facts.net_high_ns};
  if (facts.net_low_ns < 0 && facts.net_high_ns > 0) at.push_back(0);
  std::sort(at.begin(), at.end());
  std::vector<const WhyRule*> held;
  for (double net : at) {
    const WhyRule* rule = &rule_at(facts, net);
    if (std::find(held.begin(), held.end(), rule) == held.end()) held.push_back(rule);
  }
  if (held.size() == 1) return {held[0]->words(facts), held[0]->name};
  double within = hidden_within(facts);
  std::string sign = facts.net_low_ns < -within ? (facts.net_high_ns > within ? "±" : "-") : "";
  std::string words = "varies: its runs place the cost " +
                      range_text(facts.net_low_ns, facts.net_high_ns, facts.cycle_ns) + ", across " + sign +
                      cost_words(within, facts.cycle_ns) +
                      (does_more(facts) && within > facts.resolution_ns ? " (a quarter of the empty loop's cost)"
                                                                         : " (the row's resolution)") +
                      ": ";
  for (std::size_t k = 0; k < held.size(); ++k) words += (k ? "; or " : "") + held[k]->words(facts);
  return {words, varies_why.name};
}

}  // namespace opcost_compare
