/*
 * Writes, for each row that matches a filter, what it costs on each build and the loop behind that
 * cost. write_explanation picks the rows and has explained_block gather a build's head, code and
 * summary, which write_block then prints. A block carries either a note that says why no code is
 * shown or a pointer to the code, and the printing depends on that. Remarks on targets,
 * predictions and the meaning of a cycle come once, after the rows.
 */
#include "explain.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "cells.h"
#include "cycles.h"
#include "processor.h"
#include "text.h"

namespace opcost_compare {

namespace {

// A figure that rounds to zero is written without a sign: "-0.00 ns" reads as a cost.
std::string number(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  std::string written = text;
  // The leading sign, digits and point are the figure, and the minus goes only if no digit from 1
  // to 9 is among them: -0.004 under %.2f becomes 0.00, while -0.01 keeps its sign.
  std::string figure = written.substr(0, written.find_first_not_of("-0123456789."));
  if (figure[0] == '-' && figure.find_first_of("123456789") == std::string::npos) written.erase(0, 1);
  return written;
}

void write_block(std::ostream& out, const ExplainedBlock& block) {
  out << wrapped("  ", printable(block.head), 4);
  // A block with a note has no code pointer, so this must return before the loop below follows it.
  if (!block.note.empty()) {
    out << wrapped("    ", printable(block.note), 4);
    return;
  }
  for (const RowCode::Line& line : block.code->lines) {
    char address[32];
    std::snprintf(address, sizeof address, "    %8llx  ", static_cast<unsigned long long>(line.address));
    // A saved file's text is anything: its line is cut to the terminal's width.
    out << address << shortened(printable(line.text), terminal_width - 1 - std::strlen(address)) << "\n";
  }
  out << wrapped("    ", printable(block.summary), 6);
  out << wrapped("    why:", printable(block.code->why), 9);
}

// The whole loop's cost, of which a figure is the part beyond the empty loop's: the
// median over the runs of each one's figure and its empty loop's. None for the empty loop
// itself, or where that is not among the rows compared.
std::optional<double> whole_loop_ns(const Comparison& comparison, std::size_t row, std::size_t b) {
  // The empty loop is the first result of the build's first run, so the build needs at least one
  // run with a result.
  const std::string& empty = comparison.builds[b].runs.front().report.results.front().text;
  const Cell& cell = comparison.rows[row].cells[b];
  for (const Row& other : comparison.rows) {
    if (other.statement.text != empty || &other == &comparison.rows[row]) continue;
    std::vector<double> sums;
    // Adds the two figures within each run before taking the median: 1, 2, 3 with empty loops of
    // 5, 1, 1 give 6, 3, 4 and so 4, where adding the two medians would give 3. A run that lacks
    // either figure is left out.
    for (std::size_t r = 0; r < cell.runs.size(); ++r)
      if (cell.runs[r] && other.cells[b].runs[r]) sums.push_back(*cell.runs[r] + *other.cells[b].runs[r]);
    if (!sums.empty()) return median(sums);
  }
  return std::nullopt;
}

}  // namespace

ExplainedBlock explained_block(const Comparison& comparison, std::size_t row, std::size_t b) {
  const Build& build = comparison.builds[b];
  const Cell& cell = comparison.rows[row].cells[b];
  ExplainedBlock block;
  block.head = build.name + ": ";
  if (cell.spread) {
    std::optional<double> whole = whole_loop_ns(comparison, row, b), cycle = median_cycle_ns(build);
    std::optional<double> cycles = cost_in_cycles(cell, build);
    block.head += number("%.2f ns", cell.spread->median);
    block.head += cycles ? ", " + number("%.1f cycles", *cycles) : ", cycles not measured";
    // Without a whole-loop figure, as on the empty loop's own row, the cost is not called net. The
    // whole loop is converted with the build's median cycle time, the net cost with each run's
    // own.
    if (whole && cycles && cycle) block.head += " net (" + number("%.1f for the whole loop)", *whole / *cycle);
    else if (whole) block.head += " net (" + number("%.2f ns for the whole loop)", *whole);
  } else {
    block.head += "no figure";
  }
  // From here each failed check returns with a note and leaves code unset; code is set only after
  // the last of them, which write_block relies on.
  if (!build.code) {
    block.note = "its saved comparison holds no code";
    return block;
  }
  if (!build.code->fault.empty()) {
    block.note = "its program " + build.code->fault;
    return block;
  }
  const RowCode* found = code_of(build, comparison.rows[row].statement.text);
  if (!found) {
    block.note = "its program has no loop of this row";
    return block;
  }
  const RowCode& code = *found;
  if (!code.unplaced.empty()) {
    block.note = "its loop cannot be read: " + code.unplaced;
    return block;
  }
  block.code = &code;
  if (std::string handled = throughput_text(throughput(build, comparison.rows[row].statement.text, cell));
      !handled.empty())
    block.head += ", " + handled;
  // The figures are net of the empty loop, the first row; llvm-mca's are of the whole loop.
  const std::optional<double>& empty = build.code->rows.front().predicted_cycles;
  // A prediction of 3.0 cycles with 1.0 for the empty loop reads as 2.0 net (3.0 for the whole
  // loop). The comparison of addresses keeps the first row from being subtracted from itself, and
  // needs code_of to point into these same rows.
  if (code.predicted_cycles && empty && &code != &build.code->rows.front())
    block.head += "; llvm-mca: " + number("%.1f cycles net", *code.predicted_cycles - *empty) + " (" +
                  number("%.1f for the whole loop)", *code.predicted_cycles);
  else if (code.predicted_cycles)
    block.head += "; llvm-mca: " + number("%.1f cycles", *code.predicted_cycles);
  block.summary = plural(static_cast<int>(code.lines.size()), "instruction", "instructions") + " in " +
                  plural(code.bytes, "byte", "bytes") + "; memory an iteration: " + plural(code.reads, "read", "reads") +
                  ", " + plural(code.writes, "write", "writes");
  if (!code.calls.empty()) {
    block.summary += "; calls";
    for (std::size_t k = 0; k < code.calls.size(); ++k) block.summary += (k ? ", " : " ") + code.calls[k];
    // This qualifies the prediction in the head, so it appears only where there is one.
    if (code.predicted_cycles) block.summary += " (llvm-mca sees none of the code called)";
  }
  return block;
}

std::vector<std::pair<std::string, std::string>> prediction_notes(const Comparison& comparison) {
  std::vector<std::pair<std::string, std::string>> notes;
  for (const Build& build : comparison.builds) {
    if (!build.code || !build.code->fault.empty()) continue;
    // Builds with the same text share one entry, their names joined by commas. Searching a vector
    // keeps the texts in the order they first appear, which a sorted map would not.
    auto same = std::find_if(notes.begin(), notes.end(), [&](const auto& n) { return n.first == build.code->prediction; });
    if (same == notes.end()) notes.emplace_back(build.code->prediction, build.name);
    else same->second += ", " + build.name;
  }
  return notes;
}

void write_explanation(std::ostream& out, const Comparison& comparison, const std::string& filter) {
  bool any = false;
  for (std::size_t r = 0; r < comparison.rows.size(); ++r) {
    const std::string& text = comparison.rows[r].statement.text;
    // A row that prints a label is found and shown by its statement too.
    std::string statement;
    // The search does not stop at a match: the last build that has a statement for this label
    // decides.
    for (const Build& build : comparison.builds)
      if (build.code)
        for (const RowCode& code : build.code->rows)
          if (code.text == text && !code.statement.empty()) statement = code.statement;
    // An empty filter matches every row.
    if (text.find(filter) == std::string::npos && statement.find(filter) == std::string::npos) continue;
    out << (any ? "\n" : "") << printable(text) << "\n";
    if (!statement.empty()) out << wrapped("  statement:", printable(statement), 4);
    any = true;
    for (std::size_t b = 0; b < comparison.builds.size(); ++b) write_block(out, explained_block(comparison, r, b));
  }
  out << "\n";
  if (std::string targets = targets_text(comparison, printable); !targets.empty()) out << wrapped("", targets, 4);
  for (const auto& [note, builds] : prediction_notes(comparison))
    out << wrapped("", printable("Predictions (" + builds + "): " + note), 4);
  // One build with a reading is enough to call for the sentence on cycles.
  bool cycles = false;
  for (const Build& build : comparison.builds) cycles = cycles || median_cycle_ns(build).has_value();
  if (cycles && machine_code::host_processor() != nullptr)
    out << wrapped("",
                   "Cycles are the net cost over the cycle time measured beside each run with chains of dependent "
                   "register additions, one cycle each on " + std::string(machine_code::host_processor()->one_cycle) +
                       ".",
                   0);
}

}  // namespace opcost_compare
