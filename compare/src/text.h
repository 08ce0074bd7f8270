// Text as the outputs and messages need it.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace opcost_compare {

// The lines of a text, without their newlines.
std::vector<std::string> lines_of(const std::string& text);

// The text with its control characters written as escapes (\n, \t, \x1b, \u009b, \u202e
// for the overrides of the writing direction, \u200b for the characters that show
// nothing), and any byte that is no part of a
// UTF-8 character as \xff, so that a name stays on its line and in its cell and shows
// what it holds.
std::string printable(const std::string& text);

// The text whole where it has at most MOST columns (counted as columns() does), else its
// first MOST - 3 and "...".
std::string shortened(const std::string& text, std::size_t most);

// "1 run", "3 runs".
std::string plural(long long n, const char* one, const char* many);

// "%g" of a number of seconds, for a message.
std::string seconds(double value);

// The candidate nearest to a name that matches none: by the edits between the two in
// lower case, the first of the nearest; nothing where even that is too far to be a slip
// (more than a third of the name's characters, and at least two, apart).
std::optional<std::string> nearest(const std::string& name, const std::vector<std::string>& candidates);

// ': did you mean "NAME"?', or nothing where none is near.
std::string did_you_mean(const std::string& name, const std::vector<std::string>& candidates);

// Columns of a text on the terminal: one per character of its UTF-8.
std::size_t columns(const std::string& text);

// The text after its first line's start, in lines of at most terminal_width columns broken
// at spaces, every line after the first indented; a word longer than a line stands alone.
// Ends in a newline.
inline constexpr std::size_t terminal_width = 100;
std::string wrapped(const std::string& start, const std::string& text, std::size_t indent);

// The words of a command as a POSIX shell reads them, quotes ('...', "...") and backslashes
// taken away, but with nothing expanded and nothing run: a character by which a shell would
// do more than split and quote ($, `, |, &, ;, <, >, (, ), a glob, a leading ~ or #) must be
// quoted, or the text is refused, so that the words are always what a shell would have
// passed on. Throws BadWords with what is wrong.
struct BadWords : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};
std::vector<std::string> shell_words(const std::string& text);

}  // namespace opcost_compare
