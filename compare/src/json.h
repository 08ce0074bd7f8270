// The comparison as JSON: everything, with the context and every run's table, so that it
// can be read back in place of running a build (see saved.h).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "comparison.h"

namespace opcost_compare {

nlohmann::json to_json(const Comparison& comparison);
nlohmann::json to_json(const Machine& machine);  // as each build's and the context's keys
std::string json_text(const Comparison& comparison);  // to_json, written out

}  // namespace opcost_compare
