#include "table.h"

#include <algorithm>
#include <ostream>

#include "cells.h"

namespace opcost_compare {

namespace {

// Columns of a text on the terminal: one per character of its UTF-8.
std::size_t columns(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xc0) != 0x80; }));
}

}  // namespace

void write_table(std::ostream& out, const Comparison& c) {
  Shown s = shown(c, printable);
  // The category and the operation, then the builds' medians, then the ratios. Numbers
  // line up on their right; marks hang outside the column.
  struct Line {
    std::vector<std::string> texts, figures, marks;
  };
  // The heading first, then a line per row.
  std::vector<Line> lines{{{"Category", "Operation"}, s.builds, {}}};
  lines[0].figures.insert(lines[0].figures.end(), s.ratio_names.begin(), s.ratio_names.end());
  for (const ShownRow& row : s.rows) {
    lines.push_back({{row.category, row.operation}, row.medians, row.marks});
    lines.back().figures.insert(lines.back().figures.end(), row.ratios.begin(), row.ratios.end());
  }
  for (Line& line : lines) line.marks.resize(line.figures.size());
  std::size_t mark_width = 1;
  std::vector<std::size_t> text_width(lines[0].texts.size()), figure_width(lines[0].figures.size());
  for (const Line& line : lines) {
    for (std::size_t i = 0; i < text_width.size(); ++i) text_width[i] = std::max(text_width[i], columns(line.texts[i]));
    for (std::size_t i = 0; i < figure_width.size(); ++i) {
      figure_width[i] = std::max(figure_width[i], columns(line.figures[i]));
      mark_width = std::max(mark_width, line.marks[i].size());
    }
  }
  auto write = [&](const Line& line) {
    std::string text;
    for (std::size_t i = 0; i < text_width.size(); ++i)
      text += (i ? "  " : "") + line.texts[i] + std::string(text_width[i] - columns(line.texts[i]), ' ');
    for (std::size_t i = 0; i < figure_width.size(); ++i)
      text += "  " + std::string(figure_width[i] - columns(line.figures[i]), ' ') + line.figures[i] + line.marks[i] +
              std::string(mark_width - line.marks[i].size(), ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out << text << '\n';
  };
  out << s.summary << '\n' << (s.choice.empty() ? "" : s.choice + '\n') << '\n';
  write(lines[0]);
  std::size_t total = 0;
  for (std::size_t width : text_width) total += width + 2;
  for (std::size_t width : figure_width) total += width + 2 + mark_width;
  out << std::string(total, '-') << '\n';
  for (std::size_t i = 1; i < lines.size(); ++i) write(lines[i]);
  out << '\n';
  std::size_t symbols = 0;
  for (const auto& entry : s.legend) symbols = std::max(symbols, columns(entry.first));
  for (const auto& [symbol, meaning] : s.legend)
    out << symbol << std::string(symbols + 2 - columns(symbol), ' ') << meaning << '\n';
}

}  // namespace opcost_compare
