// Input schemas with closed vocabularies put in after generation, for
// records whose fields do not declare their own.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include <nlohmann/json.hpp>

#include "jsonio/schema.h"

namespace mcpserver {

// A registration mistake: reports it and stops the program, since a tool
// set with a broken schema must never start serving.
[[noreturn]] void fatalf(const std::string& message);
std::string typeName(const std::type_info& t);

// The input schema of T with each named property's enum set to its list.
template <class T>
nlohmann::json enumSchema(const std::map<std::string, std::vector<std::string>>& enums) {
  nlohmann::json s = jsonio::inputSchema<T>();
  for (const auto& [prop, list] : enums) {
    if (!s["properties"].contains(prop)) {
      nlohmann::json q = prop;
      fatalf("mcpserver: enum for unknown property " + q.dump() + " on " + typeName(typeid(T)));
    }
    s["properties"][prop]["enum"] = list;
  }
  return s;
}

}  // namespace mcpserver
