#include "mca.h"


#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "machine.h"
#include "processor.h"
#include "runner.h"
#include "stats.h"
#include "text.h"
#include "verdicts.h"

namespace opcost_compare {

namespace {

// The value after the first colon that follows KEY, from the first line holding both, or "" where
// there is none. For the key "Host CPU", the line "  Host CPU: znver3" leaves ": znver3" after the
// key, then " znver3" after the colon, and "znver3" once the leading blanks are gone.
std::string field(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find(key);
    if (at == std::string::npos) continue;
    std::string value = line.substr(at + key.size());
    size_t colon = value.find(':');
    if (colon == std::string::npos) continue;
    value = value.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    return value;
  }
  return "";
}

// The processors this llvm-mca has a model of, as its -mcpu=help lists them.
std::vector<std::string> known_models(const std::string& mca, const std::string& triple) {
  TempDir dir;
  Outcome listed = run_program({mca, "-mtriple=" + triple, "-mcpu=help"}, dir.path(), 30);
  std::vector<std::string> names;
  std::istringstream lines(listed.out + listed.err);
  bool in_list = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Available CPUs") != std::string::npos) in_list = true;
    else if (line.find("Available features") != std::string::npos) break;
    else if (in_list) {
      std::istringstream words(line);
      std::string name, dash;
      // A processor's line reads "znver3 - Select the znver3 processor."; requiring a lone dash as
      // the second word drops blank lines and other text.
      if (words >> name >> dash && dash == "-") names.push_back(name);
    }
  }
  return names;
}

// The processor's model, and in words which and why.
std::pair<std::string, std::string> choose_model(const std::string& mca, const machine_code::processor& cpu,
                                                 const std::string& mcpu) {
  std::string triple = cpu.mca_triple;
  std::vector<std::string> known = known_models(mca, triple);
  bool listed_known = !known.empty();
  auto is_known = [&](const std::string& name) {
    return std::find(known.begin(), known.end(), name) != known.end();
  };
  // This machine's processor is the model only for programs of its family.
  std::string fallback = cpu.mca_fallback;
  if (!mcpu.empty()) {
    // llvm-mca refuses a model it does not know; the program's processor's fallback stands
    // in, which is not always llvm-mca's generic model (on AArch64 that one is in order).
    if (listed_known && !is_known(mcpu))
      return {fallback, "llvm-mca has no model named " + mcpu + ": its " + fallback + " model stands in"};
    return {mcpu, "llvm-mca's model " + mcpu + ", as asked"};
  }
  const machine_code::processor* here = machine_code::host_processor();
  if (here == nullptr || here->code == nullptr || std::string(here->family) != cpu.family)
    return {fallback, "llvm-mca's model " + fallback + ", as this machine's processor is no " + cpu.family};
  TempDir dir;
  std::string host = field(run_program({mca, "--version"}, dir.path(), 30).out, "Host CPU");
  bool host_known = !host.empty() && host != "(unknown)" && host != "generic" && (!listed_known || is_known(host));
  // The processor's own choice goes first: llvm-mca may name this processor a model whose
  // figures are another's (LLVM 14's Neoverse N1 has Cortex-A57's), which the choice names.
  std::vector<std::string> cpuinfo;
  for (const char* name : here->cpuinfo)
    if (name != nullptr) cpuinfo.push_back(first_value("/proc/cpuinfo", name));
  std::string chosen = here->code->mca_model(cpuinfo, known);
  std::string which = here->code->model_words(cpuinfo);
  if (!chosen.empty() && !(host_known && chosen == host))
    return {chosen, "llvm-mca's model " + chosen + ", the nearest it has to this processor (" + which +
                        (host_known ? "" : ", which -mcpu=native leaves to the generic model without a word") + ")"};
  if (host_known) return {host, "llvm-mca's model " + host + ", of this processor"};
  return {fallback, "llvm-mca has no model of this processor (" + which + "): its " + fallback + " model"};
}

}  // namespace

std::string prediction_unavailable() {
  return "llvm-mca is not installed: its predictions come with Debian's package llvm (apt install llvm)";
}

std::string mca_text(const machine_code::timed_loop& loop) {
  std::map<std::uint64_t, std::string> labels;
  labels[loop.start()] = ".Lhead";
  for (const auto* i : working(loop.body))
    if (i->jump && i->target && *i->target != loop.start()) {
      bool inside = *i->target > loop.start() && *i->target < loop.end();
      labels[*i->target] = inside ? ".L" + std::to_string(labels.size()) : ".Lout";
    }
  std::string text;
  for (const auto& i : loop.body) {
    if (auto label = labels.find(i.address); label != labels.end()) text += label->second + ":\n";
    if (i.is_padding()) continue;
    if (i.jump && i.target) {
      // The destination is the last operand: a compare-and-branch keeps its register.
      text += i.mnemonic + " ";
      for (std::size_t k = 0; k + 1 < i.operands.size(); ++k) text += i.operands[k] + ",";
      text += labels[*i.target] + "\n";
    }
    else text += i.text() + "\n";
  }
  return text + ".Lout:\n";
}

namespace {

// One run of llvm-mca over every loop, each a region of its own: the cycles an iteration
// of each loop that it read whole, how many it did not, or why it refused them.
struct Reading {
  std::vector<std::optional<double>> cycles;
  int partial = 0;
  std::string refused;
};

Reading read_predictions(const std::string& mca, const std::string& triple, const std::string& model,
                         const std::vector<machine_code::timed_loop>& loops, bool noalias) {
  TempDir dir;
  std::string input;
  for (std::size_t k = 0; k < loops.size(); ++k)
    if (loops[k].where.unplaced.empty())
      input += "# LLVM-MCA-BEGIN loop" + std::to_string(k) + "\n" + mca_text(loops[k]) + "# LLVM-MCA-END\n";
  std::ofstream(dir.path() / "loops.s") << input;
  Outcome outcome = run_program({mca, "-mtriple=" + triple, "-mcpu=" + model, "-iterations=100",
                                 std::string("-noalias=") + (noalias ? "true" : "false"), "-dispatch-stats=false",
                                 "-instruction-info=false", "-resource-pressure=false", "loops.s"},
                                dir.path(), 60);
  Reading reading;
  reading.cycles.resize(loops.size());
  if (!outcome.ok()) {
    reading.refused = outcome.describe();
    return reading;
  }
  // Per region: its name, then "Iterations:", "Instructions:" and "Total Cycles:".
  std::istringstream lines(outcome.out);
  int region = -1;
  double iterations = 0, instructions = 0;
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find("Code Region - loop");
    if (at != std::string::npos) region = std::atoi(line.c_str() + at + 18);
    if (region < 0 || region >= static_cast<int>(loops.size())) continue;
    std::istringstream words(line);
    std::string key, second;
    words >> key;
    if (key == "Iterations:") words >> iterations;
    else if (key == "Instructions:") words >> instructions;
    else if (key == "Total" && words >> second && second == "Cycles:") {
      double cycles = 0;
      words >> cycles;
      // llvm-mca drops a line it cannot read and goes on: such a loop has no prediction.
      double expected = static_cast<double>(working(loops[region].body).size()) * iterations;
      if (iterations > 0 && instructions == expected) reading.cycles[region] = cycles / iterations;
      else ++reading.partial;
    }
  }
  return reading;
}

std::string cycles_text(double cycles) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", cycles);
  return text;
}

// How far a reading's predictions lie from the measured loops that call nothing, which
// llvm-mca can see whole: the median distance, over how many loops.
std::pair<double, int> distance(const Reading& reading, const std::vector<machine_code::timed_loop>& loops,
                                const std::vector<std::optional<double>>& measured) {
  std::vector<double> apart;
  for (std::size_t k = 0; k < loops.size() && k < measured.size(); ++k)
    if (measured[k] && reading.cycles[k] && loops[k].calls().empty())
      apart.push_back(std::fabs(*reading.cycles[k] - *measured[k]));
  if (apart.empty()) return {0, 0};
  return {median(apart), static_cast<int>(apart.size())};
}

}  // namespace

std::optional<Prediction> predict(const std::vector<machine_code::timed_loop>& loops,
                                  const machine_code::processor& cpu, const std::string& mcpu,
                                  const std::vector<std::optional<double>>& measured_cycles) {
  std::optional<std::filesystem::path> mca = found_on_path("llvm-mca");
  if (!mca) return std::nullopt;
  std::string triple = cpu.mca_triple;
  auto [model, note] = choose_model(mca->string(), cpu, mcpu);
  Prediction prediction;
  prediction.note = note;
  Reading reading = read_predictions(mca->string(), triple, model, loops, true);
  if (!reading.refused.empty()) {
    prediction.cycles = reading.cycles;
    prediction.note += "; llvm-mca refused the loops (" + reading.refused + ")";
    return prediction;
  }
  // By default llvm-mca takes no load to wait for an earlier store, and so misses a count
  // kept in memory, whose store each iteration's load reads back. Told that every load may
  // (-noalias=false), it sees that chain, but chains every other load to every store
  // before it too, which the processor keeps apart or forwards at no cost: the one whose
  // predictions lie nearer the build's measured loops predicts them.
  bool count_in_memory = false;
  if (!loops.empty())
    for (const machine_code::instruction* i : working(loops.front().body))
      count_in_memory = count_in_memory || !i->memory_read().empty() || !i->memory_written().empty();
  const std::string apart = "loads apart from the stores before them, as llvm-mca takes them by default";
  const std::string waiting = "loads waiting for the stores before them (-noalias=false)";
  std::optional<double> empty = measured_cycles.empty() ? std::nullopt : measured_cycles.front();
  if (!count_in_memory) {
    prediction.note += "; " + apart + ", the empty loop's count being in a register";
  } else if (!empty || !reading.cycles.front()) {
    prediction.note += "; " + apart + ", with no measured empty loop to choose by";
  } else if (Reading chained = read_predictions(mca->string(), triple, model, loops, false);
             !chained.refused.empty() || !chained.cycles.front()) {
    prediction.note += "; " + apart;
  } else {
    double alone = *reading.cycles.front(), chain = *chained.cycles.front();
    auto [alone_off, loops_seen] = distance(reading, loops, measured_cycles);
    double chain_off = distance(chained, loops, measured_cycles).first;
    bool chained_empty_nearer = std::fabs(chain - *empty) < std::fabs(alone - *empty);
    bool use_chained = chain_off < alone_off;
    if (use_chained) reading = chained;
    // What the empty loop says, then what all the loops that llvm-mca sees whole say.
    double used = use_chained ? chain : alone, other = use_chained ? alone : chain;
    prediction.note += "; " + (use_chained ? waiting + ", without which llvm-mca misses the chain of a count kept in memory"
                                           : apart + (chained_empty_nearer ? ", which misses the chain of a count kept in "
                                                                             "memory"
                                                                           : "")) +
                       ": its empty loop " + cycles_text(used) + " cycles so, " + cycles_text(other) +
                       (use_chained ? " by default, " : " with " + waiting + ", ") + cycles_text(*empty) +
                       " measured; " + (use_chained != chained_empty_nearer ? "but " : "") + "over the " +
                       plural(loops_seen, "loop", "loops") + " of the build that call nothing, its predictions lie a " +
                       "median of " + cycles_text(use_chained ? chain_off : alone_off) + " cycles from the measured, " +
                       cycles_text(use_chained ? alone_off : chain_off) +
                       (use_chained ? " by default" : " with loads waiting");
  }
  prediction.cycles = reading.cycles;
  if (reading.partial > 0)
    prediction.note += "; llvm-mca did not read " + plural(reading.partial, "loop", "loops") + " whole";
  return prediction;
}

}  // namespace opcost_compare
