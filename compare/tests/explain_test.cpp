// The explanation of each row: its loops, costs and verdicts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "comparisons.h"
#include "end_to_end/compare_run.h"
#include "explain.h"
#include "html.h"
#include "json.h"
#include "saved.h"
#include "schema.h"

using namespace opcost_compare;
namespace fs = std::filesystem;

// A saved file's code text is anything: the explanation cuts each of its lines to the
// terminal's width, and it and the page show its controls escaped.
TEST(Explanation, ShowsSavedCodeTextShortAndEscaped) {
  Comparison c = captured_comparison();
  const std::string evil = "addl\x1b[2J\u202e" + std::string(1 << 20, 'x');
  BuildCode code;
  for (const Row& row : c.rows) code.rows.push_back(RowCode{row.statement.text, {{0x1000, evil}}, 4, 0, 0, {}, "", "", {}, "", 0, "", ""});
  c.builds[0].code = code;
  std::ostringstream explanation, page;
  write_explanation(explanation, c, "i1++");
  write_html(page, c, "<svg></svg>");
  std::vector<std::string> lines = lines_of(explanation.str());
  ASSERT_NE(explanation.str().find("addl\\x1b[2J\\u202exxx"), std::string::npos) << explanation.str().substr(0, 2000);
  for (const std::string& line : lines) EXPECT_LE(columns(line), 100u) << line.substr(0, 200);
  for (const std::string& text : {explanation.str(), page.str()}) {
    EXPECT_EQ(text.find("\x1b"), std::string::npos);
    EXPECT_EQ(text.find("\u202e"), std::string::npos);
  }
}

// A row whose loop the program cannot place says why in one line of its explanation, on
// the page too, and so once its comparison is saved and read back.
TEST(Explanation, SaysInOneLineWhyARowsLoopCannotBeRead) {
  Comparison c = captured_comparison();
  const std::string why = "the optimiser made 2 copies of it, one chosen as the program runs";
  BuildCode code;
  for (const Row& row : c.rows) {
    code.rows.push_back(RowCode{row.statement.text, {{0x1000, "addl $1,%eax"}}, 3, 0, 0, {}, "its own work", "its own work", {}, "", 0, "", ""});
    if (row.statement.text == "f1 = sqrt(f2)") code.rows.back() = RowCode{row.statement.text, {}, 0, 0, 0, {}, "", "", {}, "", 0, "", why};
  }
  c.builds[0].code = code;
  TempDir dir;
  std::ofstream(dir.path() / "c.json") << json_text(c);
  EXPECT_EQ(schema_violation(to_json(c), comparison_schema()), std::nullopt);
  Comparison again;
  again.context = c.context;
  again.builds = load_saved(dir.path() / "c.json", "c");
  tabulate(again);
  for (const Comparison& shown : {c, again}) {
    std::ostringstream explanation, page;
    write_explanation(explanation, shown, "sqrt");
    write_html(page, shown, "<svg></svg>");
    // Under the first build's figures, before the second's.
    const std::string& text = explanation.str();
    std::size_t note = text.find("\n    its loop cannot be read: " + why + "\n");
    ASSERT_NE(note, std::string::npos) << text;
    EXPECT_LT(text.find("\n  " + shown.builds[0].name + ": "), note) << text;
    EXPECT_GT(text.find("\n  " + shown.builds[1].name + ": "), note) << text;
    EXPECT_NE(page.str().find("its loop cannot be read: " + why), std::string::npos);
    // The other rows keep their code.
    std::ostringstream other;
    write_explanation(other, shown, "i1++");
    EXPECT_NE(other.str().find("addl $1,%eax"), std::string::npos) << other.str();
  }
}

// Every row of every build explained from its program's own account of its loops, a
// stripped program's too; a program that gives none is named, and the comparison goes on.
TEST_F(CompareRun, ExplainsEachRowOfEachBuildWithinAHundredColumns) {
  const KnownBuild* flat = known_program("flat-ns");
  if (flat == nullptr) GTEST_SKIP() << "no flat-ns build is configured";
  fs::path stripped = work() / "stripped", silent = work() / "silent";
  ASSERT_TRUE(run_program({OPCOST_PROGRAMS_STRIP, "-o", stripped.string(), tree_program(*flat).string()}, work(), 60).ok());
  ASSERT_TRUE(run_program({OPCOST_PROGRAMS_OBJCOPY, "--remove-section=.opcost.loops", tree_program(*flat).string(),
                           silent.string()},
                          work(), 60)
                  .ok());
  Invocation run = compare({"-k", "2", "--warmup", "0", "flat=" + stripped.string(), "silent=" + silent.string(),
                            "--json", "c.json", "--explain"});
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.describe() << "\n" << run.outcome.err;
  EXPECT_NE(unwrapped(run.outcome.err).find("silent (" + silent.string() + ") does not say where its loops are"),
            std::string::npos)
      << run.outcome.err;
  std::vector<std::string> lines = lines_of(run.outcome.out);
  for (const std::string& line : lines) EXPECT_LE(line.size(), 100u) << line;
  int rows = 0, explained = 0, unexplained = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    for (const std::string& text : operation_texts()) rows += lines[k] == text;
    explained += lines[k].rfind("    why: ", 0) == 0;
    unexplained += lines[k] == "    its program does not say where its loops are";
  }
  const int statements = static_cast<int>(operation_texts().size());
  EXPECT_EQ(rows, statements);
  EXPECT_EQ(explained, statements);
  EXPECT_EQ(unexplained, statements);
  // The block of one row: its cost, each instruction on a line of its own, its summary and
  // its verdict; a call named although the program is stripped.
  std::string out = run.outcome.out;
  std::size_t block = out.find("\ni1 = sum1(i2)\n  flat: ");
  ASSERT_NE(block, std::string::npos) << out;
  std::string sum1 = out.substr(block, out.find("\n  silent:", block) - block);
  EXPECT_NE(sum1.find(" ns, "), std::string::npos) << sum1;
  // A direct call, as each processor writes it.
  EXPECT_TRUE(std::regex_search(sum1, std::regex("\n +[0-9a-f]+  " + direct_call(*flat) + "[0-9a-f]+\n"))) << sum1;
  EXPECT_NE(sum1.find("; calls sum1(int)"), std::string::npos) << sum1;
  EXPECT_NE(sum1.find("memory an iteration: "), std::string::npos) << sum1;

  // Read back, the comparison explains itself from what it saved, to the word: the longer
  // build name may wrap a line elsewhere, as wider figures (an emulated run's) may.
  auto words = [](const std::string& text) { return std::regex_replace(text, std::regex("\\s+"), " "); };
  Invocation again = compare({"c.json", "--explain=sum1"});
  ASSERT_TRUE(again.outcome.ok()) << again.outcome.describe() << "\n" << again.outcome.err;
  std::string saved = again.outcome.out;
  std::size_t at = saved.find("\ni1 = sum1(i2)\n  flat@c: ");
  if (at == std::string::npos) at = saved.find("i1 = sum1(i2)\n  flat@c: ");
  ASSERT_NE(at, std::string::npos) << saved;
  std::string from_file = saved.substr(saved.find("  flat@c: ", at), saved.find("\n  silent@c:", at) - saved.find("  flat@c: ", at));
  EXPECT_EQ(words(from_file), words("  flat@c: " + sum1.substr(sum1.find("  flat: ") + 8))) << from_file;
  EXPECT_NE(saved.find("  silent@c: "), std::string::npos);
  EXPECT_NE(saved.find("    its program does not say where its loops are"), std::string::npos) << saved;
  // Named after --explain, the file is what is explained, every row of it, and nothing runs.
  fs::remove(stripped);
  Invocation whole = compare({"--explain", "c.json"});
  ASSERT_TRUE(whole.outcome.ok()) << whole.outcome.describe() << "\n" << whole.outcome.err;
  const std::string block_read_back = "\ni1 = sum1(i2)\n  flat@c: " + sum1.substr(sum1.find("  flat: ") + 8);
  EXPECT_NE(words(whole.outcome.out).find(words(block_read_back)), std::string::npos)
      << whole.outcome.out;
  int whole_rows = 0;
  for (const std::string& line : lines_of(whole.outcome.out))
    for (const std::string& text : operation_texts()) whole_rows += line == text;
  EXPECT_EQ(whole_rows, statements);
  EXPECT_EQ(whole.outcome.err.find("every run on CPU"), std::string::npos) << whole.outcome.err;
}

const char* const explaining_driver = R"js(
<script>
(function () {
  const body = document.getElementById('comparison').tBodies[0];
  const find = text => Array.from(body.querySelectorAll('tr[data-operation] code')).find(code => code.textContent === text)
                         .closest('tr');
  const visible = () => Array.from(document.querySelectorAll('section.explanation')).filter(s => !s.hidden).map(s => s.id);
  // Sorted first, so that a row opens its own explanation wherever it stands.
  document.querySelectorAll('#comparison thead button')[1].click();
  const row = find('i1 = sum1(i2)');
  row.click();
  const section = document.getElementById('explanation-' + row.dataset.operation);
  const opened = {visible: visible(), open: row.classList.contains('open'),
                  loops: Array.from(section.querySelectorAll('.loop'), loop => {
                    const box = loop.getBoundingClientRect();
                    const pre = loop.querySelector('pre');
                    return {head: loop.querySelector('h4').textContent, top: box.top, left: box.left,
                            right: box.right, lines: pre ? pre.textContent.trim().split('\\n') : [],
                            verdict: (loop.querySelector('.verdict') || {}).textContent || ''};
                  })};
  find('f1 = sqrt(f2)').click();
  const moved = visible();
  find('f1 = sqrt(f2)').click();
  const pre = document.createElement('pre');
  pre.id = 'explaining';
  pre.textContent = JSON.stringify({opened, moved, closed: visible()});
  document.body.appendChild(pre);
})();
</script>
)js";

// A click on a row opens its explanation, each build's loop beside the others', and a
// click on another row or on the same one closes it; every text from the builds escaped.
TEST_F(CompareRun, OpensARowsExplanationWithTheBuildsLoopsSideBySide) {
  if (!gnuplot_present()) GTEST_SKIP() << "gnuplot is absent: the page's chart cannot be drawn";
  if (std::string(OPCOST_COMPARE_CHROMIUM).empty()) GTEST_SKIP() << "chromium is absent: the page is not opened";
  std::vector<std::string> args{"-k", "2", "--warmup", "0", "-q", "--html", "page.html"};
  std::vector<std::string> names;
  for (const KnownBuild& known : known_builds) {
    names.push_back(std::string(known.name) + (names.empty() ? "<b>" : ""));
    args.push_back(names.back() + "=" + tree_program(known).string());
  }
  if (names.size() < 2) GTEST_SKIP() << "fewer than two builds are configured";
  Invocation run = compare(args);
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.describe() << "\n" << run.outcome.err;
  std::string page = read("page.html");
  EXPECT_EQ(page.find(names.front()), std::string::npos) << "a build's name unescaped";
  Outcome opened = open_in_browser(page, explaining_driver);
  ASSERT_TRUE(opened.ok()) << opened.describe() << "\n" << opened.err;
  nlohmann::json seen = reported(opened.out, "explaining");
  ASSERT_FALSE(seen.is_null()) << "the driver did not run";

  ASSERT_EQ(seen["opened"]["visible"].size(), 1u) << seen.dump(1);
  EXPECT_TRUE(seen["opened"]["open"]);
  const nlohmann::json& loops = seen["opened"]["loops"];
  ASSERT_EQ(loops.size(), names.size());
  for (std::size_t b = 0; b < loops.size(); ++b) {
    SCOPED_TRACE(names[b]);
    EXPECT_EQ(loops[b]["head"].get<std::string>().rfind(names[b] + ": ", 0), 0u) << loops[b]["head"];
    std::string call = direct_call(known_builds[b]);
    EXPECT_TRUE(std::any_of(loops[b]["lines"].begin(), loops[b]["lines"].end(),
                            [&](const nlohmann::json& line) { return line.get<std::string>().find(call) != std::string::npos; }))
        << loops[b]["lines"];
    EXPECT_EQ(loops[b]["verdict"].get<std::string>().rfind("why: ", 0), 0u);
    if (b == 0) continue;
    EXPECT_EQ(loops[b]["top"], loops[0]["top"]) << "not side by side";
    EXPECT_GE(loops[b]["left"].get<double>(), loops[b - 1]["right"].get<double>());
  }
  ASSERT_EQ(seen["moved"].size(), 1u);
  EXPECT_NE(seen["moved"][0], seen["opened"]["visible"][0]);
  EXPECT_TRUE(seen["closed"].empty());
}

// The throughput follows the cost, the table's own figure.
TEST(Explanation, GivesTheThroughputWhereARowSaysWhatItHandles) {
  Comparison c = handling_comparison();
  std::size_t strcpy_row = 0;
  while (c.rows[strcpy_row].statement.text != "strcpy(s, s0123456789)") ++strcpy_row;
  EXPECT_TRUE(explained_block(c, strcpy_row, 0).head.ends_with("3.48 ns, 13.8 cycles net (16.3 for the whole loop), 3.16 GB/s"))
      << explained_block(c, strcpy_row, 0).head;
}
