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
// that the numbers line up, the verdict's mark in a column of its own after them, or a
// ratio to the baseline.
struct Column {
  std::string heading;
  std::vector<std::string> figures, marks, why;  // per row; no marks in a ratio's column
  bool ratio = false;
  std::size_t figure_width = 0, mark_width = 0, why_width = 0;
  std::size_t width() const { return gap + figure_width + mark_width + why_width; }
};

}  // namespace

void write_table(std::ostream& out, const Comparison& c, TableWidth width) {
  Shown s = shown(c, printable, width == TableWidth::wide ? Intervals::shown : Intervals::left_out);
  std::vector<Column> figures;
  for (std::size_t b = 0; b < s.builds.size(); ++b) {
    Column column{s.builds[b], {}, {}, {}, false};
    for (const ShownRow& row : s.rows) {
      column.figures.push_back(row.medians[b]);
      column.marks.push_back(row.marks[b]);
      column.why.push_back(row.why[b]);
    }
    figures.push_back(column);
  }
  // A ratio's column is headed by its build's name; a line above them names the baseline.
  std::vector<std::size_t> divided = ratio_builds(c);
  for (std::size_t j = 0; j < divided.size(); ++j) {
    Column column{s.builds[divided[j]], {}, {}, {}, true};
    for (const ShownRow& row : s.rows) column.figures.push_back(row.ratios[j]);
    column.marks.resize(column.figures.size());
    column.why.resize(column.figures.size());
    figures.push_back(column);
  }
  std::size_t mark_width = 1, why_width = 0;
  for (const Column& column : figures) {
    for (const std::string& mark : column.marks) mark_width = std::max(mark_width, mark.size());
    for (const std::string& why : column.why) why_width = std::max(why_width, columns(why));
  }
  for (Column& column : figures) {
    column.figure_width = columns(column.heading);
    for (const std::string& figure : column.figures) column.figure_width = std::max(column.figure_width, columns(figure));
    column.mark_width = column.ratio ? 0 : mark_width;
    column.why_width = column.ratio ? 0 : why_width;
  }
  const std::string operation_heading = "Operation";
  std::size_t operation_width = columns(operation_heading);
  for (const ShownRow& row : s.rows) operation_width = std::max(operation_width, columns(row.operation));
  operation_width += operation_indent;

  // The columns in blocks that each fit the terminal beside the operations, in order;
  // wide, all in one.
  std::vector<std::vector<const Column*>> blocks(1);
  std::size_t used = operation_width;
  for (const Column& column : figures) {
    if (width == TableWidth::fitted && !blocks.back().empty() && used + column.width() > terminal_width) {
      blocks.emplace_back();
      used = operation_width;
    }
    blocks.back().push_back(&column);
    used += column.width();
  }

  out << wrapped("", s.summary, 0);
  if (!s.choice.empty()) out << wrapped("", s.choice, 0);
  std::string baseline_heading = "ratio to " + s.builds[c.baseline];
  for (const auto& block : blocks) {
    out << '\n';
    std::size_t total = operation_width, ratios_from = 0;
    for (const Column* column : block) {
      if (column->ratio && ratios_from == 0) ratios_from = total + gap;
      total += column->width();
    }
    // The ratios' columns under a rule that names the baseline.
    if (ratios_from > 0) {
      std::size_t span = total - ratios_from, label = columns(baseline_heading) + 2;
      std::string rule;
      auto draw = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) rule += "─";
      };
      if (span > label) {
        draw((span - label) / 2);
        rule += " " + baseline_heading + " ";
        draw(span - label - (span - label) / 2);
        out << spaces(ratios_from) << rule << '\n';
      } else {
        out << spaces(total - std::min(total, label - 2)) << baseline_heading << '\n';
      }
    }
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
