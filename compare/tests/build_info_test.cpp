// What the executables carry of their build, read back from the files themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include "build_info.h"
#include "compare_builds.h"
#include "programs.h"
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
  // Every program: a build's own, and its ns program ("flat-ns"), which is that build; each
  // says what its row of the builds table made it.
  for (const KnownBuild& known : known_programs) {
    SCOPED_TRACE(known.name);
    auto row = std::find_if(programs().begin(), programs().end(), [&](const program& p) { return p.id == known.name; });
    ASSERT_NE(row, programs().end());
    std::optional<BuildInfo> info = read_build_info(tree_program(known));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->program, tree_program(known).filename().string());
    EXPECT_EQ(info->build, row->build);
    EXPECT_EQ(info->version, own_version());
    EXPECT_EQ(info->commit, own_commit());
    EXPECT_NE(info->compiler.find(" ("), std::string::npos) << info->compiler;
    EXPECT_NE(info->flags.find("-std=c++20"), std::string::npos) << info->flags;
    // What sets each build apart in its flags; a native build has no word-size flag.
    std::vector<std::string> distinct = {row->optimised ? "-O2" : "-O0", "-DOPCOST_INT_BITS=" + std::to_string(row->bits),
                                         std::string("-DOPCOST_OPTIMISED=") + (row->optimised ? "1" : "0")};
    if (row->target == "i686") distinct.push_back("-m32");
    for (const std::string& flag : distinct)
      EXPECT_NE((" " + info->flags + " ").find(" " + flag + " "), std::string::npos) << flag << " in " << info->flags;
    EXPECT_EQ(info->name, known.name);
    EXPECT_EQ(info->target, row->target);
    if (info->target != "i686") {
      EXPECT_EQ((" " + info->flags + " ").find(" -m32 "), std::string::npos) << info->flags;
    }
    EXPECT_EQ(info->variant, info->name == row->build ? "own" : "ns");
    // What each program records of its clock, its trial fields and its nbase.
    EXPECT_EQ(info->ticks_per_second, row->ticks_per_second);
    EXPECT_EQ(info->clock_step_ns, row->clock_step_ns);
    EXPECT_EQ(info->trial_fields, row->fields_after ? "after" : "each");
    EXPECT_EQ(info->nbase, row->nbase());
    // A category's n is written as the flat builds count it: their nbase.
    auto flat = std::find_if(programs().begin(), programs().end(), [](const program& p) { return p.bits == 32; });
    EXPECT_EQ(info->flat_nbase, flat->nbase());
    EXPECT_EQ(info->int_bits, row->bits);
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
  EXPECT_FALSE(info->ticks_per_second || info->clock_step_ns || info->nbase || info->flat_nbase || info->int_bits);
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
