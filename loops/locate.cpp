#include "locate.h"

#include <algorithm>
#include <cstring>
#include <regex>
#include <set>
#include <stdexcept>

#include "processor.h"

namespace machine_code {

program_code::program_code(const elf_image& program) {
  // Every code section, decoded past any bytes that are no instruction.
  for (const auto& section : program.sections()) {
    if (!section.code || !section.bytes || section.size == 0) continue;
    std::vector<std::uint8_t> bytes = *program.code(section.address, section.address + section.size);
    std::uint64_t at = section.address;
    while (at < section.address + section.size) {
      std::vector<std::uint8_t> rest(bytes.begin() + static_cast<long>(at - section.address), bytes.end());
      instructions part = decode(program.cpu(), rest, at);
      code_.insert(code_.end(), part.begin(), part.end());
      at = part.empty() ? at + 1 : part.back().end;
    }
  }
  std::sort(code_.begin(), code_.end(), [](const auto& a, const auto& b) { return a.address < b.address; });

  std::map<int, std::string> row_texts;
  const elf_section* rows = program.section(row_section);
  std::optional<std::string> row_bytes = program.section_bytes(row_section);
  const std::regex loop_label(R"(^timed_loop_(\d+)_\d+$)");
  const std::regex set_up_label(R"(^set_up_(.+)_\d+$)");
  std::map<int, std::vector<std::uint64_t>> labels;
  std::uint64_t offset_table = 0;
  for (const auto& symbol : program.symbols()) {
    if (symbol.function && program.code_section_of(symbol.address))
      functions_.emplace(symbol.address, symbol.name);
    if (symbol.name == "_GLOBAL_OFFSET_TABLE_") offset_table = symbol.address;
    std::smatch part;
    if (std::regex_match(symbol.name, part, loop_label)) {
      labels[std::stoi(part[1])].push_back(symbol.address);
    } else if (std::regex_match(symbol.name, part, set_up_label)) {
      const instruction& named = code_[index_of(symbol.address)];
      if (named.memory.size() != 1) throw std::runtime_error(symbol.name + " names no variable: " + named.text());
      const memory_operand& home = named.memory[0];
      homes_[part[1]].insert(home.place ? hex(*home.place) : home.text);
    } else if (rows && row_bytes && symbol.section == row_section && symbol.size > sizeof(std::int32_t) &&
               symbol.address >= rows->address && symbol.address - rows->address <= row_bytes->size() &&
               symbol.size <= row_bytes->size() - (symbol.address - rows->address)) {
      // A row record: the loop's number, then the statement's text and its terminating zero.
      std::string record = row_bytes->substr(symbol.address - rows->address, symbol.size);
      std::int32_t number;
      std::memcpy(&number, record.data(), sizeof number);
      row_texts[number] = record.substr(sizeof number, record.find('\0', sizeof number) - sizeof number);
    }
  }
  if (offset_table == 0)
    for (const char* name : {".got.plt", ".got"})
      if (const elf_section* s = program.section(name); s && offset_table == 0) offset_table = s->address;

  // A call into the procedure linkage table is named by the slot its stub jumps through.
  auto plt_name = [&](std::uint64_t address) -> std::optional<std::string> {
    const elf_section* s = program.code_section_of(address);
    if (s == nullptr || s->name.rfind(".plt", 0) != 0) return std::nullopt;
    auto at = std::lower_bound(code_.begin(), code_.end(), address,
                               [](const instruction& i, std::uint64_t a) { return i.address < a; });
    std::span<const instruction> stub(at, std::min<size_t>(4, static_cast<size_t>(code_.end() - at)));
    std::optional<std::uint64_t> slot = program.cpu().code->stub_slot(stub, offset_table);
    if (!slot) return std::nullopt;
    return program.slot_function(*slot & (program.wide() ? ~0ull : 0xffffffffu));
  };
  for (auto& i : code_) {
    if (!i.call || !i.target) continue;
    if (auto own = functions_.find(*i.target); own != functions_.end())
      i.callee = own->second;
    else if (auto linked = plt_name(*i.target))
      i.callee = *linked;
  }

  std::set<std::uint64_t> loop_labels;
  for (const auto& [number, addresses] : labels) loop_labels.insert(addresses.begin(), addresses.end());
  for (const auto& [number, addresses] : labels) {
    timed_loop loop;
    loop_location& where = loop.where;
    where.row = static_cast<int>(loops_.size()) + 1;
    auto text = row_texts.find(number);
    if (text != row_texts.end()) where.text = text->second;
    try {
      if (addresses.size() > 1)
        throw unlocatable_loops("the optimiser made " + std::to_string(addresses.size()) +
                                " copies of it, one chosen as the program runs");
      place(loop, addresses.front(), loop_labels);
    } catch (const unlocatable_loops& e) {
      where.unplaced = e.what();
    }
    loops_.push_back(std::move(loop));
  }
}

void program_code::place(timed_loop& loop, std::uint64_t label, const std::set<std::uint64_t>& loop_labels) const {
  auto reads_clock = [](const instruction& i) { return i.callee.rfind("elapsed_ticks", 0) == 0; };
  // The loop closes at its last jump back before the trial's closing clock reading, within
  // its function: a statement's own loop (clang's "while" starts at the label) closes earlier.
  size_t edge = back_edge(index_of(label), label);
  for (size_t k = edge + 1; k < code_.size() && !code_[k].ret && !reads_clock(code_[k]); ++k)
    if (code_[k].jump && code_[k].target && *code_[k].target <= label) edge = k;
  std::uint64_t head = *code_[edge].target, end = code_[edge].end;
  size_t body_start = index_of(head);
  // A trial runs from its entry round to its entry again, its code one range around the
  // loop: the entry is its start, unless a jump back leaves its code ahead of the loop
  // (or, where it jumps back into the loop, its code after it) at the test that ends it.
  size_t trial_head = 0, trial_edge = edge, entry = 0;
  auto leaves = [&](size_t k, std::uint64_t from, std::uint64_t to) {
    return code_[k].jump && code_[k].target && (*code_[k].target < from || *code_[k].target >= to);
  };
  auto leaves_for_clock = [&](size_t k) {
    if (!code_[k].jump || !code_[k].target || *code_[k].target >= head) return false;
    for (size_t j = index_of(*code_[k].target); j < code_.size() && !code_[j].jump && !code_[j].ret; ++j)
      if (reads_clock(code_[j])) return true;
    return false;
  };
  size_t exit = body_start;
  while (exit <= edge && !leaves_for_clock(exit)) ++exit;
  if (exit <= edge) {
    // The loop leaves by a jump back to the closing clock reading, laid out ahead of it
    // (clang's form of a loop whose body branches): the trial's code runs from there to
    // the loop's end.
    trial_head = entry = index_of(*code_[exit].target);
    for (size_t k = trial_head; k < body_start; ++k)
      if (leaves(k, code_[trial_head].address, end)) entry = k + 1;
    if (entry == trial_head) throw unlocatable_loops("no test ends its trial");
  } else {
    // The trial's jump back is the first after the loop into it or ahead of it, over no
    // other timed loop and no return: a trial laid out after its function's return leaves
    // by a jump back into the function.
    trial_edge = edge + 1;
    auto closes_trial = [&](size_t k) {
      const instruction& j = code_[k];
      if (!j.jump || !j.target || *j.target > code_[edge].address) return false;
      for (auto other = loop_labels.lower_bound(*j.target); other != loop_labels.end() && *other <= j.address; ++other)
        if (*other != label) return false;
      for (size_t i = index_of(*j.target); i < k; ++i)
        if (code_[i].ret) return false;
      return true;
    };
    while (trial_edge < code_.size() && !closes_trial(trial_edge)) ++trial_edge;
    if (trial_edge == code_.size()) throw unlocatable_loops("no jump back closes its trial");
    std::uint64_t back = *code_[trial_edge].target;
    trial_head = entry = index_of(std::min(back, head));
    if (back >= head)
      for (size_t k = edge + 1; k < trial_edge; ++k)
        if (leaves(k, head, code_[trial_edge].end)) entry = k + 1;
  }
  auto at = [&](size_t k) { return code_.begin() + static_cast<long>(k); };
  split_trial(loop, at(trial_head), at(entry), at(body_start), at(edge), at(trial_edge + 1));
  loop_location& where = loop.where;
  where.trial_start = code_[trial_head].address;
  where.trial_end = code_[trial_edge].end;
  where.entry = code_[entry].address;
  where.head = head;
  where.edge = code_[edge].address;
  std::set<std::uint64_t> named;
  for (size_t k = trial_head; k <= trial_edge; ++k)
    if (code_[k].call && code_[k].target && named.insert(*code_[k].target).second)
      where.calls.emplace_back(*code_[k].target,
                               code_[k].callee.empty() ? hex(*code_[k].target) : code_[k].callee);
}

// Wants an exact match: an address inside an instruction throws instead of moving to the next one.
size_t program_code::index_of(std::uint64_t address) const {
  auto found = std::lower_bound(code_.begin(), code_.end(), address,
                                [](const instruction& i, std::uint64_t a) { return i.address < a; });
  if (found == code_.end() || found->address != address)
    throw std::runtime_error("no instruction at " + hex(address));
  return static_cast<size_t>(found - code_.begin());
}

size_t program_code::back_edge(size_t from, std::uint64_t head) const {
  for (size_t k = from; k < code_.size(); ++k)
    if (code_[k].jump && code_[k].target && *code_[k].target <= head) return k;
  throw unlocatable_loops("no jump back closes it");
}

// "run" finds "run" or "run(int)" but not "runner"; of several matches, the one at the lowest
// address is taken.
instructions program_code::function(const std::string& name) const {
  auto found = std::find_if(functions_.begin(), functions_.end(), [&](const auto& f) {
    return f.second == name || f.second.rfind(name + "(", 0) == 0;
  });
  if (found == functions_.end()) throw std::runtime_error("no function " + name);
  auto next = std::next(found);
  // The body reaches to the next known function, so padding between the two is included.
  std::uint64_t end = next == functions_.end() ? UINT64_MAX : next->first;
  instructions body;
  for (size_t k = index_of(found->first); k < code_.size() && code_[k].address < end; ++k)
    body.push_back(code_[k]);
  return body;
}

}  // namespace machine_code
