/*
 * Turns a finished comparison into one JSON document that holds the context, the builds with their
 * runs and code, and the table of rows. json_text calls to_json, which walks the builds and then
 * the rows and leaves the nested parts to small helpers that each return a value of their own.
 * Builds, lacking, moods and the cells of a row are matched by index, while the output keys cells
 * by build name and ratios by ratio name. The comparison is only read, so it must be complete
 * before the call.
 */
#include "json.h"

#include "build_info.h"
#include "cells.h"
#include "cycles.h"
#include "figures.h"
#include "schema.h"

namespace opcost_compare {

using nlohmann::json;

namespace {

// Serves cells and ratios alike, since each figure computes its own value from the thing it is
// given. A figure with an empty json_name is left out, and starting from an object makes a list
// without named figures come out as {} and not as null.
template <typename Of>
json figures_json(const std::vector<Figure<Of>>& figures, const Of& of) {
  json entry = json::object();
  for (const Figure<Of>& figure : figures)
    if (*figure.json_name) entry[figure.json_name] = figure.value(of);
  return entry;
}

// Runs are indexed from 0 inside the program but numbered from 1 in the output, so runs 0 and 2
// are written as 1 and 3.
std::vector<std::size_t> one_based(const std::vector<std::size_t>& runs) {
  std::vector<std::size_t> numbers;
  for (std::size_t r : runs) numbers.push_back(r + 1);
  return numbers;
}

json mood_json(const Mood& mood, const std::vector<Row>& rows) {
  // The medians are parallel to rows, so both lists of the mood must have an entry for each row.
  json medians = json::array();
  for (std::size_t i = 0; i < rows.size(); ++i)
    medians.push_back({{"operation", rows[i].statement.text},
                       {"fast_ns", optional_number(mood.fast_medians[i])},
                       {"slow_ns", optional_number(mood.slow_medians[i])}});
  return {{"fast_runs", one_based(mood.fast_runs)},
          {"slow_runs", one_based(mood.slow_runs)},
          {"factor", mood.factor},
          {"medians", medians}};
}

json code_json(const BuildCode& code) {
  json rows = json::array();
  for (const RowCode& row : code.rows) {
    json instructions = json::array();
    for (const RowCode::Line& line : row.lines) instructions.push_back({{"address", line.address}, {"text", line.text}});
    rows.push_back({{"text", row.text},
                    {"instructions", instructions},
                    {"bytes", row.bytes},
                    {"reads", row.reads},
                    {"writes", row.writes},
                    {"calls", row.calls},
                    {"verdict", row.why},
                    {"verdict_rule", row.why_rule},
                    {"predicted_cycles", optional_number(row.predicted_cycles)}});
    // The next three keys are written only where they are set, so a reader must take a missing key
    // as nothing to say.
    if (!row.statement.empty()) rows.back()["statement"] = row.statement;
    if (row.handles > 0) rows.back()["handles"] = {{"count", row.handles}, {"unit", row.handles_unit}};
    if (!row.unplaced.empty()) rows.back()["unplaced"] = row.unplaced;
  }
  return {{"fault", code.fault.empty() ? json(nullptr) : json(code.fault)},
          {"rows", rows},
          {"prediction", code.prediction}};
}

}  // namespace

json to_json(const Machine& machine) {
  return {{"date", machine.date},
          {"cpu", {{"model", machine.cpu_model}, {"count", machine.cpu_count}}},
          {"os", {{"name", machine.os_name}, {"kernel", machine.kernel}}}};
}

json to_json(const Comparison& c) {
  json builds = json::array();
  for (std::size_t b = 0; b < c.builds.size(); ++b) {
    const Build& build = c.builds[b];
    json runs = json::array();
    for (const Run& run : build.runs) {
      runs.push_back({{"end", run.end},
                      {"exit_status", run.exit_status},
                      {"seconds", run.seconds},
                      {"stderr", run.stderr_lines},
                      {"stderr_lines_cut", run.stderr_lines_cut},
                      {"table", lines_of(run.table)},
                      {"cycle_ns", {{"before", optional_number(run.cycle_ns_before)},
                                    {"after", optional_number(run.cycle_ns_after)}}}});
    }
    json entry = {{"name", build.name},     {"executable", build.executable}, {"version", build.version},
                  {"commit", build.commit}, {"compiler", build.compiler},     {"flags", build.flags},
                  {"machine", to_json(build.machine)}, {"runs", runs}};
    entry["target"] = build.target.empty() ? json(nullptr) : json(build.target);
    entry["ticks_per_second"] = optional_number(build.ticks_per_second);
    entry["clock_step_ns"] = optional_number(build.clock_step_ns);
    // lacking and moods may be shorter than builds, so the index is checked first: a build beyond
    // their end gets an empty list here and a null mood below.
    entry["lacks"] = b < c.lacking.size() ? json(c.lacking[b]) : json::array();
    if (!build.saved_from.empty()) entry["saved_from"] = build.saved_from;
    if (build.user)
      entry["user_build"] = {{"given", build.user->given},
                             {"command", build.user->command},
                             {"lacks_flags", build.user->lacking}};
    bool moody = b < c.moods.size() && c.moods[b];
    entry["mood"] = moody ? mood_json(*c.moods[b], c.rows) : json(nullptr);
    // Only an object may get the message: assigning a key to a null value would turn it into an
    // object, and the build would seem to have a mood.
    if (moody) entry["mood"]["message"] = mood_text(c, b);
    entry["speed_changed_runs"] = one_based(speed_changed_runs(build));
    entry["code"] = build.code ? code_json(*build.code) : json(nullptr);
    builds.push_back(entry);
  }
  // The machine's keys are the base of the context, so they stand beside the run settings, whereas
  // a build's entry keeps them under "machine".
  json context = to_json(c.context.machine);
  context["runs_per_build"] = c.context.runs_per_build;
  context["warmup_runs"] = c.context.warmup_runs;
  context["timeout_seconds"] = c.context.timeout_seconds;
  context["cpu_pinned"] = c.context.cpu_pinned ? json(*c.context.cpu_pinned) : json(nullptr);
  context["warnings"] = c.context.warnings;
  context["rows_chosen"] = c.choice.all() ? json(nullptr)
                                          : json({{"statements", c.choice.statements},
                                                  {"categories", c.choice.categories},
                                                  {"of", c.shared}});
  json rows = json::array();
  for (const Row& row : c.rows) {
    json cells = json::object();
    // Names must differ within a comparison: a second build of the same name would overwrite the
    // first one's figures.
    for (std::size_t b = 0; b < row.cells.size(); ++b)
      cells[c.builds[b].name] = figures_json(cell_figures(), row.cells[b]);
    json ratios = json::object();
    // divided[j] is the build that ratios[j] belongs to, so both lists must keep the same order.
    // An absent ratio is written as null, which keeps its key in the row.
    std::vector<std::size_t> divided = ratio_builds(c);
    for (std::size_t j = 0; j < row.ratios.size(); ++j)
      ratios[ratio_name(c, divided[j])] = row.ratios[j] ? figures_json(ratio_figures(), row.ratios[j]) : json(nullptr);
    rows.push_back({{"category", row.statement.category},
                    {"operation", row.statement.text},
                    {"builds", cells},
                    {"ratios", ratios}});
  }
  // at throws std::out_of_range where the baseline is not the index of a build, so a comparison
  // without builds cannot be written. nlohmann::json sorts an object's keys by default, so the
  // order here is not that of the output.
  return {{"tool", "opcost-compare"},  {"tool_version", own_version()}, {"tool_commit", own_commit()},
          {"format", comparison_format},   {"unit", "ns"},                  {"figure", figure_name(c.figure)},
          {"context", context},
          {"builds", builds},           {"baseline", c.builds.at(c.baseline).name}, {"rows", rows}};
}

// The replace handler matters because dump's default one throws on an invalid byte, and a single
// odd byte in a run's stderr would cost the whole document. Valid non-ASCII characters are written
// as they are, not as escapes.
std::string json_text(const Comparison& c) {
  // A build may print bytes that are not UTF-8 on its stderr; they are kept as U+FFFD.
  return to_json(c).dump(2, ' ', false, json::error_handler_t::replace) + '\n';
}

}  // namespace opcost_compare
