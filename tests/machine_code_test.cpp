// The timed loops of the optimised build and of its ns program, read from the compiler's
// own assembly of the shipped driver: each loop must do exactly the work its statement is
// meant to leave there. The index-holding asm names each loop in a comment, "timed loop
// K", in catalogue order. And the clock code that the linked programs hold.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "catalogue.h"
#include "process.h"
#include "programs.h"

namespace {

struct timed_loop {
  std::vector<std::string> instructions;  // from the loop's head label to its back edge
  std::vector<std::string> calls;         // functions called, in order, without @PLT
  int memory_operands = 0;
};

bool is_label(const std::string& line) { return !line.empty() && line.back() == ':'; }

// The loops of the file by their number: the body runs from the label nearest above the
// marker to the first jump back to that label.
std::map<int, timed_loop> read_loops(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    size_t start = line.find_first_not_of(" \t");
    lines.push_back(start == std::string::npos ? "" : line.substr(start));
  }
  const std::regex marker(R"(# timed loop (\d+))");
  const std::regex jump(R"(j[a-z]+\s+(\.L\w+))");
  const std::regex call(R"(call[lq]?\s+([\w.]+)(@PLT)?)");
  std::map<int, timed_loop> loops;
  for (size_t m = 0; m < lines.size(); ++m) {
    std::smatch found;
    if (!std::regex_match(lines[m], found, marker)) continue;
    size_t head = m;
    while (head > 0 && !is_label(lines[head])) --head;
    std::string label = lines[head].substr(0, lines[head].size() - 1);
    timed_loop loop;
    for (size_t k = head + 1; k < lines.size(); ++k) {
      const std::string& line = lines[k];
      if (line.empty() || line[0] == '#' || line[0] == '.' || is_label(line)) continue;
      loop.instructions.push_back(line);
      std::smatch part;
      if (std::regex_search(line, part, call)) loop.calls.push_back(part[1]);
      if (line.find('(') != std::string::npos) ++loop.memory_operands;
      if (std::regex_search(line, part, jump) && part[1] == label) break;
    }
    loops[std::stoi(found[1])] = loop;
  }
  return loops;
}

std::string listing(const timed_loop& loop) {
  std::string text;
  for (const auto& line : loop.instructions) text += "\n    " + line;
  return text;
}

// What may stand in each loop besides the count.
enum class work { bare_count, register_increment, index_test, memory, calls };

struct expected_loop {
  work kind;
  int memory_operands = 0;          // for memory: element reads and the store
  std::vector<std::string> calls{};  // for calls: exactly these, in order
  std::string test = "";            // for index_test: the comparison made each iteration
};

const std::map<std::string, expected_loop>& expectations() {
  static const std::map<std::string, expected_loop> table = [] {
    std::map<std::string, expected_loop> t;
    for (const char* text :
         {"{}", "i1 = i2", "i1 = i2 + i3", "i1 = i2 - i3", "i1 = i2 * i3", "i1 = i2 / i3",
          "i1 = i2 % i3", "f1 = f2", "f1 = f2 + f3", "f1 = f2 - f3", "f1 = f2 * f3",
          "f1 = f2 / f3", "i1 = f1", "f1 = i1"})
      t[text] = {work::bare_count};
    t["i1++"] = {work::register_increment};
    t["if (i == 5) i1++"] = {work::index_test, 0, {}, R"(cmpl\s+\$5,)"};
    t["if (i != 5) i1++"] = {work::index_test, 0, {}, R"(cmpl\s+\$5,)"};
    t["while (i < 0) i1++"] = {work::index_test, 0, {}, R"(testl\s+(%\w+), \1)"};
    t["v[i] = i"] = {work::memory, 1};
    t["v[v[i]] = i"] = {work::memory, 2};
    t["v[v[v[i]]] = i"] = {work::memory, 3};
    auto calls = [&](const char* text, std::vector<std::string> names) {
      t[text] = {work::calls, 0, std::move(names)};
    };
    calls("i1 = sum1(i2)", {"_Z4sum1i"});
    calls("i1 = sum2(i2, i3)", {"_Z4sum2ii"});
    calls("i1 = sum3(i2, i3, i4)", {"_Z4sum3iii"});
    calls("fputs(s, fp)", {"fputs"});
    calls("fgets(s, 9, fp)", {"fgets"});
    calls("fprintf(fp, sdn, i)", {"fprintf"});
    calls("fscanf(fp, sd, &i1)", {"__isoc99_fscanf"});
    calls("free(malloc(8))", {"malloc", "free"});
    calls("push(i)", {"_Z4pushi"});
    calls("i1 = pop()", {"_Z3popv"});
    calls("strcpy(s, s0123456789)", {"strcpy"});
    calls("i1 = strcmp(s, s)", {"strcmp"});
    calls("i1 = strcmp(s, sa123456789)", {"strcmp"});
    calls("i1 = atoi(s12345)", {"atoi"});
    calls("sscanf(s12345, sd, &i1)", {"__isoc99_sscanf"});
    calls("sprintf(s, sd, i)", {"sprintf"});
    calls("f1 = atof(s123_45)", {"atof"});
    calls("sscanf(s123_45, sf, &f1)", {"__isoc99_sscanf"});
    calls("sprintf(s, sf62, 123.45)", {"sprintf"});
    calls("i1 = rand()", {"rand"});
    calls("f1 = log(f2)", {"log"});
    calls("f1 = exp(f2)", {"exp"});
    calls("f1 = sin(f2)", {"sin"});
    calls("f1 = sqrt(f2)", {"sqrt"});
    return t;
  }();
  return table;
}

void expect_optimised_loops(std::map<int, timed_loop> loops) {
  std::vector<std::string> texts = operation_texts();
  ASSERT_EQ(loops.size(), texts.size());
  const std::regex count_step(R"(addl\s+\$1, %\w+)");
  const std::regex count_test(R"(cmpl\s+\$\d+, %\w+)");
  for (size_t k = 0; k < texts.size(); ++k) {
    const timed_loop& loop = loops[static_cast<int>(k)];
    const expected_loop& expected = expectations().at(texts[k]);
    SCOPED_TRACE(texts[k] + ":" + listing(loop));
    switch (expected.kind) {
      case work::bare_count:  // increment, compare, branch: nothing else, nothing in memory
        ASSERT_EQ(loop.instructions.size(), 3u);
        EXPECT_TRUE(std::regex_match(loop.instructions[0], count_step));
        EXPECT_TRUE(std::regex_match(loop.instructions[1], count_test));
        break;
      case work::register_increment:  // the count and one more register increment
        ASSERT_EQ(loop.instructions.size(), 4u);
        EXPECT_EQ(loop.memory_operands, 0);
        EXPECT_TRUE(std::regex_match(loop.instructions[0], count_step));
        EXPECT_TRUE(std::regex_match(loop.instructions[1], count_step));
        break;
      case work::index_test:
        EXPECT_EQ(loop.memory_operands, 0);
        EXPECT_TRUE(loop.calls.empty());
        EXPECT_TRUE(std::regex_search(loop.instructions[0], std::regex(expected.test)));
        break;
      case work::memory:
        EXPECT_EQ(loop.memory_operands, expected.memory_operands);
        EXPECT_TRUE(loop.calls.empty());
        break;
      case work::calls:
        EXPECT_EQ(loop.calls, expected.calls);
        break;
    }
  }
}

TEST(optimised_build, each_timed_loop_does_exactly_its_statements_work) {
  if (!OPCOST_BUILT_BY_GCC) GTEST_SKIP() << "the optimised build's loop shape is g++'s";
  for (const program& p : programs()) {
    if (!p.optimised) continue;
    SCOPED_TRACE(p.id);
    expect_optimised_loops(read_loops(p.assembly()));
  }
}

}  // namespace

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
    code.push_back(std::regex_replace(std::regex_replace(found[1].str(), address, "<"), constant, "K"));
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
