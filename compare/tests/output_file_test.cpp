// Output files written whole: what is left in the directory, and what the file is like.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "output_file.h"
#include "runner.h"

using namespace opcost_compare;
namespace fs = std::filesystem;

namespace {

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const fs::path& path) {
  struct stat status {};
  stat(path.c_str(), &status);
  return status.st_mode & 0777;
}

// A new file takes the mode that the umask leaves; a replaced one keeps its own; a link
// stays a link, to the file it leads to, which is made where it is missing.
TEST(WriteWhole, ReplacesTheFileAndKeepsItsModeAndLinks) {
  TempDir dir;
  mode_t mask = umask(027);
  write_whole(dir.path() / "new.json", "new\n");
  umask(mask);
  EXPECT_EQ(contents(dir.path() / "new.json"), "new\n");
  EXPECT_EQ(mode_of(dir.path() / "new.json"), 0640u);

  std::ofstream(dir.path() / "old.json") << "a longer old text\n";
  fs::permissions(dir.path() / "old.json", fs::perms::owner_read | fs::perms::owner_write);
  write_whole(dir.path() / "old.json", "short\n");
  EXPECT_EQ(contents(dir.path() / "old.json"), "short\n");
  EXPECT_EQ(mode_of(dir.path() / "old.json"), 0600u);

  fs::create_directory(dir.path() / "sub");
  fs::create_symlink("sub/old.json", dir.path() / "to-old.json");
  fs::create_symlink("sub/missing.json", dir.path() / "to-missing.json");
  std::ofstream(dir.path() / "sub" / "old.json") << "old\n";
  write_whole(dir.path() / "to-old.json", "through a link\n");
  write_whole(dir.path() / "to-missing.json", "through a dangling link\n");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "to-old.json"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "to-missing.json"));
  EXPECT_EQ(contents(dir.path() / "sub" / "old.json"), "through a link\n");
  EXPECT_EQ(contents(dir.path() / "sub" / "missing.json"), "through a dangling link\n");

  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"new.json", "old.json", "sub", "to-missing.json",
                                                             "to-old.json"}));
  EXPECT_EQ(names_in(dir.path() / "sub"), (std::vector<std::string>{"missing.json", "old.json"}));
}

// What cannot be replaced, a pipe here as /dev/null or a terminal would be, is written
// into and stays what it was.
TEST(WriteWhole, WritesIntoWhatIsNoRegularFile) {
  TempDir dir;
  fs::path fifo = dir.path() / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string read;
  std::thread reader([&] { read = contents(fifo); });
  write_whole(fifo, "into the pipe\n");
  reader.join();
  EXPECT_EQ(read, "into the pipe\n");
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"pipe"});
}

// Another user's links, planted where they may write: S, sticky and open to all as the
// temporary directory is, and O, such a directory of that user's own. R is root's alone.
class PlantedLinks : public testing::Test {
 protected:
  static constexpr uid_t other = 65534;
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "planting another user's links takes root";
    chmod(dir_.path().c_str(), 0755);
    for (const char* name : {"S", "O", "T", "R"}) fs::create_directory(dir_.path() / name);
    chmod(path("S").c_str(), 01777);
    chmod(path("O").c_str(), 01777);
    ASSERT_EQ(chown(path("O").c_str(), other, other), 0);
    chmod(path("T").c_str(), 0777);
    chmod(path("R").c_str(), 0700);
    std::ofstream(path("R/f")) << "secret\n";
    chmod(path("R/f").c_str(), 0600);
  }
  fs::path path(const std::string& name) const { return dir_.path() / name; }
  void plant(const std::string& link, const std::string& to, uid_t owner) {
    fs::create_symlink(to, path(link));
    ASSERT_EQ(lchown(path(link).c_str(), owner, owner), 0);
  }

 private:
  TempDir dir_;
};

// Such a link is followed only where the writer or the directory's owner owns it, as the
// kernel would with its protection of links on, whatever the system's setting: not at the
// end of the path, nor on the way to it.
TEST_F(PlantedLinks, AreNotFollowedOutOfAStickyDirectoryThatEveryoneMayWrite) {
  if (IsSkipped()) return;
  plant("S/out.json", path("R/f"), other);
  plant("S/new.json", path("R/new"), other);
  plant("S/d", path("R"), other);
  for (auto [name, link] : {std::pair{"S/out.json", "S/out.json"}, {"S/new.json", "S/new.json"}, {"S/d/f", "S/d"}}) {
    SCOPED_TRACE(name);
    fs::path planted = path(name);
    std::string why = "it leads through " + path(link).string() + ", a link of user 65534";
    try {
      check_outputs({{"--json", planted}});
      ADD_FAILURE() << "checked";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("--json " + planted.string() + ": " + why, 0), 0u) << e.what();
    }
    EXPECT_THROW(write_whole(planted, "planted\n"), std::runtime_error);
  }
  EXPECT_EQ(contents(path("R/f")), "secret\n");
  EXPECT_EQ(mode_of(path("R/f")), 0600u);
  EXPECT_EQ(names_in(path("R")), std::vector<std::string>{"f"});
  EXPECT_EQ(names_in(path("S")), (std::vector<std::string>{"d", "new.json", "out.json"}));
}

TEST_F(PlantedLinks, AreFollowedWhereTheRuleAllows) {
  if (IsSkipped()) return;
  plant("S/mine.json", path("R/mine"), 0);    // the writer's own
  plant("O/theirs.json", path("R/o"), other);  // the directory's owner's
  plant("T/open.json", path("R/t"), other);    // in a directory without the sticky bit
  for (const char* name : {"S/mine.json", "O/theirs.json", "T/open.json"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(check_outputs({{"--csv", path(name)}}).empty());
    write_whole(path(name), name);
    EXPECT_TRUE(fs::is_symlink(path(name)));
  }
  EXPECT_EQ(contents(path("R/mine")), "S/mine.json");
  EXPECT_EQ(contents(path("R/o")), "O/theirs.json");
  EXPECT_EQ(contents(path("R/t")), "T/open.json");
}

// A replaced file keeps its owner and group where the writer may give them; where it may
// not, the check says so before anything runs.
TEST_F(PlantedLinks, AReplacedFileKeepsItsOwnerOrTheCheckSaysItChanges) {
  if (IsSkipped()) return;
  std::ofstream(path("T/theirs.csv")) << "theirs\n";
  ASSERT_EQ(chown(path("T/theirs.csv").c_str(), other, other), 0);
  chmod(path("T/theirs.csv").c_str(), 0640);
  EXPECT_TRUE(check_outputs({{"--csv", path("T/theirs.csv")}}).empty());
  write_whole(path("T/theirs.csv"), "replaced\n");
  struct stat status {};
  ASSERT_EQ(stat(path("T/theirs.csv").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, other);
  EXPECT_EQ(status.st_gid, other);
  EXPECT_EQ(status.st_mode & 0777, 0640u);

  std::ofstream(path("T/roots.csv")) << "root's\n";
  const std::string expected = "--csv " + path("T/roots.csv").string() +
                               " is owned by 0:0; the file that replaces it will be owned by 65534:65534";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool said = false;
    try {
      if (setgroups(0, nullptr) == 0 && setgid(other) == 0 && setuid(other) == 0)
        said = check_outputs({{"--csv", path("T/roots.csv")}}) == std::vector<std::string>{expected};
    } catch (...) {
    }
    _exit(said ? 0 : 1);
  }
  int exit_status = 0;
  waitpid(child, &exit_status, 0);
  EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << "as nobody, no note: " << expected;
}

// TMPDIR names this directory while the object lives.
class TmpdirSetTo {
 public:
  explicit TmpdirSetTo(const fs::path& dir) : had_(std::getenv("TMPDIR") != nullptr) {
    if (had_) before_ = std::getenv("TMPDIR");
    setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TmpdirSetTo() { had_ ? setenv("TMPDIR", before_.c_str(), 1) : unsetenv("TMPDIR"); }
  TmpdirSetTo(const TmpdirSetTo&) = delete;
  TmpdirSetTo& operator=(const TmpdirSetTo&) = delete;

 private:
  bool had_;
  std::string before_;
};

// The file is made beside the one it replaces, whatever TMPDIR says: renamed from another
// filesystem it could not take its place, and in a directory that is missing it could not
// be made at all.
TEST(WriteWhole, MakesItsFileBesideTheOneItReplacesWhateverTmpdirSays) {
  TempDir dir;
  std::vector<fs::path> tmpdirs = {dir.path() / "missing"};
  std::optional<TempDir> other;  // on another filesystem, where /dev/shm is one
  struct stat here {}, shm {};
  if (stat(dir.path().c_str(), &here) == 0 && stat("/dev/shm", &shm) == 0 && here.st_dev != shm.st_dev &&
      access("/dev/shm", W_OK) == 0) {
    TmpdirSetTo set("/dev/shm");
    other.emplace();
    tmpdirs.push_back(other->path());
  }
  for (const fs::path& tmpdir : tmpdirs) {
    SCOPED_TRACE(tmpdir);
    std::string failure;
    try {
      TmpdirSetTo set(tmpdir);
      write_whole(dir.path() / "out.json", "whole\n");
    } catch (const std::runtime_error& error) {
      failure = error.what();
    }
    EXPECT_EQ(failure, "");
    EXPECT_EQ(contents(dir.path() / "out.json"), "whole\n");
    if (fs::exists(tmpdir)) {
      EXPECT_TRUE(fs::is_empty(tmpdir));
    }
  }
}

// A directory that may be read but not written is refused before anything runs. Root may
// write in any directory, so the check is made by another user where the tests run as root.
TEST(CheckOutputs, RefusesADirectoryThatMayBeReadButNotWritten) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  fs::path readonly = dir.path() / "readonly";
  fs::create_directory(readonly);
  fs::permissions(readonly, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  int said[2];
  ASSERT_EQ(pipe(said), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(said[0]);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    std::string message = "accepted";
    try {
      check_outputs({{"--json", readonly / "c.json"}});
    } catch (const std::runtime_error& error) {
      message = error.what();
    }
    ssize_t written = write(said[1], message.data(), message.size());
    _exit(written == static_cast<ssize_t>(message.size()) ? 0 : 1);
  }
  close(said[1]);
  std::string message;
  char buffer[512];
  for (ssize_t got; (got = read(said[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<std::size_t>(got));
  close(said[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(message, "--json " + (readonly / "c.json").string() + ": cannot create files in " + readonly.string() +
                         ": " + std::strerror(EACCES));
  fs::permissions(readonly, fs::perms::owner_all);
}

}  // namespace
