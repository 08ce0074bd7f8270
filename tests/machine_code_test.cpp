// The timed loops of the linked programs, read from their disassembly: each loop must do
// exactly the work its statement is meant to leave there, in the build's own form.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "catalogue.h"
#include "disassembly.h"
#include "process.h"
#include "programs.h"

namespace {

// The 16-bit build's plain int is a class: its arithmetic must be expanded in place, even
// unoptimised, and the driver calls the 16-bit library only where a statement or a
// printed line needs it: the one conversion of "i1 = f1", eleven category lines, and
// the four statements that print or scan a 16-bit value.
void expect_library_calls(const std::string& assembly) {
  std::ifstream in(assembly);
  std::map<std::string, int> calls;
  const std::regex call(R"(call[lq]?\s+(_ZN5lib16\w+))");
  for (std::string line; std::getline(in, line);) {
    std::smatch found;
    if (std::regex_search(line, found, call)) ++calls[found[1]];
  }
  const std::map<std::string, int> expected = {
      {"_ZN5lib1614float_to_int16Ef", 1},
      {"_ZN5lib166printfEPKcS1_NS_5int16E", 11},
      {"_ZN5lib167fprintfEP8_IO_FILEPKcNS_5int16E", 1},
      {"_ZN5lib166fscanfEP8_IO_FILEPKcPNS_5int16E", 1},
      {"_ZN5lib167sprintfEPcPKcNS_5int16E", 1},
      {"_ZN5lib166sscanfEPKcS1_PNS_5int16E", 1},
  };
  EXPECT_EQ(calls, expected);
}

TEST(sixteen_bit_build, calls_its_library_only_where_a_statement_needs_it) {
  for (const program& p : programs()) {
    if (p.bits != 16) continue;
    SCOPED_TRACE(p.id);
    expect_library_calls(p.assembly());
  }
}

}  // namespace

namespace {

// The code of elapsed_ticks as the linked program holds it: instructions only, with the
// addresses and constants masked, since they follow each program's own layout.
std::vector<std::string> clock_code(const std::string& program) {
  scratch_directory dir;
  run_options options;
  options.arguments = {"-d", "--no-show-raw-insn", "--disassemble=_Z13elapsed_ticksv", program};
  run_result r = run("/usr/bin/objdump", dir.path(), options);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const std::regex instruction(R"(\s+[0-9a-f]+:\s+(.*))");
  const std::regex address(R"(\b[0-9a-f]+ <)");
  const std::regex constant(R"(0x[0-9a-f]+)");
  std::vector<std::string> code;
  for (const std::string& line : r.out_lines()) {
    std::smatch found;
    if (!std::regex_match(line, found, instruction)) continue;
    code.push_back(
        std::regex_replace(std::regex_replace(found[1].str(), address, "<"), constant, "K"));
  }
  return code;
}

// A clock is the library's part: compiled once, the same code in every shipped program
// that reads it, whatever the program's own flags. (A sanitizer's runtime intercepts the
// library calls that the clock makes, so the sanitized programs link them elsewhere.)
TEST(clock, is_the_same_code_in_every_program_that_reads_it) {
  std::map<int, std::pair<std::string, std::vector<std::string>>> first_of_clock;
  for (const program& p : programs()) {
    SCOPED_TRACE(p.id);
    std::vector<std::string> code = clock_code(p.shipped);
    ASSERT_FALSE(code.empty());
    auto [first, inserted] = first_of_clock.try_emplace(p.ticks_per_second, p.id, code);
    if (!inserted) {
      EXPECT_EQ(code, first->second.second) << "differs from " << first->second.first;
    }
  }
  EXPECT_EQ(first_of_clock.size(), 2u);
}

}  // namespace
