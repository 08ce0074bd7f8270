#include "outputs.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <ostream>
#include <sstream>

#include "build_info.h"
#include "schema.h"

namespace opcost_compare {

using nlohmann::json;

namespace {

// The version of the saved format; compare/schema/comparison.schema.json says the same.
constexpr int format_version = 2;

std::string first_value(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::size_t start = line.find_first_not_of(" \t:=\"", key.size());
    if (start == std::string::npos) return "";
    std::string value = line.substr(start);
    while (!value.empty() && (value.back() == '"' || value.back() == ' ')) value.pop_back();
    return value;
  }
  return "";
}

std::string fixed(double value) {
  if (value == 0) value = 0;  // "-0.00" is noise in a median or a ratio
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

std::string median_text(const Cell& cell) {
  return (cell.below_resolution() ? "<0.005" : fixed(cell.median)) + (cell.marked() ? "?" : "");
}

std::string ratio_text(const std::optional<Ratio>& ratio) {
  if (!ratio) return "n/a";
  // A bound is rounded up, so that it stays a bound; the allowance keeps 0.1 from
  // becoming 0.11 through the rounding of its binary form.
  if (ratio->at_most) return "<" + fixed(std::ceil(ratio->value * 100 - 1e-9) / 100);
  return fixed(ratio->value);
}

std::string ratio_name(const Comparison& c, std::size_t b) {
  return c.builds[b].name + "/" + c.builds[0].name;
}

namespace {

// The human forms share one grid: a category is named on the first row of its group.
struct Grid {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  static constexpr std::size_t text_columns = 2;  // category and operation; the rest are numbers
};

Grid human_grid(const Comparison& c, bool code_operations) {
  Grid grid;
  grid.header = {"Category", "Operation"};
  for (const Build& build : c.builds) grid.header.push_back(build.name);
  for (std::size_t b = 1; b < c.builds.size(); ++b) grid.header.push_back(ratio_name(c, b));
  int previous = -1;
  for (const Row& row : c.rows) {
    const Operation& op = operations()[row.operation];
    std::string text = code_operations ? "`" + std::string(op.text) + "`" : op.text;
    std::vector<std::string> cells{op.category != previous ? categories()[op.category].name : "", text};
    previous = op.category;
    for (const Cell& cell : row.cells) cells.push_back(median_text(cell));
    for (const auto& ratio : row.ratios) cells.push_back(ratio_text(ratio));
    grid.rows.push_back(cells);
  }
  return grid;
}

}  // namespace

std::string runs_summary(const Comparison& c) {
  std::string text = "Median net cost in microseconds per iteration of ";
  std::vector<std::size_t> counts;
  for (const Build& build : c.builds) counts.push_back(build.runs.size());
  bool same = std::all_of(counts.begin(), counts.end(), [&](std::size_t n) { return n == counts[0]; });
  if (same) return text + std::to_string(counts[0]) + (counts[0] == 1 ? " run" : " runs") + " of each build.";
  text += "the runs of each build (";
  for (std::size_t b = 0; b < c.builds.size(); ++b)
    text += (b ? ", " : "") + c.builds[b].name + ": " + std::to_string(counts[b]);
  return text + ").";
}

// What the symbols of the human forms mean.
std::vector<std::pair<std::string, std::string>> legend(const Comparison& c) {
  return {{"?", "the runs of the build disagree by more than the report's spread rule allows, "
                "or one of them marked the result \"?\""},
          {"<0.005", "below the report's resolution: it printed 0.00 or -0.00"},
          {"<0.17", "a ratio whose numerator is below resolution: all that is known is a bound"},
          {"n/a", "no ratio: the " + c.builds[0].name + " median is below resolution or negative"}};
}

namespace {

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

std::string number(double value) {
  std::ostringstream out;
  out.precision(6);
  out << (value == 0 ? 0.0 : value);
  return out.str();
}

}  // namespace

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

json machine_context() {
  json context;
  char date[32];
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc);
  context["date"] = date;
  context["cpu"] = {{"model", first_value("/proc/cpuinfo", "model name")},
                    {"count", sysconf(_SC_NPROCESSORS_ONLN)}};
  utsname system{};
  std::string kernel;
  if (uname(&system) == 0) kernel = std::string(system.sysname) + " " + system.release + " " + system.machine;
  context["os"] = {{"name", first_value("/etc/os-release", "PRETTY_NAME")}, {"kernel", kernel}};
  return context;
}

void tabulate(Comparison& comparison) {
  std::vector<std::vector<Report>> reports;
  for (const Build& build : comparison.builds) {
    reports.emplace_back();
    for (const Run& run : build.runs) reports.back().push_back(run.report);
  }
  comparison.rows = compare(reports);
}

void write_table(std::ostream& out, const Comparison& c) {
  Grid grid = human_grid(c, false);
  std::vector<std::size_t> width(grid.header.size());
  for (std::size_t i = 0; i < width.size(); ++i) {
    width[i] = grid.header[i].size();
    for (const auto& row : grid.rows) width[i] = std::max(width[i], row[i].size());
  }
  // Numbers line up on their decimal point; a trailing mark hangs outside the column.
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      std::string cell = cells[i];
      if (i < Grid::text_columns) {
        cell.resize(width[i], ' ');
      } else {
        bool mark = !cell.empty() && cell.back() == '?';
        if (!mark) cell += ' ';
        cell.insert(0, width[i] + 1 - cell.size(), ' ');
      }
      text += (i ? "  " : "") + cell;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out << text << '\n';
  };
  out << runs_summary(c) << "\n\n";
  line(grid.header);
  std::size_t total = 0;
  for (std::size_t w : width) total += w + 2;
  out << std::string(total, '-') << '\n';
  for (const auto& row : grid.rows) line(row);
  out << '\n';
  for (const auto& [symbol, meaning] : legend(c)) out << symbol << std::string(8 - symbol.size(), ' ') << meaning << '\n';
}

void write_markdown(std::ostream& out, const Comparison& c) {
  Grid grid = human_grid(c, true);
  auto line = [&](const std::vector<std::string>& cells) {
    out << '|';
    for (const std::string& cell : cells) out << ' ' << cell << " |";
    out << '\n';
  };
  out << runs_summary(c) << "\n\n";
  line(grid.header);
  out << '|';
  for (std::size_t i = 0; i < grid.header.size(); ++i) out << (i < Grid::text_columns ? "---|" : "---:|");
  out << '\n';
  for (const auto& row : grid.rows) line(row);
  out << '\n';
  for (const auto& [symbol, meaning] : legend(c)) out << "- `" << symbol << "` " << meaning << '\n';
}

void write_csv(std::ostream& out, const Comparison& c) {
  std::vector<std::string> header{"category", "operation"};
  for (const Build& build : c.builds) {
    header.push_back(build.name + " median");
    header.push_back(build.name + " mark");
  }
  for (std::size_t b = 1; b < c.builds.size(); ++b) header.push_back(ratio_name(c, b));
  auto line = [&](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) out << (i ? "," : "") << csv_field(cells[i]);
    out << "\r\n";
  };
  line(header);
  for (const Row& row : c.rows) {
    const Operation& op = operations()[row.operation];
    std::vector<std::string> cells{categories()[op.category].name, op.text};
    for (const Cell& cell : row.cells) {
      cells.push_back(number(cell.median));
      cells.push_back(cell.marked() ? "?" : "");
    }
    for (const auto& ratio : row.ratios) cells.push_back(ratio ? (ratio->at_most ? "<" : "") + number(ratio->value) : "");
    line(cells);
  }
}

json to_json(const Comparison& c) {
  json builds = json::array();
  for (const Build& build : c.builds) {
    json runs = json::array();
    for (const Run& run : build.runs) {
      runs.push_back({{"end", run.end},
                      {"exit_status", run.exit_status},
                      {"seconds", run.seconds},
                      {"stderr", run.stderr_lines},
                      {"table", lines_of(run.table)}});
    }
    json entry = {{"name", build.name},     {"executable", build.executable}, {"version", build.version},
                  {"commit", build.commit}, {"compiler", build.compiler},     {"flags", build.flags},
                  {"machine", build.machine}, {"runs", runs}};
    if (!build.saved_from.empty()) entry["saved_from"] = build.saved_from;
    builds.push_back(entry);
  }
  json rows = json::array();
  for (const Row& row : c.rows) {
    const Operation& op = operations()[row.operation];
    json cells = json::object();
    for (std::size_t b = 0; b < row.cells.size(); ++b) {
      const Cell& cell = row.cells[b];
      cells[c.builds[b].name] = {{"median", cell.median},
                                 {"below_resolution", cell.below_resolution()},
                                 {"runs", cell.runs},
                                 {"runs_disagree", cell.runs_disagree},
                                 {"run_marked", cell.run_marked}};
    }
    json ratios = json::object();
    for (std::size_t b = 0; b < row.ratios.size(); ++b)
      ratios[ratio_name(c, b + 1)] =
          row.ratios[b] ? json{{"value", row.ratios[b]->value}, {"at_most", row.ratios[b]->at_most}} : json(nullptr);
    rows.push_back({{"category", categories()[op.category].name},
                    {"operation", op.text},
                    {"builds", cells},
                    {"ratios", ratios}});
  }
  return {{"tool", "opcost-compare"},  {"tool_version", own_version()}, {"tool_commit", own_commit()},
          {"format", format_version},   {"context", c.context},          {"builds", builds},
          {"rows", rows}};
}

std::vector<Build> load_saved(const std::filesystem::path& file, const std::string& label) {
  std::string where = file.string() + ": ";
  std::ifstream in(file);
  if (!in) throw std::runtime_error(where + "cannot be read");
  std::vector<Build> builds;
  try {
    json saved = json::parse(in);
    if (saved.value("tool", "") != "opcost-compare" || saved.value("format", 0) != format_version)
      throw std::runtime_error(where + "not a comparison saved by this program (format " +
                               std::to_string(format_version) + ")");
    if (std::optional<std::string> fault = schema_violation(saved, comparison_schema()))
      throw std::runtime_error(where + "does not match the schema of a saved comparison: " + *fault);
    for (const json& entry : saved.at("builds")) {
      Build build;
      build.name = entry.at("name").get<std::string>() + "@" + label;
      build.executable = entry.at("executable").get<std::string>();
      build.version = entry.at("version").get<std::string>();
      build.commit = entry.at("commit").get<std::string>();
      build.compiler = entry.at("compiler").get<std::string>();
      build.flags = entry.at("flags").get<std::string>();
      build.machine = entry.at("machine");
      build.saved_from = file.string();
      for (const json& saved_run : entry.at("runs")) {
        Run run;
        run.end = saved_run.at("end").get<std::string>();
        run.exit_status = saved_run.at("exit_status").get<int>();
        run.seconds = saved_run.at("seconds").get<double>();
        run.stderr_lines = saved_run.at("stderr").get<std::vector<std::string>>();
        for (const std::string& line : saved_run.at("table").get<std::vector<std::string>>()) run.table += line + '\n';
        try {
          run.report = parse_report(run.table);
        } catch (const ParseError& error) {
          throw std::runtime_error(where + "build " + entry.at("name").get<std::string>() + ", run " +
                                   std::to_string(build.runs.size() + 1) + ": malformed table: " + error.what());
        }
        build.runs.push_back(run);
      }
      builds.push_back(build);
    }
  } catch (const json::exception& error) {
    throw std::runtime_error(where + "not a saved comparison: " + error.what());
  }
  return builds;
}

}  // namespace opcost_compare
