// The figures that a cell and a ratio carry, listed once: the JSON and the CSV are both
// written from these tables, each under its own name. A name left empty is a figure that
// form does not give (the CSV has no arrays, the JSON no counts it can derive).
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "stats.h"

namespace opcost_compare {

// A figure's value is null where it is not there (no median where every run overflowed).
template <typename Of>
struct Figure {
  const char* json_name;
  const char* csv_name;
  nlohmann::json (*value)(const Of&);
};

// A cell's kind, and a ratio's, as every form tells it: "estimate" (a median or a ratio
// shown as a figure), "bound" (known only to be less than the figure shown) or "none".
const char* kind_name(const Cell& cell);
const char* kind_name(const std::optional<Ratio>& ratio);

const std::vector<Figure<Cell>>& cell_figures();
nlohmann::json optional_number(const std::optional<double>& value);  // null where there is none
// Null where there is no ratio, but for its kind.
const std::vector<Figure<std::optional<Ratio>>>& ratio_figures();

}  // namespace opcost_compare
