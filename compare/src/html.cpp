#include "html.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "cells.h"
#include "explain.h"
#include "text.h"

namespace opcost_compare {

namespace {

// Quotes are replaced as well, because the result is used inside attribute values such as data-key
// and title, not only between tags. Each character of the input is looked at once, so the
// ampersand of an entity just added is not escaped again. Other bytes, those of UTF-8 characters
// included, pass unchanged.
std::string escaped(const std::string& text) {
  std::string out;
  for (char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += ch;
    }
  }
  return out;
}

// A path escaped, with a place to break the line after each slash.
std::string path_breaks(const std::string& path) {
  std::string out;
  for (char ch : escaped(path)) out += ch == '/' ? std::string("/<wbr>") : std::string(1, ch);
  return out;
}

// A build's flags as their definitions are written: the octal escapes that keep the blanks
// of a definition within one word of the command are blanks again.
std::string as_written(std::string flags) {
  for (std::size_t at = flags.find("\\040"); at != std::string::npos; at = flags.find("\\040", at + 1))
    flags.replace(at, 4, " ");
  return flags;
}

// A sort key in full precision, so that the order of the page is that of the numbers.
std::string key(double value) {
  // 17 significant digits tell any two doubles apart, so two values that both show as 1.73 still
  // sort by their real order. The longest form, with a sign, 17 digits, a point and an exponent
  // such as e-308, takes 24 characters and fits.
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string two_decimals(double value) {
  char text[32];
  // The test against 0 also holds for negative zero, which would print as -0.00; the constant 0.0
  // takes its place.
  std::snprintf(text, sizeof text, "%.2f", value == 0 ? 0.0 : value);
  return text;
}

// Where and when, one row per item; how the builds were run only where one was run now,
// not for a comparison of saved files alone.
void machine_rows(std::ostream& out, const Comparison& c) {
  const RunContext& context = c.context;
  bool ran_now = std::any_of(c.builds.begin(), c.builds.end(), [](const Build& b) { return b.saved_from.empty(); });
  auto row = [&](const std::string& name, const std::string& value) {
    out << "<tr><th scope=\"row\">" << escaped(name) << "</th><td>" << escaped(value) << "</td></tr>\n";
  };
  row("Date", context.machine.date);
  row("Processor", context.machine.cpu_model);
  row("Processors online", std::to_string(context.machine.cpu_count));
  row("Operating system", context.machine.os_name);
  row("Kernel", context.machine.kernel);
  if (ran_now) {
    row("Runs per build", std::to_string(context.runs_per_build));
    row("Warm-up runs per build", std::to_string(context.warmup_runs));
    row("Pinned to CPU", context.cpu_pinned ? std::to_string(*context.cpu_pinned) : "no");
    // The number as the JSON spells it: 60.0, 0.5.
    row("Time-out of a run (s)", nlohmann::json(context.timeout_seconds).dump());
  }
  // What was known, before the runs, to spoil them.
  if (!context.warnings.empty()) {
    out << "<tr class=\"warnings\"><th scope=\"row\">Warnings</th><td><ul>";
    for (const std::string& warning : context.warnings) out << "<li>" << escaped(warning) << "</li>";
    out << "</ul></td></tr>\n";
  }
}

// Each build's flags on a line of their own beneath its row, across the table, where a
// column of them would take most of a narrow window.
void builds_table(std::ostream& out, const Comparison& c) {
  out << "<div class=\"scrolls\"><table id=\"builds\">\n<thead><tr><th>Build</th><th>Runs</th><th>Executable</th><th>Version</th>"
         "<th>Commit</th><th>Compiler</th><th>Target</th><th>Ran on</th><th>Speed</th></tr></thead>\n<tbody>\n";
  for (std::size_t b = 0; b < c.builds.size(); ++b) {
    const Build& build = c.builds[b];
    bool moody = b < c.moods.size() && c.moods[b];
    std::string ran_on = build.machine.date + ", " + build.machine.cpu_model;
    out << "<tr class=\"build\"><th scope=\"row\">" << escaped(build.name) << (b == c.baseline ? " (baseline)" : "") << "</th><td>"
        << build.runs.size() << "</td><td>"
        << path_breaks(build.executable)
        << (build.saved_from.empty() ? "" : " (saved in " + path_breaks(build.saved_from) + ")")
        << "</td><td>" << escaped(build.version) << "</td><td>" << escaped(build.commit) << "</td><td>"
        << escaped(build.compiler) << "</td><td>" << escaped(build.target) << "</td><td>" << escaped(ran_on) << "</td>"
        << (moody ? "<td class=\"mood\">" + escaped(mood_text(c, b)) : "<td>no change of speed seen") << "</td></tr>\n"
        << "<tr class=\"flags\"><td colspan=\"9\">Flags: <code>" << escaped(as_written(build.flags)) << "</code>";
    if (std::string lacking = lacking_flags_text(build); !lacking.empty()) out << "<p>" << escaped(lacking) << "</p>";
    out << "</td></tr>\n";
  }
  out << "</tbody>\n</table></div>\n";
}

// A cell of the comparison: what it shows, and the key it sorts by (empty: no value, which
// sorts last in either direction).
void cell(std::ostream& out, const std::string& css_class, const std::string& sort_key, const std::string& shown,
          const std::string& title = "") {
  // `shown` goes out as it is, since callers put markup in it, so they must escape the text
  // within. The sort key and the title are escaped here and must come raw, or they would be
  // escaped twice.
  out << "<td class=\"" << css_class << "\" data-key=\"" << escaped(sort_key) << "\"";
  if (!title.empty()) out << " title=\"" << escaped(title) << "\"";
  out << ">" << shown << "</td>";
}

// A ratio's verdict as the page shows it, in a shape as well as a colour: down for a
// build cheaper than the baseline, up for costlier, hollow for no measured difference,
// pointing down the axis, as the chart's bounds do, for a bound.
struct VerdictLook {
  const char* css_class;
  const char* shape;
  const char* meaning;
};
VerdictLook look(Verdict verdict) {
  switch (verdict) {
    case Verdict::faster: return {"faster", "▼", "faster: a measured difference below 1"};
    case Verdict::slower: return {"slower", "▲", "slower: a measured difference above 1"};
    case Verdict::same: return {"same", "○", "no measured difference"};
    case Verdict::bound:
      return {"bound", "◁", "at most this: the build's cost is not resolved above zero, so neither faster nor slower"};
    case Verdict::none: break;
  }
  return {"none", "", "no ratio"};
}

// The rows in groups under a heading row for each category, as the programs' tables
// have them; sorted by another column, the rows leave their groups and the headings are
// hidden.
void comparison_table(std::ostream& out, const Comparison& c, const Shown& s) {
  std::size_t columns = 1 + s.builds.size() + s.ratio_names.size() + (s.throughputs ? s.builds.size() : 0);
  out << "<div class=\"scrolls\"><table id=\"comparison\">\n<thead><tr>";
  auto header = [&](const std::string& name, const char* type) {
    out << "<th data-type=\"" << type << "\"><button type=\"button\">" << escaped(name) << "</button></th>";
  };
  header("Operation", "number");
  for (const std::string& build : s.builds) header(build, "number");
  for (const std::string& name : s.ratio_names) header(name, "number");
  if (s.throughputs)
    for (const std::string& build : s.builds) header(build + " throughput", "number");
  out << "</tr></thead>\n<tbody>\n";

  for (std::size_t r = 0; r < s.rows.size(); ++r) {
    const ShownRow& shown_row = s.rows[r];
    const Row& row = *shown_row.row;
    if (!shown_row.category.empty())
      out << "<tr class=\"category\" data-group=\"" << shown_row.category_index << "\"><th colspan=\"" << columns
          << "\" scope=\"rowgroup\">" << escaped(shown_row.category) << "</th></tr>\n";
    out << "<tr data-operation=\"" << r << "\" data-group=\"" << shown_row.category_index << "\">";
    // The catalogue's order is the operations' own.
    cell(out, "text", std::to_string(r), "<code>" + escaped(shown_row.operation) + "</code>");
    for (std::size_t b = 0; b < row.cells.size(); ++b) {
      const Cell& cell_of_build = row.cells[b];
      const auto& spread = cell_of_build.spread;
      const std::string& mark = shown_row.marks[b];
      std::string title;
      if (cell_of_build.unsteady) title = "unsteady: half of the runs reach farther than the threshold";
      if (cell_of_build.overflowed()) title += std::string(title.empty() ? "" : "; ") + "some runs printed overflow";
      const std::string& why = shown_row.why[b];
      for (const auto& [symbol, meaning] : s.legend)
        if (!why.empty() && symbol == why) title += (title.empty() ? "" : "; ") + meaning;
      // The runs' range beneath the median, small: it takes no column of its own.
      std::string range = spread ? "<span class=\"range\">" + escaped(two_decimals(spread->min) + "–" +
                                                                      two_decimals(spread->max)) + "</span>"
                                 : "";
      cell(out, std::string("median") + (cell_of_build.below_resolution() ? " below" : ""),
           spread ? key(spread->median) : "",
           escaped(shown_row.medians[b]) + (mark.empty() ? "" : "<span class=\"mark\">" + mark + "</span>") +
               (why.empty() ? "" : " <span class=\"why\">" + escaped(why) + "</span>") + range,
           title);
    }
    for (std::size_t j = 0; j < row.ratios.size(); ++j) {
      const auto& ratio = row.ratios[j];
      VerdictLook verdict = look(opcost_compare::verdict(ratio));
      cell(out, std::string("ratio ") + verdict.css_class,
           ratio ? key(ratio->value) : "",
           (*verdict.shape ? "<span class=\"shape\">" + std::string(verdict.shape) + "</span> " : std::string()) +
               escaped(shown_row.ratios[j]),
           verdict.meaning);
    }
    for (std::size_t b = 0; s.throughputs && b < row.cells.size(); ++b) {
      std::optional<Throughput> handled = throughput(c.builds[b], row.statement.text, row.cells[b]);
      cell(out, "throughput", handled ? key(handled->per_ns) : "", escaped(shown_row.throughputs[b]),
           handled && handled->at_least ? "at least this: the cost is below the resolution" : "");
    }
    out << "</tr>\n";
  }
  out << "</tbody>\n</table></div>\n";
}

// Each row's explanation, hidden until its row is clicked: the builds' loops side by side.
void explanations(std::ostream& out, const Comparison& c) {
  out << "<div id=\"explanations\">\n";
  for (std::size_t r = 0; r < c.rows.size(); ++r) {
    out << "<section class=\"explanation\" id=\"explanation-" << r << "\" hidden>\n<h3><code>"
        << escaped(c.rows[r].statement.text) << "</code></h3>\n<div class=\"loops\">\n";
    for (std::size_t b = 0; b < c.builds.size(); ++b) {
      ExplainedBlock block = explained_block(c, r, b);
      out << "<div class=\"loop\"><h4>" << escaped(block.head) << "</h4>";
      if (!block.note.empty()) {
        out << "<p class=\"note\">" << escaped(block.note) << "</p></div>\n";
        continue;
      }
      out << "<pre>";
      for (const RowCode::Line& line : block.code->lines) {
        char address[32];
        std::snprintf(address, sizeof address, "%6llx  ", static_cast<unsigned long long>(line.address));
        out << address << escaped(printable(line.text)) << "\n";
      }
      out << "</pre><p>" << escaped(block.summary) << "</p><p class=\"verdict\">why: " << escaped(block.code->why)
          << "</p></div>\n";
    }
    out << "</div>\n</section>\n";
  }
  for (const auto& [note, builds] : prediction_notes(c))
    out << "<p class=\"predictions\">Predictions (" << escaped(builds) << "): " << escaped(note) << "</p>\n";
  out << "</div>\n";
}

// The chart as an element of the page: without the XML declaration and document type
// that only a file of its own has.
// It is drawn at the size of its view box, whose labels are then the size that gnuplot
// gives them, in a window of any width.
std::string inline_svg(const std::string& svg) {
  std::size_t start = svg.find("<svg");
  if (start == std::string::npos) return "";
  std::string element = svg.substr(start);
  std::size_t box = element.find("viewBox=\"");
  double x = 0, y = 0, width = 0, height = 0;
  if (box != std::string::npos &&
      std::sscanf(element.c_str() + box + 9, "%lf %lf %lf %lf", &x, &y, &width, &height) == 4 && width > 0 && height > 0)
    element.insert(4, " width=\"" + key(width) + "\" height=\"" + key(height) + "\"");
  return element;
}

// The verdicts in colours of the Okabe-Ito palette, which readers of every kind of colour
// vision tell apart, each with its shape besides. Everything reads in a window 1400 px
// wide and in one of 800: a path breaks after a slash and the flags at their blanks, a
// table too wide scrolls in its own box rather than being cut, and the chart keeps the
// size of its labels and scrolls where the window is narrower.
constexpr const char* style = R"css(
body { font-family: sans-serif; margin: 1.5em; color: #222; max-width: 1340px; }
h1 { font-size: 1.5em; }
h2 { font-size: 1.2em; margin-top: 1.5em; }
table { border-collapse: collapse; margin: 0.5em 0; }
th, td { padding: 0.2em 0.6em; border-bottom: 1px solid #ddd; text-align: left; vertical-align: top; }
#comparison td.median, #comparison td.ratio, #comparison td.throughput { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
.range { display: block; color: #666; font-size: 0.8em; }
tr.warnings ul { margin: 0; padding-left: 1.2em; }
tr.warnings, #builds td.mood { color: #a40; }
#comparison td.below { color: #777; }
#comparison .mark { color: #D55E00; font-weight: bold; }
#comparison .why { color: #555; font-style: italic; }
#comparison tr.category th { background: #f0f0f0; padding-top: 0.5em; }
#comparison td.faster { background: #dcebf6; }
#comparison td.faster .shape { color: #0072B2; }
#comparison td.slower { background: #fbe4d5; }
#comparison td.slower .shape { color: #D55E00; }
#comparison td.same, #comparison td.none, #comparison td.bound { color: #666; }
#comparison th button { font: inherit; font-weight: bold; border: none; background: none; cursor: pointer; padding: 0; }
#comparison th[aria-sort=ascending] button::after { content: " ▲"; }
#comparison th[aria-sort=descending] button::after { content: " ▼"; }
#comparison tbody tr:hover { background: #f4f4f4; }
#builds code { font-size: 0.85em; }
#builds tr.build > * { border-bottom: none; }
#builds tr.flags td { color: #555; padding-left: 1.5em; }
.scrolls { overflow-x: auto; }
@media (max-width: 1000px) { body { margin: 0.5em; } th, td { padding: 0.2em 0.35em; } }
dl.legend { display: grid; grid-template-columns: max-content 1fr; gap: 0.2em 1em; }
dl.legend dt { font-weight: bold; white-space: nowrap; }
dl.legend dd { margin: 0; }
dl.legend .faster { background: #dcebf6; color: #0072B2; padding: 0 0.3em; }
dl.legend .slower { background: #fbe4d5; color: #D55E00; padding: 0 0.3em; }
dl.legend .same, dl.legend .bound { color: #666; padding: 0 0.3em; }
.chart { overflow-x: auto; }
.chart svg { max-width: none; }
#comparison tbody tr[data-operation] { cursor: pointer; }
#comparison tbody tr.open { background: #eef4ff; }
.explanation .loops { display: flex; gap: 1.5em; overflow-x: auto; }
.explanation .loop { flex: 1 1 0; min-width: 20em; }
.explanation h4 { margin: 0.3em 0; font-size: 1em; }
.explanation pre { background: #f6f6f6; padding: 0.4em 0.6em; margin: 0.3em 0; }
.explanation p { margin: 0.3em 0; }
.explanation .verdict { font-style: italic; }
)css";

// Sorting by a column's keys: numbers as numbers, text by its characters; a cell
// without a key stays at the end; equal keys keep their order. Sorted by "Operation",
// up, the rows are in the catalogue's order again, under their categories' headings.
constexpr const char* script = R"js(
(function () {
  const table = document.getElementById('comparison');
  const headers = Array.from(table.tHead.rows[0].cells);
  const body = table.tBodies[0];
  const headings = Array.from(body.querySelectorAll('tr.category'));
  function sortBy(column) {
    const header = headers[column];
    const ascending = header.getAttribute('aria-sort') !== 'ascending';
    const numeric = header.dataset.type === 'number';
    headers.forEach(h => h.removeAttribute('aria-sort'));
    header.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
    headings.forEach(h => h.remove());
    const keyed = Array.from(body.rows, row => {
      const text = row.cells[column].dataset.key;
      return { row, key: text === '' ? null : numeric ? Number(text) : text };
    });
    keyed.sort((a, b) => {
      if (a.key === null || b.key === null) return (a.key === null) - (b.key === null);
      const order = numeric ? a.key - b.key : a.key < b.key ? -1 : a.key > b.key ? 1 : 0;
      return ascending ? order : -order;
    });
    keyed.forEach(k => body.appendChild(k.row));
    if (column === 0 && ascending)
      headings.forEach(h => body.insertBefore(h, body.querySelector('tr[data-group="' + h.dataset.group + '"]')));
  }
  headers.forEach((header, column) => header.querySelector('button').addEventListener('click', () => sortBy(column)));
  // A row opens its explanation, and closes the one open; clicked again, it closes it.
  const statements = Array.from(body.querySelectorAll('tr[data-operation]'));
  statements.forEach(row => row.addEventListener('click', () => {
    const section = document.getElementById('explanation-' + row.dataset.operation);
    const opening = section.hidden;
    document.querySelectorAll('section.explanation').forEach(s => { s.hidden = true; });
    statements.forEach(r => r.classList.remove('open'));
    if (!opening) return;
    section.hidden = false;
    row.classList.add('open');
    section.scrollIntoView();
  }));
})();
)js";

}  // namespace

void write_html(std::ostream& out, const Comparison& c, const std::string& chart_svg, const std::string& no_chart) {
  Shown s = shown(c);
  std::string names;
  for (const std::string& name : s.builds) names += (names.empty() ? "" : ", ") + name;
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<title>opcost-compare: " << escaped(names) << "</title>\n<style>" << style << "</style>\n</head>\n<body>\n"
      << "<h1>opcost-compare: " << escaped(names) << "</h1>\n"
      << "<p id=\"summary\">" << escaped(s.summary) << " Click a column's heading to sort by it, and a row to see why: each build's\n"
      << "timed loop, its cost in cycles and llvm-mca's prediction.</p>\n"
      << (s.choice.empty() ? "" : "<p id=\"choice\">" + escaped(s.choice) + "</p>\n");
  out << "<h2>Machine</h2>\n<table id=\"machine\">\n<tbody>\n";
  machine_rows(out, c);
  out << "</tbody>\n</table>\n<h2>Builds</h2>\n";
  builds_table(out, c);
  out << "<h2>Comparison</h2>\n";
  comparison_table(out, c, s);
  explanations(out, c);
  out << "<dl class=\"legend\">\n";
  for (const auto& [symbol, meaning] : s.legend)
    out << "<dt>" << escaped(symbol) << "</dt><dd>" << escaped(meaning) << "</dd>\n";
  out << "<dt><span class=\"range\">0.52–0.61</span></dt><dd>beneath a median: the smallest and the largest "
         "value of the build's runs</dd>\n";
  for (Verdict verdict : {Verdict::faster, Verdict::slower, Verdict::same, Verdict::bound}) {
    VerdictLook shown_as = look(verdict);
    out << "<dt><span class=\"" << shown_as.css_class << "\">" << shown_as.shape << "</span></dt><dd>a ratio's cell: "
        << shown_as.meaning << "</dd>\n";
  }
  out << "</dl>\n";
  out << "<h2>Chart</h2>\n";
  if (no_chart.empty()) out << "<div class=\"chart\">\n" << inline_svg(chart_svg) << "\n</div>\n";
  else out << "<p id=\"no-chart\">The chart is left out: " << escaped(no_chart) << "</p>\n";
  out << "<script>" << script << "</script>\n</body>\n</html>\n";
}

}  // namespace opcost_compare
