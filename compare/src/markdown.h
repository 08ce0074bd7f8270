// The comparison as a Markdown table, for a pull request or a wiki.
#pragma once

#include <iosfwd>

#include "comparison.h"

namespace opcost_compare {

void write_markdown(std::ostream& out, const Comparison& comparison);

}  // namespace opcost_compare
