// A file of the user's own statements, read and checked before anything is built, and
// the table that the driver expands from it, written in the catalogue's own form.
//
//   # a comment
//   include <cstdint>
//   declare static integer table[256];
//   category Bit Operations (n=1000000)
//   setup i2 = 12345;
//   i1 = i2 << 3
//   "a look-up": i1 = table[i & 255]        // printed by its label
//   sweep N = 64 4096: bytes N: memcpy(dst, src, N)
//   include catalogue
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace opcost_compare {

// What is wrong with the file, as "FILE:LINE: what"; nothing has been built.
struct StatementsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct StatementsFile {
  struct Line {
    int number = 0;
    std::string text;
    std::vector<std::string> objects;  // what a declaration declares
    std::string source;  // the line as written, its keyword blanked: the code in its columns
  };
  enum class Kind { category, setup, statement, catalogue };
  struct Row {
    Kind kind = Kind::statement;
    int line = 0;
    std::string text;  // the heading, the set-up's code or the statement as printed
    long n = 0;        // a category's, as the flat builds count it
    // A set-up's: the variables it assigns. A statement's: the variables it names. Either
    // way only the program's and the file's own, which exist beside every row.
    std::vector<std::string> hidden;
    std::string source;  // a statement's or set-up's line as written, its keyword blanked
    std::string label;   // what a statement's row prints in its place, where it has one
    double per = 0;      // what a statement handles an iteration, in per_unit: "bytes" or "items"
    std::string per_unit;
  };
  std::string name;  // as given on the command line: what the compiler's messages name
  std::vector<Line> includes;      // <header> or "header"
  std::vector<Line> declarations;  // each with its ';'
  std::vector<Row> rows;
};

// The operation texts of the catalogue, in its order, the Null Loop's first; and its
// categories' headings.
const std::vector<std::string>& catalogue_texts();
const std::vector<std::string>& catalogue_headings();

// A file of statements is a few kilobytes: one larger is refused unread.
inline constexpr std::size_t statements_bytes = 4 << 20;

StatementsFile parse_statements(const std::string& name, const std::string& text);
StatementsFile read_statements(const std::filesystem::path& file);

// The two files the driver includes in place of the catalogue: what the user's file
// includes and declares, at file scope; and the rows, each marked with its line.
void write_statements_table(const StatementsFile& file, const std::filesystem::path& dir);

}  // namespace opcost_compare
