// The forms a comparison is written in, listed once: the options that ask for them and
// the writing of each come from this table.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "chart.h"
#include "comparison.h"
#include "table.h"

namespace opcost_compare {

// How the forms look, as the command line asks: the chart, the terminal table's width, and
// the rows that the explanation explains, by a part of their statement.
struct Style {
  Drawing drawing;
  TableWidth table_width = TableWidth::fitted;
  std::string explained;
};

// What a form writes, before any of it goes out: its one text, or, for a form of several
// files, the text of each of its extensions.
class Written {
 public:
  std::ostream& operator[](const std::string& extension) { return texts_[extension]; }
  std::string text(const std::string& extension) const;

 private:
  std::map<std::string, std::ostringstream> texts_;
};

struct Format {
  const char* name;      // of --format NAME and of the option --NAME FILE
  bool to_stdout;        // -f NAME can make it what standard output gets
  bool to_file;          // has an option of its own that writes it to FILE
  const char* help;      // of that option
  // A form that holds the chart draws it. A form of one file writes written[""].
  void (*write)(Written& written, const Comparison& comparison, const Style& style);
  // Shows llvm-mca's predictions, which are made only where a form asked for shows them:
  // llvm-mca may take its time limit for each build.
  bool predictions = false;
  // The files of a form of several: its option names a PREFIX, and each of these follows it.
  std::vector<std::string> extensions = {};
};

// In the order the options are listed and the files written; the first is the default
// of standard output.
const std::vector<Format>& formats();
const Format& format_named(const std::string& name);  // one of formats()

// The files that --NAME FILE writes: FILE, or, for a form of several, PREFIX and each
// extension.
std::vector<std::string> files_of(const Format& format, const std::string& file);

// Writes the format whole to its files, or, a form of one file, to standard output for "-". Throws
// std::runtime_error where it cannot, and Interrupted where a signal came.
void write_to(const std::string& file, const Format& format, const Comparison& comparison, const Style& style);
// All of text onto standard output; a reader that has gone away ends this program as
// SIGPIPE would (Interrupted).
void write_stdout(const std::string& text);

}  // namespace opcost_compare
