#include "csv.h"

#include <cmath>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cells.h"
#include "figures.h"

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

// A figure's value as a field: a number, 0 or 1 for a flag, a kind's name, empty where it
// is not there.
std::string field_of(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return flag(value.get<bool>());
  if (value.is_number()) return number(value.get<double>());
  return "";
}

}  // namespace

void write_csv(std::ostream& out, const Comparison& c) {
  std::vector<std::string> columns{"build", "category", "operation"};
  for (const Figure<Cell>& figure : cell_figures())
    if (*figure.csv_name) columns.push_back(figure.csv_name);
  columns.push_back("baseline");
  for (const Figure<std::optional<Ratio>>& figure : ratio_figures())
    if (*figure.csv_name) columns.push_back(figure.csv_name);
  // What an execution handles a ns, where some row says what it handles: a figure only
  // where the cost is one, not a bound.
  bool throughputs = has_throughputs(c);
  if (throughputs) columns.insert(columns.end(), {"throughput", "throughput_unit"});
  line(out, columns);
  std::vector<std::size_t> divided = ratio_builds(c);
  for (std::size_t b = 0; b < c.builds.size(); ++b) {
    for (const Row& row : c.rows) {
      std::vector<std::string> fields{c.builds[b].name, row.statement.category, row.statement.text};
      for (const Figure<Cell>& figure : cell_figures())
        if (*figure.csv_name) fields.push_back(field_of(figure.value(row.cells[b])));
      fields.push_back(flag(b == c.baseline));
      // The ratio to the baseline: none on the baseline's own lines; where it has none, its
      // kind says so and the rest is empty.
      const std::optional<Ratio>* ratio = nullptr;
      for (std::size_t j = 0; j < divided.size(); ++j)
        if (divided[j] == b) ratio = &row.ratios[j];
      for (const Figure<std::optional<Ratio>>& figure : ratio_figures())
        if (*figure.csv_name) fields.push_back(ratio ? field_of(figure.value(*ratio)) : "");
      if (throughputs) {
        std::optional<Throughput> handled = throughput(c.builds[b], row.statement.text, row.cells[b]);
        fields.push_back(handled && !handled->at_least ? number(handled->per_ns) : "");
        fields.push_back(handled ? handled->unit : "");
      }
      line(out, fields);
    }
  }
}

void write_csv_runs(std::ostream& out, const Comparison& c) {
  // cost_ns is the figure the statistics are of (the column "figure" names it); beside it
  // the printed cost and the five trials' times, empty where the table gives whole seconds.
  line(out, {"build", "run", "category", "operation", "cost_ns", "overflowed", "marked", "figure", "printed_ns",
             "trial1_ns", "trial2_ns", "trial3_ns", "trial4_ns", "trial5_ns"});
  for (std::size_t b = 0; b < c.builds.size(); ++b) {
    for (std::size_t r = 0; r < c.builds[b].runs.size(); ++r) {
      for (const Row& row : c.rows) {
        const Cell& cell = row.cells[b];
        std::vector<std::string> fields{c.builds[b].name, std::to_string(r + 1), row.statement.category,
                                        row.statement.text, number(cell.runs[r]), flag(!cell.printed[r]),
                                        flag(cell.run_marks[r]), figure_name(c.figure), number(cell.printed[r])};
        for (std::size_t t = 0; t < 5; ++t)
          fields.push_back(cell.trials_ns[r].empty() ? "" : number(cell.trials_ns[r][t]));
        line(out, fields);
      }
    }
  }
}

}  // namespace opcost_compare
