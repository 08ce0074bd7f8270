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
  std::map<int, std::uint64_t> labels;
  std::uint64_t offset_table = 0;
  for (const auto& symbol : program.symbols()) {
    if (symbol.function && program.code_section_of(symbol.address))
      functions_.emplace(symbol.address, symbol.name);
    if (symbol.name == "_GLOBAL_OFFSET_TABLE_") offset_table = symbol.address;
    std::smatch part;
    if (std::regex_match(symbol.name, part, loop_label)) {
      if (!labels.emplace(std::stoi(part[1]), symbol.address).second)
        throw unlocatable_loops("timed loop " + std::string(part[1]) + " appears twice");
    } else if (std::regex_match(symbol.name, part, set_up_label)) {
      const instruction& named = code_[index_of(symbol.address)];
      if (named.memory.size() != 1) throw std::runtime_error(symbol.name + " names no variable: " + named.text());
      auto [home, added] = homes_.emplace(part[1], named.memory[0].text);
      if (!added && home->second != named.memory[0].text)
        throw std::runtime_error(std::string(part[1]) + " has two homes");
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

  for (const auto& [number, address] : labels) {
    timed_loop loop;
    // The loop closes at its last jump back before the trial's closing clock reading: a
    // statement's own loop (clang's "while" starts at the label) closes earlier.
    size_t edge = back_edge(index_of(address), address);
    for (size_t k = edge + 1; k < code_.size() && code_[k].callee.rfind("elapsed_ticks", 0) != 0; ++k)
      if (code_[k].jump && code_[k].target && *code_[k].target <= address) edge = k;
    std::uint64_t head = *code_[edge].target;
    size_t trial_edge = back_edge(edge + 1, head);
    size_t trial_head = index_of(*code_[trial_edge].target);
    size_t body_start = index_of(head);
    loop.before.assign(code_.begin() + static_cast<long>(trial_head), code_.begin() + static_cast<long>(body_start));
    loop.body.assign(code_.begin() + static_cast<long>(body_start), code_.begin() + static_cast<long>(edge) + 1);
    loop.after.assign(code_.begin() + static_cast<long>(edge) + 1, code_.begin() + static_cast<long>(trial_edge) + 1);
    loop_location& where = loop.where;
    where.row = static_cast<int>(loops_.size()) + 1;
    auto text = row_texts.find(number);
    if (text != row_texts.end()) where.text = text->second;
    where.trial_start = code_[trial_head].address;
    where.trial_end = code_[trial_edge].end;
    where.head = head;
    where.edge = code_[edge].address;
    std::set<std::uint64_t> named;
    for (size_t k = trial_head; k <= trial_edge; ++k)
      if (code_[k].call && code_[k].target && named.insert(*code_[k].target).second)
        where.calls.emplace_back(*code_[k].target,
                                 code_[k].callee.empty() ? hex(*code_[k].target) : code_[k].callee);
    loops_.push_back(std::move(loop));
  }
}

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
  throw unlocatable_loops("a timed loop without a back edge");
}

instructions program_code::function(const std::string& name) const {
  auto found = std::find_if(functions_.begin(), functions_.end(), [&](const auto& f) {
    return f.second == name || f.second.rfind(name + "(", 0) == 0;
  });
  if (found == functions_.end()) throw std::runtime_error("no function " + name);
  auto next = std::next(found);
  std::uint64_t end = next == functions_.end() ? UINT64_MAX : next->first;
  instructions body;
  for (size_t k = index_of(found->first); k < code_.size() && code_[k].address < end; ++k)
    body.push_back(code_[k]);
  return body;
}

}  // namespace machine_code
