#include "table.h"

#include <algorithm>
#include <ostream>
#include <tuple>

#include "cells.h"

namespace opcost_compare {

namespace {

constexpr std::size_t gap = 2;                // between columns
constexpr std::size_t operation_indent = 2;  // under its category's heading line

std::string spaces(std::size_t count) { return std::string(count, ' '); }

// A column of figures: a build's medians, whose marks hang to the right of the numbers so
// that the numbers line up, the verdict's mark in a column of its own after them; or,
// under a rule that names their group, a ratio to the baseline or a build's throughput.
struct Column {
  std::string heading;
  std::vector<std::string> figures, marks, why;  // per row; marks only in a median's column
  std::string group;  // "ratio to flat", "throughput"; empty for the medians
  std::size_t figure_width = 0, mark_width = 0, why_width = 0;
  std::size_t width() const { return gap + figure_width + mark_width + why_width; }
};

std::string rule_of(std::size_t count) {
  std::string rule;
  for (std::size_t i = 0; i < count; ++i) rule += "─";
  return rule;
}

}  // namespace

void write_table(std::ostream& out, const Comparison& c, TableWidth width) {
  Shown s = shown(c, printable, width == TableWidth::wide ? Intervals::shown : Intervals::left_out);
  std::vector<Column> figures;
  for (std::size_t b = 0; b < s.builds.size(); ++b) {
    Column column{s.builds[b], {}, {}, {}, ""};
    for (const ShownRow& row : s.rows) {
      column.figures.push_back(row.medians[b]);
      column.marks.push_back(row.marks[b]);
      column.why.push_back(row.why[b]);
    }
    figures.push_back(column);
  }
  // A ratio's column, and a throughput's, is headed by its build's name; a line above
  // them names the group.
  auto grouped = [&](const std::string& group, std::size_t b, auto figure) {
    Column column{s.builds[b], {}, {}, {}, group};
    for (const ShownRow& row : s.rows) column.figures.push_back(figure(row));
    column.marks.resize(column.figures.size());
    column.why.resize(column.figures.size());
    figures.push_back(column);
  };
  std::vector<std::size_t> divided = ratio_builds(c);
  for (std::size_t j = 0; j < divided.size(); ++j)
    grouped("ratio to " + s.builds[c.baseline], divided[j], [&](const ShownRow& row) { return row.ratios[j]; });
  if (s.throughputs)
    for (std::size_t b = 0; b < s.builds.size(); ++b)
      grouped("throughput", b, [&](const ShownRow& row) { return row.throughputs[b]; });
  std::size_t mark_width = 1, why_width = 0;
  for (const Column& column : figures) {
    for (const std::string& mark : column.marks) mark_width = std::max(mark_width, mark.size());
    for (const std::string& why : column.why) why_width = std::max(why_width, columns(why));
  }
  for (Column& column : figures) {
    column.figure_width = columns(column.heading);
    for (const std::string& figure : column.figures) column.figure_width = std::max(column.figure_width, columns(figure));
    column.mark_width = column.group.empty() ? mark_width : 0;
    column.why_width = column.group.empty() ? why_width : 0;
  }
  const std::string operation_heading = "Operation";
  std::size_t operation_width = columns(operation_heading);
  for (const ShownRow& row : s.rows) operation_width = std::max(operation_width, columns(row.operation));
  operation_width += operation_indent;

  // The columns in blocks that each fit the terminal beside the operations, in order, a
  // group kept in one block where it fits one; wide, all in one.
  std::vector<std::vector<const Column*>> blocks(1);
  std::size_t used = operation_width;
  for (std::size_t k = 0; k < figures.size(); ++k) {
    const Column& column = figures[k];
    std::size_t group_width = 0;
    if (!column.group.empty() && (k == 0 || figures[k - 1].group != column.group))
      for (std::size_t g = k; g < figures.size() && figures[g].group == column.group; ++g) group_width += figures[g].width();
    bool group_fits_alone = group_width > 0 && operation_width + group_width <= terminal_width;
    if (width == TableWidth::fitted && !blocks.back().empty() &&
        (used + column.width() > terminal_width || (group_fits_alone && used + group_width > terminal_width))) {
      blocks.emplace_back();
      used = operation_width;
    }
    blocks.back().push_back(&column);
    used += column.width();
  }

  out << wrapped("", s.summary, 0);
  if (!s.choice.empty()) out << wrapped("", s.choice, 0);
  for (const auto& block : blocks) {
    out << '\n';
    // Each group's columns under a rule that names it; where the rule would be shorter
    // than its name, the name alone, ending where they end.
    std::size_t total = operation_width;
    std::string rules;
    for (std::size_t k = 0; k < block.size();) {
      std::size_t from = total + gap, end = k;
      for (; end < block.size() && block[end]->group == block[k]->group; ++end) total += block[end]->width();
      const std::string& group = block[k]->group;
      k = end;
      if (group.empty()) continue;
      std::size_t span = total - from, label = columns(group) + 2;
      std::string rule = span > label ? rule_of((span - label) / 2) + " " + group + " " +
                                            rule_of(span - label - (span - label) / 2)
                                      : group;
      std::size_t at = total - std::min(total, columns(rule));
      if (at < columns(rules) + 1 && !rules.empty()) at = columns(rules) + 1;
      rules += spaces(at - columns(rules)) + rule;
    }
    if (!rules.empty()) out << rules << '\n';
    auto line = [&](const std::string& operation, auto cell) {
      std::string text = operation + spaces(operation_width - columns(operation));
      for (std::size_t i = 0; i < block.size(); ++i) {
        auto [figure, mark, why] = cell(*block[i]);
        text += spaces(gap + block[i]->figure_width - columns(figure)) + figure + mark +
                spaces(block[i]->mark_width - columns(mark)) + why + spaces(block[i]->why_width - columns(why));
      }
      while (!text.empty() && text.back() == ' ') text.pop_back();
      out << text << '\n';
    };
    line(spaces(operation_indent) + operation_heading,
         [](const Column& column) { return std::tuple{column.heading, std::string(), std::string()}; });
    out << std::string(total, '-') << '\n';
    for (std::size_t r = 0; r < s.rows.size(); ++r) {
      if (!s.rows[r].category.empty()) out << s.rows[r].category << '\n';
      line(spaces(operation_indent) + s.rows[r].operation,
           [&](const Column& column) { return std::tuple{column.figures[r], column.marks[r], column.why[r]}; });
    }
  }
  out << '\n';
  std::size_t symbols = 0;
  for (const auto& entry : s.legend) symbols = std::max(symbols, columns(entry.first));
  for (const auto& [symbol, meaning] : s.legend)
    out << wrapped(symbol + spaces(symbols + gap - columns(symbol)), meaning, symbols + gap);
}

}  // namespace opcost_compare
