// Programs built at run time from the harness sources installed with opcost: the user's
// statements built into the programs of the builds being compared, with the flags that
// each build's own executable records, and the user's own builds of the catalogue or the
// statements, with the user's compiler and flags. The same driver and measurement
// procedure in each, the user's rows in place of the catalogue's where there are some.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "comparison.h"
#include "runner.h"
#include "statements_file.h"

namespace opcost_compare {

// Builds, in dir, each build's program with the statements of file where there is one,
// and each user's build (--with) with its own compiler and flags, and points the build at
// it. Throws Failure, with the compiler's messages (on the user's lines, where they are
// there), where one does not build. Returns notes of what was built, but cannot show its
// code.
std::vector<std::string> build_at_run_time(const StatementsFile* file, std::vector<Build*>& builds,
                                           const std::filesystem::path& dir);

// The programs built at run time, in a private directory of their own that goes with this
// object, on every way out.
class RunTimeBuilds {
 public:
  RunTimeBuilds(const StatementsFile* file, std::vector<Build*>& builds);
  // Once the runs are done and the code is read: each executable built is named as what it
  // was built from, and each row's code says what the file says of it: the statement where
  // it prints a label, what an execution handles.
  void name_builds();
  const std::vector<std::string>& notes() const { return notes_; }

 private:
  TempDir dir_;
  std::string file_;
  std::map<std::string, StatementsFile::Row> rows_;  // the file's statements, by the text each prints
  std::vector<Build*> builds_;
  std::vector<std::string> from_;
  std::vector<std::string> notes_;
};

}  // namespace opcost_compare
