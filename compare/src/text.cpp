#include "text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <utility>
#include <sstream>

namespace opcost_compare {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

namespace {

// The code point of the UTF-8 sequence at text[at], with its length; none where the bytes
// there are no well-formed sequence.
std::optional<std::pair<char32_t, std::size_t>> decoded(const std::string& text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  std::size_t length = lead > 0xf4 ? 0 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
  if (length == 0 || at + length > text.size()) return std::nullopt;
  char32_t code = lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return std::nullopt;
    code = code << 6 | (byte(at + i) & 0x3f);
  }
  constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return std::nullopt;
  return std::pair{code, length};
}

// What a terminal or a text viewer acts on instead of showing: the C1 controls (U+009B
// starts an escape sequence as ESC [ does), the overrides and isolates of the writing
// direction, which show a name's characters in another order than they stand in, and the
// marks and formatting characters that show nothing at all (zero-width spaces and joiners,
// the byte order mark, the tags), by which two names that read alike differ.
bool acted_on(char32_t code) {
  return (code >= 0x80 && code <= 0x9f) || (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069) ||
         code == 0x061c || code == 0x180e || (code >= 0x200b && code <= 0x200f) || (code >= 0x2060 && code <= 0x2064) ||
         code == 0xfeff || (code >= 0xe0000 && code <= 0xe007f);
}

}  // namespace

std::string printable(const std::string& text) {
  std::string out;
  char code[16];
  for (std::size_t at = 0; at < text.size();) {
    auto ch = static_cast<unsigned char>(text[at]);
    if (ch >= 0x80) {
      auto character = decoded(text, at);
      if (character && !acted_on(character->first)) {
        out.append(text, at, character->second);
      } else if (character) {
        std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(character->first));
        out += code;
      } else {
        std::snprintf(code, sizeof code, "\\x%02x", ch);  // a byte of no character
        out += code;
      }
      at += character ? character->second : 1;
      continue;
    }
    if (ch >= ' ' && ch != 0x7f) {
      out += static_cast<char>(ch);
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else {
      std::snprintf(code, sizeof code, "\\x%02x", ch);
      out += code;
    }
    ++at;
  }
  return out;
}

std::string plural(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::size_t columns(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xc0) != 0x80; }));
}

std::string shortened(const std::string& text, std::size_t most) {
  if (columns(text) <= most) return text;
  std::size_t end = 0;
  for (std::size_t count = 0; end < text.size() && count + 3 < most; ++count) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) ++end;
  }
  return text.substr(0, end) + "...";
}

std::string wrapped(const std::string& start, const std::string& text, std::size_t indent) {
  std::istringstream words(text);
  std::string out, line = start, word;
  while (words >> word) {
    if (!line.empty() && columns(line) + 1 + columns(word) > terminal_width) {
      out += line + '\n';
      line = std::string(indent, ' ');
    }
    line += (line.empty() || line.back() == ' ' ? "" : " ") + word;
  }
  return out + line + '\n';
}

std::optional<std::string> nearest(const std::string& name, const std::vector<std::string>& candidates) {
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  std::string a = lower(name);
  std::optional<std::string> best;
  std::size_t best_distance = std::max<std::size_t>(2, a.size() / 3) + 1;
  for (const std::string& candidate : candidates) {
    std::string b = lower(candidate);
    // The edits of one character, two neighbours swapped counting as one, as a slip of
    // the fingers makes them: d[i][j] between the first i of a and the first j of b.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
      for (std::size_t j = 1; j <= b.size(); ++j) {
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    if (d[a.size()][b.size()] < best_distance) {
      best_distance = d[a.size()][b.size()];
      best = candidate;
    }
  }
  return best;
}

std::string did_you_mean(const std::string& name, const std::vector<std::string>& candidates) {
  std::optional<std::string> near = nearest(name, candidates);
  return near ? ": did you mean \"" + printable(*near) + "\"?" : "";
}

std::vector<std::string> shell_words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;  // a word has begun, even an empty one: ''
  auto refuse = [&](std::size_t at, const std::string& what) {
    throw BadWords(what + " at column " + std::to_string(at + 1) + " of \"" + printable(text) +
                   "\": it is split into words as a shell would, but no shell runs it");
  };
  for (std::size_t at = 0; at < text.size(); ++at) {
    char c = text[at];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else if (c == '\'') {
      std::size_t end = text.find('\'', at + 1);
      if (end == std::string::npos) refuse(at, "an unclosed '");
      word += text.substr(at + 1, end - at - 1);
      in_word = true;
      at = end;
    } else if (c == '"') {
      std::size_t start = at;
      for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '$' || text[at] == '`') refuse(at, std::string("a ") + text[at] + " inside \"...\"");
        // Inside double quotes a backslash escapes only what would mean something there,
        // and before a newline joins the lines.
        if (text[at] == '\\' && at + 1 < text.size() && std::string("\"\\$`\n").find(text[at + 1]) != std::string::npos) {
          if (text[++at] == '\n') continue;
        }
        word += text[at];
      }
      if (at == text.size()) refuse(start, "an unclosed \"");
      in_word = true;
    } else if (c == '\\') {
      if (at + 1 == text.size()) refuse(at, "a \\ with nothing after it");
      if (text[++at] != '\n') {
        word += text[at];
        in_word = true;
      }
    } else if (std::string("$`|&;<>()*?[").find(c) != std::string::npos || (!in_word && (c == '~' || c == '#'))) {
      refuse(at, std::string("an unquoted ") + c);
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

}  // namespace opcost_compare
