#include "saved.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>

#include "runner.h"
#include "schema.h"

namespace opcost_compare {

using nlohmann::json;

namespace {

// A saved comparison is nested a few levels deep and is some megabytes even for a
// thousand runs of a dozen builds; anything beyond these is not one, and would take the
// memory or the stack of this program. Bytes alone do not bound the parsed tree: a file
// of nothing but empty objects makes one of some 30 bytes for every byte it holds. So its
// values and keys are counted too: a saved comparison has one in 10 bytes or fewer (a
// dozen builds of a thousand runs hold under a million), and 2 million make a tree of
// some 200 MB at most.
constexpr int saved_depth_limit = 16;
constexpr std::size_t saved_size_limit = 64 << 20;
constexpr std::size_t saved_item_limit = 2'000'000;

std::string read_bounded(std::ifstream& in, const std::string& where) {
  std::string text;
  char chunk[1 << 16];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (text.size() > saved_size_limit)
      throw std::runtime_error(where + "larger than " + std::to_string(saved_size_limit >> 20) +
                               " MiB, which no saved comparison is");
  }
  return text;
}

// A pass over the text that builds nothing, in time linear in it, before the parser
// builds its tree: how deep it is nested and how many values and keys it holds, refused
// at the first past its bound. In valid JSON every value or key starts with a quote, a
// bracket, or, where a value may start, the first character of a number or literal; the
// syntax itself is the parser's to judge.
void measure(const std::string& text, const std::string& where) {
  int depth = 0;
  std::size_t items = 0;
  bool in_string = false, escaped = false, value_may_start = true;
  auto item = [&] {
    if (++items > saved_item_limit)
      throw std::runtime_error(where + "holds more than " + std::to_string(saved_item_limit) +
                               " values and keys, which no saved comparison does");
  };
  for (char ch : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (ch == '\\') escaped = true;
      else if (ch == '"') in_string = false;
      continue;
    }
    switch (ch) {
      case '"':
        in_string = true;
        value_may_start = false;
        item();
        break;
      case '{':
      case '[':
        if (++depth > saved_depth_limit)
          throw std::runtime_error(where + "nested deeper than " + std::to_string(saved_depth_limit) +
                                   " levels, which no saved comparison is");
        value_may_start = true;
        item();
        break;
      case '}':
      case ']':
        --depth;
        value_may_start = false;
        break;
      case ',':
      case ':':
        value_may_start = true;
        break;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        break;
      default:
        if (value_may_start) item();
        value_may_start = false;
    }
  }
}

// A build's loops as they were saved, to be explained again; the schema has bounded them.
BuildCode code_of(const json& saved) {
  BuildCode code;
  if (!saved.at("fault").is_null()) code.fault = saved.at("fault").get<std::string>();
  code.prediction = saved.at("prediction").get<std::string>();
  for (const json& row : saved.at("rows")) {
    RowCode r;
    r.text = row.at("text").get<std::string>();
    if (row.contains("statement")) r.statement = row.at("statement").get<std::string>();
    if (row.contains("handles")) {
      r.handles = row.at("handles").at("count").get<double>();
      r.handles_unit = row.at("handles").at("unit").get<std::string>();
    }
    for (const json& line : row.at("instructions"))
      r.lines.push_back({line.at("address").get<std::uint64_t>(), line.at("text").get<std::string>()});
    r.bytes = row.at("bytes").get<int>();
    r.reads = row.at("reads").get<int>();
    r.writes = row.at("writes").get<int>();
    r.calls = row.at("calls").get<std::vector<std::string>>();
    r.why = row.at("verdict").get<std::string>();
    r.why_rule = row.value("verdict_rule", "");
    r.unplaced = row.value("unplaced", "");
    if (!row.at("predicted_cycles").is_null()) r.predicted_cycles = row.at("predicted_cycles").get<double>();
    code.rows.push_back(std::move(r));
  }
  return code;
}

// Where and when a build ran, as every format records it. Its count of processors is any
// integer that the schema allows: one beyond what this program holds is no machine's.
Machine machine_of(const json& saved, const std::string& which) {
  Machine machine;
  machine.date = saved.at("date").get<std::string>();
  machine.cpu_model = saved.at("cpu").at("model").get<std::string>();
  const json& count = saved.at("cpu").at("count");
  if (count.is_number_unsigned() ? count.get<std::uint64_t>() > std::numeric_limits<long long>::max()
                                 : count.is_number_float() && !(std::fabs(count.get<double>()) < 0x1p63))
    throw std::runtime_error(which + ": " + count.dump() + " processors, which no machine has");
  machine.cpu_count = count.is_number_float() ? static_cast<long long>(count.get<double>()) : count.get<long long>();
  machine.os_name = saved.at("os").at("name").get<std::string>();
  machine.kernel = saved.at("os").at("kernel").get<std::string>();
  return machine;
}

}  // namespace

std::vector<Build> load_saved(const std::filesystem::path& file, const std::string& label) {
  std::string where = printable(file.string()) + ": ";
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(where + "cannot be read");
  std::string text = read_bounded(in, where);
  std::vector<Build> builds;
  try {
    measure(text, where);
    throw_if_interrupted();
    json saved = json::parse(text);
    throw_if_interrupted();
    int format = 0;
    if (saved.is_object() && saved.value("tool", json()) == "opcost-compare")
      for (int known = 1; known <= comparison_format; ++known)
        if (saved.value("format", json()) == known) format = known;
    if (format == 0)
      throw std::runtime_error(where + "not a comparison saved by this program (formats 1 to " +
                               std::to_string(comparison_format) + ")");
    // Each format is held to its own schema. What is read below is in every one of them
    // but for what format 1 did not record yet; the rows, moods and baseline are worked
    // out again from the tables.
    if (std::optional<std::string> fault = schema_violation(saved, comparison_schema(format)))
      throw std::runtime_error(where + "does not match the schema of a saved comparison (format " +
                               std::to_string(format) + "): " + *fault);
    for (const json& entry : saved.at("builds")) {
      std::string name = entry.at("name").get<std::string>();
      std::string which = where + "build " + printable(name);
      Build build;
      build.name = name + "@" + label;
      build.executable = entry.at("executable").get<std::string>();
      build.version = entry.value("version", std::string());  // format 1 recorded neither
      build.commit = entry.value("commit", std::string());
      build.compiler = entry.at("compiler").get<std::string>();
      build.flags = entry.at("flags").get<std::string>();
      if (auto target = entry.find("target"); target != entry.end() && target->is_string())  // from format 6 on
        build.target = target->get<std::string>();
      // Recorded from format 5 on, and null where the executable did not say.
      if (entry.contains("ticks_per_second") && !entry["ticks_per_second"].is_null())
        build.ticks_per_second = entry["ticks_per_second"].get<double>();
      if (entry.contains("clock_step_ns") && !entry["clock_step_ns"].is_null())
        build.clock_step_ns = entry["clock_step_ns"].get<double>();
      build.machine = machine_of(entry.at("machine"), which);
      if (auto user = entry.find("user_build"); user != entry.end())  // from format 6 on
        build.user = UserBuild{user->at("given").get<std::string>(),
                               user->at("command").get<std::vector<std::string>>(),
                               user->at("lacks_flags").get<std::vector<std::string>>()};
      build.saved_from = file.string();
      if (entry.at("runs").size() > most_runs)
        throw std::runtime_error(which + ": more than " + std::to_string(most_runs) + " runs, which -k never makes");
      if (auto code = entry.find("code"); code != entry.end() && !code->is_null()) build.code = code_of(*code);
      for (const json& saved_run : entry.at("runs")) {
        throw_if_interrupted();
        std::string run_where = which + ", run " + std::to_string(build.runs.size() + 1);
        Run run;
        run.end = saved_run.at("end").get<std::string>();
        run.exit_status = saved_run.at("exit_status").get<int>();
        run.seconds = saved_run.at("seconds").get<double>();
        run.stderr_lines = saved_run.at("stderr").get<std::vector<std::string>>();
        run.stderr_lines_cut = saved_run.value("stderr_lines_cut", 0);
        for (const std::string& line : saved_run.at("table").get<std::vector<std::string>>()) run.table += line + '\n';
        if (auto cycle = saved_run.find("cycle_ns"); cycle != saved_run.end()) {  // from format 5 on
          auto reading = [](const json& value) {
            return value.is_null() ? std::nullopt : std::optional<double>(value.get<double>());
          };
          run.cycle_ns_before = reading(cycle->at("before"));
          run.cycle_ns_after = reading(cycle->at("after"));
        }
        try {
          run.report = parse_report(run.table);
        } catch (const ParseError& error) {
          throw std::runtime_error(run_where + ": malformed table: " + error.what());
        }
        if (!build.runs.empty())
          if (std::optional<int> line = catalogue_difference(build.runs.front().report, run.report))
            throw std::runtime_error(run_where + " differs from run 1 at line " + std::to_string(*line));
        build.runs.push_back(run);
      }
      for (const Build& earlier : builds)
        if (earlier.name == build.name) throw std::runtime_error(where + "two builds are named \"" + printable(name) + "\"");
      builds.push_back(build);
    }
  } catch (const json::exception& error) {
    throw std::runtime_error(where + "not a saved comparison: " + error.what());
  }
  return builds;
}

}  // namespace opcost_compare
