// --explain: for each row, and for every build, the row's cost in ns and cycles, its timed
// loop instruction by instruction, what the loop reads, writes and calls, llvm-mca's
// prediction and the verdict. Every line fits 100 columns.
#pragma once

#include <iosfwd>
#include <string>

#include "comparison.h"

namespace opcost_compare {

// The rows whose statement contains filter; every row for an empty filter.
void write_explanation(std::ostream& out, const Comparison& comparison, const std::string& filter);

// Words wrapped at width columns, every line after the first indented.
std::string wrapped(const std::string& words, std::size_t indent, std::size_t width = 100);

}  // namespace opcost_compare
