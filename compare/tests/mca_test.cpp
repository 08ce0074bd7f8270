// llvm-mca's predictions: the model chosen for the processor, every loop of every program
// read whole by llvm-mca, and the way to get it said where it is missing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "elf_image.h"
#include "mca.h"
#include "processor.h"
#include "test_data.h"

using namespace opcost_compare;

namespace {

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
    for (std::size_t k = 0; k < loops.size(); ++k) {
      ASSERT_TRUE(predicted->cycles[k]) << loops[k].where.text << mca_text(loops[k]);
      EXPECT_GT(*predicted->cycles[k], 0) << loops[k].where.text;
    }
  }
}

TEST(mca, a_model_that_llvm_mca_lacks_is_said_to_be_its_generic_one) {
  if (!mca_present()) GTEST_SKIP() << "llvm-mca is not installed";
  const KnownBuild& known = known_programs.front();
  machine_code::elf_image program(tree_program(known));
  auto loops = machine_code::read_loops(program);
  std::optional<Prediction> predicted = predict(loops, program.cpu(), "no-such-processor");
  ASSERT_TRUE(predicted);
  EXPECT_NE(predicted->note.find("no model named no-such-processor"), std::string::npos) << predicted->note;
}

TEST(mca, without_llvm_mca_the_column_says_how_to_get_it) {
  const char* path = std::getenv("PATH");
  std::string saved = path ? path : "";
  setenv("PATH", "/nonexistent", 1);
  const KnownBuild& known = known_programs.front();
  machine_code::elf_image program(tree_program(known));
  std::optional<Prediction> predicted = predict(machine_code::read_loops(program), program.cpu(), "");
  setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(predicted);
  EXPECT_NE(prediction_unavailable().find("apt install llvm"), std::string::npos);
}

}  // namespace
