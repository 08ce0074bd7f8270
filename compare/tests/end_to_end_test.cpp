// opcost-compare as a user runs it: on the real builds, and on small stand-in programs
// that crash, hang, fail or print a broken table. Every run gets a temporary directory
// of its own, which must be empty again afterwards whatever happened.
#include <gtest/gtest.h>
#include <elf.h>
#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <regex>
#include <set>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "build_info.h"
#include "compare_builds.h"
#include "comparison.h"
#include "elf_image.h"
#include "processor.h"
#include "json.h"
#include "machine.h"
#include "processor.h"
#include "report.h"
#include "python_validator.h"
#include "runner.h"
#include "schema.h"
#include "test_data.h"

using namespace opcost_compare;
namespace fs = std::filesystem;

namespace {

const std::string data_dir = OPCOST_COMPARE_DATA;

struct Invocation {
  Outcome outcome;
  bool temp_left_behind = false;
};

// What opcost-compare said on stderr with its lines of at most 100 columns joined again:
// the lines it wraps go on indented by two.
std::string unwrapped(std::string text) {
  for (std::size_t at; (at = text.find("\n  ")) != std::string::npos;) text.replace(at, 3, " ");
  return text;
}

class CompareRun : public testing::Test {
 protected:
  // Runs opcost-compare in work/ with its own temporary directory, tmp/, and work/ as its
  // home, where a command smuggled into gnuplot would land.
  Invocation compare(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{"/usr/bin/env", "TMPDIR=" + tmp().string(), "HOME=" + work().string()};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(OPCOST_COMPARE_PROGRAM);
    argv.insert(argv.end(), args.begin(), args.end());
    Invocation result;
    result.outcome = run_program(argv, work(), 600);
    result.temp_left_behind = !fs::is_empty(tmp());
    return result;
  }

  fs::path stand_in(const std::string& name, const std::string& body, bool executable = true) {
    fs::path path = work() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    return path;
  }

  // A stand-in's first command, for build_gone: its process id in work/pid.
  std::string record_pid() {
    std::string pid = (work() / "pid").string();
    return "echo $$ > " + pid + ".new; mv " + pid + ".new " + pid + "; ";
  }

  // Whether the stand-in that recorded its process id has ended: reaped, or, a process
  // that it started, left for the system to reap. A process that was killed can take a
  // moment on a loaded machine to be torn down, so it is given a few seconds; the ones
  // this looks for would run on for a minute. One left running is killed, so that a
  // failing test leaves no process behind either.
  bool build_gone() {
    std::ifstream in(work() / "pid");
    pid_t pid = 0;
    if (!(in >> pid) || pid <= 0) return true;
    for (auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         std::chrono::steady_clock::now() < give_up; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
      if (kill(pid, 0) != 0 && errno == ESRCH) return true;
      std::string stat;
      std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
      if (stat.find(") Z ") != std::string::npos) return true;
    }
    kill(pid, SIGKILL);
    return false;
  }

  std::string read(const std::string& name) {
    std::ifstream in(work() / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The page as a browser leaves it once its scripts have run, on standard output.
  Outcome open_in_browser(const fs::path& page) {
    std::vector<std::string> browser{OPCOST_COMPARE_CHROMIUM, "--headless", "--disable-gpu", "--disable-quic",
                                     "--no-first-run", "--disable-background-networking", "--disable-component-update",
                                     "--disable-sync", "--user-data-dir=" + (tmp() / "profile").string(),
                                     "--window-size=1400,1000", "--dump-dom", "file://" + page.string()};
    // Chromium refuses to run as root inside its sandbox.
    if (geteuid() == 0) browser.insert(browser.begin() + 1, "--no-sandbox");
    return run_program(browser, work(), 120);
  }

  fs::path work() {
    fs::create_directories(dir_.path() / "work");
    return dir_.path() / "work";
  }
  fs::path tmp() {
    fs::create_directories(dir_.path() / "tmp");
    return dir_.path() / "tmp";
  }

 private:
  TempDir dir_;
};

bool gnuplot_present() { return access(OPCOST_COMPARE_GNUPLOT, X_OK) == 0; }

// The builds of a tidy CSV, in the order their lines come.
std::vector<std::string> csv_builds(const std::string& csv) {
  std::vector<std::string> builds;
  for (const std::string& line : lines_of(csv)) {
    std::string build = line.substr(0, line.find(','));
    if (build != "build" && (builds.empty() || builds.back() != build)) builds.push_back(build);
  }
  return builds;
}

// A saved comparison of builds with these names, each with one run of the captured flat table.
std::string saved_comparison(const std::vector<std::string>& names) {
  Comparison c;
  c.context = test_context(1, 0);
  for (const std::string& name : names) {
    Build build;
    build.name = name;
    build.executable = "/nowhere/flat";
    build.machine = machine_context();
    build.runs.emplace_back();
    build.runs.back().table = captured("flat");
    build.runs.back().report = parse_report(build.runs.back().table);
    c.builds.push_back(build);
  }
  tabulate(c);
  return json_text(c);
}

}  // namespace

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
// forms there at once are bad usage, refused before anything runs.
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

// A reader of the standard output that goes away ends the comparison quietly, as SIGPIPE
// ends opcost, with nothing on stderr and nothing left behind. (--quiet keeps the warning
// that one saved run a build is too few off stderr; it leaves the end's message alone.)
TEST_F(CompareRun, AReaderThatGoesAwayEndsItQuietly) {
  std::ofstream(work() / "saved.json") << saved_comparison({"flat", "opt"});
  int reader[2];
  ASSERT_EQ(pipe(reader), 0);
  close(reader[0]);
  std::string tmpdir = "TMPDIR=" + tmp().string();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int err = open((work() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(reader[1], STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (chdir(work().c_str()) == 0)
      execl("/usr/bin/env", "env", tmpdir.c_str(), OPCOST_COMPARE_PROGRAM, "--quiet", "--wide", "saved.json", nullptr);
    _exit(127);
  }
  close(reader[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "status " << status;
  EXPECT_EQ(read("err"), "");
  EXPECT_TRUE(fs::is_empty(tmp()));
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

// More builds than gnuplot can draw in one image: the page is written without the chart,
// and says why in its place.
TEST_F(CompareRun, APageWhoseChartCannotBeDrawnIsWrittenWithoutIt) {
  if (!gnuplot_present()) GTEST_SKIP() << "gnuplot is absent";
  std::vector<std::string> names;
  for (int b = 0; b < 70; ++b) names.push_back("b" + std::to_string(b));
  std::ofstream(work() / "many.json") << saved_comparison(names);
  Invocation run = compare({"--html", "page.html", "many.json"});
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.err;
  std::string page = read("page.html");
  std::size_t said = page.find("<p id=\"no-chart\">The chart is left out: gnuplot");
  ASSERT_NE(said, std::string::npos);
  EXPECT_EQ(page.find('\n', said), page.find("</p>", said) + 4) << "one line";
  EXPECT_EQ(page.find("<svg"), std::string::npos);
  EXPECT_NE(page.find("<table id=\"comparison\""), std::string::npos);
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

// Text that would end a gnuplot string or line, or run a command, if it reached the chart's
// script as it is; the command would leave work/PWNED, work/ being the home directory.
struct Payload {
  const char* label;
  std::string text;
};
void PrintTo(const Payload& c, std::ostream* os) { *os << c.label; }

// Where the text comes from: a build's name in a saved comparison, the chart's prefix, or
// the file name of an executable, which names its build.
enum class Route { saved_name, chart_prefix, file_name };
const char* const route_names[] = {"savedname", "chartprefix", "filename"};
void PrintTo(Route r, std::ostream* os) { *os << route_names[static_cast<int>(r)]; }

class Injections : public CompareRun, public testing::WithParamInterface<std::tuple<Route, Payload>> {};

TEST_P(Injections, RunNoCommandAndTheChartIsDrawn) {
  if (!gnuplot_present()) GTEST_SKIP() << "gnuplot is absent";
  auto [route, payload] = GetParam();
  std::vector<std::string> args{"-k", "1", "-f", "csv"};
  std::string prefix = "chart";
  std::string flat = "cat " + data_dir + "/flat.txt";
  if (route == Route::saved_name) {
    std::ofstream(work() / "saved.json") << saved_comparison({payload.text});
    args.push_back("saved.json");
  } else if (route == Route::chart_prefix) {
    args.push_back(stand_in("flat", flat).string());
    prefix = payload.text;
  } else {
    // A second build after it, so that a name that swallows its closing quote would run on
    // into the script that follows.
    args.push_back(stand_in(payload.text, flat).string());
    args.push_back(stand_in("plain", flat).string());
  }
  args.insert(args.end(), {"--chart", prefix});
  Invocation run = compare(args);
  EXPECT_TRUE(run.outcome.ok()) << run.outcome.describe() << "\n" << run.outcome.err;
  EXPECT_FALSE(fs::exists(work() / "PWNED")) << "a command ran";
  EXPECT_EQ(read(prefix + ".png").substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_NE(read(prefix + ".svg").find("<svg"), std::string::npos);
  EXPECT_FALSE(run.temp_left_behind);
}

INSTANTIATE_TEST_SUITE_P(
    Chart, Injections,
    testing::Combine(
        testing::Values(Route::saved_name, Route::chart_prefix, Route::file_name),
        testing::Values(Payload{"newline", "x\nsystem \"cd;touch PWNED\"\n#"},
                        Payload{"carriagereturn", "x\rsystem \"cd;touch PWNED\"\r#"},
                        Payload{"apostrophe", "x'; system \"cd;touch PWNED\"; '"},
                        Payload{"quote", "x\"; system \"cd;touch PWNED\"; \""},
                        Payload{"backslash", "x\\\"; system \"cd;touch PWNED\"; \"\\"},
                        Payload{"backquote", "x`cd;touch PWNED`"},
                        Payload{"percent", "100% x%s%d"},
                        Payload{"semicolon", "x; system 'cd;touch PWNED' #"})),
    [](const auto& info) {
      return std::string(route_names[static_cast<int>(std::get<0>(info.param))]) + "_" + std::get<1>(info.param).label;
    });

// A signal that ends opcost-compare while a build runs: the build, even one that has left
// its process group, is stopped, and the temporary directory removed.
// What the build does: sleeps, in a second step after a first; leaves its process group
// before the signal comes; or, a wrapper, waits for a child of its own, whose id it records.
enum class Doing { sleeps, leaves_group, wraps };
struct Stop {
  const char* name;
  int signal_number;
  Doing doing = Doing::sleeps;
  bool ignored = false;  // the signal is ignored when opcost-compare starts, as under nohup
};
void PrintTo(const Stop& c, std::ostream* os) { *os << c.name; }

class Signals : public CompareRun, public testing::WithParamInterface<Stop> {};

TEST_P(Signals, StopTheRunAndLeaveNothingBehind) {
  const Stop& stop = GetParam();
  // A signal is acted on at once, never at the time-out: the sleeper's second step, well
  // before it, never comes.
  std::string late = (work() / "late").string(), pid_file = (work() / "pid").string();
  std::string body = stop.ignored ? record_pid() + "sleep 1; cat " + data_dir + "/flat.txt"
                     : stop.doing == Doing::leaves_group ? record_pid() + "exec " + OPCOST_COMPARE_LEAVE_GROUP
                     : stop.doing == Doing::wraps
                         ? "sleep 60 & echo $! > " + pid_file + ".new; mv " + pid_file + ".new " + pid_file + "; wait"
                         : record_pid() + "sleep 5; touch " + late + "; exec sleep 60";
  fs::path build = stand_in("build", body);
  std::string tmpdir = "TMPDIR=" + tmp().string();
  // The file it was asked to write holds an earlier comparison, which must stay whole.
  const std::string earlier = "{\"an\": \"earlier comparison\"}\n";
  std::ofstream(work() / "kept.json") << earlier;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (stop.ignored) signal(stop.signal_number, SIG_IGN);
    int null = open("/dev/null", O_WRONLY);
    int err = open((work() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    std::string json = (work() / "kept.json").string();
    execl("/usr/bin/env", "env", tmpdir.c_str(), OPCOST_COMPARE_PROGRAM, "-k", "1", "--json", json.c_str(),
          build.c_str(), nullptr);
    _exit(127);
  }
  // Wait until the build runs, and has left its group where it does; a bound keeps a
  // broken program from hanging the test.
  pid_t build_pid = 0;
  for (int i = 0; i < 1000 && build_pid == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream(work() / "pid") >> build_pid;
    if (build_pid > 0 && stop.doing == Doing::leaves_group && getpgid(build_pid) == build_pid) build_pid = 0;
  }
  EXPECT_GT(build_pid, 0);
  kill(pid, stop.signal_number);
  int status = 0;
  waitpid(pid, &status, 0);
  if (stop.ignored) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  } else {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == stop.signal_number) << "status " << status;
    EXPECT_NE(read("err").find("; nothing was saved\n"), std::string::npos) << read("err");
    EXPECT_EQ(read("kept.json"), earlier);
  }
  EXPECT_TRUE(fs::is_empty(tmp()));
  EXPECT_TRUE(build_gone()) << "the build was left running";
  EXPECT_FALSE(fs::exists(late)) << "the signal was not acted on at once";
}

INSTANTIATE_TEST_SUITE_P(Interruptions, Signals,
                         testing::Values(Stop{"int", SIGINT}, Stop{"intleavinggroup", SIGINT, Doing::leaves_group},
                                         Stop{"term", SIGTERM}, Stop{"termwrapper", SIGTERM, Doing::wraps},
                                         Stop{"termleavinggroup", SIGTERM, Doing::leaves_group}, Stop{"hup", SIGHUP},
                                         Stop{"hupleavinggroup", SIGHUP, Doing::leaves_group},
                                         Stop{"quitleavinggroup", SIGQUIT, Doing::leaves_group},
                                         Stop{"hupignored", SIGHUP, Doing::sleeps, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A signal that comes while no build runs, here one already pending as the comparison of
// a saved file starts, ends it as one during a run does: by that signal, with the same
// message, and nothing written.
TEST_F(CompareRun, ASignalWhileNoBuildRunsEndsTheComparisonAlike) {
  std::ofstream(work() / "saved.json") << saved_comparison({"flat", "opt"});
  // It is acted on before the file is judged: one that breaks the schema is not refused.
  nlohmann::json unlike = nlohmann::json::parse(saved_comparison({"flat"}));
  unlike["builds"][0].erase("compiler");
  std::ofstream(work() / "unlike.json") << unlike.dump();
  for (auto [signal_number, file] : {std::pair{SIGINT, "saved.json"}, {SIGTERM, "saved.json"}, {SIGTERM, "unlike.json"}}) {
    SCOPED_TRACE(std::string(strsignal(signal_number)) + ", " + file);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      int out = open((work() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open((work() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, signal_number);
      sigprocmask(SIG_BLOCK, &set, nullptr);
      raise(signal_number);  // pending, and so it stays across exec
      if (chdir(work().c_str()) == 0)
        execl(OPCOST_COMPARE_PROGRAM, "opcost-compare", "--json", "new.json", "--markdown", "new.md", file, nullptr);
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << "status " << status;
    EXPECT_EQ(read("err"), std::string("\nopcost-compare: interrupted by ") + strsignal(signal_number) +
                               "; nothing was saved\n");
    EXPECT_EQ(read("out"), "");
    EXPECT_FALSE(fs::exists(work() / "new.json"));
    EXPECT_FALSE(fs::exists(work() / "new.md"));
  }
}

namespace {

// Clicks every heading of the comparison twice and notes, after each click, the keys of
// that column in the order the rows then stand, and the order of the operations.
const char* const sorting_driver = R"js(
<script>
(function () {
  const table = document.getElementById('comparison');
  const headers = Array.from(table.tHead.rows[0].cells);
  const clicks = [];
  headers.forEach((header, column) => {
    for (const direction of ['ascending', 'descending']) {
      header.querySelector('button').click();
      const all = Array.from(table.tBodies[0].rows);
      const rows = all.filter(row => !row.classList.contains('category'));
      clicks.push({column, direction, shown: header.getAttribute('aria-sort'),
                   keys: rows.map(row => row.cells[column].dataset.key),
                   operations: rows.map(row => Number(row.dataset.operation)),
                   groups: all.map(row => (row.classList.contains('category') ? 'heading ' : '') + row.dataset.group)});
    }
  });
  // How the page lies in its window, before anything is added to it: its width, where
  // the legend's meanings start and where its symbols end.
  const layout = document.createElement('pre');
  layout.id = 'layout';
  layout.textContent = JSON.stringify({width: document.documentElement.scrollWidth,
      meanings: Array.from(document.querySelectorAll('dl.legend dd'), dd => dd.getBoundingClientRect().left),
      symbols: Array.from(document.querySelectorAll('dl.legend dt'), dt => {
        const range = document.createRange();
        range.selectNodeContents(dt);
        return range.getBoundingClientRect().right;
      })});
  const pre = document.createElement('pre');
  pre.id = 'sorting';
  pre.textContent = JSON.stringify(clicks);
  document.body.appendChild(pre);
  document.body.appendChild(layout);
})();
</script>
)js";

std::string unescaped(std::string text) {
  for (auto [entity, ch] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}}) {
    for (std::size_t at = 0; (at = text.find(entity, at)) != std::string::npos; at += std::strlen(ch))
      text.replace(at, std::strlen(entity), ch);
  }
  return text;
}

}  // namespace

TEST_F(CompareRun, WritesOneSelfContainedPageThatABrowserShowsAndSorts) {
  if (!gnuplot_present()) GTEST_SKIP() << "gnuplot is absent: the page's chart cannot be drawn";
  std::vector<std::string> args{"-k", "2", "--html", "page.html", "--json", "page.json", "--baseline", "optimised"};
  for (const char* build : {"flat", "optimised", "16bit"})
    args.push_back(std::string(build) + "=" + stand_in(build, "cat " + data_dir + "/" + build + ".txt").string());
  Invocation run = compare(args);
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.err;
  EXPECT_FALSE(run.temp_left_behind);
  std::string page = read("page.html");
  // Nothing to fetch: no external script, style, image or font; the chart is inline.
  for (const char* reference : {"src=", "<link", "url(", "@import", "href=\"http", "href='http"})
    EXPECT_EQ(page.find(reference), std::string::npos) << reference;
  EXPECT_NE(page.find("<svg"), std::string::npos);
  EXPECT_EQ(page.find("<?xml"), std::string::npos);
  // The machine's context as the JSON holds it, its warnings included, and the baseline.
  nlohmann::json saved = nlohmann::json::parse(read("page.json"));
  EXPECT_NE(page.find("<td>" + saved["context"]["cpu"]["model"].get<std::string>() + "</td>"), std::string::npos);
  for (const auto& warning : saved["context"]["warnings"])
    EXPECT_NE(unescaped(page).find("<li>" + warning.get<std::string>() + "</li>"), std::string::npos) << warning;
  EXPECT_NE(page.find("optimised (baseline)"), std::string::npos);
  EXPECT_NE(page.find("<button type=\"button\">flat/optimised</button>"), std::string::npos);

  if (std::string(OPCOST_COMPARE_CHROMIUM).empty()) GTEST_SKIP() << "chromium is absent: the page is not opened";
  std::string driven = page;
  driven.insert(driven.rfind("</body>"), sorting_driver);
  std::ofstream(work() / "driven.html") << driven;
  Outcome opened = open_in_browser(work() / "driven.html");
  ASSERT_TRUE(opened.ok()) << opened.describe() << "\n" << opened.err;
  const std::string& dom = opened.out;

  // Every build has its columns, every operation its row with its own text.
  for (const char* build : {"flat", "optimised", "16bit"})
    EXPECT_NE(dom.find(std::string("<button type=\"button\">") + build + "</button>"), std::string::npos) << build;
  for (int op = 0; op < operation_count; ++op) {
    std::size_t row = dom.find("<tr data-operation=\"" + std::to_string(op) + "\" ");
    ASSERT_NE(row, std::string::npos) << text_of(op);
    std::size_t end = dom.find("</tr>", row);
    EXPECT_NE(unescaped(dom.substr(row, end - row)).find(std::string("<code>") + text_of(op) + "</code>"),
              std::string::npos)
        << text_of(op);
  }
  EXPECT_NE(dom.find("<svg"), std::string::npos);

  // The page fits a window 1400 px wide, and the legend's meanings stand in one column
  // clear of every symbol.
  std::size_t at = dom.find("<pre id=\"layout\">");
  ASSERT_NE(at, std::string::npos) << "the driver did not run";
  at += std::strlen("<pre id=\"layout\">");
  nlohmann::json layout = nlohmann::json::parse(unescaped(dom.substr(at, dom.find("</pre>", at) - at)));
  EXPECT_LE(layout["width"].get<int>(), 1400);
  std::vector<double> meanings = layout["meanings"];
  ASSERT_FALSE(meanings.empty());
  for (double left : meanings) EXPECT_EQ(left, meanings.front());
  for (double right : layout["symbols"].get<std::vector<double>>()) EXPECT_LT(right, meanings.front());

  std::size_t start = dom.find("<pre id=\"sorting\">");
  ASSERT_NE(start, std::string::npos) << "the driver did not run";
  start += std::strlen("<pre id=\"sorting\">");
  nlohmann::json clicks = nlohmann::json::parse(unescaped(dom.substr(start, dom.find("</pre>", start) - start)));
  const std::size_t columns = 1 + 3 + 2;  // operation, a median per build, two ratios
  ASSERT_EQ(clicks.size(), 2 * columns);
  for (const nlohmann::json& click : clicks) {
    std::size_t column = click["column"];
    bool ascending = click["direction"] == "ascending";
    SCOPED_TRACE("column " + std::to_string(column) + ", " + click["direction"].get<std::string>());
    EXPECT_EQ(click["shown"], click["direction"]);
    std::vector<int> operations = click["operations"];
    std::vector<int> sorted = operations;
    std::sort(sorted.begin(), sorted.end());
    for (int op = 0; op < operation_count; ++op) ASSERT_EQ(sorted.at(op), op) << "a row was lost or doubled";
    // Keys in order, those without a value last; numbers compared as numbers.
    std::vector<std::string> keys = click["keys"];
    bool numeric = true;
    bool seen_empty = false;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (keys[k].empty()) {
        seen_empty = true;
        continue;
      }
      EXPECT_FALSE(seen_empty) << "a value after an empty cell, row " << k;
      if (k == 0 || keys[k - 1].empty()) continue;
      bool in_order = numeric ? (ascending ? std::stod(keys[k - 1]) <= std::stod(keys[k])
                                           : std::stod(keys[k - 1]) >= std::stod(keys[k]))
                              : (ascending ? keys[k - 1] <= keys[k] : keys[k - 1] >= keys[k]);
      EXPECT_TRUE(in_order) << keys[k - 1] << " then " << keys[k];
    }
    // By operation, up, the catalogue comes back, each category's heading above its
    // group's first row; in any other order the headings are hidden.
    std::vector<std::string> groups = click["groups"];
    std::size_t headings = std::count_if(groups.begin(), groups.end(), [](const std::string& g) { return g.rfind("heading ", 0) == 0; });
    if (column == 0 && ascending) {
      EXPECT_EQ(operations, sorted);
      EXPECT_EQ(headings, static_cast<std::size_t>(category_count));
      for (std::size_t i = 0; i < groups.size(); ++i)
        if (groups[i].rfind("heading ", 0) == 0) {
          ASSERT_LT(i + 1, groups.size());
          EXPECT_EQ(groups[i + 1], groups[i].substr(8));
          EXPECT_TRUE(i == 0 || groups[i - 1] != groups[i + 1]) << "a heading inside its group";
        }
    } else {
      EXPECT_EQ(headings, 0u);
    }
  }
}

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
    // The program built with the statements says where its loops are, as every one does;
    // one of the user's own is 64-bit code, which addresses the static table from each
    // instruction, where the reader sees two homes of it.
    ASSERT_TRUE(build["code"].is_object()) << build["code"];
    if (own) continue;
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
  if (OPCOST_PROGRAMS_EMULATED) GTEST_SKIP() << "a user's statements are built for the host's processor";
  std::ofstream(work() / "mine.ops") << "category Bits (n=1000)\ni1 = i2 << 3\n";
  fs::path compiler = stand_in("cxx", "exit 1");
  std::string calls = (work() / "calls").string();
  Outcome traced = run_program({"/usr/bin/env", "TMPDIR=" + tmp().string(), "HOME=" + work().string(),
                                "CXX=" + compiler.string(), "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-qq",
                                "-o", calls, "-e", "trace=ppoll", OPCOST_COMPARE_PROGRAM, "--statements", "mine.ops",
                                "--builds", "flat-ns", "-k", "1"},
                               work(), 600);
  EXPECT_EQ(traced.code, 1) << traced.err;
  EXPECT_NE(traced.err.find("the statements do not build for flat-ns"), std::string::npos) << traced.err;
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
  // g++ -O0 places every timed loop one way: they are read and explained.
  EXPECT_TRUE(j["builds"][1]["code"]["fault"].is_null()) << j["builds"][1]["code"]["fault"];
  EXPECT_EQ(j["builds"][1]["code"]["rows"].size(), operation_texts().size());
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
           {"category Bits (n=10)\ni1 = i2 + i3 + i4 + i1 + i2 + i3 + i4 + i1 + i2 + i3 + i4 + i1\n",
            "opcost-compare: bad.ops:2: \""},
           {"category Bits (n=10)\ni1 = i2\n  i1 = nosuch + 1\n", "\nbad.ops:3:8: error: "}}) {
    std::ofstream(work() / "bad.ops") << text;
    Invocation run = compare({"--statements", "bad.ops", "-k", "1", "--json", "c.json"});
    EXPECT_EQ(run.outcome.end, Outcome::End::exited);
    EXPECT_EQ(run.outcome.code, 1);
    EXPECT_NE(run.outcome.err.find(message), std::string::npos) << run.outcome.err;
    EXPECT_FALSE(run.temp_left_behind);
    EXPECT_FALSE(fs::exists(work() / "c.json"));
  }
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

// Every row of every build explained from its program's own account of its loops, a
// stripped program's too; a program that gives none is named, and the comparison goes on.
TEST_F(CompareRun, ExplainsEachRowOfEachBuildWithinAHundredColumns) {
  const KnownBuild* flat = known_program("flat-ns");
  if (flat == nullptr) GTEST_SKIP() << "no flat-ns build is configured";
  fs::path stripped = work() / "stripped", silent = work() / "silent";
  ASSERT_TRUE(run_program({OPCOST_PROGRAMS_STRIP, "-o", stripped.string(), tree_program(*flat).string()}, work(), 60).ok());
  ASSERT_TRUE(run_program({OPCOST_PROGRAMS_OBJCOPY, "--remove-section=.opcost.loops", tree_program(*flat).string(),
                           silent.string()},
                          work(), 60)
                  .ok());
  Invocation run = compare({"-k", "2", "--warmup", "0", "flat=" + stripped.string(), "silent=" + silent.string(),
                            "--json", "c.json", "--explain"});
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.describe() << "\n" << run.outcome.err;
  EXPECT_NE(unwrapped(run.outcome.err).find("silent (" + silent.string() + ") does not say where its loops are"),
            std::string::npos)
      << run.outcome.err;
  std::vector<std::string> lines = lines_of(run.outcome.out);
  for (const std::string& line : lines) EXPECT_LE(line.size(), 100u) << line;
  int rows = 0, explained = 0, unexplained = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    for (const std::string& text : operation_texts()) rows += lines[k] == text;
    explained += lines[k].rfind("    why: ", 0) == 0;
    unexplained += lines[k] == "    its program does not say where its loops are";
  }
  const int statements = static_cast<int>(operation_texts().size());
  EXPECT_EQ(rows, statements);
  EXPECT_EQ(explained, statements);
  EXPECT_EQ(unexplained, statements);
  // The block of one row: its cost, each instruction on a line of its own, its summary and
  // its verdict; a call named although the program is stripped.
  std::string out = run.outcome.out;
  std::size_t block = out.find("\ni1 = sum1(i2)\n  flat: ");
  ASSERT_NE(block, std::string::npos) << out;
  std::string sum1 = out.substr(block, out.find("\n  silent:", block) - block);
  EXPECT_NE(sum1.find(" ns, "), std::string::npos) << sum1;
  // A direct call, as each processor writes it.
  EXPECT_TRUE(std::regex_search(sum1, std::regex("\n +[0-9a-f]+  " + direct_call(*flat) + "[0-9a-f]+\n"))) << sum1;
  EXPECT_NE(sum1.find("; calls sum1(int)"), std::string::npos) << sum1;
  EXPECT_NE(sum1.find("memory an iteration: "), std::string::npos) << sum1;

  // Read back, the comparison explains itself from what it saved, to the line.
  Invocation again = compare({"c.json", "--explain=sum1"});
  ASSERT_TRUE(again.outcome.ok()) << again.outcome.describe() << "\n" << again.outcome.err;
  std::string saved = again.outcome.out;
  std::size_t at = saved.find("\ni1 = sum1(i2)\n  flat@c: ");
  if (at == std::string::npos) at = saved.find("i1 = sum1(i2)\n  flat@c: ");
  ASSERT_NE(at, std::string::npos) << saved;
  std::string from_file = saved.substr(saved.find("  flat@c: ", at), saved.find("\n  silent@c:", at) - saved.find("  flat@c: ", at));
  EXPECT_EQ(from_file, "  flat@c: " + sum1.substr(sum1.find("  flat: ") + 8)) << from_file;
  EXPECT_NE(saved.find("  silent@c: "), std::string::npos);
  EXPECT_NE(saved.find("    its program does not say where its loops are"), std::string::npos) << saved;
  // Named after --explain, the file is what is explained, every row of it, and nothing runs.
  fs::remove(stripped);
  Invocation whole = compare({"--explain", "c.json"});
  ASSERT_TRUE(whole.outcome.ok()) << whole.outcome.describe() << "\n" << whole.outcome.err;
  EXPECT_NE(whole.outcome.out.find("\ni1 = sum1(i2)\n  flat@c: " + sum1.substr(sum1.find("  flat: ") + 8)),
            std::string::npos)
      << whole.outcome.out;
  int whole_rows = 0;
  for (const std::string& line : lines_of(whole.outcome.out))
    for (const std::string& text : operation_texts()) whole_rows += line == text;
  EXPECT_EQ(whole_rows, statements);
  EXPECT_EQ(whole.outcome.err.find("every run on CPU"), std::string::npos) << whole.outcome.err;
}

const char* const explaining_driver = R"js(
<script>
(function () {
  const body = document.getElementById('comparison').tBodies[0];
  const find = text => Array.from(body.querySelectorAll('tr[data-operation] code')).find(code => code.textContent === text)
                         .closest('tr');
  const visible = () => Array.from(document.querySelectorAll('section.explanation')).filter(s => !s.hidden).map(s => s.id);
  // Sorted first, so that a row opens its own explanation wherever it stands.
  document.querySelectorAll('#comparison thead button')[1].click();
  const row = find('i1 = sum1(i2)');
  row.click();
  const section = document.getElementById('explanation-' + row.dataset.operation);
  const opened = {visible: visible(), open: row.classList.contains('open'),
                  loops: Array.from(section.querySelectorAll('.loop'), loop => {
                    const box = loop.getBoundingClientRect();
                    const pre = loop.querySelector('pre');
                    return {head: loop.querySelector('h4').textContent, top: box.top, left: box.left,
                            right: box.right, lines: pre ? pre.textContent.trim().split('\\n') : [],
                            verdict: (loop.querySelector('.verdict') || {}).textContent || ''};
                  })};
  find('f1 = sqrt(f2)').click();
  const moved = visible();
  find('f1 = sqrt(f2)').click();
  const pre = document.createElement('pre');
  pre.id = 'explaining';
  pre.textContent = JSON.stringify({opened, moved, closed: visible()});
  document.body.appendChild(pre);
})();
</script>
)js";

// A click on a row opens its explanation, each build's loop beside the others', and a
// click on another row or on the same one closes it; every text from the builds escaped.
TEST_F(CompareRun, OpensARowsExplanationWithTheBuildsLoopsSideBySide) {
  if (!gnuplot_present()) GTEST_SKIP() << "gnuplot is absent: the page's chart cannot be drawn";
  if (std::string(OPCOST_COMPARE_CHROMIUM).empty()) GTEST_SKIP() << "chromium is absent: the page is not opened";
  std::vector<std::string> args{"-k", "2", "--warmup", "0", "-q", "--html", "page.html"};
  std::vector<std::string> names;
  for (const KnownBuild& known : known_builds) {
    names.push_back(std::string(known.name) + (names.empty() ? "<b>" : ""));
    args.push_back(names.back() + "=" + tree_program(known).string());
  }
  if (names.size() < 2) GTEST_SKIP() << "fewer than two builds are configured";
  Invocation run = compare(args);
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.describe() << "\n" << run.outcome.err;
  std::string page = read("page.html");
  EXPECT_EQ(page.find(names.front()), std::string::npos) << "a build's name unescaped";
  std::string driven = page;
  driven.insert(driven.rfind("</body>"), explaining_driver);
  std::ofstream(work() / "driven.html") << driven;
  Outcome opened = open_in_browser(work() / "driven.html");
  ASSERT_TRUE(opened.ok()) << opened.describe() << "\n" << opened.err;
  std::size_t start = opened.out.find("<pre id=\"explaining\">");
  ASSERT_NE(start, std::string::npos) << "the driver did not run";
  start += std::strlen("<pre id=\"explaining\">");
  nlohmann::json seen = nlohmann::json::parse(unescaped(opened.out.substr(start, opened.out.find("</pre>", start) - start)));

  ASSERT_EQ(seen["opened"]["visible"].size(), 1u) << seen.dump(1);
  EXPECT_TRUE(seen["opened"]["open"]);
  const nlohmann::json& loops = seen["opened"]["loops"];
  ASSERT_EQ(loops.size(), names.size());
  for (std::size_t b = 0; b < loops.size(); ++b) {
    SCOPED_TRACE(names[b]);
    EXPECT_EQ(loops[b]["head"].get<std::string>().rfind(names[b] + ": ", 0), 0u) << loops[b]["head"];
    std::string call = direct_call(known_builds[b]);
    EXPECT_TRUE(std::any_of(loops[b]["lines"].begin(), loops[b]["lines"].end(),
                            [&](const nlohmann::json& line) { return line.get<std::string>().find(call) != std::string::npos; }))
        << loops[b]["lines"];
    EXPECT_EQ(loops[b]["verdict"].get<std::string>().rfind("why: ", 0), 0u);
    if (b == 0) continue;
    EXPECT_EQ(loops[b]["top"], loops[0]["top"]) << "not side by side";
    EXPECT_GE(loops[b]["left"].get<double>(), loops[b - 1]["right"].get<double>());
  }
  ASSERT_EQ(seen["moved"].size(), 1u);
  EXPECT_NE(seen["moved"][0], seen["opened"]["visible"][0]);
  EXPECT_TRUE(seen["closed"].empty());
}
