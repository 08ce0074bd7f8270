// Reading back a comparison that --json saved, in place of running its builds.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "comparison.h"

namespace opcost_compare {

// The builds of a file written by to_json, each named "<its name>@<label>"; every run's
// table is parsed again. Throws std::runtime_error naming the file and what is wrong,
// also for a file larger or nested deeper than any that to_json writes.
std::vector<Build> load_saved(const std::filesystem::path& file, const std::string& label);

}  // namespace opcost_compare
