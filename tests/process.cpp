/*
 * Runs a program as a child process and collects what it wrote, how it ended and the processor
 * time it used, and provides temporary directories and whole-file reads and writes. The run forks;
 * the child rearranges its descriptors, signals, limits and identity before the exec, while the
 * parent drains the pipes and only then reaps it. Failures on the parent's side throw through one
 * checking helper, whereas the child reports a failed setup step through its exit status.
 */
#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// A final newline adds no empty line, but blank lines inside the text are kept: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// Keeps the first `lines` lines of the text; true when it had that many.
bool keep_lines(std::string& text, int lines) {
  // After each round end is one past the newline just found, so the kept text includes its last
  // newline: with 2 lines, "a\nb\nc" is cut at 4, to "a\nb\n".
  size_t end = 0;
  for (int k = 0; k < lines; ++k, ++end)
    if ((end = text.find('\n', end)) == std::string::npos) return false;
  text.resize(end);
  return true;
}

// Reads both pipes to their end, or standard output until it has `lines_read` lines (if
// that is not -1); a closed one (-1) is skipped.
void drain(int out_fd, int err_fd, int lines_read, run_result& result) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = (out_fd >= 0) + (err_fd >= 0);
  while (open > 0) {
    // Waiting on both pipes at once keeps the child from blocking on a full one while the parent
    // reads the other.
    check(poll(fds, 2, -1) >= 0, "poll");
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[4096];
      ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
      if (got > 0) sinks[k]->append(buffer, static_cast<size_t>(got));
      if (got <= 0 || (k == 0 && lines_read >= 0 && keep_lines(result.out, lines_read))) {
        close(fds[k].fd);
        // poll skips negative descriptors, so the closed pipe drops out while the other is still
        // read.
        fds[k].fd = -1;
        --open;
      }
    }
  }
}

void set_limit(int resource, long value) {
  // A negative value leaves the inherited limit alone.
  if (value < 0) return;
  rlimit limit = {static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
  setrlimit(resource, &limit);
}

// An unnamed file in the temporary directory.
int anonymous_file() {
  std::string name = (fs::temp_directory_path() / "opcost-out-XXXXXX").string();
  int fd = mkstemp(name.data());
  check(fd >= 0, "mkstemp");
  // With its name gone, the file lasts until the last descriptor on it is closed, so nothing is
  // left to remove.
  unlink(name.c_str());
  return fd;
}

// Reads by explicit offset, because the child shares this descriptor's file position and has moved
// it by writing.
std::string read_from_start(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;)
    text.append(buffer, static_cast<size_t>(got));
  return text;
}

}  // namespace

std::vector<std::string> run_result::out_lines() const { return split_lines(out); }
std::vector<std::string> run_result::err_lines() const { return split_lines(err); }

run_result run(const fs::path& program, const fs::path& directory, const run_options& options) {
  int out_pipe[2], err_pipe[2];
  check(pipe(out_pipe) == 0 && pipe(err_pipe) == 0, "pipe");
  int out_file = options.stdout_to == run_options::output::file ? anonymous_file() : -1;
  pid_t child = fork();
  check(child >= 0, "fork");
  if (child == 0) {
    // The child starts from the default handling of every signal, none blocked, whatever
    // the test runner did, and signals that dump core leave no core file behind.
    for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // This has to follow the reset above, which would undo it; ignored signals stay ignored across
    // the exec.
    for (int signal : options.ignored_signals) ::signal(signal, SIG_IGN);
    set_limit(RLIMIT_CORE, 0);
    set_limit(RLIMIT_FSIZE, options.file_size_limit);
    if (options.umask >= 0) ::umask(static_cast<mode_t>(options.umask));
    if (options.stdout_to == run_options::output::dev_full) {
      int full = open("/dev/full", O_WRONLY);
      dup2(full, STDOUT_FILENO);
    } else if (out_file >= 0) {
      dup2(out_file, STDOUT_FILENO);
      close(out_file);
    } else {
      dup2(out_pipe[1], STDOUT_FILENO);
    }
    dup2(err_pipe[1], STDERR_FILENO);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, STDIN_FILENO);
    close_range(3, ~0U, 0);  // the program starts with the three standard streams alone
    for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
    if (chdir(directory.c_str()) != 0) _exit(126);
    // The user ID goes last, since giving it up also gives up the right to change the groups.
    if (options.as_nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(125);
    // Set after the opens above, which a low limit could make fail.
    set_limit(RLIMIT_NOFILE, options.open_files_limit);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const auto& argument : options.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // While the parent held these write ends, drain would never see the end of either pipe.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.lines_read == 0 || out_file >= 0) {
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  run_result result;
  drain(out_pipe[0], err_pipe[0], options.lines_read, result);
  int status = 0;
  rusage used;
  // Reaping comes after draining, as a child stuck on a full pipe would never exit.
  check(wait4(child, &status, 0, &used) == child, "wait4");
  for (const timeval& t : {used.ru_utime, used.ru_stime})
    result.cpu_seconds += static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  if (out_file >= 0) {
    result.out = read_from_start(out_file);
    close(out_file);
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

scratch_directory::scratch_directory() {
  std::string pattern = (fs::temp_directory_path() / "opcost-test-XXXXXX").string();
  check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  path_ = pattern;
  // mkdtemp gives access to the owner alone; this lets a program run as nobody enter and read the
  // directory, though not write to it.
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

scratch_directory::~scratch_directory() {
  std::error_code ignored;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ignored);
}

std::vector<std::string> scratch_directory::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename());
  // Directory iteration has no set order, so sorting makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& contents) {
  // The temporary stream is destroyed at the end of this statement, so the contents are flushed
  // before the function returns.
  std::ofstream(path, std::ios::binary) << contents;
}
