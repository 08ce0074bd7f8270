// The timed loops of the linked programs, read from their disassembly: each loop must do
// exactly the work its statement is meant to leave there, in the build's own form.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "catalogue.h"
#include "disassembly.h"
#include "process.h"
#include "processor.h"
#include "programs.h"

namespace {

const disassembly& disassembled(const program& p) {
  static std::map<std::string, disassembly> done;
  auto found = done.find(p.id);
  if (found == done.end()) found = done.emplace(p.id, disassembly(p.shipped)).first;
  return found->second;
}

// The loops of a program by their operation's text.
std::map<std::string, const timed_loop*> loops_of(const program& p) {
  const auto& loops = disassembled(p).loops();
  std::vector<std::string> texts = operation_texts();
  if (loops.size() != texts.size())
    throw std::runtime_error(p.id + ": " + std::to_string(loops.size()) + " timed loops");
  std::map<std::string, const timed_loop*> by_text;
  for (size_t k = 0; k < texts.size(); ++k) by_text[texts[k]] = &loops[k];
  return by_text;
}

bool matches(const instruction& i, const std::string& pattern) {
  return std::regex_match(i.text(), std::regex(pattern));
}

bool any_matches(const instructions& code, const std::string& pattern) {
  for (const auto& i : code)
    if (matches(i, pattern)) return true;
  return false;
}

int reads_of(const instructions& code, const std::string& home) {
  int reads = 0;
  for (const auto& i : code)
    for (const auto& operand : i.memory_read()) reads += operand == home;
  return reads;
}

int writes_of(const instructions& code, const std::string& home) {
  int writes = 0;
  for (const auto& i : code)
    for (const auto& operand : i.memory_written()) writes += operand == home;
  return writes;
}

// What the programs of each processor hold where the tests read them, as the reader writes
// it (x86 in AT&T syntax, AArch64 in Arm's): each pattern is a whole instruction's text.
struct target_code {
  std::string count_step, count_test;  // the optimised loop's count: its increment and its test
  // The instruction that does the work of each statement the optimised build computes once
  // per trial, before the count.
  std::map<std::string, std::string> invariant_work;
  std::string equals_five, below_zero;  // each iteration's test of i == 5 (and i != 5), and i < 0
  // Single precision stays single: the instruction of each float loop of the flat build,
  // and one that would compute in a wider precision.
  std::map<std::string, std::string> single_precision;
  std::string wider_precision;
  // The one instruction of a math call's loop that passes its double argument whole.
  std::string double_argument;
  // An unoptimised frame's slot, and the register that outgoing arguments are addressed by
  // ("" where none are).
  std::string frame_slot, outgoing;
  // Whether an ns program's timed loops are its build's instruction for instruction; where
  // not, they make the same calls and memory accesses in the same order.
  bool same_registers;
};

// The x86 processors' code, 32-bit and 64-bit alike but for their calling conventions.
target_code x86_code(std::string double_argument, std::string frame_slot, std::string outgoing,
                     bool same_registers) {
  return {R"(addl \$1,%\w+)",
          R"(cmpl \$0x[0-9a-f]+,%\w+)",
          {{"i1 = i2", R"(movl \S+,%\w+)"},
           {"i1 = i2 + i3", R"(addl \S+,%\w+)"},
           {"i1 = i2 - i3", R"(subl \S+,%\w+)"},
           {"i1 = i2 * i3", R"(imull \S+)"},
           {"i1 = i2 / i3", R"(idivl \S+)"},
           {"i1 = i2 % i3", R"(idivl \S+)"},
           {"f1 = f2", R"(movss \S+,%xmm\d)"},
           {"f1 = f2 + f3", R"(addss \S+)"},
           {"f1 = f2 - f3", R"(subss \S+)"},
           {"f1 = f2 * f3", R"(mulss \S+)"},
           {"f1 = f2 / f3", R"(divss \S+)"},
           {"i1 = f1", R"(cvttss2si \S+)"},
           {"f1 = i1", R"(cvtsi2ssl? \S+)"}},
          R"(cmpl \$5,%\w+)",
          R"(testl (%\w+),\1)",
          // in SSE's registers, never on the x87's stack
          {{"f1 = f2", "movss .*"},
           {"f1 = f2 + f3", "addss .*"},
           {"f1 = f2 - f3", "subss .*"},
           {"f1 = f2 * f3", "mulss .*"},
           {"f1 = f2 / f3", "divss .*"},
           {"i1 = f1", "cvttss2sil? .*"},
           {"f1 = i1", "cvtsi2ssl? .*"}},
          "f.*",
          std::move(double_argument),
          std::move(frame_slot),
          std::move(outgoing),
          same_registers};
}

const target_code& code_of(const program& p) {
  static const std::map<std::string, target_code> table = {
      // Stored whole into the outgoing argument on the stack.
      {"i686", x86_code(R"((movsd|movq) %xmm\d,\(%esp\)|fstpl \(%esp\))", R"(-?(0x[0-9a-f]+|[0-9])?\(%ebp\))",
                        "%esp", true)},
      // Formed in the first argument register. The optimised ns program holds the count or
      // the operands of a few calls in other registers than its build (sscanf(s123_45, sf,
      // &f1) has its two strings in rbx and r14 the other way round), with a move more or less.
      {"x86-64", x86_code(R"(cvtss2sd \S+,%xmm0)", R"(-?(0x[0-9a-f]+|[0-9])?\(%rbp\))", "%rsp", false)},
      // The count compared with n in a register; i < 0 tested by its sign bit; the double
      // argument formed in d0, where no instruction of a float loop may compute; arguments
      // in registers alone.
      {"aarch64",
       {R"(add w\d+,w\d+,#1)",
        R"(cmp w\d+,w\d+)",
        {{"i1 = i2", R"(ldr w\d+,\[.*\])"},
         {"i1 = i2 + i3", R"(add w\d+,w\d+,w\d+)"},
         {"i1 = i2 - i3", R"(sub w\d+,w\d+,w\d+)"},
         {"i1 = i2 * i3", R"(mul w\d+,w\d+,w\d+)"},
         {"i1 = i2 / i3", R"(sdiv w\d+,w\d+,w\d+)"},
         {"i1 = i2 % i3", R"(msub w\d+,w\d+,w\d+,w\d+)"},
         {"f1 = f2", R"(ldr s\d+,\[.*\])"},
         {"f1 = f2 + f3", R"(fadd s\d+,s\d+,s\d+)"},
         {"f1 = f2 - f3", R"(fsub s\d+,s\d+,s\d+)"},
         {"f1 = f2 * f3", R"(fmul s\d+,s\d+,s\d+)"},
         {"f1 = f2 / f3", R"(fdiv s\d+,s\d+,s\d+)"},
         {"i1 = f1", R"(fcvtzs [sw]\d+,s\d+)"},
         {"f1 = i1", R"(scvtf s\d+,[sw]\d+)"}},
        R"(cmp w\d+,#5)",
        R"(tbz w\d+,#0x1f,#0x[0-9a-f]+)",
        {{"f1 = f2", R"(ldr s\d+,.*)"},
         {"f1 = f2 + f3", R"(fadd s\d+,.*)"},
         {"f1 = f2 - f3", R"(fsub s\d+,.*)"},
         {"f1 = f2 * f3", R"(fmul s\d+,.*)"},
         {"f1 = f2 / f3", R"(fdiv s\d+,.*)"},
         {"i1 = f1", R"(fcvtzs [sw]\d+,s\d+)"},
         {"f1 = i1", R"(scvtf s\d+,[sw]\d+)"}},
        R"(.*\bd\d+\b.*)",
        R"(fcvt d0,s\d+)",
        R"(\[(sp|x29)(, #-?(0x[0-9a-f]+|[0-9]))?\])",
        "",
        true}},
  };
  return table.at(p.target);
}

// The 13 statements that the optimised build computes once per trial, before the count,
// and the variables they read and write.
struct invariant_statement {
  const char* text;
  std::vector<std::string> reads;
  std::string writes;
};

const std::vector<invariant_statement>& invariant_statements() {
  static const std::vector<invariant_statement> table = {
      {"i1 = i2", {"i2"}, "i1"},           {"i1 = i2 + i3", {"i2", "i3"}, "i1"},
      {"i1 = i2 - i3", {"i2", "i3"}, "i1"}, {"i1 = i2 * i3", {"i2", "i3"}, "i1"},
      {"i1 = i2 / i3", {"i2", "i3"}, "i1"}, {"i1 = i2 % i3", {"i2", "i3"}, "i1"},
      {"f1 = f2", {"f2"}, "f1"},           {"f1 = f2 + f3", {"f2", "f3"}, "f1"},
      {"f1 = f2 - f3", {"f2", "f3"}, "f1"}, {"f1 = f2 * f3", {"f2", "f3"}, "f1"},
      {"f1 = f2 / f3", {"f2", "f3"}, "f1"}, {"i1 = f1", {"f1"}, "i1"},
      {"f1 = i1", {"i1"}, "f1"},
  };
  return table;
}

// What may stand in each optimised loop besides the count.
enum class work { bare_count, register_increment, index_test, memory, calls };

struct expected_loop {
  work kind;
  int memory_operands = 0;           // for memory: element reads and the store
  std::vector<std::string> calls{};  // for calls: exactly these, in order
  std::string target_code::*test = nullptr;  // for index_test: the comparison made each iteration
};

const std::map<std::string, expected_loop>& expectations() {
  static const std::map<std::string, expected_loop> table = [] {
    std::map<std::string, expected_loop> t;
    t["{}"] = {work::bare_count};
    for (const auto& statement : invariant_statements()) t[statement.text] = {work::bare_count};
    t["i1++"] = {work::register_increment};
    t["if (i == 5) i1++"] = {work::index_test, 0, {}, &target_code::equals_five};
    t["if (i != 5) i1++"] = {work::index_test, 0, {}, &target_code::equals_five};
    t["while (i < 0) i1++"] = {work::index_test, 0, {}, &target_code::below_zero};
    t["v[i] = i"] = {work::memory, 1};
    t["v[v[i]] = i"] = {work::memory, 2};
    t["v[v[v[i]]] = i"] = {work::memory, 3};
    auto calls = [&](const char* text, std::vector<std::string> names) {
      t[text] = {work::calls, 0, std::move(names)};
    };
    calls("i1 = sum1(i2)", {"sum1(int)"});
    calls("i1 = sum2(i2, i3)", {"sum2(int, int)"});
    calls("i1 = sum3(i2, i3, i4)", {"sum3(int, int, int)"});
    calls("fputs(s, fp)", {"fputs"});
    calls("fgets(s, 9, fp)", {"fgets"});
    calls("fprintf(fp, sdn, i)", {"fprintf"});
    calls("fscanf(fp, sd, &i1)", {"__isoc99_fscanf"});
    calls("free(malloc(8))", {"malloc", "free"});
    calls("push(i)", {"push(int)"});
    calls("i1 = pop()", {"pop()"});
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

const char* const math_statements[] = {"f1 = log(f2)", "f1 = exp(f2)", "f1 = sin(f2)",
                                       "f1 = sqrt(f2)"};

// Each test runs over every program of the optimised build, its own and the ns one.
class optimised_build : public testing::Test {
 protected:
  void SetUp() override {
    if (!OPCOST_BUILT_BY_GCC) GTEST_SKIP() << "the optimised build's loop shape is g++'s";
  }
  template <class Check>
  void for_each_program(Check check) {
    for (const program& p : programs()) {
      if (!p.optimised) continue;
      SCOPED_TRACE(p.id);
      current = &p;
      check(loops_of(p));
    }
  }
  std::string home(const std::string& variable) {
    // The harness's own flags keep each variable in one home, which its loops are read by.
    const auto& homes = disassembled(*current).homes();
    if (homes.count(variable) && homes.at(variable).size() == 1) return *homes.at(variable).begin();
    ADD_FAILURE() << "not one home for " << variable << " in its set-ups";
    return "(unknown)";
  }
  const program* current = nullptr;
};

TEST_F(optimised_build, each_timed_loop_does_exactly_its_statements_work) {
  for_each_program([&](const auto& loops) {
    const target_code& code = code_of(*current);
    const std::string &count_step = code.count_step, &count_test = code.count_test;
    for (const auto& [text, loop] : loops) {
      auto known = expectations().find(text);
      if (known == expectations().end()) {
        ADD_FAILURE() << "no expected work for the loop of \"" << text << "\"";
        continue;
      }
      const expected_loop& expected = known->second;
      const instructions& body = loop->body;
      int memory_operands = 0;
      for (const auto& i : body) memory_operands += static_cast<int>(i.memory_accessed().size());
      SCOPED_TRACE(text + ":" + loop->listing());
      switch (expected.kind) {
        case work::bare_count:  // increment, compare, branch: nothing else, nothing in memory
          ASSERT_EQ(body.size(), 3u);
          EXPECT_TRUE(matches(body[0], count_step));
          EXPECT_TRUE(matches(body[1], count_test));
          break;
        case work::register_increment:  // the count and one more register increment
          ASSERT_EQ(body.size(), 4u);
          EXPECT_EQ(memory_operands, 0);
          EXPECT_TRUE(matches(body[0], count_step));
          EXPECT_TRUE(matches(body[1], count_step));
          break;
        case work::index_test:
          EXPECT_EQ(memory_operands, 0);
          EXPECT_TRUE(loop->calls().empty());
          EXPECT_TRUE(matches(body[0], code.*expected.test));
          break;
        case work::memory:
          EXPECT_EQ(memory_operands, expected.memory_operands);
          EXPECT_TRUE(loop->calls().empty());
          break;
        case work::calls:
          EXPECT_EQ(loop->calls(), expected.calls);
          break;
      }
    }
  });
}

// Each trial computes the statement from its operands in memory, after the trial's start
// and before its count, and stores the result: the optimiser knows no set-up value.
TEST_F(optimised_build, invariant_statements_run_once_per_trial_before_the_count) {
  for_each_program([&](const auto& loops) {
    for (const auto& statement : invariant_statements()) {
      const timed_loop& loop = *loops.at(statement.text);
      timed_loop trial_start;
      trial_start.body = loop.before;
      SCOPED_TRACE(std::string(statement.text) + ", before the count:" + trial_start.listing());
      EXPECT_TRUE(any_matches(loop.before, code_of(*current).invariant_work.at(statement.text)));
      for (const auto& operand : statement.reads)
        EXPECT_EQ(reads_of(loop.before, home(operand)), 1) << operand << " at " << home(operand);
      EXPECT_EQ(writes_of(loop.after, home(statement.writes)), 1) << statement.writes;
    }
  });
}

TEST_F(optimised_build, sum_calls_read_their_operands_before_the_loop) {
  for_each_program([&](const auto& loops) {
    const std::pair<const char*, std::vector<std::string>> sums[] = {
        {"i1 = sum1(i2)", {"i2"}},
        {"i1 = sum2(i2, i3)", {"i2", "i3"}},
        {"i1 = sum3(i2, i3, i4)", {"i2", "i3", "i4"}}};
    for (const auto& [text, operands] : sums) {
      const timed_loop& loop = *loops.at(text);
      SCOPED_TRACE(text + loop.listing());
      for (const auto& operand : operands) {
        EXPECT_EQ(reads_of(loop.before, home(operand)), 1) << operand << " at " << home(operand);
        EXPECT_EQ(reads_of(loop.body, home(operand)), 0) << operand << " at " << home(operand);
      }
      EXPECT_EQ(writes_of(loop.body, home("i1")), 1);
    }
  });
}

// A displacement and base register, of a memory operand such as -0x14c(%ebp).
std::pair<long, std::string> location(const std::string& operand) {
  std::smatch part;
  // The reader writes a displacement of at most 9 in decimal, any larger one in hex.
  if (!std::regex_match(operand, part, std::regex(R"((-?)(0x[0-9a-f]+|[0-9])?\((%\w+)\))")))
    return {0, ""};
  long displacement = part[2].matched ? std::stol(part[2], nullptr, 0) : 0;
  return {part[1] == "-" ? -displacement : displacement, part[3]};
}

// A double pushed in two halves, the high one first, cannot be forwarded to the callee's
// one 8-byte load: every call then waits for both stores to commit. So no loop pushes the
// halves of a double, each math call passes its argument whole, and f2 is read in every
// iteration.
TEST_F(optimised_build, doubles_are_passed_whole_and_math_calls_read_f2) {
  for_each_program([&](const auto& loops) {
    for (const auto& [text, loop] : loops) {
      SCOPED_TRACE(text + loop->listing());
      std::vector<std::pair<long, std::string>> pushed;
      for (const auto& i : loop->body)
        if (i.mnemonic.rfind("push", 0) == 0 && !i.memory.empty())
          pushed.push_back(location(i.memory[0].text));
      for (size_t high = 0; high < pushed.size(); ++high)
        for (size_t low = high + 1; low < pushed.size(); ++low)
          EXPECT_FALSE(pushed[low].second == pushed[high].second &&
                       pushed[low].first + 4 == pushed[high].first)
              << "the halves of a double at " << pushed[low].first << "(" << pushed[low].second
              << ")";
    }
    for (const char* text : math_statements) {
      const timed_loop& loop = *loops.at(text);
      SCOPED_TRACE(text + loop.listing());
      int whole_stores = 0;
      for (const auto& i : loop.body)
        whole_stores += matches(i, code_of(*current).double_argument);
      EXPECT_EQ(whole_stores, 1);
      EXPECT_EQ(reads_of(loop.body, home("f2")), 1) << "f2 at " << home("f2");
    }
  });
}

// A loop whose body straddles a 64-byte boundary is fetched as two blocks and can run
// slower than the same work in one. The optimiser aligns every loop; unoptimised, each
// loop's set-up (index reset and jump to the test, a few bytes) follows the boundary.
TEST(each_program, starts_its_timed_loops_at_a_64_byte_boundary) {
  for (const program& p : programs()) {
    if (p.optimised && !OPCOST_BUILT_BY_GCC) continue;
    SCOPED_TRACE(p.id);
    for (const auto& [text, loop] : loops_of(p)) {
      SCOPED_TRACE(text + loop->listing());
      std::uint64_t offset = loop->start() % 64;
      if (p.optimised)
        EXPECT_LE(offset + loop->end() - loop->start(), 64u);
      else
        EXPECT_LT(offset, 16u);
    }
  }
}

// Single precision stays single: the unoptimised builds do their float arithmetic and
// conversions in single-precision registers (on x86 SSE's, never the x87 stack), since
// wider registers change what the float and conversion loops time.
TEST(flat_build, float_loops_compute_in_single_precision) {
  for (const program& p : programs()) {
    if (p.optimised || p.bits != 32) continue;
    SCOPED_TRACE(p.id);
    const target_code& code = code_of(p);
    auto loops = loops_of(p);
    for (const auto& [text, work] : code.single_precision) {
      const timed_loop& loop = *loops.at(text);
      SCOPED_TRACE(text + loop.listing());
      EXPECT_TRUE(any_matches(loop.body, work));
      for (const auto& i : loop.body) EXPECT_FALSE(matches(i, code.wider_precision)) << "wider: " << i.text();
    }
  }
}

// The 16-bit build's loops have the flat build's form, loop by loop: they read and write
// the same variables in memory, call the same functions, and differ only by what g++
// makes of a 16-bit integer unoptimised (a widening load, the operation in a register, a
// 16-bit store) and by the 16-bit library layer: the conversion routine of "i1 = f1", the
// "%d" scanners that store 16-bit values, and rand. And f1's assignments pass through the
// parameter of its thin type, one copy on the stack (see src/lib16.h).
struct layer_call {
  std::string replaces;  // the flat build's call, or "" where the flat build calls nothing
  std::string call;
  int instructions;  // more than the flat build's, for the call and its argument
};

const std::map<std::string, layer_call>& layer_calls() {
  static const std::map<std::string, layer_call> table = {
      {"i1 = f1", {"", "lib16::float_to_int16", 5}},
      {"fscanf(fp, sd, &i1)", {"__isoc99_fscanf", "lib16::fscanf", 0}},
      {"sscanf(s12345, sd, &i1)", {"__isoc99_sscanf", "lib16::sscanf", 0}},
      {"i1 = rand()", {"rand", "lib16::rand", 0}},
  };
  return table;
}

const char* const f1_assigned_a_value[] = {
    "f1 = f2 + f3",       "f1 = f2 - f3", "f1 = f2 * f3", "f1 = f2 / f3", "f1 = i1",
    "f1 = atof(s123_45)", "f1 = log(f2)", "f1 = exp(f2)", "f1 = sin(f2)", "f1 = sqrt(f2)"};
constexpr int f1_copy_instructions = 3;  // the copy's store and load, and a no-op

// What a loop reads and writes in memory, by variable: the named ones (the set-up names
// i1 to f3; i and n are what the empty loop accesses), the frame's other slots by their
// pattern of access, and accesses through a pointer.
struct accesses {
  std::map<std::string, std::string> named;  // variable: "r", "w" or "rw"
  std::multiset<std::string> unnamed;
  int indirect_reads = 0, indirect_writes = 0;
  int integer_accesses = 0;  // of 16-bit integers; a read-modify-write counts twice
  bool operator==(const accesses& o) const {
    return named == o.named && unnamed == o.unnamed && indirect_reads == o.indirect_reads &&
           indirect_writes == o.indirect_writes;
  }
};

std::ostream& operator<<(std::ostream& out, const accesses& a) {
  for (const auto& [name, kind] : a.named) out << name << ":" << kind << " ";
  for (const auto& kind : a.unnamed) out << "slot:" << kind << " ";
  return out << "indirect:" << a.indirect_reads << "r" << a.indirect_writes << "w";
}

std::map<std::string, std::string> variable_names(const program& p) {
  std::map<std::string, std::string> names;
  for (const auto& [name, homes] : disassembled(p).homes())
    for (const std::string& home : homes) names[home] = name;
  const instructions& empty_loop = disassembled(p).loops().front().body;
  for (const auto& i : empty_loop)
    for (const auto& operand : i.memory)
      names[operand.text] = writes_of(empty_loop, operand.text) ? "i" : "n";
  return names;
}

accesses accesses_of(const program& p, const timed_loop& loop, const std::map<std::string, std::string>& names) {
  const std::regex frame_slot(code_of(p).frame_slot);
  static const std::set<std::string> integers = {"i", "n", "i1", "i2", "i3", "i4"};
  accesses a;
  std::map<std::string, std::string> slots;
  for (const auto& i : loop.body) {
    for (const auto& accessed : i.memory) {
      const std::string& operand = accessed.text;
      const std::string& outgoing = code_of(p).outgoing;
      if (!outgoing.empty() && operand.find(outgoing) != std::string::npos) continue;  // an outgoing argument
      std::string kind = std::string(accessed.read ? "r" : "") + (accessed.write ? "w" : "");
      auto name = names.find(operand);
      bool integer = name != names.end() ? integers.count(name->second) > 0
                                         : !std::regex_match(operand, frame_slot);
      if (integer) a.integer_accesses += static_cast<int>(kind.size());
      if (name != names.end()) {
        for (char c : kind)
          if (a.named[name->second].find(c) == std::string::npos) a.named[name->second] += c;
      } else if (std::regex_match(operand, frame_slot)) {
        for (char c : kind)
          if (slots[operand].find(c) == std::string::npos) slots[operand] += c;
      } else {
        a.indirect_reads += accessed.read;
        a.indirect_writes += accessed.write;
      }
    }
  }
  for (auto& [slot, kind] : slots) {
    std::sort(kind.begin(), kind.end());
    a.unnamed.insert(kind);
  }
  for (auto& [name, kind] : a.named) std::sort(kind.begin(), kind.end());
  return a;
}

// A called function's name without its parameters.
std::vector<std::string> called(const timed_loop& loop) {
  std::vector<std::string> names;
  for (const auto& name : loop.calls()) names.push_back(name.substr(0, name.find('(')));
  return names;
}

TEST(sixteen_bit_build, loops_have_the_flat_builds_form) {
  if (!OPCOST_BUILT_BY_GCC) GTEST_SKIP() << "the form compared is what g++ makes of a 16-bit int";
  for (const program& p : programs()) {
    if (p.bits != 16) continue;
    // The flat program of the same variant: flat for 16bit, flat-ns for 16bit-ns.
    const program& flat = program_of("flat" + p.id.substr(p.build.size()));
    auto flat_loops = loops_of(flat);
    auto flat_names = variable_names(flat);
    auto names = variable_names(p);
    for (const auto& [text, loop] : loops_of(p)) {
      const timed_loop& model = *flat_loops.at(text);
      SCOPED_TRACE(p.id + ": " + text + "\n  flat:" + model.listing() +
                   "\n  16-bit:" + loop->listing());
      accesses expected = accesses_of(flat, model, flat_names), actual = accesses_of(p, *loop, names);
      std::vector<std::string> calls = called(model);
      int allowed = static_cast<int>(model.body.size()) + expected.integer_accesses;
      if (auto layer = layer_calls().find(text); layer != layer_calls().end()) {
        auto replaced = std::find(calls.begin(), calls.end(), layer->second.replaces);
        if (replaced != calls.end())
          *replaced = layer->second.call;
        else
          calls.push_back(layer->second.call);
        allowed += layer->second.instructions;
      }
      for (const char* assigned : f1_assigned_a_value)
        if (text == assigned) {
          expected.unnamed.insert("rw");
          allowed += f1_copy_instructions;
        }
      EXPECT_EQ(actual, expected);
      EXPECT_EQ(called(*loop), calls);
      EXPECT_LE(static_cast<int>(loop->body.size()), allowed);
    }
  }
}

// A 16-bit result comes back in a register, as an int does: no hidden pointer to a
// result that the caller would have to pass and the callee pop ("ret $4").
TEST(each_program, small_functions_return_their_result_in_a_register) {
  for (const program& p : programs()) {
    if (p.optimised && !OPCOST_BUILT_BY_GCC) continue;  // its loops are read as g++ builds them
    SCOPED_TRACE(p.id);
    for (const char* function : {"sum1", "sum2", "sum3", "pop"}) {
      instructions code = disassembled(p).function(function);
      auto ret = std::find_if(code.begin(), code.end(),
                              [](const instruction& i) { return i.ret; });
      ASSERT_NE(ret, code.end()) << function;
      EXPECT_TRUE(ret->operands.empty()) << function << ": " << ret->text();
    }
  }
}

}  // namespace

namespace {

// Code as the linked program holds it, with what follows the program's own layout
// masked: constants (among them offsets from the GOT and from the instruction), the
// addresses of jumps (as offsets into the code) and of calls (by their callee).
std::vector<std::string> masked(const instructions& body) {
  const std::regex constant(R"(0x[0-9a-f]+)");
  std::vector<std::string> code;
  for (const instruction& i : body) {
    if (!i.callee.empty())
      code.push_back(i.mnemonic + " " + i.callee);
    else if (i.target)
      code.push_back(i.mnemonic + " +" + std::to_string(*i.target - body.front().address));
    else
      code.push_back(std::regex_replace(i.text(), constant, "K"));
  }
  return code;
}

// The code of elapsed_ticks, without the padding that aligns whatever the link puts after it.
std::vector<std::string> clock_code(const program& p) {
  instructions code = disassembled(p).function("elapsed_ticks");
  while (!code.empty() && code.back().is_padding()) code.pop_back();
  return masked(code);
}

// What register allocation leaves alone of a loop: its calls and its memory accesses, each
// read or written, in order, masked as masked() masks them and with the registers (as the
// decoder tells them) named r0, r1... in the order they first appear.
std::vector<std::string> calls_and_accesses(const instructions& body) {
  std::set<std::string> registers;
  std::vector<std::string> work;
  for (const instruction& i : body) {
    if (!i.callee.empty()) work.push_back("call " + i.callee);
    for (const auto& m : i.memory) {
      for (const std::string& r : {m.base, m.index})
        if (!r.empty()) registers.insert(r);
      if (m.read || m.write)
        work.push_back(std::string(m.read ? "r" : "") + (m.write ? "w" : "") + " " +
                       std::regex_replace(m.text, std::regex(R"(0x[0-9a-f]+)"), "K"));
    }
  }
  std::map<std::string, std::string> names;
  const std::regex word(R"(\w+)");
  for (std::string& line : work) {
    std::string renamed;
    size_t done = 0;
    for (std::sregex_iterator at(line.begin(), line.end(), word), end; at != end; ++at) {
      std::string token = at->str();
      if (registers.count(token)) token = names.try_emplace(token, "r" + std::to_string(names.size())).first->second;
      renamed += line.substr(done, static_cast<size_t>(at->position()) - done) + token;
      done = static_cast<size_t>(at->position() + at->length());
    }
    line = renamed + line.substr(done);
  }
  return work;
}

// An ns program is its build in every respect but its variant's: each timed loop is the
// build's own program's, instruction for instruction and register for register, however
// it prints its trial fields. Where the compiler allocates the registers otherwise around
// the loops it differs, the loops still make the same calls and memory accesses.
TEST(each_ns_program, has_its_builds_timed_loops) {
  for (const program& p : programs()) {
    if (p.id == p.build) continue;
    if (p.optimised && !OPCOST_BUILT_BY_GCC) continue;  // its loops are read as g++ builds them
    const program& own = program_of(p.build);
    auto own_loops = loops_of(own);
    for (const auto& [text, loop] : loops_of(p)) {
      SCOPED_TRACE(p.id + ": " + text + "\n  " + own.id + ":" + own_loops.at(text)->listing() +
                   "\n  " + p.id + ":" + loop->listing());
      if (code_of(p).same_registers)
        EXPECT_EQ(masked(loop->body), masked(own_loops.at(text)->body));
      else
        EXPECT_EQ(calls_and_accesses(loop->body), calls_and_accesses(own_loops.at(text)->body));
    }
  }
}

// A clock is the library's part: compiled once for each processor, the same code in every
// shipped program of it that reads it, whatever the program's own flags. (A sanitizer's runtime intercepts the
// library calls that the clock makes, so the sanitized programs link them elsewhere.)
TEST(clock, is_the_same_code_in_every_program_that_reads_it) {
  // By the clock's rate and the processor it is compiled for.
  std::map<std::pair<int, std::string>, std::pair<std::string, std::vector<std::string>>> first_of_clock;
  std::set<int> clocks;
  for (const program& p : programs()) {
    // The reader knows no shape of clang's optimised timed loops, and reads none of it.
    if (p.optimised && !OPCOST_BUILT_BY_GCC) continue;
    SCOPED_TRACE(p.id);
    std::vector<std::string> code = clock_code(p);
    ASSERT_FALSE(code.empty());
    clocks.insert(p.ticks_per_second);
    auto [first, inserted] = first_of_clock.try_emplace(std::pair(p.ticks_per_second, p.target), p.id, code);
    if (!inserted) {
      EXPECT_EQ(code, first->second.second) << "differs from " << first->second.first;
    }
  }
  EXPECT_EQ(clocks.size(), 2u);
}

// Every executable binds its symbols as it is loaded, so that no first call of a library
// function runs the dynamic linker inside a trial, and then makes its relocated data
// read-only: each program in every form, and this test program, linked the same way.
TEST(each_program, binds_its_symbols_at_load_and_keeps_its_relocations_read_only) {
  std::vector<std::string> executables = {std::filesystem::read_symlink("/proc/self/exe")};
  for (const program& p : programs())
    for (const std::string& form : {p.shipped, p.probe, p.shipped_sanitized, p.probe_sanitized})
      executables.push_back(form);
  const std::regex bind_now(R"(\(FLAGS\)\s+.*\bBIND_NOW\b)");
  for (const std::string& executable : executables) {
    SCOPED_TRACE(executable);
    run_options options;
    options.arguments = {"--dynamic", "--segments", "--wide", executable};
    run_result r = run("/usr/bin/readelf", ".", options);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.out, bind_now)) << r.out;
    EXPECT_NE(r.out.find("GNU_RELRO"), std::string::npos) << r.out;
  }
}

}  // namespace

namespace {

std::vector<std::uint8_t> little_endian(std::initializer_list<std::uint32_t> words) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t word : words)
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(word >> shift));
  return bytes;
}

// AArch64 code as the reader corrects Capstone's account of it: bl and blr are calls, not
// jumps, and neither they nor ret touch the stack; a store only writes; a pair moves two
// variables a register's size apart; a compare-and-branch jumps to its last operand.
TEST(aarch64_code, is_read_with_capstones_account_corrected) {
  const machine_code::processor& aarch64 = machine_code::processor_named("aarch64");
  machine_code::instructions code = machine_code::decode(
      aarch64, little_endian({0x94000010, 0xd63f0060, 0xd65f03c0, 0xb90047e0, 0x29080be1, 0x2d5d07e0, 0x34000080}),
      0x1000);
  struct expected {
    std::string text;
    bool call, jump, ret;
    std::vector<std::string> read, written;
  };
  const expected table[] = {
      {"bl #0x1040", true, false, false, {}, {}},
      {"blr x3", true, false, false, {}, {}},
      {"ret", false, false, true, {}, {}},
      {"str w0,[sp, #0x44]", false, false, false, {}, {"[sp, #0x44]"}},
      {"stp w1,w2,[sp, #0x40]", false, false, false, {}, {"[sp, #0x40]", "[sp, #0x44]"}},
      {"ldp s0,s1,[sp, #0xe8]", false, false, false, {"[sp, #0xe8]", "[sp, #0xec]"}, {}},
      {"cbz w0,#0x1028", false, true, false, {}, {}},
  };
  ASSERT_EQ(code.size(), std::size(table));
  for (size_t k = 0; k < code.size(); ++k) {
    const machine_code::instruction& i = code[k];
    const expected& e = table[k];
    SCOPED_TRACE(e.text);
    EXPECT_EQ(i.text(), e.text);
    EXPECT_EQ(i.call, e.call);
    EXPECT_EQ(i.jump, e.jump);
    EXPECT_EQ(i.ret, e.ret);
    EXPECT_EQ(i.memory_read(), e.read);
    EXPECT_EQ(i.memory_written(), e.written);
    EXPECT_EQ(i.stack_reads + i.stack_writes, 0);
  }
  EXPECT_EQ(code[0].target, 0x1040u);
  EXPECT_EQ(code[6].target, 0x1028u);

  // A stub of the linkage table: adrp x16, PAGE; ldr x17, [x16, #OFFSET]; add; br x17.
  machine_code::instructions stub =
      machine_code::decode(aarch64, little_endian({0xd00000f0, 0xf9478611, 0x913c2210, 0xd61f0220}), 0x13f0);
  EXPECT_EQ(aarch64.code->stub_slot(stub, 0), 0x1ff08u);
  EXPECT_EQ(aarch64.code->stub_slot(std::span(stub).subspan(1), 0), std::nullopt);
}

}  // namespace

