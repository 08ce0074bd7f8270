#include "report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

namespace opcost_compare {

namespace {

// The row's text is left-justified in at least this many columns; the heading's blanks
// before the trial fields' heading tell how many more a program's table gives it.
constexpr std::size_t text_width = 30;
constexpr std::string_view operation_heading = "  Operation";
constexpr int clicks_width = 5;
constexpr int microseconds_width = 7;
constexpr int cost_width = 10;
constexpr std::string_view overflow_field = "  overflow";

// A 16-bit plain int keeps 1000000 as 16960.
constexpr int nbase_in_16_bits = 1000000 % 65536;

std::string quoted(std::string_view s) {
  constexpr std::size_t shown = 60;
  std::string out = "\"";
  out += s.substr(0, shown);
  out += s.size() > shown ? "...\"" : "\"";
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What "%d" or "%.2f" prints: an optional minus, digits without a leading zero, and for
// "%.2f" a point and exactly two decimals.
bool is_number(std::string_view s, bool two_decimals) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  if (two_decimals) {
    if (s.size() < 4 || s[s.size() - 3] != '.' || !is_digit(s[s.size() - 2]) || !is_digit(s.back())) return false;
    s.remove_suffix(3);
  }
  if (s.empty() || (s[0] == '0' && s.size() > 1)) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// One line of the table, with the column reached so far, so that an error can say where.
class Line {
 public:
  Line(int number, std::string_view text) : number_(number), text_(text) {}

  [[noreturn]] void fail(const std::string& expected) const {
    throw ParseError(number_, "column " + std::to_string(pos_ + 1) + ": expected " + expected +
                                  ", found " + (pos_ < text_.size() ? quoted(text_.substr(pos_)) : "the end of the line"));
  }

  bool take(std::string_view literal) {
    if (text_.substr(pos_, literal.size()) != literal) return false;
    pos_ += literal.size();
    return true;
  }

  // A number printed right-justified in `width` columns. Its blanks tell its length when
  // it fits; an over-wide value has no blank and takes exactly its own characters. As
  // printf never writes leading zeros, an over-wide field that runs into the next
  // over-wide one is rejected rather than misread. A program that keeps its fields apart
  // puts one blank before an over-wide value, which then ends at a blank, a mark or the
  // end of the line; a field that fits and runs into an over-wide one ends elsewhere.
  std::string_view field(int width, bool two_decimals, const std::string& what, bool kept_apart = false) {
    std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    std::size_t blanks = pos_ - start;
    std::size_t run = 0;
    while (pos_ + run < text_.size() && (is_digit(text_[pos_ + run]) || text_[pos_ + run] == '-' ||
                                         (two_decimals && text_[pos_ + run] == '.')))
      ++run;
    std::size_t length = run;
    if (blanks > 0) {
      length = blanks < static_cast<std::size_t>(width) ? width - blanks : 0;
      bool ends_apart = pos_ + run == text_.size() || text_[pos_ + run] == ' ' || text_[pos_ + run] == '?';
      if (kept_apart && blanks == 1 && run > length && ends_apart) length = run;
    }
    std::string_view token = text_.substr(pos_, length);
    if (length == 0 || token.size() < length || !is_number(token, two_decimals)) {
      pos_ = start;
      fail(width > 0 ? what + " right-justified in " + std::to_string(width) + " columns" : what);
    }
    pos_ += length;
    return token;
  }

  bool at_end() const { return pos_ == text_.size(); }
  std::string_view rest() const { return text_.substr(pos_); }
  int number() const { return number_; }

 private:
  int number_;
  std::string_view text_;
  std::size_t pos_ = 0;
};

int to_int(Line& line, std::string_view token) {
  int value = 0;
  auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (error != std::errc() || end != token.data() + token.size())
    throw ParseError(line.number(), "the number " + quoted(token) + " is out of range");
  return value;
}

double to_double(std::string_view token) {
  double value = 0;
  std::from_chars(token.data(), token.data() + token.size(), value);  // the token is already checked
  return value;
}

// Splits the text into lines, each of which must end with a newline: a table cut short
// in the middle of a line is as incomplete as one missing lines.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  std::optional<Line> next() {
    if (pos_ == text_.size()) return std::nullopt;
    ++number_;
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos)
      throw ParseError(number_, "expected the line to end with a newline, found the end of the output");
    std::string_view line = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return Line(number_, line);
  }

  int count() const { return number_; }

  Line expect(const std::string& what) {
    auto line = next();
    if (!line) throw ParseError(number_ + 1, "expected " + what + ", found the end of the output");
    return *line;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  int number_ = 0;
};

// "NAME (n=COUNT)": a category, which the operations after it belong to.
Category parse_category(Line& line) {
  const std::string heading = "a category heading \"NAME (n=COUNT)\"";
  std::string_view text = line.rest();
  std::size_t open = text.find(" (n=");
  if (open == 0 || open == std::string_view::npos || text[0] == ' ') line.fail(heading);
  Category category{std::string(text.substr(0, open)), 0};
  line.take(category.name);
  line.take(" (n=");
  std::string_view token = line.field(0, false, "a count");
  category.n = to_int(line, token);
  if (!line.take(")") || !line.at_end()) line.fail("\")\" and the end of the line");
  if (category.n <= 0) throw ParseError(line.number(), "expected a positive count, found " + std::string(token));
  return category;
}

// "  STATEMENT" in the text's columns, five trial fields, and the cost with its mark.
Result parse_operation(Line& line, const Report& report, std::size_t text_columns) {
  Result result;
  std::string_view field = line.rest().substr(0, 2 + text_columns);
  if (field.size() < 2 + text_columns || field.substr(0, 2) != "  " || field[2] == ' ')
    line.fail("an operation: a statement left-justified in " + std::to_string(text_columns) +
              " columns after two blanks");
  std::string_view text = field.substr(2);
  text.remove_suffix(text.size() - (text.find_last_not_of(' ') + 1));
  result.text = text;
  line.take(field);
  int width = report.trial_tick_ns ? microseconds_width : clicks_width;
  const char* what = report.trial_tick_ns ? "a trial's microseconds" : "a click count";
  // The programs that print each trial's microseconds keep every field apart.
  bool apart = report.trial_tick_ns.has_value();
  for (int& clicks : result.clicks) clicks = to_int(line, line.field(width, false, what, apart));
  // A program whose clock wrapped within an operation prints the word in place of a figure.
  if (line.take(overflow_field)) {
    if (!line.at_end()) line.fail("the end of the line after \"overflow\"");
    return result;
  }
  result.ns = to_double(line.field(cost_width, true, "a cost with two decimals or \"overflow\"", apart)) *
              nanoseconds_per(report.unit);
  result.unsteady = line.take("?");
  if (!line.at_end()) line.fail("\"?\" or the end of the line");
  return result;
}

}  // namespace

const Result* Report::find(std::string_view text) const {
  for (const Result& result : results)
    if (result.text == text) return &result;
  return nullptr;
}

double nanoseconds_per(Unit unit) { return unit == Unit::microseconds ? 1000 : 1; }

double clock_step_ns(const Report& report) {
  bool sixteen_bit_clock = report.unit == Unit::microseconds && report.nbase() == nbase_in_16_bits;
  return sixteen_bit_clock ? 1e7 : 1e3;
}

Resolution resolution(const Report& report, const Result& result) {
  double executions = 5.0 * report.categories.at(result.category).n;
  double clock = report.clock_step_ns;
  double printed = 0.01 * nanoseconds_per(report.unit);
  // The clock's share is one step of the operation's mean and one of the empty loop's.
  return {std::max(clock / executions, printed), clock / executions + clock / (5.0 * report.nbase()) + printed / 2};
}

std::string figure_name(RunFigure figure) { return figure == RunFigure::printed ? "printed" : "fastest trial"; }

bool has_trial_times(const Report& report) { return report.trial_tick_ns.has_value(); }

namespace {

// A row's fastest trial, in ticks, and the count it is over.
struct Fastest {
  long long ticks, n;
};
Fastest fastest(const Report& report, const Result& result) {
  return {*std::min_element(result.clicks.begin(), result.clicks.end()),
          report.categories.at(static_cast<std::size_t>(result.category)).n};
}

bool is_empty_loop(const Report& report, const Result& result) { return &result == &report.results.front(); }

}  // namespace

// A row's figure and its rounding allowance are each a whole number of ticks over the same
// denominator, formed exactly and divided once, so that a figure a whole number of ticks
// above the empty loop's is exactly that many steps, and one at its allowance comes to zero
// when the allowance is taken off, not to 1e-17, which would stretch a logarithmic axis.
std::optional<double> figure_of(const Report& report, const Result& result, RunFigure figure) {
  if (figure == RunFigure::printed || !result.ns) return result.ns;
  if (!report.trial_tick_ns) throw std::invalid_argument("a fastest trial of a table that gives no trial's time");
  double tick = *report.trial_tick_ns;
  Fastest row = fastest(report, result);
  if (is_empty_loop(report, result)) return static_cast<double>(row.ticks) * tick / static_cast<double>(row.n);
  Fastest empty = fastest(report, report.results.front());
  return static_cast<double>(row.ticks * empty.n - empty.ticks * row.n) * tick / static_cast<double>(row.n * empty.n);
}

Resolution resolution(const Report& report, const Result& result, RunFigure figure) {
  if (figure == RunFigure::printed) return resolution(report, result);
  double tick = std::max(*report.trial_tick_ns, report.clock_step_ns);
  long long n = report.categories.at(static_cast<std::size_t>(result.category)).n, empty_n = report.nbase();
  double step = tick / static_cast<double>(n);
  if (is_empty_loop(report, result)) return {step, step};
  return {step, tick * static_cast<double>(n + empty_n) / static_cast<double>(n * empty_n)};
}

std::optional<int> catalogue_difference(const Report& first, const Report& other) {
  if (first.unit != other.unit) return 1;
  // The lines after the heading, as the catalogue has them: a category, then its statements.
  auto lines = [](const Report& report) {
    std::vector<std::string> lines;
    int category = -1;
    for (const Result& result : report.results) {
      if (result.category != category) {
        category = result.category;
        const Category& c = report.categories[static_cast<std::size_t>(category)];
        lines.push_back(c.name + " (n=" + std::to_string(c.n) + ")");
      }
      lines.push_back("  " + result.text);
    }
    return lines;
  };
  std::vector<std::string> a = lines(first), b = lines(other);
  auto [at_a, at_b] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (at_a == a.end() && at_b == b.end()) return std::nullopt;
  return 2 + static_cast<int>(at_a - a.begin());
}

ParseError::ParseError(int line, const std::string& what)
    : std::runtime_error("line " + std::to_string(line) + ": " + what), line_(line) {}

Report parse_report(std::string_view text) {
  Lines lines(text);
  Report report;
  Line heading = lines.expect("the table heading");
  // "  Operation", blanks, the trial fields' heading: as many blanks as the catalogue's
  // table has, or more for a wider text.
  std::size_t width = text_width;
  bool known = false;
  for (std::string_view start : {heading_start, heading_start_microseconds}) {
    std::string_view fields = start.substr(start.find_first_not_of(' ', operation_heading.size()));
    std::string_view first = heading.rest();
    std::size_t at = first.find(fields), least = start.size() - fields.size();
    if (!first.starts_with(operation_heading) || at == std::string_view::npos || at < least ||
        first.find_first_not_of(' ', operation_heading.size()) != at)
      continue;
    known = true;
    width += at - least;
    heading.take(first.substr(0, at + fields.size()));
    if (start == heading_start_microseconds) report.trial_tick_ns = 1000;
    break;
  }
  if (known && heading.take(heading_end_nanoseconds)) report.unit = Unit::nanoseconds;
  else if (!(known && heading.take(heading_end_microseconds))) known = false;
  if (!known || !heading.at_end()) {
    throw ParseError(1, "expected the table heading " + quoted(heading_start) + " or " +
                            quoted(heading_start_microseconds) + " ending in " + quoted(heading_end_microseconds) +
                            " or " + quoted(heading_end_nanoseconds) + ", found " +
                            quoted(text.substr(0, text.find('\n'))));
  }
  // A category whose heading has no operation after it yet.
  auto open_category = [&] {
    return !report.categories.empty() &&
           (report.results.empty() || report.results.back().category + 1 != static_cast<int>(report.categories.size()));
  };
  while (std::optional<Line> line = lines.next()) {
    if (line->rest().substr(0, 2) != "  ") {
      if (open_category()) line->fail("an operation of \"" + report.categories.back().name + "\"");
      report.categories.push_back(parse_category(*line));
      continue;
    }
    if (report.categories.empty()) line->fail("a category heading \"NAME (n=COUNT)\"");
    Result result = parse_operation(*line, report, width);
    result.category = static_cast<int>(report.categories.size()) - 1;
    for (std::size_t i = 0; i < report.results.size(); ++i)
      if (report.results[i].text == result.text)
        throw ParseError(line->number(), "the statement " + quoted(result.text) + " is printed a second time");
    report.results.push_back(std::move(result));
  }
  if (report.categories.empty())
    throw ParseError(lines.count() + 1, "expected a category heading \"NAME (n=COUNT)\", found the end of the output");
  if (open_category())
    throw ParseError(lines.count() + 1, "expected an operation of \"" + report.categories.back().name +
                                            "\", found the end of the output");
  report.clock_step_ns = clock_step_ns(report);
  return report;
}

}  // namespace opcost_compare
