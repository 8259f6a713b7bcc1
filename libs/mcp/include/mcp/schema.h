// A JSON Schema validator for the subset that tool schemas use: type (and
// type lists), properties, required, additionalProperties, items, enum,
// const, minimum/maximum (and their exclusive forms), minLength/maxLength,
// minItems/maxItems, pattern, oneOf/anyOf/allOf. Annotations (title,
// description, default, examples, format, ...) are accepted and ignored; any
// other keyword makes compile fail, so a schema never silently validates
// less than it says.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "errs/error.h"

namespace mcp {

class Schema {
public:
  // Compiles a schema document (an object, or true/false). Throws
  // errs::Failure naming the offending keyword when the document is malformed
  // or uses a keyword this validator does not implement.
  static Schema compile(const nlohmann::json& schema);

  // An empty error when value conforms; otherwise one error whose message
  // names the place, e.g. `property "confirm": want boolean, got string`.
  errs::Error validate(const nlohmann::json& value) const;

  struct Node;

private:
  explicit Schema(std::shared_ptr<const Node> root) : root_(std::move(root)) {}
  std::shared_ptr<const Node> root_;
};

// The JSON type name of a value as schemas spell it; whole numbers (2 and
// 2.0 alike) are "integer".
std::string jsonTypeName(const nlohmann::json& value);

}  // namespace mcp
