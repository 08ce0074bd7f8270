// Debian's own JSON Schema validator, python3-jsonschema, where it is installed: the check
// that the schema is one, and that a document matches it, independent of the reader's.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "runner.h"
#include "schema.h"

inline bool python_present() { return std::string(OPCOST_COMPARE_PYTHON) != ""; }

// The schema file of a format, as the source tree holds it.
inline std::string schema_file(int format) {
  if (format == opcost_compare::comparison_format) return OPCOST_COMPARE_SCHEMA;
  return std::string(OPCOST_COMPARE_SCHEMA_DIR) + "/comparison-" + std::to_string(format) + ".schema.json";
}

// What it says of the document, checked against the schema of that format, or nothing
// when it accepts it.
inline std::optional<std::string> python_refusal(const nlohmann::json& document,
                                                 int format = opcost_compare::comparison_format) {
  opcost_compare::TempDir dir;
  std::ofstream(dir.path() / "document.json") << document.dump();
  opcost_compare::Outcome checked = opcost_compare::run_program(
      {OPCOST_COMPARE_PYTHON, OPCOST_COMPARE_VALIDATE, schema_file(format), (dir.path() / "document.json").string()},
      dir.path(), 60);
  if (checked.ok()) return std::nullopt;
  EXPECT_EQ(checked.code, 1) << checked.describe() << checked.err;
  return checked.out + checked.err;
}
