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
#include <string_view>

#include "build_info.h"
#include "schema.h"

namespace opcost_compare {

using nlohmann::json;

namespace {

// The version of the saved format; compare/schema/comparison.schema.json says the same.
constexpr int format_version = 2;

// A saved comparison is nested a few levels deep and is some megabytes even for a
// thousand runs of a dozen builds; anything beyond these is not one, and would take the
// memory or the stack of this program.
constexpr int saved_depth_limit = 16;
constexpr std::size_t saved_size_limit = 64 << 20;

// What is kept of a run's standard error, and what of that a message shows.
constexpr std::size_t kept_stderr_lines = 100;
constexpr std::size_t kept_line_length = 500;
constexpr std::size_t shown_stderr_lines = 5;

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

std::string as_is(const std::string& name) { return name; }

std::string ratio_name(const Comparison& c, std::size_t b, NameForm form) {
  return form(c.builds[b].name) + "/" + form(c.builds[0].name);
}

namespace {

// Every character that Markdown could read as markup, a table's "|" included, is
// escaped with a backslash, which Markdown allows before any punctuation.
std::string markdown_text(const std::string& text) {
  std::string out;
  for (char ch : printable(text)) {
    if (std::string_view("\\`*_[]<>|~&#$!").find(ch) != std::string_view::npos) out += '\\';
    out += ch;
  }
  return out;
}

// Columns of a text on the terminal: one per character of its UTF-8.
std::size_t columns(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xc0) != 0x80; }));
}

// The human forms share one grid: a category is named on the first row of its group.
struct Grid {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  static constexpr std::size_t text_columns = 2;  // category and operation; the rest are numbers
};

Grid human_grid(const Comparison& c, bool code_operations, NameForm form) {
  Grid grid;
  grid.header = {"Category", "Operation"};
  for (const Build& build : c.builds) grid.header.push_back(form(build.name));
  for (std::size_t b = 1; b < c.builds.size(); ++b) grid.header.push_back(ratio_name(c, b, form));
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

std::string runs_summary(const Comparison& c, NameForm form) {
  std::string text = "Median net cost in microseconds per iteration of ";
  std::vector<std::size_t> counts;
  for (const Build& build : c.builds) counts.push_back(build.runs.size());
  bool same = std::all_of(counts.begin(), counts.end(), [&](std::size_t n) { return n == counts[0]; });
  if (same) return text + std::to_string(counts[0]) + (counts[0] == 1 ? " run" : " runs") + " of each build.";
  text += "the runs of each build (";
  for (std::size_t b = 0; b < c.builds.size(); ++b)
    text += (b ? ", " : "") + form(c.builds[b].name) + ": " + std::to_string(counts[b]);
  return text + ").";
}

// What the symbols of the human forms mean.
std::vector<std::pair<std::string, std::string>> legend(const Comparison& c, NameForm form) {
  return {{"?", "the runs of the build disagree by more than the report's spread rule allows, "
                "or one of them marked the result \"?\""},
          {"<0.005", "below the report's resolution: it printed 0.00 or -0.00"},
          {"<0.17", "a ratio whose numerator is below resolution: all that is known is a bound"},
          {"n/a", "no ratio: the " + form(c.builds[0].name) + " median is below resolution or negative"}};
}

namespace {

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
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

std::string read_bounded(std::ifstream& in, const std::string& where) {
  std::string text;
  char chunk[1 << 16];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (text.size() > saved_size_limit)
      throw std::runtime_error(where + "larger than " + std::to_string(saved_size_limit >> 20) +
                               " MiB, which no saved comparison is");
  }
  return text;
}

}  // namespace

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char ch : text) {
    if (ch >= ' ' && ch != 0x7f) {
      out += static_cast<char>(ch);
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", ch);
      out += code;
    }
  }
  return out;
}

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
  for (std::size_t i = 0; i < shown; ++i) text += "\n  " + run.stderr_lines[i];
  std::size_t more = run.stderr_lines.size() - shown + static_cast<std::size_t>(run.stderr_lines_cut);
  if (more > 0) text += "\n  (and " + std::to_string(more) + (more == 1 ? " more line)" : " more lines)");
  return text;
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
  Grid grid = human_grid(c, false, printable);
  std::vector<std::size_t> width(grid.header.size());
  for (std::size_t i = 0; i < width.size(); ++i) {
    width[i] = columns(grid.header[i]);
    for (const auto& row : grid.rows) width[i] = std::max(width[i], columns(row[i]));
  }
  // Numbers line up on their decimal point; a trailing mark hangs outside the column.
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      std::string cell = cells[i];
      if (i < Grid::text_columns) {
        cell.append(width[i] - columns(cell), ' ');
      } else {
        bool mark = !cell.empty() && cell.back() == '?';
        if (!mark) cell += ' ';
        cell.insert(0, width[i] + 1 - columns(cell), ' ');
      }
      text += (i ? "  " : "") + cell;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out << text << '\n';
  };
  out << runs_summary(c, printable) << "\n\n";
  line(grid.header);
  std::size_t total = 0;
  for (std::size_t w : width) total += w + 2;
  out << std::string(total, '-') << '\n';
  for (const auto& row : grid.rows) line(row);
  out << '\n';
  for (const auto& [symbol, meaning] : legend(c, printable)) out << symbol << std::string(8 - symbol.size(), ' ') << meaning << '\n';
}

void write_markdown(std::ostream& out, const Comparison& c) {
  Grid grid = human_grid(c, true, markdown_text);
  auto line = [&](const std::vector<std::string>& cells) {
    out << '|';
    for (const std::string& cell : cells) out << ' ' << cell << " |";
    out << '\n';
  };
  out << runs_summary(c, markdown_text) << "\n\n";
  line(grid.header);
  out << '|';
  for (std::size_t i = 0; i < grid.header.size(); ++i) out << (i < Grid::text_columns ? "---|" : "---:|");
  out << '\n';
  for (const auto& row : grid.rows) line(row);
  out << '\n';
  for (const auto& [symbol, meaning] : legend(c, markdown_text)) out << "- `" << symbol << "` " << meaning << '\n';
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
                      {"stderr_lines_cut", run.stderr_lines_cut},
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

std::string json_text(const Comparison& c) {
  // A build may print bytes that are not UTF-8 on its stderr; they are kept as U+FFFD.
  return to_json(c).dump(2, ' ', false, json::error_handler_t::replace) + '\n';
}

std::vector<Build> load_saved(const std::filesystem::path& file, const std::string& label) {
  std::string where = printable(file.string()) + ": ";
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(where + "cannot be read");
  std::string text = read_bounded(in, where);
  std::vector<Build> builds;
  try {
    json saved = json::parse(text, [&](int depth, json::parse_event_t, json&) {
      if (depth > saved_depth_limit)
        throw std::runtime_error(where + "nested deeper than " + std::to_string(saved_depth_limit) +
                                 " levels, which no saved comparison is");
      return true;
    });
    if (!saved.is_object() || saved.value("tool", json()) != "opcost-compare" ||
        saved.value("format", json()) != format_version)
      throw std::runtime_error(where + "not a comparison saved by this program (format " +
                               std::to_string(format_version) + ")");
    if (std::optional<std::string> fault = schema_violation(saved, comparison_schema()))
      throw std::runtime_error(where + "does not match the schema of a saved comparison: " + *fault);
    for (const json& entry : saved.at("builds")) {
      std::string name = entry.at("name").get<std::string>();
      std::string which = where + "build " + printable(name);
      Build build;
      build.name = name + "@" + label;
      build.executable = entry.at("executable").get<std::string>();
      build.version = entry.at("version").get<std::string>();
      build.commit = entry.at("commit").get<std::string>();
      build.compiler = entry.at("compiler").get<std::string>();
      build.flags = entry.at("flags").get<std::string>();
      build.machine = entry.at("machine");
      build.saved_from = file.string();
      for (const json& saved_run : entry.at("runs")) {
        std::string run_where = which + ", run " + std::to_string(build.runs.size() + 1);
        Run run;
        run.end = saved_run.at("end").get<std::string>();
        run.exit_status = saved_run.at("exit_status").get<int>();
        run.seconds = saved_run.at("seconds").get<double>();
        run.stderr_lines = saved_run.at("stderr").get<std::vector<std::string>>();
        run.stderr_lines_cut = saved_run.value("stderr_lines_cut", 0);
        for (const std::string& line : saved_run.at("table").get<std::vector<std::string>>()) run.table += line + '\n';
        try {
          run.report = parse_report(run.table);
        } catch (const ParseError& error) {
          throw std::runtime_error(run_where + ": malformed table: " + error.what());
        }
        build.runs.push_back(run);
      }
      for (const Build& earlier : builds)
        if (earlier.name == build.name) throw std::runtime_error(where + "two builds are named \"" + printable(name) + "\"");
      builds.push_back(build);
    }
  } catch (const json::exception& error) {
    throw std::runtime_error(where + "not a saved comparison: " + error.what());
  }
  return builds;
}

}  // namespace opcost_compare
