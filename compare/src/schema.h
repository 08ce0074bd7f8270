// The JSON Schemas of a saved comparison (compare/schema/comparison.schema.json and those of
// the older formats, installed beside the program's data), and the check of a document
// against one.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace opcost_compare {

// The format this program writes; it reads that and every older one.
constexpr int comparison_format = 6;

// The schema of a format, as it was built in; by default that of the format written.
const nlohmann::json& comparison_schema(int format = comparison_format);

// Where a document first breaks the schema, as "/builds/0/runs: what is wrong", or nothing
// where it matches. The keywords understood are those the schema uses (type, const,
// properties, required, additionalProperties, items, minItems, maxItems, minimum,
// exclusiveMinimum, $ref into $defs); any other is a fault of the schema and throws
// std::logic_error.
std::optional<std::string> schema_violation(const nlohmann::json& document, const nlohmann::json& schema);

}  // namespace opcost_compare
