/*
 * Pins down the JSON Schema checker through its two steps: compile turns a schema into a checker
 * or throws, and validate returns an error that is empty when the value conforms. Three tests are
 * tables of schema text, value text and expected message, run by runCases, which compares the
 * whole message, so a change of wording breaks them. The last tests cover limits on long input and
 * the schemas that compile must refuse.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp/schema.h"

using nlohmann::json;
using testing::HasSubstr;

namespace {

struct Case {
  const char* schema;
  const char* value;
  const char* want;  // "" when the value conforms
};

// Compiles the schema afresh for each row, so rows do not affect one another. A schema that fails
// to compile throws out of the helper and ends the whole test, not just its row.
void runCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto schema = mcp::Schema::compile(json::parse(c.schema));
    EXPECT_EQ(schema.validate(json::parse(c.value)).message(), c.want) << c.schema << " <- " << c.value;
  }
}

// The shape of a generated tool input: closed object, required keys, one
// optional key with an enumeration.
const char* toolInput = R"({"type":"object","additionalProperties":false,
  "properties":{
    "name":{"type":"string","description":"the host"},
    "confirm":{"type":"boolean"},
    "kind":{"type":"string","enum":["all","apps"]},
    "port":{"type":"integer","minimum":1,"maximum":65535},
    "tags":{"type":["array","null"],"items":{"type":"string","minLength":1}}},
  "required":["name","confirm"]})";

// A whole number written as 80.0 counts as an integer while 80.5 does not. Items are numbered from
// 0, so the empty string in ["x",""] is item 1. Missing keys are named in the order of the
// required list, name before confirm, not alphabetically.
TEST(Schema, ToolInputs) {
  runCases({
      {toolInput, R"({"name":"vm1","confirm":true})", ""},
      {toolInput, R"({"name":"vm1","confirm":false,"kind":"apps","port":8080,"tags":null})", ""},
      {toolInput, R"({"name":"vm1","confirm":"yes"})", R"(property "confirm": want boolean, got string)"},
      {toolInput, R"({"name":"vm1","confirm":true,"x":1})", R"(unexpected additional property "x")"},
      {toolInput, R"({"name":"vm1","confirm":true,"x":1,"y":2})", R"(unexpected additional properties "x", "y")"},
      {toolInput, R"({"confirm":true})", R"(missing properties: "name")"},
      {toolInput, R"({})", R"(missing properties: "name", "confirm")"},
      {toolInput, R"({"name":"a","confirm":true,"kind":""})", R"(property "kind": want one of ["all","apps"], got "")"},
      {toolInput, R"({"name":"a","confirm":true,"port":0})", R"(property "port": want at least 1, got 0)"},
      {toolInput, R"({"name":"a","confirm":true,"port":70000})", R"(property "port": want at most 65535, got 70000)"},
      {toolInput, R"({"name":"a","confirm":true,"port":80.5})", R"(property "port": want integer, got number)"},
      {toolInput, R"({"name":"a","confirm":true,"port":80.0})", ""},
      {toolInput, R"({"name":"a","confirm":true,"tags":["x",""]})",
       R"(property "tags": item 1: want at least 1 character, got 0)"},
      {toolInput, R"({"name":"a","confirm":true,"tags":"x"})", R"(property "tags": want array or null, got string)"},
      {toolInput, R"([])", "want object, got array"},
  });
}

// 18446744073709551615 is the largest unsigned 64-bit value, beyond a signed one, and must still
// be an integer. Enumerations compare numbers by value, so 1.0 matches the 1 in the list.
TEST(Schema, Scalars) {
  runCases({
      {R"({"type":"integer"})", "-3", ""},
      {R"({"type":"integer"})", "18446744073709551615", ""},
      {R"({"type":"integer"})", "2.0", ""},
      {R"({"type":"integer"})", "2.5", "want integer, got number"},
      {R"({"type":"number"})", "3", ""},
      {R"({"type":"number"})", "\"3\"", "want number, got string"},
      {R"({"type":"null"})", "null", ""},
      {R"({"type":["string","integer","null"]})", "true", "want string, integer or null, got boolean"},
      {R"({"type":"number","exclusiveMinimum":0})", "0", "want more than 0, got 0"},
      {R"({"type":"number","exclusiveMaximum":1.5})", "1.5", "want less than 1.5, got 1.5"},
      {R"({"type":"number","minimum":0.25})", "0.125", "want at least 0.25, got 0.125"},
      {R"({"const":"v1"})", "\"v2\"", R"(want "v1", got "v2")"},
      {R"({"enum":[1,"a",null]})", "1.0", ""},
      {R"({"enum":[1,"a",null]})", "{}", R"(want one of [1,"a",null], got object)"},
      // Lengths count characters, not bytes.
      {R"({"type":"string","maxLength":2})", "\"\u00e9\u00e9\"", ""},
      {R"({"type":"string","maxLength":2})", "\"abc\"", "want at most 2 characters, got 3"},
      {R"({"type":"string","pattern":"^[a-z]+$"})", "\"abc\"", ""},
      {R"({"type":"string","pattern":"[0-9]"})", "\"a1b\"", ""},
      {R"({"type":"string","pattern":"^[a-z]+$"})", "\"ab-c\"", R"("ab-c" does not match the pattern "^[a-z]+$")"},
      {R"({"type":"array","minItems":1,"maxItems":2})", "[]", "want at least 1 item, got 0"},
      {R"({"type":"array","maxItems":2})", "[1,2,3]", "want at most 2 items, got 3"},
      {"true", "[1]", ""},
      {"false", "1", "no value is allowed here"},
  });
}

TEST(Schema, NestingAndCombinators) {
  // Under cfg, ports has its own schema and other keys fall to additionalProperties, so they must
  // be strings. The outer object sets no such rule, so the undeclared key free passes with an
  // array in it.
  const char* nested = R"({"type":"object","properties":{"cfg":{"type":"object",
    "properties":{"ports":{"type":"array","items":{"type":"integer"}}},
    "additionalProperties":{"type":"string"}}}})";
  // Choices are numbered from 1 in messages, unlike array items, which start at 0. Here -5 fails
  // choice 1 on its type and choice 2 on the minimum.
  const char* oneOf = R"({"oneOf":[{"type":"string"},{"type":"integer","minimum":0}]})";
  // An integer is also a number, so 5 matches both choices and breaks oneOf, while 5.5 matches
  // just the first.
  const char* overlap = R"({"oneOf":[{"type":"number"},{"type":"integer"}]})";
  const char* anyOf = R"({"anyOf":[{"type":"string"},{"type":"null"}]})";
  runCases({
      {nested, R"({"cfg":{"ports":[1,"2"]}})", R"(property "cfg": property "ports": item 1: want integer, got string)"},
      {nested, R"({"cfg":{"label":"x","other":3}})", R"(property "cfg": property "other": want string, got integer)"},
      {nested, R"({"free":[{"anything":1}]})", ""},
      {oneOf, "\"a\"", ""},
      {oneOf, "5", ""},
      {oneOf, "-5",
       "matches none of the oneOf choices (choice 1: want string, got integer; choice 2: want at least 0, got -5)"},
      {overlap, "5", "matches oneOf choices 1 and 2, want exactly one"},
      {overlap, "5.5", ""},
      {anyOf, "null", ""},
      {anyOf, "1", "matches none of the anyOf choices (choice 1: want string, got integer; choice 2: want null, got integer)"},
      {R"({"allOf":[{"type":"integer"},{"maximum":3}]})", "4", "want at most 3, got 4"},
  });
}

TEST(Schema, LongValuesAreCutInMessagesAndRegexInputIsBounded) {
  auto pattern = mcp::Schema::compile(json::parse(R"({"type":"string","pattern":"^(a|b)*$"})"));
  // A string this long would overflow the stack of the regex engine.
  auto err = pattern.validate(std::string(200000, 'a'));
  // The value does fit the pattern, so the error can come just from the length limit. The 1000
  // characters below must still be matched normally.
  EXPECT_THAT(err.message(), HasSubstr("too long to match against the pattern"));
  EXPECT_FALSE(pattern.validate(std::string(1000, 'a')));

  auto e = mcp::Schema::compile(json::parse(R"({"enum":["x"]})")).validate(std::string(500, 'z'));
  // A message that quoted all 500 characters could not stay below 150 bytes, so this shows that
  // the value is cut.
  EXPECT_LT(e.message().size(), 150u);
}

TEST(Schema, CompileRefusesWhatItCannotCheck) {
  // why is a fragment of the expected message, since the comparison is by substring.
  struct Bad {
    const char* schema;
    const char* why;
  } cases[] = {
      {R"({"type":"object","properties":{"a":{"$ref":"#/defs/a"}}})", R"(schema at /properties/a: unsupported keyword "$ref")"},
      {R"({"type":"strng"})", R"(unknown type "strng")"},
      {R"({"type":[]})", "empty array"},
      {R"({"pattern":"(["})", "pattern"},
      {R"({"minLength":-1})", "non-negative integer"},
      {R"({"maximum":"10"})", "maximum must be a number"},
      {R"({"enum":[]})", "enum must be a non-empty array"},
      {R"({"required":"a"})", "required must be an array"},
      {R"({"oneOf":{}})", "oneOf must be a non-empty array"},
      {R"({"items":[{"type":"string"}]})", "items as an array"},
      {"3", "a schema must be an object or a boolean"},
  };
  for (const auto& c : cases) {
    try {
      mcp::Schema::compile(json::parse(c.schema));
      // Reached when compile accepts a schema it has to refuse; without this line such a case
      // would pass silently.
      ADD_FAILURE() << "compiled " << c.schema;
    } catch (const errs::Failure& f) {
      EXPECT_THAT(f.error().message(), HasSubstr(c.why)) << c.schema;
    }
  }
  // Annotations are accepted and change nothing.
  auto s = mcp::Schema::compile(json::parse(
      R"({"$schema":"https://json-schema.org/draft/2020-12/schema","title":"t","description":"d","default":1,
          "examples":[1],"format":"uri","type":"integer"})"));
  // 2 differs from both the default and the example, and format names a form of string, so the
  // value passes on its type alone.
  EXPECT_FALSE(s.validate(2));
}

}  // namespace
