// A file of the user's own statements: what is refused before anything is built, what
// passes through the set-up that hides a value from the optimiser, and the program built
// from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>

#include "compare_builds.h"
#include "failure.h"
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
        Refusal{"too_wide", "category Bits (n=10)\ni1 = i2 + i3 + i4 + i1 + i2 + i3\n",
                "f.ops:2: \"i1 = i2 + i3 + i4 + i1 + i2 + i3\" is 32 columns long"},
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
        Refusal{"nothing_to_time", "# only\ninclude <cstdio>\n", "f.ops: no statement to time"}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// Members, literals and comparisons are not assignments; constants, functions and types
// are no objects that a set-up could claim to change.
TEST(StatementsFile, EverySetUpVariableAndDeclaredObjectIsNamedForTheSetUp) {
  StatementsFile file = parse_statements("f.ops",
                                         "declare static integer table[256]\n"
                                         "declare integer a = 1, b[2] = {1, 2}, *p;\n"
                                         "declare const integer k = 3;\n"
                                         "declare integer twice(integer x);\n"
                                         "category Bits (n=10)\n"
                                         "setup i1 = i2 = 5; table[3] = 2; b[1] += 1; ++i3; i4--;\n"
                                         "setup if (i1 == 5) f1 = 2; strcpy(s, \"x=1\"); c.m = 1;\n"
                                         "i1 = table[i & 255]\n");
  std::vector<std::vector<std::string>> declared;
  for (const auto& d : file.declarations) declared.push_back(d.objects);
  EXPECT_EQ(declared, (std::vector<std::vector<std::string>>{{"table"}, {"a", "b", "p"}, {}, {}}));
  EXPECT_EQ(file.declarations[0].text, "static integer table[256];");
  ASSERT_EQ(file.rows.size(), 4u);
  EXPECT_EQ(file.rows[1].assigned, (std::vector<std::string>{"i1", "i2", "table", "b", "i3", "i4"}));
  EXPECT_EQ(file.rows[2].assigned, (std::vector<std::string>{"f1"}));
  EXPECT_EQ(file.rows[3].text, "i1 = table[i & 255]");
}

// A build's program, made here as --statements makes it.
class StatementsBuilt : public testing::Test {
 protected:
  void build(const std::string& id, const std::string& text) {
    auto known = std::find_if(known_programs.begin(), known_programs.end(),
                              [&](const KnownBuild& k) { return id == k.name; });
    if (known == known_programs.end()) GTEST_SKIP() << id << " is not configured";
    build_.name = id;
    build_.executable = tree_program(*known).string();
    std::vector<Build*> builds{&build_};
    build_statements(parse_statements("f.ops", text), builds, dir_.path());
  }
  Build build_;
  TempDir dir_;
};

// The optimiser knows a static array that nothing writes to be zeros and would pass sum1 a
// constant; passed through the set-up, each iteration loads its element.
TEST_F(StatementsBuilt, KeepsADeclaredArrayInMemoryForTheOptimiser) {
  build("optimised-ns", "declare static integer table[256];\ncategory Bits (n=1000)\ni1 = sum1(table[i & 255])\n");
  if (IsSkipped()) return;
  Outcome listing = run_program({"/usr/bin/objdump", "-d", "--no-show-raw-insn", build_.executable}, dir_.path(), 60);
  ASSERT_TRUE(listing.ok()) << listing.err;
  // The second timed loop, from its label to its back edge.
  std::smatch label;
  ASSERT_TRUE(std::regex_search(listing.out, label, std::regex(R"(\n[0-9a-f]+ <(timed_loop_1_[0-9]+)>:)")));
  std::string after = label.suffix();
  std::size_t edge = after.find("<" + label[1].str() + ">");
  ASSERT_NE(edge, std::string::npos);
  std::string loop = after.substr(0, edge);
  EXPECT_NE(loop.find("call"), std::string::npos) << loop;
  EXPECT_TRUE(std::regex_search(loop, std::regex(R"(\(%e[a-z]+,%e[a-z]+,4\))"))) << loop;
}

TEST_F(StatementsBuilt, ACompileErrorIsShownOnTheUsersLine) {
  try {
    build("flat-ns", "category Bits (n=1000)\ni1 = i2\ni1 = nosuch + 1\n");
    if (IsSkipped()) return;
    ADD_FAILURE() << "built";
  } catch (const Failure& failure) {
    std::string message = failure.what();
    EXPECT_EQ(message.rfind("f.ops: the statements do not build for flat-ns (", 0), 0u) << message;
    EXPECT_TRUE(std::regex_search(message, std::regex("\nf.ops:3:[0-9]+: error: .*nosuch"))) << message;
  }
}

}  // namespace
