// The comparison as tidy CSV, for a spreadsheet or a data frame: a line per build and
// operation, or per run and operation. Besides the columns that name the line (build,
// category, operation), every column holds a number, in the unit its name ends with (_ns)
// where it has one; flags are 0 or 1; a value that is not there is an empty field.
#pragma once

#include <iosfwd>

#include "comparison.h"

namespace opcost_compare {

// build, category, operation, the cell's statistics, and its ratio to the baseline.
void write_csv(std::ostream& out, const Comparison& comparison);

// build, run, category, operation, and what that run printed for that operation.
void write_csv_runs(std::ostream& out, const Comparison& comparison);

}  // namespace opcost_compare
