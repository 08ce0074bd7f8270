// The JSON Schema of a saved comparison (compare/schema/comparison.schema.json, installed
// beside the program's data), and the check of a document against it.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace opcost_compare {

// The schema this program writes and reads, as it was built in.
const nlohmann::json& comparison_schema();

// Where a document first breaks the schema, as "/builds/0/runs: what is wrong", or nothing
// where it matches. The keywords understood are those the schema uses (type, const,
// properties, required, additionalProperties, items, minItems, maxItems, minimum,
// exclusiveMinimum, $ref into $defs); any other is a fault of the schema and throws
// std::logic_error.
std::optional<std::string> schema_violation(const nlohmann::json& document, const nlohmann::json& schema);

}  // namespace opcost_compare
