#include "statements_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <sstream>

#include "loop_section.h"
#include "report.h"
#include "text.h"

namespace opcost_compare {

namespace {

// The catalogue's own rows, expanded from its table into texts.
struct Catalogue {
  std::vector<std::string> headings, texts;
};

const Catalogue& catalogue() {
  static const Catalogue rows = [] {
    Catalogue c;
#define OPCOST_CATEGORY(heading, flat_n) c.headings.push_back(heading);
#define OPCOST_UNTIMED(...)
#define OPCOST_BASELINE(...) c.texts.push_back(#__VA_ARGS__);
#define OPCOST_OPERATION(...) c.texts.push_back(#__VA_ARGS__);
#include "null_loop_table.h"
#include "catalogue_table.h"
#undef OPCOST_CATEGORY
#undef OPCOST_UNTIMED
#undef OPCOST_BASELINE
#undef OPCOST_OPERATION
    return c;
  }();
  return rows;
}

// The report prints a row's text in a field of at least this many columns, and a wider
// one for a wider text of the user's, up to the most that keeps its line within 100.
constexpr std::size_t text_width = 30;
constexpr std::size_t widest_text = 60;

std::string trimmed(const std::string& text) {
  std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The text with the inside of every string and character literal blanked, so that what
// is looked for in the code is never found in a literal. Same length as the text.
std::string code_only(const std::string& text) {
  std::string code = text;
  char quote = 0;
  for (std::size_t k = 0; k < code.size(); ++k) {
    char c = code[k];
    if (quote) {
      if (c == '\\' && k + 1 < code.size()) code[k] = code[k + 1] = ' ', ++k;
      else if (c == quote) quote = 0;
      else code[k] = ' ';
    } else if (c == '"' || c == '\'') {
      quote = c;
    }
  }
  return code;
}

// The line without its C++ comments, each blanked, so that the code keeps its columns
// and a comment never swallows what the driver puts after the code.
std::string without_comments(const std::string& text) {
  std::string code = code_only(text), kept = text;
  for (std::size_t k = 0; k + 1 < code.size(); ++k) {
    if (code.compare(k, 2, "//") == 0) return kept.substr(0, k);
    if (code.compare(k, 2, "/*") != 0) continue;
    std::size_t end = code.find("*/", k + 2);
    end = end == std::string::npos ? code.size() : end + 2;
    for (; k < end; ++k) kept[k] = ' ';
  }
  return kept;
}

// The statement as the report prints it: stringified by the preprocessor, each run of
// white space between tokens is one space, and none is at either end.
std::string as_printed(const std::string& text) {
  std::string code = code_only(text), printed;
  for (std::size_t k = 0; k < text.size(); ++k) {
    bool space = code[k] == ' ' || code[k] == '\t' || code[k] == '\r';
    if (space && text[k] == code[k]) {
      if (!printed.empty() && printed.back() != ' ') printed += ' ';
    } else {
      printed += text[k];
    }
  }
  return trimmed(printed);
}

// The code's tokens: identifiers, numbers (exponent and suffix included), literals (their
// inside blanked) and punctuators, the operators of two and three characters whole.
std::vector<std::string> tokens(const std::string& text) {
  static const char* const operators[] = {"<<=", ">>=", "->", "++", "--", "<<", ">>", "<=", ">=", "==", "!=",
                                          "&&", "||", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "::"};
  std::string code = code_only(text);
  auto word = [&](std::size_t k) { return std::isalnum(static_cast<unsigned char>(code[k])) || code[k] == '_'; };
  std::vector<std::string> all;
  for (std::size_t k = 0; k < code.size();) {
    std::size_t start = k;
    if (std::isspace(static_cast<unsigned char>(code[k]))) {
      ++k;
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(code[k]))) {
      while (k < code.size() && (word(k) || code[k] == '.' ||
                                 ((code[k] == '+' || code[k] == '-') && std::strchr("eEpP", code[k - 1]))))
        ++k;
    } else if (word(k)) {
      while (k < code.size() && word(k)) ++k;
    } else if (code[k] == '"' || code[k] == '\'') {
      k = code.find(code[k], k + 1);
      k = k == std::string::npos ? code.size() : k + 1;
    } else {
      k += 1;
      for (const char* op : operators)
        if (code.compare(start, std::strlen(op), op) == 0) k = start + std::strlen(op);
    }
    all.push_back(code.substr(start, k - start));
  }
  return all;
}

bool is_identifier(const std::string& token) {
  return !token.empty() && (std::isalpha(static_cast<unsigned char>(token[0])) || token[0] == '_');
}

// Whether the identifier at k is a member named after . or ->, not a variable.
bool is_member(const std::vector<std::string>& all, std::size_t k) {
  return k > 0 && (all[k - 1] == "." || all[k - 1] == "->");
}

// The identifiers of the code, without the members.
std::vector<std::string> identifiers(const std::string& text) {
  std::vector<std::string> all = tokens(text), names;
  for (std::size_t k = 0; k < all.size(); ++k)
    if (is_identifier(all[k]) && !is_member(all, k)) names.push_back(all[k]);
  return names;
}

// The program's own variables that a user's rows may read and write: the driver's, of
// which the catalogue's rows give each its value (src/opcost.cpp).
const std::set<std::string>& program_variables() {
  static const std::set<std::string> names = {"i1",  "i2", "i3",  "i4",          "f1",          "f2",     "f3",
                                              "s",   "sd", "sdn", "sf",          "sf62",        "s12345", "s123_45",
                                              "fname", "s0123456789", "sa123456789"};
  return names;
}

// Where the code assigns a variable, as the tokens that name it: the left of an
// assignment, compound or not, an array element's array, and what is incremented or
// decremented.
std::vector<std::size_t> assignments(const std::vector<std::string>& all) {
  static const std::set<std::string> assigning = {"=",  "+=", "-=", "*=",  "/=",  "%=",    "&=",    "|=",
                                                  "^=", "++", "--", "<<=", ">>=", "and_eq", "or_eq", "xor_eq"};
  std::vector<std::size_t> at;
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (!is_identifier(all[k]) || is_member(all, k)) continue;
    std::size_t next = k + 1;
    for (int depth = 0; next < all.size() && (all[next] == "[" || depth > 0); ++next)
      depth += all[next] == "[" ? 1 : all[next] == "]" ? -1 : 0;
    if ((k > 0 && (all[k - 1] == "++" || all[k - 1] == "--")) || (next < all.size() && assigning.contains(all[next])))
      at.push_back(k);
  }
  return at;
}

// The names at those tokens, each once, in order.
std::vector<std::string> names_at(const std::vector<std::string>& all, const std::vector<std::size_t>& at) {
  std::vector<std::string> names;
  for (std::size_t k : at)
    if (std::find(names.begin(), names.end(), all[k]) == names.end()) names.push_back(all[k]);
  return names;
}

// The variables that a set-up's code assigns.
std::vector<std::string> assigned_in(const std::string& text) {
  std::vector<std::string> all = tokens(text);
  return names_at(all, assignments(all));
}

// The words that stand before a name in an expression, and so never begin a declaration:
// return n, delete p, not x.
bool is_expression_word(const std::string& token) {
  static const std::set<std::string> words = {
      "return", "delete", "throw",  "case",   "goto",    "sizeof", "new",    "else",    "do",        "typeid",
      "alignof", "co_return", "co_yield", "co_await", "default", "and", "or", "not", "xor", "bitand",
      "bitor", "compl", "and_eq", "or_eq", "xor_eq", "not_eq"};
  return words.contains(token);
}

// The tokens that name the variables a declaration starting at token k declares: a type's
// words, names and ::, and then the name, before its initialiser, its bounds or the end;
// and after a comma outside brackets, a name with an initialiser or none. Two names side
// by side can be nothing but a declaration; a pointer's or a reference's is not seen
// (i1 * n could be a product), nor a name after a comma that could be a template's
// argument.
std::vector<std::size_t> declared_at(const std::vector<std::string>& all, std::size_t k) {
  std::size_t names = 0, last = 0;
  for (; k < all.size() && ((is_identifier(all[k]) && !is_expression_word(all[k])) || all[k] == "::"); ++k)
    if (all[k] != "::") ++names, last = k;
  static const std::set<std::string> after = {"=", ";", ",", "{", "(", "[", ":", ")"};
  if (names < 2 || last + 1 != k || all[last - 1] == "::" || (k < all.size() && !after.contains(all[k])))
    return {};
  std::vector<std::size_t> declared{last};
  for (int depth = 0; k < all.size() && !(depth == 0 && all[k] == ";"); ++k) {
    const std::string& token = all[k];
    depth += token == "(" || token == "[" || token == "{" ? 1 : token == ")" || token == "]" || token == "}" ? -1 : 0;
    if (depth < 0) break;
    bool plain = depth == 0 && token == "," && k + 2 < all.size() && is_identifier(all[k + 1]) &&
                 !is_expression_word(all[k + 1]) && (all[k + 2] == "=" || all[k + 2] == ";");
    if (plain) declared.push_back(k + 1);
  }
  return declared;
}

// Of the tokens at which the code changes a variable, those that may change one outside
// it: where no declaration of the code's own, in a scope that holds the change, names
// it. A declaration counts where it opens a statement, until its block ends, or the
// parentheses of a for, if, while or switch, until the statement that they head ends (at
// the next ; or } where that is no block: sooner, at times, never later). A declaration
// not seen leaves its variable's changes taken to reach outside.
std::vector<std::size_t> reaching_out(const std::vector<std::string>& all, const std::vector<std::size_t>& changes) {
  struct Local {
    std::string name;
    std::size_t braces;      // ends when fewer blocks are open
    bool in_header;          // in a statement's parentheses, still open
    std::size_t parens;      // their depth, inside them
    bool statement = false;  // ends at the next ; or }
  };
  std::vector<Local> locals;
  std::vector<std::size_t> block_parens{0}, headers, out;
  std::size_t braces = 0, parens = 0;
  auto ends = [&](auto ended) { std::erase_if(locals, ended); };
  for (std::size_t k = 0; k < all.size(); ++k) {
    const std::string& token = all[k];
    const std::string before = k ? all[k - 1] : ";";
    bool opens_statement = parens == block_parens.back() && (before == ";" || before == "{" || before == "}");
    bool opens_header = !headers.empty() && parens == headers.back() + 1 && (before == "(" || before == ";");
    if (opens_statement || opens_header)
      for (std::size_t name : declared_at(all, k)) locals.push_back({all[name], braces, opens_header, parens});
    if (std::find(changes.begin(), changes.end(), k) != changes.end() &&
        std::none_of(locals.begin(), locals.end(), [&](const Local& local) { return local.name == token; }))
      out.push_back(k);
    if (token == "(") {
      if (before == "for" || before == "if" || before == "while" || before == "switch") headers.push_back(parens);
      ++parens;
    } else if (token == ")" && parens > 0) {
      --parens;
      if (!headers.empty() && headers.back() == parens) {
        headers.pop_back();
        bool block = k + 1 < all.size() && all[k + 1] == "{";
        for (Local& local : locals)
          if (local.in_header && local.parens == parens + 1) {
            local.in_header = false;
            local.braces = braces + 1;
            local.statement = !block;
          }
      }
    } else if (token == "{") {
      ++braces;
      block_parens.push_back(parens);
    } else if (token == "}") {
      braces -= braces > 0;
      if (block_parens.size() > 1) block_parens.pop_back();
      ends([&](const Local& local) { return local.statement || (!local.in_header && local.braces > braces); });
    } else if (token == ";") {
      ends([](const Local& local) { return local.statement; });
    }
  }
  return out;
}

// The objects that a declaration declares: for each declarator, the name before its
// initialiser and array bounds. A function, a type and a constant declare no object
// that a set-up could claim to change.
std::vector<std::string> declared_in(const std::string& text) {
  std::string code = code_only(text);
  std::vector<std::string> words = identifiers(code);
  static const std::set<std::string> no_object = {"typedef", "using", "struct", "class", "union", "enum",
                                                  "namespace", "template", "const", "constexpr", "extern"};
  for (const std::string& word : words)
    if (no_object.contains(word)) return {};
  std::vector<std::string> names;
  std::string declarator;
  int depth = 0;
  bool cut = false;  // past the name: in its initialiser or bounds
  auto take = [&] {
    std::vector<std::string> ids = identifiers(declarator);
    if (!ids.empty()) names.push_back(ids.back());
    declarator.clear();
    cut = false;
  };
  for (char c : code) {
    if (depth == 0 && c == '(') return {};  // a function
    if (c == '(' || c == '[' || c == '{') {
      if (depth == 0) cut = true;
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (depth == 0 && c == ',') {
      take();
      continue;
    } else if (depth == 0 && (c == '=' || c == ';')) {
      cut = true;
    }
    if (!cut) declarator += c;
  }
  take();
  return names;
}

// The text with every whole word NAME, not a member's, replaced by VALUE; in code, not
// inside a literal either.
std::string replaced(const std::string& text, const std::string& name, const std::string& value, bool is_code) {
  std::string code = is_code ? code_only(text) : text, out;
  auto word = [&](std::size_t k) { return std::isalnum(static_cast<unsigned char>(code[k])) || code[k] == '_'; };
  for (std::size_t k = 0; k < text.size();) {
    if (!word(k)) {
      out += text[k++];
      continue;
    }
    std::size_t end = k;
    while (end < code.size() && word(end)) ++end;
    std::size_t before = code.find_last_not_of(" \t", k == 0 ? 0 : k - 1);
    bool member = k > 0 && before != std::string::npos &&
                  (code[before] == '.' || (code[before] == '>' && before > 0 && code[before - 1] == '-'));
    out += text.compare(k, end - k, name) == 0 && end - k == name.size() && !(is_code && member) ? value
                                                                                                  : text.substr(k, end - k);
    k = end;
  }
  return out;
}

// Where v and fp are live: they exist only in the catalogue's own categories.
void refuse_catalogue_objects(const std::string& where, const std::string& code) {
  for (const std::string& name : identifiers(code)) {
    if (name == "v")
      throw StatementsError(where + "v is the catalogue's vector, allocated only within Integer Vector "
                                    "Operations; declare an array of your own (declare static integer a[1000];)");
    if (name == "fp")
      throw StatementsError(where + "fp is the catalogue's scratch file, open only within Input/Output; "
                                    "declare and set up a FILE* of your own");
  }
}

// Each variable through the no-op that hides its value from the optimiser.
std::string set_up(const std::vector<std::string>& variables) {
  std::string code;
  for (const std::string& variable : variables) code += " SET_UP(" + variable + ");";
  return code;
}

// The driver's own variables, the locals of main() in src/opcost.cpp that the measurement
// runs on: a row that changed one would change what every row after it measures, and a
// declaration of one would be hidden by the local. The timed loop's count, i, may be read.
const std::set<std::string>& driver_names() {
  static const std::set<std::string> names = {"nbase", "n",    "i",       "t0",     "t1",   "dt",   "tmin",    "tmax",
                                              "tsum",  "ntrials", "tbegin", "tend", "suffix", "mics", "overhead"};
  return names;
}

// The variables that the code assigns or hands on by address, which may then be
// assigned, where that may reach a variable outside the code: not its own.
std::vector<std::string> changed_in(const std::string& code) {
  std::vector<std::string> all = tokens(code);
  std::vector<std::size_t> at = assignments(all);
  for (std::size_t k = 1; k < all.size(); ++k) {
    bool operand_before = k >= 2 && (is_identifier(all[k - 2]) || std::isdigit(static_cast<unsigned char>(all[k - 2][0])) ||
                                     all[k - 2] == ")" || all[k - 2] == "]");
    if (all[k - 1] == "&" && !operand_before && is_identifier(all[k])) at.push_back(k);
  }
  return names_at(all, reaching_out(all, at));
}

void refuse_driver_names(const std::string& where, const std::vector<std::string>& names, bool declared) {
  for (const std::string& name : names) {
    if (!driver_names().contains(name)) continue;
    if (declared)
      throw StatementsError(where + name + " is the driver's own variable, which would hide this declaration; "
                                           "name it otherwise");
    throw StatementsError(where + name + (name == "i" ? " is the timed loop's count" : " is the driver's own variable") +
                          ", which the rows may read but not change");
  }
}

// A text of the user's, quoted in a message: its first columns, escaped, since a line
// may be anything and of any length.
std::string quoted_text(const std::string& text) { return "\"" + printable(shortened(text, 43)) + "\""; }

// "bytes COUNT:" or "items COUNT:" at the start of the line, COUNT a number or NAME: the
// length of the clause, with its unit and count; nothing where the line starts otherwise.
struct PerClause {
  std::size_t length = 0;
  std::string unit, count;
};
std::optional<PerClause> per_clause(const std::string& line, const std::string& name) {
  for (const char* unit : {"bytes", "items"}) {
    std::size_t word = std::strlen(unit);
    if (line.compare(0, word, unit) != 0 || line.size() == word || !std::isspace(static_cast<unsigned char>(line[word])))
      continue;
    std::size_t colon = line.find(':', word);
    if (colon == std::string::npos || line.compare(colon, 2, "::") == 0) return std::nullopt;
    std::string count = trimmed(line.substr(word, colon - word));
    std::vector<std::string> parts = tokens(count);
    if (parts.size() != 1 || !(std::isdigit(static_cast<unsigned char>(count[0])) || (count == name && !name.empty())))
      return std::nullopt;
    return PerClause{colon + 1, unit, count};
  }
  return std::nullopt;
}

// A statement's line, [sweep NAME = VALUE ...:] ["LABEL":] [bytes|items COUNT:] STATEMENT:
// a row for each value of the sweep, NAME replaced by it in each part. Each clause taken off
// the line is blanked in the source, where the statement keeps its columns.
std::vector<StatementsFile::Row> statement_rows(const std::string& where, std::string line, std::string source) {
  std::size_t at = source.find_first_not_of(" \t\r");
  auto take = [&](std::size_t length) {
    for (std::size_t k = at; k < at + length; ++k) source[k] = ' ';
    at += length;
    line.erase(0, length);
    std::size_t blanks = line.find_first_not_of(" \t");
    blanks = blanks == std::string::npos ? line.size() : blanks;
    at += blanks;
    line.erase(0, blanks);
  };
  std::string name;
  std::vector<std::string> values = {""};
  std::vector<std::string> words = tokens(line);
  if (words.size() > 2 && words[0] == "sweep" && is_identifier(words[1]) && words[2] == "=") {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) throw StatementsError(where + "a sweep is written: sweep NAME = VALUE VALUE ...: STATEMENT");
    name = words[1];
    values.clear();
    std::istringstream list(line.substr(line.find('=') + 1, colon - line.find('=') - 1));
    for (std::string value; list >> value;) {
      if (tokens(value).size() != 1 || !std::isdigit(static_cast<unsigned char>(value[0])))
        throw StatementsError(where + "a sweep's value is a number: " + quoted_text(value) + " is not one");
      values.push_back(value);
    }
    if (values.empty()) throw StatementsError(where + "a sweep of " + name + " without values");
    take(colon + 1);
  }
  std::string label;
  if (!line.empty() && line[0] == '"') {
    std::size_t close = line.find('"', 1);
    std::size_t colon = close == std::string::npos ? close : line.find_first_not_of(" \t", close + 1);
    if (colon != std::string::npos && line[colon] == ':' && line.compare(colon, 2, "::") != 0) {
      label = trimmed(line.substr(1, close - 1));
      for (char c : label)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
          throw StatementsError(where + "a label holds no control character");
      if (label.empty()) throw StatementsError(where + "an empty label");
      take(colon + 1);
    }
  }
  std::optional<PerClause> per = per_clause(line, name);
  if (per) take(per->length);
  if (line.empty()) throw StatementsError(where + "a row without its statement");
  std::vector<StatementsFile::Row> rows;
  for (const std::string& value : values) {
    StatementsFile::Row row;
    row.kind = StatementsFile::Kind::statement;
    row.text = as_printed(name.empty() ? line : replaced(line, name, value, true));
    row.source = name.empty() ? source : replaced(source, name, value, true);
    row.label = name.empty() ? label : replaced(label, name, value, false);
    if (per) {
      row.per_unit = per->unit;
      std::string count = per->count == name ? value : per->count;
      std::from_chars(count.data(), count.data() + count.size(), row.per);
    }
    const std::string& printed = row.label.empty() ? row.text : row.label;
    if (printed.size() > widest_text)
      throw StatementsError(where + quoted_text(printed) + " is " + std::to_string(printed.size()) +
                            " columns long; a row's text holds at most " + std::to_string(widest_text));
    rows.push_back(row);
  }
  return rows;
}

std::string c_string(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace

const std::vector<std::string>& catalogue_texts() { return catalogue().texts; }
const std::vector<std::string>& catalogue_headings() { return catalogue().headings; }

StatementsFile parse_statements(const std::string& name, const std::string& text) {
  StatementsFile file;
  file.name = name;
  std::set<std::string> texts = {catalogue().texts.front()}, headings;
  auto add_unique = [](std::set<std::string>& seen, const std::string& item) { return seen.insert(item).second; };
  bool in_category = false, has_catalogue = false, has_statement = false;
  std::istringstream lines(text);
  int number = 0;
  for (std::string raw; std::getline(lines, raw);) {
    ++number;
    std::string where = name + ":" + std::to_string(number) + ": ";
    if (trimmed(raw).starts_with("#")) continue;
    raw = without_comments(raw);
    std::string line = trimmed(raw);
    if (line.empty()) continue;
    std::string word = line.substr(0, line.find_first_of(" \t"));
    std::string rest = trimmed(line.substr(word.size()));
    // The code where it stands in the line, for the compiler's messages to point at.
    std::string source = raw.substr(0, raw.find_last_not_of(" \t\r") + 1);
    std::size_t keyword = source.find(word);
    if (word == "include" && rest == "catalogue") {
      if (has_catalogue) throw StatementsError(where + "the catalogue is included twice");
      has_catalogue = in_category = true;
      for (const std::string& heading : catalogue().headings)
        if (!add_unique(headings, heading)) throw StatementsError(where + "the catalogue has a category \"" +
                                                                  heading + "\" too");
      for (std::size_t t = 1; t < catalogue().texts.size(); ++t)
        if (!add_unique(texts, catalogue().texts[t]))
          throw StatementsError(where + "the catalogue times \"" + catalogue().texts[t] + "\" too");
      file.rows.push_back({StatementsFile::Kind::catalogue, number, "", 0, {}, "", "", 0, ""});
    } else if (word == "include") {
      bool quoted = rest.size() > 2 && ((rest.front() == '<' && rest.back() == '>') ||
                                        (rest.front() == '"' && rest.back() == '"'));
      if (!quoted || rest.find_first_of("<>\"", 1) != rest.size() - 1)
        throw StatementsError(where + "include takes <header>, \"header\" or catalogue");
      file.includes.push_back({number, rest, {}, ""});
    } else if (word == "declare") {
      if (rest.empty()) throw StatementsError(where + "declare takes a declaration");
      refuse_catalogue_objects(where, rest);
      std::string end = rest.back() != ';' && rest.back() != '}' ? ";" : "";
      rest += end;
      refuse_driver_names(where, declared_in(rest), true);
      file.declarations.push_back(
          {number, rest, declared_in(rest), source.replace(keyword, word.size(), word.size(), ' ') + end});
    } else if (word == "category") {
      // NAME (n=COUNT), the count in the last parentheses.
      std::size_t open = rest.rfind('(');
      std::string heading = open == std::string::npos ? "" : trimmed(rest.substr(0, open)), count;
      if (open != std::string::npos && rest.back() == ')')
        for (char c : rest.substr(open + 1, rest.size() - open - 2))
          if (!std::isspace(static_cast<unsigned char>(c))) count += c;
      if (heading.empty() || !count.starts_with("n="))
        throw StatementsError(where + "a category is written: category NAME (n=COUNT)");
      count.erase(0, 2);
      long n = 0;
      auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), n);
      if (error != std::errc() || end != count.data() + count.size() || n <= 0 ||
          n > std::numeric_limits<std::int32_t>::max())
        throw StatementsError(where + "n=" + printable(count.substr(0, 20)) + (count.size() > 20 ? "..." : "") +
                              " is not a count from 1 to 2147483647 (the flat builds' int)");
      if (!add_unique(headings, heading)) throw StatementsError(where + "a second category " + quoted_text(heading));
      file.rows.push_back({StatementsFile::Kind::category, number, heading, n, {}, "", "", 0, ""});
      in_category = true;
    } else if (word == "setup") {
      if (rest.empty()) throw StatementsError(where + "setup takes the code to run before the statements after it");
      refuse_catalogue_objects(where, rest);
      refuse_driver_names(where, changed_in(rest), false);
      std::string end = rest.back() != ';' && rest.back() != '}' ? ";" : "";
      file.rows.push_back({StatementsFile::Kind::setup, number, rest + end, 0, {},
                           source.replace(keyword, word.size(), word.size(), ' ') + end, "", 0, ""});
    } else {
      if (!in_category) throw StatementsError(where + "a statement before the first category");
      for (StatementsFile::Row& row : statement_rows(where, line, source)) {
        refuse_catalogue_objects(where, row.text);
        refuse_driver_names(where, changed_in(row.text), false);
        const std::string& printed = row.label.empty() ? row.text : row.label;
        if (!add_unique(texts, printed)) throw StatementsError(where + quoted_text(printed) + " is timed twice");
        row.line = number;
        file.rows.push_back(row);
      }
      has_statement = true;
    }
  }
  if (!has_statement && !has_catalogue) throw StatementsError(name + ": no statement to time");
  // A set-up's own declarations and loops name variables of its own, which no row sees.
  std::set<std::string> beside_rows = program_variables();
  for (const auto& declaration : file.declarations) beside_rows.insert(declaration.objects.begin(), declaration.objects.end());
  for (StatementsFile::Row& row : file.rows) {
    std::vector<std::string> named;
    for (const std::string& variable : row.kind == StatementsFile::Kind::setup ? assigned_in(row.text) : identifiers(row.text))
      if (beside_rows.contains(variable) && std::find(named.begin(), named.end(), variable) == named.end())
        named.push_back(variable);
    if (row.kind == StatementsFile::Kind::setup || row.kind == StatementsFile::Kind::statement) row.hidden = named;
  }
  // Each timed row is a loop of the program, and its loop section holds so many.
  std::size_t timed = texts.size();
  if (timed > static_cast<std::size_t>(machine_code::most_rows))
    throw StatementsError(name + ": " + std::to_string(timed) + " rows to time, the Null Loop's included; a program "
                                 "holds at most " + std::to_string(machine_code::most_rows));
  return file;
}

StatementsFile read_statements(const std::filesystem::path& file) {
  // Read up to the bound and a byte more, so that a pipe, <(...), works as a file does,
  // and an endless one (/dev/zero) ends.
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  std::string text(statements_bytes + 1, '\0');
  if (in) in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (!in.is_open() || in.bad())
    throw StatementsError(printable(file.string()) + ": cannot be read" +
                          (errno ? std::string(": ") + std::strerror(errno) : ""));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > statements_bytes)
    throw StatementsError(printable(file.string()) + ": larger than " + std::to_string(statements_bytes >> 20) +
                          " MiB, which no file of statements needs");
  return parse_statements(file.string(), text);
}

void write_statements_table(const StatementsFile& file, const std::filesystem::path& dir) {
  // The file's whole path, by which the compiler finds its lines to show with a message.
  std::string path = c_string(std::filesystem::absolute(file.name).string());
  auto line = [&](int number) { return "#line " + std::to_string(number) + " " + path + "\n"; };
  // A row of code: the macro opens on the line before, so that the code keeps its line
  // and its columns.
  auto placed = [&](int number, const std::string& open, const std::string& source, const std::string& close) {
    if (number == 1) return line(number) + open + trimmed(source) + close + "\n";
    return line(number - 1) + open + "\n" + source + close + "\n";
  };
  std::ofstream prelude(dir / "statements_prelude.h");
  prelude << "// Generated by opcost-compare: what " << file.name << " includes and declares.\n";
  std::size_t field = text_width;
  for (const StatementsFile::Row& row : file.rows) field = std::max(field, (row.label.empty() ? row.text : row.label).size());
  // The program's heading, with as many more blanks before the trial fields' heading as
  // the field is wider.
  auto heading = [&](std::string_view start) {
    std::string wider(start);
    return wider.insert(std::string_view("  Operation").size(), field - text_width, ' ');
  };
  prelude << "#define OPCOST_TEXT_FIELD \"" << field << "\"\n#if OPCOST_TRIALS_IN_TICKS\n#define OPCOST_HEADING \""
          << heading(heading_start_microseconds) << "\"\n#else\n#define OPCOST_HEADING \"" << heading(heading_start)
          << "\"\n#endif\n";
  for (const auto& include : file.includes) prelude << line(include.number) << "#include " << include.text << '\n';
  for (const auto& declaration : file.declarations) prelude << line(declaration.number) << declaration.source << '\n';

  std::ofstream table(dir / "statements_table.h");
  table << "// Generated by opcost-compare: the rows of " << file.name << ".\n";
  // What the file declares is unknown to the optimiser from the start, as every operand is.
  for (const auto& declaration : file.declarations)
    for (const std::string& object : declaration.objects)
      table << line(declaration.number) << "OPCOST_UNTIMED(SET_UP(" << object << ");)\n";
  for (const StatementsFile::Row& row : file.rows) {
    switch (row.kind) {
      case StatementsFile::Kind::category:
        table << line(row.line) << "OPCOST_CATEGORY(" << c_string(row.text) << ", " << row.n << ")\n";
        break;
      case StatementsFile::Kind::setup:
        // In a block of its own: what it declares is its own, and each set-up may declare it.
        table << placed(row.line, "OPCOST_UNTIMED({", row.source, "}" + set_up(row.hidden) + ")");
        break;
      case StatementsFile::Kind::statement:
        // What the row reads is the user's to know, not the optimiser's, whatever ran before it.
        if (!row.hidden.empty()) table << line(row.line) << "OPCOST_UNTIMED(" << set_up(row.hidden) << ")\n";
        table << placed(row.line, row.label.empty() ? "OPCOST_OPERATION(" : "OPCOST_LABELLED(" + c_string(row.label) + ", ",
                        row.source, ")");
        break;
      case StatementsFile::Kind::catalogue:
        table << line(row.line) << "#include \"catalogue_table.h\"\n";
        break;
    }
  }
  if (!prelude || !table) throw std::runtime_error("cannot write the statements' table in " + dir.string());
}

}  // namespace opcost_compare
