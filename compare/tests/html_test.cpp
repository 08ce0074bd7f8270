// The self-contained page: written from a comparison, and as a browser shows it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "comparisons.h"
#include "end_to_end/compare_run.h"
#include "chart.h"
#include "html.h"

using namespace opcost_compare;

// How the builds were run is this invocation's, and the page shows it only where a build
// was run now: for saved builds alone the settings are defaults that nothing used.
TEST(Html, ShowsHowTheBuildsRanOnlyWhereOneRanNow) {
  Comparison c = captured_comparison();
  for (bool saved : {false, true}) {
    for (Build& build : c.builds) build.saved_from = saved ? "monday.json" : "";
    std::ostringstream page;
    write_html(page, c, "<svg></svg>");
    for (const char* setting : {"Runs per build", "Warm-up runs per build", "Pinned to CPU", "Time-out of a run (s)"})
      EXPECT_EQ(page.str().find(setting) == std::string::npos, saved) << setting << (saved ? " shown" : " missing");
    EXPECT_NE(page.str().find("Processor"), std::string::npos);
  }
}

// The ratio cells of an operation's row on the page: each one's verdict and its shape.
std::vector<std::string> ratio_cells(const std::string& page, int operation) {
  std::size_t row = page.find("<tr data-operation=\"" + std::to_string(operation) + "\" ");
  std::size_t end = page.find("</tr>", row);
  std::vector<std::string> found;
  const std::string start = "<td class=\"ratio ";
  for (std::size_t at = page.find(start, row); at < end; at = page.find(start, at + 1)) {
    std::string verdict = page.substr(at + start.size(), page.find_first_of(" \"", at + start.size()) - at - start.size());
    std::size_t shape = page.find("<span class=\"shape\">", at);
    found.push_back(verdict + (shape < page.find("</td>", at) ? " " + page.substr(shape + 20, 3) : ""));
  }
  return found;
}

// The page colours a ratio's cell by its verdict and gives it a shape besides: down for a
// build faster than the baseline, up for slower, hollow for no measured difference, and
// pointing down the axis for a bound.
TEST(Html, MarksEachRatioByItsVerdictInAShapeAndAColour) {
  std::ostringstream captured_page, mixed_page;
  write_html(captured_page, captured_comparison(), "<svg></svg>");
  Comparison mixed = mixed_comparison();
  mixed.context = test_context(4, 1);
  write_html(mixed_page, mixed, "<svg></svg>");
  // fputs: optimised 1.35 and 16-bit 2.53 times the flat build's; while: optimised 0.94.
  EXPECT_EQ(ratio_cells(captured_page.str(), operation_of("fputs(s, fp)")),
            (std::vector<std::string>{"slower ▲", "slower ▲"}));
  EXPECT_EQ(ratio_cells(captured_page.str(), operation_of("while (i < 0) i1++"))[0], "faster ▼");
  // fputs: the 16-bit build's is a bound, neither faster nor slower; the flat build's null
  // loop is below resolution.
  EXPECT_EQ(ratio_cells(mixed_page.str(), operation_of("fputs(s, fp)"))[0], "bound ◁");
  EXPECT_EQ(ratio_cells(mixed_page.str(), operation_of("{}"))[0], "none");
  EXPECT_NE(captured_page.str().find("#comparison td.faster { background: #dcebf6; }"), std::string::npos);
}

// More builds than gnuplot can draw in one image: the page is written without the chart,
// and says why in its place.
TEST_F(CompareRun, APageWhoseChartCannotBeDrawnIsWrittenWithoutIt) {
  if (!gnuplot_present()) GTEST_SKIP() << "gnuplot is absent";
  std::vector<std::string> names;
  for (int b = 0; b < 70; ++b) names.push_back("b" + std::to_string(b));
  std::ofstream(work() / "many.json") << saved_comparison(names);
  Invocation run = compare({"--html", "page.html", "many.json"});
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.err;
  std::string page = read("page.html");
  std::size_t said = page.find("<p id=\"no-chart\">The chart is left out: gnuplot");
  ASSERT_NE(said, std::string::npos);
  EXPECT_EQ(page.find('\n', said), page.find("</p>", said) + 4) << "one line";
  EXPECT_EQ(page.find("<svg"), std::string::npos);
  EXPECT_NE(page.find("<table id=\"comparison\""), std::string::npos);
}

namespace {

// Clicks every heading of the comparison twice and notes, after each click, the keys of
// that column in the order the rows then stand, and the order of the operations.
const char* const sorting_driver = R"js(
<script>
(function () {
  const table = document.getElementById('comparison');
  const headers = Array.from(table.tHead.rows[0].cells);
  const clicks = [];
  headers.forEach((header, column) => {
    for (const direction of ['ascending', 'descending']) {
      header.querySelector('button').click();
      const all = Array.from(table.tBodies[0].rows);
      const rows = all.filter(row => !row.classList.contains('category'));
      clicks.push({column, direction, shown: header.getAttribute('aria-sort'),
                   keys: rows.map(row => row.cells[column].dataset.key),
                   operations: rows.map(row => Number(row.dataset.operation)),
                   groups: all.map(row => (row.classList.contains('category') ? 'heading ' : '') + row.dataset.group)});
    }
  });
  // How the page lies in its window, before anything is added to it: its width, where
  // the legend's meanings start and where its symbols end.
  const layout = document.createElement('pre');
  layout.id = 'layout';
  layout.textContent = JSON.stringify({width: document.documentElement.scrollWidth,
      meanings: Array.from(document.querySelectorAll('dl.legend dd'), dd => dd.getBoundingClientRect().left),
      symbols: Array.from(document.querySelectorAll('dl.legend dt'), dt => {
        const range = document.createRange();
        range.selectNodeContents(dt);
        return range.getBoundingClientRect().right;
      })});
  const pre = document.createElement('pre');
  pre.id = 'sorting';
  pre.textContent = JSON.stringify(clicks);
  document.body.appendChild(pre);
  document.body.appendChild(layout);
})();
</script>
)js";

}  // namespace

TEST_F(CompareRun, WritesOneSelfContainedPageThatABrowserShowsAndSorts) {
  if (!gnuplot_present()) GTEST_SKIP() << "gnuplot is absent: the page's chart cannot be drawn";
  std::vector<std::string> args{"-k", "2", "--html", "page.html", "--json", "page.json", "--baseline", "optimised"};
  for (const char* build : {"flat", "optimised", "16bit"})
    args.push_back(std::string(build) + "=" + stand_in(build, "cat " + data_dir + "/" + build + ".txt").string());
  Invocation run = compare(args);
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.err;
  EXPECT_FALSE(run.temp_left_behind);
  std::string page = read("page.html");
  // Nothing to fetch: no external script, style, image or font; the chart is inline.
  for (const char* reference : {"src=", "<link", "url(", "@import", "href=\"http", "href='http"})
    EXPECT_EQ(page.find(reference), std::string::npos) << reference;
  EXPECT_NE(page.find("<svg"), std::string::npos);
  EXPECT_EQ(page.find("<?xml"), std::string::npos);
  // The machine's context as the JSON holds it, its warnings included, and the baseline.
  nlohmann::json saved = nlohmann::json::parse(read("page.json"));
  EXPECT_NE(page.find("<td>" + saved["context"]["cpu"]["model"].get<std::string>() + "</td>"), std::string::npos);
  for (const auto& warning : saved["context"]["warnings"])
    EXPECT_NE(unescaped(page).find("<li>" + warning.get<std::string>() + "</li>"), std::string::npos) << warning;
  EXPECT_NE(page.find("optimised (baseline)"), std::string::npos);
  EXPECT_NE(page.find("<button type=\"button\">flat/optimised</button>"), std::string::npos);

  if (std::string(OPCOST_COMPARE_CHROMIUM).empty()) GTEST_SKIP() << "chromium is absent: the page is not opened";
  Outcome opened = open_in_browser(page, sorting_driver);
  ASSERT_TRUE(opened.ok()) << opened.describe() << "\n" << opened.err;
  const std::string& dom = opened.out;

  // Every build has its columns, every operation its row with its own text.
  for (const char* build : {"flat", "optimised", "16bit"})
    EXPECT_NE(dom.find(std::string("<button type=\"button\">") + build + "</button>"), std::string::npos) << build;
  for (int op = 0; op < operation_count; ++op) {
    std::size_t row = dom.find("<tr data-operation=\"" + std::to_string(op) + "\" ");
    ASSERT_NE(row, std::string::npos) << text_of(op);
    std::size_t end = dom.find("</tr>", row);
    EXPECT_NE(unescaped(dom.substr(row, end - row)).find(std::string("<code>") + text_of(op) + "</code>"),
              std::string::npos)
        << text_of(op);
  }
  EXPECT_NE(dom.find("<svg"), std::string::npos);

  // The page fits a window 1400 px wide, and the legend's meanings stand in one column
  // clear of every symbol.
  nlohmann::json layout = reported(dom, "layout");
  ASSERT_FALSE(layout.is_null()) << "the driver did not run";
  EXPECT_LE(layout["width"].get<int>(), 1400);
  std::vector<double> meanings = layout["meanings"];
  ASSERT_FALSE(meanings.empty());
  for (double left : meanings) EXPECT_EQ(left, meanings.front());
  for (double right : layout["symbols"].get<std::vector<double>>()) EXPECT_LT(right, meanings.front());

  nlohmann::json clicks = reported(dom, "sorting");
  ASSERT_FALSE(clicks.is_null()) << "the driver did not run";
  const std::size_t columns = 1 + 3 + 2;  // operation, a median per build, two ratios
  ASSERT_EQ(clicks.size(), 2 * columns);
  for (const nlohmann::json& click : clicks) {
    std::size_t column = click["column"];
    bool ascending = click["direction"] == "ascending";
    SCOPED_TRACE("column " + std::to_string(column) + ", " + click["direction"].get<std::string>());
    EXPECT_EQ(click["shown"], click["direction"]);
    std::vector<int> operations = click["operations"];
    std::vector<int> sorted = operations;
    std::sort(sorted.begin(), sorted.end());
    for (int op = 0; op < operation_count; ++op) ASSERT_EQ(sorted.at(op), op) << "a row was lost or doubled";
    // Keys in order, those without a value last; numbers compared as numbers.
    std::vector<std::string> keys = click["keys"];
    bool numeric = true;
    bool seen_empty = false;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (keys[k].empty()) {
        seen_empty = true;
        continue;
      }
      EXPECT_FALSE(seen_empty) << "a value after an empty cell, row " << k;
      if (k == 0 || keys[k - 1].empty()) continue;
      bool in_order = numeric ? (ascending ? std::stod(keys[k - 1]) <= std::stod(keys[k])
                                           : std::stod(keys[k - 1]) >= std::stod(keys[k]))
                              : (ascending ? keys[k - 1] <= keys[k] : keys[k - 1] >= keys[k]);
      EXPECT_TRUE(in_order) << keys[k - 1] << " then " << keys[k];
    }
    // By operation, up, the catalogue comes back, each category's heading above its
    // group's first row; in any other order the headings are hidden.
    std::vector<std::string> groups = click["groups"];
    std::size_t headings = std::count_if(groups.begin(), groups.end(), [](const std::string& g) { return g.rfind("heading ", 0) == 0; });
    if (column == 0 && ascending) {
      EXPECT_EQ(operations, sorted);
      EXPECT_EQ(headings, static_cast<std::size_t>(category_count));
      for (std::size_t i = 0; i < groups.size(); ++i)
        if (groups[i].rfind("heading ", 0) == 0) {
          ASSERT_LT(i + 1, groups.size());
          EXPECT_EQ(groups[i + 1], groups[i].substr(8));
          EXPECT_TRUE(i == 0 || groups[i - 1] != groups[i + 1]) << "a heading inside its group";
        }
    } else {
      EXPECT_EQ(headings, 0u);
    }
  }
}

// Each build's throughput in a column of its own where a row says what it handles, sorted
// by its figure; at least so much, said so, where the cost is below its resolution.
TEST(Html, GivesEachBuildsThroughputWhereARowSaysWhatItHandles) {
  std::ostringstream plain, page;
  write_html(plain, captured_comparison(), "<svg></svg>");
  EXPECT_FALSE(has(plain.str(), "throughput</button>"));
  EXPECT_FALSE(has(plain.str(), "<td class=\"throughput\""));
  write_html(page, handling_comparison(), "<svg></svg>");
  EXPECT_TRUE(has(page.str(), "16bit throughput</button>"));
  EXPECT_TRUE(has(page.str(), "\">3.16 GB/s</td>"));
  EXPECT_TRUE(has(page.str(), "title=\"at least this: the cost is below the resolution\">&gt;200 G items/s</td>"));
}

// A definition's blanks, written as octal escapes to keep it one word of the command, show
// as the blanks they are; the JSON keeps the flags as the build section has them.
TEST(Html, ShowsEachBuildsFlagsAsTheirDefinitionsAreWritten) {
  Comparison c = captured_comparison();
  c.builds[1].flags = "-O2 -DOPCOST_SET_UP=\"nopl\\040%0\" -DX=\"a\\040b\\040c\"";
  std::ostringstream page;
  write_html(page, c, "<svg></svg>");
  EXPECT_TRUE(has(page.str(), "Flags: <code>-O2 -DOPCOST_SET_UP=&quot;nopl %0&quot; -DX=&quot;a b c&quot;</code>"))
      << line_with(lines_of(page.str()), "Flags: <code>-O2");
  EXPECT_EQ(page.str().find("\\040"), std::string::npos);
}

namespace {

// Notes how the page lies in its window: the page's width; every box that hides what
// overflows it, where something does; every cell whose text runs out of it; every word
// that a line breaks inside; and how large the chart is drawn against its own size.
const char* const layout_driver = R"js(
<script>
(function () {
  const hidden = [], overflowing = [], broken = [];
  for (const element of document.body.querySelectorAll('*')) {
    const style = getComputedStyle(element);
    if ((style.overflowX === 'hidden' || style.overflowX === 'clip') && element.scrollWidth > element.clientWidth + 1)
      hidden.push(element.tagName + '#' + element.id + '.' + element.className);
  }
  for (const cell of document.querySelectorAll('td, th')) {
    if (cell.scrollWidth > cell.clientWidth + 1) overflowing.push(cell.textContent.slice(0, 40));
    const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      // A line may break after a hyphen or a slash, as after a blank.
      const words = /[^\s\/-]+[\/-]?/g;
      for (let word = words.exec(node.data); word; word = words.exec(node.data)) {
        const range = document.createRange();
        range.setStart(node, word.index);
        range.setEnd(node, word.index + word[0].length);
        const lines = new Set(Array.from(range.getClientRects(), rect => Math.round(rect.top)));
        if (lines.size > 1) broken.push(word[0]);
      }
    }
  }
  const svg = document.querySelector('.chart svg');
  const pre = document.createElement('pre');
  pre.id = 'narrow';
  pre.textContent = JSON.stringify({window: window.innerWidth, page: document.documentElement.scrollWidth, hidden,
                                    overflowing, broken,
                                    chart: svg ? svg.getBoundingClientRect().width / svg.viewBox.baseVal.width : 0});
  document.body.appendChild(pre);
})();
</script>
)js";

}  // namespace

// The page reads in a window of 800 px as in one of 1400: it is no wider than the window,
// nothing is cut off (a table too wide scrolls in its box), no cell's text runs out of it,
// no word is broken across lines (paths break after a slash, the flags at their blanks),
// and the chart keeps its own size. The comparison has throughputs, its widest form.
TEST_F(CompareRun, APageReadsInAWindowOf800PxAsInOneOf1400) {
  if (!gnuplot_present()) GTEST_SKIP() << "gnuplot is absent: the page's chart cannot be drawn";
  if (std::string(OPCOST_COMPARE_CHROMIUM).empty()) GTEST_SKIP() << "chromium is absent: the page is not opened";
  Comparison c = handling_comparison();
  c.builds[0].executable = "/a/directory/of/some/depth/where/the/builds/are/kept/opcost-ns";
  c.builds[1].flags = "-O2 -std=c++20 -fno-builtin -U_FORTIFY_SOURCE -DOPCOST_INT_BITS=32 -DOPCOST_SET_UP=\"nopl\\040%0\"";
  std::ostringstream page;
  write_html(page, c, draw_chart(c, {}).svg);
  for (int width : {800, 1400}) {
    SCOPED_TRACE(std::to_string(width) + " px");
    Outcome opened = open_in_browser(page.str(), layout_driver, width);
    ASSERT_TRUE(opened.ok()) << opened.describe() << "\n" << opened.err;
    nlohmann::json layout = reported(opened.out, "narrow");
    ASSERT_FALSE(layout.is_null()) << "the driver did not run";
    EXPECT_LE(layout["page"].get<int>(), layout["window"].get<int>()) << layout;
    EXPECT_EQ(layout["hidden"], nlohmann::json::array()) << layout;
    EXPECT_EQ(layout["overflowing"], nlohmann::json::array()) << layout;
    EXPECT_EQ(layout["broken"], nlohmann::json::array()) << layout;
    EXPECT_NEAR(layout["chart"].get<double>(), 1, 0.01) << layout;
  }
}
