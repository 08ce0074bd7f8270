// Output files written whole: what is left in the directory, and what the file is like.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
