// Whether the runs of a comparison are enough for any row to be called different, said
// before they start.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "comparison.h"

namespace opcost_compare {

// Where some ratio column can call no row different among `rows`, whatever the runs show,
// one line that says so and how many runs can: "with 5 runs of each build no row can be
// called different among 45 rows; -k 7 or more can". Builds to run now get `runs` runs;
// those read back have theirs.
std::optional<std::string> too_few_runs(const std::vector<Build>& builds, std::size_t baseline, std::size_t runs,
                                        std::size_t rows);

}  // namespace opcost_compare
