/*
 * Describes the machine from its system files and calls, and collects warnings about conditions
 * that distort measured costs. first_value and first_line read the small text files, and
 * host_processor tells which fields and flags to look for. spoilers puts the checks of the
 * machine's state before those of each build to be run. Information that cannot be read mostly
 * ends as an empty text or no warning, not as an error, so a missing warning does not prove that
 * the condition is absent.
 */
#include "machine.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "elf_image.h"
#include "processor.h"

namespace opcost_compare {

std::string first_value(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    // The key has matched only as a prefix so far; what follows it after blanks must be a
    // separator. With the key "model", the line "model name : X" is passed over because an n comes
    // next.
    std::size_t separator = line.find_first_not_of(" \t", key.size());
    if (separator != std::string::npos && line[separator] != ':' && line[separator] != '=') continue;
    // The opening quote is skipped with the separator and the loop below drops the closing one, so
    // PRETTY_NAME="Some OS 1" gives Some OS 1.
    std::size_t start = line.find_first_not_of(" \t:=\"", key.size());
    // A field with nothing after its separator ends the search; later lines with the same key are
    // not tried.
    if (start == std::string::npos) return "";
    std::string value = line.substr(start);
    while (!value.empty() && (value.back() == '"' || value.back() == ' ')) value.pop_back();
    return value;
  }
  return "";
}

namespace {

std::string first_line(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The processor's flag of a virtual machine, where it has one.
bool virtual_machine() {
  const machine_code::processor* host = machine_code::host_processor();
  if (host == nullptr || *host->vm_flag == '\0') return false;
  // The flag must be a whole word of the list; a search in the plain text would also find it
  // inside a longer flag.
  std::istringstream words(first_value("/proc/cpuinfo", "flags"));
  return std::find(std::istream_iterator<std::string>(words), {}, host->vm_flag) != std::istream_iterator<std::string>();
}

std::optional<std::string> governor_warning(std::optional<int> cpu) {
  std::vector<int> cpus;
  if (cpu) cpus.push_back(*cpu);
  else
    for (long i = 0; i < sysconf(_SC_NPROCESSORS_ONLN); ++i) cpus.push_back(static_cast<int>(i));
  // The set names each governor once, in sorted order: eight CPUs that all use powersave give a
  // single "powersave".
  std::set<std::string> others;
  for (int i : cpus) {
    std::string governor = first_line("/sys/devices/system/cpu/cpu" + std::to_string(i) + "/cpufreq/scaling_governor");
    // An empty text, as a missing file gives, is not taken for a governor.
    if (!governor.empty() && governor != "performance") others.insert("\"" + governor + "\"");
  }
  if (others.empty()) return std::nullopt;
  std::string names;
  for (const std::string& name : others) names += (names.empty() ? "" : ", ") + name;
  return std::string("frequency governor") + (cpu ? " of CPU " + std::to_string(*cpu) : "") + " " + names +
         ", not \"performance\": the speed may change in a run";
}

std::optional<std::string> load_warning() {
  double load = 0;
  // The first number in the file is the average over one minute. load is 0 where none can be read,
  // so no warning follows, and exactly 1.00 gives none either.
  std::istringstream(first_line("/proc/loadavg")) >> load;
  if (load <= 1) return std::nullopt;
  char text[160];
  std::snprintf(text, sizeof text, "load average %.2f, above 1: other processes compete for the processors", load);
  return std::string(text);
}

// The runtime of a sanitizer leaves its entry points' names in the executable.
bool sanitized(const std::string& executable) {
  // The file is searched as raw bytes, so no symbol table has to be parsed. One that cannot be
  // opened gives no bytes and counts as built without sanitizers.
  std::ifstream in(executable, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  for (const char* name : {"__asan_init", "__ubsan_handle_", "__tsan_init", "__msan_init"})
    if (bytes.find(name) != std::string::npos) return true;
  return false;
}

// Flags are compared as whole words, so "-O2 -g" matches, while -g0, which asks for no debug
// information, does not.
bool debug_flags(const std::string& flags) {
  std::istringstream words(flags);
  for (std::string word; words >> word;)
    if (word == "-g" || word == "-ggdb" || word == "-g3" || word == "-g2") return true;
  return false;
}

}  // namespace

std::string emulated_processor(const std::string& executable) {
  const machine_code::processor* cpu = nullptr;
  try {
    cpu = &machine_code::elf_image(executable).cpu();
  } catch (const machine_code::elf_error&) {
    return "";
  }
  const machine_code::processor* host = machine_code::host_processor();
  // Families are compared as text. Where this machine's processor is not known, the executable's
  // family is returned.
  if (host != nullptr && std::string(host->family) == cpu->family) return "";
  return cpu->family;
}

// Each warning of the machine's state fits a line of 100 columns after "opcost-compare:
// warning: ".
std::vector<std::string> spoilers(const std::vector<Build>& builds, std::optional<int> cpu) {
  std::vector<std::string> warnings;
  if (virtual_machine())
    warnings.push_back("a virtual machine (" + std::string(machine_code::host_processor()->vm_flag) +
                       " flag): other guests may take its processors");
  if (auto governor = governor_warning(cpu)) warnings.push_back(*governor);
  if (auto load = load_warning()) warnings.push_back(*load);
  for (const Build& build : builds) {
    // A saved build is not run now, so its executable and flags have no bearing on these runs.
    if (!build.saved_from.empty()) continue;
    // A build with both sanitizers and -g gets only the first of these two warnings; emulation is
    // checked apart from both.
    if (sanitized(build.executable))
      warnings.push_back(printable(build.name) + " (" + printable(build.executable) +
                         ") is built with sanitizers: its costs are the sanitizers' as much as its own");
    else if (debug_flags(build.flags))
      warnings.push_back(printable(build.name) + " (" + printable(build.executable) + ") is built in a debug configuration (-g)");
    if (!build.emulated.empty())
      warnings.push_back(printable(build.name) + " runs emulated (" + build.emulated + "): no measurement, no cycles");
  }
  return warnings;
}

Machine this_machine() {
  Machine machine;
  char date[32];
  std::time_t now = std::time(nullptr);
  // gmtime_r gives UTC, which is what the Z at the end of the date states.
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc);
  machine.date = date;
  const machine_code::processor* host = machine_code::host_processor();
  // Where the processor is unknown or has no such field, cpu_model keeps its initial value, as
  // kernel does below where uname fails.
  if (host != nullptr && *host->name_field) machine.cpu_model = first_value("/proc/cpuinfo", host->name_field);
  machine.cpu_count = sysconf(_SC_NPROCESSORS_ONLN);
  utsname system{};
  if (uname(&system) == 0) machine.kernel = std::string(system.sysname) + " " + system.release + " " + system.machine;
  machine.os_name = first_value("/etc/os-release", "PRETTY_NAME");
  return machine;
}

}  // namespace opcost_compare
