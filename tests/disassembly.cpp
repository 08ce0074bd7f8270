/*
 * Runs objdump on an executable and turns its text into a list of instructions in address order,
 * from which the timed loops, the variables' homes and whole functions are cut by symbol address.
 * The constructor works in two passes: it reads every symbol and instruction first, because
 * resolving a label searches the finished list. The second pass follows jumps from each loop label
 * to bound the loop and the trial around it. The accessors then classify operands by mnemonic and
 * position, relying on AT&T order, where the destination comes last.
 */
#include "disassembly.h"

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "process.h"

namespace {

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Prefixes let one entry cover the operand-size suffixes and variants, so "add" matches "addl" and
// "sh" matches both "shl" and "shr".
bool one_of(const std::string& mnemonic, std::initializer_list<const char*> prefixes) {
  for (const char* prefix : prefixes)
    if (starts_with(mnemonic, prefix)) return true;
  return false;
}

// A direct jump's or call's target, "1500 <sum1(int)>", is no memory operand.
bool is_memory(const std::string& operand) {
  return operand.find('(') != std::string::npos && operand.find('<') == std::string::npos;
}

// Operands are separated by commas outside parentheses.
std::vector<std::string> split_operands(const std::string& text) {
  // Commas inside an address do not split: "0x0(,%eax,4),%edx" gives "0x0(,%eax,4)" and "%edx".
  // Empty text gives no operands.
  std::vector<std::string> operands;
  std::string current;
  int depth = 0;
  for (char c : text) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      operands.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) operands.push_back(current);
  return operands;
}

// Whether an instruction reads and writes its memory operand at position k of count.
struct access {
  bool read, write;
};

// For "addl $0x1,-0x8(%ebp)" the memory operand is k = 1 of 2 and "add" modifies it, so it is read
// and written; a "mov" there only writes.
access access_of(const std::string& m, size_t k, size_t count) {
  if (one_of(m, {"lea", "nop"})) return {false, false};
  if (count == 1) {
    if (one_of(m, {"inc", "dec", "neg", "not"})) return {true, true};
    if (one_of(m, {"pop", "set", "fst", "fist", "fisttp"})) return {false, true};
    return {true, false};  // push, call, jmp, mul, div, fld, fadd ...
  }
  // An operand before the last is a source.
  if (k + 1 < count) return {true, false};
  // Comparisons store nothing in their last operand, so they must be caught before the rule below,
  // which reports a write.
  if (one_of(m, {"cmp", "test", "bt", "ucomis", "comis"})) return {true, false};
  bool modifies = one_of(m, {"add", "sub", "and", "or", "xor", "adc", "sbb", "sh", "sa", "ro",
                             "xchg", "xadd", "cmpxchg"});
  return {modifies, true};
}

}  // namespace

// Operands are joined by bare commas, the form that the pattern in is_padding matches.
std::string instruction::text() const {
  std::string line = mnemonic;
  for (size_t k = 0; k < operands.size(); ++k) line += (k == 0 ? " " : ",") + operands[k];
  return line;
}

bool instruction::is_padding() const {
  // The back-reference demands the same register as source and destination: "lea
  // 0x0(%esi,%eiz,1),%esi" changes nothing, while a different destination would be real work.
  static const std::regex no_op(R"(lea 0x0\((%\w+)(,%eiz,1)?\),\1)");
  return starts_with(mnemonic, "nop") || std::regex_match(text(), no_op);
}

namespace {

// The memory operands of an instruction whose access keep() accepts.
template <class Keep>
std::vector<std::string> memory_operands(const instruction& i, Keep keep) {
  std::vector<std::string> found;
  for (size_t k = 0; k < i.operands.size(); ++k)
    if (is_memory(i.operands[k]) && keep(access_of(i.mnemonic, k, i.operands.size())))
      found.push_back(i.operands[k]);
  return found;
}

}  // namespace

// An operand both read and written appears once here, and in each of the two lists below; the
// address of a "lea" appears in none.
std::vector<std::string> instruction::memory() const {
  return memory_operands(*this, [](access a) { return a.read || a.write; });
}

std::vector<std::string> instruction::memory_read() const {
  return memory_operands(*this, [](access a) { return a.read; });
}

std::vector<std::string> instruction::memory_written() const {
  return memory_operands(*this, [](access a) { return a.write; });
}

// Calls through a register or memory have no callee name and are left out; repeated calls stay, in
// code order.
std::vector<std::string> timed_loop::calls() const {
  std::vector<std::string> names;
  for (const auto& i : body)
    if (!i.callee.empty()) names.push_back(i.callee);
  return names;
}

std::string timed_loop::listing() const {
  std::ostringstream text;
  text << std::hex;
  for (const auto& i : body)
    if (!i.is_padding()) text << "\n    " << i.address << ": " << i.text();
  return text.str();
}

disassembly::disassembly(const std::string& executable) {
  run_options options;
  // Demangling gives names such as "sum1(int)", and without the raw bytes the mnemonic directly
  // follows the tab, as the line pattern expects.
  options.arguments = {"-d", "-C", "--no-show-raw-insn", executable};
  run_result r = run("/usr/bin/objdump", ".", options);
  if (r.exit_status != 0) throw std::runtime_error("objdump " + executable + ": " + r.err);

  const std::regex symbol(R"(^([0-9a-f]+) <(.+)>:$)");
  const std::regex line(R"(^\s*([0-9a-f]+):\t(\S+)\s*(.*)$)");
  const std::regex target(R"(^([0-9a-f]+) <([^>+]+)(\+0x[0-9a-f]+)?>$)");
  for (const auto& text : r.out_lines()) {
    std::smatch part;
    if (std::regex_match(text, part, symbol)) {
      symbols_[part[2]] = std::stoull(part[1], nullptr, 16);
    } else if (std::regex_match(text, part, line)) {
      instruction i;
      i.address = std::stoull(part[1], nullptr, 16);
      i.mnemonic = part[2];
      std::string rest = part[3];
      // Cuts the note objdump may append after " #", which would otherwise become part of the last
      // operand.
      rest = rest.substr(0, rest.find(" #"));
      std::smatch to;
      if (std::regex_match(rest, to, target)) {
        std::uint64_t address = std::stoull(to[1], nullptr, 16);
        std::string name = to[2];
        if (starts_with(i.mnemonic, "j")) i.jump_target = address;
        // A call to "puts@plt" is recorded as "puts"; a name without the suffix is kept whole.
        if (starts_with(i.mnemonic, "call")) i.callee = name.substr(0, name.find("@plt"));
        i.operands = {rest};
      } else {
        i.operands = split_operands(rest);
      }
      // An instruction ends where the next one listed starts; the last has no successor and gets
      // its own address as its end.
      if (!code_.empty()) code_.back().end = i.address;
      code_.push_back(i);
    }
  }
  if (!code_.empty()) code_.back().end = code_.back().address;

  const std::regex loop_label(R"(^timed_loop_(\d+)_\d+$)");
  const std::regex set_up_label(R"(^set_up_(.+)_\d+$)");
  // Integer keys put loop 2 before loop 10, which the label names sorted as text would not.
  std::map<int, timed_loop> by_number;
  for (const auto& [name, address] : symbols_) {
    std::smatch part;
    if (std::regex_match(name, part, set_up_label)) {
      const instruction& named = code_[index_of(address)];
      if (named.operands.size() != 1 || !is_memory(named.operands[0]))
        throw std::runtime_error(name + " names no variable: " + named.text());
      // emplace keeps the first home found, so a later label for the same variable can be checked
      // against it.
      auto [home, added] = homes_.emplace(part[1], named.operands[0]);
      if (!added && home->second != named.operands[0])
        throw std::runtime_error(std::string(part[1]) + " has two homes in " + executable);
    }
    if (!std::regex_match(name, part, loop_label)) continue;
    timed_loop loop;
    loop.number = std::stoi(part[1]);
    size_t marker = index_of(address);
    // The loop closes at its last jump back before the trial's closing clock reading: a
    // statement's own loop (clang's "while" starts at the label) closes earlier.
    size_t edge = back_edge(marker, address);
    // With the label at 0x110, a jump at 0x120 back to 0x110 is found first; a later one at 0x130
    // back to 0x100 replaces it, making the body 0x100 through 0x130.
    for (size_t k = edge + 1; k < code_.size() && code_[k].callee.rfind("elapsed_ticks", 0) != 0; ++k)
      if (code_[k].jump_target != 0 && code_[k].jump_target <= address) edge = k;
    std::uint64_t head = code_[edge].jump_target;
    loop.body.assign(code_.begin() + index_of(head), code_.begin() + edge + 1);
    // The search starts past the loop's own edge, which also jumps to head and would be found
    // again; the next jump back to head or earlier closes the trial.
    size_t trial_edge = back_edge(edge + 1, head);
    size_t trial_head = index_of(code_[trial_edge].jump_target);
    loop.before.assign(code_.begin() + trial_head, code_.begin() + index_of(head));
    loop.after.assign(code_.begin() + edge + 1, code_.begin() + trial_edge + 1);
    if (!by_number.emplace(loop.number, loop).second)
      throw std::runtime_error("timed loop " + std::to_string(loop.number) + " appears twice in " +
                               executable);
  }
  for (auto& [number, loop] : by_number) loops_.push_back(std::move(loop));
}

size_t disassembly::index_of(std::uint64_t address) const {
  // The binary search needs code_ in ascending address order. An address inside an instruction or
  // outside the code throws instead of giving a neighbour.
  auto found =
      std::lower_bound(code_.begin(), code_.end(), address,
                       [](const instruction& i, std::uint64_t a) { return i.address < a; });
  if (found == code_.end() || found->address != address)
    throw std::runtime_error("no instruction at " + std::to_string(address));
  return static_cast<size_t>(found - code_.begin());
}

size_t disassembly::back_edge(size_t from, std::uint64_t head) const {
  // A jump_target of 0 means no direct jump; without that test it would pass as a target below
  // head.
  for (size_t k = from; k < code_.size(); ++k)
    if (code_[k].jump_target != 0 && code_[k].jump_target <= head) return k;
  throw std::runtime_error("a timed loop without a back edge");
}

instructions disassembly::function(const std::string& symbol) const {
  // The "(" lets "sum1" find "sum1(int)" but not "sum10(int)".
  auto found = std::find_if(symbols_.begin(), symbols_.end(), [&](const auto& named) {
    return named.first == symbol || starts_with(named.first, symbol + "(");
  });
  if (found == symbols_.end()) throw std::runtime_error("no function " + symbol);
  // The function runs up to the nearest higher symbol, labels included, or to the end of the code
  // when there is none.
  std::uint64_t next = UINT64_MAX;
  for (const auto& [name, address] : symbols_)
    if (address > found->second) next = std::min(next, address);
  size_t first = index_of(found->second);
  instructions body;
  for (size_t k = first; k < code_.size() && code_[k].address < next; ++k) body.push_back(code_[k]);
  return body;
}
