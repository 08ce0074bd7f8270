#include "csv.h"

#include <cmath>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace opcost_compare {

namespace {

std::string field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

// Enough digits for every figure the tables print, in nanoseconds or microseconds; an
// open interval end, or a value that is not there, is an empty field.
std::string number(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return "";
  std::ostringstream out;
  out.precision(10);
  out << (*value == 0 ? 0.0 : *value);
  return out.str();
}

std::string flag(bool value) { return value ? "1" : "0"; }

void line(std::ostream& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) out << (i ? "," : "") << field(fields[i]);
  out << "\r\n";
}

const std::vector<std::string> cell_columns = {
    "build",     "category",       "operation", "median_ns",  "min_ns",      "max_ns",     "mad_ns",
    "relative_dispersion",         "resolution_ns",           "rounding_ns", "below_resolution",
    "unsteady",  "runs",           "overflowed_runs",         "baseline",    "ratio",      "ratio_low",
    "ratio_high", "ratio_bound",   "u",         "p",          "adjusted_p",  "differs"};

}  // namespace

void write_csv(std::ostream& out, const Comparison& c) {
  line(out, cell_columns);
  std::vector<std::size_t> divided = ratio_builds(c);
  for (std::size_t b = 0; b < c.builds.size(); ++b) {
    for (const Row& row : c.rows) {
      const Operation& op = operations()[row.operation];
      const Cell& cell = row.cells[b];
      const auto& s = cell.spread;
      std::vector<std::string> fields{c.builds[b].name,
                                      categories()[op.category].name,
                                      op.text,
                                      number(s ? std::optional(s->median) : std::nullopt),
                                      number(s ? std::optional(s->min) : std::nullopt),
                                      number(s ? std::optional(s->max) : std::nullopt),
                                      number(s ? std::optional(s->mad) : std::nullopt),
                                      number(s ? std::optional(cell.dispersion) : std::nullopt),
                                      number(cell.resolution.step),
                                      number(cell.resolution.rounding),
                                      flag(cell.below_resolution()),
                                      flag(cell.unsteady),
                                      std::to_string(cell.runs.size()),
                                      std::to_string(cell.runs.size() - cell.figures().size()),
                                      flag(b == c.baseline)};
      // The ratio to the baseline: none on the baseline's own lines, nor where it has none.
      std::optional<Ratio> ratio;
      for (std::size_t j = 0; j < divided.size(); ++j)
        if (divided[j] == b) ratio = row.ratios[j];
      bool estimate = ratio && ratio->kind == Ratio::Kind::estimate;
      fields.insert(fields.end(),
                    {number(ratio ? std::optional(ratio->value) : std::nullopt),
                     number(estimate ? std::optional(ratio->low) : std::nullopt),
                     number(estimate ? std::optional(ratio->high) : std::nullopt),
                     ratio ? flag(!estimate) : "", number(ratio ? std::optional(ratio->test.u) : std::nullopt),
                     number(ratio ? std::optional(ratio->test.p) : std::nullopt),
                     number(ratio ? std::optional(ratio->adjusted_p) : std::nullopt),
                     ratio ? flag(ratio->differs) : ""});
      line(out, fields);
    }
  }
}

void write_csv_runs(std::ostream& out, const Comparison& c) {
  line(out, {"build", "run", "category", "operation", "cost_ns", "overflowed", "marked"});
  for (std::size_t b = 0; b < c.builds.size(); ++b) {
    for (std::size_t r = 0; r < c.builds[b].runs.size(); ++r) {
      for (const Row& row : c.rows) {
        const Operation& op = operations()[row.operation];
        const Cell& cell = row.cells[b];
        line(out, {c.builds[b].name, std::to_string(r + 1), categories()[op.category].name, op.text,
                   number(cell.runs[r]), flag(!cell.runs[r]), flag(cell.run_marks[r])});
      }
    }
  }
}

}  // namespace opcost_compare
