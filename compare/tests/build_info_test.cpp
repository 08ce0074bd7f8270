// What the executables carry of their build, read back from the files themselves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "build_info.h"
#include "compare_builds.h"
#include "runner.h"
#include "test_data.h"

using namespace opcost_compare;
namespace fs = std::filesystem;

// This test program carries a section of its own, so that the native word size is read
// too where the builds are 32-bit programs. Lines without "=" are ignored.
[[gnu::used, gnu::section(".opcost.build")]] static const char own_build_info[] =
    "program=the test\nbuild=native\nnot a field\nflags=-a -b=c\n";

TEST(BuildInfo, EachBuildOfThisTreeSaysWhatItIs) {
  if (known_builds.empty()) GTEST_SKIP() << "no build of opcost is configured";
  // What sets each build apart in its flags.
  const std::map<std::string, std::vector<std::string>> distinct = {
      {"flat", {"-O0", "-DOPCOST_INT_BITS=32", "-DOPCOST_OPTIMISED=0", "-m32"}},
      {"optimised", {"-O2", "-DOPCOST_INT_BITS=32", "-DOPCOST_OPTIMISED=1", "-m32"}},
      {"16bit", {"-O0", "-DOPCOST_INT_BITS=16", "-DOPCOST_OPTIMISED=0", "-m32"}},
      {"flat-x86-64", {"-O0", "-DOPCOST_INT_BITS=32", "-DOPCOST_OPTIMISED=0"}},
      {"optimised-x86-64", {"-O2", "-DOPCOST_INT_BITS=32", "-DOPCOST_OPTIMISED=1"}},
      {"flat-aarch64", {"-O0", "-DOPCOST_INT_BITS=32", "-DOPCOST_OPTIMISED=0"}},
      {"optimised-aarch64", {"-O2", "-DOPCOST_INT_BITS=32", "-DOPCOST_OPTIMISED=1"}},
      {"16bit-aarch64", {"-O0", "-DOPCOST_INT_BITS=16", "-DOPCOST_OPTIMISED=0"}}};
  // The processor each is built for; a native build has no word-size flag.
  const std::map<std::string, std::string> targets = {
      {"flat", "i686"}, {"optimised", "i686"}, {"16bit", "i686"},
      {"flat-x86-64", "x86-64"}, {"optimised-x86-64", "x86-64"},
      {"flat-aarch64", "aarch64"}, {"optimised-aarch64", "aarch64"}, {"16bit-aarch64", "aarch64"}};
  // What each program records of its clock, its trial fields and its nbase.
  struct facts {
    long ticks_per_second, clock_step_ns;
    std::string trial_fields;
    long nbase;
  };
  const facts own = {1000000, 1000, "each", 1000000}, ns = {1000000, 1000, "after", 1000000};
  const std::map<std::string, facts> recorded = {
      {"flat", own},    {"optimised", own},    {"16bit", {1000, 10000000, "each", 16960}},
      {"flat-ns", ns},  {"optimised-ns", ns},  {"16bit-ns", {1000000, 1000, "after", 32767}},
      {"flat-x86-64", own}, {"optimised-x86-64", own}, {"flat-x86-64-ns", ns}, {"optimised-x86-64-ns", ns},
      {"flat-aarch64", own}, {"optimised-aarch64", own}, {"16bit-aarch64", {1000, 10000000, "each", 16960}},
      {"flat-aarch64-ns", ns}, {"optimised-aarch64-ns", ns}, {"16bit-aarch64-ns", {1000000, 1000, "after", 32767}}};
  // Every program: a build's own, and its ns program ("flat-ns"), which is that build.
  for (const KnownBuild& known : known_programs) {
    SCOPED_TRACE(known.name);
    std::string build = known.name;
    if (build.ends_with("-ns")) build.erase(build.size() - 3);
    std::optional<BuildInfo> info = read_build_info(tree_program(known));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->program, tree_program(known).filename().string());
    EXPECT_EQ(info->build, build);
    EXPECT_EQ(info->version, own_version());
    EXPECT_EQ(info->commit, own_commit());
    EXPECT_NE(info->compiler.find(" ("), std::string::npos) << info->compiler;
    EXPECT_NE(info->flags.find("-std=c++20"), std::string::npos) << info->flags;
    for (const std::string& flag : distinct.at(build))
      EXPECT_NE((" " + info->flags + " ").find(" " + flag + " "), std::string::npos) << flag << " in " << info->flags;
    EXPECT_EQ(info->name, known.name);
    EXPECT_EQ(info->target, targets.at(build));
    if (info->target != "i686") {
      EXPECT_EQ((" " + info->flags + " ").find(" -m32 "), std::string::npos) << info->flags;
    }
    EXPECT_EQ(info->variant, info->name == build ? "own" : "ns");
    const facts& expected = recorded.at(known.name);
    EXPECT_EQ(info->ticks_per_second, expected.ticks_per_second);
    EXPECT_EQ(info->clock_step_ns, expected.clock_step_ns);
    EXPECT_EQ(info->trial_fields, expected.trial_fields);
    EXPECT_EQ(info->nbase, expected.nbase);
    for (const char* flag : {"-Wl,-z,now", "-Wl,-z,relro"})
      EXPECT_NE(info->link_flags.find(flag), std::string::npos) << flag << " in " << info->link_flags;
  }
}

TEST(BuildInfo, ReadsANativeExecutable) {
  std::optional<BuildInfo> info = read_build_info("/proc/self/exe");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->program, "the test");
  EXPECT_EQ(info->build, "native");
  EXPECT_EQ(info->flags, "-a -b=c");
  EXPECT_EQ(info->version, "");
  // Older executables record none of the later fields.
  EXPECT_EQ(info->name, "");
  EXPECT_EQ(info->trial_fields, "");
  EXPECT_FALSE(info->ticks_per_second || info->clock_step_ns || info->nbase);
}

TEST(BuildInfo, FilesWithoutTheSectionSayNothing) {
  TempDir dir;
  std::ofstream(dir.path() / "script") << "#!/bin/sh\necho hello\n";
  std::ofstream(dir.path() / "empty");
  std::string elf_start;
  if (!known_builds.empty()) {
    std::ifstream whole(tree_program(known_builds[0]), std::ios::binary);
    elf_start.resize(200);
    whole.read(elf_start.data(), static_cast<std::streamsize>(elf_start.size()));
  }
  std::ofstream(dir.path() / "truncated", std::ios::binary) << elf_start;
  for (const fs::path& file : {dir.path() / "script", dir.path() / "empty", dir.path() / "truncated",
                               dir.path() / "missing", fs::path("/bin/true")}) {
    EXPECT_FALSE(read_build_info(file).has_value()) << file;
  }
}

// The companion, like every executable of the project, binds its symbols as it is loaded
// and keeps its relocated data read-only: it and these tests, linked the same way.
TEST(Linking, TheCompanionAndItsTestsBindAtLoad) {
  TempDir dir;
  for (const fs::path& executable : {fs::path(OPCOST_COMPARE_PROGRAM), fs::read_symlink("/proc/self/exe")}) {
    SCOPED_TRACE(executable);
    Outcome readelf = run_program({"/usr/bin/readelf", "--dynamic", "--segments", "--wide", executable}, dir.path(), 60);
    ASSERT_TRUE(readelf.ok()) << readelf.err;
    EXPECT_TRUE(std::regex_search(readelf.out, std::regex(R"(\(FLAGS\)\s+.*\bBIND_NOW\b)"))) << readelf.out;
    EXPECT_NE(readelf.out.find("GNU_RELRO"), std::string::npos) << readelf.out;
  }
}
