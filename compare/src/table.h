// The comparison as the terminal shows it.
#pragma once

#include <iosfwd>

#include "comparison.h"

namespace opcost_compare {

void write_table(std::ostream& out, const Comparison& comparison);

}  // namespace opcost_compare
