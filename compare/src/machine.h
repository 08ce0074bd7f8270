// The machine a comparison runs on: what it is, and what is known to spoil a comparison
// before it starts, its own state and builds that are not what they seem.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "comparison.h"

namespace opcost_compare {

// The value of the first line of a file such as /proc/cpuinfo or /etc/os-release whose
// field is key (key, then blanks up to its separator), without its separator and quotes;
// empty where no line has it.
std::string first_value(const std::string& file, const std::string& key);

// The processor, operating system and date of this machine now.
Machine this_machine();

// The processor of an executable whose code this machine's processor does not run
// itself, so that an emulator must; empty for one of its own, or one that cannot be read.
std::string emulated_processor(const std::string& executable);

// One line for each: a virtual machine (the processor's hypervisor flag), a frequency
// governor other than "performance" (of the pinned CPU, or of any, where the system tells
// it), a load average above 1, and a build to run that carries sanitizers, was built in
// a debug configuration (-g) or runs emulated.
std::vector<std::string> spoilers(const std::vector<Build>& builds, std::optional<int> cpu);

}  // namespace opcost_compare
