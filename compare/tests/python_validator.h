// Debian's own JSON Schema validator, python3-jsonschema, where it is installed: the check
// that the schema is one, and that a document matches it, independent of the reader's.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "runner.h"

inline bool python_present() { return std::string(OPCOST_COMPARE_PYTHON) != ""; }

// What it says of the document, or nothing when it accepts it.
inline std::optional<std::string> python_refusal(const nlohmann::json& document) {
  opcost_compare::TempDir dir;
  std::ofstream(dir.path() / "document.json") << document.dump();
  opcost_compare::Outcome checked = opcost_compare::run_program(
      {OPCOST_COMPARE_PYTHON, OPCOST_COMPARE_VALIDATE, OPCOST_COMPARE_SCHEMA, (dir.path() / "document.json").string()},
      dir.path(), 60);
  if (checked.ok()) return std::nullopt;
  EXPECT_EQ(checked.code, 1) << checked.describe() << checked.err;
  return checked.out + checked.err;
}
