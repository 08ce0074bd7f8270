// The probe's observation hook writes one line per operation; this reads them back.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

struct observation {
  std::string text;
  int i1, i2, i3, i4;
  float f1, f2, f3;
  int n;
  long readings;      // clock readings taken so far
  long records;       // records on the list
  std::string top;    // value of the top record, or "-"
  std::string identity;  // elements of v that hold their own index, or "-"
  std::string fname;
  std::string s;
  int node_bytes, integer_bytes;
};

inline std::vector<observation> read_observations(const std::filesystem::path& file) {
  std::vector<observation> all;
  std::istringstream lines(read_file(file));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    if (f.size() != 17) throw std::runtime_error("malformed observation: " + line);
    std::string s;
    for (size_t k = 0; k < f[14].size(); ++k) {
      if (f[14][k] == '\\' && k + 1 < f[14].size() && f[14][k + 1] == 'n') s += '\n', ++k;
      else s += f[14][k];
    }
    all.push_back({f[0], std::stoi(f[1]), std::stoi(f[2]), std::stoi(f[3]), std::stoi(f[4]),
                   std::stof(f[5]), std::stof(f[6]), std::stof(f[7]), std::stoi(f[8]),
                   std::stol(f[9]), std::stol(f[10]), f[11], f[12], f[13], s, std::stoi(f[15]),
                   std::stoi(f[16])});
  }
  return all;
}
