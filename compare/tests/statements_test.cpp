// A file of the user's own statements: what is refused before anything is built, what
// passes through the set-up that hides a value from the optimiser, and the program built
// from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <regex>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include "build_info.h"
#include "compare_builds.h"
#include "failure.h"
#include "loop_section.h"
#include "report.h"
#include "runner.h"
#include "statements_build.h"
#include "statements_file.h"
#include "test_data.h"
#include "text.h"

using namespace opcost_compare;
namespace fs = std::filesystem;

namespace {

struct Refusal {
  const char* name;
  const char* text;
  const char* message;  // what it says, its file and line first
};

class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, WithTheLineBeforeAnythingIsBuilt) {
  try {
    parse_statements("f.ops", GetParam().text);
    ADD_FAILURE() << "accepted";
  } catch (const StatementsError& error) {
    EXPECT_EQ(std::string(error.what()).substr(0, std::strlen(GetParam().message)), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    StatementsFile, Refused,
    testing::Values(
        Refusal{"no_n", "# x\ncategory Bits\ni1++\n", "f.ops:2: a category is written: category NAME (n=COUNT)"},
        Refusal{"zero_n", "category Bits (n=0)\ni1++\n", "f.ops:1: n=0 is not a count"},
        Refusal{"n_beyond_int", "category Bits (n=2147483648)\ni1++\n", "f.ops:1: n=2147483648 is not a count"},
        Refusal{"n_not_a_number", "category Bits (n=1e6)\ni1++\n", "f.ops:1: n=1e6 is not a count"},
        Refusal{"too_wide", "category Bits (n=10)\ni1 = i2 + i3 + i4 + i1 + i2 + i3 + i4 + i1 + i2 + i3 + i4 + i1\n",
                "f.ops:2: \"i1 = i2 + i3 + i4 + i1 + i2 + i3 + i4 + ...\" is 62 columns long"},
        // The report prints what the preprocessor makes of the text: one space for many.
        Refusal{"same_text", "category Bits (n=10)\ni1 = i2 << 3\n\ni1  =  i2\t<< 3\n",
                "f.ops:4: \"i1 = i2 << 3\" is timed twice"},
        Refusal{"a_catalogue_text", "include catalogue\ncategory Bits (n=10)\ni1 = i2 + i3\n",
                "f.ops:3: \"i1 = i2 + i3\" is timed twice"},
        Refusal{"the_null_loop", "category Bits (n=10)\n{}\n", "f.ops:2: \"{}\" is timed twice"},
        Refusal{"a_second_heading", "category Bits (n=10)\ni1++\ncategory Bits (n=100)\ni2++\n",
                "f.ops:3: a second category \"Bits\""},
        Refusal{"the_vector", "category Bits (n=10)\nv[i] = i1\n", "f.ops:2: v is the catalogue's vector"},
        Refusal{"the_file", "category Bits (n=10)\nsetup fp = 0;\ni1++\n", "f.ops:2: fp is the catalogue's"},
        Refusal{"before_a_category", "setup i2 = 1;\ni1 = i2\n", "f.ops:2: a statement before the first category"},
        Refusal{"catalogue_twice", "include catalogue\ninclude catalogue\n", "f.ops:2: the catalogue is included twice"},
        Refusal{"include_form", "include cstdio\n", "f.ops:1: include takes <header>"},
        Refusal{"nothing_to_time", "# only\ninclude <cstdio>\n", "f.ops: no statement to time"},
        // The driver's own variables: changed, by assignment or by address, or declared.
        Refusal{"sets_n", "category Bits (n=10)\nsetup n = 10;\ni1++\n",
                "f.ops:2: n is the driver's own variable, which the rows may read but not change"},
        Refusal{"times_ntrials", "category Bits (n=10)\nntrials = 0\n", "f.ops:2: ntrials is the driver's own"},
        Refusal{"steps_i", "category Bits (n=10)\ni1 = i2\ni += 2\n",
                "f.ops:3: i is the timed loop's count, which the rows may read but not change"},
        Refusal{"hands_on_t0", "category Bits (n=10)\nsetup sscanf(s12345, sd, &t0);\ni1++\n",
                "f.ops:2: t0 is the driver's own"},
        Refusal{"declares_overhead", "declare static float overhead;\ncategory Bits (n=10)\ni1++\n",
                "f.ops:1: overhead is the driver's own variable, which would hide this declaration"},
        // A set-up's own variable of the name hides the driver's only where it is declared.
        Refusal{"n_past_its_for", "category Bits (n=10)\nsetup for (int n = 0; n < 4; n++) i1 += n; n = 1;\n",
                "f.ops:2: n is the driver's own"},
        Refusal{"n_past_its_block", "category Bits (n=10)\nsetup { int n = 3; i1 = n; } n++;\n",
                "f.ops:2: n is the driver's own"},
        Refusal{"n_before_its_declaration", "category Bits (n=10)\nsetup n = 1; int n = 2;\n",
                "f.ops:2: n is the driver's own"},
        Refusal{"n_of_a_body_without_braces", "category Bits (n=10)\nsetup if (i1) for (int i = 0; i < 2; i++) i2++; i = 1;\n",
                "f.ops:2: i is the timed loop's count"},
        Refusal{"a_qualified_name", "category Bits (n=10)\nsetup lib::n = 1; n = 2;\n", "f.ops:2: n is the driver's own"},
        Refusal{"a_product", "category Bits (n=10)\nsetup i1 & n, n = 2;\n", "f.ops:2: n is the driver's own"},
        Refusal{"an_alternative_token", "category Bits (n=10)\nsetup n and_eq 0;\n", "f.ops:2: n is the driver's own"}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// What the refusals' messages allow is accepted, up to their very bounds.
TEST(StatementsFile, AcceptsTheBoundsThatItsMessagesGive) {
  struct Bound {
    const char* text;
    long n;
    const char* statement;
  };
  const Bound bounds[] = {
      {"category Bits (n=2147483647)\ni1++\n", 2147483647, "i1++"},
      {"category Bits (n=1)\ni1++\n", 1, "i1++"},
      {"category Bits (n=10)\ni1 = i2 + i3 + i4 + i1 + i2+i3\n", 10, "i1 = i2 + i3 + i4 + i1 + i2+i3"},
  };
  for (const Bound& bound : bounds) {
    SCOPED_TRACE(bound.text);
    StatementsFile file;
    try {
      file = parse_statements("f.ops", bound.text);
    } catch (const StatementsError& error) {
      ADD_FAILURE() << error.what();
      continue;
    }
    ASSERT_EQ(file.rows.size(), 2u);
    EXPECT_EQ(file.rows[0].n, bound.n);
    EXPECT_EQ(file.rows[1].text, bound.statement);
  }
}

// Members, literals and comparisons are not assignments; constants, functions and types
// are no objects that a set-up could claim to change; a set-up's own variables exist only
// in it. A statement names what it reads and writes of the program's and the file's.
TEST(StatementsFile, EverySetUpVariableAndDeclaredObjectIsNamedForTheSetUp) {
  StatementsFile file = parse_statements("f.ops",
                                         "declare static integer table[256]\n"
                                         "declare integer a = 1, b[2] = {1, 2}, *p;\n"
                                         "declare const integer k = 3;\n"
                                         "declare integer twice(integer x);\n"
                                         "category Bits (n=10)\n"
                                         "setup i1 = i2 = 5; table[3] = 2; b[1] += 1; ++i3; i4--;\n"
                                         "setup if (i1 == 5) f1 = 2; strcpy(s, \"x=1\"); c.m = 1;\n"
                                         "setup integer k = 2; for (int j = 0; j < k; j++) a += j;\n"
                                         "i1 = table[i & 255]\n");
  std::vector<std::vector<std::string>> declared;
  for (const auto& d : file.declarations) declared.push_back(d.objects);
  EXPECT_EQ(declared, (std::vector<std::vector<std::string>>{{"table"}, {"a", "b", "p"}, {}, {}}));
  EXPECT_EQ(file.declarations[0].text, "static integer table[256];");
  ASSERT_EQ(file.rows.size(), 5u);
  EXPECT_EQ(file.rows[1].hidden, (std::vector<std::string>{"i1", "i2", "table", "b", "i3", "i4"}));
  EXPECT_EQ(file.rows[2].hidden, (std::vector<std::string>{"f1"}));
  EXPECT_EQ(file.rows[3].hidden, (std::vector<std::string>{"a"}));
  EXPECT_EQ(file.rows[4].text, "i1 = table[i & 255]");
  EXPECT_EQ(file.rows[4].hidden, (std::vector<std::string>{"i1", "table"}));
}

// Reading them is what a row may do: a bitwise and is no address taken. A set-up or a row
// may change a variable of its own that is named as one of them, within its scope.
TEST(StatementsFile, TheDriversVariablesMayBeReadAndTheirNamesTakenInAScope) {
  EXPECT_EQ(parse_statements("f.ops", "category Bits (n=10)\ni1 = n + i\ni2 = i3 & tsum\n").rows.size(), 3u);
  for (const char* line : {"setup for (int n = 0; n < 4; n++) i1 += n;",
                           "setup int i = 3; i1 = i; i++; { int n; n = 2; }",
                           "setup for (std::size_t i = 0; i < 4; ++i) { i1 += i; int n = 1; n *= 2; }",
                           "setup int j = 0, n = 4; while (n-- > j) i1++;",
                           "setup if (int n = i2; n > 0) { n = 1; i1 = n; }",
                           "setup for (auto tmin : {1, 2}) tmin++;",
                           "for (int i = 0; i < 3; i++) i1 += i"}) {
    SCOPED_TRACE(line);
    EXPECT_NO_THROW(parse_statements("f.ops", std::string("category Bits (n=10)\n") + line + "\ni1++\n"));
  }
}

// A file is read up to a bound, a pipe too, and holds no more rows than a program's loop
// section; a refusal quotes the first columns of a line, escaped.
TEST(StatementsFile, IsBoundedAndQuotedShort) {
  TempDir dir;
  fs::path big = dir.path() / "big.ops";
  std::ofstream(big) << "category Bits (n=10)\ni1++\n" << std::string(statements_bytes, '#') << "\n";
  fs::path fifo = dir.path() / "pipe.ops";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { std::ofstream(fifo) << "category Bits (n=10)\ni1++\n"; });
  EXPECT_EQ(read_statements(fifo).rows.size(), 2u);
  writer.join();
  for (const fs::path& file : {big, fs::path("/dev/zero")}) {
    try {
      read_statements(file);
      ADD_FAILURE() << file << " read";
    } catch (const StatementsError& e) {
      EXPECT_EQ(std::string(e.what()), file.string() + ": larger than 4 MiB, which no file of statements needs");
    }
  }

  std::string many = "category Bits (n=10)\n";
  for (int k = 0; k < 10000; ++k) many += "i1 = " + std::to_string(k) + "\n";
  try {
    parse_statements("f.ops", many);
    ADD_FAILURE() << "10001 rows accepted";
  } catch (const StatementsError& e) {
    EXPECT_EQ(std::string(e.what()), "f.ops: 10001 rows to time, the Null Loop's included; a program holds at most 10000");
  }

  try {
    parse_statements("f.ops", "category Bits (n=10)\ni1 = \x1b[2J" + std::string(10 << 20, '1') + "\n");
    ADD_FAILURE() << "a line of 10 MB accepted";
  } catch (const StatementsError& e) {
    // Forty columns, the escape one of them.
    std::string quoted = "f.ops:2: \"i1 = \\x1b[2J" + std::string(31, '1') + "...\" is ";
    EXPECT_EQ(std::string(e.what()).rfind(quoted, 0), 0u) << e.what();
    EXPECT_LT(std::string(e.what()).size(), 200u);
  }
}

// A row's line: a sweep gives a row per value, the name replaced as a word of the code
// (not of a literal or a member), the label and the count; comments are no part of the
// code; the statement keeps its columns in the source.
TEST(StatementsFile, ALineGivesItsRowsWithLabelsSweepsAndCounts) {
  StatementsFile file = parse_statements(
      "f.ops",
      "category Copies (n=10)\n"
      "  sweep N = 64 4096: \"memcpy N bytes\": bytes N: memcpy(dst, src, N) // the N of a copy\n"
      "sweep K = 1 2: i1 = s.K + i2 /* K */ << K\n"
      "\"a label of forty-four columns, wider than 30\": items 8: i1 = sum1(i2)\n"
      "i1 = strcmp(s, \"a//b\") // \"x\"\n");
  struct Expected {
    std::string text, label, unit;
    double per;
  };
  std::vector<Expected> rows;
  for (const auto& row : file.rows)
    if (row.kind == StatementsFile::Kind::statement) rows.push_back({row.text, row.label, row.per_unit, row.per});
  ASSERT_EQ(rows.size(), 6u);
  auto same = [](const Expected& a, const Expected& b) {
    return a.text == b.text && a.label == b.label && a.unit == b.unit && a.per == b.per;
  };
  std::vector<Expected> expected = {{"memcpy(dst, src, 64)", "memcpy 64 bytes", "bytes", 64},
                                    {"memcpy(dst, src, 4096)", "memcpy 4096 bytes", "bytes", 4096},
                                    {"i1 = s.K + i2 << 1", "", "", 0},
                                    {"i1 = s.K + i2 << 2", "", "", 0},
                                    {"i1 = sum1(i2)", "a label of forty-four columns, wider than 30", "items", 8},
                                    {"i1 = strcmp(s, \"a//b\")", "", "", 0}};
  for (std::size_t r = 0; r < rows.size(); ++r) EXPECT_TRUE(same(rows[r], expected[r])) << r << ": " << rows[r].text;
  // The statement where it stands in the line, the clauses before it blanked.
  EXPECT_EQ(file.rows[1].source.find("memcpy(dst, src, 64)"), std::string("  sweep N = 64 4096: \"memcpy N bytes\": bytes N: ").size());
}

INSTANTIATE_TEST_SUITE_P(
    StatementsLine, Refused,
    testing::Values(Refusal{"sweep_of_words", "category B (n=10)\nsweep N = 64 big: i1 = N\n", "f.ops:2: a sweep's value is a number"},
                    Refusal{"sweep_without_colon", "category B (n=10)\nsweep N = 1 2 i1 = N\n", "f.ops:2: a sweep is written"},
                    Refusal{"same_label", "category B (n=10)\nsweep N = 1 2: \"shift\": i1 = i2 << N\n", "f.ops:2: \"shift\" is timed twice"},
                    Refusal{"empty_label", "category B (n=10)\n\"\": i1++\n", "f.ops:2: an empty label"},
                    Refusal{"too_wide_label",
                            "category B (n=10)\n\"a label that is much too wide for any table at all, of 61 cols\": i1++\n",
                            "f.ops:2: \"a label that is much too wide for any ta...\" is 62 columns"}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// A build's program, made here as --statements makes it.
class StatementsBuilt : public testing::Test {
 protected:
  // Each build in a directory of its own; the last one built is build_.
  void build(const std::string& id, const std::string& text) {
    const KnownBuild* known = known_program(id);
    if (known == nullptr) GTEST_SKIP() << id << " is not configured";
    build_.name = known->name;
    build_.executable = tree_program(*known).string();
    from_ = read_build_info(build_.executable);
    std::vector<Build*> builds{&build_};
    StatementsFile file = parse_statements("f.ops", text);
    build_at_run_time(&file, builds, dirs_.emplace_back().path());
  }
  // Timed loop K of the program, its head to its back edge, as the program's loop section
  // places it: each instruction, an address inside the loop written as a distance from
  // its head, a direct call by its callee's name.
  std::string loop(std::size_t k) const {
    auto loops = machine_code::read_loops(machine_code::elf_image(build_.executable));
    if (k >= loops.size()) return "no loop " + std::to_string(k);
    std::string code;
    for (const machine_code::instruction& instruction : loops[k].body) {
      std::string text = instruction.callee.empty() ? instruction.text() : instruction.mnemonic + " " + instruction.callee;
      std::smatch hex;
      if (std::regex_search(text, hex, std::regex("0x[0-9a-f]+"))) {
        std::uint64_t address = std::stoull(hex.str(), nullptr, 16);
        if (address >= loops[k].start() && address < loops[k].end())
          text = hex.prefix().str() + "head+" + std::to_string(address - loops[k].start()) + hex.suffix().str();
      }
      code += text + "\n";
    }
    return code;
  }
  Build build_;
  std::optional<BuildInfo> from_;  // the section of the build's own program
  std::list<TempDir> dirs_;
};

// How a loop's text shows, by the program's processor, a call (direct or through a
// register), a load of an int indexed by a register, and the constant 5 that a folded
// variable would be.
struct LoopWords {
  const char* processor;
  const char* call;
  const char* indexed;
  const char* five;
};
const LoopWords& loop_words(const std::string& program) {
  static const LoopWords words[] = {
      {"i686", R"(\bcall)", R"(\(%e[a-z]+,%e[a-z]+,4\))", R"(\$5\b)"},
      {"aarch64", R"(\bblr? )", R"(\[x[0-9]+, x[0-9]+, lsl #2\])", R"(#5\b)"},
  };
  std::string name = machine_code::elf_image(program).cpu().name;
  for (const LoopWords& w : words)
    if (name == w.processor) return w;
  throw std::invalid_argument("no loop words for " + name);
}

// The optimiser knows a static array that nothing writes to be zeros and would pass sum1 a
// constant; passed through the set-up, each iteration loads its element.
TEST_F(StatementsBuilt, KeepsADeclaredArrayInMemoryForTheOptimiser) {
  build("optimised-ns", "declare static integer table[256];\ncategory Bits (n=1000)\ni1 = sum1(table[i & 255])\n");
  if (IsSkipped()) return;
  // Without CXX, by the compiler that the build's section names, and recorded as such.
  ASSERT_TRUE(from_);
  if (!std::getenv("CXX")) {
    EXPECT_EQ(build_.compiler, from_->compiler);
  }
  std::string code = loop(1);
  const LoopWords& words = loop_words(build_.executable);
  EXPECT_TRUE(std::regex_search(code, std::regex(words.call))) << code;
  EXPECT_TRUE(std::regex_search(code, std::regex(words.indexed))) << code;
}

// The program's variables hold the values the Null Loop's set-up gives them, which the
// optimiser would fold into rows of a file that never sets them up (sum1 passed $5, the
// virtual call made a constant, the division done before the count); a row reads the
// same code whether a set-up precedes it or not.
TEST_F(StatementsBuilt, ARowReadsTheProgramsVariablesWithOrWithoutASetUp) {
  const std::string declarations =
      "declare struct shape { virtual integer area(integer x) const { return x; } };\n"
      "declare struct square : shape { integer area(integer x) const override { return x * x; } };\n"
      "declare static shape* one = new square;\n"
      "category Rows (n=1000)\n";
  const std::string rows = "i1 = sum1(i2)\ni1 = one->area(i2)\ni1 = i2 / i3\n";
  build("optimised-ns", declarations + rows);
  if (IsSkipped()) return;
  std::vector<std::string> bare;
  for (std::size_t k = 1; k <= 3; ++k) bare.push_back(loop(k));
  // A set-up's own variables are its own: they build.
  build("optimised-ns", declarations + "setup for (int j = 0; j < 4; j++) i1 += j;\nsetup int j = 5; i2 = j; i3 = j;\n" +
                           "setup for (int n = 0; n < 2; n++) i1 += n; int i = 1; i++;\n" + rows);
  const LoopWords& words = loop_words(build_.executable);
  for (std::size_t k = 1; k <= 3; ++k) {
    EXPECT_EQ(bare[k - 1], loop(k)) << "row " << k;
    EXPECT_FALSE(std::regex_search(bare[k - 1], std::regex(words.five))) << bare[k - 1];
  }
  EXPECT_TRUE(std::regex_search(bare[1], std::regex(words.call))) << bare[1];
}

// The program prints each label in place of its statement, every row in a field as wide as
// the widest, and its loop section names the loops by those texts; its table reads back.
TEST_F(StatementsBuilt, PrintsTheLabelsInAFieldAsWideAsTheWidest) {
  build("flat-ns", "category Labels (n=100)\n"
                   "\"a label of forty-four columns, wider than 30\": i1 = i2 + 1\n"
                   "sweep N = 1 2: i1 = i2 << N  // shifts\n");
  if (IsSkipped()) return;
  Outcome run = run_program({build_.executable}, dirs_.back().path(), 60);
  ASSERT_TRUE(run.ok()) << run.err;
  std::vector<std::string> lines = lines_of(run.out);
  ASSERT_GE(lines.size(), 6u);
  // The catalogue's heading with 14 more blanks, for a field of 44 columns.
  EXPECT_EQ(lines[0].find("for each trial"), heading_start_microseconds.find("for each trial") + 14) << lines[0];
  Report report = parse_report(run.out);
  std::vector<std::string> texts;
  for (const Result& result : report.results) texts.push_back(result.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"{}", "a label of forty-four columns, wider than 30", "i1 = i2 << 1",
                                             "i1 = i2 << 2"}));
  auto loops = machine_code::read_loops(machine_code::elf_image(build_.executable));
  ASSERT_EQ(loops.size(), 4u);
  EXPECT_EQ(loops[1].where.text, "a label of forty-four columns, wider than 30");
}

TEST_F(StatementsBuilt, ACompileErrorIsShownOnTheUsersLine) {
  try {
    build("flat-ns", "category Bits (n=1000)\ni1 = i2\ni1 = nosuch + 1\n");
    if (IsSkipped()) return;
    ADD_FAILURE() << "built";
  } catch (const Failure& failure) {
    std::string message = failure.what();
    EXPECT_EQ(message.rfind("f.ops: the statements do not build for " + build_.name + " (", 0), 0u) << message;
    EXPECT_TRUE(std::regex_search(message, std::regex("\nf.ops:3:[0-9]+: error: .*nosuch"))) << message;
  }
}

// A category that a build would time no iteration of, its count rounded down to 0 or past
// what its plain int holds, is refused before anything is built, with the n that each such
// build needs; the least n given builds, and its program times one iteration.
TEST(StatementsBuiltFrom, ACountThatABuildTimesNoIterationOfIsRefused) {
  std::list<Build> builds;
  for (const char* id : {"flat-ns", "16bit", "16bit-ns"}) {
    const KnownBuild* known = known_program(id);
    if (known == nullptr) GTEST_SKIP() << id << " is not configured";
    builds.emplace_back().name = known->name;
    builds.back().executable = tree_program(*known).string();
  }
  const std::string sixteen = "  " + std::next(builds.begin())->name + " counts n x 16960",
                    sixteen_ns = "  " + builds.back().name + " counts n x 32767",
                    at_least = " / 1000000 = 0 iterations; it needs at least n=";
  struct Case {
    long n;
    std::vector<std::string> lines;  // after the first
  };
  for (const Case& c : std::vector<Case>{
           {58, {sixteen + at_least + "59"}},
           {30, {sixteen + at_least + "59", sixteen_ns + at_least + "31"}},
           // The 16-bit ns program holds 98301 as 32765, which it times.
           {3000000, {sixteen + " / 1000000 = 50880 iterations, -14656 in its 16-bit int; it holds n=1932075 at most"}}}) {
    SCOPED_TRACE(c.n);
    TempDir dir;
    std::vector<Build*> all;
    for (Build& build : builds) all.push_back(&build);
    StatementsFile file = parse_statements("f.ops", "declare static integer k;\ncategory Few (n=" + std::to_string(c.n) + ")\nk++\n");
    try {
      build_at_run_time(&file, all, dir.path());
      ADD_FAILURE() << "built";
    } catch (const StatementsError& error) {
      std::vector<std::string> lines = lines_of(error.what());
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0], "f.ops:2: \"Few\" (n=" + std::to_string(c.n) + "): a build would time no iteration of it:");
      EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.lines);
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
  std::vector<Build*> sixteen_ns_only{&builds.back()};
  StatementsFile file = parse_statements("f.ops", "category Few (n=31)\ni1++\n");
  TempDir dir;
  build_at_run_time(&file, sixteen_ns_only, dir.path());
  Outcome run = run_program({builds.back().executable}, dir.path(), 60);
  ASSERT_TRUE(run.ok()) << run.err;
  Report report = parse_report(run.out);
  EXPECT_EQ(report.categories.back().n, 1);
}

// What an executable's section says decides the flags, not which files are compiled nor
// where anything is written: its sources are the harness's, relative and within it; the
// build's directory is named here, whatever the build's name; and objcopy is the one this
// program was configured with, not one that PATH finds first.
TEST(StatementsBuiltFrom, ASectionNamesOnlyTheHarnessesSources) {
  auto known = std::find_if(known_programs.begin(), known_programs.end(),
                            [](const KnownBuild& k) { return std::string(k.name) == "flat-ns"; });
  if (known == known_programs.end()) GTEST_SKIP() << "flat-ns is not configured";
  TempDir dir;
  const fs::path original = tree_program(*known);
  const std::string section = read_build_info(original)->section;
  std::ofstream(dir.path() / "evil.cpp") << "int main() { return 0; }\n";
  const std::string sources = section.substr(section.find("\nsources=") + 1);
  const std::string line = sources.substr(0, sources.find('\n'));
  const StatementsFile file = parse_statements("f.ops", "category Bits (n=1000)\ni1 = i2 << 3\n");
  for (const std::string& evil : {(dir.path() / "evil.cpp").string(), std::string("src/../../evil.cpp")}) {
    SCOPED_TRACE(evil);
    // The same section but for its sources, as long as it was, so that it fits in place.
    std::string crafted = section;
    crafted.replace(crafted.find(line), line.size(), "sources=" + evil + std::string(line.size() - 8 - evil.size(), ' '));
    fs::path text = dir.path() / "section", copy = dir.path() / "crafted";
    std::ofstream(text, std::ios::binary) << crafted << '\0';
    fs::copy_file(original, copy, fs::copy_options::overwrite_existing);
    Outcome updated = run_program({"/usr/bin/objcopy", "--update-section", ".opcost.build=" + text.string(),
                                   copy.string()}, dir.path(), 60);
    ASSERT_TRUE(updated.ok()) << updated.err;
    Build build;
    build.name = "flat-ns";
    build.executable = copy.string();
    std::vector<Build*> builds{&build};
    fs::create_directory(dir.path() / "private");
    try {
      build_at_run_time(&file, builds, dir.path() / "private");
      ADD_FAILURE() << "built";
    } catch (const Failure& failure) {
      EXPECT_NE(std::string(failure.what()).find(" is built from " + evil + ", which is no source in "),
                std::string::npos) << failure.what();
    }
    fs::remove_all(dir.path() / "private");
  }

  fs::create_directory(dir.path() / "bin");
  std::ofstream(dir.path() / "bin" / "objcopy") << "#!/bin/sh\ntouch " << (dir.path() / "ran").string() << "\n";
  fs::permissions(dir.path() / "bin" / "objcopy", fs::perms::owner_all);
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", ((dir.path() / "bin").string() + ":" + path).c_str(), 1);
  Build build;
  build.name = "..";
  build.executable = original.string();
  std::vector<Build*> builds{&build};
  fs::create_directory(dir.path() / "private");
  build_at_run_time(&file, builds, dir.path() / "private");
  setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(fs::exists(dir.path() / "ran")) << "the objcopy of PATH ran";
  EXPECT_EQ(machine_code::read_loops(machine_code::elf_image(build.executable)).size(), 2u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"bin", "crafted", "evil.cpp", "private", "section"}));
}

// The tree's harness is a copy of its own, not a link out of it: a tree copied or moved
// where another user may write would otherwise compile and run whatever lies there.
TEST(StatementsBuiltFrom, TheTreesHarnessIsItsOwn) {
  fs::path harness = beside_self(OPCOST_COMPARE_HARNESS) / "src";
  ASSERT_TRUE(fs::is_directory(harness)) << harness;
  EXPECT_FALSE(fs::is_symlink(harness));
  fs::path tree = fs::canonical(fs::path(OPCOST_COMPARE_PROGRAM).parent_path().parent_path().parent_path());
  fs::path found = fs::canonical(harness);
  EXPECT_EQ(std::mismatch(tree.begin(), tree.end(), found.begin(), found.end()).first, tree.end())
      << found << " is outside the tree " << tree;
  for (const KnownBuild& known : known_programs) {
    std::optional<BuildInfo> info = read_build_info(tree_program(known));
    ASSERT_TRUE(info);
    std::istringstream sources(info->sources);
    for (std::string source; sources >> source;)
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(harness.parent_path() / source))) << source;
  }
}

}  // namespace
