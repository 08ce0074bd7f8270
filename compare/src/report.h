// The report that each build of opcost prints, and the one parser that reads it.
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace opcost_compare {

// The unit of the cost column, as the end of the heading tells it. Every figure read is
// kept in nanoseconds whatever the table printed.
enum class Unit { microseconds, nanoseconds };
// The trial fields' heading: whole seconds ("Clicks"), or each trial's own time in
// microseconds, in wider fields.
inline constexpr std::string_view heading_start = "  Operation                         Clicks for each trial ";
inline constexpr std::string_view heading_start_microseconds =
    "  Operation                             Microseconds for each trial ";
inline constexpr std::string_view heading_end_microseconds = "   Mics/N";
inline constexpr std::string_view heading_end_nanoseconds = "  Nanos/N";
double nanoseconds_per(Unit unit);

// A category as its heading line names it: "Malloc (n=10000)".
struct Category {
  std::string name;
  int n = 0;
};

// One operation's line: its statement as printed in the 30-column field, and its figures.
struct Result {
  std::string text;
  int category = 0;  // index into Report::categories
  std::array<int, 5> clicks{};  // the trial fields: whole seconds, or ticks of Report::trial_tick_ns
  std::optional<double> ns;  // net nanoseconds per iteration as printed; none for "overflow"
  bool unsteady = false;     // the report marked it "?"
};

// A report is its own catalogue: the categories and statements it printed, in order.
struct Report {
  Unit unit = Unit::microseconds;
  // What a tick of the trial fields is, in nanoseconds, where they hold each trial's time;
  // none where they hold whole seconds, which tell no trial's time.
  std::optional<double> trial_tick_ns;
  std::vector<Category> categories;
  std::vector<Result> results;  // in the order printed
  // The step of the clock that produced it, in nanoseconds: as the table alone implies it
  // (see clock_step_ns), until the build's own account replaces it.
  double clock_step_ns = 0;
  int nbase() const { return categories.front().n; }  // the count of the first, the empty loop
  const Result* find(std::string_view text) const;     // the line of that statement, if any
};

// How finely one operation's figure in a report tells a cost, in nanoseconds. The mean is
// a whole number of clock steps over the 5n executions, and the figure is that mean, less
// the empty loop's, rounded to two decimals of the report's unit.
struct Resolution {
  double step = 0;      // the smallest cost it can show: a clock step over 5n, or the printed step if coarser
  double rounding = 0;  // how far the figure can lie from the cost that the clock saw
};
Resolution resolution(const Report& report, const Result& result);

// Which figure of each run a row's statistics are of: the cost its table printed, the
// mean of the five trials net of the empty loop's mean; or its fastest trial's time per
// iteration net of the empty loop's fastest trial's, which leaves out the trials that
// something else took time from. Only tables that give each trial's time have the second.
enum class RunFigure { printed, fastest_trial };
std::string figure_name(RunFigure figure);  // "printed", "fastest trial"
bool has_trial_times(const Report& report);

// One run's figure for one operation, in nanoseconds; none where its line or the empty
// loop's printed "overflow", whose trials are not a true time either. The empty loop's
// own figure is not net of anything.
std::optional<double> figure_of(const Report& report, const Result& result, RunFigure figure);

// The resolution of that figure. The fastest trial is a whole number of ticks over n, so
// its step is a tick over n and it lies within a tick of the time the clock saw, as the
// empty loop's does, over its n; where a clock's step is coarser than the field's tick,
// the step counts.
Resolution resolution(const Report& report, const Result& result, RunFigure figure);

// The step of the clock that produced a table, as the table tells it, for a program that
// does not say: a 16-bit program (nbase 1000000 kept in 16 bits) printing microseconds
// reads the 16-bit library's clock, which advances by 10 ms; every other program reads a
// microsecond clock.
double clock_step_ns(const Report& report);

// The first line, 1-based, at which two reports' catalogues differ: the unit of the
// heading, a category's name or n, or a statement; nothing where they are the same.
std::optional<int> catalogue_difference(const Report& first, const Report& other);

// A table that is not what the report promises: the 1-based line and what was expected.
class ParseError : public std::runtime_error {
 public:
  ParseError(int line, const std::string& what);
  int line() const { return line_; }

 private:
  int line_;
};

// Reads a whole table or throws ParseError; there is no partial result. Any catalogue is
// read: category headings with a positive n, each followed by at least one operation,
// and no statement printed twice.
Report parse_report(std::string_view text);

}  // namespace opcost_compare
