#include "output_file.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <random>
#include <stdexcept>
#include <vector>

#include "fd.h"
#include "text.h"

namespace opcost_compare {

namespace fs = std::filesystem;

namespace {

std::string reason(int error) { return std::strerror(error); }

// Why a path cannot be followed to the file it names, in words that follow the path.
struct NoPlace {
  std::string why;
};

// Where a file is written: its directory, held open, and its name there. Every link on
// the way has been followed here, one by one, so that each could be judged; only the
// links of /proc, which stand for open files rather than paths, are left to the kernel.
struct Place {
  Fd dir;
  std::string name;
  bool kernel_link = false;
  std::string directory;  // as followed, for messages
  int lookup_flags() const { return kernel_link ? 0 : AT_SYMLINK_NOFOLLOW; }
};

std::deque<std::string> components(const std::string& path) {
  std::deque<std::string> all;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t slash = std::min(path.find('/', start), path.size());
    std::string part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") all.push_back(part);
    start = slash + 1;
  }
  return all;
}

// A path that ends at a directory ("dir/", ".") names no file to write in it.
bool names_directory(const std::string& path) {
  return path.empty() || path.back() == '/' || path == "." || path.ends_with("/.") || components(path).empty();
}

std::string joined(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// The kernel's rule for a link in a sticky directory that everyone may write, such as the
// temporary directory, applied whatever the system's setting: it is followed only where
// this process or the directory's owner owns it, since anyone else could have planted it
// there to lead a write of this process onto a file of its choosing.
void judge_link(int dir, const struct stat& link, const std::string& shown) {
  struct stat status {};
  if (::fstat(dir, &status) != 0) throw NoPlace{reason(errno)};
  bool shared = (status.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  if (shared && link.st_uid != ::geteuid() && link.st_uid != status.st_uid)
    throw NoPlace{"it leads through " + printable(shown) + ", a link of user " + std::to_string(link.st_uid) +
                  " in a sticky directory that everyone may write, which is not followed"};
}

bool on_proc(int dir) {
  struct statfs fs {};
  return ::fstatfs(dir, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

Place place_of(const fs::path& path) {
  const std::string text = path.string();
  if (names_directory(text)) throw NoPlace{"it is a directory"};
  std::deque<std::string> left = components(text);
  bool absolute = !text.empty() && text.front() == '/';
  Place place{Fd(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC)), "", false, absolute ? "/" : ""};
  // The directory that the path's last component is in, as given, for messages.
  auto missing_directory = [&](const std::string& name) {
    std::string shown = joined(place.directory, name);
    for (std::size_t k = 0; k + 1 < left.size(); ++k) shown = joined(shown, left[k]);
    return shown;
  };
  for (int links = 0;;) {
    if (place.dir.get() < 0) throw NoPlace{reason(errno)};
    std::string name = left.front();
    left.pop_front();
    bool last = left.empty();
    if (name == ".." && last) throw NoPlace{"it is a directory"};
    if (name == "..") {
      place.dir.reset(::openat(place.dir.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      place.directory = joined(place.directory, name);
      continue;
    }
    struct stat status {};
    if (::fstatat(place.dir.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      int error = errno;
      if (error == ENOENT && last) {
        place.name = name;
        return place;
      }
      throw NoPlace{"no directory " + printable(missing_directory(name)) + ": " + reason(error)};
    }
    if (S_ISLNK(status.st_mode)) {
      if (++links > 40) throw NoPlace{reason(ELOOP)};
      judge_link(place.dir.get(), status, joined(place.directory, name));
      if (on_proc(place.dir.get())) {
        if (last) {
          place.name = name;
          place.kernel_link = true;
          return place;
        }
        place.dir.reset(::openat(place.dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        place.directory = joined(place.directory, name);
        continue;
      }
      std::string to(static_cast<std::size_t>(status.st_size) + 1, '\0');
      ssize_t length = ::readlinkat(place.dir.get(), name.c_str(), to.data(), to.size());
      if (length < 0 || static_cast<std::size_t>(length) >= to.size()) throw NoPlace{reason(length < 0 ? errno : EAGAIN)};
      to.resize(static_cast<std::size_t>(length));
      if (to.empty() || (left.empty() && names_directory(to))) throw NoPlace{"it leads to a directory"};
      if (to.front() == '/') {
        place.dir.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        place.directory = "/";
      }
      std::deque<std::string> target = components(to);
      left.insert(left.begin(), target.begin(), target.end());
      continue;
    }
    if (last) {
      place.name = name;
      return place;
    }
    if (!S_ISDIR(status.st_mode)) throw NoPlace{printable(missing_directory(name)) + " is not a directory"};
    place.dir.reset(::openat(place.dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    place.directory = joined(place.directory, name);
  }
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

bool in_group(gid_t group) {
  if (group == ::getegid()) return true;
  int count = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
  count = ::getgroups(count, groups.data());
  return std::find(groups.begin(), groups.begin() + std::max(count, 0), group) != groups.begin() + std::max(count, 0);
}

// The owner and group a replaced file keeps: its own, where this process may give them to
// the file that takes its place; otherwise, those this process gives its new files.
std::pair<uid_t, gid_t> kept_owner(const struct stat& old) {
  bool root = ::geteuid() == 0;
  return {root || old.st_uid == ::geteuid() ? old.st_uid : ::geteuid(),
          root || in_group(old.st_gid) ? old.st_gid : ::getegid()};
}

[[noreturn]] void fail(const fs::path& path, const std::string& why) {
  throw std::runtime_error("cannot write " + printable(path.string()) + ": " + why);
}

// A new file in the directory, named after the one it will replace, only this process's.
std::pair<Fd, std::string> temporary_beside(const Place& place) {
  std::random_device random;
  const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "." + place.name + ".";
    for (int k = 0; k < 6; ++k) name += letters[random() % (sizeof letters - 1)];
    Fd fd(::openat(place.dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() >= 0) return {std::move(fd), name};
    if (errno != EEXIST) return {Fd(), ""};
  }
  errno = EEXIST;
  return {Fd(), ""};
}

std::string unwritable(const Place& place) {
  struct stat status {};
  if (::fstatat(place.dir.get(), place.name.c_str(), &status, place.lookup_flags()) == 0) {
    if (S_ISDIR(status.st_mode)) return "it is a directory";
    if (!S_ISREG(status.st_mode))
      return ::faccessat(place.dir.get(), place.name.c_str(), W_OK, 0) == 0 ? "" : reason(errno);
  }
  std::string directory = place.directory.empty() ? "." : place.directory;
  if (::faccessat(place.dir.get(), ".", W_OK | X_OK, 0) != 0)
    return "cannot create files in " + printable(directory) + ": " + reason(errno);
  return "";
}

}  // namespace

std::string unwritable(const fs::path& path) {
  try {
    return unwritable(place_of(path));
  } catch (const NoPlace& no) {
    return no.why;
  }
}

std::vector<std::string> check_outputs(const std::vector<Output>& outputs) {
  std::vector<std::string> notes;
  struct Seen {
    dev_t device;
    ino_t directory;
    std::string name;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  for (const Output& output : outputs) {
    std::string shown = output.option + " " + printable(output.path.string());
    Place place;
    try {
      place = place_of(output.path);
    } catch (const NoPlace& no) {
      throw std::runtime_error(shown + ": " + no.why);
    }
    if (std::string why = unwritable(place); !why.empty()) throw std::runtime_error(shown + ": " + why);
    struct stat status {};
    ::fstat(place.dir.get(), &status);
    Seen file{status.st_dev, status.st_ino, place.name};
    for (std::size_t i = 0; i < seen.size(); ++i)
      if (seen[i] == file)
        throw std::runtime_error(outputs[i].option + " " + printable(outputs[i].path.string()) + " and " + shown +
                                 " name one file");
    seen.push_back(file);
    if (::fstatat(place.dir.get(), place.name.c_str(), &status, place.lookup_flags()) == 0 &&
        S_ISREG(status.st_mode)) {
      auto [uid, gid] = kept_owner(status);
      if (uid != status.st_uid || gid != status.st_gid)
        notes.push_back(shown + " is owned by " + std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid) +
                        "; the file that replaces it will be owned by " + std::to_string(uid) + ":" +
                        std::to_string(gid));
    }
  }
  return notes;
}

void write_whole(const fs::path& path, const std::string& contents) {
  Place place;
  try {
    place = place_of(path);
  } catch (const NoPlace& no) {
    fail(path, no.why);
  }
  struct stat status {};
  bool exists = ::fstatat(place.dir.get(), place.name.c_str(), &status, place.lookup_flags()) == 0;
  if (exists && !S_ISREG(status.st_mode)) {
    Fd fd(::openat(place.dir.get(), place.name.c_str(),
                   O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC | (place.kernel_link ? 0 : O_NOFOLLOW)));
    if (fd.get() < 0) fail(path, reason(errno));
    int error = write_all(fd.get(), contents);
    int closed = ::close(fd.release());
    if (closed != 0 && error == 0) error = errno;
    if (error != 0) fail(path, reason(error));
    return;
  }
  // A new file gets the mode that open() would give it; a replaced one keeps its own, and
  // its owner where this process may give it (check_outputs says where it may not).
  mode_t mode = exists ? status.st_mode & 0777 : 0;
  if (!exists) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  auto [fd, temporary] = temporary_beside(place);
  if (fd.get() < 0) fail(path, reason(errno));
  int error = 0;
  if (exists) {
    auto [uid, gid] = kept_owner(status);
    if ((uid != ::geteuid() || gid != ::getegid()) && ::fchown(fd.get(), uid, gid) != 0) error = errno;
  }
  if (error == 0 && ::fchmod(fd.get(), mode) != 0) error = errno;
  if (error == 0) error = write_all(fd.get(), contents);
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  int closed = ::close(fd.release());
  if (closed != 0 && error == 0) error = errno;
  if (error == 0 && ::renameat(place.dir.get(), temporary.c_str(), place.dir.get(), place.name.c_str()) != 0)
    error = errno;
  if (error != 0) {
    ::unlinkat(place.dir.get(), temporary.c_str(), 0);
    fail(path, reason(error));
  }
}

}  // namespace opcost_compare
