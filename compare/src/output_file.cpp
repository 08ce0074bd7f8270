/*
 * Checks output paths ahead of time and later writes each file. Both steps follow symbolic links
 * with the same function, so the directory that was checked is the one written to. A regular file
 * goes through a temporary file and a rename; system errors travel as errno values until one place
 * turns them into an exception.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "text.h"

namespace opcost_compare {

namespace fs = std::filesystem;

namespace {

std::string reason(int error) { return std::strerror(error); }

// A bare name such as "today.json" has an empty parent, which stat would refuse; it stands for the
// current directory.
fs::path directory_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// The whole of CONTENTS to FD; the errno of the first failure, or 0.
int write_all(int fd, const std::string& contents) {
  const char* next = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    ssize_t written = ::write(fd, next, left);
    if (written < 0) {
      // A signal before anything was written is no failure. A short write is none either: the loop
      // goes on with what is left.
      if (errno == EINTR) continue;
      return errno;
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  return 0;
}

// Where a regular file at PATH is written: a link to a file stays a link, and the file it
// leads to, existing or not, is the one replaced. A loop of links is left to fail.
fs::path destination(const fs::path& path) {
  fs::path at = path;
  std::error_code error;
  for (int links = 0; links < 40 && fs::is_symlink(at, error); ++links) {
    fs::path to = fs::read_symlink(at, error);
    if (error) break;
    // A relative link counts from the link's own directory: out/latest.json leading to
    // "today.json" means out/today.json.
    at = to.is_absolute() ? to : at.parent_path() / to;
  }
  return at;
}

[[noreturn]] void fail(const fs::path& path, int error) {
  throw std::runtime_error("cannot write " + printable(path.string()) + ": " + reason(error));
}

}  // namespace

std::string unwritable(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return "it is a directory";
    if (!S_ISREG(status.st_mode)) return ::access(path.c_str(), W_OK) == 0 ? "" : reason(errno);
  }
  // An existing regular file's own permissions are not asked about: it is replaced by a rename,
  // which needs write and search permission on the directory instead.
  fs::path directory = directory_of(destination(path));
  if (::stat(directory.c_str(), &status) != 0) return "no directory " + printable(directory.string()) + ": " + reason(errno);
  if (!S_ISDIR(status.st_mode)) return printable(directory.string()) + " is not a directory";
  if (::access(directory.c_str(), W_OK | X_OK) != 0)
    return "cannot create files in " + printable(directory.string()) + ": " + reason(errno);
  return "";
}

void check_outputs(const std::vector<Output>& outputs) {
  std::vector<fs::path> seen;
  for (const Output& output : outputs) {
    std::string why = unwritable(output.path);
    if (!why.empty()) throw std::runtime_error(output.option + " " + printable(output.path.string()) + ": " + why);
    std::error_code error;
    // Works for files that do not exist yet: what exists is resolved through its links and the
    // rest is tidied as text, so "a.json" and "./a.json" compare equal.
    fs::path file = fs::weakly_canonical(fs::absolute(destination(output.path)), error);
    for (std::size_t i = 0; i < seen.size(); ++i)
      if (seen[i] == file)
        throw std::runtime_error(outputs[i].option + " " + printable(outputs[i].path.string()) + " and " +
                                 output.option + " " + printable(output.path.string()) + " name one file");
    seen.push_back(file);
  }
}

void write_whole(const fs::path& path, const std::string& contents) {
  struct stat status {};
  bool exists = ::stat(path.c_str(), &status) == 0;
  if (exists && !S_ISREG(status.st_mode)) {
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) fail(path, errno);
    int error = write_all(fd, contents);
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) fail(path, error);
    return;
  }
  fs::path target = destination(path);
  // A new file gets the mode that open() would give it; a replaced one keeps its own.
  mode_t mode = exists ? status.st_mode & 0777 : 0;
  if (!exists) {
    // umask can be read only by setting it, so it is put back at once. A mask of 022 gives a new
    // file mode 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  // In the target's directory, because a rename cannot cross file systems. mkostemp replaces the
  // X's in this very string.
  std::string temporary = (directory_of(target) / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) fail(path, errno);
  int error = ::fchmod(fd, mode) == 0 ? write_all(fd, contents) : errno;
  // The data must reach the disk before the rename, or a crash could leave the name on an
  // incomplete file.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    fail(path, error);
  }
}

}  // namespace opcost_compare
