/*
 * Checks a JSON document against a JSON Schema by recursion over both, and hands out the built-in
 * schema of each format. The check applies the keywords of one schema object in turn to one value;
 * those for elements, fields and references call it again with an inner schema. The path to the
 * value grows on the way down, and the first fault found is passed straight back up. A broken
 * document gives a message, whereas a schema that uses something unsupported throws.
 */
#include "schema.h"

#include <cmath>
#include <iterator>
#include <set>
#include <stdexcept>
#include <vector>

#include "comparison_schema.h"

namespace opcost_compare {

using nlohmann::json;

namespace {

// Skipped as keywords, since they constrain no value themselves; what $defs holds is applied only
// through a $ref.
const std::set<std::string> annotations = {"$schema", "$id", "$defs", "title", "description", "$comment"};

// Escapes a key as a JSON Pointer step, one character at a time so that no escape is escaped
// again: "a/b~c" gives "/a~1b~0c".
std::string pointer_step(const std::string& key) {
  std::string step;
  for (char ch : key) step += ch == '~' ? "~0" : ch == '/' ? "~1" : std::string(1, ch);
  return "/" + step;
}

bool has_type(const json& value, const std::string& type) {
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  if (type == "string") return value.is_string();
  if (type == "boolean") return value.is_boolean();
  if (type == "null") return value.is_null();
  if (type == "number") return value.is_number();
  // A float with no fraction counts, so 5.0 is an integer and 5.5 is not. Infinity equals its own
  // truncation, hence the test for finiteness.
  if (type == "integer")
    return value.is_number_integer() ||
           (value.is_number_float() && std::isfinite(value.get<double>()) &&
            std::trunc(value.get<double>()) == value.get<double>());
  throw std::logic_error("schema: unknown type " + type);
}

std::string type_of(const json& value) {
  if (value.is_number_integer()) return "an integer";
  if (value.is_number()) return "a number";
  if (value.is_null()) return "null";
  std::string name = value.type_name();
  return (name == "object" || name == "array" ? "an " : "a ") + name;
}

// Keeps only a reference to the whole schema, which must outlive it; $ref is looked up there
// however deep the check has gone.
class Validator {
 public:
  explicit Validator(const json& root) : root_(root) {}

  // The library's default object keeps its keys sorted, so "properties" is applied before "type".
  // A keyword that does not suit the value's type must therefore pass it, leaving "type" to report
  // the mismatch.
  std::optional<std::string> check(const json& value, const json& schema, const std::string& at) const {
    for (const auto& [keyword, rule] : schema.items()) {
      if (annotations.count(keyword)) continue;
      if (std::optional<std::string> fault = apply(keyword, rule, value, schema, at)) return fault;
    }
    return std::nullopt;
  }

 private:
  std::optional<std::string> apply(const std::string& keyword, const json& rule, const json& value, const json& schema,
                                   const std::string& at) const {
    auto fault = [&](const std::string& what) { return (at.empty() ? "/" : at) + ": " + what; };
    if (keyword == "$ref") {
      const std::string prefix = "#/$defs/";
      std::string ref = rule.get<std::string>();
      if (ref.rfind(prefix, 0) != 0) throw std::logic_error("schema: $ref outside $defs: " + ref);
      // The value and its path stay the same, as a reference moves only within the schema; a name
      // absent from $defs makes at() throw.
      return check(value, root_.at("$defs").at(ref.substr(prefix.size())), at);
    }
    if (keyword == "type") {
      std::vector<std::string> types = rule.is_array() ? rule.get<std::vector<std::string>>()
                                                        : std::vector<std::string>{rule.get<std::string>()};
      for (const std::string& type : types)
        if (has_type(value, type)) return std::nullopt;
      // Reached when no listed type fits: 5 against ["string", "null"] gives "is an integer, not
      // string or null".
      std::string wanted;
      for (const std::string& type : types) wanted += (wanted.empty() ? "" : " or ") + type;
      return fault("is " + type_of(value) + ", not " + wanted);
    }
    if (keyword == "const") {
      if (value == rule) return std::nullopt;
      return fault("is " + value.dump() + ", not " + rule.dump());
    }
    if (keyword == "minimum" || keyword == "exclusiveMinimum" || keyword == "maximum") {
      if (!value.is_number()) return std::nullopt;
      // Both sides are compared as doubles, but the message prints the JSON values as they stand.
      double number = value.get<double>(), bound = rule.get<double>();
      if (keyword == "minimum" && number >= bound) return std::nullopt;
      if (keyword == "exclusiveMinimum" && number > bound) return std::nullopt;
      if (keyword == "maximum" && number <= bound) return std::nullopt;
      const char* side = keyword == "minimum" ? "below " : keyword == "maximum" ? "above " : "not above ";
      return fault(value.dump() + " is " + side + rule.dump());
    }
    if (keyword == "minItems" || keyword == "maxItems") {
      if (!value.is_array()) return std::nullopt;
      std::size_t bound = rule.get<std::size_t>();
      if (keyword == "minItems" ? value.size() >= bound : value.size() <= bound) return std::nullopt;
      return fault("holds " + std::to_string(value.size()) + " items, " + (keyword == "minItems" ? "fewer" : "more") +
                   " than " + std::to_string(bound));
    }
    if (keyword == "items") {
      if (!value.is_array()) return std::nullopt;
      for (std::size_t i = 0; i < value.size(); ++i)
        if (auto inner = check(value[i], rule, at + "/" + std::to_string(i))) return inner;
      return std::nullopt;
    }
    if (keyword == "required") {
      if (!value.is_object()) return std::nullopt;
      for (const std::string& name : rule.get<std::vector<std::string>>())
        if (!value.contains(name)) return fault("lacks the field \"" + name + "\"");
      return std::nullopt;
    }
    if (keyword == "properties") {
      if (!value.is_object()) return std::nullopt;
      // A declared field that is absent passes here; only "required" demands it. The lookup needs
      // the contains() test, as operator[] on a const object must not be given a missing key.
      for (const auto& [name, inner_schema] : rule.items())
        if (value.contains(name))
          if (auto inner = check(value[name], inner_schema, at + pointer_step(name))) return inner;
      return std::nullopt;
    }
    if (keyword == "additionalProperties") {
      if (!value.is_object()) return std::nullopt;
      // The conditional yields a temporary, a copy of "properties" or an empty object, which this
      // reference keeps alive to the end of the block.
      const json& declared = schema.contains("properties") ? schema["properties"] : json::object();
      for (const auto& [name, inner_value] : value.items()) {
        if (declared.contains(name)) continue;
        // As a boolean the rule admits or refuses every undeclared field; otherwise it is a schema
        // that each such field's value must match.
        if (rule.is_boolean()) {
          if (!rule.get<bool>()) return fault("has a field \"" + name + "\" that the format does not know");
          continue;
        }
        if (auto inner = check(inner_value, rule, at + pointer_step(name))) return inner;
      }
      return std::nullopt;
    }
    throw std::logic_error("schema: keyword " + keyword + " is not understood");
  }

  const json& root_;
};

}  // namespace

const json& comparison_schema(int format) {
  // Adding a format without its schema text, or the reverse, stops the build here.
  static_assert(std::size(comparison_schema_texts) == comparison_format, "a schema for every format");
  // Parsed once, on the first call, and never changed after, so the references returned stay
  // valid.
  static const std::vector<json> schemas = [] {
    std::vector<json> parsed;
    for (const char* text : comparison_schema_texts) parsed.push_back(json::parse(text));
    return parsed;
  }();
  // Formats count from 1: format 5 is at index 4. Format 0 wraps to a huge index, so at() throws
  // std::out_of_range for it as for a format too new.
  return schemas.at(static_cast<std::size_t>(format - 1));
}

std::optional<std::string> schema_violation(const json& document, const json& schema) {
  return Validator(schema).check(document, schema, "");
}

}  // namespace opcost_compare
