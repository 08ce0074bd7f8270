// What the program does when the directory, the allocator, standard output or a signal
// lets it down, or someone tampers with its scratch file, each as a real scenario.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <set>

#include "catalogue.h"
#include "observed.h"
#include "process.h"
#include "programs.h"
#include "report.h"

namespace fs = std::filesystem;

namespace {

const std::string precious = "the user's own file\n";

// Options that record the run's observations in notes/observed.
run_options observed_in(const scratch_directory& notes) {
  run_options options;
  options.environment["OPCOST_OBSERVE_FILE"] = (notes.path() / "observed").string();
  return options;
}

// Runs a build's probe in dir as the unprivileged user, from a copy in notes that the
// user can reach, its observations recorded in notes/observed.
run_result run_probe_as_nobody(const program& p, const scratch_directory& dir,
                               const scratch_directory& notes, run_options options) {
  fs::permissions(notes.path(), fs::perms::all);
  fs::copy_file(p.probe, notes.path() / p.name);
  options.as_nobody = true;
  return run(notes.path() / p.name, dir.path(), options);
}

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
  run_result r = run(p.probe, dir.path(), observed_in(notes));
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  expect_untouched(GetParam(), dir.path(), elsewhere.path());

  auto after = observations_by_operation(notes.path() / "observed");
  ASSERT_EQ(after.size(), operation_texts().size());
  EXPECT_TRUE(std::regex_match(after["fputs(s, fp)"].fname, std::regex(R"(junk\.\w{6})")))
      << after["fputs(s, fp)"].fname;
  EXPECT_EQ(read_file(notes.path() / "observed.fputs").size(), 5u * 5 * p.nbase() / 100);
}

// An interrupt while the scratch file exists removes it; the program dies of the signal.
TEST_P(taken, an_interrupt_removes_only_the_scratch_file) {
  const program& p = program_of("flat");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    scratch_directory dir, elsewhere, notes;
    GetParam().make(dir.path(), elsewhere.path());
    run_options options = observed_in(notes);
    options.environment["OPCOST_OBSERVE_AT"] = "fgets(s, 9, fp)";
    options.environment["OPCOST_OBSERVE_RAISE"] = std::to_string(signal);
    run_result r = run(p.probe, dir.path(), options);
    EXPECT_EQ(r.signal, signal);
    expect_untouched(GetParam(), dir.path(), elsewhere.path());
    EXPECT_EQ(read_observations(notes.path() / "observed").back().text, "fgets(s, 9, fp)");
  }
}

INSTANTIATE_TEST_SUITE_P(at_junk, taken, testing::ValuesIn(taken_names),
                         [](const auto& info) { return std::string(info.param.what); });

// Every signal whose default action ends the process, bar SIGKILL and SIGSTOP, which
// cannot be caught.
const int ending_signals[] = {SIGHUP,  SIGINT,    SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                              SIGBUS,  SIGFPE,    SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                              SIGALRM, SIGTERM,   SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                              SIGPROF, SIGIO,     SIGPWR,    SIGSYS};

// What the program itself wrote to standard error: an emulator adds a line of its own when
// its program is killed by a signal.
std::string own_errors(const run_result& r) {
  if (!program::emulated) return r.err;
  return std::regex_replace(r.err, std::regex("qemu: uncaught target signal [^\n]*\n"), "");
}

// Each removes the scratch file first, then ends the run as it would have: the program is
// killed by that very signal, and says nothing. (An emulator maps its program's real-time
// signals onto others of the host's, or onto none.)
TEST(scratch, every_signal_that_ends_the_run_removes_the_file_first) {
  const program& p = program_of("flat");
  std::vector<int> signals(std::begin(ending_signals), std::end(ending_signals));
  if (!program::emulated) signals.insert(signals.end(), {SIGRTMIN, SIGRTMAX});
  for (int signal : signals) {
    SCOPED_TRACE(strsignal(signal));
    scratch_directory dir, notes;
    run_options options = observed_in(notes);
    options.environment["OPCOST_OBSERVE_AT"] = "fprintf(fp, sdn, i)";
    options.environment["OPCOST_OBSERVE_RAISE"] = std::to_string(signal);
    run_result r = run(p.probe, dir.path(), options);
    EXPECT_EQ(r.signal, signal);
    EXPECT_EQ(own_errors(r), "");
    EXPECT_TRUE(dir.entries().empty());
  }
}

// A signal set to be ignored before the run (as nohup sets SIGHUP) stays ignored: it
// changes nothing, and the run goes through it to the end.
TEST(scratch, a_signal_the_user_ignores_stays_ignored) {
  const program& p = program_of("flat");
  scratch_directory dir, notes;
  run_options options = observed_in(notes);
  options.ignored_signals = {SIGHUP};
  options.environment["OPCOST_OBSERVE_AT"] = "fgets(s, 9, fp)";
  options.environment["OPCOST_OBSERVE_RAISE"] = std::to_string(SIGHUP);
  options.environment["OPCOST_OBSERVE_RUN"] = "ls > \"" + (notes.path() / "listed").string() + "\"";
  run_result r = run(p.probe, dir.path(), options);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out_lines().size(), expected_skeleton(p).size());
  EXPECT_EQ(read_file(notes.path() / "listed"), "junk\n") << "just after the signal";
  EXPECT_TRUE(dir.entries().empty());
}

// A signal that arrives the very instant the file has been created, before the program
// has returned from the create, still finds it handled. strace delivers it on the create.
TEST(scratch, a_signal_at_the_instant_of_the_create_removes_the_file) {
  for (const program& p : programs()) {
    SCOPED_TRACE(p.id);
    scratch_directory dir;
    run_options options;
    options.arguments = {"-qq", "-o", "/dev/null", "-P", "junk", "-e", "trace=open,openat",
                         "-e", "inject=open,openat:signal=SIGTERM", p.shipped};
    run_result r = run("/usr/bin/strace", dir.path(), options);
    if (r.exit_status != -1 && r.err.find("Operation not permitted") != std::string::npos)
      GTEST_SKIP() << "strace cannot trace here: " << r.err;
    EXPECT_EQ(r.signal, SIGTERM) << r.err;
    EXPECT_TRUE(dir.entries().empty());
  }
}

// Standard output closed by its reader ends the run by SIGPIPE, as it would any program,
// with nothing on standard error and no scratch file left, whether the reader goes before
// the first line or within Input/Output (`opcost | head -n 34`). So that the run cannot
// outpace the reader, the program pauses after the 34th line.
TEST(scratch, a_reader_that_goes_ends_the_run_quietly_by_sigpipe) {
  const program& p = program_of("flat");
  for (int lines : {0, 34}) {
    SCOPED_TRACE(lines);
    scratch_directory dir, notes;
    run_options options = observed_in(notes);
    options.lines_read = lines;
    options.environment["OPCOST_OBSERVE_AT"] = "fgets(s, 9, fp)";
    options.environment["OPCOST_OBSERVE_RUN"] = "sleep 0.5";
    run_result r = run(p.probe, dir.path(), options);
    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(dir.entries().empty());
    std::vector<std::string> skeleton = expected_skeleton(p);
    ASSERT_EQ(r.out_lines().size(), static_cast<size_t>(lines));
    if (lines > 0) {
      EXPECT_EQ(r.out_lines().back().substr(0, 32), skeleton[lines - 1]);
    }
  }
}

// A file size limit below what "fputs(s, fp)" writes ends the run by SIGXFSZ, with the
// part-written file removed.
TEST(scratch, a_file_size_limit_ends_the_run_by_sigxfsz_and_removes_the_file) {
  const program& p = program_of("flat");
  scratch_directory dir;
  run_options options;
  options.file_size_limit = 100 * 1024;
  run_result r = run(p.shipped, dir.path(), options);
  EXPECT_EQ(r.signal, SIGXFSZ);
  EXPECT_TRUE(dir.entries().empty());
}

// What happens to the name "junk", or to the directory, while the file is in use, right
// after "fputs(s, fp)": someone puts a link to another file in its place, or that file
// itself, or removes the name or the whole directory. Every reopen still reaches the very
// file the program created, so the reads find what the writes wrote, the other file is
// neither read, truncated nor written, and only the program's own file is removed.
struct tampering {
  const char* what;
  const char* command;            // run in the program's directory; $OTHER is the other file
  std::vector<std::string> left;  // what the directory holds after the run
  friend void PrintTo(const tampering& t, std::ostream* out) { *out << t.what; }
};

const tampering tamperings[] = {
    {"symlink_to_another_file", "ln -s \"$OTHER\" planted && mv -f planted junk", {"junk"}},
    {"hard_link_to_another_file", "ln \"$OTHER\" planted && mv -f planted junk", {"junk"}},
    {"name_removed", "rm junk", {}},
    {"directory_removed", "rm -r \"$(pwd -P)\"", {}},
};

class tampered : public testing::TestWithParam<tampering> {};

TEST_P(tampered, reopens_reach_only_the_file_the_program_created) {
  const tampering& t = GetParam();
  for (const program& p : programs()) {
    SCOPED_TRACE(p.id);
    scratch_directory dir, elsewhere, notes;
    write_file(elsewhere.path() / "other", precious);
    run_options options = observed_in(notes);
    options.environment["OTHER"] = (elsewhere.path() / "other").string();
    options.environment["OPCOST_OBSERVE_AT"] = "fputs(s, fp)";
    options.environment["OPCOST_OBSERVE_RUN"] = t.command;
    run_result r = run(p.probe, dir.path(), options);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");

    EXPECT_EQ(read_file(elsewhere.path() / "other"), precious);
    if (fs::exists(dir.path())) {
      EXPECT_EQ(dir.entries(), t.left);
    }
    if (!t.left.empty()) {
      EXPECT_EQ(read_file(dir.path() / "junk"), precious);
    }

    const int n_io = p.nbase() / 100;
    auto after = observations_by_operation(notes.path() / "observed");
    for (const char* text : {"fgets(s, 9, fp)", "fprintf(fp, sdn, i)", "fscanf(fp, sd, &i1)"})
      EXPECT_EQ(after[text].stream, "good") << text;
    EXPECT_EQ(after["fgets(s, 9, fp)"].s, "1234\n");
    EXPECT_EQ(after["fscanf(fp, sd, &i1)"].i1, n_io - 1);
    std::string numbers;
    for (int k = 0; k < n_io; ++k) numbers += std::to_string(k) + "\n";
    EXPECT_EQ(read_file(notes.path() / "observed.fprintf"), numbers + numbers + numbers + numbers + numbers);
  }
}

INSTANTIATE_TEST_SUITE_P(during_input_output, tampered, testing::ValuesIn(tamperings),
                         [](const auto& info) { return std::string(info.param.what); });

// A umask that shuts everyone out gives the created file mode 000: reopening it by name
// would fail, but the program's own descriptor still reaches it.
TEST(scratch, a_umask_that_shuts_everyone_out_still_reads_back_what_was_written) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as an unprivileged user";
  for (const program& p : programs()) {
    SCOPED_TRACE(p.id);
    scratch_directory dir, notes;
    fs::permissions(dir.path(), fs::perms::all);
    write_file(notes.path() / "observed", "");  // which the umask would leave unwritable
    fs::permissions(notes.path() / "observed", fs::perms::all);
    run_options options = observed_in(notes);
    options.umask = 0777;
    run_result r = run_probe_as_nobody(p, dir, notes, options);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(dir.entries().empty());
    auto after = observations_by_operation(notes.path() / "observed");
    ASSERT_EQ(after.size(), operation_texts().size());
    EXPECT_EQ(after["fgets(s, 9, fp)"].stream, "good");
    EXPECT_EQ(after["fscanf(fp, sd, &i1)"].i1, p.nbase() / 100 - 1);
  }
}

// In a directory it cannot write, the run goes on: the four Input/Output lines time calls
// that fail at once and change nothing, and one line on standard error says so.
TEST(scratch, an_unwritable_directory_gives_failing_calls_and_a_complete_report) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as an unprivileged user";
  for (const program& p : programs()) {
    SCOPED_TRACE(p.id);
    scratch_directory dir, notes;
    run_result r = run_probe_as_nobody(p, dir, notes, observed_in(notes));
    EXPECT_EQ(r.exit_status, 0);
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find("Input/Output figures time calls that fail"), std::string::npos) << r.err;
    EXPECT_EQ(r.out_lines().size(), expected_skeleton(p).size());
    EXPECT_TRUE(dir.entries().empty());

    // The writes failed and wrote nothing anywhere; the reads failed and found nothing.
    auto after = observations_by_operation(notes.path() / "observed");
    for (const char* text : {"fputs(s, fp)", "fgets(s, 9, fp)", "fprintf(fp, sdn, i)", "fscanf(fp, sd, &i1)"})
      EXPECT_EQ(after[text].stream, "error") << text;
    EXPECT_FALSE(fs::exists(notes.path() / "observed.fputs"));
    EXPECT_FALSE(fs::exists(notes.path() / "observed.fprintf"));
    EXPECT_EQ(after["fgets(s, 9, fp)"].s, "1234\n");
    EXPECT_EQ(after["fscanf(fp, sd, &i1)"].i1, 15);  // as "i1 = sum3(i2, i3, i4)" left it
    EXPECT_EQ(after["sprintf(s, sd, i)"].s, std::to_string(p.nbase() / 100 - 1));
  }
}

// Where no stream on the scratch file can be had (here no descriptor is left for one),
// each of the four operations times the failing stream, with one line on standard error.
TEST(scratch, a_stream_that_cannot_be_had_is_reported_and_replaced_by_a_failing_one) {
  for (const program& p : programs()) {
    SCOPED_TRACE(p.id);
    scratch_directory dir;
    run_options options;
    options.open_files_limit = 4;  // standard input, output and error, and the created file
    run_result r = run(p.shipped, dir.path(), options);
    EXPECT_EQ(r.exit_status, 0);
    const std::string line =
        "opcost: cannot open a stream on the scratch file (Too many open files); "
        "the next Input/Output figure times calls that fail at once";
    EXPECT_EQ(r.err_lines(), std::vector<std::string>(4, line));
    EXPECT_EQ(r.out_lines().size(), expected_skeleton(p).size());
    EXPECT_TRUE(dir.entries().empty());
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
      options.environment["LD_PRELOAD"] = p.refuse_malloc;
      options.environment["OPCOST_REFUSE_SIZE"] = std::to_string(refused.size);
      options.environment["OPCOST_REFUSE_AFTER"] = std::to_string(refused.granted_before);
      run_result r = run(p.shipped, dir.path(), options);
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(r.err, refused.message + "\n");
      EXPECT_TRUE(r.out.ends_with(refused.last_output)) << r.out.substr(r.out.size() - 80);
    }
  }
}

// Memory that runs out for good at any point up to "Malloc" ends the run with status 1
// and one out-of-memory line, never a crash, and leaves no scratch file; when it runs out
// within Input/Output, even the failing stream that would stand in cannot be had. (The
// ns programs make the same allocations as their builds' own.)
TEST(allocation, that_runs_out_at_any_point_ends_the_run_cleanly) {
  for (const program& p : programs()) {
    if (p.nanos) continue;
    SCOPED_TRACE(p.id);
    const std::regex out_of_memory("opcost: out of memory: cannot allocate ([^(]*[^ (])( \\(\\d+ bytes\\))?\n");
    std::set<std::string> named;
    for (int granted = 0; granted < 100 && !named.count("a list record"); ++granted) {
      SCOPED_TRACE(granted);
      scratch_directory dir;
      run_options options;
      options.environment["LD_PRELOAD"] = p.refuse_malloc;
      options.environment["OPCOST_REFUSE_AFTER"] = std::to_string(granted);
      options.environment["OPCOST_REFUSE_ALL"] = "1";
      run_result r = run(p.shipped, dir.path(), options);
      EXPECT_EQ(r.exit_status, 1) << "signal " << r.signal;
      std::smatch what;
      EXPECT_TRUE(std::regex_match(r.err, what, out_of_memory)) << r.err;
      named.insert(what[1]);
      EXPECT_TRUE(dir.entries().empty());
    }
    EXPECT_TRUE(named.count("a stream for the scratch file"));
    EXPECT_TRUE(named.count("a list record"));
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

}  // namespace
