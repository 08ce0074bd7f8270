// --explain: for each row, and for every build, the row's cost in ns and cycles, its timed
// loop instruction by instruction, what the loop reads, writes and calls, llvm-mca's
// prediction and the verdict. Every line fits 100 columns.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "comparison.h"

namespace opcost_compare {

// One build's part of a row's explanation, as every form shows it; its text unescaped.
struct ExplainedBlock {
  std::string head;  // "flat-ns: 1.73 ns, 7.6 cycles; llvm-mca: 5.2 cycles net (6.6 for the whole loop)"
  std::string note;     // in place of the code, why there is none
  const RowCode* code = nullptr;
  std::string summary;  // "9 instructions in 34 bytes; memory an iteration: 4 reads, 3 writes; calls sum1"
};
ExplainedBlock explained_block(const Comparison& comparison, std::size_t row, std::size_t build);

// What llvm-mca was, once for the builds it was the same for: the note, and the builds.
std::vector<std::pair<std::string, std::string>> prediction_notes(const Comparison& comparison);

// The rows whose statement contains filter, which check_explained has found some row to
// hold; every row for an empty filter.
void write_explanation(std::ostream& out, const Comparison& comparison, const std::string& filter);

}  // namespace opcost_compare
