/*
 * Reads the timed loops out of the executables run now and gives each row of a build's code its
 * instructions, counts and verdict. read_code goes over the builds twice: first loops_of reads a
 * build's loops and checks them against its table, then the second pass joins them by text with
 * the rows of the comparison, has cycles predicted where asked and calls why. The comparison must
 * be tabulated before the call, since its rows, cells and their spreads are read here.
 */
#include "loops.h"

#include <algorithm>
#include <tuple>

#include "cycles.h"
#include "elf_image.h"
#include "loop_section.h"
#include "mca.h"
#include "stats.h"
#include "text.h"
#include "verdicts.h"

namespace opcost_compare {

namespace {

// A build's program's loops, as its section gives them in the order of its table, which
// they must match row by row, or the fault that stops it.
std::vector<machine_code::timed_loop> loops_of(const Build& build, const machine_code::processor*& cpu) {
  std::vector<machine_code::timed_loop> loops;
  try {
    machine_code::elf_image program(build.executable);
    cpu = &program.cpu();
    loops = machine_code::read_loops(program);
  } catch (const machine_code::elf_error& error) {
    // Both kinds of failure leave as loop_section_error, the one type that read_code catches to
    // record a fault and go on.
    throw machine_code::loop_section_error(error.what());
  }
  // The first run's table stands for the build; later runs are not checked here.
  const std::vector<Result>& table = build.runs.front().report.results;
  if (loops.size() != table.size())
    throw machine_code::loop_section_error("says where " + std::to_string(loops.size()) + " loops are, for the " +
                                           std::to_string(table.size()) + " rows of its table");
  // A row must match by position and text together, so a section in another order is refused. k
  // counts from 0 and the message from 1: a mismatch at k = 2 is reported as row 3.
  for (std::size_t k = 0; k < table.size(); ++k)
    if (loops[k].where.text != table[k].text)
      throw machine_code::loop_section_error("says row " + std::to_string(k + 1) + " is \"" + loops[k].where.text +
                                             "\", where its table has \"" + table[k].text + "\"");
  // Every other row is read against the empty loop.
  if (!loops.front().where.unplaced.empty())
    throw machine_code::loop_section_error("cannot show its empty loop: " + loops.front().where.unplaced);
  return loops;
}

// Finds the first loop of that text that could be placed, or null. The pointer leads into loops,
// which must not be resized while it is in use.
const machine_code::timed_loop* loop_of(const std::vector<machine_code::timed_loop>& loops, const std::string& text) {
  for (const auto& loop : loops)
    if (loop.where.text == text && loop.where.unplaced.empty()) return &loop;
  return nullptr;
}

// A program's row need not be among the rows of the comparison, so callers must handle the empty
// result.
std::optional<std::size_t> row_of(const std::vector<Row>& rows, const std::string& text) {
  for (std::size_t r = 0; r < rows.size(); ++r)
    if (rows[r].statement.text == text) return r;
  return std::nullopt;
}

RowCode row_code(const machine_code::timed_loop& loop) {
  RowCode code;
  code.text = loop.where.text;
  // Lines, reads and writes come from the instructions that working selects, but bytes spans the
  // loop from start to end and calls are looked for in the whole body. So bytes can exceed what
  // the listed lines add up to.
  for (const auto* i : working(loop.body)) {
    code.lines.push_back({i->address, i->text()});
    code.reads += static_cast<int>(i->memory_read().size()) + i->stack_reads;
    code.writes += static_cast<int>(i->memory_written().size()) + i->stack_writes;
  }
  code.bytes = static_cast<int>(loop.end() - loop.start());
  for (const auto& i : loop.body)
    if (i.call && std::find(code.calls.begin(), code.calls.end(), called(i)) == code.calls.end())
      code.calls.push_back(called(i));
  return code;
}

}  // namespace

std::vector<std::string> read_code(Comparison& comparison, const std::string& mcpu, bool predictions) {
  std::vector<std::string> notes;
  // One entry per build, at the same index. An entry left empty marks a build without readable
  // loops, which the second pass skips.
  std::vector<std::vector<machine_code::timed_loop>> loops(comparison.builds.size());
  std::vector<const machine_code::processor*> cpus(comparison.builds.size());
  for (std::size_t b = 0; b < comparison.builds.size(); ++b) {
    Build& build = comparison.builds[b];
    // loops_of takes the table from runs.front(), so a build without runs must not get that far.
    if (!build.saved_from.empty() || build.runs.empty()) continue;
    // Set before the read, so that the fault has a place to go when loops_of throws.
    build.code = BuildCode{};
    try {
      loops[b] = loops_of(build, cpus[b]);
    } catch (const machine_code::loop_section_error& fault) {
      build.code->fault = fault.what();
      notes.push_back(printable(build.name) + " (" + printable(build.executable) + ") " + printable(fault.what()) +
                      ": its rows are shown without their code");
    }
  }
  for (std::size_t b = 0; b < comparison.builds.size(); ++b) {
    Build& build = comparison.builds[b];
    if (loops[b].empty()) continue;
    std::optional<double> cycle = median_cycle_ns(build);
    // The first row of the program's table is its empty loop, whose cost every row is net of.
    const machine_code::timed_loop& empty_loop = loops[b].front();
    std::optional<std::size_t> empty_row = row_of(comparison.rows, empty_loop.where.text);
    std::optional<double> empty_ns, empty_cycles;
    if (empty_row && comparison.rows[*empty_row].cells[b].spread) {
      empty_ns = comparison.rows[*empty_row].cells[b].spread->median;
      empty_cycles = cost_in_cycles(comparison.rows[*empty_row].cells[b], build);
    }
    // Each whole loop's measured cycles, the empty loop's cost and the row's beyond it.
    std::vector<std::optional<double>> measured(loops[b].size());
    measured.front() = empty_cycles;
    // A row's cost is net of the empty loop, so that loop's cycles are added back: 2 for the empty
    // loop and 3 beyond it give 5. Without cycles for the empty loop, the other entries stay
    // unset.
    for (std::size_t k = 1; k < loops[b].size() && empty_cycles; ++k)
      if (std::optional<std::size_t> row = row_of(comparison.rows, loops[b][k].where.text))
        if (std::optional<double> net = cost_in_cycles(comparison.rows[*row].cells[b], build))
          measured[k] = *net + *empty_cycles;
    // measured follows the order of loops[b], and the predicted cycles are read below by the same
    // k, so the three must stay in step.
    std::optional<Prediction> predicted = predictions ? predict(loops[b], *cpus[b], mcpu, measured) : std::nullopt;
    for (std::size_t k = 0; k < loops[b].size(); ++k) {
      const machine_code::timed_loop& loop = loops[b][k];
      // An unplaced loop still gets a row with its text and the reason, so that the code's rows
      // keep the number and order of the program's table.
      if (!loop.where.unplaced.empty()) {
        RowCode unread;
        unread.text = loop.where.text;
        unread.unplaced = loop.where.unplaced;
        build.code->rows.push_back(std::move(unread));
        continue;
      }
      RowCode code = row_code(loop);
      if (predicted) code.predicted_cycles = predicted->cycles[k];
      WhyFacts facts;
      facts.loop = &loop;
      facts.empty_loop = &empty_loop;
      facts.is_empty_loop = k == 0;
      // A loop whose row is not in the comparison still gets a verdict, but without figures of its
      // own.
      if (std::optional<std::size_t> row = row_of(comparison.rows, loop.where.text)) {
        const Cell& cell = comparison.rows[*row].cells[b];
        net_from_runs(facts, cell.figures());
        facts.resolution_ns = cell.resolution.step;
      }
      facts.empty_ns = empty_ns;
      facts.cycle_ns = cycle;
      // Only builds listed before this one are offered to why, so the first build has none. Saved
      // builds and those with a fault have no loops here and add nothing.
      for (std::size_t e = 0; e < b; ++e)
        if (const machine_code::timed_loop* earlier = loop_of(loops[e], loop.where.text))
          facts.earlier.emplace_back(comparison.builds[e].name, earlier);
      std::tie(code.why, code.why_rule) = why(facts);
      build.code->rows.push_back(std::move(code));
    }
    if (predictions) build.code->prediction = predicted ? predicted->note : prediction_unavailable();
  }
  return notes;
}

}  // namespace opcost_compare
