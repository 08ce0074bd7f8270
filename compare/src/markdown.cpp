/*
 * Renders a comparison as Markdown text on a stream. shown() turns the comparison into ready
 * strings and is handed markdown_text to use on them, so write_markdown only lays them out: the
 * summary, the table, then the legend as a list. Header and rows are built separately and must
 * keep the same column order: category, operation, medians, ratios, throughputs.
 */
#include "markdown.h"

#include <ostream>
#include <string_view>

#include "cells.h"

namespace opcost_compare {

namespace {

// Every character that Markdown could read as markup, a table's "|" included, is
// escaped with a backslash, which Markdown allows before any punctuation.
std::string markdown_text(const std::string& text) {
  std::string out;
  for (char ch : printable(text)) {
    // "a|b" comes out as "a\|b", so the bar cannot end a table cell.
    if (std::string_view("\\`*_[]<>|~&#$!").find(ch) != std::string_view::npos) out += '\\';
    out += ch;
  }
  return out;
}

}  // namespace

void write_markdown(std::ostream& out, const Comparison& c) {
  Shown s = shown(c, markdown_text);
  auto line = [&](const std::vector<std::string>& cells) {
    out << '|';
    for (const std::string& cell : cells) out << ' ' << cell << " |";
    out << '\n';
  };
  constexpr std::size_t text_columns = 2;  // category and operation; the rest are numbers
  std::vector<std::string> header{"Category", "Operation"};
  header.insert(header.end(), s.builds.begin(), s.builds.end());
  header.insert(header.end(), s.ratio_names.begin(), s.ratio_names.end());
  if (s.throughputs)
    for (const std::string& build : s.builds) header.push_back(build + " throughput");
  // The blank line after each paragraph keeps the table from being read as more of it.
  out << s.summary << "\n\n" << (s.choice.empty() ? "" : s.choice + "\n\n");
  line(header);
  out << '|';
  // The rule needs one entry for each header cell; "---:" aligns the number columns right.
  for (std::size_t i = 0; i < header.size(); ++i) out << (i < text_columns ? "---|" : "---:|");
  out << '\n';
  for (const ShownRow& row : s.rows) {
    // marks and why are indexed by the position in medians, so both must be at least as long.
    std::vector<std::string> cells{row.category, "`" + row.operation + "`"};
    for (std::size_t b = 0; b < row.medians.size(); ++b)
      cells.push_back(row.medians[b] + row.marks[b] + (row.why[b].empty() ? "" : " " + row.why[b]));
    cells.insert(cells.end(), row.ratios.begin(), row.ratios.end());
    if (s.throughputs) cells.insert(cells.end(), row.throughputs.begin(), row.throughputs.end());
    line(cells);
  }
  out << '\n';
  for (const auto& [symbol, meaning] : s.legend) out << "- `" << symbol << "` " << meaning << '\n';
}

}  // namespace opcost_compare
