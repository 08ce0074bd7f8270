// llvm-mca's predictions: the model chosen for the processor, every loop of every program
// read whole by llvm-mca, and the way to get it said where it is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "comparison.h"
#include "elf_image.h"
#include "explain.h"
#include "loops.h"
#include "mca.h"
#include "processor.h"
#include "test_data.h"

using namespace opcost_compare;

namespace {

// Asks a shell to look llvm-mca up on the PATH this process has now; a status of 0 means it was
// found. Tests that need real predictions skip where it is not.
bool mca_present() { return std::system("command -v llvm-mca > /dev/null 2>&1") == 0; }

TEST(mca, chooses_the_nearest_model_it_has_of_an_amd_processor_by_its_family) {
  const std::vector<std::string> llvm14 = {"x86-64", "znver1", "znver2", "znver3"};
  const std::vector<std::string> newer = {"x86-64", "znver1", "znver2", "znver3", "znver4", "znver5"};
  struct expected {
    const char* vendor;
    int family, model;
    const std::vector<std::string>* known;
    const char* chosen;
  };
  const expected table[] = {
      {"AuthenticAMD", 0x17, 0x01, &llvm14, "znver1"}, {"AuthenticAMD", 0x17, 0x31, &llvm14, "znver2"},
      {"AuthenticAMD", 0x19, 0x21, &llvm14, "znver3"}, {"AuthenticAMD", 0x19, 0x11, &llvm14, "znver3"},
      {"AuthenticAMD", 0x19, 0x11, &newer, "znver4"},  {"AuthenticAMD", 0x1a, 0x02, &llvm14, "znver3"},
      {"AuthenticAMD", 0x1a, 0x02, &newer, "znver5"},  {"GenuineIntel", 0x06, 0x8f, &newer, ""},
      {"AuthenticAMD", 0x15, 0x02, &newer, ""},
  };
  const machine_code::processor_code& x86 = *machine_code::processor_named("x86-64").code;
  for (const auto& e : table)
    EXPECT_EQ(x86.mca_model({e.vendor, std::to_string(e.family), std::to_string(e.model)}, *e.known), e.chosen)
        << std::hex << e.family << "/" << e.model;
}

// An Arm core with a model of its own in llvm-mca takes it; one whose own model has only
// Cortex-A57's figures (Neoverse N1, Cortex-A76) takes Cortex-A57's, and says so; others
// none, for the row's fallback.
TEST(mca, chooses_an_aarch64_processors_model_by_its_implementer_and_part) {
  const std::vector<std::string> llvm14 = {"generic", "cortex-a53", "cortex-a57", "neoverse-n1", "cortex-a76"};
  const std::vector<std::string> without_a57 = {"generic", "cortex-a53"};
  struct expected {
    const char *implementer, *part;
    const std::vector<std::string>* known;
    const char* chosen;
    bool a57_figures;
  };
  const expected table[] = {
      {"0x41", "0xd03", &llvm14, "cortex-a53", false}, {"0x41", "0xd0c", &llvm14, "cortex-a57", true},
      {"0x41", "0xd0b", &llvm14, "cortex-a57", true},  {"0x41", "0xd0c", &without_a57, "", true},
      {"0x41", "0xfff", &llvm14, "", false},           {"0xc0", "0xac3", &llvm14, "", false},
  };
  const machine_code::processor_code& aarch64 = *machine_code::processor_named("aarch64").code;
  for (const auto& e : table) {
    SCOPED_TRACE(std::string(e.implementer) + "/" + e.part);
    EXPECT_EQ(aarch64.mca_model({e.implementer, e.part}, *e.known), e.chosen);
    std::string words = aarch64.model_words({e.implementer, e.part});
    EXPECT_NE(words.find(std::string("part ") + e.part), std::string::npos) << words;
    EXPECT_EQ(words.find("Cortex-A57's figures") != std::string::npos, e.a57_figures) << words;
  }
}

// The text given to llvm-mca is all of each loop, which it must read whole: a line it
// drops would leave a prediction of less than the loop.
TEST(mca, reads_every_loop_of_every_program_whole) {
  if (!mca_present()) GTEST_SKIP() << "llvm-mca is not installed";
  for (const KnownBuild& known : known_programs) {
    SCOPED_TRACE(known.name);
    machine_code::elf_image program(tree_program(known));
    auto loops = machine_code::read_loops(program);
    std::optional<Prediction> predicted = predict(loops, program.cpu(), "");
    ASSERT_TRUE(predicted);
    EXPECT_EQ(predicted->note.find("did not read"), std::string::npos) << predicted->note;
    EXPECT_NE(predicted->note.find("model"), std::string::npos) << predicted->note;
    // The predicted cycles run parallel to the loops, one optional figure at the same index. The
    // ASSERT comes before the dereference and ends the whole test, later programs included, on the
    // first loop without a figure.
    for (std::size_t k = 0; k < loops.size(); ++k) {
      ASSERT_TRUE(predicted->cycles[k]) << loops[k].where.text << mca_text(loops[k]);
      EXPECT_GT(*predicted->cycles[k], 0) << loops[k].where.text;
    }
  }
}

// A loop that llvm-mca reads only in part, a line of it dropped, has no prediction, which
// would be of less than the loop, and the note says so; the loops read whole have theirs.
TEST(mca, a_loop_read_only_in_part_has_no_prediction_and_the_note_says_so) {
  if (!mca_present()) GTEST_SKIP() << "llvm-mca is not installed";
  const KnownBuild& known = known_programs.front();
  machine_code::elf_image program(tree_program(known));
  auto loops = machine_code::read_loops(program);
  // A line of the last loop that llvm-mca cannot read.
  for (auto& i : loops.back().body)
    if (!i.is_padding() && !i.jump) {
      i.mnemonic = "frobnicate";
      break;
    }
  std::optional<Prediction> predicted = predict(loops, program.cpu(), "");
  ASSERT_TRUE(predicted);
  EXPECT_FALSE(predicted->cycles.back().has_value()) << *predicted->cycles.back();
  EXPECT_NE(predicted->note.find("; llvm-mca did not read 1 loop whole"), std::string::npos) << predicted->note;
  for (std::size_t k = 0; k + 1 < loops.size(); ++k) EXPECT_TRUE(predicted->cycles[k]) << loops[k].where.text;
}

// The figures are net of the empty loop, and so is llvm-mca's prediction beside them, with
// its prediction for the whole loop; the empty loop's own is of the whole loop alone.
TEST(mca, an_explanation_gives_the_prediction_net_of_the_empty_loops) {
  Comparison c;
  c.context = test_context(1, 0);
  Build build;
  build.name = "b";
  build.runs.resize(1);
  build.runs[0].report = catalogue_report(Unit::nanoseconds, 1000000);
  for (Result& result : build.runs[0].report.results) result.ns = 2.0;
  c.builds = {build};
  tabulate(c);
  BuildCode code;
  for (const Row& row : c.rows) {
    RowCode loop;
    loop.text = row.statement.text;
    loop.predicted_cycles = loop.text == "{}" ? 2.0 : 5.5;
    code.rows.push_back(loop);
  }
  c.builds[0].code = code;
  std::string empty = explained_block(c, 0, 0).head;
  std::string sum = explained_block(c, static_cast<std::size_t>(operation_of("i1 = i2 + i3")), 0).head;
  EXPECT_NE(sum.find("llvm-mca: 3.5 cycles net (5.5 for the whole loop)"), std::string::npos) << sum;
  EXPECT_NE(empty.find("llvm-mca: 2.0 cycles"), std::string::npos) << empty;
  EXPECT_EQ(empty.find("net"), std::string::npos) << empty;
}

// llvm-mca by default takes no load to wait for the store before it, and so misses the
// chain of a count kept in memory; told otherwise, it chains accesses that the processor
// keeps apart. A build's predictions take the one nearer its measured loops, and the
// note gives the empty loop's figures beside that.
TEST(mca, takes_a_load_after_a_store_as_the_builds_measured_loops_say) {
  if (!mca_present()) GTEST_SKIP() << "llvm-mca is not installed";
  const KnownBuild *short_build = known_program("16bit-ns"), *optimised = known_program("optimised-ns");
  if (short_build == nullptr || optimised == nullptr) GTEST_SKIP() << "no 16bit-ns or optimised-ns build";
  machine_code::elf_image short_program(tree_program(*short_build)), optimised_program(tree_program(*optimised));
  const auto short_loops = machine_code::read_loops(short_program), optimised_loops = machine_code::read_loops(optimised_program);
  auto every = [&](std::optional<double> empty, std::optional<double> others) {
    std::vector<std::optional<double>> measured(short_loops.size(), others);
    measured.front() = empty;
    return measured;
  };
  struct expected {
    const char* shown_on;
    const std::vector<machine_code::timed_loop>* loops;
    std::vector<std::optional<double>> measured;
    std::vector<const char*> words;
  };
  const expected table[] = {
      {"every loop far above either", &short_loops, every(1000.0, 1000.0),
       {"; loads waiting for the stores before them (-noalias=false), without which llvm-mca misses the chain of a "
        "count kept in memory: its empty loop ",
        " by default, 1000.0 measured; over the ", " of the build that call nothing, its predictions lie a median of ",
        " by default"}},
      // The empty loop alone, as the count's chain makes it, cannot choose for the rest.
      {"the empty loop far above, the others at nothing", &short_loops, every(1000.0, 0.0),
       {"; loads apart from the stores before them, as llvm-mca takes them by default, which misses the chain of a "
        "count kept in memory: its empty loop ",
        "with loads waiting for the stores before them (-noalias=false), 1000.0 measured; but over the ",
        " with loads waiting"}},
      {"every loop at nothing", &short_loops, every(0.0, 0.0),
       {"; loads apart from the stores before them, as llvm-mca takes them by default: its empty loop ",
        " 0.0 measured; over the "}},
      {"nothing measured", &short_loops, {},
       {"; loads apart from the stores before them, as llvm-mca takes them by default, with no measured empty loop to "
        "choose by"}},
      {"a count in a register", &optimised_loops, every(1000.0, 1000.0),
       {"; loads apart from the stores before them, as llvm-mca takes them by default, the empty loop's count being in "
        "a register"}},
  };
  std::vector<double> short_empty;  // the 16-bit empty loop's prediction, each way
  for (const expected& e : table) {
    SCOPED_TRACE(e.shown_on);
    std::optional<Prediction> predicted = predict(*e.loops, short_program.cpu(), "", e.measured);
    ASSERT_TRUE(predicted && predicted->cycles.front());
    for (const char* words : e.words) EXPECT_NE(predicted->note.find(words), std::string::npos) << predicted->note;
    if (e.loops == &short_loops && !e.measured.empty()) short_empty.push_back(*predicted->cycles.front());
  }
  // The chain through memory makes the 16-bit count's loop the longer.
  ASSERT_EQ(short_empty.size(), 3u);
  EXPECT_GT(short_empty[0], short_empty[1] + 1);

  // A comparison gives each loop's measured cycles, the row's and the empty loop's.
  Comparison c;
  c.context = test_context(3, 0);
  Build build;
  build.name = "16bit-ns";
  build.executable = tree_program(*short_build).string();
  build.runs.resize(3);
  for (opcost_compare::Run& run : build.runs) {
    run.report = todays_catalogue_costing(250.0);
    run.cycle_ns_before = run.cycle_ns_after = 0.25;
  }
  c.builds = {build};
  tabulate(c);
  EXPECT_EQ(read_code(c, "", true), std::vector<std::string>{});
  const std::string& note = c.builds[0].code->prediction;
  EXPECT_NE(note.find("(-noalias=false), without which"), std::string::npos) << note;
  EXPECT_NE(note.find(" by default, 1000.0 measured"), std::string::npos) << note;
}

TEST(mca, a_model_that_llvm_mca_lacks_is_said_to_be_the_processors_fallback) {
  if (!mca_present()) GTEST_SKIP() << "llvm-mca is not installed";
  const KnownBuild& known = known_programs.front();
  machine_code::elf_image program(tree_program(known));
  auto loops = machine_code::read_loops(program);
  std::optional<Prediction> predicted = predict(loops, program.cpu(), "no-such-processor");
  ASSERT_TRUE(predicted);
  EXPECT_NE(predicted->note.find("no model named no-such-processor: its " +
                                 std::string(program.cpu().mca_fallback) + " model stands in"),
            std::string::npos)
      << predicted->note;
  // The fallback stands in, and predicts.
  EXPECT_EQ(predicted->note.find("refused"), std::string::npos) << predicted->note;
  EXPECT_TRUE(std::any_of(predicted->cycles.begin(), predicted->cycles.end(), [](auto c) { return c.has_value(); }));
}

TEST(mca, without_llvm_mca_the_column_says_how_to_get_it) {
  const char* path = std::getenv("PATH");
  // Copied, because setenv may invalidate the pointer that getenv returned.
  std::string saved = path ? path : "";
  setenv("PATH", "/nonexistent", 1);
  const KnownBuild& known = known_programs.front();
  machine_code::elf_image program(tree_program(known));
  std::optional<Prediction> predicted = predict(machine_code::read_loops(program), program.cpu(), "");
  // Put back before the checks, so that later tests in this process find their programs again.
  setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(predicted);
  EXPECT_NE(prediction_unavailable().find("apt install llvm"), std::string::npos);
}

}  // namespace
