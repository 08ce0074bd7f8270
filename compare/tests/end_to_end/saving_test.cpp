// opcost-compare writing its files and reading saved comparisons back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include <nlohmann/json.hpp>

#include "build_info.h"
#include "compare_run.h"
#include "python_validator.h"

using namespace opcost_compare;
namespace fs = std::filesystem;

namespace {

// The builds of a tidy CSV, in the order their lines come.
std::vector<std::string> csv_builds(const std::string& csv) {
  std::vector<std::string> builds;
  for (const std::string& line : lines_of(csv)) {
    std::string build = line.substr(0, line.find(','));
    if (build != "build" && (builds.empty() || builds.back() != build)) builds.push_back(build);
  }
  return builds;
}

}  // namespace

TEST_F(CompareRun, ReadsASavedComparisonBackRowByRow) {
  std::string warn = "echo 'opcost: cannot create the scratch file' >&2";
  fs::path a = stand_in("a", "cat " + data_dir + "/flat.txt; " + warn);
  fs::path b = stand_in("b", "cat " + data_dir + "/optimised.txt");
  Invocation first = compare({"-k", "2", "-f", "csv", "--json", "saved.json", "flat=" + a.string(), "opt=" + b.string()});
  ASSERT_TRUE(first.outcome.ok()) << first.outcome.err;
  EXPECT_NE(first.outcome.err.find("said on stderr:\n  opcost: cannot create the scratch file"), std::string::npos)
      << first.outcome.err;
  nlohmann::json saved = nlohmann::json::parse(read("saved.json"));
  EXPECT_EQ(saved["builds"][0]["runs"][1]["stderr"][0], "opcost: cannot create the scratch file");

  Invocation resaved = compare({"-f", "json", "saved.json"});
  ASSERT_TRUE(resaved.outcome.ok()) << resaved.outcome.err;
  nlohmann::json read_back = nlohmann::json::parse(resaved.outcome.out);
  EXPECT_EQ(read_back["builds"][0]["saved_from"], "saved.json");
  EXPECT_EQ(schema_violation(read_back, comparison_schema()), std::nullopt);
  if (python_present()) {
    EXPECT_EQ(python_refusal(read_back), std::nullopt);
  }

  Invocation again = compare({"-f", "csv", "saved.json"});
  ASSERT_TRUE(again.outcome.ok()) << again.outcome.err;
  auto before = lines_of(first.outcome.out), after = lines_of(again.outcome.out);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[0], before[0]);
  // Line for line the same, but for the names, which carry the label.
  for (std::size_t i = 1; i < before.size(); ++i) {
    std::string name = before[i].substr(0, before[i].find(','));
    EXPECT_EQ(after[i], name + "@saved" + before[i].substr(name.size()));
  }
}

TEST_F(CompareRun, SavesItsOwnVersion) {
  fs::path build = stand_in("build", "cat " + data_dir + "/flat.txt");
  Invocation run = compare({"-k", "1", "-f", "json", build.string()});
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.err;
  nlohmann::json saved = nlohmann::json::parse(run.outcome.out);
  EXPECT_EQ(saved["tool_version"], own_version());
  EXPECT_EQ(saved["tool_commit"], own_commit());
  // A script carries nothing of a build.
  EXPECT_EQ(saved["builds"][0]["version"], "");
  EXPECT_EQ(saved["builds"][0]["compiler"], "");
}

// A dash sends that form to standard output in place of the table, and it alone: two
// forms there at once are bad usage, refused before anything runs. The chart's prefix
// may be a dash like any name.
TEST_F(CompareRun, ADashForAFileIsStandardOutputInPlaceOfTheTable) {
  fs::path build = stand_in("build", "cat " + data_dir + "/flat.txt");
  Invocation table = compare({"-k", "1", build.string()});
  ASSERT_TRUE(table.outcome.ok()) << table.outcome.err;
  std::vector<std::string> table_lines = lines_of(table.outcome.out);
  auto heading = std::find_if(table_lines.begin(), table_lines.end(),
                              [](const std::string& line) { return line.rfind("  Operation  ", 0) == 0; });
  ASSERT_NE(heading, table_lines.end()) << table.outcome.out;
  std::string table_heading = *heading;
  const std::vector<std::pair<std::string, std::string>> options = {{"--markdown", "Median of each run's printed cost"},
                                                                     {"--csv", "build,category,operation,"},
                                                                     {"--csv-runs", "build,run,category,operation,cost_ns,"},
                                                                     {"--json", "{"},
                                                                     {"--html", "<!DOCTYPE html>"}};
  for (const auto& [option, start] : options) {
    if (option == "--html" && !gnuplot_present()) continue;
    SCOPED_TRACE(option);
    Invocation run = compare({"-k", "1", option, "-", build.string()});
    ASSERT_TRUE(run.outcome.ok()) << run.outcome.err;
    EXPECT_EQ(run.outcome.out.rfind(start, 0), 0u) << run.outcome.out;
    EXPECT_EQ(run.outcome.out.find(table_heading), std::string::npos) << run.outcome.out;
    if (option == "--json") {
      EXPECT_TRUE(nlohmann::json::accept(run.outcome.out)) << "standard output holds the JSON alone";
    }
    EXPECT_FALSE(fs::exists(work() / "-"));
  }
  // The chart's two files take a prefix, which a dash is as any other name.
  if (gnuplot_present()) {
    Invocation chart = compare({"-k", "1", "--chart", "-", build.string()});
    ASSERT_TRUE(chart.outcome.ok()) << chart.outcome.err;
    EXPECT_NE(chart.outcome.out.find(table_heading), std::string::npos) << chart.outcome.out;
    EXPECT_EQ(read("-.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_NE(read("-.svg").find("<svg"), std::string::npos);
  }
  for (const std::vector<std::string>& twice : {std::vector<std::string>{"--csv", "-", "-f", "json"},
                                                std::vector<std::string>{"--csv", "-", "--json", "-"},
                                                std::vector<std::string>{"-f", "table", "--markdown", "-"}}) {
    std::vector<std::string> args = twice;
    args.push_back(stand_in("build", "touch " + (work() / "ran").string()).string());
    Invocation run = compare(args);
    EXPECT_EQ(run.outcome.code, 2);
    EXPECT_NE(run.outcome.err.find("would both write standard output"), std::string::npos) << run.outcome.err;
    EXPECT_EQ(run.outcome.out, "");
    EXPECT_FALSE(fs::exists(work() / "ran"));
  }
}

// Every output's path is checked before the first run, and the message says which option
// named it and what is wrong with it.
TEST_F(CompareRun, RefusesAnOutputThatCannotBeWrittenBeforeAnyRun) {
  std::ofstream(work() / "plain") << "a file\n";
  fs::create_symlink("out.json", work() / "link.json");
  fs::path build = stand_in("build", "touch " + (work() / "ran").string() + "; cat " + data_dir + "/flat.txt");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--json", "no/such/dir/x.json"}, "--json no/such/dir/x.json: no directory no/such/dir: No such file or directory"},
      {{"--csv", "."}, "--csv .: it is a directory"},
      {{"--markdown", "plain/x.md"}, "--markdown plain/x.md: plain is not a directory"},
      {{"--chart", "no/such/chart"}, "--chart no/such/chart.svg: no directory no/such: No such file or directory"},
      {{"--json", "out.json", "--csv", "./out.json"}, "--csv ./out.json and --json out.json name one file"},
      {{"--json", "link.json", "--markdown", "out.json"}, "--json link.json and --markdown out.json name one file"},
      {{"--chart", "c", "--html", "c.png"}, "--html c.png and --chart c.png name one file"},
  };
  for (const auto& [options, message] : cases) {
    SCOPED_TRACE(message);
    std::vector<std::string> args = options;
    args.push_back(build.string());
    Invocation run = compare(args);
    EXPECT_EQ(run.outcome.code, 1);
    EXPECT_EQ(run.outcome.err, "opcost-compare: " + message + "\n");
    EXPECT_FALSE(fs::exists(work() / "ran")) << "a build ran";
    fs::remove(work() / "ran");
  }
}

// Every file an output writes refuses a link that another user planted in a sticky
// directory that everyone may write, before anything runs: the file it leads to is kept,
// and none is made where it leads.
TEST_F(CompareRun, NoOutputFollowsAnotherUsersLinkOutOfAStickyDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's links takes root";
  std::ofstream(work() / "saved.json") << saved_comparison({"flat"});
  fs::create_directory(work() / "S");
  fs::create_directory(work() / "R");
  chmod((work() / "S").c_str(), 01777);
  chmod((work() / "R").c_str(), 0700);
  std::ofstream(work() / "R" / "f") << "secret\n";
  const std::vector<std::pair<std::string, std::string>> outputs = {
      {"--json", "out.json"}, {"--markdown", "out.md"}, {"--csv", "out.csv"}, {"--csv-runs", "runs.csv"},
      {"--html", "out.html"}, {"--chart", "chart.svg"}, {"--chart", "chart.png"}};
  for (const auto& [option, file] : outputs) {
    SCOPED_TRACE(option + " " + file);
    for (const auto& [link, to] : {std::pair{file, work() / "R" / "f"}, {"new-" + file, work() / "R" / "new"}}) {
      fs::path planted = work() / "S" / link;
      fs::create_symlink(to, planted);
      ASSERT_EQ(lchown(planted.c_str(), 65534, 65534), 0);
      std::string given = "S/" + (option == "--chart" ? link.substr(0, link.size() - 4) : link);
      std::vector<std::string> args{option, given, "saved.json"};
      // The chart's other file is the SVG's, a file of its own that may be made.
      if (option == "--chart" && link.ends_with(".png")) fs::remove(work() / "S" / (given.substr(2) + ".svg"));
      Invocation run = compare(args);
      EXPECT_EQ(run.outcome.code, 1) << run.outcome.err;
      EXPECT_EQ(run.outcome.err, "opcost-compare: " + option + " S/" + link + ": it leads through S/" + link +
                                     ", a link of user 65534 in a sticky directory that everyone may write, which "
                                     "is not followed\n");
    }
  }
  EXPECT_EQ(read("R/f"), "secret\n");
  EXPECT_FALSE(fs::exists(work() / "R" / "new"));
}

// An output that cannot be written whole leaves the file it would have replaced as it was,
// and nothing beside it, and the message gives the system's reason. The size limit makes
// the write fail as a full disk would.
TEST_F(CompareRun, AFailedWriteLeavesTheOldFileWholeAndSaysWhy) {
  std::ofstream(work() / "saved.json") << saved_comparison({"flat"});
  const std::string old = "{\"an\": \"earlier comparison\"}\n";
  std::ofstream(work() / "kept.json") << old;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit small{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &small);
    signal(SIGXFSZ, SIG_IGN);  // so that the write fails with EFBIG, as on a full disk
    int err = open((work() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (chdir(work().c_str()) == 0)
      execl(OPCOST_COMPARE_PROGRAM, "opcost-compare", "--json", "kept.json", "saved.json", nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
  EXPECT_EQ(read("err"), "opcost-compare: cannot write kept.json: File too large\n");
  EXPECT_EQ(read("kept.json"), old);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(work())) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"err", "kept.json", "saved.json"}));
}

// A file is on the disk before it takes the old one's place: after a crash soon after a
// comparison the name holds the old file or the new one, never a new one that is empty.
TEST_F(CompareRun, AFileIsOnTheDiskBeforeItTakesTheOldOnesPlace) {
  std::ofstream(work() / "saved.json") << saved_comparison({"flat"});
  std::ofstream(work() / "kept.json") << "{\"an\": \"earlier comparison\"}\n";
  std::string calls = (work() / "calls").string();
  // The leak checker cannot run under ptrace.
  Outcome traced = run_program({"/usr/bin/env", "TMPDIR=" + tmp().string(), "ASAN_OPTIONS=detect_leaks=0",
                                "/usr/bin/strace", "-f", "-qq", "-o", calls,
                                "-e", "trace=openat,fsync,fdatasync,rename,renameat,renameat2", OPCOST_COMPARE_PROGRAM,
                                "--json", "kept.json", "saved.json"},
                               work(), 600);
  ASSERT_TRUE(traced.ok()) << traced.err;
  EXPECT_EQ(nlohmann::json::parse(read("kept.json"))["tool"], "opcost-compare");
  // The file made for kept.json, by its descriptor; then that descriptor synced; then the
  // file renamed to kept.json. The names may be relative to a directory's descriptor.
  const std::regex made(R"re(openat\([^,]+, "([^"]*\.kept\.json\.[^"]*)", [^)]*O_CREAT[^)]*\) += ([0-9]+))re"),
      renaming(R"re(rename[a-z0-9]*\((?:[^,"]+, )?"([^"]*)", (?:[^,"]+, )?"([^"]*)"[^)]*\) += 0)re");
  fs::path file;
  std::string fd;
  bool synced = false, renamed = false;
  for (const std::string& line : lines_of(read("calls"))) {
    std::smatch found;
    if (file.empty() && std::regex_search(line, found, made)) {
      file = fs::path(found[1].str()).filename();
      fd = found[2];
    } else if (!file.empty() && std::regex_search(line, std::regex("f(data)?sync\\(" + fd + "\\) += 0"))) {
      synced = true;
    } else if (!file.empty() && std::regex_search(line, found, renaming) &&
               fs::path(found[1].str()).filename() == file && fs::path(found[2].str()).filename() == "kept.json") {
      renamed = true;
      EXPECT_TRUE(synced) << "renamed before it was synced: " << line;
    }
  }
  EXPECT_TRUE(renamed) << read("calls");
}

// Builds picked out of a saved comparison by name, alone, several, in the order given, or
// beside a build run now.
TEST_F(CompareRun, PicksBuildsOutOfASavedComparison) {
  std::vector<std::string> args{"-k", "1", "-f", "csv", "--json", "saved.json"};
  for (const char* build : {"flat", "optimised", "16bit"})
    args.push_back(std::string(build) + "=" + stand_in(build, "cat " + data_dir + "/" + build + ".txt").string());
  ASSERT_TRUE(compare(args).outcome.ok());
  struct Pick {
    std::vector<std::string> args;
    std::vector<std::string> builds;  // in order
  };
  const std::vector<Pick> picks = {
      {{"saved.json:optimised"}, {"optimised@saved"}},
      {{"saved.json:16bit,flat"}, {"16bit@saved", "flat@saved"}},
      {{"old=saved.json:flat", "now=" + (work() / "optimised").string()}, {"flat@old", "now"}},
      {{"saved.json"}, {"flat@saved", "optimised@saved", "16bit@saved"}}};
  for (const Pick& pick : picks) {
    SCOPED_TRACE(pick.args[0]);
    std::vector<std::string> again{"-k", "1", "-f", "csv"};
    again.insert(again.end(), pick.args.begin(), pick.args.end());
    Invocation run = compare(again);
    ASSERT_TRUE(run.outcome.ok()) << run.outcome.err;
    EXPECT_EQ(csv_builds(run.outcome.out), pick.builds) << run.outcome.out;
  }

  Invocation unknown = compare({"saved.json:flat,nosuch"});
  EXPECT_EQ(unknown.outcome.code, 1);
  EXPECT_NE(unknown.outcome.err.find("saved.json: holds no build named \"nosuch\" (it holds flat, optimised, 16bit)"),
            std::string::npos)
      << unknown.outcome.err;
  Invocation empty = compare({"saved.json:flat,"});
  EXPECT_EQ(empty.outcome.code, 2);
  EXPECT_EQ(empty.outcome.err.rfind("opcost-compare: ", 0), 0u) << empty.outcome.err;
}

// Files written by earlier versions, of formats 1 to 5 (outputs_test.cpp tells which),
// whole or in part, beside a build run now, which is divided by the first saved one.
TEST_F(CompareRun, ComparesOlderSavedFormatsWithARunNow) {
  std::string now = stand_in("now", "cat " + data_dir + "/optimised-ns.txt").string();
  for (int format = 1; format < comparison_format; ++format) {
    SCOPED_TRACE("format " + std::to_string(format));
    std::string file = data_dir + "/saved-format" + std::to_string(format) + ".json";
    std::string label = "@saved-format" + std::to_string(format);
    std::string suffix = format < 3 ? "" : "-ns";
    std::string flat = "flat" + suffix, optimised = "optimised" + suffix, bits16 = "16bit" + suffix;
    struct Pick {
      std::vector<std::string> args;
      std::vector<std::string> builds;
    };
    const std::vector<Pick> picks = {{{file, now}, {flat + label, optimised + label, bits16 + label, "now"}},
                                     {{file + ":" + optimised, now}, {optimised + label, "now"}},
                                     {{now, file + ":" + bits16 + "," + flat}, {"now", bits16 + label, flat + label}}};
    for (const Pick& pick : picks) {
      std::vector<std::string> args{"-k", "1", "--warmup", "0", "-f", "csv", "--json", "c.json"};
      args.insert(args.end(), pick.args.begin(), pick.args.end());
      Invocation run = compare(args);
      ASSERT_TRUE(run.outcome.ok()) << run.outcome.err;
      EXPECT_EQ(csv_builds(run.outcome.out), pick.builds) << run.outcome.out;
      nlohmann::json saved = nlohmann::json::parse(read("c.json"));
      EXPECT_EQ(saved["format"], comparison_format);
      EXPECT_EQ(schema_violation(saved, comparison_schema()), std::nullopt);
      EXPECT_EQ(saved["builds"][pick.builds.back() == "now" ? 0 : 1]["saved_from"], file);
      // The ratios read now over then, wherever the saved builds stand.
      EXPECT_EQ(saved["baseline"], pick.builds[pick.builds.front() == "now" ? 1 : 0]);
    }
  }
}

// The catalogue is the tables' own: a build that prints a statement more is compared with
// a file saved before, by this version and in format 4, on the rows they share, and the
// message names the row the saved builds lack. Saved with it, the grown catalogue loads back.
TEST_F(CompareRun, ComparesAGrownCatalogueWithFilesSavedBefore) {
  std::string before = stand_in("before", "cat " + data_dir + "/flat-ns.txt").string();
  ASSERT_TRUE(compare({"-k", "2", "--warmup", "0", "--json", "before.json", before}).outcome.ok());
  char extra[100];
  std::snprintf(extra, sizeof extra, "  %-30s%5d%5d%5d%5d%5d%10.2f\n", "i1 = i2 << 3", 0, 0, 0, 0, 0, 0.25);
  std::ofstream(work() / "extra.txt") << extra;
  std::string grown =
      stand_in("grown", "sed '5r " + (work() / "extra.txt").string() + "' " + data_dir + "/optimised-ns.txt").string();
  std::string format4 = data_dir + "/saved-format4.json";
  Invocation run = compare({"-k", "2", "--warmup", "0", "-f", "csv", "--json", "grown.json", grown,
                            (work() / "before.json").string(), format4 + ":flat-ns"});
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.err;
  auto csv = lines_of(run.outcome.out);
  EXPECT_EQ(csv.size(), 1u + 3 * static_cast<std::size_t>(operation_count));
  EXPECT_EQ(run.outcome.out.find("i1 = i2 << 3"), std::string::npos);
  for (const char* build : {"before@before", "flat-ns@saved-format4"})
    EXPECT_NE(run.outcome.err.find(std::string("note: ") + build +
                                   " lacks 1 row that another build has; it is left out:\n  \"i1 = i2 << 3\"\n"),
              std::string::npos)
        << run.outcome.err;
  nlohmann::json saved = nlohmann::json::parse(read("grown.json"));
  EXPECT_EQ(schema_violation(saved, comparison_schema()), std::nullopt);
  EXPECT_EQ(saved["builds"][0]["lacks"], nlohmann::json::array());
  EXPECT_EQ(saved["builds"][1]["lacks"], nlohmann::json::array({"i1 = i2 << 3"}));

  Invocation again = compare({"-f", "json", (work() / "grown.json").string() + ":grown"});
  ASSERT_TRUE(again.outcome.ok()) << again.outcome.err;
  nlohmann::json alone = nlohmann::json::parse(again.outcome.out);
  ASSERT_EQ(alone["rows"].size(), static_cast<std::size_t>(operation_count) + 1);
  EXPECT_EQ(alone["rows"][2]["operation"], "i1 = i2 << 3");  // after "i1++", where it was printed
  EXPECT_EQ(alone["rows"][2]["category"], "Int Operations");
}

// Builds read back alone are held to the runs they have, as builds run now are.
TEST_F(CompareRun, WarnsOfTooFewRunsInSavedFilesAlone) {
  std::vector<std::string> args{"-k", "2", "--json", "two.json"};
  for (const char* name : {"a", "b"}) args.push_back(stand_in(name, "cat " + data_dir + "/flat.txt").string());
  ASSERT_TRUE(compare(args).outcome.ok());
  Invocation again = compare({(work() / "two.json").string()});
  ASSERT_TRUE(again.outcome.ok()) << again.outcome.err;
  EXPECT_NE(unwrapped(again.outcome.err)
                .find("opcost-compare: warning: with 2 runs of b@two against 2 of a@two no row can be called "
                      "different among 45 rows; no number of runs now can\n"),
            std::string::npos)
      << again.outcome.err;
}

TEST_F(CompareRun, TwoBuildsOfOneNameInASavedFileAreBadData) {
  std::ofstream(work() / "twice.json") << saved_comparison({"flat", "flat"});
  Invocation run = compare({"twice.json"});
  EXPECT_EQ(run.outcome.end, Outcome::End::exited);
  EXPECT_EQ(run.outcome.code, 1);
  EXPECT_NE(run.outcome.err.find("twice.json: two builds are named \"flat\""), std::string::npos) << run.outcome.err;
}

// Files at the bounds of what is read as a saved comparison, of the shapes that cost most:
// empty objects make the largest tree for their size, blanks the longest parse, and numbers
// are values that start with neither a bracket nor a quote. Each is read or refused before
// it costs more than a tree of 2 million values, also sanitized.
struct Bound {
  const char* name;
  std::size_t values;   // in an array of the element, the array included
  std::size_t blanks;   // after it
  const char* message;
  const char* element = "{}";
};

void PrintTo(const Bound& c, std::ostream* os) { *os << c.name; }

class Bounds : public CompareRun, public testing::WithParamInterface<Bound> {};

TEST_P(Bounds, AreHeldBeforeTheTreeIsBuilt) {
  std::string element = GetParam().element, text = "[" + element;
  for (std::size_t i = 2; i < GetParam().values; ++i) text += "," + element;
  text += "]" + std::string(GetParam().blanks, ' ');
  std::ofstream(work() / "bound.json") << text;
  Invocation run = compare({"bound.json"});
  EXPECT_EQ(run.outcome.end, Outcome::End::exited);
  EXPECT_EQ(run.outcome.code, 1);
  EXPECT_EQ(run.outcome.err.rfind(std::string("opcost-compare: bound.json: ") + GetParam().message, 0), 0u)
      << run.outcome.err;
}

constexpr std::size_t mib64 = std::size_t{64} << 20;

INSTANTIATE_TEST_SUITE_P(
    SavedFiles, Bounds,
    testing::Values(Bound{"items", 2'000'000, 0, "not a comparison saved by this program"},
                    Bound{"pastitems", 2'000'001, 0, "holds more than 2000000 values and keys, which no saved comparison does"},
                    Bound{"pastitemsatsize", 2'000'001, mib64 - 6'000'001,
                          "holds more than 2000000 values and keys, which no saved comparison does"},
                    Bound{"pastitemsofzeros", 2'000'001, 0,
                          "holds more than 2000000 values and keys, which no saved comparison does", "0"},
                    Bound{"size", 2, mib64 - 4, "not a comparison saved by this program"},
                    Bound{"pastsize", 2, mib64 - 3, "larger than 64 MiB, which no saved comparison is"}),
    [](const auto& info) { return std::string(info.param.name); });
