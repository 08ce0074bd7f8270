// Running a program in a directory of its own, with a time bound, and cleaning up after
// it whatever happens.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace opcost_compare {

// A fresh directory under the system's temporary directory, removed with everything in
// it when this object goes, on every path out.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct Outcome {
  enum class End { exited, signalled, timed_out, too_much_output, not_started };
  End end = End::not_started;
  int code = 0;               // the exit status, the signal, or the errno of a failed start
  std::string out, err;       // what it printed on standard output and standard error
  double seconds = 0;         // wall-clock time of the run
  bool ok() const { return end == End::exited && code == 0; }
  std::string describe() const;  // "exited with status 1", "was killed by signal 11 (...)"...
};

// SIGINT, SIGTERM, SIGHUP or SIGQUIT arrived: whatever was running has been stopped and
// its directory is being removed as this unwinds.
struct Interrupted : std::runtime_error {
  explicit Interrupted(int signal_number);
  int signal_number;
};

// From then on those signals, unless they are ignored, stop the current run and throw
// Interrupted, instead of ending this process with its temporary directories and the
// running build left behind.
void catch_interruptions();
void throw_if_interrupted();

// Runs argv (argv[0] a path) in dir with standard input from /dev/null, and stops it, and
// its process group, after timeout_seconds. Given a CPU, the program runs on that one only.
// It gets this process's environment with the variables of ENVIRONMENT ("NAME=value") set.
Outcome run_program(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                    double timeout_seconds, std::optional<int> cpu = std::nullopt,
                    const std::vector<std::string>& environment = {});

// The program of that name as a shell finds it, in the directories of PATH in order, made
// absolute; nothing where none of them has it. A name with a / is not looked up.
std::optional<std::filesystem::path> found_on_path(const std::string& name);

// Whether this process may run on the CPU, and so a program that it starts.
bool cpu_allowed(int cpu);

}  // namespace opcost_compare
