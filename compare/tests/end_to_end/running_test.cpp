// opcost-compare run as a user runs it: on the real builds, and on small stand-in programs
// that crash, hang, fail or print a broken table, with the options that shape a run.
#include <gtest/gtest.h>
#include <elf.h>
#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "build_info.h"
#include "compare_run.h"
#include "python_validator.h"

using namespace opcost_compare;
namespace fs = std::filesystem;

TEST_F(CompareRun, ComparesTheRealBuilds) {
  if (known_builds.empty()) GTEST_SKIP() << "no build of opcost is configured";
  std::vector<std::string> args{"-k", "2", "--csv", "c.csv", "--json", "c.json", "--markdown", "c.md"};
  if (gnuplot_present()) args.insert(args.end(), {"--chart", "chart"});
  Invocation run = compare(args);
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.describe() << "\n" << run.outcome.err;
  EXPECT_FALSE(run.temp_left_behind);

  // The table: a column per build, and every operation on a row of its own, in order,
  // below its category's line.
  auto table = lines_of(run.outcome.out);
  std::size_t header = 0;
  while (header < table.size() && table[header].rfind("  Operation  ", 0) != 0) ++header;
  // Today's programs print today's catalogue, as the tests know it.
  const std::vector<std::string> texts = operation_texts();
  ASSERT_LT(header + 1 + texts.size() + catalogue().size(), table.size()) << run.outcome.out;
  for (const KnownBuild& known : known_builds) EXPECT_NE(table[header].find(known.name), std::string::npos);
  std::size_t line = header + 2;
  for (std::size_t op = 0; op < texts.size(); ++op, ++line) {
    if (table[line].rfind("  ", 0) != 0) ++line;  // its category's heading line
    EXPECT_EQ(table[line].rfind("  " + texts[op] + "  ", 0), 0u) << table[line];
  }

  auto csv = lines_of(read("c.csv"));
  ASSERT_EQ(csv.size(), 1u + known_builds.size() * texts.size());
  EXPECT_EQ(csv[0].rfind("build,category,operation,kind,median_ns,", 0), 0u);
  EXPECT_EQ(csv[1].rfind(std::string(known_builds[0].name) + ",Null Loop,{},", 0), 0u);
  EXPECT_EQ(csv.back().rfind(std::string(known_builds.back().name) + "," + catalogue().back().name + "," + texts.back() + ",", 0),
            0u);

  nlohmann::json j = nlohmann::json::parse(read("c.json"));
  EXPECT_EQ(j["context"]["runs_per_build"], 2);
  EXPECT_FALSE(j["context"]["cpu"]["model"].get<std::string>().empty());
  EXPECT_GT(j["context"]["cpu"]["count"].get<int>(), 0);
  EXPECT_FALSE(j["context"]["os"]["kernel"].get<std::string>().empty());
  EXPECT_FALSE(j["context"]["date"].get<std::string>().empty());
  ASSERT_EQ(j["builds"].size(), known_builds.size());
  for (std::size_t b = 0; b < known_builds.size(); ++b) {
    const auto& build = j["builds"][b];
    EXPECT_EQ(build["name"], known_builds[b].name);
    EXPECT_NE(build["flags"].get<std::string>().find("-std=c++"), std::string::npos);
    EXPECT_FALSE(build["compiler"].get<std::string>().empty());
    ASSERT_EQ(build["runs"].size(), 2u);
    for (const auto& r : build["runs"]) {
      EXPECT_EQ(r["exit_status"], 0);
      EXPECT_TRUE(r["stderr"].is_array());
      EXPECT_EQ(r["table"].size(), 1 + catalogue().size() + texts.size());  // the heading, categories, rows
    }
  }
  EXPECT_EQ(j["rows"].size(), texts.size());
  EXPECT_EQ(schema_violation(j, comparison_schema()), std::nullopt);
  if (python_present()) {
    EXPECT_EQ(python_refusal(j), std::nullopt);
  }
  EXPECT_NE(read("c.md").find("| `f1 = sqrt(f2)` |"), std::string::npos);

  if (!gnuplot_present()) GTEST_SKIP() << "gnuplot is absent: the chart was not drawn";
  EXPECT_EQ(read("chart.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_NE(read("chart.svg").find("<svg"), std::string::npos);
}

// A build copied out of its tree is still known by what it carries: its version, commit,
// compiler and flags.
TEST_F(CompareRun, RecordsWhatAnExecutableOfAnyTreeCarries) {
  if (known_builds.empty()) GTEST_SKIP() << "no build of opcost is configured";
  fs::path copy = work() / "elsewhere";
  fs::copy_file(tree_program(known_builds[0]), copy);
  Invocation run = compare({"-k", "1", "--json", "c.json", copy.string()});
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.err;
  nlohmann::json build = nlohmann::json::parse(read("c.json"))["builds"][0];
  std::optional<BuildInfo> carried = read_build_info(copy);
  ASSERT_TRUE(carried.has_value());
  EXPECT_EQ(build["name"], known_builds[0].name) << "named as the original, by its section";
  EXPECT_EQ(build["version"], carried->version);
  EXPECT_EQ(build["commit"], carried->commit);
  EXPECT_EQ(build["compiler"], carried->compiler);
  EXPECT_EQ(build["flags"], carried->flags);
  EXPECT_FALSE(carried->compiler.empty());
}

// The section header of the section named, in an executable of either class, made to claim
// `size` bytes.
template <typename Ehdr, typename Shdr>
void claim_size(std::string& elf, const std::string& section, std::uint64_t size) {
  Ehdr header;
  std::memcpy(&header, elf.data(), sizeof header);
  auto at = [&](std::size_t index) { return elf.data() + header.e_shoff + index * sizeof(Shdr); };
  Shdr names;
  std::memcpy(&names, at(header.e_shstrndx), sizeof names);
  for (std::size_t index = 0; index < header.e_shnum; ++index) {
    Shdr entry;
    std::memcpy(&entry, at(index), sizeof entry);
    if (section != elf.c_str() + names.sh_offset + entry.sh_name) continue;
    entry.sh_size = static_cast<decltype(entry.sh_size)>(size);
    std::memcpy(at(index), &entry, sizeof entry);
    return;
  }
  FAIL() << "no section " << section;
}

// A section that claims more bytes than the file holds is never allocated: with allocations
// capped far below the claim, the build is run and recorded, without what it carries.
TEST_F(CompareRun, ASectionClaimingMoreThanTheFileIsNotRead) {
  if (known_builds.empty()) GTEST_SKIP() << "no build of opcost is configured";
  for (const char* section : {".shstrtab", ".opcost.build"}) {
    SCOPED_TRACE(section);
    std::ifstream in(tree_program(known_builds[0]), std::ios::binary);
    std::string elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (elf[EI_CLASS] == ELFCLASS32) claim_size<Elf32_Ehdr, Elf32_Shdr>(elf, section, std::uint64_t{1} << 30);
    else claim_size<Elf64_Ehdr, Elf64_Shdr>(elf, section, std::uint64_t{1} << 30);
    fs::path claims = work() / "claims";
    std::ofstream(claims, std::ios::binary) << elf;
    fs::permissions(claims, fs::perms::owner_all);
    Invocation run = compare({"-k", "1", "--warmup", "0", "--json", "c.json", claims.string()},
                             {"ASAN_OPTIONS=max_allocation_size_mb=64"});
    ASSERT_TRUE(run.outcome.ok()) << run.outcome.describe() << "\n" << run.outcome.err;
    nlohmann::json build = nlohmann::json::parse(read("c.json"))["builds"][0];
    EXPECT_EQ(build["version"], "");
    EXPECT_EQ(build["runs"][0]["exit_status"], 0);
  }
}

// --rows and --category take one value each time, so that the builds after them stay
// builds; a name that no row has is bad usage.
TEST_F(CompareRun, ShowsTheRowsChosen) {
  std::string build = stand_in("build", "cat " + data_dir + "/flat-ns.txt").string();
  Invocation run = compare({"-k", "1", "--warmup", "0", "-f", "csv", "--rows", "i1 = i2 + i3", "--category", "Malloc",
                            "--rows", "f1 = sqrt(f2)", build});
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.err;
  std::vector<std::string> operations;  // the third field; none of these has a comma
  for (const std::string& line : lines_of(run.outcome.out)) {
    std::istringstream fields(line);
    std::string field;
    for (int k = 0; k < 3; ++k) std::getline(fields, field, ',');
    operations.push_back(field);
  }
  EXPECT_EQ(operations, (std::vector<std::string>{"operation", "i1 = i2 + i3", "free(malloc(8))", "push(i)",
                                                  "i1 = pop()", "f1 = sqrt(f2)"}));
}

// A name that is no option's, row's, category's or build's is bad usage, told with the
// nearest one where one is near (in any case, two neighbours swapped as one slip), and
// with the names where they are few.
TEST_F(CompareRun, RefusesAMistakenNameWithTheNearest) {
  std::string build = "flat=" + stand_in("build", "cat " + data_dir + "/flat-ns.txt").string();
  struct Mistake {
    std::vector<std::string> options;
    std::string message;  // the end of standard error, its lines joined
  };
  for (const Mistake& mistake : std::vector<Mistake>{
           {{"--rwos", "i1++"}, "--rwos is not an option: did you mean \"--rows\"?"},
           {{"--category", "malloc"},
            "--category: no row is of the category \"malloc\": did you mean \"Malloc\"? (the categories: Null "
            "Loop, Int Operations, Float Operations, Numeric Conversions, Integer Vector Operations, Control "
            "Structures, Input/Output, Malloc, String Functions, String/Number Conversions, Math Functions)"},
           {{"--category", "Qqqqqq"}, "--category: no row is of the category \"Qqqqqq\" (the categories: Null Loop"},
           {{"--rows", "i1=i2"},
            "--rows: no row is the statement \"i1=i2\" (of those every build printed): did you mean \"i1 = i2\"?"},
           {{"--baseline", "falt"}, "--baseline: no build is named \"falt\": did you mean \"flat\"? (the builds: flat)"},
           // A text to explain that no row chosen holds, though another row does.
           {{"--category", "Malloc", "--explain=sqrt"},
            "--explain: no row's statement contains \"sqrt\" (of those compared)"},
       }) {
    std::vector<std::string> args = {"-k", "1", "--warmup", "0"};
    args.insert(args.end(), mistake.options.begin(), mistake.options.end());
    args.push_back(build);
    Invocation run = compare(args);
    EXPECT_EQ(run.outcome.code, 2) << mistake.options[0];
    std::string said;
    for (const std::string& line : lines_of(run.outcome.err))
      if (!line.starts_with("opcost-compare: run with --help") && !line.starts_with("opcost-compare: every run"))
        said += (said.empty() ? "" : " ") + line.substr(line.find_first_not_of(' '));
    EXPECT_NE(said.find("opcost-compare: " + mistake.message), std::string::npos) << said;
    for (const std::string& line : lines_of(run.outcome.err)) EXPECT_LE(columns(line), 100u) << line;
  }
  Invocation builds = compare({"--builds", "16-bit"});
  EXPECT_EQ(builds.outcome.code, 2);
  const KnownBuild* sixteen = known_program("16bit");
  ASSERT_NE(sixteen, nullptr);
  // Offered where it is near (16bit), else among the builds listed (16bit-aarch64).
  std::string offered = sixteen->name == std::string("16bit") ? "did you mean \"16bit\"?" : std::string(sixteen->name) + ",";
  EXPECT_NE(builds.outcome.err.find(offered), std::string::npos) << builds.outcome.err;
}

// What acts only on the builds run now says so beside saved builds alone, and goes on; a
// file of statements that cannot be opened says why.
TEST_F(CompareRun, SaysWhatHasNoEffectBesideSavedBuildsAlone) {
  std::string saved = data_dir + "/saved-format5.json";
  Invocation run = compare({"-f", "csv", "--mcpu", "znver3", "-k", "3", saved});
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.err;
  EXPECT_NE(run.outcome.err.find("warning: --runs, --mcpu act only on builds run now, and every build is read back"),
            std::string::npos)
      << run.outcome.err;
  Invocation plain = compare({"-f", "csv", saved});
  EXPECT_EQ(plain.outcome.err.find("only on builds run now"), std::string::npos) << plain.outcome.err;
  Invocation missing = compare({"--statements", (work() / "mine.ops").string(), saved});
  EXPECT_EQ(missing.outcome.code, 1);
  EXPECT_NE(missing.outcome.err.find("mine.ops: cannot be read: No such file or directory"), std::string::npos)
      << missing.outcome.err;
}

// The ratios divide by the build named, wherever it stands; a name that is no build's is
// bad usage, found before anything runs.
TEST_F(CompareRun, DividesByTheBaselineNamed) {
  std::vector<std::string> builds;
  for (const char* build : {"flat", "optimised", "16bit"})
    builds.push_back(std::string(build) + "=" +
                     stand_in(build, "touch " + (work() / "ran").string() + "; cat " + data_dir + "/" + build + "-ns.txt")
                         .string());
  std::vector<std::string> args{"-k", "2", "--warmup", "0", "-f", "json", "--baseline", "optimised"};
  args.insert(args.end(), builds.begin(), builds.end());
  Invocation run = compare(args);
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.err;
  nlohmann::json saved = nlohmann::json::parse(run.outcome.out);
  EXPECT_EQ(saved["baseline"], "optimised");
  std::vector<std::string> ratios;
  for (const auto& [name, ratio] : row_of(saved, "i1 = pop()")["ratios"].items()) ratios.push_back(name);
  EXPECT_EQ(ratios, (std::vector<std::string>{"16bit/optimised", "flat/optimised"}));
  EXPECT_EQ(schema_violation(saved, comparison_schema()), std::nullopt);

  fs::remove(work() / "ran");
  args = {"--baseline", "nosuch"};
  args.insert(args.end(), builds.begin(), builds.end());
  Invocation wrong = compare(args);
  EXPECT_EQ(wrong.outcome.code, 2);
  EXPECT_EQ(wrong.outcome.err,
            "opcost-compare: --baseline: no build is named \"nosuch\" (the builds: flat, optimised, 16bit)\n");
  EXPECT_FALSE(fs::exists(work() / "ran"));
}

struct Fault {
  const char* name;
  std::string body;  // the stand-in build's shell script; empty: no file at all
  std::vector<std::string> options;
  const char* message;
  bool executable = true;
};

void PrintTo(const Fault& c, std::ostream* os) { *os << c.name; }

class Faults : public CompareRun, public testing::WithParamInterface<Fault> {};

TEST_P(Faults, StopWithAClearMessageAndNothingLeftBehind) {
  const Fault& f = GetParam();
  std::string body = f.body;
  for (std::size_t at; (at = body.find("@WORK@")) != std::string::npos;) body.replace(at, 6, work().string());
  for (std::size_t at; (at = body.find("@PID@")) != std::string::npos;) body.replace(at, 5, record_pid());
  fs::path build = body.empty() ? work() / "missing" : stand_in("build", body, f.executable);
  std::vector<std::string> args = f.options;
  args.push_back(build.string());
  Invocation run = compare(args);
  EXPECT_EQ(run.outcome.end, Outcome::End::exited);
  EXPECT_EQ(run.outcome.code, 1);
  EXPECT_NE(run.outcome.err.find(f.message), std::string::npos) << run.outcome.err;
  EXPECT_EQ(run.outcome.err.rfind("opcost-compare: ", 0), 0u) << run.outcome.err;
  EXPECT_EQ(run.outcome.out, "");
  EXPECT_LT(run.outcome.err.size(), 4096u) << "the message stays short";
  EXPECT_FALSE(run.temp_left_behind);
  EXPECT_TRUE(build_gone()) << "the build was left running";
}

INSTANTIATE_TEST_SUITE_P(
    Builds, Faults,
    testing::Values(
        Fault{"missing", "", {}, "missing: no such file"},
        Fault{"notexecutable", "true", {}, "not an executable file", false},
        Fault{"crash", "cat " + data_dir + "/flat.txt; kill -SEGV $$", {}, "was killed by signal 11"},
        Fault{"hang", "@PID@exec sleep 60", {"--timeout", "0.5"}, "did not finish within 0.5 s"},
        Fault{"wrapperhangs", "sleep 60 & echo $! > @WORK@/pid.new; mv @WORK@/pid.new @WORK@/pid; wait",
              {"--timeout", "0.5"}, "did not finish within 0.5 s"},
        Fault{"leavesgroup", "@PID@exec " OPCOST_COMPARE_LEAVE_GROUP, {"--timeout", "0.5"}, "did not finish within 0.5 s"},
        Fault{"closesoutputs", "@PID@exec sleep 60 >&- 2>&-", {"--timeout", "0.5"}, "did not finish within 0.5 s"},
        Fault{"floodsstderr", "seq 200000 >&2; exit 1", {},
              "exited with status 1\n  1\n  2\n  3\n  4\n  5\n  (and 199995 more lines)"},
        Fault{"malformed", "sed 3d " + data_dir + "/flat.txt", {},
              "malformed table: line 3: column 1: expected an operation of \"Null Loop\""},
        Fault{"cataloguechanges",
              "test -e @WORK@/ran && { sed 's/i1 = i2 + i3 /i1 = i2 + i4 /' " + data_dir + "/flat.txt; exit; }; touch @WORK@/ran; cat " +
                  data_dir + "/flat.txt",
              {"-k", "3", "--warmup", "0"}, "run 2 of 3 differs from run 1 at line 7"},
        Fault{"secondrunfails", "test -e @WORK@/ran && exit 3; touch @WORK@/ran; cat " + data_dir + "/flat.txt",
              {"-k", "3", "--warmup", "0"}, "run 2 of 3 exited with status 3"},
        Fault{"warmupfails", "test -e @WORK@/ran && exit 3; touch @WORK@/ran; cat " + data_dir + "/flat.txt",
              {"--warmup", "2"}, "warm-up run 2 exited with status 3"},
        Fault{"writeerror", "cat " + data_dir + "/flat.txt; echo 'opcost: write error' >&2; exit 1", {},
              "exited with status 1\n  opcost: write error"},
        Fault{"endless", "exec yes", {}, "printed more than"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Usage {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string message;
};

void PrintTo(const Usage& c, std::ostream* os) { *os << c.name; }

class Usages : public CompareRun, public testing::WithParamInterface<Usage> {};

TEST_P(Usages, FollowTheConventions) {
  Invocation run = compare(GetParam().args);
  EXPECT_EQ(run.outcome.end, Outcome::End::exited);
  EXPECT_EQ(run.outcome.code, GetParam().status);
  EXPECT_NE((run.outcome.out + run.outcome.err).find(GetParam().message), std::string::npos)
      << run.outcome.out << run.outcome.err;
  // Whoever finds the fault, the program or its argument library, speaks in its name.
  for (const std::string& line : lines_of(run.outcome.err)) EXPECT_EQ(line.rfind("opcost-compare: ", 0), 0u) << line;
  if (GetParam().status != 0) {
    EXPECT_EQ(run.outcome.out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Arguments, Usages,
                         testing::Values(Usage{"help", {"--help"}, 0, "--runs"},
                                         Usage{"helpexitstatus", {"--help"}, 0, "  1  a build is missing"},
                                         Usage{"version", {"--version"}, 0, version_text() + "\n"},
                                         Usage{"novalue", {"--runs"}, 2, "--runs"},
                                         Usage{"notanumber", {"--runs", "many"}, 2, "many"},
                                         Usage{"unknownoption", {"--bogus"}, 2, "bogus"},
                                         Usage{"noruns", {"--runs", "0"}, 2, "--runs"},
                                         Usage{"badformat", {"--format", "xml"}, 2, "xml"},
                                         Usage{"badtimeout", {"--timeout", "-1"}, 2, "--timeout"},
                                         Usage{"nantimeout", {"--timeout", "nan"}, 2, "--timeout"},
                                         Usage{"inftimeout", {"--timeout", "inf"}, 2, "--timeout"},
                                         Usage{"minusinftimeout", {"-t", "-inf"}, 2, "--timeout"},
                                         Usage{"hugetimeout", {"-t", "1e300"}, 2, "--timeout"},
                                         Usage{"samename", {"a=/bin/true", "a=/bin/true"}, 2, "two builds are named"},
                                         Usage{"hexcpu", {"--cpu", "0x9"}, 2, "expected a CPU's number (0, 1, ...), found 0x9"}),
                         [](const auto& info) { return std::string(info.param.name); });

// On a terminal, the line of progress names the build and its run, counts the runs of
// all builds, and from the second run on tells the time left; it fits 100 columns however
// long a name. --quiet shows none of it.
TEST_F(CompareRun, ShowsItsProgressOnATerminalWithinAHundredColumns) {
  std::string long_name(150, 'n');
  fs::path a = stand_in("a", "cat " + data_dir + "/flat.txt"), b = stand_in("b", "cat " + data_dir + "/flat.txt");
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    std::vector<std::string> args{OPCOST_COMPARE_PROGRAM, "-k", "2", "short=" + a.string(), long_name + "=" + b.string()};
    if (quiet) args.push_back("-q");
    int terminal = -1;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      if (chdir(work().c_str()) == 0) execv(argv[0], argv.data());
      _exit(127);
    }
    std::string seen;
    char buffer[4096];
    for (ssize_t got; (got = ::read(terminal, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(got));
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    std::vector<std::string> shown;
    for (std::size_t start = 0, end; start < seen.size(); start = end + 1) {
      end = std::min(seen.find_first_of("\r\n", start), seen.size());
      std::string line = seen.substr(start, end - start);
      if (line.rfind("\033[K", 0) == 0) line.erase(0, 3);
      if (line.find(" in all)") != std::string::npos) shown.push_back(line);
    }
    if (quiet) {
      EXPECT_EQ(shown, std::vector<std::string>{}) << seen;
      continue;
    }
    ASSERT_EQ(shown.size(), 6u) << seen;
    EXPECT_EQ(shown[0].rfind("opcost-compare: short, warm-up 1 of 1 (1 of 6 in all), ", 0), 0u) << shown[0];
    EXPECT_EQ(shown[0].find("left"), std::string::npos) << "no pace is known before a run has ended";
    EXPECT_NE(shown[2].find(", run 1 of 2 (3 of 6 in all), "), std::string::npos) << shown[2];
    for (const std::string& line : shown) {
      EXPECT_LE(line.size(), 100u) << line;
      if (&line != &shown[0]) {
        EXPECT_NE(line.find(" s left"), std::string::npos) << line;
      }
    }
    EXPECT_NE(shown[1].find("nnn..., warm-up 1 of 1 (2 of 6 in all)"), std::string::npos) << shown[1];
  }
}

// Every line of the help fits 100 columns, but for the paths of the default builds, which
// are as long as the tree's place makes them.
// A program of another processor than this machine's runs emulated: one line says so, and
// its runs have no cycle time, so that no figure of it is in cycles. One of this
// processor's says nothing of it.
TEST_F(CompareRun, SaysThatAProgramOfAnotherProcessorRunsEmulated) {
  if (known_builds.empty()) GTEST_SKIP() << "no build of opcost is configured";
  const KnownBuild& known = known_builds[0];
  Invocation run = compare({"-k", "1", "--warmup", "0", "--json", "c.json",
                            std::string(known.name) + "=" + tree_program(known).string()});
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.describe() << "\n" << run.outcome.err;
  std::string said = "\nopcost-compare: warning: " + std::string(known.name) + " runs emulated (AArch64): " +
                     "no measurement, no cycles\n";
  EXPECT_EQ(run.outcome.err.find(said) != std::string::npos, OPCOST_PROGRAMS_EMULATED) << run.outcome.err;
  nlohmann::json saved = nlohmann::json::parse(read("c.json"));
  const nlohmann::json& cycles = saved["builds"][0]["runs"][0]["cycle_ns"];
  if (OPCOST_PROGRAMS_EMULATED) {
    EXPECT_TRUE(cycles["before"].is_null() && cycles["after"].is_null()) << cycles;
    Invocation in_cycles = compare({"c.json", "--unit", "cycles"});
    std::set<std::string> rows;
    for (const std::string& line : lines_of(in_cycles.outcome.out))
      for (const std::string& text : operation_texts())
        if (line.rfind("  " + text + " ", 0) == 0) rows.insert(line);
    // The cell is n/a, a verdict's mark after it where the code shows one.
    for (const std::string& row : rows) EXPECT_TRUE(std::regex_search(row, std::regex(" n/a( [a-z])?$"))) << row;
    EXPECT_EQ(rows.size(), operation_texts().size());
  }
}

TEST_F(CompareRun, HelpFitsAHundredColumns) {
  Invocation help = compare({"--help"});
  ASSERT_TRUE(help.outcome.ok());
  for (const std::string& line : lines_of(help.outcome.out)) {
    if (line.find("=/") == std::string::npos) {
      EXPECT_LE(line.size(), 100u) << line;
    }
  }
}

TEST_F(CompareRun, RunsTheBuildsInTurn) {
  std::vector<std::string> args{"-k", "3"};
  for (const char* name : {"a", "b"})
    args.push_back(stand_in(name, std::string("echo ") + name + " >> " + (work() / "log").string() + "; cat " +
                                      data_dir + "/flat.txt")
                       .string());
  Invocation run = compare(args);
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.err;
  // The warm-up run of each, then the three runs in turn, each round starting one build on.
  EXPECT_EQ(read("log"), "a\nb\na\nb\nb\na\na\nb\n");
  // Before them, that three runs are too few for any verdict.
  std::string few = "opcost-compare: warning: with 3 runs of each build no row can be called different among 45 "
                    "rows; -k 7 or more can\n";
  EXPECT_NE(unwrapped(run.outcome.err).find(few), std::string::npos) << run.outcome.err;
  for (const std::string& line : lines_of(run.outcome.err)) EXPECT_LE(columns(line), terminal_width) << line;
}

TEST_F(CompareRun, WarmsUpAsToldAndPinsEveryRunToTheCpuGiven) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int cpu = CPU_SETSIZE - 1;
  while (cpu > 0 && !CPU_ISSET(cpu, &allowed)) --cpu;
  fs::path build = stand_in("build", "echo run >> " + (work() / "log").string() +
                                         "; grep Cpus_allowed_list /proc/self/status >&2; cat " + data_dir + "/flat.txt");
  Invocation run = compare({"-k", "2", "--warmup", "3", "--cpu", std::to_string(cpu), "--json", "c.json", build.string()});
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.err;
  EXPECT_EQ(read("log"), "run\nrun\nrun\nrun\nrun\n");
  nlohmann::json saved = nlohmann::json::parse(read("c.json"));
  EXPECT_EQ(saved["context"]["cpu_pinned"], cpu);
  EXPECT_EQ(saved["context"]["warmup_runs"], 3);
  ASSERT_EQ(saved["builds"][0]["runs"].size(), 2u);
  for (const auto& r : saved["builds"][0]["runs"]) {
    EXPECT_EQ(r["stderr"][0], "Cpus_allowed_list:\t" + std::to_string(cpu)) << r["stderr"];
#if defined(__x86_64__)
    EXPECT_GT(r["cycle_ns"]["before"].get<double>(), 0) << r["cycle_ns"];
    EXPECT_GT(r["cycle_ns"]["after"].get<double>(), 0) << r["cycle_ns"];
#endif
  }

  // Without --cpu it chooses one, says which, and pins every run to it.
  Invocation unpinned = compare({"-k", "2", "--json", "u.json", build.string()});
  ASSERT_TRUE(unpinned.outcome.ok()) << unpinned.outcome.err;
  nlohmann::json chosen = nlohmann::json::parse(read("u.json"));
  ASSERT_TRUE(chosen["context"]["cpu_pinned"].is_number_integer()) << chosen["context"];
  std::string which = std::to_string(chosen["context"]["cpu_pinned"].get<int>());
  EXPECT_NE(unpinned.outcome.err.find("opcost-compare: every run on CPU " + which + ", "), std::string::npos)
      << unpinned.outcome.err;
  for (const auto& r : chosen["builds"][0]["runs"]) EXPECT_EQ(r["stderr"][0], "Cpus_allowed_list:\t" + which);

  Invocation refused = compare({"--cpu", std::to_string(CPU_SETSIZE), build.string()});
  EXPECT_EQ(refused.outcome.code, 2);
  EXPECT_NE(refused.outcome.err.find("may not run on CPU"), std::string::npos) << refused.outcome.err;
}

// The cycle time is read just before each run and just after it: a build that takes its
// CPU away from opcost-compare leaves no reading after the run, and the one before it stands.
TEST_F(CompareRun, ReadsTheCycleTimeBeforeEachRunAndAfterIt) {
#if defined(__x86_64__)
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  if (cpus.size() < 2) GTEST_SKIP() << "one CPU: none to take away";
  fs::path build = stand_in("build", "taskset -pc " + std::to_string(cpus.front()) + " $PPID > /dev/null; cat " +
                                         data_dir + "/flat.txt");
  Invocation run = compare({"-k", "1", "--warmup", "0", "--cpu", std::to_string(cpus.back()), "--json", "c.json",
                            build.string()});
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.err;
  const nlohmann::json cycle = nlohmann::json::parse(read("c.json"))["builds"][0]["runs"][0]["cycle_ns"];
  EXPECT_TRUE(cycle["before"].is_number()) << cycle;
  EXPECT_TRUE(cycle["after"].is_null()) << cycle;
#else
  GTEST_SKIP() << "the cycle time is read on x86-64";
#endif
}

// Warnings go to stderr and into the JSON; --quiet keeps stderr for what ends the program,
// and the JSON as it was: the warning, and what a run said on stderr, is still there.
TEST_F(CompareRun, WarnsOfASanitizedBuildOnStderrAndInTheJsonUnlessQuiet) {
  // A sanitizer's runtime leaves its entry points' names in the executable.
  fs::path build = stand_in("build", "# __asan_init\necho 'opcost: a note' >&2; cat " + data_dir + "/flat.txt");
  std::string warning = "build (" + build.string() + ") is built with sanitizers";
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    std::vector<std::string> args{"-k", "1", "--json", "c.json", build.string()};
    if (quiet) args.insert(args.begin(), "--quiet");
    Invocation run = compare(args);
    ASSERT_TRUE(run.outcome.ok()) << run.outcome.err;
    if (quiet) {
      EXPECT_EQ(run.outcome.err, "");
    } else {
      EXPECT_NE(unwrapped(run.outcome.err).find("opcost-compare: warning: " + warning), std::string::npos)
          << run.outcome.err;
      EXPECT_NE(run.outcome.err.find("said on stderr:\n  opcost: a note"), std::string::npos) << run.outcome.err;
    }
    nlohmann::json saved = nlohmann::json::parse(read("c.json"));
    bool kept = false;
    for (const auto& line : saved["context"]["warnings"]) kept = kept || line.get<std::string>().find(warning) == 0;
    EXPECT_TRUE(kept) << saved["context"]["warnings"];
    EXPECT_EQ(saved["builds"][0]["runs"][0]["stderr"][0], "opcost: a note");
  }
}

TEST_F(CompareRun, SaysOnceWhenTheMachineChangedSpeed) {
  // Runs 2 and 5 of six print every cost twice over, as when the machine slows down.
  std::string doubled = "awk '{ if (NF >= 7 && $NF ~ /^-?[0-9.]+$/) { v = $NF * 2; sub(/ *[-0-9.]+$/, \"\"); "
                        "printf \"%s%10.2f\\n\", $0, v } else print }' " + data_dir + "/flat-ns.txt";
  fs::path count = work() / "count";
  fs::path build = stand_in("build", "echo x >> " + count.string() + "; n=$(wc -l < " + count.string() +
                                         "); if [ $n = 2 ] || [ $n = 5 ]; then " + doubled + "; else cat " + data_dir +
                                         "/flat-ns.txt; fi");
  Invocation run = compare({"-k", "6", "--warmup", "0", "--json", "c.json", "flat=" + build.string()});
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.err;
  std::string message = "the machine's speed changed during the comparison: runs 2 and 5 of flat were 2.0x slower";
  // Said on lines that fit the terminal, each after the first indented.
  std::string said;
  for (const std::string& line : lines_of(run.outcome.err)) {
    bool wrapped = line.rfind("  ", 0) == 0;
    if (wrapped || line.rfind("opcost-compare: the machine's", 0) == 0) {
      EXPECT_LE(line.size(), 100u) << line;
    }
    said += wrapped ? " " + line.substr(2) : "\n" + line;
  }
  EXPECT_NE((said + "\n").find("\nopcost-compare: " + message + "\n"), std::string::npos) << run.outcome.err;
  nlohmann::json saved = nlohmann::json::parse(read("c.json"));
  const auto& mood = saved["builds"][0]["mood"];
  EXPECT_EQ(mood["message"], message);
  EXPECT_EQ(mood["slow_runs"], nlohmann::json::array({2, 5}));
  EXPECT_EQ(mood["medians"][24]["operation"], "fputs(s, fp)");
  EXPECT_DOUBLE_EQ(mood["medians"][24]["slow_ns"].get<double>(), 2 * mood["medians"][24]["fast_ns"].get<double>());
}

TEST_F(CompareRun, AFloodOnStderrIsCutShortAndSaidSo) {
  fs::path build = stand_in("build", "head -c 3000 /dev/zero | tr '\\0' x >&2; echo >&2; seq 199999 >&2; cat " +
                                         data_dir + "/flat.txt");
  Invocation run = compare({"-k", "1", "-f", "csv", "--json", "saved.json", build.string()});
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.describe();
  std::string long_line = std::string(500, 'x') + "...";
  EXPECT_NE(run.outcome.err.find("said on stderr:\n  " + long_line + "\n  1\n  2\n  3\n  4\n  (and 199995 more lines)\n"),
            std::string::npos)
      << run.outcome.err.substr(0, 2000);
  EXPECT_LT(run.outcome.err.size(), 4096u);
  nlohmann::json saved = nlohmann::json::parse(read("saved.json"));
  const auto& kept = saved["builds"][0]["runs"][0];
  ASSERT_EQ(kept["stderr"].size(), 100u);
  EXPECT_EQ(kept["stderr"][0], long_line);
  EXPECT_EQ(kept["stderr"][99], "99");
  EXPECT_EQ(kept["stderr_lines_cut"], 199900);
}

// What a build says on stderr reaches the terminal with what the terminal would act on
// escaped, as the names are; the saved file keeps it as it was said.
TEST_F(CompareRun, ABuildsStderrIsShownEscaped) {
  fs::path build = stand_in("build", "printf 'a\\033[2Jb\\302\\233c\\342\\200\\256d\\n' >&2; cat " + data_dir + "/flat.txt");
  Invocation run = compare({"-k", "1", "--json", "c.json", build.string()});
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.err;
  EXPECT_NE(run.outcome.err.find("said on stderr:\n  a\\x1b[2Jb\\u009bc\\u202ed\n"), std::string::npos)
      << run.outcome.err;
  for (const char* raw : {"\x1b[2J", "\u009b", "\u202e"}) EXPECT_EQ(run.outcome.err.find(raw), std::string::npos);
  nlohmann::json saved = nlohmann::json::parse(read("c.json"));
  EXPECT_EQ(saved["builds"][0]["runs"][0]["stderr"][0], "a\x1b[2Jb\u009bc\u202ed");
}

// A build that ends while a process it started, in a session of its own, holds its pipes
// open: the build's own end decides, and that process is ended with it; so is one that
// such a process started in a session of its own again, which is orphaned only as its
// parent is ended.
TEST_F(CompareRun, ABuildsEndDecidesThoughWhatItStartedHoldsItsPipes) {
  std::string pid = (work() / "pid").string(), record = "echo $! > " + pid + ".new; mv " + pid + ".new " + pid;
  const std::string started[] = {
      "setsid sleep 60 & " + record,
      "setsid sh -c 'setsid sleep 60 & " + record + "; wait' & while [ ! -e " + pid + " ]; do sleep 0.05; done"};
  for (const std::string& start : started) {
    SCOPED_TRACE(start);
    fs::remove(pid);
    fs::path build = stand_in("build", "cat " + data_dir + "/flat.txt; " + start);
    Invocation run = compare({"-k", "1", "--warmup", "0", "--timeout", "10", "--json", "c.json", build.string()});
    ASSERT_TRUE(run.outcome.ok()) << run.outcome.err;
    EXPECT_EQ(nlohmann::json::parse(read("c.json"))["builds"][0]["runs"][0]["exit_status"], 0);
    ASSERT_TRUE(fs::exists(pid));
    EXPECT_TRUE(build_gone()) << "what the build started was left running";
  }
}

// A temporary directory that another user could rename a private directory out of, and
// put their own in its place, is refused before anything runs: one of theirs, one open to
// all without the sticky bit or to a group, one under a directory of theirs.
TEST_F(CompareRun, RefusesATemporaryDirectoryThatAnotherUserCouldChange) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's directory takes root";
  chmod(work().c_str(), 0755);
  fs::path build = stand_in("build", "touch " + (work() / "ran").string() + "; cat " + data_dir + "/flat.txt");
  struct Case {
    const char* dir;
    mode_t mode;
    uid_t owner;
    const char* at;  // the directory that gives it away, and why; none where it is private
    const char* why;
  };
  for (const Case& c : {Case{"theirs", 0755, 65534, "theirs", "belongs to user 65534, neither you nor root"},
                        Case{"open", 0777, 0, "open", "may be written by others and is not sticky"},
                        Case{"group", 0775, 0, "group", "may be written by others and is not sticky"},
                        Case{"theirs/mine", 0700, 0, "theirs", "belongs to user 65534, neither you nor root"},
                        Case{"shared", 01777, 0, nullptr, nullptr}}) {
    SCOPED_TRACE(c.dir);
    fs::create_directories(work() / c.dir);
    chmod((work() / c.dir).c_str(), c.mode);
    ASSERT_EQ(chown((work() / c.dir).c_str(), c.owner, 0), 0);
    Invocation run = compare({"-k", "1", "--warmup", "0", "-q", build.string()},
                             {"TMPDIR=" + (work() / c.dir).string()});
    if (!c.at) {
      EXPECT_TRUE(run.outcome.ok()) << run.outcome.err;
      continue;
    }
    EXPECT_EQ(run.outcome.code, 1);
    EXPECT_EQ(run.outcome.err, "opcost-compare: the temporary directory " + (work() / c.dir).string() +
                                   " is not private: " + (work() / c.at).string() + " " + c.why +
                                   "; set TMPDIR to a directory of your own\n");
    EXPECT_FALSE(fs::exists(work() / "ran")) << "a build ran";
  }
}

// The children that opcost-compare was started with are not a run's: a job that the shell
// left it, and the reader of a process substitution that takes its output, go on.
TEST_F(CompareRun, LeavesTheChildrenItWasStartedWith) {
  fs::path build = stand_in("build", "cat " + data_dir + "/flat.txt");
  std::string script = "sleep 300 & echo $! > sleep.pid; exec env TMPDIR=" + tmp().string() + " " +
                       OPCOST_COMPARE_PROGRAM + " -k 2 --warmup 0 -q -f csv " + build.string() +
                       " > >(cat > t.csv)";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(work().c_str()) == 0) execl("/bin/bash", "bash", "-c", script.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  pid_t sleeping = 0;
  std::ifstream(work() / "sleep.pid") >> sleeping;
  ASSERT_GT(sleeping, 0);
  std::string stat;
  std::getline(std::ifstream("/proc/" + std::to_string(sleeping) + "/stat"), stat);
  EXPECT_NE(stat.find(") S "), std::string::npos) << "the job was ended: " << stat;
  kill(sleeping, SIGKILL);
  // The reader ends once the comparison's output closes; it writes the whole CSV.
  for (int tries = 0; tries < 250 && lines_of(read("t.csv")).size() < 2; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(lines_of(read("t.csv")).size(), 1u + operation_texts().size());
}

// llvm-mca, which may take its time limit for every build, runs only for the forms that
// show its predictions: the explanation, the JSON and the page; not for the table.
TEST_F(CompareRun, RunsLlvmMcaOnlyForTheFormsThatShowItsPredictions) {
  const KnownBuild* flat = known_program("flat-ns");
  if (flat == nullptr) GTEST_SKIP() << "flat-ns is not configured";
  fs::create_directory(work() / "bin");
  std::ofstream(work() / "bin" / "llvm-mca") << "#!/bin/sh\necho \"$@\" >> " << (work() / "mca").string() << "\nexit 1\n";
  fs::permissions(work() / "bin" / "llvm-mca", fs::perms::owner_all);
  std::string path = "PATH=" + (work() / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  for (const auto& [args, asks] : {std::pair{std::vector<std::string>{"-f", "csv"}, false},
                                   {std::vector<std::string>{"--json", "c.json"}, true}}) {
    SCOPED_TRACE(args[0]);
    fs::remove(work() / "mca");
    std::vector<std::string> all{"--builds", flat->name, "-k", "1", "--warmup", "0", "-q"};
    all.insert(all.end(), args.begin(), args.end());
    Invocation run = compare(all, {path});
    ASSERT_TRUE(run.outcome.ok()) << run.outcome.err;
    EXPECT_EQ(fs::exists(work() / "mca"), asks) << read("mca");
  }
}
