// What is known to spoil a comparison before it starts: the machine's own state and
// builds that are not what they seem.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "outputs.h"

namespace opcost_compare {

// One line for each: a virtual machine (the processor's hypervisor flag), a frequency
// governor other than "performance" (of the pinned CPU, or of any, where the system tells
// it), a load average above 1, and a build to run that carries sanitizers or was built in
// a debug configuration (-g).
std::vector<std::string> spoilers(const std::vector<Build>& builds, std::optional<int> cpu);

}  // namespace opcost_compare
