// The report that each build of opcost prints, and the one parser that reads it.
#pragma once

#include <array>
#include <optional>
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

// The unit of the cost column, as the end of the heading tells it. Every figure read is
// kept in nanoseconds whatever the table printed.
enum class Unit { microseconds, nanoseconds };
inline constexpr std::string_view heading_start = "  Operation                         Clicks for each trial ";
inline constexpr std::string_view heading_end_microseconds = "   Mics/N";
inline constexpr std::string_view heading_end_nanoseconds = "  Nanos/N";
double nanoseconds_per(Unit unit);

struct Result {
  std::array<int, 5> clicks{};
  std::optional<double> ns;  // net nanoseconds per iteration as printed; none for "overflow"
  bool unsteady = false;     // the report marked it "?"
};

struct Report {
  int nbase = 0;  // the count of the first category; the others derive from it
  Unit unit = Unit::microseconds;
  std::array<Result, operation_count> results{};
};

// How finely one operation's figure in a report tells a cost, in nanoseconds. The mean is
// a whole number of clock steps over the 5n executions, and the figure is that mean, less
// the empty loop's, rounded to two decimals of the report's unit.
struct Resolution {
  double step = 0;      // the smallest cost it can show: a clock step over 5n, or the printed step if coarser
  double rounding = 0;  // how far the figure can lie from the cost that the clock saw
};
Resolution resolution(const Report& report, int operation);

// The step of the clock that produced the report, in nanoseconds. The tables tell it
// apart: a 16-bit program (nbase 1000000 kept in 16 bits) printing microseconds reads
// the 16-bit library's clock, which advances by 10 ms; every other program reads a
// microsecond clock.
double clock_step_ns(const Report& report);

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
