/*
 * Turns what the user named into the list of builds to compare. An argument is either an
 * executable, which is read for its own account and gets no runs here, or a saved comparison,
 * whose builds come back with a label after their names; without arguments the configured builds
 * are taken. A user's own compiler borrows the form of a configured program and carries its
 * command along. Later steps tell builds apart by name, so lists made from the user's arguments
 * are checked for repeats.
 */
#include "builds.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include <CLI/CLI.hpp>

#include "build_info.h"
#include "compare_builds.h"
#include "failure.h"
#include "machine.h"
#include "runner.h"
#include "saved.h"
#include "text.h"

namespace opcost_compare {

namespace fs = std::filesystem;

namespace {

// A build's name, as its section says, so that a copy is named as the original: its id, or
// for an executable built before the id was recorded, its build with the variant's suffix.
std::string name_of(const BuildInfo& info) {
  if (!info.name.empty()) return info.name;
  if (info.build.empty()) return "";
  const std::string ns_suffix = "-ns";
  // The length is tested first, because the subtraction is unsigned and would wrap for a shorter
  // program name. Program "opcost-ns" with build "flat" gives "flat-ns".
  bool ns = info.program.size() > ns_suffix.size() &&
            info.program.compare(info.program.size() - ns_suffix.size(), ns_suffix.size(), ns_suffix) == 0;
  return info.build + (ns ? ns_suffix : "");
}

// A build to run, with what its executable says of itself, named NAME where it was given
// one, else as it names itself, else by its file.
Build to_run(const std::string& given_name, const fs::path& executable, const Machine& machine) {
  Build build;
  build.name = given_name;
  build.executable = fs::absolute(executable).string();
  build.machine = machine;
  std::optional<BuildInfo> info = read_build_info(executable);
  if (info) {
    build.version = info->version;
    build.commit = info->commit;
    build.compiler = info->compiler;
    build.flags = info->flags;
    build.target = info->target;
    // Copied only where the section gives a number; otherwise the field keeps the value that a new
    // Build has.
    if (info->ticks_per_second) build.ticks_per_second = static_cast<double>(*info->ticks_per_second);
    if (info->clock_step_ns) build.clock_step_ns = static_cast<double>(*info->clock_step_ns);
  }
  if (build.name.empty() && info) build.name = name_of(*info);
  if (build.name.empty()) build.name = executable.filename().string();
  build.emulated = emulated_processor(executable);
  return build;
}

// A build configured with this program, to run.
Build configured(const KnownBuild& known, const Machine& machine) {
  fs::path path = beside_self(known.file);
  if (access(path.c_str(), X_OK) != 0) throw Failure(std::string(known.name) + ": " + printable(path.string()) + " is missing");
  // In the tree it is a link: the record names the program itself, and the program its build.
  std::error_code error;
  return to_run("", fs::canonical(path, error), machine);
}

// A saved comparison as a BUILD argument: "FILE.json", every build of it, or
// "FILE.json:BUILD[,BUILD...]", the builds named, in that order.
struct SavedPick {
  fs::path file;
  std::vector<std::string> builds;  // empty: all
};

// Gives nothing for a path that is no saved comparison, which resolve then takes for an
// executable. The last ".json:" parts file from names: in "old.json:flat,16bit" it is found at 3,
// so the file is the first 8 characters and the names start at 9.
std::optional<SavedPick> saved_pick(const std::string& path) {
  std::size_t colon = path.rfind(".json:");
  if (colon == std::string::npos)
    return fs::path(path).extension() == ".json" ? std::optional<SavedPick>(SavedPick{path, {}}) : std::nullopt;
  SavedPick pick{path.substr(0, colon + 5), {}};
  // The added comma ends the last name like the others, so the loop needs no extra case for it.
  // "old.json:" with nothing after it thus becomes one empty name and is refused.
  std::string names = path.substr(colon + 6) + ",";
  for (std::size_t start = 0, comma; (comma = names.find(',', start)) != std::string::npos; start = comma + 1) {
    if (comma == start) throw CLI::ValidationError(path + ": an empty build name after " + pick.file.string() + ":");
    pick.builds.push_back(names.substr(start, comma - start));
  }
  return pick;
}

// The builds of a saved comparison, each named "<its name>@<label>", as picked.
std::vector<Build> saved_builds(const SavedPick& pick, const std::string& label) {
  std::vector<Build> saved;
  try {
    saved = load_saved(pick.file, label);
  } catch (const Interrupted&) {
    // This clause has to stand before the next, which would otherwise turn an interruption into an
    // ordinary Failure if its type derives from runtime_error.
    throw;
  } catch (const std::runtime_error& error) {
    throw Failure(error.what());
  }
  if (pick.builds.empty()) return saved;
  std::string suffix = "@" + label;
  std::vector<Build> picked;
  for (const std::string& name : pick.builds) {
    // Whole names are compared, label included: "flat" with the label "old" finds "flat@old" and
    // not "flat-ns@old". A build picked twice is returned twice, and check_names then refuses it
    // in resolve.
    auto found = std::find_if(saved.begin(), saved.end(), [&](const Build& b) { return b.name == name + suffix; });
    if (found != saved.end()) {
      picked.push_back(*found);
      continue;
    }
    // The label is cut off again, so that the message lists the names as the argument takes them.
    // This relies on load_saved ending each name with the suffix.
    std::string held;
    for (const Build& b : saved)
      held += (held.empty() ? "" : ", ") + printable(b.name.substr(0, b.name.size() - suffix.size()));
    throw Failure(printable(pick.file.string()) + ": holds no build named \"" + printable(name) + "\" (it holds " +
                  held + ")");
  }
  return picked;
}

// Two builds of one name could not be told apart in any output.
void check_names(const std::vector<Build>& builds) {
  std::map<std::string, int> seen;
  for (const Build& build : builds)
    if (++seen[build.name] == 2)
      throw CLI::ValidationError("two builds are named \"" + printable(build.name) + "\"; name them with NAME=PATH");
}

}  // namespace

std::vector<Build> resolve(const std::vector<std::string>& given, const Machine& machine) {
  std::vector<Build> builds;
  if (given.empty()) {
    if (known_builds.empty()) throw Failure("no build of opcost was configured; name the executables to compare");
    for (const KnownBuild& known : known_builds) builds.push_back(configured(known, machine));
    return builds;
  }
  for (const std::string& argument : given) {
    std::size_t equals = argument.find('=');
    // An '=' sets off a name only if no '/' comes before it: "new=./opcost" is named "new", while
    // "./a=b/opcost" is a path as a whole. Without any '/', find gives npos, which is greater than
    // any position, so "new=opcost" is named too.
    bool named = equals != std::string::npos && argument.find('/') > equals;
    std::string name = named ? argument.substr(0, equals) : "";
    fs::path path = named ? argument.substr(equals + 1) : argument;
    // Tried before the file is looked for, since "old.json:flat" as a whole is not the path of the
    // file meant.
    if (std::optional<SavedPick> pick = saved_pick(path.string())) {
      // The label is the NAME given, or else the file's name without its extension: "old.json"
      // gives "flat@old", and "new=old.json" gives "flat@new".
      for (Build& build : saved_builds(*pick, named ? name : pick->file.stem().string())) builds.push_back(build);
      continue;
    }
    std::error_code error;
    if (!fs::exists(path, error)) throw Failure(printable(path.string()) + ": no such file");
    // A directory can pass the X_OK test as well, so the path must also be a regular file.
    if (!fs::is_regular_file(path, error) || access(path.c_str(), X_OK) != 0)
      throw Failure(printable(path.string()) + ": not an executable file");
    builds.push_back(to_run(name, path, machine));
  }
  check_names(builds);
  return builds;
}

void add_user_builds(std::vector<Build>& builds, const std::vector<std::string>& given, const Machine& machine) {
  for (const std::string& argument : given) {
    std::size_t equals = argument.find('=');
    // Only the first '=' divides, so the flags may hold more of them: "mine=gcc -std=c++20 -O2"
    // leaves "gcc -std=c++20 -O2" as the command. The text is kept as typed beside its words.
    UserBuild user{argument.substr(equals + 1), shell_words(argument.substr(equals + 1)), {}};
    bool optimised = false;
    // Each -O word overrides the one before, so the last decides: "-O0 -O2" is on, "-O2 -O0" is
    // off, and a command without any is off.
    for (const std::string& word : user.command)
      if (word.starts_with("-O")) optimised = word != "-O0";
    std::string form = user_build_forms[optimised];
    auto known = std::find_if(known_programs.begin(), known_programs.end(),
                              [&](const KnownBuild& k) { return form == k.name; });
    std::string which = "--with " + printable(argument.substr(0, equals));
    if (known == known_programs.end())
      throw Failure(which + ": no build with the optimiser " + (optimised ? "on" : "off") +
                    " is configured, whose form it would take");
    // A reference into user.command, whose first word is replaced in place; this has to be done
    // before user is copied into the build below. The command must hold at least one word.
    std::string& program = user.command.front();
    // It runs in a directory of its own: a relative path is the user's, from here.
    if (std::optional<fs::path> found = found_on_path(program)) program = found->string();
    else if (program.find('/') == std::string::npos) throw Failure(which + ": no " + printable(program) + " on PATH");
    else program = fs::absolute(program).string();
    Build build = configured(*known, machine);
    // Replaces the name that configured took from the executable, which two user builds of the
    // same form would otherwise share.
    build.name = argument.substr(0, equals);
    build.user = user;
    builds.push_back(build);
  }
  check_names(builds);
}

std::vector<Build> resolve_named(const std::vector<std::string>& names, const Machine& machine) {
  std::vector<Build> builds;
  for (const std::string& name : names) {
    auto known = std::find_if(known_programs.begin(), known_programs.end(),
                              [&](const KnownBuild& k) { return name == k.name; });
    if (known == known_programs.end()) {
      // Hides the parameter of the same name: in here, names are those of the configured programs,
      // from which did_you_mean draws its suggestion.
      std::vector<std::string> names;
      std::string all;
      for (const KnownBuild& k : known_programs) {
        names.push_back(k.name);
        all += (all.empty() ? "" : ", ") + std::string(k.name);
      }
      throw CLI::ValidationError("--builds: no build is configured as \"" + printable(name) + "\"" +
                                 did_you_mean(name, names) + " (the builds: " + all + ")");
    }
    for (const Build& build : builds)
      if (build.name == name) throw CLI::ValidationError("--builds: " + printable(name) + " is named twice");
    builds.push_back(configured(*known, machine));
  }
  return builds;
}

std::size_t baseline_of(const std::vector<Build>& builds, const std::optional<std::string>& name) {
  if (!name) {
    // A ratio reads now over then, as every other ratio reads build over baseline.
    auto saved = std::find_if(builds.begin(), builds.end(), [](const Build& b) { return !b.saved_from.empty(); });
    bool live = std::any_of(builds.begin(), builds.end(), [](const Build& b) { return b.saved_from.empty(); });
    // With "flat", "optimised" and "flat@old" the baseline is the third, index 2. Where all builds
    // are saved, or all are to be run, it is the first.
    return saved != builds.end() && live ? static_cast<std::size_t>(saved - builds.begin()) : 0;
  }
  std::string names;
  std::vector<std::string> all;
  for (std::size_t b = 0; b < builds.size(); ++b) {
    if (builds[b].name == *name) return b;
    names += (b ? ", " : "") + printable(builds[b].name);
    all.push_back(builds[b].name);
  }
  throw CLI::ValidationError("--baseline: no build is named \"" + printable(*name) + "\"" + did_you_mean(*name, all) +
                             " (the builds: " + names + ")");
}

std::string defaults_text() {
  std::string text = "With no BUILD, the builds configured with this program:";
  if (known_builds.empty()) return text + " none.";
  for (const KnownBuild& known : known_builds) text += std::string("\n  ") + known.name + "=" + beside_self(known.file).string();
  std::string names;
  for (const KnownBuild& known : known_programs) names += std::string(" ") + known.name;
  text += "\n" + wrapped("--builds names any of:", names, 2);
  text.pop_back();  // the help ends the footer's last line itself
  return text;
}

}  // namespace opcost_compare
