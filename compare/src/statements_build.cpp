#include "statements_build.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "build_info.h"
#include "failure.h"
#include "processor.h"
#include "loop_section.h"
#include "runner.h"
#include "text.h"

namespace opcost_compare {

namespace fs = std::filesystem;

namespace {

// A compiler that runs longer than this on one program is stopped: the harness builds in
// seconds, and a statement of the user's may be anything, a template that never ends
// included.
constexpr double compile_seconds = 300;
// objcopy adds a section of a few kilobytes.
constexpr double objcopy_seconds = 60;

// The compiler's command with each list of arguments after it, in order.
std::vector<std::string> command(std::vector<std::string> argv, const std::vector<std::vector<std::string>>& lists) {
  for (const auto& list : lists) argv.insert(argv.end(), list.begin(), list.end());
  return argv;
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> all;
  for (std::string word; in >> word;) all.push_back(word);
  return all;
}

// The flags that make the code, without those that keep the compiler's intermediate
// files: the tree keeps them for its tests, and a compiler that reads its own preprocessed
// output back has lost the macro expansions that place a message on the user's line.
std::vector<std::string> code_flags(const std::string& flags) {
  std::vector<std::string> kept;
  for (const std::string& flag : words(flags))
    if (!flag.starts_with("-save-temps")) kept.push_back(flag);
  return kept;
}

// The path of the compiler that a build's section names: "GNU 12.2.0 (/usr/bin/g++)".
std::optional<fs::path> recorded_path(const std::string& recorded) {
  std::size_t open = recorded.rfind(" (");
  if (open == std::string::npos || recorded.back() != ')') return std::nullopt;
  return fs::path(recorded.substr(open + 2, recorded.size() - open - 3));
}

// The compiler that builds a build's program again: that of CXX where the user sets it, a
// command with its own arguments; else the build's own, which its section names and which
// builds for its target, where this machine has it; else g++. A program without a / is
// found on PATH as a shell would, and a relative one made absolute, since it runs in a
// directory of its own.
std::vector<std::string> compiler_command(const BuildInfo& info) {
  const char* given = std::getenv("CXX");
  std::vector<std::string> command;
  try {
    if (given && *given) command = shell_words(given);
  } catch (const BadWords& error) {
    throw Failure(std::string("CXX: ") + error.what());
  }
  if (command.empty()) {
    std::optional<fs::path> own = recorded_path(info.compiler);
    if (own && own->is_absolute() && access(own->c_str(), X_OK) == 0) return {own->string()};
    command.push_back("g++");
  }
  if (command[0].find('/') == std::string::npos) {
    std::optional<fs::path> found = found_on_path(command[0]);
    if (!found)
      throw Failure("--statements: no compiler " + printable(command[0]) +
                    " on PATH: install g++ (and g++-multilib for the 32-bit builds) or set CXX");
    command[0] = *found;
  }
  command[0] = fs::absolute(command[0]).string();
  return command;
}

// The compiler's own temporary files go into the build's directory, and with it on every
// way out, a signal's included.
Outcome run_compiler(const std::vector<std::string>& argv, const fs::path& dir) {
  return run_program(argv, dir, compile_seconds, std::nullopt, {"TMPDIR=" + dir.string()});
}

// The first line that the compiler prints of itself.
std::string version_line(const std::vector<std::string>& command, const fs::path& dir) {
  Outcome said = run_compiler({command.front(), "--version"}, dir);
  throw_if_interrupted();
  std::vector<std::string> lines = lines_of(said.out);
  return lines.empty() ? "" : lines.front();
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// What the build's section says of its compiler, "GNU 12.2.0 (/usr/bin/g++)", where it is
// the one that runs now; otherwise the one that runs, as it names itself, and which.
std::string compiler_record(const std::vector<std::string>& command, const std::string& recorded,
                            const fs::path& dir) {
  std::error_code error;
  if (std::optional<fs::path> path = recorded_path(recorded))
    if (command.size() == 1 && fs::equivalent(fs::canonical(*path, error), fs::canonical(command[0], error), error))
      return recorded;
  std::string name = version_line(command, dir);
  return (name.empty() ? "" : name + " ") + "(" + joined(command) + "), not the build's " + recorded;
}

// The compiler's messages on the user's own lines, each with the lines that show it, the
// file named as the user named it; all of them where none is on those lines (a link
// error, a harness that does not build).
std::string messages_on(const std::string& err, const StatementsFile* statements) {
  if (statements == nullptr) return err;
  const std::string& file = statements->name;
  std::string path = fs::absolute(file).string() + ":";
  std::string mine, block;
  bool keep = false;
  for (std::string line : lines_of(err)) {
    if (!line.empty() && line[0] != ' ' && !(line[0] >= '0' && line[0] <= '9')) {
      if (keep) mine += block;
      block.clear();
      keep = line.starts_with(path) && line.find(": note: ") == std::string::npos;
      if (keep) line = file + ":" + line.substr(path.size());
    }
    block += line + '\n';
  }
  if (keep) mine += block;
  return mine.empty() ? err : mine;
}

void compile(const std::vector<std::string>& argv, const fs::path& dir, const StatementsFile* file,
             const Build& build) {
  Outcome outcome = run_compiler(argv, dir);
  throw_if_interrupted();
  if (outcome.ok()) return;
  std::string how = outcome.end == Outcome::End::timed_out
                        ? "was stopped after " + std::to_string(static_cast<int>(compile_seconds)) + " s"
                        : outcome.describe();
  std::string messages;
  for (const std::string& line : lines_of(messages_on(outcome.err, file))) messages += "\n" + printable(line);
  std::string what = file ? printable(file->name) + ": the statements do not build for " + printable(build.name)
                          : "--with " + printable(build.name) + ": the catalogue does not build";
  throw Failure(what + " (" + printable(argv[0]) + " " + how + "):" + messages);
}

std::string c_literal(const std::string& text) {
  std::string literal = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') literal += '\\';
    if (c == '\n') literal += "\\n\"\n    \"";
    else literal += c;
  }
  return literal + '"';
}

// A processor by its ELF machine, as the table of processors names it.
std::string machine_name(std::optional<int> machine) {
  if (!machine) return "no ELF machine";
  const machine_code::processor* known = machine_code::processor_of_machine(*machine);
  return known ? known->name : "ELF machine " + std::to_string(*machine);
}

// How a program is built at run time: the compiler's command, and the flags of the
// program's sources, of its clock and of the link after it; and its section's fields that
// differ from those of the build it is made from.
struct Recipe {
  std::vector<std::string> compiler, flags, clock_flags, link_flags;
  std::map<std::string, std::string> section;
};

// A build's own program again, as the build records it, but for the compiler where
// another builds it now.
Recipe own_recipe(const BuildInfo& info, const std::vector<std::string>& compiler, const fs::path& dir) {
  return {compiler, code_flags(info.flags), words(info.clock_flags), words(info.link_flags),
          {{"compiler", compiler_record(compiler, info.compiler, dir)}}};
}

// The user's command, its flags included, with the flags that the program text needs
// after them, so that none of those is undone: its standard and definitions. The clock
// is compiled as the program is; the link takes the build's own options of the linker
// (every program binds its symbols as it is loaded).
Recipe user_recipe(const BuildInfo& info, Build& build, const fs::path& dir) {
  UserBuild& user = *build.user;
  std::vector<std::string> flags = words(info.program_flags), link_flags, given;
  for (const std::string& flag : words(info.link_flags))
    if (flag.starts_with("-Wl,")) link_flags.push_back(flag);
  user.lacking.clear();
  for (const std::string& flag : words(info.harness_flags)) {
    bool gives = std::find(user.command.begin() + 1, user.command.end(), flag) != user.command.end();
    (gives ? given : user.lacking).push_back(flag);
  }
  build.compiler = version_line(user.command, dir);
  build.flags = joined(command({user.command.begin() + 1, user.command.end()}, {flags}));
  const machine_code::processor* host = machine_code::host_processor();
  return {user.command, flags, flags, link_flags,
          {{"build", build.name}, {"name", build.name}, {"target", host ? host->name : info.target},
           {"compiler", build.compiler}, {"flags", build.flags},
           {"clock_flags", build.flags}, {"link_flags", joined(command({user.command.begin() + 1, user.command.end()},
                                                                      {link_flags}))},
           {"harness_flags", joined(given)}}};
}

// The section of the build the program is made from, with the recipe's fields in place of
// its own.
std::string section_source(const BuildInfo& info, const std::map<std::string, std::string>& fields) {
  std::string text;
  for (const std::string& line : lines_of(info.section)) {
    auto field = fields.find(line.substr(0, line.find('=')));
    text += (field != fields.end() ? field->first + "=" + field->second : line) + '\n';
  }
  return "[[gnu::used, gnu::section(\".opcost.build\")]] static const char build_info[] =\n    " +
         c_literal(text) + ";\n";
}

// What a program counts of a category whose n is written as the flat builds count it: its
// own nbase in the same proportion, rounded down, as its plain int holds that.
struct Count {
  long long proportion, held;
};
Count counted(const BuildInfo& info, long flat_n) {
  long long proportion = *info.nbase * static_cast<long long>(flat_n) / *info.flat_nbase;
  long long range = 1LL << *info.int_bits, held = proportion % range;
  return {proportion, held >= range / 2 ? held - range : held};
}

// A category that a build would count no iteration of, or fewer than none, prints a table
// that says nothing: refused before anything is built, with the n that each such build
// needs. A build whose section does not say how it counts is not judged.
void refuse_empty_counts(const StatementsFile& file, const std::vector<Build*>& builds) {
  std::vector<std::pair<const Build*, BuildInfo>> counting;
  for (const Build* build : builds) {
    std::optional<BuildInfo> info = read_build_info(build->executable);
    if (info && info->nbase && info->flat_nbase && info->int_bits && *info->nbase > 0 && *info->flat_nbase > 0)
      counting.emplace_back(build, *info);
  }
  for (const StatementsFile::Row& row : file.rows) {
    if (row.kind != StatementsFile::Kind::category) continue;
    std::string why;
    for (const auto& [build, info] : counting) {
      Count count = counted(info, row.n);
      if (count.held > 0) continue;
      std::string counts = "  " + printable(build->name) + " counts n x " + std::to_string(*info.nbase) + " / " +
                           std::to_string(*info.flat_nbase) + " = " + std::to_string(count.proportion) + " iterations";
      if (count.proportion < 1) {
        why += counts + "; it needs at least n=" + std::to_string((*info.flat_nbase + *info.nbase - 1) / *info.nbase);
      } else {
        // The largest n whose count its plain int holds whole.
        long long most = ((1LL << (*info.int_bits - 1)) * *info.flat_nbase + *info.nbase - 1) / *info.nbase - 1;
        why += counts + ", " + std::to_string(count.held) + " in its " + std::to_string(*info.int_bits) +
               "-bit int; it holds n=" + std::to_string(most) + " at most";
      }
      why += "\n";
    }
    if (!why.empty())
      throw StatementsError(printable(file.name) + ":" + std::to_string(row.line) + ": " + "\"" + printable(row.text) + "\" (n=" +
                            std::to_string(row.n) + "): a build would time no iteration of it:\n" +
                            why.substr(0, why.size() - 1));
  }
}

}  // namespace

std::vector<std::string> build_at_run_time(const StatementsFile* file, std::vector<Build*>& builds,
                                           const fs::path& dir) {
  std::vector<std::string> notes;
  if (file) refuse_empty_counts(*file, builds);
  if (file) write_statements_table(*file, dir);
  // share/opcost beside this program (in the build tree, a copy of the source tree's).
  fs::path harness = beside_self(OPCOST_COMPARE_HARNESS);
  for (std::size_t b = 0; b < builds.size(); ++b) {
    Build* build = builds[b];
    if (!file && !build->user) continue;
    const std::string from = build->executable;
    std::optional<BuildInfo> info = read_build_info(from);
    std::string which = printable(build->name) + " (" + printable(build->executable) + ")";
    if (!info || info->sources.empty() || info->clock_sources.empty() || info->link_flags.empty() ||
        (build->user && info->program_flags.empty()))
      throw Failure(which + " does not record what it is built from; a build at run time takes an executable "
                            "of opcost that does");
    // The section names the sources, relative to the harness and within it: a path of its
    // own choosing would be compiled and run.
    for (const std::string& source : words(info->sources + " " + info->clock_sources)) {
      fs::path path = source;
      std::error_code error;
      fs::path found = fs::canonical(harness / path, error);
      auto inside = [&] {
        fs::path root = fs::canonical(harness, error);
        auto [end, at] = std::mismatch(root.begin(), root.end(), found.begin(), found.end());
        return end == root.end();
      };
      bool plain = path.is_relative() && std::none_of(path.begin(), path.end(), [](const fs::path& p) { return p == ".."; });
      if (!plain || error || !fs::is_regular_file(found) || !inside())
        throw Failure(which + " is built from " + printable(source) + ", which is no source in " +
                      printable(harness.string()));
    }
    // Named here, not by the build's own name, which its section gives.
    fs::path out = dir / ("build-" + std::to_string(b + 1));
    fs::create_directory(out);
    Recipe recipe = build->user ? user_recipe(*info, *build, out) : own_recipe(*info, compiler_command(*info), out);
    {
      std::ofstream section(out / "build_info.cpp");
      section << section_source(*info, recipe.section);
      if (!section) throw Failure("cannot write in " + printable(out.string()));
    }
    // The clock is the library's code, compiled as the build compiles it, with its own flags.
    std::string include = "-I" + (harness / "src").string();
    std::vector<std::string> objects;
    for (const std::string& source : words(info->clock_sources)) {
      objects.push_back((out / fs::path(source).filename().replace_extension(".o")).string());
      compile(command(recipe.compiler, {recipe.clock_flags, {include, "-c", (harness / source).string(), "-o",
                                                                 objects.back()}}),
              out, file, *build);
    }
    std::vector<std::string> sources;
    for (const std::string& source : words(info->sources)) sources.push_back((harness / source).string());
    sources.push_back((out / "build_info.cpp").string());
    std::vector<std::string> own_statements;
    if (file) own_statements = {"-DOPCOST_OWN_STATEMENTS", "-I" + dir.string()};
    fs::path program = out / fs::path(build->executable).filename();
    compile(command(recipe.compiler, {recipe.flags, own_statements, {include}, sources, objects, recipe.link_flags,
                                      {"-o", program.string()}}),
            out, file, *build);
    // Code for another processor would be timed under the build's name: the build's own
    // target, or for a build of the user's own, this machine's.
    const machine_code::processor* host = machine_code::host_processor();
    std::optional<int> wanted = build->user && host ? host->elf_machine : elf_machine(from);
    std::optional<int> made = elf_machine(program);
    if (made != wanted)
      throw Failure(which + ", built at run time by " + printable(recipe.compiler.front()) + ", is a program for " +
                    machine_name(made) + ", not for " + machine_name(wanted) +
                    (build->user ? ", this machine's processor" : ", the build's target"));
    // Where its loops are, as the build records it for every program of the tree, by an
    // objcopy that reads it: this machine's for its own processor's programs, else that of
    // the toolchain that the tree's programs were cross-compiled with.
    const machine_code::processor* made_for = made ? machine_code::processor_of_machine(*made) : nullptr;
    bool own = host && made_for && std::string(host->family) == made_for->family;
    try {
      machine_code::record_loops(program, own ? OPCOST_COMPARE_OBJCOPY : OPCOST_COMPARE_PROGRAMS_OBJCOPY,
                                 [&](const std::vector<std::string>& argv) {
        Outcome outcome = run_program(argv, out, objcopy_seconds);
        return outcome.ok() ? std::string() : outcome.describe();
      });
    } catch (const Interrupted&) {
      throw;
    } catch (const std::runtime_error& error) {
      // Such a program still runs and compares, as one of the tree's does; it only cannot
      // show its code. Where the build's own flags made it, the harness has a fault.
      if (!build->user) throw Failure(which + ", built at run time: " + error.what());
      notes.push_back(printable(build->name) + ", built at run time: " + error.what() +
                      ", so it cannot say where its loops are");
    }
    build->executable = program.string();
    if (!build->user) build->compiler = recipe.section.at("compiler");
  }
  return notes;
}

RunTimeBuilds::RunTimeBuilds(const StatementsFile* file, std::vector<Build*>& builds)
    : file_(file ? file->name : ""), builds_(builds) {
  if (file)
    for (const StatementsFile::Row& row : file->rows)
      if (row.kind == StatementsFile::Kind::statement) rows_[row.label.empty() ? row.text : row.label] = row;
  for (const Build* build : builds) from_.push_back(build->executable);
  notes_ = build_at_run_time(file, builds, dir_.path());
}

void RunTimeBuilds::name_builds() {
  for (std::size_t b = 0; b < builds_.size(); ++b) {
    Build& build = *builds_[b];
    build.executable = from_[b];
    if (build.user) build.executable += " rebuilt by " + joined(build.user->command);
    if (!file_.empty()) build.executable += " with the statements of " + file_;
    if (build.code)
      for (RowCode& code : build.code->rows)
        if (auto row = rows_.find(code.text); row != rows_.end()) {
          if (!row->second.label.empty()) code.statement = row->second.text;
          code.handles = row->second.per;
          code.handles_unit = row->second.per_unit;
        }
  }
}

}  // namespace opcost_compare
