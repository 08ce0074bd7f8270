// Runs a built program as a child process in a given directory and collects what it did.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct run_options {
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;  // added to the test's own
  // file: a regular file, read back when the program has ended
  enum class output { captured, dev_full, file } stdout_to = output::captured;
  // With output captured: the reader goes once it has this many lines, as `| head -n N`
  // does (0: before the first write).
  int lines_read = -1;
  bool as_nobody = false;  // drop to the unprivileged user before exec
  std::vector<int> ignored_signals;  // set to be ignored before exec, as nohup does
  long file_size_limit = -1;   // bytes, as `ulimit -f` sets it
  long open_files_limit = -1;  // as `ulimit -n` sets it
  int umask = -1;
};

struct run_result {
  int exit_status = -1;  // -1 when killed by a signal
  int signal = 0;        // the signal that killed it, or 0
  double cpu_seconds = 0;  // of user and system time it used
  std::string out;
  std::string err;
  std::vector<std::string> out_lines() const;
  std::vector<std::string> err_lines() const;
};

run_result run(const std::filesystem::path& program, const std::filesystem::path& directory,
               const run_options& options = {});

// A fresh empty directory, removed with everything in it when the object goes.
class scratch_directory {
 public:
  scratch_directory();
  ~scratch_directory();
  scratch_directory(const scratch_directory&) = delete;
  scratch_directory& operator=(const scratch_directory&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::vector<std::string> entries() const;  // names in it, sorted

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& contents);
