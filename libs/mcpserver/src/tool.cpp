/*
 * Carries one tool call from raw JSON arguments to a handler's result, and holds the guards
 * handlers apply to their own arguments. frame opens the session first, then works on a copy of
 * the arguments: wholeNumbers walks it side by side with the input schema, decode reads it, and
 * body runs last with a call built from the session. A failed open or decode ends the call with an
 * error that carries the tool's name, so body sees only decoded input. protocolTool and describe
 * turn the same toolSpec into what an agent reads about the tool.
 */
#include "tool.h"

#include <fmt/core.h>

#include <cmath>
#include <limits>

#include "strs/strs.h"

namespace mcpserver {

std::string requireHost(const call& c, std::string_view daemon, std::string_view example) {
  return requireHostFix(
      c, daemon,
      fmt::format("a host is \"username/daemon\", for example '{}'. Call host_list and copy a \"daemon\" value", example));
}

std::string requireHostFix(const call& c, std::string_view daemon, std::string_view fix) {
  // Only the presence of a slash is tested: " alice/vm1 " comes back as "alice/vm1", while "vm1"
  // is refused. Whether such a host exists is not asked here.
  std::string name(strs::trim(daemon));
  if (name.find('/') == std::string::npos) {
    c.fail(fmt::format("daemon {} is not a fully qualified host name.", strs::quote(name)), fix);
  }
  return name;
}

std::string requireTarget(const call& c, std::string_view target) { return requireAppTarget(c.tool, target); }

void confirmGate(const call& c, bool confirm, std::string_view detail, std::string_view fix) {
  if (!confirm) c.fail(detail, fix);
}

std::string describe(const toolSpec& spec) {
  if (!spec.scope) return spec.text;
  return fmt::format("{} Requires an API token with the {} scope.", spec.text, spec.scope);
}

namespace detail {

namespace {

using nlohmann::json;

// A schema's type may be one string or a list such as ["integer", "null"], and both forms are
// searched. A schema without a type gives false, so its numbers stay as they were sent.
bool allowsType(const json& schema, std::string_view type) {
  auto t = schema.find("type");
  if (t == schema.end()) return false;
  if (t->is_string()) return t->get_ref<const std::string&>() == type;
  if (t->is_array()) {
    for (const json& e : *t) {
      if (e.is_string() && e.get_ref<const std::string&>() == type) return true;
    }
  }
  return false;
}

// JSON Schema counts 600.0 as an integer, and agents send it: every number
// the schema wants whole becomes an integer here, before the record decoder
// (which reads integers only) sees it. A fraction, or a value no integer
// holds, is refused as this tool's argument error.
void wholeNumbers(std::string_view tool, const json& schema, json& v, const std::string& where) {
  if (!schema.is_object()) return;
  if (v.is_number() && allowsType(schema, "integer")) {
    // Unsigned fields say so with a minimum of 0.
    auto min = schema.find("minimum");
    // A minimum of 1 counts as well as 0. With no minimum, or a negative one, the int64 bounds
    // apply instead.
    bool unsignedField = min != schema.end() && min->is_number() && min->get<double>() >= 0;
    auto outOfRange = [&] {
      failArg(tool, fmt::format("{} is out of range: {}.", where, v.dump()),
              fmt::format("pass {} as an integer that fits in 64 bits", where));
    };
    if (v.is_number_float()) {
      double d = v.get<double>();
      // 2^63 and 2^64: the first doubles past every int64 and uint64.
      constexpr double signedLimit = 9223372036854775808.0, unsignedLimit = 18446744073709551616.0;
      // 600.5 truncates to 600 and is refused, while 600.0 equals its truncation and goes on to
      // the range test.
      if (std::trunc(d) != d) {
        failArg(tool, fmt::format("{} must be a whole number, got {}.", where, v.dump()),
                fmt::format("pass {} as an integer, without a fraction", where));
      }
      // The range has to be tested before the cast, because converting a double the integer type
      // cannot hold is undefined behaviour. The upper bounds are strict since 2^63 and 2^64
      // themselves do not fit, but -2^63 does. A -1.0 for an unsigned field ends in outOfRange.
      if (unsignedField && d >= 0 && d < unsignedLimit) {
        v = static_cast<uint64_t>(d);
      } else if (!unsignedField && d >= -signedLimit && d < signedLimit) {
        v = static_cast<int64_t>(d);
      } else {
        outOfRange();
      }
    } else if (v.is_number_unsigned() && !unsignedField &&
               v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      outOfRange();
    }
    return;
  }
  if (v.is_object()) {
    auto props = schema.find("properties");
    if (props == schema.end() || !props->is_object()) return;
    for (auto& [key, val] : v.items()) {
      // The path grows with the depth so that an error can name the exact field: "a" at the top,
      // "a.b" below it. Keys the schema does not list are left untouched.
      if (auto p = props->find(key); p != props->end()) wholeNumbers(tool, *p, val, where.empty() ? key : where + "." + key);
    }
  } else if (v.is_array()) {
    auto items = schema.find("items");
    if (items == schema.end()) return;
    for (size_t i = 0; i < v.size(); ++i) wholeNumbers(tool, *items, v[i], fmt::format("{}[{}]", where, i));
  }
}

}  // namespace

nlohmann::json frame(const std::weak_ptr<deps>& d, const toolSpec& spec, const nlohmann::json& inputSchema,
                     const ctx::Context& c, const nlohmann::json& raw,
                     const std::function<void(const nlohmann::json&)>& decode,
                     const std::function<nlohmann::json(const call&)>& body) {
  // dp keeps deps alive until the call returns, even if the server lets go of its own pointer
  // meanwhile.
  std::shared_ptr<deps> dp = d.lock();
  if (!dp) errs::raise("the server is shutting down");
  CallRequest req{spec.name, raw};
  // The session can only be built inside the capture, so it starts empty. The failTool below must
  // not return, since *s is read afterwards.
  std::optional<session> s;
  errs::Error err = errs::capture([&] { s.emplace(dp->open(c, req)); });
  if (err) failTool(spec.name, err);
  nlohmann::json args = raw;
  // raw is const and the numbers are rewritten in place, hence the copy. This must come before
  // decode.
  wholeNumbers(spec.name, inputSchema, args, "");
  errs::Error bad = errs::capture([&] { decode(args); });
  if (bad) failArg(spec.name, bad.message(), "re-read this tool's argument documentation");
  // The call refers to c and *s rather than owning them, so a handler must not keep it after
  // returning.
  return body(call{c, *s, dp->now(), spec.name});
}

mcp::Tool protocolTool(const toolSpec& spec, nlohmann::json inputSchema, nlohmann::json outputSchema) {
  mcp::Tool t;
  t.name = spec.name;
  t.title = spec.title;
  t.description = describe(spec);
  t.inputSchema = std::move(inputSchema);
  t.outputSchema = std::move(outputSchema);
  mcp::ToolAnnotations a;
  a.title = spec.title;
  // A hint missing from the spec leaves its annotation unset instead of writing false.
  if (has(spec.hints, hint::readOnly)) a.readOnlyHint = true;
  if (has(spec.hints, hint::destructive)) a.destructiveHint = true;
  if (has(spec.hints, hint::idempotent)) a.idempotentHint = true;
  if (has(spec.hints, hint::openWorld)) a.openWorldHint = true;
  t.annotations = a;
  return t;
}

}  // namespace detail

}  // namespace mcpserver
