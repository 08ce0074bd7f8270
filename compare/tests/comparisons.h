// Comparisons made from the captured tables, and readers of the forms they are written in,
// for the tests of each form.
#pragma once

#include <optional>
#include <sstream>

#include "table.h"
#include "test_data.h"

using namespace opcost_compare;

inline Build build_of(const std::string& name, const std::vector<std::string>& tables) {
  Build build;
  build.name = name;
  build.executable = "/nowhere/" + name;
  build.version = "1.2.3";
  build.commit = "v1.2.3-4-gabcdef0";
  build.compiler = "GNU 12.2.0 (/usr/bin/g++)";
  build.flags = "-O0 -std=c++20";
  build.machine = {"2024-01-01T00:00:00Z", "a processor", 4, "a system", "Linux 6.1.0 x86_64"};
  for (const std::string& table : tables) {
    opcost_compare::Run run;
    run.end = "exited";
    run.exit_status = 0;
    run.seconds = 21.5 + static_cast<double>(build.runs.size());
    run.table = table;
    run.report = parse_report(table);
    run.stderr_lines = {"opcost: cannot create the scratch file"};
    run.stderr_lines_cut = 3;
    // A processor of 4 GHz, a little slower after each run than before it.
    run.cycle_ns_before = 0.25;
    run.cycle_ns_after = 0.25 + 0.001 * static_cast<double>(build.runs.size());
    build.runs.push_back(run);
  }
  return build;
}

// The three captured ns tables as three builds of seven identical runs each, the fewest
// that can call a row different among 45; the base is
// named with a comma, which CSV has to quote.
inline Comparison captured_comparison() {
  Comparison c;
  c.context = test_context(7, 1);
  auto seven = [](const std::string& build) { return std::vector<std::string>(7, captured(build)); };
  c.builds = {build_of("flat, old", seven("flat-ns")), build_of("optimised", seven("optimised-ns")),
              build_of("16bit", seven("16bit-ns"))};
  tabulate(c);
  return c;
}

inline const std::string& line_with(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines)
    if (line.find(part) != std::string::npos) return line;
  static const std::string none = "(no such line)";
  return none;
}

// Reads CSV strictly as RFC 4180 has it: nullopt where it is malformed.
inline std::optional<std::vector<std::vector<std::string>>> csv_records(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::size_t i = 0;
  while (i < text.size()) {
    records.emplace_back();
    while (true) {
      std::string field;
      if (text[i] == '"') {
        for (++i;; ++i) {
          if (i == text.size()) return std::nullopt;
          if (text[i] != '"') {
            field += text[i];
          } else if (i + 1 < text.size() && text[i + 1] == '"') {
            field += text[++i];
          } else {
            ++i;
            break;
          }
        }
      } else {
        for (; i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n'; ++i) {
          if (text[i] == '"') return std::nullopt;
          field += text[i];
        }
      }
      records.back().push_back(field);
      if (i < text.size() && text[i] == ',') {
        ++i;
      } else if (text.compare(i, 2, "\r\n") == 0) {
        i += 2;
        break;
      } else {
        return std::nullopt;
      }
    }
  }
  return records;
}

inline bool has(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

inline std::string table_of(const Comparison& c, TableWidth width = TableWidth::fitted) {
  std::ostringstream out;
  write_table(out, c, width);
  return out.str();
}

// The lines of an operation, one per block of columns.
inline std::vector<std::string> lines_of_operation(const std::vector<std::string>& lines, const std::string& operation) {
  std::vector<std::string> found;
  for (const std::string& line : lines)
    if (line.rfind("  " + operation + "  ", 0) == 0) found.push_back(line);
  return found;
}

// Builds of the captured flat ns table in every run but for the figures given for one
// operation, a run's each; none: the run printed "overflow".
inline Comparison with_figures(int operation, const std::vector<std::vector<std::optional<double>>>& builds) {
  Comparison c;
  for (std::size_t b = 0; b < builds.size(); ++b) {
    Build build = build_of(std::string(1, static_cast<char>('a' + b)), {});
    for (const auto& figure : builds[b]) {
      Run run;
      run.report = parse_report(captured("flat-ns"));
      run.report.results[static_cast<std::size_t>(operation)].ns = figure;
      build.runs.push_back(run);
    }
    c.builds.push_back(build);
  }
  tabulate(c);
  return c;
}

// The flat and 16-bit builds' own tables, eight runs each, and a build whose eight runs
// alternate between two ns tables, which scatters them by 15 % on fputs.
inline Comparison mixed_comparison() {
  Comparison c;
  std::vector<std::string> wobbly;
  for (int r = 0; r < 8; ++r) wobbly.push_back(captured(r % 2 ? "optimised-ns" : "flat-ns"));
  c.builds = {build_of("flat", std::vector<std::string>(8, captured("flat"))),
              build_of("16bit", std::vector<std::string>(8, captured("16bit"))), build_of("wobbly", wobbly)};
  tabulate(c);
  return c;
}

// The captured comparison, its rows "strcpy(s, s0123456789)" said to handle 11 bytes and
// "i1++" 2 items, as a file of statements says it: 11 bytes in 3.48, 4.01 and 6.30 ns; 2
// items in 0.20 ns, below 0.01 ns and in 2.06 ns.
inline Comparison handling_comparison() {
  Comparison c = captured_comparison();
  for (Build& build : c.builds) {
    build.code = BuildCode{};
    build.code->rows = {RowCode{"strcpy(s, s0123456789)", {}, 0, 0, 0, {}, "", "", {}, "", 11, "bytes", ""},
                        RowCode{"i1++", {}, 0, 0, 0, {}, "", "", {}, "", 2, "items", ""}};
  }
  return c;
}
