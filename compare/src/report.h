// The report that each build of opcost prints, and the one parser that reads it.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace opcost_compare {

inline constexpr int category_count = 11;
inline constexpr int operation_count = 45;

struct Category {
  const char* name;
  int divisor;  // n = nbase / divisor
  int first;    // index of its first operation in the catalogue
  int count;
};

struct Operation {
  const char* text;
  int category;  // index into categories()
};

const std::array<Category, category_count>& categories();
const std::array<Operation, operation_count>& operations();

inline constexpr std::string_view report_heading =
    "  Operation                         Clicks for each trial    Mics/N";

// A cost is below the report's resolution when it prints as 0.00 or -0.00.
inline constexpr double resolution = 0.005;
bool below_resolution(double mics);

struct Result {
  std::array<int, 5> clicks{};
  double mics = 0;        // net microseconds per iteration, as printed
  bool unsteady = false;  // the report marked it "?"
};

struct Report {
  int nbase = 0;  // the count of the first category; the others derive from it
  std::array<Result, operation_count> results{};
};

// A table that is not what the report promises: the 1-based line and what was expected.
class ParseError : public std::runtime_error {
 public:
  ParseError(int line, const std::string& what);
  int line() const { return line_; }

 private:
  int line_;
};

// Reads a whole table or throws ParseError; there is no partial result.
Report parse_report(std::string_view text);

}  // namespace opcost_compare
