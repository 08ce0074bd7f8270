// The builds to compare: the executables named, each with what it says of itself, the
// builds of saved comparisons, or, given none, the builds configured with this program.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "comparison.h"

namespace opcost_compare {

// "[NAME=]PATH": an executable to run, or a saved comparison whose builds come back in.
// The builds to run are returned with no runs yet; saved ones are complete.
std::vector<Build> resolve(const std::vector<std::string>& given, const Machine& machine);

// The configured builds named by --builds, in that order.
std::vector<Build> resolve_named(const std::vector<std::string>& names, const Machine& machine);

// The builds of --with, "NAME=COMMAND", each the user's compiler and flags, added to
// builds; they are built at run time (statements_build.h). The form of each is the
// configured build whose optimiser is as its flags leave it: on from the last -O that is
// not -O0.
void add_user_builds(std::vector<Build>& builds, const std::vector<std::string>& given, const Machine& machine);

// The index of the build named by --baseline. Without one, the first build read back
// from a file where others run now; otherwise the first.
std::size_t baseline_of(const std::vector<Build>& builds, const std::optional<std::string>& name);

// "With no BUILD, the builds configured with this program:" and each as NAME=PATH.
std::string defaults_text();

}  // namespace opcost_compare
