// The forms a comparison is written in, listed once: the options that ask for them and
// the writing of each come from this table.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "chart.h"
#include "comparison.h"
#include "table.h"

namespace opcost_compare {

// How the forms look, as the command line asks: the chart, and the terminal table's width.
struct Style {
  Drawing drawing;
  TableWidth table_width = TableWidth::fitted;
};

struct Format {
  const char* name;      // of --format NAME and of the option --NAME FILE
  bool to_stdout;        // can be what standard output gets
  bool to_file;          // has an option of its own that writes it to FILE
  const char* help;      // of that option
  // A form that holds the chart draws it.
  void (*write)(std::ostream& out, const Comparison& comparison, const Style& style);
  // Shows llvm-mca's predictions, which are made only where a form asked for shows them:
  // llvm-mca may take its time limit for each build.
  bool predictions = false;
};

// In the order the options are listed and the files written; the first is the default
// of standard output.
const std::vector<Format>& formats();

// Writes the format to FILE, or to standard output for "-". Throws std::runtime_error
// where it cannot.
void write_to(const std::string& file, const Format& format, const Comparison& comparison, const Style& style);
// All of text onto standard output; a reader that has gone away ends this program as
// SIGPIPE would (Interrupted).
void write_stdout(const std::string& text);

// The chart into PREFIX.svg and PREFIX.png; throws std::runtime_error where it cannot.
void write_chart(const Comparison& comparison, const std::filesystem::path& prefix, const Drawing& drawing);

}  // namespace opcost_compare
