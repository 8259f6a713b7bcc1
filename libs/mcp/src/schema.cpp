/*
 * Compiles a subset of JSON Schema into a tree of nodes, then checks values against that tree.
 * compileNode recurses through the schema and raises on anything malformed or unsupported, so a
 * Schema that exists has already passed those tests. Node::check walks the value and the tree
 * together and stops at the first failing check, except that anyOf and oneOf try every choice.
 * Errors gain a prefix at each level on the way up, which gives messages such as: property "a":
 * item 0: want string, got null.
 */
#include "mcp/schema.h"

#include <cmath>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "strs/strs.h"

namespace mcp {

using nlohmann::json;

namespace {

// One bit per type lets a node hold a union of types in a single unsigned.
enum TypeBit : unsigned {
  tNull = 1,
  tBoolean = 2,
  tInteger = 4,
  tNumber = 8,
  tString = 16,
  tArray = 32,
  tObject = 64,
};

const std::map<std::string, TypeBit, std::less<>> typeBits = {
    {"null", tNull},     {"boolean", tBoolean}, {"integer", tInteger}, {"number", tNumber},
    {"string", tString}, {"array", tArray},     {"object", tObject},
};

// Keywords that only annotate: accepted and ignored.
const std::set<std::string, std::less<>> annotations = {
    "$schema", "$id",      "$comment",   "title",     "description", "default",
    "examples", "format",  "deprecated", "readOnly",  "writeOnly",   "contentMediaType",
    "contentEncoding",
};

// libstdc++'s regex executor recurses once per input character, so a long
// string can exhaust the stack. Values longer than this are refused rather
// than matched.
constexpr size_t maxPatternInput = 1024;

// A float with no fraction counts as whole, so 3.0 is accepted where 3 is. The isfinite test is
// needed because floor of infinity equals infinity.
bool isWholeNumber(const json& v) {
  if (v.is_number_integer()) return true;
  if (!v.is_number_float()) return false;
  double d = v.get<double>();
  return std::isfinite(d) && std::floor(d) == d;
}

// A short rendering of a value for messages: scalars as compact JSON (long
// strings cut), containers by their type only.
std::string show(const json& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() > 80) return strs::quote(strs::cutUTF8(s, 80)) + "...";
    return strs::quote(s);
  }
  if (v.is_array() || v.is_object()) return jsonTypeName(v);
  if (isWholeNumber(v) && v.is_number_float()) {
    double d = v.get<double>();
    // Below this bound the cast to long long is exact, and 3.0 is shown as 3. Larger values fall
    // through to dump.
    if (std::fabs(d) < 1e15) return fmt::format("{}", static_cast<long long>(d));
  }
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Limits are stored as double, so this prints a minimum of 5 as "5" rather than in a float form,
// and 0.5 as "0.5".
std::string showNumber(double d) {
  if (std::floor(d) == d && std::fabs(d) < 1e15) return fmt::format("{}", static_cast<long long>(d));
  return fmt::format("{}", d);
}

size_t runeCount(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "é", stored as C3 A9,
    // counts as one character.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string plural(size_t n, const char* one, const char* many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

}  // namespace

// One compiled schema. A keyword that was absent leaves its field unset and its check is skipped,
// so a default Node, which is what {} and true compile to, accepts every value. Children are held
// as pointers to const, so they are not changed through the tree once built.
struct Schema::Node {
  bool rejectAll = false;  // the schema `false`
  unsigned types = 0;      // 0: any type
  // Kept in schema order for error messages only; the types mask decides.
  std::vector<std::string> typeNames;
  std::map<std::string, std::shared_ptr<const Node>> properties;
  std::vector<std::string> required;
  // At most one of this and additional is set, because both come from the same keyword: false sets
  // this one, a schema sets the other, and true sets neither.
  bool noAdditional = false;
  std::shared_ptr<const Node> additional;
  std::shared_ptr<const Node> items;
  std::optional<json> enumValues;
  std::optional<json> constValue;
  std::optional<double> minimum, maximum, exclusiveMinimum, exclusiveMaximum;
  std::optional<size_t> minLength, maxLength, minItems, maxItems;
  std::optional<std::regex> pattern;
  std::string patternText;
  std::vector<std::shared_ptr<const Node>> oneOf, anyOf, allOf;

  std::optional<std::string> check(const json& v) const;

private:
  std::optional<std::string> checkType(const json& v) const;
  std::optional<std::string> checkObject(const json& v) const;
  std::optional<std::string> checkArray(const json& v) const;
  std::optional<std::string> checkString(const std::string& s) const;
  std::optional<std::string> checkNumber(const json& v) const;
  std::optional<std::string> checkCombinators(const json& v) const;
};

namespace {

using NodePtr = std::shared_ptr<const Schema::Node>;

// Raises, so callers may use the value they tested straight after the call. The path is empty at
// the root and is shown as "/".
[[noreturn]] void bad(const std::string& where, const std::string& what) {
  errs::raisef("schema at {}: {}", where.empty() ? "/" : where, what);
}

size_t count(const json& v, const std::string& where, const char* key) {
  // The whole-number test must come first, since get<double> throws on a non-number. A count
  // written as 2.0 is accepted as 2.
  if (!isWholeNumber(v) || v.get<double>() < 0) bad(where, fmt::format("{} must be a non-negative integer", key));
  return static_cast<size_t>(v.get<double>());
}

double number(const json& v, const std::string& where, const char* key) {
  if (!v.is_number()) bad(where, fmt::format("{} must be a number", key));
  return v.get<double>();
}

// Declared ahead because compileList and compileNode call each other.
NodePtr compileNode(const json& s, const std::string& where);

std::vector<NodePtr> compileList(const json& v, const std::string& where, const char* key) {
  if (!v.is_array() || v.empty()) bad(where, fmt::format("{} must be a non-empty array of schemas", key));
  std::vector<NodePtr> out;
  for (size_t i = 0; i < v.size(); ++i) out.push_back(compileNode(v[i], fmt::format("{}/{}/{}", where, key, i)));
  return out;
}

NodePtr compileNode(const json& s, const std::string& where) {
  auto n = std::make_shared<Schema::Node>();
  if (s.is_boolean()) {
    n->rejectAll = !s.get<bool>();
    return n;
  }
  if (!s.is_object()) bad(where, fmt::format("a schema must be an object or a boolean, not {}", jsonTypeName(s)));

  for (const auto& [key, v] : s.items()) {
    if (key == "type") {
      auto add = [&](const json& t) {
        // A type that is not a string takes the end() branch, so get_ref is never called on the
        // wrong kind and the value is reported as an unknown type.
        auto it = t.is_string() ? typeBits.find(t.get_ref<const std::string&>()) : typeBits.end();
        if (it == typeBits.end()) bad(where, fmt::format("unknown type {}", show(t)));
        // For example, ["integer", "null"] gives 4 | 1 = 5.
        n->types |= it->second;
        n->typeNames.push_back(it->first);
      };
      if (v.is_array()) {
        if (v.empty()) bad(where, "type must not be an empty array");
        for (const auto& t : v) add(t);
      } else {
        add(v);
      }
    } else if (key == "properties") {
      if (!v.is_object()) bad(where, "properties must be an object");
      for (const auto& [name, sub] : v.items()) {
        // The path serves only error messages, so the property name is appended as it stands,
        // without escaping.
        n->properties[name] = compileNode(sub, where + "/properties/" + name);
      }
    } else if (key == "required") {
      if (!v.is_array()) bad(where, "required must be an array of strings");
      for (const auto& r : v) {
        if (!r.is_string()) bad(where, "required must be an array of strings");
        n->required.push_back(r.get<std::string>());
      }
    } else if (key == "additionalProperties") {
      if (v.is_boolean() && !v.get<bool>()) {
        n->noAdditional = true;
      } else if (!(v.is_boolean() && v.get<bool>())) {
        // Reached for everything but a boolean; compileNode raises if the value is not an object.
        n->additional = compileNode(v, where + "/additionalProperties");
      }
    } else if (key == "items") {
      if (v.is_array()) bad(where, "items as an array of schemas is not supported");
      n->items = compileNode(v, where + "/items");
    } else if (key == "enum") {
      if (!v.is_array() || v.empty()) bad(where, "enum must be a non-empty array");
      n->enumValues = v;
    } else if (key == "const") {
      n->constValue = v;
    } else if (key == "minimum") {
      n->minimum = number(v, where, "minimum");
    } else if (key == "maximum") {
      n->maximum = number(v, where, "maximum");
    } else if (key == "exclusiveMinimum") {
      n->exclusiveMinimum = number(v, where, "exclusiveMinimum");
    } else if (key == "exclusiveMaximum") {
      n->exclusiveMaximum = number(v, where, "exclusiveMaximum");
    } else if (key == "minLength") {
      n->minLength = count(v, where, "minLength");
    } else if (key == "maxLength") {
      n->maxLength = count(v, where, "maxLength");
    } else if (key == "minItems") {
      n->minItems = count(v, where, "minItems");
    } else if (key == "maxItems") {
      n->maxItems = count(v, where, "maxItems");
    } else if (key == "pattern") {
      if (!v.is_string()) bad(where, "pattern must be a string");
      n->patternText = v.get<std::string>();
      try {
        // Building the regex here makes a bad pattern fail at compile time and lets every later
        // check reuse it.
        n->pattern.emplace(n->patternText, std::regex::ECMAScript);
      } catch (const std::regex_error& e) {
        bad(where, fmt::format("pattern {}: {}", strs::quote(n->patternText), e.what()));
      }
    } else if (key == "oneOf") {
      n->oneOf = compileList(v, where, "oneOf");
    } else if (key == "anyOf") {
      n->anyOf = compileList(v, where, "anyOf");
    } else if (key == "allOf") {
      n->allOf = compileList(v, where, "allOf");
    } else if (annotations.count(key) == 0) {
      // Raising here keeps a schema from appearing to enforce a constraint that no check would
      // apply. A new keyword therefore needs a branch above, or an entry in annotations if it
      // constrains nothing.
      bad(where, fmt::format("unsupported keyword {}", strs::quote(key)));
    }
  }
  return n;
}

}  // namespace

// Type, enum and const come first, then the limits for the value's own kind, then the combinators.
// Limits for other kinds are ignored, so minLength says nothing about a number; null and booleans
// go straight to the combinators.
std::optional<std::string> Schema::Node::check(const json& v) const {
  if (rejectAll) return "no value is allowed here";
  if (auto e = checkType(v)) return e;
  if (enumValues) {
    bool found = false;
    for (const auto& e : *enumValues) {
      // JSON equality compares numbers by value, so an enum holding 1 also accepts 1.0.
      if (e == v) {
        found = true;
        break;
      }
    }
    if (!found) {
      // The replace handler substitutes invalid UTF-8, where the default one would throw while the
      // message is being built.
      return fmt::format("want one of {}, got {}", enumValues->dump(-1, ' ', false, json::error_handler_t::replace),
                         show(v));
    }
  }
  if (constValue && *constValue != v) return fmt::format("want {}, got {}", show(*constValue), show(v));
  if (v.is_object()) {
    if (auto e = checkObject(v)) return e;
  } else if (v.is_array()) {
    if (auto e = checkArray(v)) return e;
  } else if (v.is_string()) {
    if (auto e = checkString(v.get_ref<const std::string&>())) return e;
  } else if (v.is_number()) {
    if (auto e = checkNumber(v)) return e;
  }
  return checkCombinators(v);
}

// Looks up the name from jsonTypeName in typeBits, so the two must spell types alike. A name not
// in the map gets bit 0, which matches no mask.
std::optional<std::string> Schema::Node::checkType(const json& v) const {
  if (types == 0) return std::nullopt;
  std::string got = jsonTypeName(v);
  auto it = typeBits.find(got);
  unsigned bit = it == typeBits.end() ? 0u : static_cast<unsigned>(it->second);
  if (types & bit) return std::nullopt;
  // Every integer is also a number: for type "number" and the value 3, the mask test above gives 8
  // & 4 = 0, and this line accepts it.
  if (bit == tInteger && (types & tNumber)) return std::nullopt;
  std::string want;
  for (size_t i = 0; i < typeNames.size(); ++i) {
    // Three names come out as "null, string or array": a comma before the middle ones and "or"
    // before the last.
    if (i > 0) want += i + 1 == typeNames.size() ? " or " : ", ";
    want += typeNames[i];
  }
  return fmt::format("want {}, got {}", want, got);
}

// Unexpected and missing names are each gathered in full so that one message lists them all, and
// both are reported before any property value is checked. Only this node's own properties count as
// expected; those named inside an allOf branch do not.
std::optional<std::string> Schema::Node::checkObject(const json& v) const {
  std::vector<std::string> extra;
  if (noAdditional) {
    for (const auto& [key, _] : v.items()) {
      if (properties.count(key) == 0) extra.push_back(strs::quote(key));
    }
  }
  if (extra.size() == 1) return "unexpected additional property " + extra[0];
  if (!extra.empty()) return "unexpected additional properties " + strs::join(extra, ", ");

  std::vector<std::string> missing;
  for (const auto& r : required) {
    if (!v.contains(r)) missing.push_back(strs::quote(r));
  }
  if (!missing.empty()) return "missing properties: " + strs::join(missing, ", ");

  for (const auto& [key, val] : v.items()) {
    const Node* sub = nullptr;
    // The additional schema applies only to names that properties does not list. With neither, the
    // value goes unchecked.
    if (auto it = properties.find(key); it != properties.end()) {
      sub = it->second.get();
    } else if (additional) {
      sub = additional.get();
    }
    if (sub) {
      if (auto e = sub->check(val)) return fmt::format("property {}: {}", strs::quote(key), *e);
    }
  }
  return std::nullopt;
}

std::optional<std::string> Schema::Node::checkArray(const json& v) const {
  if (minItems && v.size() < *minItems) {
    return fmt::format("want at least {}, got {}", plural(*minItems, "item", "items"), v.size());
  }
  if (maxItems && v.size() > *maxItems) {
    return fmt::format("want at most {}, got {}", plural(*maxItems, "item", "items"), v.size());
  }
  if (items) {
    for (size_t i = 0; i < v.size(); ++i) {
      // Item numbers start at 0, unlike the choice numbers in checkCombinators, which start at 1.
      if (auto e = items->check(v[i])) return fmt::format("item {}: {}", i, *e);
    }
  }
  return std::nullopt;
}

// Lengths are counted in characters, but the pattern limit below is in bytes.
std::optional<std::string> Schema::Node::checkString(const std::string& s) const {
  if (minLength || maxLength) {
    size_t n = runeCount(s);
    if (minLength && n < *minLength) {
      return fmt::format("want at least {}, got {}", plural(*minLength, "character", "characters"), n);
    }
    if (maxLength && n > *maxLength) {
      return fmt::format("want at most {}, got {}", plural(*maxLength, "character", "characters"), n);
    }
  }
  if (pattern) {
    // A string of exactly 1024 bytes is still matched; one of 1025 fails even if the pattern would
    // have accepted it.
    if (s.size() > maxPatternInput) {
      return fmt::format("a string of {} bytes is too long to match against the pattern {} (limit {})", s.size(),
                         strs::quote(patternText), maxPatternInput);
    }
    // The search is not anchored, so the pattern "b" accepts "abc"; a schema needs ^ and $ to
    // match the whole string.
    if (!std::regex_search(s, *pattern)) {
      return fmt::format("{} does not match the pattern {}", show(json(s)), strs::quote(patternText));
    }
  }
  return std::nullopt;
}

std::optional<std::string> Schema::Node::checkNumber(const json& v) const {
  double d = v.get<double>();
  std::string got = show(v);
  if (minimum && d < *minimum) return fmt::format("want at least {}, got {}", showNumber(*minimum), got);
  if (maximum && d > *maximum) return fmt::format("want at most {}, got {}", showNumber(*maximum), got);
  // The bound itself fails here but passes the inclusive test: 5 satisfies a minimum of 5 and not
  // an exclusiveMinimum of 5.
  if (exclusiveMinimum && d <= *exclusiveMinimum) {
    return fmt::format("want more than {}, got {}", showNumber(*exclusiveMinimum), got);
  }
  if (exclusiveMaximum && d >= *exclusiveMaximum) {
    return fmt::format("want less than {}, got {}", showNumber(*exclusiveMaximum), got);
  }
  return std::nullopt;
}

// allOf passes on the first failing branch's error as it is, while anyOf and oneOf share a helper
// that collects a reason from each failing choice.
std::optional<std::string> Schema::Node::checkCombinators(const json& v) const {
  for (const auto& sub : allOf) {
    if (auto e = sub->check(v)) return e;
  }
  // Tries every choice without stopping at a match, since oneOf has to see a second one. The
  // returned text makes sense only when matched stays empty, so callers test that first.
  auto choices = [&](const std::vector<NodePtr>& list, const char* kw, std::vector<size_t>* matched) {
    std::vector<std::string> reasons;
    for (size_t i = 0; i < list.size(); ++i) {
      if (auto e = list[i]->check(v)) {
        reasons.push_back(fmt::format("choice {}: {}", i + 1, *e));
      } else {
        matched->push_back(i + 1);
      }
    }
    return fmt::format("matches none of the {} choices ({})", kw, strs::join(reasons, "; "));
  };
  if (!anyOf.empty()) {
    std::vector<size_t> matched;
    std::string why = choices(anyOf, "anyOf", &matched);
    if (matched.empty()) return why;
  }
  if (!oneOf.empty()) {
    std::vector<size_t> matched;
    std::string why = choices(oneOf, "oneOf", &matched);
    if (matched.empty()) return why;
    // Only the first two matches are named. For example, 5 against oneOf with types integer and
    // number matches both, and the error cites choices 1 and 2.
    if (matched.size() > 1) {
      return fmt::format("matches oneOf choices {} and {}, want exactly one", matched[0], matched[1]);
    }
  }
  return std::nullopt;
}

Schema Schema::compile(const json& schema) { return Schema(compileNode(schema, "")); }

// A failed check is returned as an error value, whereas a bad schema raises in compile.
errs::Error Schema::validate(const json& value) const {
  if (auto e = root_->check(value)) return errs::New(*e);
  return {};
}

std::string jsonTypeName(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer";
    case json::value_t::number_float:
      // A whole float is named integer, so 2.0 passes a schema that asks for an integer and error
      // messages agree with that.
      return isWholeNumber(v) ? "integer" : "number";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    default:
      // Covers the library's binary and discarded values, which have no JSON Schema type and so
      // fail any type constraint.
      return "unknown";
  }
}

}  // namespace mcp
