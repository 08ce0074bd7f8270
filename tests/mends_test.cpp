// What the program does when the directory, the allocator or standard output lets it
// down, each as a real scenario.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <regex>

#include "observed.h"
#include "process.h"
#include "programs.h"
#include "report.h"

namespace fs = std::filesystem;

namespace {

const std::string precious = "the user's own file\n";

// What stands at "junk" before the run.
struct taken_name {
  const char* what;
  void (*make)(const fs::path& dir, const fs::path& elsewhere);
  friend void PrintTo(const taken_name& t, std::ostream* out) { *out << t.what; }
};

const taken_name taken_names[] = {
    {"file", [](const fs::path& dir, const fs::path&) { write_file(dir / "junk", precious); }},
    {"symlink", [](const fs::path& dir, const fs::path& elsewhere) {
       write_file(elsewhere / "target", precious);
       fs::create_symlink(elsewhere / "target", dir / "junk");
     }},
    {"dangling_symlink", [](const fs::path& dir, const fs::path& elsewhere) {
       fs::create_symlink(elsewhere / "absent", dir / "junk");
     }},
    {"directory", [](const fs::path& dir, const fs::path&) { fs::create_directory(dir / "junk"); }},
};

// Checks that what stood at "junk" is exactly as it was, and nothing else is left.
void expect_untouched(const taken_name& taken, const fs::path& dir, const fs::path& elsewhere) {
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"junk"});
  std::string what = taken.what;
  if (what == "file") {
    EXPECT_EQ(read_file(dir / "junk"), precious);
  } else if (what == "symlink") {
    EXPECT_EQ(fs::read_symlink(dir / "junk"), elsewhere / "target");
    EXPECT_EQ(read_file(elsewhere / "target"), precious);
  } else if (what == "dangling_symlink") {
    EXPECT_FALSE(fs::exists(elsewhere / "absent"));
  } else {
    EXPECT_TRUE(fs::is_empty(dir / "junk"));
  }
}

class taken : public testing::TestWithParam<taken_name> {};

TEST_P(taken, junk_is_left_alone_and_a_unique_name_is_used) {
  const program& p = program_of("flat");
  scratch_directory dir, elsewhere, notes;
  GetParam().make(dir.path(), elsewhere.path());
  run_options options;
  options.environment["OPCOST_OBSERVE_FILE"] = (notes.path() / "observed").string();
  run_result r = run(p.probe, dir.path(), options);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  expect_untouched(GetParam(), dir.path(), elsewhere.path());

  std::vector<observation> observed = read_observations(notes.path() / "observed");
  ASSERT_EQ(observed.size(), 45u);
  EXPECT_TRUE(std::regex_match(observed[24].fname, std::regex(R"(junk\.\w{6})")))
      << observed[24].text << " used " << observed[24].fname;
  EXPECT_EQ(read_file(notes.path() / "observed.fputs").size(), 5u * 5 * p.nbase() / 100);
}

// An interrupt while the scratch file exists removes it; the program dies of the signal.
TEST_P(taken, an_interrupt_removes_only_the_scratch_file) {
  const program& p = program_of("flat");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    scratch_directory dir, elsewhere, notes;
    GetParam().make(dir.path(), elsewhere.path());
    run_options options;
    options.environment["OPCOST_OBSERVE_FILE"] = (notes.path() / "observed").string();
    options.environment["OPCOST_OBSERVE_RAISE"] = std::to_string(signal) + ":fgets(s, 9, fp)";
    run_result r = run(p.probe, dir.path(), options);
    EXPECT_EQ(r.signal, signal);
    expect_untouched(GetParam(), dir.path(), elsewhere.path());
    EXPECT_EQ(read_observations(notes.path() / "observed").back().text, "fgets(s, 9, fp)");
  }
}

INSTANTIATE_TEST_SUITE_P(at_junk, taken, testing::ValuesIn(taken_names),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(scratch, an_interrupt_in_an_empty_directory_leaves_it_empty) {
  const program& p = program_of("flat");
  scratch_directory dir, notes;
  run_options options;
  options.environment["OPCOST_OBSERVE_FILE"] = (notes.path() / "observed").string();
  options.environment["OPCOST_OBSERVE_RAISE"] = std::to_string(SIGTERM) + ":fprintf(fp, sdn, i)";
  run_result r = run(p.probe, dir.path(), options);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_TRUE(dir.entries().empty());
}

// In a directory it cannot write, the run goes on: the four Input/Output lines time calls
// that fail at once and change nothing, and one line on standard error says so.
TEST(scratch, an_unwritable_directory_gives_failing_calls_and_a_complete_report) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as an unprivileged user";
  for (const program& p : programs()) {
    SCOPED_TRACE(p.id);
    scratch_directory dir, notes;
    fs::permissions(notes.path(), fs::perms::all);
    fs::copy_file(p.probe, notes.path() / p.name);
    run_options options;
    options.as_nobody = true;
    options.environment["OPCOST_OBSERVE_FILE"] = (notes.path() / "observed").string();
    run_result r = run(notes.path() / p.name, dir.path(), options);
    EXPECT_EQ(r.exit_status, 0);
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find("Input/Output figures time calls that fail"), std::string::npos) << r.err;
    EXPECT_EQ(r.out_lines().size(), expected_skeleton(p).size());
    EXPECT_TRUE(dir.entries().empty());

    std::map<std::string, observation> after;
    for (const auto& o : read_observations(notes.path() / "observed")) after[o.text] = o;
    EXPECT_EQ(after["fgets(s, 9, fp)"].s, "1234\n");
    EXPECT_EQ(after["fscanf(fp, sd, &i1)"].i1, 15);  // as "i1 = sum3(i2, i3, i4)" left it
    EXPECT_EQ(after["sprintf(s, sd, i)"].s, std::to_string(p.nbase() / 100 - 1));
  }
}

// A refused allocation names what could not be had and ends the run with status 1.
TEST(allocation, that_fails_is_reported_and_ends_the_run) {
  for (const program& p : programs()) {
    SCOPED_TRACE(p.id);
    struct refusal {
      int size;
      int granted_before;
      std::string message;
      std::string last_output;
    };
    const int n_malloc = p.nbase() / 100;
    const refusal refusals[] = {
        {p.vector_bytes(), 0,
         "opcost: out of memory: cannot allocate the vector v (" + std::to_string(p.vector_bytes()) +
             " bytes)",
         "Integer Vector Operations (n=" + std::to_string(p.nbase()) + ")\n"},
        {p.node_bytes(), (p.node_bytes() == 8 ? 5 * n_malloc : 0) + 100,
         "opcost: out of memory: cannot allocate a list record (" + std::to_string(p.node_bytes()) +
             " bytes)",
         "  push(i)" + std::string(30 - 7, ' ')},
    };
    for (const auto& refused : refusals) {
      scratch_directory dir;
      run_options options;
      options.environment["LD_PRELOAD"] = REFUSE_MALLOC;
      options.environment["OPCOST_REFUSE_SIZE"] = std::to_string(refused.size);
      options.environment["OPCOST_REFUSE_AFTER"] = std::to_string(refused.granted_before);
      run_result r = run(p.shipped, dir.path(), options);
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(r.err, refused.message + "\n");
      EXPECT_TRUE(r.out.ends_with(refused.last_output)) << r.out.substr(r.out.size() - 80);
    }
  }
}

TEST(output, a_write_error_is_reported_with_status_1) {
  for (const program& p : programs()) {
    SCOPED_TRACE(p.id);
    scratch_directory dir;
    run_options options;
    options.stdout_to = run_options::output::dev_full;
    run_result r = run(p.shipped, dir.path(), options);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "opcost: the report could not be written to standard output\n");
    EXPECT_TRUE(dir.entries().empty());
  }
}

TEST(output, a_closed_pipe_ends_the_run_by_sigpipe) {
  const program& p = program_of("flat");
  scratch_directory dir;
  run_options options;
  options.stdout_to = run_options::output::closed;
  run_result r = run(p.shipped, dir.path(), options);
  EXPECT_EQ(r.signal, SIGPIPE);
  EXPECT_EQ(r.err, "");
}

}  // namespace
