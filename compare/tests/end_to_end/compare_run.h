// opcost-compare as a user runs it: each run gets a temporary directory of its own, which
// must be empty again afterwards whatever happened.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "json.h"
#include "runner.h"
#include "test_data.h"

using namespace opcost_compare;
namespace fs = std::filesystem;

inline const std::string data_dir = OPCOST_COMPARE_DATA;

struct Invocation {
  Outcome outcome;
  bool temp_left_behind = false;
};

// What opcost-compare said on stderr with its lines of at most 100 columns joined again:
// the lines it wraps go on indented by two.
inline std::string unwrapped(std::string text) {
  for (std::size_t at; (at = text.find("\n  ")) != std::string::npos;) text.replace(at, 3, " ");
  return text;
}

class CompareRun : public testing::Test {
 protected:
  // Runs opcost-compare in work/ with its own temporary directory, tmp/, and work/ as its
  // home, where a command smuggled into gnuplot would land.
  Invocation compare(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{"/usr/bin/env", "TMPDIR=" + tmp().string(), "HOME=" + work().string()};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(OPCOST_COMPARE_PROGRAM);
    argv.insert(argv.end(), args.begin(), args.end());
    Invocation result;
    result.outcome = run_program(argv, work(), 600);
    result.temp_left_behind = !fs::is_empty(tmp());
    return result;
  }

  fs::path stand_in(const std::string& name, const std::string& body, bool executable = true) {
    fs::path path = work() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    return path;
  }

  // A stand-in's first command, for build_gone: its process id in work/pid.
  std::string record_pid() {
    std::string pid = (work() / "pid").string();
    return "echo $$ > " + pid + ".new; mv " + pid + ".new " + pid + "; ";
  }

  // Whether the stand-in that recorded its process id has ended: reaped, or, a process
  // that it started, left for the system to reap. A process that was killed can take a
  // moment on a loaded machine to be torn down, so it is given a few seconds; the ones
  // this looks for would run on for a minute. One left running is killed, so that a
  // failing test leaves no process behind either.
  bool build_gone() {
    std::ifstream in(work() / "pid");
    pid_t pid = 0;
    if (!(in >> pid) || pid <= 0) return true;
    for (auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         std::chrono::steady_clock::now() < give_up; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
      if (kill(pid, 0) != 0 && errno == ESRCH) return true;
      std::string stat;
      std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
      if (stat.find(") Z ") != std::string::npos) return true;
    }
    kill(pid, SIGKILL);
    return false;
  }

  std::string read(const std::string& name) {
    std::ifstream in(work() / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The page, with a script of the test's added at its end, as a browser leaves it once
  // its scripts have run, on standard output.
  Outcome open_in_browser(std::string page, const char* driver, int width = 1400) {
    page.insert(page.rfind("</body>"), driver);
    std::ofstream(work() / "driven.html") << page;
    std::vector<std::string> browser{OPCOST_COMPARE_CHROMIUM, "--headless", "--disable-gpu", "--disable-quic",
                                     "--no-first-run", "--disable-background-networking", "--disable-component-update",
                                     "--disable-sync", "--user-data-dir=" + (tmp() / "profile").string(),
                                     "--window-size=" + std::to_string(width) + ",1000", "--dump-dom", "file://" + (work() / "driven.html").string()};
    // Chromium refuses to run as root inside its sandbox.
    if (geteuid() == 0) browser.insert(browser.begin() + 1, "--no-sandbox");
    return run_program(browser, work(), 120);
  }

  fs::path work() {
    fs::create_directories(dir_.path() / "work");
    return dir_.path() / "work";
  }
  fs::path tmp() {
    fs::create_directories(dir_.path() / "tmp");
    return dir_.path() / "tmp";
  }

 private:
  TempDir dir_;
};

inline bool gnuplot_present() { return access(OPCOST_COMPARE_GNUPLOT, X_OK) == 0; }

// A saved comparison of builds with these names, each with one run of the captured flat table.
inline std::string saved_comparison(const std::vector<std::string>& names) {
  Comparison c;
  c.context = test_context(1, 0);
  for (const std::string& name : names) {
    Build build;
    build.name = name;
    build.executable = "/nowhere/flat";
    build.machine = this_machine();
    build.runs.emplace_back();
    build.runs.back().table = captured("flat");
    build.runs.back().report = parse_report(build.runs.back().table);
    c.builds.push_back(build);
  }
  tabulate(c);
  return json_text(c);
}

inline std::string unescaped(std::string text) {
  for (auto [entity, ch] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}}) {
    for (std::size_t at = 0; (at = text.find(entity, at)) != std::string::npos; at += std::strlen(ch))
      text.replace(at, std::strlen(entity), ch);
  }
  return text;
}

// What a test's script reported in the page a browser left: the JSON it wrote into its
// <pre id="ID">; null where it wrote none, as when it did not run.
inline nlohmann::json reported(const std::string& dom, const std::string& id) {
  const std::string opening = "<pre id=\"" + id + "\">";
  std::size_t at = dom.find(opening);
  if (at == std::string::npos) return nullptr;
  at += opening.size();
  return nlohmann::json::parse(unescaped(dom.substr(at, dom.find("</pre>", at) - at)));
}
