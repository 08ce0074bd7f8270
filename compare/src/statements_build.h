// The user's statements built into the programs of the builds being compared, at run time,
// from the harness sources installed with opcost, with the flags that each build's own
// executable records: the same driver and measurement procedure, the user's rows in place
// of the catalogue's.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "comparison.h"
#include "runner.h"
#include "statements_file.h"

namespace opcost_compare {

// Builds each build's program with the statements, in dir, and points the build at it.
// Throws Failure, with the compiler's messages on the user's lines, where one does not
// build.
void build_statements(const StatementsFile& file, std::vector<Build*>& builds, const std::filesystem::path& dir);

// The builds' programs built with the statements, in a private directory of their own
// that goes with this object, on every way out.
class StatementsBuilds {
 public:
  StatementsBuilds(const StatementsFile& file, std::vector<Build*>& builds);
  // Once the runs are done: each build's executable is named as what it was built from.
  void name_builds();

 private:
  TempDir dir_;
  std::string file_;
  std::vector<Build*> builds_;
  std::vector<std::string> from_;
};

}  // namespace opcost_compare
