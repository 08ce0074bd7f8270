// The comparison as the terminal shows it.
#pragma once

#include <iosfwd>

#include "comparison.h"

namespace opcost_compare {

// Fitted, the table fits 100 columns: the ratios without their intervals, and where the
// builds are too many for one line, its columns in blocks one after the other, each
// beside the operations. Wide, it takes what it takes: every column on one line, every
// ratio with its interval.
enum class TableWidth { fitted, wide };
void write_table(std::ostream& out, const Comparison& comparison, TableWidth width = TableWidth::fitted);

}  // namespace opcost_compare
