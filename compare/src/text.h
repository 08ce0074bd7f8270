// Text as the outputs and messages need it.
#pragma once

#include <string>
#include <vector>

namespace opcost_compare {

// The lines of a text, without their newlines.
std::vector<std::string> lines_of(const std::string& text);

// The text with its control characters written as escapes (\n, \t, \x1b, \u009b, and
// \u202e for the overrides of the writing direction), and any byte that is no part of a
// UTF-8 character as \xff, so that a name stays on its line and in its cell and shows
// what it holds.
std::string printable(const std::string& text);

}  // namespace opcost_compare
