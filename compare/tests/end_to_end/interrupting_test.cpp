// opcost-compare stopped by a signal, or by a reader that goes away.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "compare_run.h"

using namespace opcost_compare;
namespace fs = std::filesystem;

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
