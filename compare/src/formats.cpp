#include "formats.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "chart.h"
#include "csv.h"
#include "explain.h"
#include "html.h"
#include "json.h"
#include "markdown.h"
#include "output_file.h"
#include "runner.h"
#include "table.h"
#include "text.h"

namespace opcost_compare {

std::string Written::text(const std::string& extension) const {
  auto found = texts_.find(extension);
  return found == texts_.end() ? "" : found->second.str();
}

namespace {

void write_page(Written& written, const Comparison& comparison, const Style& style) {
  // The page holds the chart itself. A chart that cannot be drawn (too many builds for
  // gnuplot's image) leaves the page without it, not unwritten.
  std::string svg, no_chart;
  try {
    svg = draw_chart(comparison, style.drawing).svg;
  } catch (const Interrupted&) {
    throw;
  } catch (const std::runtime_error& error) {
    for (const std::string& line : lines_of(error.what())) no_chart += (no_chart.empty() ? "" : " ") + line;
  }
  write_html(written[""], comparison, svg, no_chart);
}

void write_chart(Written& written, const Comparison& comparison, const Style& style) {
  Drawn drawn;
  try {
    drawn = draw_chart(comparison, style.drawing);
  } catch (const Interrupted&) {
    throw;
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(std::string("the chart: ") + error.what());
  }
  written[".svg"] << drawn.svg;
  written[".png"] << drawn.png;
}

}  // namespace

const std::vector<Format>& formats() {
  static const std::vector<Format> all = {
      {"table", true, false, "",
       [](Written& w, const Comparison& c, const Style& style) { write_table(w[""], c, style.table_width); }},
      {"markdown", true, true, "also write the table as Markdown to FILE",
       [](Written& w, const Comparison& c, const Style&) { write_markdown(w[""], c); }},
      {"csv", true, true, "also write the table as CSV to FILE: a line per build and operation, every value a number",
       [](Written& w, const Comparison& c, const Style&) { write_csv(w[""], c); }},
      {"csv-runs", false, true, "also write every run's figures as CSV to FILE: a line per run and operation",
       [](Written& w, const Comparison& c, const Style&) { write_csv_runs(w[""], c); }},
      {"json", true, true, "also write everything, with the context and every run's table, as JSON to FILE",
       [](Written& w, const Comparison& c, const Style&) { w[""] << json_text(c); }, true},
      {"html", false, true,
       "also write one self-contained page to FILE: the machine, the builds, the table sortable by any column, "
       "and the chart",
       write_page, true},
      // Asked for by --explain [TEXT], whose text is no file's name: standard output gets it.
      {"explain", false, false, "",
       [](Written& w, const Comparison& c, const Style& style) { write_explanation(w[""], c, style.explained); }, true},
      {"chart", false, true, "draw the chart into PREFIX.svg and PREFIX.png", write_chart, false, {".svg", ".png"}},
  };
  return all;
}

const Format& format_named(const std::string& name) {
  return *std::find_if(formats().begin(), formats().end(), [&](const Format& format) { return format.name == name; });
}

std::vector<std::string> files_of(const Format& format, const std::string& file) {
  if (format.extensions.empty()) return {file};
  std::vector<std::string> files;
  for (const std::string& extension : format.extensions) files.push_back(file + extension);
  return files;
}

void write_to(const std::string& file, const Format& format, const Comparison& comparison, const Style& style) {
  // Written whole before any of it goes out, so that a form that fails halfway (a chart
  // that gnuplot cannot draw) leaves no file behind.
  throw_if_interrupted();
  Written written;
  format.write(written, comparison, style);
  throw_if_interrupted();
  if (!format.extensions.empty()) {
    for (const std::string& extension : format.extensions) write_whole(file + extension, written.text(extension));
  } else if (file == "-") {
    write_stdout(written.text(""));
  } else {
    write_whole(file, written.text(""));
  }
}

void write_stdout(const std::string& all) {
  std::cout.flush();
  for (std::size_t done = 0; done < all.size();) {
    ssize_t written = ::write(STDOUT_FILENO, all.data() + done, all.size() - done);
    if (written >= 0) {
      done += static_cast<std::size_t>(written);
    } else if (errno == EPIPE) {
      // The reader went away (opcost-compare | head): the end that SIGPIPE would have
      // made, had it not been held back for the clean-up.
      throw Interrupted(SIGPIPE);
    } else if (errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "cannot write the standard output");
    }
    throw_if_interrupted();
  }
}

}  // namespace opcost_compare
