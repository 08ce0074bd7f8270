#include "report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

namespace opcost_compare {

namespace {

constexpr std::array<Category, category_count> the_categories{{
    {"Null Loop", 1, 0, 1},
    {"Int Operations", 1, 1, 7},
    {"Float Operations", 1, 8, 5},
    {"Numeric Conversions", 1, 13, 2},
    {"Integer Vector Operations", 1, 15, 3},
    {"Control Structures", 1, 18, 6},
    {"Input/Output", 100, 24, 4},
    {"Malloc", 100, 28, 3},
    {"String Functions", 10, 31, 3},
    {"String/Number Conversions", 100, 34, 6},
    {"Math Functions", 100, 40, 5},
}};

constexpr std::array<Operation, operation_count> the_operations{{
    {"{}", 0},
    {"i1++", 1},
    {"i1 = i2", 1},
    {"i1 = i2 + i3", 1},
    {"i1 = i2 - i3", 1},
    {"i1 = i2 * i3", 1},
    {"i1 = i2 / i3", 1},
    {"i1 = i2 % i3", 1},
    {"f1 = f2", 2},
    {"f1 = f2 + f3", 2},
    {"f1 = f2 - f3", 2},
    {"f1 = f2 * f3", 2},
    {"f1 = f2 / f3", 2},
    {"i1 = f1", 3},
    {"f1 = i1", 3},
    {"v[i] = i", 4},
    {"v[v[i]] = i", 4},
    {"v[v[v[i]]] = i", 4},
    {"if (i == 5) i1++", 5},
    {"if (i != 5) i1++", 5},
    {"while (i < 0) i1++", 5},
    {"i1 = sum1(i2)", 5},
    {"i1 = sum2(i2, i3)", 5},
    {"i1 = sum3(i2, i3, i4)", 5},
    {"fputs(s, fp)", 6},
    {"fgets(s, 9, fp)", 6},
    {"fprintf(fp, sdn, i)", 6},
    {"fscanf(fp, sd, &i1)", 6},
    {"free(malloc(8))", 7},
    {"push(i)", 7},
    {"i1 = pop()", 7},
    {"strcpy(s, s0123456789)", 8},
    {"i1 = strcmp(s, s)", 8},
    {"i1 = strcmp(s, sa123456789)", 8},
    {"i1 = atoi(s12345)", 9},
    {"sscanf(s12345, sd, &i1)", 9},
    {"sprintf(s, sd, i)", 9},
    {"f1 = atof(s123_45)", 9},
    {"sscanf(s123_45, sf, &f1)", 9},
    {"sprintf(s, sf62, 123.45)", 9},
    {"i1 = rand()", 10},
    {"f1 = log(f2)", 10},
    {"f1 = exp(f2)", 10},
    {"f1 = sin(f2)", 10},
    {"f1 = sqrt(f2)", 10},
}};

constexpr std::size_t text_width = 30;
constexpr int clicks_width = 5;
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
  // over-wide one is rejected rather than misread.
  std::string_view field(int width, bool two_decimals, const std::string& what) {
    std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    std::size_t blanks = pos_ - start;
    std::size_t length = 0;
    if (blanks > 0) {
      length = blanks < static_cast<std::size_t>(width) ? width - blanks : 0;
    } else {
      while (pos_ + length < text_.size() && (is_digit(text_[pos_ + length]) || text_[pos_ + length] == '-' ||
                                              (two_decimals && text_[pos_ + length] == '.')))
        ++length;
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

void parse_category(Lines& lines, const Category& category, Report& report) {
  std::string heading = std::string("the heading \"") + category.name + " (n=...)\"";
  Line line = lines.expect(heading);
  if (!line.take(category.name) || !line.take(" (n=")) line.fail(heading);
  std::string_view token = line.field(0, false, "a count");
  int n = to_int(line, token);
  if (!line.take(")") || !line.at_end()) line.fail("\")\" and the end of the line");
  if (report.nbase == 0) {
    if (n <= 0) throw ParseError(line.number(), "expected a positive count, found " + std::string(token));
    report.nbase = n;
  } else if (n != report.nbase / category.divisor) {
    throw ParseError(line.number(), "expected n=" + std::to_string(report.nbase / category.divisor) + " (" +
                                        std::to_string(report.nbase) + " / " + std::to_string(category.divisor) +
                                        "), found n=" + std::string(token));
  }
}

void parse_operation(Lines& lines, const Operation& operation, Unit unit, Result& result) {
  std::string expected = std::string("the operation \"") + operation.text + "\"";
  Line line = lines.expect(expected);
  std::string padded = "  " + std::string(operation.text);
  padded.resize(2 + text_width, ' ');
  if (!line.take(padded)) line.fail(expected + " left-justified in 30 columns");
  for (int& clicks : result.clicks) clicks = to_int(line, line.field(clicks_width, false, "a click count"));
  // A program whose clock wrapped within an operation prints the word in place of a figure.
  if (line.take(overflow_field)) {
    result.ns.reset();
    if (!line.at_end()) line.fail("the end of the line after \"overflow\"");
    return;
  }
  result.ns = to_double(line.field(cost_width, true, "a cost with two decimals or \"overflow\"")) * nanoseconds_per(unit);
  result.unsteady = line.take("?");
  if (!line.at_end()) line.fail("\"?\" or the end of the line");
}

}  // namespace

const std::array<Category, category_count>& categories() { return the_categories; }
const std::array<Operation, operation_count>& operations() { return the_operations; }

double nanoseconds_per(Unit unit) { return unit == Unit::microseconds ? 1000 : 1; }

double clock_step_ns(const Report& report) {
  bool sixteen_bit_clock = report.unit == Unit::microseconds && report.nbase == nbase_in_16_bits;
  return sixteen_bit_clock ? 1e7 : 1e3;
}

Resolution resolution(const Report& report, int operation) {
  const Category& category = the_categories.at(the_operations.at(operation).category);
  double executions = 5.0 * (report.nbase / category.divisor);
  double clock = clock_step_ns(report);
  double printed = 0.01 * nanoseconds_per(report.unit);
  // The clock's share is one step of the operation's mean and one of the empty loop's.
  return {std::max(clock / executions, printed), clock / executions + clock / (5.0 * report.nbase) + printed / 2};
}

ParseError::ParseError(int line, const std::string& what)
    : std::runtime_error("line " + std::to_string(line) + ": " + what), line_(line) {}

Report parse_report(std::string_view text) {
  Lines lines(text);
  Report report;
  Line heading = lines.expect("the table heading");
  bool known = heading.take(heading_start);
  if (known && heading.take(heading_end_nanoseconds)) report.unit = Unit::nanoseconds;
  else if (!(known && heading.take(heading_end_microseconds))) known = false;
  if (!known || !heading.at_end()) {
    throw ParseError(1, "expected the table heading " + quoted(heading_start) + " ending in " +
                            quoted(heading_end_microseconds) + " or " + quoted(heading_end_nanoseconds) + ", found " +
                            quoted(text.substr(0, text.find('\n'))));
  }
  for (const Category& category : the_categories) {
    parse_category(lines, category, report);
    for (int i = category.first; i < category.first + category.count; ++i)
      parse_operation(lines, the_operations[i], report.unit, report.results[i]);
  }
  if (auto extra = lines.next()) extra->fail("the end of the output after \"f1 = sqrt(f2)\"");
  return report;
}

}  // namespace opcost_compare
