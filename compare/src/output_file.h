// Output files: each one checked before the first run, and each written whole or not at
// all, so that a failed or interrupted comparison never leaves a part of a file behind.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace opcost_compare {

// Why PATH cannot take an output, or "" where it can: its directory must exist and let
// this process create files in it, PATH itself must not be a directory, and no link on
// the way may be one that write_whole does not follow.
std::string unwritable(const std::filesystem::path& path);

// An output file and the option that names it, for a message: {"--json", "today.json"}.
struct Output {
  std::string option;
  std::filesystem::path path;
};

// Throws std::runtime_error naming the first output that cannot be written, and why, or
// the first two that name one file (by any path or link), which would overwrite each other.
// Returns a note for each file whose owner its replacement cannot keep.
std::vector<std::string> check_outputs(const std::vector<Output>& outputs);

// Writes CONTENTS to PATH. A regular file (or a new one) is written to a temporary file in
// its directory and renamed into place once complete, keeping the old file's permissions
// and, where this process may give them, its owner and group; anything else that exists
// there (a terminal, /dev/null, a pipe) is written directly, since it cannot be replaced.
// A link is followed to the file it leads to, but not one that another user planted in a
// sticky directory that everyone may write (unless it is that directory's owner's).
// Throws std::runtime_error with the path and the reason; the old file is then as it was.
void write_whole(const std::filesystem::path& path, const std::string& contents);

}  // namespace opcost_compare
