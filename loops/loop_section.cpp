/*
 * Turns loop locations into "key=value" text and back, and uses that text to cut each timed loop
 * out of a program's code. Writing goes through record_loops(), which takes the locations from the
 * labels, formats them and has objcopy put the text into the program. Reading goes through
 * read_loops(), which parses the section, checks the addresses against each other and the code,
 * then decodes and splits each trial. Formatter and parser must agree on the order of the fields,
 * since the parser asks for them in a fixed sequence.
 */
#include "loop_section.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "locate.h"

namespace machine_code {

namespace {

std::string row_name(int row) { return "row " + std::to_string(row); }

// Reads a whole string as a hexadecimal address. The "0x" is checked and skipped by hand because
// std::from_chars accepts no prefix; requiring it to stop at the end refuses "0x12g4", and its
// error code refuses a value over 64 bits.
std::uint64_t address_of(const std::string& text, const std::string& what) {
  std::uint64_t value = 0;
  if (text.size() < 3 || text.compare(0, 2, "0x") != 0)
    throw loop_section_error("its " + what + " is no address: \"" + text + "\"");
  auto [end, error] = std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size())
    throw loop_section_error("its " + what + " is no address: \"" + text + "\"");
  return value;
}

}  // namespace

// The order of fields is the one parse_loop_section() asks for. An entry equal to the trial's
// start is left out, and the parser fills it in again.
std::string format_loop_section(const std::vector<loop_location>& loops) {
  std::ostringstream out;
  out << "loops=" << loops.size() << "\n";
  for (const auto& loop : loops) {
    out << "row=" << loop.row << "\ntext=" << loop.text << "\n";
    if (!loop.unplaced.empty()) {
      out << "unplaced=" << loop.unplaced << "\n";
      continue;
    }
    out << "trial=" << hex(loop.trial_start) << "-" << hex(loop.trial_end) << "\nhead=" << hex(loop.head)
        << "\nedge=" << hex(loop.edge) << "\n";
    if (loop.entry != loop.trial_start) out << "entry=" << hex(loop.entry) << "\n";
    for (const auto& [address, name] : loop.calls) out << "call=" << hex(address) << " " << name << "\n";
  }
  return out.str();
}

std::vector<loop_location> parse_loop_section(const std::string& bytes) {
  // The text ends at its terminating zero, if it has one, and every line with a newline.
  std::string text = bytes.substr(0, bytes.find('\0'));
  // A text cut at a line's end passes here and is caught later by the missing field or row; an
  // empty one fails for want of its count.
  if (!text.empty() && text.back() != '\n')
    throw loop_section_error("its loop section is truncated: its last line is cut short");
  std::istringstream lines(text);
  std::string line;
  // Takes the next line only if it has this key. Otherwise it steps back to the line's start, so
  // the next call can try another key on it; this is what makes "unplaced", "entry" and "call"
  // optional.
  auto field = [&](const char* key) -> std::optional<std::string> {
    std::streampos at = lines.tellg();
    if (!std::getline(lines, line)) return std::nullopt;
    std::string prefix = std::string(key) + "=";
    if (line.compare(0, prefix.size(), prefix) != 0) {
      lines.clear();
      lines.seekg(at);
      return std::nullopt;
    }
    return line.substr(prefix.size());
  };
  auto count_text = field("loops");
  if (!count_text) throw loop_section_error("its loop section does not start with its count of loops");
  long count = 0;
  auto [end, error] = std::from_chars(count_text->data(), count_text->data() + count_text->size(), count);
  // An empty count, trailing characters and a number too large for long are refused along with
  // counts out of range.
  if (error != std::errc() || end != count_text->data() + count_text->size() || count < 1 || count > most_rows)
    throw loop_section_error("its loop section claims \"" + *count_text + "\" loops, not a count from 1 to " +
                             std::to_string(most_rows));
  std::vector<loop_location> loops;
  for (int row = 1; row <= count; ++row) {
    auto number = field("row");
    if (!number) {
      throw loop_section_error("its loop section is truncated: it claims " + std::to_string(count) +
                               " loops and describes " + std::to_string(row - 1));
    }
    if (*number != std::to_string(row))
      throw loop_section_error("its loop section has row \"" + *number + "\" where row " + std::to_string(row) +
                               " belongs");
    loop_location loop;
    loop.row = row;
    auto text = field("text");
    if (!text) throw loop_section_error("its loop section is truncated in " + row_name(row));
    loop.text = *text;
    // An unplaced row ends here with its addresses left at zero, so users of a location must look
    // at unplaced before its addresses.
    if (auto unplaced = field("unplaced")) {
      if (unplaced->empty())
        throw loop_section_error("its loop section does not say why the loop of " + row_name(row) + " is not placed");
      loop.unplaced = *unplaced;
      loops.push_back(std::move(loop));
      continue;
    }
    auto trial = field("trial");
    auto head = field("head");
    auto edge = field("edge");
    if (!trial || !head || !edge) throw loop_section_error("its loop section is truncated in " + row_name(row));
    size_t dash = trial->find('-');
    if (dash == std::string::npos) throw loop_section_error("the trial of " + row_name(row) + " is no range");
    loop.trial_start = address_of(trial->substr(0, dash), "trial of " + row_name(row));
    loop.trial_end = address_of(trial->substr(dash + 1), "trial of " + row_name(row));
    loop.head = address_of(*head, "loop head of " + row_name(row));
    loop.edge = address_of(*edge, "back edge of " + row_name(row));
    auto entry = field("entry");
    loop.entry = entry ? address_of(*entry, "entry of " + row_name(row)) : loop.trial_start;
    while (auto call = field("call")) {
      // Only the first space separates, so a name may hold spaces itself: "0x1040 operator
      // new(unsigned long)" keeps all after the address.
      size_t space = call->find(' ');
      if (space == std::string::npos || space + 1 == call->size())
        throw loop_section_error("a call of " + row_name(row) + " has no name");
      loop.calls.emplace_back(address_of(call->substr(0, space), "call of " + row_name(row)),
                              call->substr(space + 1));
    }
    loops.push_back(std::move(loop));
  }
  // A line in the last row whose key no call above took ends up here too.
  if (std::getline(lines, line) && !line.empty())
    throw loop_section_error("its loop section describes more loops than the " + std::to_string(count) +
                             " it claims");
  return loops;
}

// A function called twice in the body is listed twice; calls before and after the loop are left
// out.
std::vector<std::string> timed_loop::calls() const {
  std::vector<std::string> names;
  for (const auto& i : body)
    if (i.call) names.push_back(i.callee);
  return names;
}

// Each line starts with its newline, so the listing can follow a message directly, and is empty
// for an unplaced loop.
std::string timed_loop::listing() const {
  std::ostringstream text;
  for (const auto& i : body)
    if (!i.is_padding()) text << "\n    " << std::hex << i.address << ": " << i.text();
  return text.str();
}

// Works in two passes: the first checks the ranges of all placed rows, the second decodes them.
// The result keeps the section's order and its unplaced rows, so loop k is row k + 1.
std::vector<timed_loop> read_loops(const elf_image& program) {
  std::optional<std::string> bytes = program.section_bytes(loop_section);
  if (!bytes) throw loop_section_error("does not say where its loops are");
  std::vector<loop_location> where = parse_loop_section(*bytes);

  std::vector<const loop_location*> by_start;
  for (const auto& loop : where) {
    if (!loop.unplaced.empty()) continue;
    std::string row = row_name(loop.row);
    if (loop.trial_start >= loop.trial_end || !program.code(loop.trial_start, loop.trial_end))
      throw loop_section_error("the trial of " + row + ", " + hex(loop.trial_start) + "-" + hex(loop.trial_end) +
                               ", is not within the program's code");
    // An edge equal to the head is allowed: a loop of one instruction that jumps to itself.
    if (loop.head < loop.trial_start || loop.edge < loop.head || loop.edge >= loop.trial_end)
      throw loop_section_error("the loop of " + row + " does not lie within its trial");
    // With a trial of 0x1200-0x1290, head 0x1240 and edge 0x1250, an entry of 0x1230, 0x1240 or
    // 0x1260 passes, but 0x1248 lies inside the loop and 0x1290 is past the end.
    if (loop.entry < loop.trial_start || (loop.entry > loop.head && loop.entry <= loop.edge) ||
        loop.entry >= loop.trial_end)
      throw loop_section_error("the trial of " + row + " starts within its loop or outside its code");
    by_start.push_back(&loop);
  }
  std::sort(by_start.begin(), by_start.end(),
            [](const auto* a, const auto* b) { return a->trial_start < b->trial_start; });
  // Once sorted by start, comparing neighbours is enough. The end is exclusive, so trials may
  // touch.
  for (size_t k = 1; k < by_start.size(); ++k)
    if (by_start[k]->trial_start < by_start[k - 1]->trial_end)
      throw loop_section_error("the trials of " + row_name(by_start[k - 1]->row) + " and " +
                               row_name(by_start[k]->row) + " overlap");

  std::vector<timed_loop> loops;
  for (const auto& location : where) {
    timed_loop loop;
    loop.where = location;
    if (!location.unplaced.empty()) {
      loops.push_back(std::move(loop));
      continue;
    }
    std::string row = row_name(location.row);
    instructions trial = decode(program.cpu(), *program.code(location.trial_start, location.trial_end),
                                location.trial_start);
    // Decoding must come out exactly at the trial's end; a range that cuts an instruction fails
    // here.
    if (trial.empty() || trial.back().end != location.trial_end)
      throw loop_section_error("the trial of " + row + " is not whole instructions");
    auto at = [&](std::uint64_t address) {
      auto found = std::find_if(trial.begin(), trial.end(), [&](const auto& i) { return i.address == address; });
      if (found == trial.end())
        throw loop_section_error("the loop of " + row + " does not start or end on an instruction");
      return found;
    };
    auto head = at(location.head), edge = at(location.edge), entry = at(location.entry);
    if (!edge->jump || edge->target != location.head)
      throw loop_section_error("the back edge of " + row + " is no jump to its head");
    // Callees are named in place before split_trial() copies the instructions, and the iterators
    // found above stay valid. A call without a known target is passed over; one that the section
    // does not name shows its address.
    for (auto& i : trial) {
      if (!i.call || !i.target) continue;
      i.callee = hex(*i.target);
      for (const auto& [address, name] : location.calls)
        if (address == *i.target) i.callee = name;
      // A call into the procedure linkage table goes on to a shared library.
      const elf_section* called = program.code_section_of(*i.target);
      i.callee_shared = called != nullptr && called->name.rfind(".plt", 0) == 0;
      if (i.callee_shared) i.callee_library = program.library_of(i.callee).value_or("");
    }
    split_trial(loop, trial.begin(), entry, head, edge, trial.end());
    loops.push_back(std::move(loop));
  }
  return loops;
}

// Numbering instructions 0 to 9 with head 4 and edge 6, an entry of 2 gives before 2-3 and after
// 7-9, 0-1; an entry of 8 gives before 8-9, 0-3 and after 7. The iterators must not point into the
// loop's own vectors, which are overwritten.
void split_trial(timed_loop& loop, instructions::const_iterator first, instructions::const_iterator entry,
                 instructions::const_iterator head, instructions::const_iterator edge,
                 instructions::const_iterator last) {
  if (entry <= head) {
    loop.before.assign(entry, head);
    loop.after.assign(edge + 1, last);
    loop.after.insert(loop.after.end(), first, entry);
  } else {
    loop.before.assign(entry, last);
    loop.before.insert(loop.before.end(), first, head);
    loop.after.assign(edge + 1, entry);
  }
  loop.body.assign(head, edge + 1);
}

std::vector<loop_location> record_loops(const std::filesystem::path& program, const std::string& objcopy,
                                        const run_child& run) {
  // Holds copies, as the image and the code read from it are gone before objcopy rewrites the
  // program.
  std::vector<loop_location> where;
  {
    elf_image image(program);
    program_code code(image);
    for (const auto& loop : code.loops()) where.push_back(loop.where);
  }
  if (where.empty()) throw std::runtime_error(program.string() + " has no timed loops");
  for (const auto& loop : where)
    if (loop.text.empty()) throw std::runtime_error(program.string() + ": " + row_name(loop.row) + " has no text");

  std::filesystem::path section = program;
  section += ".loops";
  {
    // The block closes the file before objcopy reads it; flushing first brings out a failed write
    // while it can still be reported.
    std::ofstream out(section, std::ios::binary | std::ios::trunc);
    out << format_loop_section(where);
    if (!out.flush()) throw std::runtime_error("cannot write " + section.string());
  }
  // Removed first, so that the program can be recorded again.
  std::string failed;
  // The runner may throw, so the temporary file is removed on that path as well as after a normal
  // return.
  try {
    failed = run({objcopy, std::string("--remove-section=") + loop_section,
                  std::string("--add-section=") + loop_section + "=" + section.string(),
                  std::string("--set-section-flags=") + loop_section + "=readonly", program.string()});
  } catch (...) {
    std::filesystem::remove(section);
    throw;
  }
  std::filesystem::remove(section);
  if (!failed.empty())
    throw std::runtime_error(objcopy + " could not add the section " + loop_section + " to " + program.string() +
                             ": it " + failed);
  return where;
}

}  // namespace machine_code
