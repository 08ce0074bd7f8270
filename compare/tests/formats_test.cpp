// What every form does alike.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "comparisons.h"
#include "formats.h"

using namespace opcost_compare;

// A build's name may hold anything that a file name or a saved file can: every form keeps
// its layout, and says the name in its own way.
struct Name {
  const char* label;
  std::string name;
  std::string shown;     // in the terminal table
  std::string markdown;  // in Markdown
  std::string html = "";  // in the HTML page, where it holds markup
  std::string json = "";  // in the JSON, where it is not the name itself
};

void PrintTo(const Name& c, std::ostream* os) { *os << c.label; }

class Names : public testing::TestWithParam<Name> {};

TEST_P(Names, KeepEveryFormsLayout) {
  Comparison c;
  c.context = test_context(1, 0);
  c.builds = {build_of(GetParam().name, {captured("flat")}), build_of("optimised", {captured("optimised")})};
  tabulate(c);

  // No control character, nor what a terminal or viewer acts on in UTF-8: the C1 controls
  // and the overrides and isolates of the writing direction.
  const std::vector<std::string> acted_on = {"\u0080", "\u009b", "\u009f", "\u202a", "\u202e", "\u2066",
                                             "\u2069", "\u200b", "\u200f", "\ufeff", "\u061c", "\U000e0041"};
  auto shown_as_text = [&](const std::string& text) {
    for (char ch : text) ASSERT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= ' ') << text;
    for (const std::string& code : acted_on) EXPECT_EQ(text.find(code), std::string::npos) << printable(code);
  };
  auto of_text = [](std::function<void(const std::string&)> check) {
    return [check](const Written& written) { check(written.text("")); };
  };
  // What each form must keep of the name; a form without an entry fails, so that a new
  // form is held to its own.
  const std::map<std::string, std::function<void(const Written&)>> checks = {
      {"table",
       of_text([&](const std::string& table) {
         shown_as_text(table);
         auto lines = lines_of(table);
         const std::string& header = line_with(lines, "  Operation  ");
         EXPECT_NE(header.find("  " + GetParam().shown + "  "), std::string::npos) << header;
         EXPECT_EQ(columns(header), columns(line_with(lines, "  {}  "))) << "the columns line up\n" << table;
         for (const Result& result : captured_catalogue().results)
           EXPECT_EQ(lines_of_operation(lines, result.text).size(), 1u) << result.text << table;
       })},
      {"markdown",
       of_text([&](const std::string& markdown) {
         shown_as_text(markdown);
         int rows = 0;
         for (const std::string& line : lines_of(markdown)) {
           if (line.rfind("|", 0) != 0) continue;
           ++rows;
           int pipes = 0;
           for (std::size_t i = 0, backslashes = 0; i < line.size(); ++i) {
             if (line[i] == '|' && backslashes % 2 == 0) ++pipes;
             backslashes = line[i] == '\\' ? backslashes + 1 : 0;
           }
           EXPECT_EQ(pipes, 2 + 2 + 1 + 1) << line;
         }
         EXPECT_EQ(rows, 2 + operation_count);
         EXPECT_NE(markdown.find("| " + GetParam().markdown + " | optimised |"), std::string::npos) << markdown;
       })},
      {"csv",
       of_text([&](const std::string& csv) {
         auto records = csv_records(csv);
         ASSERT_TRUE(records) << csv;
         ASSERT_EQ(records->size(), 1u + 2 * operation_count);
         for (const auto& record : *records) EXPECT_EQ(record.size(), 25u);
         EXPECT_EQ((*records)[1][0], GetParam().name);
         EXPECT_EQ(records->back()[0], "optimised");
       })},
      {"csv-runs",
       of_text([&](const std::string& csv) {
         auto records = csv_records(csv);
         ASSERT_TRUE(records) << csv;
         ASSERT_EQ(records->size(), 1u + 2 * operation_count);
         for (const auto& record : *records) EXPECT_EQ(record.size(), (*records)[0].size());
         EXPECT_EQ((*records)[1][0], GetParam().name);
       })},
      {"json",
       of_text([&](const std::string& json) {
         // Text that is not UTF-8 is saved with each bad byte replaced, as JSON must be.
         nlohmann::json saved = nlohmann::json::parse(json);
         ASSERT_EQ(saved["builds"].size(), 2u);
         EXPECT_EQ(saved["builds"][0]["name"], GetParam().json.empty() ? GetParam().name : GetParam().json);
       })},
      {"html",
       of_text([&](const std::string& html) {
         if (!GetParam().html.empty()) {
           EXPECT_NE(html.find(">" + GetParam().html + "<"), std::string::npos);
           EXPECT_EQ(html.find(GetParam().name), std::string::npos);
         }
       })},
      {"explain",
       of_text([&](const std::string& explanation) {
         shown_as_text(explanation);
         for (const std::string& line : lines_of(explanation)) EXPECT_LE(columns(line), 100u) << line;
         EXPECT_NE(explanation.find("  " + GetParam().shown + ": "), std::string::npos) << explanation.substr(0, 400);
       })},
      {"chart",
       [&](const Written& chart) {
         EXPECT_EQ(chart.text(".png").substr(0, 8), "\x89PNG\r\n\x1a\n");
         if (!GetParam().html.empty()) {
           EXPECT_EQ(chart.text(".svg").find(GetParam().name), std::string::npos);
         }
       }},
  };
  for (const Format& format : formats()) {
    SCOPED_TRACE(format.name);
    auto check = checks.find(format.name);
    ASSERT_NE(check, checks.end()) << "no check of the form " << format.name;
    Written written;
    format.write(written, c, Style{});
    check->second(written);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Builds, Names,
    testing::Values(Name{"quote", "say \"hi\"", "say \"hi\"", "say \"hi\""},
                    Name{"pipe", "a|b", "a|b", "a\\|b"},
                    Name{"newline", "two\nlines", "two\\nlines", "two\\\\nlines"},
                    Name{"carriagereturn", "cr\rhere", "cr\\rhere", "cr\\\\rhere"},
                    Name{"escape", "esc\x1b[31m", "esc\\x1b[31m", "esc\\\\x1b\\[31m"},
                    Name{"backslash", "back\\|slash", "back\\|slash", "back\\\\\\|slash"},
                    Name{"markup", "*bold* `x` <b>", "*bold* `x` <b>", "\\*bold\\* \\`x\\` \\<b\\>",
                         "*bold* `x` &lt;b&gt;"},
                    Name{"tags", "<b>x</b>", "<b>x</b>", "\\<b\\>x\\</b\\>", "&lt;b&gt;x&lt;/b&gt;"},
                    Name{"utf8", "gr\u00f6\u00dfe", "gr\u00f6\u00dfe", "gr\u00f6\u00dfe"},
                    // A C1 control at both ends of the range, and U+009B, which starts an escape
                    // sequence as ESC [ does; and the first and last override and isolate.
                    Name{"c1", "\u0080csi\u009b31m\u009f", "\\u0080csi\\u009b31m\\u009f",
                         "\\\\u0080csi\\\\u009b31m\\\\u009f"},
                    Name{"bidi", "\u202aa\u202eevil\u2066b\u2069", "\\u202aa\\u202eevil\\u2066b\\u2069",
                         "\\\\u202aa\\\\u202eevil\\\\u2066b\\\\u2069"},
                    // What shows nothing: a zero-width space, the marks of the writing direction,
                    // the byte order mark, a tag.
                    Name{"invisible", "a\u200bb\u200fc\ufeffd\u061ce\U000e0041",
                         "a\\u200bb\\u200fc\\ufeffd\\u061ce\\ue0041", "a\\\\u200bb\\\\u200fc\\\\ufeffd\\\\u061ce\\\\ue0041"},
                    // Their neighbours are shown as they are.
                    Name{"neighbours", "\u00a0\u2029\u202f\u206a", "\u00a0\u2029\u202f\u206a", "\u00a0\u2029\u202f\u206a"},
                    Name{"notutf8", "raw\x9b[31m\xc3", "raw\\x9b[31m\\xc3", "raw\\\\x9b\\[31m\\\\xc3", "",
                         "raw\ufffd[31m\ufffd"}),
    [](const auto& info) { return std::string(info.param.label); });
