// The tables captured from the real builds.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

inline std::string captured(const std::string& build) {
  std::ifstream in(std::string(OPCOST_COMPARE_DATA) + "/" + build + ".txt");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
