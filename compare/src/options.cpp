/*
 * Turns the command line into an Options value with the CLI11 library. parse_options declares the
 * options, most of them bound straight to fields of Options, and lets the library parse and check
 * them one by one. What depends on several options together is settled afterwards by
 * to_stdout_once and explain_saved, which refuse by throwing the library's own error, so that
 * every refusal is reported the same way. The caller gets an exit status where the program should
 * end, or no value where it should go on.
 */
#include "options.h"

#include <charconv>
#include <filesystem>
#include <memory>
#include <sstream>

#include <CLI/CLI.hpp>

#include "build_info.h"
#include "builds.h"
#include "formats.h"
#include "runner.h"
#include "statements_file.h"
#include "text.h"

namespace opcost_compare {

namespace {

// Shown at the end of the help, after the defaults and the categories. Status 2 is what
// parse_options returns for a refused command line, so the two must change together.
const char* const exit_status_text =
    "Exit status:\n"
    "  0  done\n"
    "  1  a build is missing, failed, timed out or printed a malformed table; a file could not\n"
    "     be read or written; the file of --statements is refused or does not build\n"
    "  2  bad usage\n"
    "Stopped by SIGINT, SIGTERM, SIGHUP or SIGQUIT, at once wherever it is, it stops the running\n"
    "build, cleans up, writes nothing more and ends by that signal; one that was ignored when it\n"
    "started stays ignored.";

// NaN and infinity would turn the timeout off; both fail these comparisons.
constexpr double longest_timeout = 7 * 24 * 3600;
const CLI::Validator timeout_bound(
    [](std::string& text) {
      double value = 0;
      // A validator returns an empty string to accept and a message to refuse. The conversion is
      // tested first, so text that is no number is refused too; 0 is refused and 604800, the week
      // itself, is accepted.
      if (CLI::detail::lexical_cast(text, value) && value > 0 && value <= longest_timeout) return std::string();
      return "expected seconds above 0 and at most " + seconds(longest_timeout) + " (a week), found " + text;
    },
    "SECONDS");

// Standard output takes one form: --format's, --explain's, or that of the one file option given "-",
// which then stands in for the default. Two of them would run together into one stream
// that neither reader could take apart. A form of several files names a prefix, for which
// "-" is a name like any other.
void to_stdout_once(Options& options, bool format_given) {
  // Each claim is worded as the user would type it, since the message below quotes it.
  std::vector<std::string> claims;
  // The format has a default, so its value cannot tell whether it was asked for; only format_given
  // makes it a claim.
  if (format_given) claims.push_back("--format " + options.format);
  if (options.explain) claims.push_back("--explain");
  auto to_stdout = [](const std::string& name, const std::string& file) {
    // A format without extensions writes a single file; one with extensions takes a prefix, and
    // its "-" is no claim.
    return file == "-" && format_named(name).extensions.empty();
  };
  // files has an entry for each file format, given or not; one not given does not hold "-" unless
  // it was set so beforehand.
  for (const auto& [name, file] : options.files)
    if (to_stdout(name, file)) claims.push_back("--" + name + " -");
  // With three or more claims the message still names only the first two.
  if (claims.size() > 1)
    throw CLI::ValidationError(claims[0] + " and " + claims[1] + " would both write standard output; send one to a file");
  for (auto& [name, file] : options.files)
    if (to_stdout(name, file)) {
      // At most one claim is left here, so at most one entry is moved. "--NAME -" becomes the
      // format NAME, and clearing the entry keeps "-" from being taken for a file's name later.
      options.format = name;
      file.clear();
    }
  if (options.explain) options.format = "explain";
}

// --explain FILE.json explains every row of a comparison saved there, running nothing:
// the name of a file that is there is that file, not a text to look for.
void explain_saved(Options& options) {
  if (!options.explain) return;
  // A reference into options.explain, not a copy: it changes when the option is reassigned at the
  // end.
  const std::string& name = *options.explain;
  std::error_code error;
  // The length test comes first because the subtraction after it would wrap round on a shorter
  // name; it also leaves out a bare ".json", which has just 5 characters. Given an error code,
  // is_regular_file returns false instead of throwing, so a name that cannot be looked up stays a
  // text to look for.
  if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".json") != 0 ||
      !std::filesystem::is_regular_file(name, error))
    return;
  // The parser's own exclusion between BUILD and --builds does not see this case, as the file came
  // in through --explain and not as a BUILD.
  if (!options.build_names.empty())
    throw CLI::ValidationError("--explain " + name + " reads the builds saved there, and --builds names others; give one");
  // The file goes before the builds given on the command line. The insertion copies the name, so
  // it must come before the next line, which empties the string that name refers to.
  options.builds.insert(options.builds.begin(), name);
  options.explain = "";
}

// The help fits 100 columns: each description is wrapped at its words within its column.
class FittingFormatter : public CLI::Formatter {
 public:
  // Splitting at blanks also drops any line breaks in the library's description, and the words are
  // then refilled greedily.
  std::string make_option_desc(const CLI::Option* option) const override {
    std::string out, line;
    // With a description column starting at 30, 69 characters are left for the text. The
    // subtraction is unsigned, so the column must start below 99.
    std::size_t width = 99 - get_column_width();
    std::istringstream words(CLI::Formatter::make_option_desc(option));
    for (std::string word; words >> word;) {
      // The 1 is the blank between words: a line of 60 takes a word of 8 at a width of 69, but not
      // one of 9. A word wider than the column gets a line to itself, unbroken, and the test for
      // an empty line keeps a blank line from appearing before it.
      if (!line.empty() && line.size() + 1 + word.size() > width) {
        out += line + '\n';
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
    return out + line;
  }
};

// What the parser did not expect, each option that is none with the nearest that is.
std::string not_expected(const CLI::App& app, const CLI::ExtrasError& error) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    // The library keeps names without their dashes; they are put back so that the names compare
    // with what was typed.
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  std::string text;
  // Extras that do not start with a dash, and "-" alone, are passed over; if there is nothing
  // else, the library's own message is used.
  for (const std::string& extra : app.remaining())
    if (extra.size() > 1 && extra[0] == '-')
      text += (text.empty() ? "" : "\n") + printable(extra) + " is not an option" + did_you_mean(extra, names);
  return text.empty() ? error.what() : text;
}

}  // namespace

// The parser holds references to the fields of options and to locals here, so all of them must
// stay in place until parse has returned.
std::optional<int> parse_options(int argc, char** argv, Options& options) {
  CLI::App app{"Runs the builds of opcost side by side, several times each, and shows the median net cost of\n"
               "every operation per build in nanoseconds with its spread, and the ratios of each build to the\n"
               "first with their intervals and whether they are a measured difference.",
               "opcost-compare"};
  app.add_option("BUILD", options.builds,
                 "[NAME=]PATH: an executable to run, or a file written by --json whose builds are read back "
                 "and named BUILD@NAME (NAME defaults to the file's name without .json); FILE.json:BUILD,... "
                 "takes only the builds named");
  // What acts only on the builds run now: beside saved files alone it has no effect, and
  // says so.
  std::vector<CLI::Option*> for_runs_now;
  // Each chained call returns the option itself, which is how the pointer reaches the list.
  for_runs_now.push_back(app.add_option("-k,--runs", options.runs, "runs of each build, interleaved")
      ->capture_default_str()
      ->check(CLI::Range(1, most_runs)));
  for_runs_now.push_back(
      app.add_option("--warmup", options.warmup, "runs of each build before the measured ones, whose results are dropped")
          ->capture_default_str()
          ->check(CLI::Range(0, 1000)));
  for_runs_now.push_back(app.add_option("--cpu", options.cpu,
                 "run every run, and the readings of the cycle time around it, on this CPU only (default: the "
                 "least busy one as it starts)")
      ->type_name("N")
      ->check(CLI::Validator(
          [](std::string& text) {
            int cpu = -1;
            // The number must take up the whole text: "2x" converts to 2 but stops before the end,
            // and is refused.
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), cpu);
            if (error != std::errc() || end != text.data() + text.size() || text.empty())
              return "expected a CPU's number (0, 1, ...), found " + text;
            if (!cpu_allowed(cpu)) return "this process may not run on CPU " + text;
            return std::string();
          },
          "CPU")));
  for_runs_now.push_back(app.add_option("-t,--timeout", options.timeout, "seconds one run may take before it is stopped")
                             ->capture_default_str()
                             ->check(timeout_bound));
  // --format accepts just the formats that declare themselves fit for standard output, so a new
  // one is added in formats() and not here.
  std::vector<std::string> to_stdout;
  for (const Format& format : formats())
    if (format.to_stdout) to_stdout.push_back(format.name);
  // Kept because its count tells, after parsing, whether --format was given or the default stands.
  CLI::Option* format_option = app.add_option("-f,--format", options.format, "what standard output gets")
      ->capture_default_str()
      ->check(CLI::IsMember(to_stdout));
  app.add_option("--unit", options.unit,
                 "what the table and Markdown show a cost in: ns, or cycles of the processor as each run found it")
      ->capture_default_str()
      ->check(CLI::IsMember({"ns", "cycles"}));
  app.add_option("--figure", options.figure,
                 "which figure of each run the statistics are of: fastest-trial, its fastest trial net of the "
                 "empty loop's, where its table gives each trial's time; or printed, the cost it printed")
      ->capture_default_str()
      ->check(CLI::IsMember({"fastest-trial", "printed"}));
  // One value to each occurrence: a statement has blanks, and BUILD follows.
  app.add_option("--rows", options.rows,
                 "show only the row of this statement, as the table prints it (may repeat; with --category, "
                 "the rows of either)")
      ->type_name("TEXT")
      ->allow_extra_args(false);
  app.add_option("--category", options.categories, "show only the rows of this category (may repeat)")
      ->type_name("NAME")
      ->allow_extra_args(false);
  app.add_option("--baseline", options.baseline, "the build that the ratios divide by (default: the first, or beside builds run now the "
                 "first read back from a file, so that a ratio reads now over then)")
      ->type_name("NAME");
  app.add_flag("--wide", options.wide,
               "the table on one line per operation however wide, each ratio with its interval (without it, the "
               "table fits 100 columns)");
  // Indexing files creates the entry that the option is bound to, so adding later entries must not
  // move earlier ones. --format and these options draw on the same list, and a format may be in
  // both.
  for (const Format& format : formats())
    if (format.to_file)
      app.add_option(std::string("--") + format.name, options.files[format.name], format.help)
          ->type_name(format.extensions.empty() ? "FILE" : "PREFIX");
  // Read as a word and turned into the enumeration after parsing.
  std::string whiskers = "middle";
  app.add_option("--whiskers", whiskers,
                 "how far the chart's whiskers reach: over the middle half of the runs, or from the smallest "
                 "to the largest")
      ->capture_default_str()
      ->check(CLI::IsMember({"middle", "extremes"}));
  app.add_flag("-q,--quiet", options.quiet,
               "no warnings, notes or progress on stderr: only the message of what ends the program");
  CLI::Option* named =
      app.add_option("--builds", options.build_names, "the configured builds to compare, by name (see below)")
          ->type_name("NAME,...")
          ->delimiter(',');
  // get_option throws for a name not yet declared, so BUILD must be added before this.
  named->excludes(app.get_option("BUILD"));
  for_runs_now.push_back(app.add_option("--statements", options.statements,
                                        "time the statements of FILE instead of the catalogue, built at run time into "
                                        "each build's program; FILE is C++ that runs as you")
                             ->type_name("FILE"));
  app.add_option("--with", options.with,
                 "build the catalogue (or the statements of --statements) at run time with this compiler and "
                 "these flags, split into words as a shell would but run by none, and compare it as the build "
                 "NAME beside the others (may repeat)")
      ->type_name("NAME='COMMAND'")
      ->allow_extra_args(false)
      ->check(CLI::Validator(
          [](std::string& text) {
            // The name ends at the first "=", so the command may hold more of them. A slash before
            // it means a command was given without a name: "/usr/bin/g++ -DX=1" is refused, while
            // "new=/usr/bin/g++ -DX=1" passes. Without any slash, find returns npos, which is
            // never below equals.
            std::size_t equals = text.find('=');
            if (equals == 0 || equals == std::string::npos || text.find('/') < equals)
              return std::string("expected NAME=COMMAND, found ") + printable(text);
            try {
              // The words are split here only to check them; the option keeps its text as typed.
              // Text that cannot be split is turned into a refusal, so BadWords does not escape
              // the parser.
              if (shell_words(text.substr(equals + 1)).empty()) return std::string("no command after ") +
                                                                          printable(text.substr(0, equals + 1));
            } catch (const BadWords& error) {
              return std::string(error.what());
            }
            return std::string();
          },
          "NAME=COMMAND"));
  app.add_option("--explain", options.explain,
                 "standard output gets, in place of the table, every row whose statement contains TEXT (every "
                 "row without it, or of a comparison saved in FILE.json, which then runs nothing) explained: "
                 "each build's timed loop, its cost in ns and cycles, llvm-mca's prediction and why")
      ->expected(0, 1)
      ->type_name("[TEXT|FILE.json]");
  for_runs_now.push_back(
      app.add_option("--mcpu", options.mcpu, "the processor whose model llvm-mca predicts with (default: this one)")
          ->type_name("NAME"));
  app.set_version_flag("--version", version_text(), "print the version and the commit it was built from");
  std::string categories;
  for (const std::string& heading : catalogue_headings()) categories += (categories.empty() ? "" : ", ") + heading;
  app.footer(defaults_text() + "\n" + wrapped("--category names any of the catalogue's:", categories, 2) + "\n" +
             exit_status_text);
  // The library's own messages speak for this program too, each line under its name.
  app.formatter(std::make_shared<FittingFormatter>());
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    std::string text;
    for (const std::string& line : lines_of(error.what())) text += "opcost-compare: " + line + '\n';
    return text + "opcost-compare: run with --help for more information\n";
  });
  try {
    app.parse(argc, argv);
    // Both steps need the parsed values, and both stay inside the try block so that what they
    // throw is reported as bad usage.
    to_stdout_once(options, format_option->count() > 0);
    explain_saved(options);
  } catch (const CLI::ExtrasError& e) {
    // ExtrasError is a kind of ParseError, so its handler must come first. A new error carries the
    // reworded message, and exit prints it and returns the error's code, which is reduced to 2.
    return app.exit(CLI::ExtrasError(not_expected(app, e), CLI::ExitCodes::ExtrasError)) == 0 ? 0 : 2;
  } catch (const CLI::ParseError& e) {
    // --help and --version are successes; everything else the parser refuses is bad usage.
    return app.exit(e) == 0 ? 0 : 2;
  }
  // Reached only after a successful parse, so the word is one of the two that the check allows.
  options.whiskers = whiskers == "extremes" ? Whiskers::extremes : Whiskers::middle_half;
  // Only options given on the command line are recorded, by name; a default left alone is not.
  for (const CLI::Option* option : for_runs_now)
    if (option->count() > 0) options.for_runs_now.push_back(option->get_name());
  return std::nullopt;
}

}  // namespace opcost_compare
