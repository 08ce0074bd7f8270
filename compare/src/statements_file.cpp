#include "statements_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "loop_section.h"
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

// The report prints a statement in a field of this many columns.
constexpr std::size_t text_width = 30;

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

// The variables that a set-up's code assigns: the left of an assignment, compound or
// not, an array element's array, and what is incremented or decremented.
std::vector<std::string> assigned_in(const std::string& text) {
  static const std::set<std::string> assigning = {"=",  "+=", "-=", "*=", "/=",  "%=",  "&=",
                                                  "|=", "^=", "++", "--", "<<=", ">>="};
  std::vector<std::string> all = tokens(text), names;
  auto add = [&](const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (!is_identifier(all[k]) || is_member(all, k)) continue;
    if (k > 0 && (all[k - 1] == "++" || all[k - 1] == "--")) add(all[k]);
    std::size_t next = k + 1;
    for (int depth = 0; next < all.size() && (all[next] == "[" || depth > 0); ++next)
      depth += all[next] == "[" ? 1 : all[next] == "]" ? -1 : 0;
    if (next < all.size() && assigning.contains(all[next])) add(all[k]);
  }
  return names;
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

// The variables that the code assigns or hands on by address, which may then be assigned.
std::vector<std::string> changed_in(const std::string& code) {
  std::vector<std::string> names = assigned_in(code), all = tokens(code);
  for (std::size_t k = 1; k < all.size(); ++k) {
    bool operand_before = k >= 2 && (is_identifier(all[k - 2]) || std::isdigit(static_cast<unsigned char>(all[k - 2][0])) ||
                                     all[k - 2] == ")" || all[k - 2] == "]");
    if (all[k - 1] == "&" && !operand_before && is_identifier(all[k])) names.push_back(all[k]);
  }
  return names;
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
    std::string line = trimmed(raw);
    if (line.empty() || line.front() == '#') continue;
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
      file.rows.push_back({StatementsFile::Kind::catalogue, number, "", 0, {}, ""});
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
      file.rows.push_back({StatementsFile::Kind::category, number, heading, n, {}, ""});
      in_category = true;
    } else if (word == "setup") {
      if (rest.empty()) throw StatementsError(where + "setup takes the code to run before the statements after it");
      refuse_catalogue_objects(where, rest);
      refuse_driver_names(where, changed_in(rest), false);
      std::string end = rest.back() != ';' && rest.back() != '}' ? ";" : "";
      file.rows.push_back({StatementsFile::Kind::setup, number, rest + end, 0, {},
                           source.replace(keyword, word.size(), word.size(), ' ') + end});
    } else {
      std::string statement = as_printed(line);
      if (!in_category) throw StatementsError(where + "a statement before the first category");
      if (statement.size() > text_width)
        throw StatementsError(where + quoted_text(statement) + " is " + std::to_string(statement.size()) +
                              " columns long; the report's field holds " + std::to_string(text_width));
      refuse_catalogue_objects(where, statement);
      refuse_driver_names(where, changed_in(statement), false);
      if (!add_unique(texts, statement)) throw StatementsError(where + quoted_text(statement) + " is timed twice");
      file.rows.push_back({StatementsFile::Kind::statement, number, statement, 0, {}, source});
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
        table << placed(row.line, "OPCOST_OPERATION(", row.source, ")");
        break;
      case StatementsFile::Kind::catalogue:
        table << line(row.line) << "#include \"catalogue_table.h\"\n";
        break;
    }
  }
  if (!prelude || !table) throw std::runtime_error("cannot write the statements' table in " + dir.string());
}

}  // namespace opcost_compare
