// Where a program's timed loops are: a section of its own, written after the link from
// the unstripped program's labels, that survives stripping. Per row of the program's
// table, in order: the statement's text, the trial's address range, the loop's head and
// back edge, and every function the trial calls, by address and name (a stripped program
// has no names for its own functions).
//
//   loops=45
//   row=1
//   text=i1 = i2 + i3
//   trial=0x1200-0x1290     the trial loop's code, from its head to past its back edge
//   head=0x1240             the first instruction of the timed loop's body
//   edge=0x1250             the timed loop's jump back to its head
//   entry=0x1230            where a trial starts, only where that is not the trial's start:
//                           the test that ends a trial lies ahead of the loop, or the trial
//                           jumps back into the loop from its code after it
//   call=0x1040 fputs       one line per function the trial calls
//
// A row whose loop the labels do not place one way has, after its text, only why:
//
//   unplaced=the optimiser made 2 copies of it, one chosen as the program runs
//
// record_loops() writes it into any program built with the timed-loop labels and row
// records of src/platform.h: the build does so for every program, and so can whoever
// builds a program of statements of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "elf_image.h"
#include "instruction.h"

namespace machine_code {

inline constexpr const char* loop_section = ".opcost.loops";
// Where the program records each row's text beside its loop's number, for record_loops().
inline constexpr const char* row_section = ".opcost.rows";
// More rows than any table holds: a count above it is not believed.
inline constexpr int most_rows = 10000;

struct loop_location {
  int row = 0;  // 1-based, in the order of the program's table
  std::string text;
  std::uint64_t trial_start = 0, trial_end = 0, head = 0, edge = 0;
  std::uint64_t entry = 0;  // where a trial starts: trial_start, or a later place outside the loop
  std::string unplaced;     // why the labels do not place its loop; empty where they do
  std::vector<std::pair<std::uint64_t, std::string>> calls;
};

// What is wrong with a program's account of its loops, in words that follow its name.
struct loop_section_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string format_loop_section(const std::vector<loop_location>& loops);
// Throws loop_section_error for a section that is truncated or says what cannot be.
std::vector<loop_location> parse_loop_section(const std::string& bytes);

// A timed loop as the program's code holds it: the trial's instructions before the loop,
// the loop itself from its head to its back edge, and the rest of the trial after it, in
// the order they run; none of them where the loop is not placed (where.unplaced).
// Calls are named from the section.
struct timed_loop {
  loop_location where;
  instructions before, body, after;
  std::uint64_t start() const { return body.front().address; }
  std::uint64_t end() const { return body.back().end; }
  std::vector<std::string> calls() const;  // the loop body's callees, in order
  std::string listing() const;              // one instruction a line, for messages
};

// Fills the loop from its trial's code, first to last: the body from head to edge, the
// back edge included, and the rest before and after it in the order they run from entry.
void split_trial(timed_loop& loop, instructions::const_iterator first, instructions::const_iterator entry,
                 instructions::const_iterator head, instructions::const_iterator edge,
                 instructions::const_iterator last);

// The loops a program says it has, read from its code. Throws loop_section_error where
// the program has no such section ("does not say where its loops are"), or one that does
// not fit the program's code.
std::vector<timed_loop> read_loops(const elf_image& program);

// How the caller runs a program, argv[0] its path: "" once it has run and exited with
// status 0, otherwise how it ended ("was killed by signal 9"). Whatever it throws passes on.
using run_child = std::function<std::string(const std::vector<std::string>& argv)>;

// Finds the loops of an unstripped program by its labels and writes their section into
// it, in place, with OBJCOPY, run by RUN; returns what it wrote, a loop that the labels do
// not place one way saying why. Throws std::runtime_error saying what it could not do.
std::vector<loop_location> record_loops(const std::filesystem::path& program, const std::string& objcopy,
                                        const run_child& run);

}  // namespace machine_code
