#include "formats.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "chart.h"
#include "csv.h"
#include "html.h"
#include "json.h"
#include "markdown.h"
#include "output_file.h"
#include "runner.h"
#include "table.h"
#include "text.h"

namespace opcost_compare {

namespace {

void write_page(std::ostream& out, const Comparison& comparison, const Style& style) {
  // The page holds the chart itself, drawn where nobody else sees it. A chart that cannot
  // be drawn (too many builds for gnuplot's image) leaves the page without it, not unwritten.
  TempDir dir;
  std::string no_chart;
  try {
    draw_chart(comparison, dir.path() / "chart", style.drawing);
  } catch (const Interrupted&) {
    throw;
  } catch (const std::runtime_error& error) {
    for (const std::string& line : lines_of(error.what())) no_chart += (no_chart.empty() ? "" : " ") + line;
  }
  std::ifstream in(dir.path() / "chart.svg");
  std::ostringstream svg;
  svg << in.rdbuf();
  write_html(out, comparison, svg.str(), no_chart);
}

}  // namespace

const std::vector<Format>& formats() {
  static const std::vector<Format> all = {
      {"table", true, false, "",
       [](std::ostream& out, const Comparison& c, const Style& style) { write_table(out, c, style.table_width); }},
      {"markdown", true, true, "also write the table as Markdown to FILE",
       [](std::ostream& out, const Comparison& c, const Style&) { write_markdown(out, c); }},
      {"csv", true, true, "also write the table as CSV to FILE: a line per build and operation, every value a number",
       [](std::ostream& out, const Comparison& c, const Style&) { write_csv(out, c); }},
      {"csv-runs", false, true, "also write every run's figures as CSV to FILE: a line per run and operation",
       [](std::ostream& out, const Comparison& c, const Style&) { write_csv_runs(out, c); }},
      {"json", true, true, "also write everything, with the context and every run's table, as JSON to FILE",
       [](std::ostream& out, const Comparison& c, const Style&) { out << json_text(c); }, true},
      {"html", false, true,
       "also write one self-contained page to FILE: the machine, the builds, the table sortable by any column, "
       "and the chart",
       write_page, true},
  };
  return all;
}

void write_to(const std::string& file, const Format& format, const Comparison& comparison, const Style& style) {
  // Written whole before any of it goes out, so that a form that fails halfway (a chart
  // that gnuplot cannot draw) leaves no file behind.
  throw_if_interrupted();
  std::ostringstream text;
  format.write(text, comparison, style);
  throw_if_interrupted();
  if (file == "-") return write_stdout(text.str());
  write_whole(file, text.str());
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

void write_chart(const Comparison& comparison, const std::filesystem::path& prefix, const Drawing& drawing) {
  try {
    draw_chart(comparison, prefix, drawing);
  } catch (const Interrupted&) {
    throw;
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(std::string("the chart: ") + error.what());
  }
}

}  // namespace opcost_compare
