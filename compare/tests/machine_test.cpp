// What the machine and the builds say before a run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include "comparisons.h"
#include "machine.h"
#include "runner.h"

using namespace opcost_compare;

TEST(Spoilers, NameTheBuildsThatAreNotWhatTheySeem) {
  TempDir dir;
  // The temporary stream closes at the end of its statement, so the content is on disk before the
  // path is returned.
  auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir.path() / name) << content;
    return (dir.path() / name).string();
  };
  // The copies are taken before plain is changed below, so each needs its own name and executable.
  Build plain = build_of("plain", {captured("flat-ns")}), debug = plain, sanitized = plain, saved = plain;
  plain.executable = write("plain", "no runtime here");
  // Begins with -g as a debug flag does, yet must bring no warning.
  plain.flags = "-O2 -gno-column-info";
  debug.name = "debug";
  debug.executable = plain.executable;
  debug.flags = "-O0 -g -m32";
  sanitized.name = "sanitized";
  // The length is given because a plain literal would end at its leading NUL: 27 characters of the
  // symbol and a NUL on either side make 29.
  sanitized.executable = write("sanitized", std::string("\0__ubsan_handle_add_overflow\0", 29));
  saved.name = "saved";
  // The same file as the sanitized build's, so only saved_from keeps it from being warned of.
  saved.executable = sanitized.executable;
  saved.saved_from = "old.json";  // not run now: nothing to warn of
  std::vector<std::string> lines = spoilers({plain, debug, sanitized, saved}, std::nullopt);
  auto about = [&](const std::string& name) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(name + " (", 0) == 0; });
  };
  EXPECT_EQ(about("plain"), 0);
  EXPECT_EQ(about("saved"), 0);
  EXPECT_EQ(about("debug"), 1);
  EXPECT_EQ(about("sanitized"), 1);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line == "debug (" + debug.executable + ") is built in a debug configuration (-g)";
  }));
}
