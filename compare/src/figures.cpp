/*
 * Builds two fixed tables that turn a cell or a ratio into JSON values, one entry per figure. Each
 * entry pairs its two output names with a plain function pointer, so its function can capture
 * nothing and works from its argument alone. A figure whose value differs between the forms stands
 * twice, each time with the other form's name empty. Small templates make the repeated accessors
 * and hold the test for a missing spread or ratio in one place.
 */
#include "figures.h"

#include <cmath>

namespace opcost_compare {

using nlohmann::json;

namespace {

// JSON has no infinity: an open end is null.
json finite_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// The member is a template argument, not a captured variable, so each instance is an ordinary
// function that fits the table's pointer.
template <double Spread::*member>
json of_spread(const Cell& cell) {
  return cell.spread ? json((*cell.spread).*member) : json(nullptr);
}

bool estimate(const Ratio& ratio) { return ratio.kind == Ratio::Kind::estimate; }

// A ratio's figure, null where there is no ratio.
template <auto of>
json of_ratio(const std::optional<Ratio>& ratio) {
  // The test comes before the call, so the functions passed as template arguments may take a ratio
  // for granted.
  return ratio ? of(*ratio) : json(nullptr);
}

}  // namespace

const char* kind_name(const Cell& cell) {
  // The missing spread is tested first, so a cell without one is "none" whatever
  // below_resolution() would say.
  return !cell.spread ? "none" : cell.below_resolution() ? "bound" : "estimate";
}

const char* kind_name(const std::optional<Ratio>& ratio) {
  // Every kind other than estimate is told as "bound".
  return !ratio ? "none" : estimate(*ratio) ? "estimate" : "bound";
}

json optional_number(const std::optional<double>& value) { return value ? json(*value) : json(nullptr); }

const std::vector<Figure<Cell>>& cell_figures() {
  // Built at the first call and kept until the program ends, so the reference returned stays
  // valid.
  static const std::vector<Figure<Cell>> figures = {
      {"kind", "kind", [](const Cell& c) { return json(kind_name(c)); }},
      {"median_ns", "median_ns", of_spread<&Spread::median>},
      {"min_ns", "min_ns", of_spread<&Spread::min>},
      {"max_ns", "max_ns", of_spread<&Spread::max>},
      {"mad_ns", "mad_ns", of_spread<&Spread::mad>},
      // The JSON has always given a dispersion, 0 where no run printed a figure.
      {"relative_dispersion", "", [](const Cell& c) { return json(c.dispersion); }},
      {"", "relative_dispersion", [](const Cell& c) { return c.spread ? json(c.dispersion) : json(nullptr); }},
      {"resolution_ns", "resolution_ns", [](const Cell& c) { return json(c.resolution.step); }},
      {"rounding_ns", "rounding_ns", [](const Cell& c) { return json(c.resolution.rounding); }},
      {"below_resolution", "below_resolution", [](const Cell& c) { return json(c.below_resolution()); }},
      {"unsteady", "unsteady", [](const Cell& c) { return json(c.unsteady); }},
      {"", "runs", [](const Cell& c) { return json(c.runs.size()); }},
      {"", "overflowed_runs", [](const Cell& c) { return json(c.runs.size() - c.figures().size()); }},
      {"runs_ns", "",
       [](const Cell& c) {
         // Started as an array because a default json is null: a cell without runs gives [] and
         // not null.
         json runs = json::array();
         // A run without a figure keeps its place as null: 1.2, nothing, 1.3 becomes [1.2, null,
         // 1.3], so positions still match the runs.
         for (const auto& run : c.runs) runs.push_back(optional_number(run));
         return runs;
       }},
      {"printed_ns", "",
       [](const Cell& c) {
         json runs = json::array();
         for (const auto& run : c.printed) runs.push_back(optional_number(run));
         return runs;
       }},
      {"trials_ns", "",
       [](const Cell& c) {
         json runs = json::array();
         // A run with no trials gives null, not an empty array.
         for (const auto& trials : c.trials_ns) runs.push_back(trials.empty() ? json(nullptr) : json(trials));
         return runs;
       }},
      {"run_marks", "", [](const Cell& c) { return json(c.run_marks); }},
  };
  return figures;
}

// For a bound of 0.8 the CSV gets ratio 0.8, null for both ends and ratio_bound true. The kind
// bypasses of_ratio, which would turn its "none" into null.
const std::vector<Figure<std::optional<Ratio>>>& ratio_figures() {
  // The JSON keeps the ends of a bound's interval, 0 and value; the CSV gives ends only
  // for an estimate, beside a flag for the kind. Each is null where there is no ratio,
  // which the kind names.
  static const std::vector<Figure<std::optional<Ratio>>> figures = {
      {"kind", "ratio_kind", [](const std::optional<Ratio>& r) { return json(kind_name(r)); }},
      {"value", "ratio", of_ratio<[](const Ratio& r) { return json(r.value); }>},
      {"low", "", of_ratio<[](const Ratio& r) { return finite_or_null(r.low); }>},
      {"high", "", of_ratio<[](const Ratio& r) { return finite_or_null(r.high); }>},
      {"", "ratio_low", of_ratio<[](const Ratio& r) { return estimate(r) ? finite_or_null(r.low) : json(nullptr); }>},
      {"", "ratio_high", of_ratio<[](const Ratio& r) { return estimate(r) ? finite_or_null(r.high) : json(nullptr); }>},
      {"", "ratio_bound", of_ratio<[](const Ratio& r) { return json(!estimate(r)); }>},
      {"u", "u", of_ratio<[](const Ratio& r) { return json(r.test.u); }>},
      {"p", "p", of_ratio<[](const Ratio& r) { return json(r.test.p); }>},
      {"exact", "", of_ratio<[](const Ratio& r) { return json(r.test.exact); }>},
      {"adjusted_p", "adjusted_p", of_ratio<[](const Ratio& r) { return json(r.adjusted_p); }>},
      {"verdict_possible", "", of_ratio<[](const Ratio& r) { return json(r.possible); }>},
      {"differs", "differs", of_ratio<[](const Ratio& r) { return json(r.differs); }>},
  };
  return figures;
}

}  // namespace opcost_compare
