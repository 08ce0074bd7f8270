// Each build's timed loops, read from its executable's loop section, matched to the rows
// of the comparison, and each row given why its figure is what it is.
#pragma once

#include <optional>
#include <string>

#include "comparison.h"

namespace opcost_compare {

// Fills the code of every build run now (saved builds keep what they saved): its loops and
// verdicts, and, where PREDICTIONS are asked for and llvm-mca is installed, its predictions
// for the processor mcpu (empty: this one). A build whose loops cannot be read gets the
// fault, which is also returned as a note for each such build; the comparison goes on
// without its code.
std::vector<std::string> read_code(Comparison& comparison, const std::string& mcpu, bool predictions);

}  // namespace opcost_compare
