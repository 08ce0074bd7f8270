#include "runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/pidfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "fd.h"
#include "text.h"

namespace opcost_compare {

namespace {

volatile std::sig_atomic_t pending_signal = 0;

constexpr int stopping_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t stopping_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : stopping_signals) sigaddset(&set, signal_number);
  return set;
}

// While a run is awaited the stopping signals are held back, and let through only within
// the wait itself: so one that comes at any moment ends that wait at once, never one that
// has just begun.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t set = stopping_set();
    sigprocmask(SIG_BLOCK, &set, &outside_);
  }
  ~HeldSignals() { sigprocmask(SIG_SETMASK, &outside_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
  const sigset_t* outside() const { return &outside_; }

 private:
  sigset_t outside_;
};

extern "C" void note_signal(int signal_number) { pending_signal = signal_number; }

// A table is a few kilobytes; a program that prints this much is not printing one.
constexpr std::size_t output_limit = 4 << 20;

std::system_error os_error(const std::string& what) {
  return std::system_error(errno, std::generic_category(), what);
}

void make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw os_error("pipe");
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
}

// In the child, between fork and exec: only async-signal-safe calls. A failure is
// reported as its errno through the status pipe, which exec closes when it succeeds.
[[noreturn]] void start_child(const std::vector<char*>& argv, char* const* envp, const char* dir, int out, int err,
                              int status, const cpu_set_t* cpus) {
  setpgid(0, 0);
  signal(SIGPIPE, SIG_DFL);
  int input = open("/dev/null", O_RDONLY);
  if (input >= 0 && chdir(dir) == 0 && dup2(input, 0) >= 0 && dup2(out, 1) >= 0 && dup2(err, 2) >= 0 &&
      (cpus == nullptr || sched_setaffinity(0, sizeof *cpus, cpus) == 0))
    execve(argv[0], argv.data(), envp);
  int error = errno;
  ssize_t written = write(status, &error, sizeof error);
  (void)written;
  _exit(127);
}

// A build may have left the group it was started in, so it is killed by its own id too.
void kill_child(pid_t pid) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
}

std::vector<pid_t> children() {
  std::ifstream list("/proc/self/task/" + std::to_string(gettid()) + "/children");
  std::vector<pid_t> all;
  for (pid_t child; list >> child;) all.push_back(child);
  return all;
}

// The children this process had before its first run, read then: whoever started it may
// have left it theirs (a shell's reader of a process substitution, a job started before
// an exec), and they are no run's to end.
const std::vector<pid_t>& children_before_runs() {
  static const std::vector<pid_t> before = children();
  return before;
}

// What is left of a run once the build is reaped: the processes it started that left its
// group, and so escaped the group's kill, were orphaned to this process, their subreaper,
// as their parents ended. One run goes at a time, so every child of this process but
// those it had before its first run is a run's: each is killed and reaped, and so are
// those orphaned to it in turn.
void end_orphans() {
  const std::vector<pid_t>& before = children_before_runs();
  for (int round = 0; round < 1000; ++round) {
    std::vector<pid_t> left;
    for (pid_t child : children())
      if (std::find(before.begin(), before.end(), child) == before.end()) left.push_back(child);
    if (left.empty()) return;
    for (pid_t child : left) {
      kill(child, SIGKILL);
      while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

// The directory that the private ones are made in: TMPDIR, resolved once, so that no link
// can later lead a path of a private directory elsewhere, and refused where any directory
// of it, itself or above, is another user's or open to others' writes without the sticky
// bit: its owner, or they, could rename a private directory away once its programs are
// built and put their own in its place, for this process to run.
std::filesystem::path private_parent() {
  std::filesystem::path given = std::filesystem::temp_directory_path();
  std::string shown = printable(given.string());
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(given.c_str(), nullptr), &std::free);
  if (!resolved) throw os_error("cannot create a temporary directory in " + shown);
  std::filesystem::path at;
  for (const std::filesystem::path& part : std::filesystem::path(resolved.get())) {
    at /= part;
    struct stat status {};
    if (stat(at.c_str(), &status) != 0) throw os_error("cannot create a temporary directory in " + shown);
    std::string why;
    if (status.st_uid != 0 && status.st_uid != geteuid())
      why = " belongs to user " + std::to_string(status.st_uid) + ", neither you nor root";
    else if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0)
      why = " may be written by others and is not sticky";
    if (!why.empty())
      throw std::runtime_error("the temporary directory " + shown + " is not private: " + printable(at.string()) +
                               why + "; set TMPDIR to a directory of your own");
  }
  return resolved.get();
}

}  // namespace

TempDir::TempDir() {
  std::filesystem::path parent = private_parent();
  std::string pattern = (parent / "opcost-compare.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw os_error("cannot create a temporary directory in " + printable(parent.string()));
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string Outcome::describe() const {
  switch (end) {
    case End::exited:
      return "exited with status " + std::to_string(code);
    case End::signalled:
      return "was killed by signal " + std::to_string(code) + " (" + strsignal(code) + ")";
    case End::timed_out:
      return "did not finish in time and was stopped";
    case End::too_much_output:
      return "printed more than " + std::to_string(output_limit >> 20) + " MiB and was stopped";
    case End::not_started:
      return std::string("could not be started: ") + std::strerror(code);
  }
  return "";
}

Interrupted::Interrupted(int signal_number)
    : std::runtime_error(std::string("interrupted by ") + strsignal(signal_number)), signal_number(signal_number) {}

void catch_interruptions() {
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : stopping_signals) {
    // A signal that the user ignores, as nohup does with SIGHUP, stays ignored.
    struct sigaction previous {};
    if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
  // Blocked by whoever started this process, they would never be seen; one that is
  // already pending arrives now.
  sigset_t set = stopping_set();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  // A closed standard output must end this process through its error path, which
  // removes the temporary directories, not through the signal.
  signal(SIGPIPE, SIG_IGN);
}

void throw_if_interrupted() {
  if (pending_signal != 0) throw Interrupted(pending_signal);
}

std::optional<std::filesystem::path> found_on_path(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  std::string dirs = std::string(path ? path : "/usr/bin:/bin") + ":";
  for (std::size_t start = 0, colon; (colon = dirs.find(':', start)) != std::string::npos; start = colon + 1) {
    std::filesystem::path candidate = std::filesystem::path(colon == start ? "." : dirs.substr(start, colon - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return std::filesystem::absolute(candidate);
  }
  return std::nullopt;
}

bool cpu_allowed(int cpu) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  return cpu >= 0 && cpu < CPU_SETSIZE && sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_ISSET(cpu, &allowed);
}

Outcome run_program(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                    double timeout_seconds, std::optional<int> cpu, const std::vector<std::string>& environment) {
  throw_if_interrupted();
  children_before_runs();
  // Whatever a build starts and leaves behind is orphaned to this process, not to init,
  // and so can be found and ended.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (cpu && (*cpu < 0 || *cpu >= CPU_SETSIZE)) throw std::invalid_argument("no such CPU: " + std::to_string(*cpu));
  if (cpu) CPU_SET(*cpu, &cpus);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // This process's environment, but for the variables given.
  std::vector<char*> envp;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    std::string_view name(*variable, std::strcspn(*variable, "="));
    if (std::none_of(environment.begin(), environment.end(),
                     [&](const std::string& given) { return given.starts_with(std::string(name) + "="); }))
      envp.push_back(*variable);
  }
  for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  std::string dir_name = dir.string();

  Fd out_read, out_write, err_read, err_write, status_read, status_write;
  make_pipe(out_read, out_write);
  make_pipe(err_read, err_write);
  make_pipe(status_read, status_write);

  using clock = std::chrono::steady_clock;
  auto started = clock::now();
  pid_t pid = fork();
  if (pid < 0) throw os_error("fork");
  if (pid == 0)
    start_child(args, envp.data(), dir_name.c_str(), out_write.get(), err_write.get(), status_write.get(), cpu ? &cpus : nullptr);
  setpgid(pid, pid);  // also here, so that the group exists before any kill below
  out_write.close();
  err_write.close();
  status_write.close();

  Outcome outcome;
  int start_error = 0;
  if (read(status_read.get(), &start_error, sizeof start_error) == sizeof start_error) {
    waitpid(pid, nullptr, 0);
    outcome.end = Outcome::End::not_started;
    outcome.code = start_error;
    return outcome;
  }

  auto deadline = started + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(timeout_seconds));
  bool stopped = false;
  auto stop = [&](Outcome::End why) {
    kill_child(pid);
    outcome.end = why;
    stopped = true;
  };
  // The child's end is awaited beside its output: it may close its pipes and go on running.
  Fd child(pidfd_open(pid, 0));
  if (child.get() < 0) {
    std::system_error error = os_error("pidfd_open (Linux 5.3 or later)");
    kill_child(pid);
    waitpid(pid, nullptr, 0);
    throw error;
  }
  pollfd fds[3] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}, {child.get(), POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int status = 0;
  bool reaped = false;
  {
    HeldSignals held;
    while (!stopped) {
      if (pending_signal != 0) {
        kill_child(pid);
        break;
      }
      if (reaped && fds[0].fd < 0 && fds[1].fd < 0) break;
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - clock::now()).count();
      if (left <= 0) {
        stop(Outcome::End::timed_out);
        break;
      }
      timespec wait{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
      int ready = ppoll(fds, 3, &wait, held.outside());
      if (ready < 0 && errno != EINTR) throw os_error("poll");
      if (ready > 0 && fds[2].revents != 0) {
        // The build itself has ended, and its end decides: what it started is ended too
        // (its group while it is a zombie and its id cannot be another's, then the
        // orphans), so that nothing holds its pipes open, and what is left in them is read.
        fds[2].fd = -1;
        kill(-pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        reaped = true;
        end_orphans();
      }
      for (int i = 0; i < 2 && ready > 0; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
          sinks[i]->append(buffer, static_cast<std::size_t>(got));
          if (sinks[i]->size() > output_limit) stop(Outcome::End::too_much_output);
        } else if (got == 0 || errno != EINTR) {
          fds[i].fd = -1;
        }
      }
    }
  }
  // The child is killed by now if it was stopped, so this wait is short; a signal that
  // lands during it kills the child again rather than leaving it.
  while (!reaped && waitpid(pid, &status, 0) < 0 && errno == EINTR) kill_child(pid);
  end_orphans();
  throw_if_interrupted();
  outcome.seconds = std::chrono::duration<double>(clock::now() - started).count();
  if (!stopped) {
    if (WIFEXITED(status)) {
      outcome.end = Outcome::End::exited;
      outcome.code = WEXITSTATUS(status);
    } else {
      outcome.end = Outcome::End::signalled;
      outcome.code = WTERMSIG(status);
    }
  }
  return outcome;
}

}  // namespace opcost_compare
