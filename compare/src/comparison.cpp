/*
 * Turns the reports of several builds' runs into the rows to compare, and words the errors and
 * warnings that go with them. tabulate does the main work, in place on a Comparison: it copies the
 * runs' reports, finds the statements they share, settles which figure stands for a run, narrows
 * the rows by the choice, and then fills in the lacking statements and the moods. rows_compared
 * makes the same choice from one report per build, so a mistyped name can be refused without a
 * whole Comparison. The other functions trim a run's standard error, look up a row's code and warn
 * of 16-bit clocks near overflow.
 */
#include "comparison.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace opcost_compare {

namespace {

// What is kept of a run's standard error, and what of that a message shows.
constexpr std::size_t kept_stderr_lines = 100;
constexpr std::size_t kept_line_length = 500;
constexpr std::size_t shown_stderr_lines = 5;

// The shared statements that the choice names, in their order; each name must match one.
std::vector<Statement> chosen(const std::vector<Statement>& shared, const Choice& choice) {
  if (choice.all()) return shared;
  auto has = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  std::vector<std::string> texts, categories;
  for (const Statement& statement : shared) {
    texts.push_back(statement.text);
    if (!has(categories, statement.category)) categories.push_back(statement.category);
  }
  for (const std::string& text : choice.statements)
    if (!has(texts, text))
      throw UnknownRow("--rows: no row is the statement \"" + printable(text) + "\" (of those every build printed)" +
                       did_you_mean(text, texts));
  std::string all;
  for (const std::string& category : categories) all += (all.empty() ? "" : ", ") + printable(category);
  for (const std::string& name : choice.categories)
    if (!has(categories, name))
      throw UnknownRow("--category: no row is of the category \"" + printable(name) + "\"" +
                       did_you_mean(name, categories) + " (the categories: " + all + ")");
  // A row is taken if either list names it. Walking the shared statements, not the choice, keeps
  // their order and takes a row once even where its text and its category are both named.
  std::vector<Statement> rows;
  for (const Statement& statement : shared)
    if (has(choice.statements, statement.text) || has(choice.categories, statement.category)) rows.push_back(statement);
  return rows;
}

}  // namespace

// Null both for a build without code and for a text that no row matches exactly. The pointer leads
// into the build's own rows, so it lasts no longer than they do.
const RowCode* code_of(const Build& build, const std::string& text) {
  if (!build.code) return nullptr;
  auto found = std::find_if(build.code->rows.begin(), build.code->rows.end(),
                            [&](const RowCode& code) { return code.text == text; });
  return found == build.code->rows.end() ? nullptr : &*found;
}

void keep_stderr(Run& run, const std::string& text) {
  run.stderr_lines.clear();
  run.stderr_lines_cut = 0;
  for (std::string& line : lines_of(text)) {
    // Lines past the limit are just counted: of 130 lines, 100 are kept and 30 counted, and
    // stderr_excerpt then shows 5 and reports 125 more.
    if (run.stderr_lines.size() == kept_stderr_lines) {
      ++run.stderr_lines_cut;
      continue;
    }
    if (line.size() > kept_line_length) {
      // Steps back over UTF-8 continuation bytes: where a three-byte character starts at byte 499,
      // the cut moves from 500 to 499 and the whole character goes.
      std::size_t cut = kept_line_length;
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80) --cut;  // not inside a character
      line = line.substr(0, cut) + "...";
    }
    run.stderr_lines.push_back(std::move(line));
  }
}

std::string stderr_excerpt(const Run& run) {
  std::string text;
  std::size_t shown = std::min(run.stderr_lines.size(), shown_stderr_lines);
  // Each line brings its own newline in front, so the excerpt can be appended to a message as it
  // is, and is empty for a run that wrote nothing.
  for (std::size_t i = 0; i < shown; ++i) text += "\n  " + printable(run.stderr_lines[i]);
  std::size_t more = run.stderr_lines.size() - shown + static_cast<std::size_t>(run.stderr_lines_cut);
  if (more > 0) text += "\n  (and " + std::to_string(more) + (more == 1 ? " more line)" : " more lines)");
  return text;
}

std::vector<Statement> rows_compared(const std::vector<Report>& first_reports, const Choice& choice) {
  std::vector<std::vector<Report>> reports;
  // Each report becomes a list of one run, the shape that shared_statements takes.
  for (const Report& report : first_reports) reports.push_back({report});
  return chosen(shared_statements(reports), choice);
}

void check_explained(const std::vector<std::string>& texts, const std::string& text) {
  // Part of a statement is enough here, where --rows needs the whole text.
  if (std::none_of(texts.begin(), texts.end(), [&](const std::string& s) { return s.find(text) != std::string::npos; }))
    throw UnknownRow("--explain: no row's statement contains \"" + printable(text) + "\" (of those compared)");
}

// The two lists run in parallel: firsts[b] must be the first report of builds[b].
std::vector<std::string> overflow_warnings(const std::vector<Build*>& builds, const std::vector<Report>& firsts) {
  // Only 16-bit readings overflow, beyond the largest value they hold; a row whose first
  // run came near it may overflow in the next, a little slower, and so does the n that is
  // said to fit keep a margin.
  constexpr double most_ticks = 32767, margin = 0.7;
  std::vector<std::string> warnings;
  for (std::size_t b = 0; b < firsts.size(); ++b) {
    const Report& report = firsts[b];
    if (builds[b]->flags.find("-DOPCOST_INT_BITS=16") == std::string::npos || report.results.empty()) continue;
    // At the default of a million ticks a second the window is 32.767 ms, of which the margin
    // leaves about 22.9 ms.
    double window_ns = most_ticks / builds[b]->ticks_per_second.value_or(1e6) * 1e9;
    const Result& empty = report.results.front();
    for (const Result& result : report.results) {
      // The row's cost with the empty loop's: its own, or else the dearest of the others'.
      std::optional<double> cost = result.ns;
      if (!cost)
        for (const Report& other : firsts)
          if (const Result* found = other.find(result.text); found && found->ns) cost = std::max(cost.value_or(0), *found->ns);
      // An empty loop measured below zero counts as nothing, so that it cannot make the trials
      // look shorter.
      if (cost) *cost += std::max(0.0, empty.ns.value_or(0));
      long n = report.categories.at(static_cast<std::size_t>(result.category)).n;
      // With n=1000000 and the default clock, a cost of 4 ns makes 20 ms and passes, while 5 ns
      // makes 25 ms and is warned of. A row without a figure is warned of whatever the others'
      // costs.
      if (result.ns && (!cost || 5 * n * *cost <= margin * window_ns)) continue;
      auto ms = [](double ns) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3g ms", ns / 1e6);
        return std::string(text);
      };
      std::string text = "\"" + printable(result.text) + "\" in " + printable(builds[b]->name) +
                         (result.ns ? " came near its clock's window in its first run: its five trials of n=" +
                                          std::to_string(n) + " took " + ms(5 * n * *cost) + " of the "
                                    : " overflowed in its first run: its five trials of n=" + std::to_string(n) +
                                          " took longer than the ") +
                         ms(window_ns) + " that its 16-bit readings hold";
      if (cost && *cost > 0) {
        // The check above solved for n: at 5 ns and the default clock about 917000 fits, 0.92
        // times an n of 1000000.
        long fit = static_cast<long>(margin * window_ns / (5 * *cost));
        char share[32];
        std::snprintf(share, sizeof share, "%.2g", static_cast<double>(fit) / static_cast<double>(n));
        text += "; n=" + std::to_string(fit) + " would fit (a category's n " + share + " times what it is)";
      } else {
        text += "; no other build timed it, so what n fits is not known";
      }
      warnings.push_back(text + ". A run that overflows has no figure for the row.");
    }
  }
  return warnings;
}

void tabulate(Comparison& comparison) {
  std::vector<std::vector<Report>> reports;
  for (const Build& build : comparison.builds) {
    reports.emplace_back();
    for (const Run& run : build.runs) {
      reports.back().push_back(run.report);
      // The build's own clock step, where it has one, replaces the one in the copied report; the
      // run itself keeps what it had.
      if (build.clock_step_ns) reports.back().back().clock_step_ns = *build.clock_step_ns;
    }
  }
  std::vector<Statement> shared = shared_statements(reports);
  if (shared.empty() && !reports.empty()) throw std::runtime_error("the builds share no statement");
  // Counted before the choice narrows the rows, so that the chart's title can say how many of them
  // were chosen.
  comparison.shared = shared.size();
  // A ratio is of one figure on both sides: where one build's tables lack the trial times,
  // every build is held to its printed figure, and where another build's have them, that
  // is said.
  comparison.figure_fallback.clear();
  auto all_timed = [](const std::vector<Report>& runs) { return std::all_of(runs.begin(), runs.end(), has_trial_times); };
  auto untimed = std::find_if_not(reports.begin(), reports.end(), all_timed);
  if (comparison.figure == RunFigure::fastest_trial && untimed != reports.end()) {
    // Has to be settled before compare is given the figure. Where no build has all its trial
    // times, the change is made without a note; otherwise the note names the first build that
    // lacks them.
    comparison.figure = RunFigure::printed;
    if (std::any_of(reports.begin(), reports.end(), all_timed))
      comparison.figure_fallback = "the figures are the printed costs, not the fastest trials: the tables of " +
                                   printable(comparison.builds[static_cast<std::size_t>(untimed - reports.begin())].name) +
                                   " give no trial's own time";
  }
  comparison.rows = compare(reports, chosen(shared, comparison.choice), comparison.baseline, comparison.figure);
  // Every build has a run by now, and its runs one catalogue.
  comparison.lacking.assign(comparison.builds.size(), {});
  for (std::size_t b = 0; b < reports.size(); ++b) {
    auto& lacks = comparison.lacking[b];
    // Looks at all the statements, chosen or not. The search in lacks keeps a statement that two
    // other builds have from being listed twice, and a build adds nothing to its own list.
    for (const auto& other : reports)
      for (const Result& result : other.front().results)
        if (!reports[b].front().find(result.text) && std::find(lacks.begin(), lacks.end(), result.text) == lacks.end())
          lacks.push_back(result.text);
  }
  comparison.moods.clear();
  // Moods are found from the finished rows, so this must follow compare; moods[b] belongs to
  // builds[b].
  for (std::size_t b = 0; b < comparison.builds.size(); ++b) comparison.moods.push_back(find_mood(comparison.rows, b));
}

}  // namespace opcost_compare
