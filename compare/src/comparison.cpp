#include "comparison.h"

#include <algorithm>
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
  std::vector<Statement> rows;
  for (const Statement& statement : shared)
    if (has(choice.statements, statement.text) || has(choice.categories, statement.category)) rows.push_back(statement);
  return rows;
}

}  // namespace

void keep_stderr(Run& run, const std::string& text) {
  run.stderr_lines.clear();
  run.stderr_lines_cut = 0;
  for (std::string& line : lines_of(text)) {
    if (run.stderr_lines.size() == kept_stderr_lines) {
      ++run.stderr_lines_cut;
      continue;
    }
    if (line.size() > kept_line_length) {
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
  for (std::size_t i = 0; i < shown; ++i) text += "\n  " + printable(run.stderr_lines[i]);
  std::size_t more = run.stderr_lines.size() - shown + static_cast<std::size_t>(run.stderr_lines_cut);
  if (more > 0) text += "\n  (and " + std::to_string(more) + (more == 1 ? " more line)" : " more lines)");
  return text;
}

std::size_t rows_compared(const std::vector<Report>& first_reports, const Choice& choice) {
  std::vector<std::vector<Report>> reports;
  for (const Report& report : first_reports) reports.push_back({report});
  return chosen(shared_statements(reports), choice).size();
}

void tabulate(Comparison& comparison) {
  std::vector<std::vector<Report>> reports;
  for (const Build& build : comparison.builds) {
    reports.emplace_back();
    for (const Run& run : build.runs) {
      reports.back().push_back(run.report);
      if (build.clock_step_ns) reports.back().back().clock_step_ns = *build.clock_step_ns;
    }
  }
  std::vector<Statement> shared = shared_statements(reports);
  if (shared.empty() && !reports.empty()) throw std::runtime_error("the builds share no statement");
  comparison.shared = shared.size();
  // A ratio is of one figure on both sides: where one build's tables lack the trial times,
  // every build is held to its printed figure, and where another build's have them, that
  // is said.
  comparison.figure_fallback.clear();
  auto all_timed = [](const std::vector<Report>& runs) { return std::all_of(runs.begin(), runs.end(), has_trial_times); };
  auto untimed = std::find_if_not(reports.begin(), reports.end(), all_timed);
  if (comparison.figure == RunFigure::fastest_trial && untimed != reports.end()) {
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
    for (const auto& other : reports)
      for (const Result& result : other.front().results)
        if (!reports[b].front().find(result.text) && std::find(lacks.begin(), lacks.end(), result.text) == lacks.end())
          lacks.push_back(result.text);
  }
  comparison.moods.clear();
  for (std::size_t b = 0; b < comparison.builds.size(); ++b) comparison.moods.push_back(find_mood(comparison.rows, b));
}

}  // namespace opcost_compare
