// Output files written whole: what is left in the directory, and what the file is like.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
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

}  // namespace
