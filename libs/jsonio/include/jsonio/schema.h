// JSON Schemas derived from record declarations, for tool inputs and
// outputs. Kept apart from record.h so only schema users pay for the JSON
// document header.
#pragma once

#include <nlohmann/json.hpp>

#include "jsonio/record.h"

namespace jsonio {

struct SchemaOptions {
  // Inputs refuse unknown keys; outputs may grow.
  bool closed = false;
};

// Left undefined, so a field type with no specialization fails to compile instead of getting a
// wrong schema.
template <class T, class = void>
struct SchemaOf;

template <>
struct SchemaOf<std::string> {
  // The library turns a braced list whose items are all pairs starting with a string into an
  // object, here {"type": "string"}.
  static nlohmann::json get(const SchemaOptions&) { return {{"type", "string"}}; }
};
template <>
struct SchemaOf<bool> {
  static nlohmann::json get(const SchemaOptions&) { return {{"type", "boolean"}}; }
};
template <class T>
struct SchemaOf<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static nlohmann::json get(const SchemaOptions&) {
    nlohmann::json s = {{"type", "integer"}};
    // Only the sign is stated, not the width: 300 fits the schema of a uint8_t field, and its
    // upper limit is applied when the number is decoded.
    if constexpr (std::is_unsigned_v<T>) s["minimum"] = 0;
    return s;
  }
};
template <>
struct SchemaOf<double> {
  static nlohmann::json get(const SchemaOptions&) { return {{"type", "number"}}; }
};
template <>
struct SchemaOf<Raw> {
  // An empty schema accepts every value, as Raw can hold any JSON.
  static nlohmann::json get(const SchemaOptions&) { return nlohmann::json::object(); }
};
template <class T>
struct SchemaOf<std::vector<T>> {
  static nlohmann::json get(const SchemaOptions& o) { return {{"type", "array"}, {"items", SchemaOf<T>::get(o)}}; }
};
template <class T>
struct SchemaOf<std::map<std::string, T>> {
  static nlohmann::json get(const SchemaOptions& o) {
    return {{"type", "object"}, {"additionalProperties", SchemaOf<T>::get(o)}};
  }
};
template <class T>
struct SchemaOf<std::optional<T>> {
  // The schema is that of the inner type and does not mention null; absence is expressed by
  // leaving the key out of "required".
  static nlohmann::json get(const SchemaOptions& o) { return SchemaOf<T>::get(o); }
};

template <class M>
constexpr bool isOptional = false;
template <class M>
constexpr bool isOptional<std::optional<M>> = true;

// Nested records are expanded in place with the same options, so closed reaches every level. A
// record must not contain its own type, even through a list, or the expansion would not end.
template <Record T>
struct SchemaOf<T> {
  static nlohmann::json get(const SchemaOptions& o) {
    nlohmann::json props = nlohmann::json::object();
    nlohmann::json required = nlohmann::json::array();
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                using M = std::decay_t<decltype(std::declval<T>().*(f.member))>;
                nlohmann::json p = SchemaOf<M>::get(o);
                if (f.description && *f.description) p["description"] = f.description;
                if (f.enumValues) p["enum"] = *f.enumValues;
                props[f.key] = std::move(p);
                // An optional member stays out of "required" even when declared with req.
                if (f.omit == Omit::Never && !isOptional<M>) required.push_back(f.key);
              }(),
              ...);
        },
        T::jsonFields());
    nlohmann::json s = {{"type", "object"}, {"properties", std::move(props)}};
    if (!required.empty()) s["required"] = std::move(required);
    // The record decoder skips unknown keys, so their refusal rests on validation against this
    // schema.
    if (o.closed) s["additionalProperties"] = false;
    return s;
  }
};

// The schema of a tool's arguments record: unknown keys refused.
template <class T>
nlohmann::json inputSchema() {
  return SchemaOf<T>::get(SchemaOptions{true});
}

template <class T>
nlohmann::json outputSchema() {
  return SchemaOf<T>::get(SchemaOptions{false});
}

// Decodes a parsed JSON document into a record (through its text, so the
// one decoder applies).
template <class T>
void fromJSON(const nlohmann::json& j, T& v) {
  // Invalid UTF-8 is replaced, where the default handler would throw. Keys absent from j leave
  // their members in v as they were.
  unmarshal(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), v);
}

template <class T>
nlohmann::json toJSON(const T& v) {
  // The document sorts its keys, so the record's declaration order is lost here.
  return nlohmann::json::parse(encode(v));
}

}  // namespace jsonio
