// llvm-mca's prediction of each timed loop's cycles an iteration, where llvm-mca is
// installed: a static model of the processor, beside the cycles measured.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "elf_image.h"
#include "loop_section.h"
#include "processor.h"

namespace opcost_compare {

struct Prediction {
  std::vector<std::optional<double>> cycles;  // per loop; none where llvm-mca did not read it whole
  std::string note;  // the model used, and what to allow for
};

// None where llvm-mca is not on the PATH. mcpu names llvm-mca's processor; empty, the
// model of this processor, which llvm-mca's own -mcpu=native does not always find.
// measured_cycles, each loop's measured cycles an iteration where known (the first, the
// empty loop's, among them), chooses how llvm-mca takes a load after a store, and the
// note says which and why.
std::optional<Prediction> predict(const std::vector<machine_code::timed_loop>& loops,
                                  const machine_code::processor& cpu, const std::string& mcpu,
                                  const std::vector<std::optional<double>>& measured_cycles = {});

// What the prediction column says where llvm-mca is missing.
std::string prediction_unavailable();

// A loop as llvm-mca reads it: its instructions, padding left out, jumps to labels.
std::string mca_text(const machine_code::timed_loop& loop);

}  // namespace opcost_compare
