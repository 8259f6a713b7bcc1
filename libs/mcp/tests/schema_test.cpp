#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp/schema.h"

using nlohmann::json;

namespace {

std::string check(const json& schema, const json& value) {
  return mcp::Schema::compile(schema).validate(value).message();
}

}  // namespace

TEST(Schema, Placeholder) { EXPECT_EQ(check({{"type", "string"}}, 1), "want string, got integer"); }
