// The probe's observation hook writes one line per operation, and one after the zero fill
// of v; this reads them back.
#pragma once

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

// The text of the observation made after the zero fill of v.
inline const std::string zero_fill = "v[i] = 0";

struct observation {
  std::string text;
  int i1, i2, i3, i4;
  float f1, f2, f3;
  int n;
  long readings;      // clock readings taken so far
  long records;       // records on the list
  std::string top;    // value of the top record, or "-"
  std::string identity;  // elements of v that hold their own index, or "-"
  std::string zeros;     // elements of v that hold 0, or "-"
  std::string fname;
  std::string s;
  int node_bytes, integer_bytes;
  std::string stream;  // after a file operation: "good", "error", "end" or "error,end"; else "-"
  std::vector<long> offsets;  // bytes of the report written at each reading since the last line
};

inline std::vector<observation> read_observations(const std::filesystem::path& file) {
  std::vector<observation> all;
  std::istringstream lines(read_file(file));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    if (f.size() != 20) throw std::runtime_error("malformed observation: " + line);
    std::string s;
    for (size_t k = 0; k < f[15].size(); ++k) {
      if (f[15][k] == '\\' && k + 1 < f[15].size() && f[15][k + 1] == 'n') s += '\n', ++k;
      else s += f[15][k];
    }
    std::vector<long> offsets;
    std::istringstream listed(f[19] == "-" ? "" : f[19]);
    for (std::string offset; std::getline(listed, offset, ',');) offsets.push_back(std::stol(offset));
    all.push_back({f[0], std::stoi(f[1]), std::stoi(f[2]), std::stoi(f[3]), std::stoi(f[4]),
                   std::stof(f[5]), std::stof(f[6]), std::stof(f[7]), std::stoi(f[8]),
                   std::stol(f[9]), std::stol(f[10]), f[11], f[12], f[13], f[14], s,
                   std::stoi(f[16]), std::stoi(f[17]), f[18], offsets});
  }
  return all;
}

// The observations of the operations, by text, without the one after the zero fill.
inline std::map<std::string, observation> observations_by_operation(const std::filesystem::path& file) {
  std::map<std::string, observation> after;
  for (const auto& o : read_observations(file))
    if (o.text != zero_fill) after[o.text] = o;
  return after;
}
