// opcost-compare timing a user's statements, and builds of the user's own compiler and flags.
#include <gtest/gtest.h>
#include <elf.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <tuple>

#include <nlohmann/json.hpp>

#include "build_info.h"
#include "compare_run.h"
#include "processor.h"
#include "schema.h"

using namespace opcost_compare;
namespace fs = std::filesystem;

// A user's statements beside the catalogue's, in the builds named, with a compiler that
// is not the one the builds name, and in a build of the user's own compiler: each build's
// own n, every row compared, the compiler recorded as another, and nothing of the builds
// left.
TEST_F(CompareRun, TimesAUsersStatementsInEachBuild) {
  if (OPCOST_PROGRAMS_EMULATED) GTEST_SKIP() << "a user's statements are built for the host's processor";
  std::ofstream(work() / "mine.ops") << "# mine\n"
                                        "declare static integer table[256];\n"
                                        "category Look-ups (n=100000)\n"
                                        "setup i2 = 3;\n"
                                        "i1 = table[i & 255]\n"
                                        "\"a look-up by its label\": bytes 4: i1 = sum1(table[i2])\n"
                                        "include catalogue\n";
  stand_in("cxx", "exec g++ \"$@\"");
  Invocation run = compare({"--statements", "mine.ops", "--builds", "flat-ns,16bit-ns", "--with", "own=g++", "-k", "1",
                            "--warmup", "0", "--json", "c.json"},
                           {"CXX=" + (work() / "cxx").string()});
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.describe() << "\n" << run.outcome.err;
  EXPECT_FALSE(run.temp_left_behind);
  nlohmann::json j = nlohmann::json::parse(read("c.json"));
  ASSERT_EQ(j["builds"].size(), 3u);
  for (const auto& build : j["builds"]) {
    std::string name = build["name"];
    SCOPED_TRACE(name);
    bool own = build.contains("user_build");
    std::string form = own ? user_build_forms[0] : name;
    fs::path program = tree_program(*std::find_if(known_programs.begin(), known_programs.end(),
                                                  [&](const KnownBuild& k) { return form == k.name; }));
    std::optional<BuildInfo> info = read_build_info(program);
    ASSERT_TRUE(info && info->nbase);
    std::string rebuilt = own ? " rebuilt by " + found_on_path("g++").value().string() : "";
    EXPECT_EQ(build["executable"], program.string() + rebuilt + " with the statements of mine.ops");
    if (!own) {
      EXPECT_NE(build["compiler"].get<std::string>().find("cxx), not the build's " + info->compiler),
                std::string::npos)
          << build["compiler"];
    }
    std::vector<std::string> table = build["runs"][0]["table"];
    ASSERT_GT(table.size(), 5u);
    EXPECT_EQ(table[1], "Null Loop (n=" + std::to_string(*info->nbase) + ")");
    EXPECT_EQ(table[3], "Look-ups (n=" + std::to_string(*info->nbase * 100000 / 1000000) + ")");
    std::string text = "i1 = table[i & 255]";
    EXPECT_EQ(table[4].substr(0, 32), "  " + text + std::string(30 - text.size(), ' '));
    EXPECT_EQ(table[6], "Int Operations (n=" + std::to_string(*info->nbase) + ")");
    // The program built with the statements says where its loops are, as every one does,
    // the user's own 64-bit code too, which names the static table from each instruction.
    ASSERT_TRUE(build["code"].is_object()) << build["code"];
    EXPECT_TRUE(build["code"]["fault"].is_null()) << build["code"]["fault"];
    auto rows = build["code"]["rows"];
    auto mine = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row["text"] == text; });
    ASSERT_NE(mine, rows.end());
    EXPECT_FALSE((*mine)["instructions"].empty());
    EXPECT_FALSE((*mine)["verdict"].get<std::string>().empty());
    // A row printed by its label keeps its statement and what it handles.
    auto labelled = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row["text"] == "a look-up by its label"; });
    ASSERT_NE(labelled, rows.end());
    EXPECT_EQ((*labelled)["statement"], "i1 = sum1(table[i2])");
    EXPECT_EQ((*labelled)["handles"], nlohmann::json({{"count", 4}, {"unit", "bytes"}}));
  }
  EXPECT_EQ(j["rows"].size(), 2u + operation_texts().size());
  EXPECT_EQ(schema_violation(j, comparison_schema()), std::nullopt);
  // Read back, the row is explained under its label with its statement and throughput.
  Invocation again = compare({"c.json", "--explain", "table[i2]"});
  ASSERT_TRUE(again.outcome.ok()) << again.outcome.err;
  EXPECT_EQ(again.outcome.out.rfind("a look-up by its label\n  statement: i1 = sum1(table[i2])\n", 0), 0u)
      << again.outcome.out;
  EXPECT_NE(again.outcome.out.find(" GB/s"), std::string::npos) << again.outcome.out;
}

// A compile that never ends is stopped after 300 s: opcost-compare waits for the compiler
// no longer than that, as every wait on it shows, here of a compiler that fails at once.
TEST_F(CompareRun, WaitsForTheCompilerOfTheStatementsAtMostFiveMinutes) {
  const KnownBuild* flat = known_program("flat-ns");
  if (flat == nullptr) GTEST_SKIP() << "no flat-ns build is configured";
  std::ofstream(work() / "mine.ops") << "category Bits (n=1000)\ni1 = i2 << 3\n";
  fs::path compiler = stand_in("cxx", "exit 1");
  std::string calls = (work() / "calls").string();
  Outcome traced = run_program({"/usr/bin/env", "TMPDIR=" + tmp().string(), "HOME=" + work().string(),
                                "CXX=" + compiler.string(), "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-qq",
                                "-o", calls, "-e", "trace=ppoll", OPCOST_COMPARE_PROGRAM, "--statements", "mine.ops",
                                "--builds", flat->name, "-k", "1"},
                               work(), 600);
  EXPECT_EQ(traced.code, 1) << traced.err;
  EXPECT_NE(traced.err.find("the statements do not build for " + std::string(flat->name)), std::string::npos)
      << traced.err;
  const std::regex wait(R"(ppoll\(.*\{tv_sec=([0-9]+), tv_nsec=([0-9]+)\})");
  int waits = 0;
  for (const std::string& line : lines_of(read("calls"))) {
    std::smatch found;
    if (!std::regex_search(line, found, wait)) continue;
    ++waits;
    EXPECT_LT(std::stod(found[1]) + std::stod(found[2]) / 1e9, 300) << line;
  }
  EXPECT_GT(waits, 0) << read("calls");
}

// The compiler keeps its own temporary files in the build's directory, which goes on every
// way out; and a relative CXX is the user's, found from where they run the comparison.
TEST_F(CompareRun, TheCompilerKeepsItsFilesInTheBuildsDirectory) {
  if (std::none_of(known_programs.begin(), known_programs.end(),
                   [](const KnownBuild& k) { return std::string(k.name) == "flat-ns"; }))
    GTEST_SKIP() << "flat-ns is not configured";
  std::ofstream(work() / "mine.ops") << "category Bits (n=1000)\ni1 = i2 << 3\n";
  stand_in("cxx", "echo \"$TMPDIR\" >> " + (work() / "seen").string() + "; exec g++ \"$@\"");
  Invocation run = compare({"--statements", "mine.ops", "--builds", "flat-ns", "-k", "1", "--warmup", "0", "-q",
                            "-f", "csv"},
                           {"CXX=./cxx"});
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.err;
  EXPECT_FALSE(run.temp_left_behind);
  std::vector<std::string> seen = lines_of(read("seen"));
  EXPECT_FALSE(seen.empty());
  for (const std::string& dir : seen) EXPECT_EQ(dir.rfind(tmp().string() + "/opcost-compare.", 0), 0u) << dir;
}

// Builds of the user's own compiler and flags beside a configured one, each in the form
// that its last -O gives it: its compiler's own version line and its command recorded, the
// harness's own flags that it lacks named, and its loops read for --explain.
TEST_F(CompareRun, ComparesBuildsOfTheUsersOwnCompilerAndFlags) {
  auto known = [](const std::string& id) {
    return std::find_if(known_programs.begin(), known_programs.end(), [&](const KnownBuild& k) { return id == k.name; });
  };
  if (known("flat-ns") == known_programs.end() || known(user_build_forms[0]) == known_programs.end() ||
      known(user_build_forms[1]) == known_programs.end())
    GTEST_SKIP() << "flat-ns and the forms of a user's build are not all configured";
  std::optional<fs::path> gxx = found_on_path("g++");
  ASSERT_TRUE(gxx);
  Outcome version = run_program({gxx->string(), "--version"}, work(), 60);
  ASSERT_TRUE(version.ok());
  Invocation run = compare({"--builds", "flat-ns", "--with", "plain=g++ -O2 -O0", "--with",
                            "fast=g++ -O0 '-O1' -fno-builtin", "-k", "1", "--warmup", "0", "--json", "c.json",
                            "--explain", "sum1"});
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.describe() << "\n" << run.outcome.err;
  EXPECT_FALSE(run.temp_left_behind);
  nlohmann::json j = nlohmann::json::parse(read("c.json"));
  ASSERT_EQ(j["builds"].size(), 3u);
  EXPECT_FALSE(j["builds"][0].contains("user_build"));
  struct Expected {
    const char* name;
    const char* form;
    std::vector<std::string> command;
  };
  for (const Expected& expected :
       {Expected{"plain", user_build_forms[0], {gxx->string(), "-O2", "-O0"}},
        Expected{"fast", user_build_forms[1], {gxx->string(), "-O0", "-O1", "-fno-builtin"}}}) {
    SCOPED_TRACE(expected.name);
    auto build = std::find_if(j["builds"].begin(), j["builds"].end(),
                              [&](const auto& b) { return b["name"] == expected.name; });
    ASSERT_NE(build, j["builds"].end());
    std::string command;
    for (const std::string& word : expected.command) command += (command.empty() ? "" : " ") + word;
    EXPECT_EQ((*build)["executable"], tree_program(*known(expected.form)).string() + " rebuilt by " + command);
    EXPECT_EQ((*build)["compiler"], lines_of(version.out).front());
    EXPECT_EQ((*build)["user_build"]["command"], expected.command);
    // The form's own flags, all but those the command gives.
    std::optional<BuildInfo> form = read_build_info(tree_program(*known(expected.form)));
    ASSERT_TRUE(form && !form->harness_flags.empty());
    std::vector<std::string> lacking;
    std::istringstream flags(form->harness_flags);
    for (std::string flag; flags >> flag;)
      if (std::find(expected.command.begin(), expected.command.end(), flag) == expected.command.end())
        lacking.push_back(flag);
    EXPECT_EQ((*build)["user_build"]["lacks_flags"], lacking);
    std::string note = std::string(expected.name) + ", built with its own compiler and flags, lacks the harness's own";
    for (const std::string& flag : lacking) note += " " + flag;
    EXPECT_NE(unwrapped(run.outcome.err).find(note + ":"), std::string::npos) << run.outcome.err;
    EXPECT_NE((*build)["flags"].get<std::string>().find(form->program_flags), std::string::npos);
  }
  EXPECT_EQ(j["rows"].size(), operation_texts().size());
  // Every timed loop of either is placed, wherever the optimiser moved a variable or laid
  // out a trial (g++ -O1 puts some after the function's return): read and explained.
  for (std::size_t b = 1; b < 3; ++b) {
    const nlohmann::json& code = j["builds"][b]["code"];
    EXPECT_TRUE(code["fault"].is_null()) << code["fault"];
    ASSERT_EQ(code["rows"].size(), operation_texts().size());
    for (const auto& row : code["rows"]) EXPECT_FALSE(row.contains("unplaced")) << row;
  }
  EXPECT_NE(run.outcome.out.find("\n  plain: "), std::string::npos) << run.outcome.out;
}

// The statements are built by the compiler that a build's section names, for its target;
// a program for another processor is refused, a build's and one of the user's own alike.
TEST_F(CompareRun, RefusesAProgramBuiltForAnotherProcessorThanTheBuilds) {
  auto flat = std::find_if(known_programs.begin(), known_programs.end(),
                           [](const KnownBuild& k) { return std::string(k.name) == "flat-ns"; });
  const machine_code::processor* host = machine_code::host_processor();
  if (flat == known_programs.end() || !host || host->elf_machine != EM_X86_64 ||
      elf_machine(tree_program(*flat)) != EM_386)
    GTEST_SKIP() << "not a 32-bit flat-ns on a 64-bit x86 machine";
  std::ofstream(work() / "mine.ops") << "category Bits (n=1000)\ni1 = i2 << 3\n";
  fs::path cxx = stand_in("cxx", "exec g++ \"$@\" -m64");
  for (const auto& [args, env, message] : std::vector<std::tuple<std::vector<std::string>, std::string, std::string>>{
           {{"--statements", "mine.ops"}, "CXX=" + cxx.string(),
            ", built at run time by " + cxx.string() + ", is a program for x86-64, not for i686, the build's target"},
           {{"--with", "x=g++ -m32"}, "CXX=",
            ", built at run time by " + found_on_path("g++").value().string() +
                ", is a program for i686, not for x86-64, this machine's processor"}}) {
    std::vector<std::string> all{"--builds", "flat-ns", "-k", "1", "--json", "c.json"};
    all.insert(all.end(), args.begin(), args.end());
    Invocation run = compare(all, {env});
    EXPECT_EQ(run.outcome.code, 1) << run.outcome.err;
    EXPECT_NE(unwrapped(run.outcome.err).find(message), std::string::npos) << run.outcome.err;
    EXPECT_FALSE(run.temp_left_behind);
    EXPECT_FALSE(fs::exists(work() / "c.json"));
  }
}

// Refused as bad usage before anything is built, or failing to build: nothing written,
// nothing run by a shell, nothing left behind.
TEST_F(CompareRun, RefusesABuildOfTheUsersOwnThatCannotBeMade) {
  const KnownBuild* flat = known_program("flat-ns");
  if (flat == nullptr) GTEST_SKIP() << "no flat-ns build is configured";
  const std::string name = flat->name;
  struct Refusal {
    std::string with;
    int status;
    std::string message;
  };
  for (const Refusal& refusal : std::vector<Refusal>{
           {"x=g++ $(touch made) -O2", 2, "an unquoted $ at column 5 of \"g++ $(touch made) -O2\""},
           {"x=g++ \"`touch made`\"", 2, "a ` inside \"...\""},
           {"x=g++ -O2 > made", 2, "an unquoted >"},
           {"x= ", 2, "no command after x="},
           {"=g++", 2, "expected NAME=COMMAND"},
           {name + "=g++", 2, "two builds are named \"" + name + "\""},
           {"x=no-such-compiler -O2", 1, "--with x: no no-such-compiler on PATH"},
           {"x=g++ -fno-such-flag", 1, "--with x: the catalogue does not build ("},
       }) {
    SCOPED_TRACE(refusal.with);
    Invocation run = compare({"--builds", name, "--with", refusal.with, "-k", "1", "--json", "c.json"});
    EXPECT_EQ(run.outcome.end, Outcome::End::exited);
    EXPECT_EQ(run.outcome.code, refusal.status) << run.outcome.err;
    EXPECT_NE(unwrapped(run.outcome.err).find(refusal.message), std::string::npos) << run.outcome.err;
    EXPECT_FALSE(run.temp_left_behind);
    EXPECT_FALSE(fs::exists(work() / "c.json"));
    EXPECT_FALSE(fs::exists(work() / "made"));
  }
}

// Refused before anything is built, or built and failing to compile: the message names
// the user's line, the exit status is 1, and nothing is written or left behind.
TEST_F(CompareRun, AStatementsFileThatDoesNotBuildStopsWithItsLine) {
  for (auto [text, message] : std::vector<std::pair<std::string, std::string>>{
           {"category Bits (n=100)\ni1 = i2 + i3 + i4 + i1 + i2 + i3 + i4 + i1 + i2 + i3 + i4 + i1\n",
            "opcost-compare: bad.ops:2: \""},
           {"category Bits (n=100)\ni1 = i2\n  i1 = nosuch + 1\n", "\nbad.ops:3:8: error: "}}) {
    std::ofstream(work() / "bad.ops") << text;
    Invocation run = compare({"--statements", "bad.ops", "-k", "1", "--json", "c.json"});
    EXPECT_EQ(run.outcome.end, Outcome::End::exited);
    EXPECT_EQ(run.outcome.code, 1);
    EXPECT_NE(run.outcome.err.find(message), std::string::npos) << run.outcome.err;
    EXPECT_FALSE(run.temp_left_behind);
    EXPECT_FALSE(fs::exists(work() / "c.json"));
  }
}
