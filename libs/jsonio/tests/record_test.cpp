#include "jsonio/record.h"
#include "jsonio/schema.h"

#include <gtest/gtest.h>

namespace {

struct Stats {
  int64_t flows = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<Stats>;
    return std::make_tuple(F::req("flows", &Stats::flows));
  }
};

const std::vector<std::string> kProtos = {"http", "tcp", "udp"};

struct Item {
  std::string name;
  std::string proto;
  int64_t port = 0;
  bool isPublic = false;
  std::vector<std::string> tags;
  std::optional<Stats> stats;
  std::optional<std::string> pin;
  jsonio::Raw extra;
  std::map<std::string, int64_t> used;
  static auto jsonFields() {
    using F = jsonio::Fields<Item>;
    return std::make_tuple(F::req("name", &Item::name, "the name"),
                           F::req("proto", &Item::proto, "the protocol").withEnum(kProtos),
                           F::omit("port", &Item::port), F::omit("public", &Item::isPublic),
                           F::req("tags", &Item::tags), F::omit("stats", &Item::stats),
                           F::omit("pin", &Item::pin), F::omit("extra", &Item::extra),
                           F::omit("used", &Item::used));
  }
};

TEST(Record, EncodesInRecordOrderWithOmissionRules) {
  Item it;
  it.name = "web<1>";
  it.proto = "http";
  EXPECT_EQ(jsonio::encode(it), R"({"name":"web\u003c1\u003e","proto":"http","tags":[]})");
  it.port = 80;
  it.isPublic = true;
  it.stats = Stats{3};
  it.pin = "";  // present but empty is kept
  it.extra.text = R"({"z":1})";
  it.used = {{"b", 2}, {"a", 1}};
  EXPECT_EQ(jsonio::encode(it),
            R"({"name":"web\u003c1\u003e","proto":"http","port":80,"public":true,"tags":[],"stats":{"flows":3},)"
            R"("pin":"","extra":{"z":1},"used":{"a":1,"b":2}})");
}

TEST(Record, DecodesNullsUnknownKeysAndFoldedCase) {
  Item it;
  jsonio::decode(R"({"NAME":"a","proto":null,"tags":null,"unknown":{"deep":[1,{}]},"stats":{"flows":9},"pin":"1.2.3"} trailing)", it);
  EXPECT_EQ(it.name, "a");
  EXPECT_EQ(it.proto, "");
  EXPECT_TRUE(it.tags.empty());
  ASSERT_TRUE(it.stats);
  EXPECT_EQ(it.stats->flows, 9);
  EXPECT_EQ(it.pin, std::optional<std::string>("1.2.3"));
  Item absent;
  jsonio::decode(R"({"stats":null})", absent);
  EXPECT_FALSE(absent.stats);
  EXPECT_FALSE(absent.pin);
}

TEST(Record, KeysInAnyOrderAndRepeatedTakeTheLastValue) {
  Item it;
  jsonio::decode(R"({"tags":["x"],"port":1,"name":"a","Name":"b","proto":"tcp","PROTO":"udp","port":2})", it);
  EXPECT_EQ(it.name, "b");
  EXPECT_EQ(it.proto, "udp");
  EXPECT_EQ(it.port, 2);
  EXPECT_EQ(it.tags, std::vector<std::string>{"x"});
}

TEST(Record, DecodeErrorsNameTheField) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "EOF"},
      {R"({"port":"80"})", "json: cannot unmarshal string into field port of type int"},
      {R"({"port":1.5})", "json: cannot unmarshal number 1.5 into field port of type int"},
      {R"({"stats":{"flows":true}})", "json: cannot unmarshal bool into field stats.flows of type int"},
      {R"([])", "json: cannot unmarshal array into value of type object"},
      {R"({"name":)", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    Item it;
    errs::Error e = errs::capture([&] { jsonio::decode(c.in, it); });
    EXPECT_EQ(e.message(), c.want) << c.in;
  }
  Item it;
  EXPECT_THROW(jsonio::unmarshal(R"({} x)", it), errs::Failure);
}

TEST(Record, RoundTripsThroughIndentedText) {
  Item it;
  it.name = "n";
  it.proto = "udp";
  it.tags = {"a", "b"};
  it.stats = Stats{1};
  Item back;
  jsonio::unmarshal(jsonio::encodeIndent(it), back);
  EXPECT_EQ(jsonio::encode(back), jsonio::encode(it));
}

TEST(Schema, RequiredDescriptionsEnumsAndClosedInputs) {
  nlohmann::json s = jsonio::inputSchema<Item>();
  EXPECT_EQ(s["type"], "object");
  EXPECT_EQ(s["additionalProperties"], false);
  EXPECT_EQ(s["required"], nlohmann::json({"name", "proto", "tags"}));
  EXPECT_EQ(s["properties"]["name"]["description"], "the name");
  EXPECT_EQ(s["properties"]["proto"]["enum"], nlohmann::json(kProtos));
  EXPECT_EQ(s["properties"]["tags"]["type"], "array");
  EXPECT_EQ(s["properties"]["stats"]["properties"]["flows"]["type"], "integer");
  EXPECT_EQ(s["properties"]["used"]["additionalProperties"]["type"], "integer");
  EXPECT_FALSE(jsonio::outputSchema<Item>().contains("additionalProperties"));
}

}  // namespace
