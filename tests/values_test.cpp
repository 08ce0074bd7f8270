// The values the statements leave, read through the probe's observation hook after each
// operation: they show that every statement really ran, 5n times, on the workspace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>

#include "catalogue.h"
#include "observed.h"
#include "process.h"
#include "each_build.h"
#include "programs.h"

namespace {

// A value as plain int holds it: 16-bit values wrap.
int plain(const program& p, long value) {
  return p.bits == 16 ? static_cast<std::int16_t>(value) : static_cast<int>(value);
}

std::string repeated(const std::string& line, int times) {
  std::string text;
  for (int k = 0; k < times; ++k) text += line;
  return text;
}

// The observations by statement, remembering which statements the test holds to values of
// its own, so that a statement of the catalogue with none written for it fails by name
// rather than pass unchecked.
class observations_after {
 public:
  explicit observations_after(std::map<std::string, observation> by_text) : by_text_(std::move(by_text)) {}
  const observation& operator[](const std::string& text) {
    checked_.insert(text);
    auto found = by_text_.find(text);
    if (found == by_text_.end()) throw std::invalid_argument("nothing was observed after \"" + text + "\"");
    return found->second;
  }
  std::size_t size() const { return by_text_.size(); }
  bool checked(const std::string& text) const { return checked_.count(text) != 0; }

 private:
  std::map<std::string, observation> by_text_;
  std::set<std::string> checked_;
};

class values : public testing::TestWithParam<build_form> {};

TEST_P(values, are_those_the_statements_leave) {
  const auto& [build, sanitized] = GetParam();
  const program& p = program_of(build);
  scratch_directory dir, notes;
  run_options options;
  options.environment["OPCOST_OBSERVE_FILE"] = (notes.path() / "observed").string();
  // The allocator hands out memory filled with another byte, so zeros are the set-up's.
  options.environment["MALLOC_PERTURB_"] = "165";
  run_result r = run(sanitized ? p.probe_sanitized : p.probe, dir.path(), options);
  ASSERT_EQ(r.exit_status, 0) << r.err;

  std::vector<observation> observed = read_observations(notes.path() / "observed");
  observations_after after(observations_by_operation(notes.path() / "observed"));
  ASSERT_EQ(after.size(), operation_texts().size());
  const int n = p.nbase(), n_io = p.nbase() / 100;

  // Int Operations: "i1++" counts 5n from 5; the rest leave their results.
  EXPECT_EQ(after["i1++"].i1, plain(p, 5 + 5L * n));
  const std::pair<const char*, int> int_results[] = {{"i1 = i2", 5},     {"i1 = i2 + i3", 10},
                                                     {"i1 = i2 - i3", 0}, {"i1 = i2 * i3", 25},
                                                     {"i1 = i2 / i3", 1}, {"i1 = i2 % i3", 0}};
  for (const auto& [text, result] : int_results) EXPECT_EQ(after[text].i1, result) << text;

  const std::pair<const char*, float> float_results[] = {
      {"f1 = f2", 5.0f}, {"f1 = f2 + f3", 10.0f}, {"f1 = f2 - f3", 0.0f},
      {"f1 = f2 * f3", 25.0f}, {"f1 = f2 / f3", 1.0f}};
  for (const auto& [text, result] : float_results) EXPECT_EQ(after[text].f1, result) << text;

  // Numeric Conversions: truncation, not rounding; the 16-bit build keeps the low bits.
  EXPECT_EQ(after["i1 = f1"].i1, plain(p, 123456));
  EXPECT_EQ(after["i1 = f1"].f1, 123456.7890625f);
  EXPECT_EQ(after["f1 = i1"].f1, static_cast<float>(plain(p, 123456)));

  // Integer Vector Operations: the set-up fills v with zeros, so that no page of it is
  // first touched inside a timed loop; every element holds its own index after each of
  // the three.
  auto filled = std::find_if(observed.begin(), observed.end(),
                             [](const observation& o) { return o.text == zero_fill; });
  ASSERT_NE(filled, observed.end());
  EXPECT_EQ(std::prev(filled)->text, "f1 = i1");
  EXPECT_EQ(filled->zeros, std::to_string(n));
  for (const char* text : {"v[i] = i", "v[v[i]] = i", "v[v[v[i]]] = i"})
    EXPECT_EQ(after[text].identity, std::to_string(n)) << text;
  EXPECT_EQ(after["{}"].identity, "-");

  // Control Structures.
  EXPECT_EQ(after["if (i == 5) i1++"].i1, 10);
  EXPECT_EQ(after["if (i != 5) i1++"].i1, plain(p, 10 + 5L * (n - 1)));
  EXPECT_EQ(after["while (i < 0) i1++"].i1, plain(p, 10 + 5L * (n - 1)));
  EXPECT_EQ(after["i1 = sum1(i2)"].i1, 5);
  EXPECT_EQ(after["i1 = sum2(i2, i3)"].i1, 10);
  EXPECT_EQ(after["i1 = sum3(i2, i3, i4)"].i1, 15);
  EXPECT_EQ(after["i1 = sum3(i2, i3, i4)"].i4, 5);

  // Input/Output: the scratch file after each write, and what the reads leave.
  EXPECT_EQ(after["fputs(s, fp)"].fname, "junk");
  EXPECT_EQ(read_file(notes.path() / "observed.fputs"), repeated("1234\n", 5 * n_io));
  EXPECT_EQ(after["fgets(s, 9, fp)"].s, "1234\n");
  std::string numbers;
  for (int k = 0; k < n_io; ++k) numbers += std::to_string(k) + "\n";
  EXPECT_EQ(read_file(notes.path() / "observed.fprintf"), repeated(numbers, 5));
  EXPECT_EQ(after["fscanf(fp, sd, &i1)"].i1, n_io - 1);
  for (const char* text : {"fputs(s, fp)", "fgets(s, 9, fp)", "fprintf(fp, sdn, i)", "fscanf(fp, sd, &i1)"})
    EXPECT_EQ(after[text].stream, "good") << text;

  // Malloc: 5n records pushed, newest on top, all popped again.
  EXPECT_EQ(after["free(malloc(8))"].records, 0);
  EXPECT_EQ(after["push(i)"].records, 5L * n_io);
  EXPECT_EQ(after["push(i)"].top, std::to_string(n_io - 1));
  EXPECT_EQ(after["i1 = pop()"].records, 0);
  EXPECT_EQ(after["i1 = pop()"].i1, 0);
  EXPECT_EQ(after["push(i)"].node_bytes, p.node_bytes());
  EXPECT_EQ(after["push(i)"].integer_bytes * n, p.vector_bytes());

  // String Functions.
  EXPECT_EQ(after["strcpy(s, s0123456789)"].s, "0123456789");
  EXPECT_EQ(after["i1 = strcmp(s, s)"].i1, 0);
  EXPECT_LT(after["i1 = strcmp(s, sa123456789)"].i1, 0);
  EXPECT_EQ(after["i1 = strcmp(s, sa123456789)"].s, "0123456789");

  // String/Number Conversions.
  EXPECT_EQ(after["i1 = atoi(s12345)"].i1, 12345);
  EXPECT_EQ(after["sscanf(s12345, sd, &i1)"].i1, 12345);
  EXPECT_EQ(after["sprintf(s, sd, i)"].s, std::to_string(n_io - 1));
  EXPECT_EQ(after["f1 = atof(s123_45)"].f1, 123.45f);
  EXPECT_EQ(after["sscanf(s123_45, sf, &f1)"].f1, 123.45f);
  EXPECT_EQ(after["sprintf(s, sf62, 123.45)"].s, "123.4500006.2");

  // Math Functions: rand's unseeded sequence, drawn 5n times, of which a 16-bit library's
  // rand yields 0 to 32767, the 15 high bits; f2 stays 5.
  std::srand(1);
  int drawn = 0;
  for (int k = 0; k < 5 * n_io; ++k) drawn = std::rand();
  EXPECT_EQ(after["i1 = rand()"].i1, p.bits == 16 ? drawn >> 16 : drawn);
  const std::pair<const char*, double> math[] = {{"f1 = log(f2)", std::log(5.0)},
                                                 {"f1 = exp(f2)", std::exp(5.0)},
                                                 {"f1 = sin(f2)", std::sin(5.0)},
                                                 {"f1 = sqrt(f2)", std::sqrt(5.0)}};
  for (const auto& [text, result] : math) {
    EXPECT_FLOAT_EQ(after[text].f1, static_cast<float>(result)) << text;
    EXPECT_EQ(after[text].f2, 5.0f) << text;
  }

  for (const std::string& text : operation_texts())
    EXPECT_TRUE(after.checked(text)) << "no value is expected after \"" << text << "\"";
}

INSTANTIATE_TEST_SUITE_P(each_build, values, each_build_form(), build_form_name);

}  // namespace
