/*
 * Tests how C++ records are turned into JSON and back through their jsonFields tables, and the
 * schemas made from the same tables. Item mixes required and omittable fields of many kinds, Stats
 * gives it a nested record, and Node holds a list of its own type. Many checks compare encoded
 * text, so they depend on the field order and omission rules that the first encoding test pins
 * down.
 */
#include "jsonio/record.h"
#include "jsonio/schema.h"
#include "testkit/pieces.h"

#include <gtest/gtest.h>


namespace {

struct Stats {
  int64_t flows = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<Stats>;
    return std::make_tuple(F::req("flows", &Stats::flows));
  }
};

// The schema test compares its enum with this list, order included.
const std::vector<std::string> kProtos = {"http", "tcp", "udp"};

// The order of the tuple in jsonFields is the order of the encoded keys. req fields are written
// even when empty, while omit fields disappear at their empty value.
struct Item {
  std::string name;
  std::string proto;
  int64_t port = 0;
  bool isPublic = false;
  std::vector<std::string> tags;
  std::optional<Stats> stats;
  // Unset and empty are different states here: unset is left out, and an empty string is written
  // as "".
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
  // Only the three required fields appear, with the empty list as [] and not null.
  EXPECT_EQ(jsonio::encode(it), R"({"name":"web\u003c1\u003e","proto":"http","tags":[]})");
  it.port = 80;
  it.isPublic = true;
  it.stats = Stats{3};
  it.pin = "";  // present but empty is kept
  it.extra.text = R"({"z":1})";
  // std::map sorts its keys, so "a" is expected first although "b" is given first.
  it.used = {{"b", 2}, {"a", 1}};
  EXPECT_EQ(jsonio::encode(it),
            R"({"name":"web\u003c1\u003e","proto":"http","port":80,"public":true,"tags":[],"stats":{"flows":3},)"
            R"("pin":"","extra":{"z":1},"used":{"a":1,"b":2}})");
}

TEST(Record, DecodesNullsUnknownKeysAndFoldedCase) {
  Item it;
  // decode stops after the first value, so the word behind the object does no harm; unmarshal
  // refuses such a tail.
  jsonio::decode(R"({"NAME":"a","proto":null,"tags":null,"unknown":{"deep":[1,{}]},"stats":{"flows":9},"pin":"1.2.3"} trailing)", it);
  EXPECT_EQ(it.name, "a");
  // A null leaves an ordinary field at its empty value and raises nothing.
  EXPECT_EQ(it.proto, "");
  EXPECT_TRUE(it.tags.empty());
  ASSERT_TRUE(it.stats);
  EXPECT_EQ(it.stats->flows, 9);
  EXPECT_EQ(it.pin, std::optional<std::string>("1.2.3"));
  Item absent;
  // An explicit null and a missing key both leave an optional unset.
  jsonio::decode(R"({"stats":null})", absent);
  EXPECT_FALSE(absent.stats);
  EXPECT_FALSE(absent.pin);
}

TEST(Record, KeysInAnyOrderAndRepeatedTakeTheLastValue) {
  Item it;
  // "Name" and "PROTO" match the same fields as their lower-case forms, so they count as repeats,
  // and the later value wins.
  jsonio::decode(R"({"tags":["x"],"port":1,"name":"a","Name":"b","proto":"tcp","PROTO":"udp","port":2})", it);
  EXPECT_EQ(it.name, "b");
  EXPECT_EQ(it.proto, "udp");
  EXPECT_EQ(it.port, 2);
  EXPECT_EQ(it.tags, std::vector<std::string>{"x"});
}

// Nested failures give the whole path, as in stats.flows. With no field entered yet, as for [],
// the message says "value" instead. Empty input is a plain EOF, unlike text that breaks off
// halfway.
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
    // A fresh record for each case keeps fields set before a failure out of the next one.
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
  // The two records are compared by their compact encodings, so the indentation of the text in
  // between must leave no trace.
  EXPECT_EQ(jsonio::encode(back), jsonio::encode(it));
}

TEST(Schema, RequiredDescriptionsEnumsAndClosedInputs) {
  // s is not const, so looking up a missing key yields null and fails the comparison instead of
  // being undefined.
  nlohmann::json s = jsonio::inputSchema<Item>();
  EXPECT_EQ(s["type"], "object");
  EXPECT_EQ(s["additionalProperties"], false);
  // The list holds just the req fields, in table order.
  EXPECT_EQ(s["required"], nlohmann::json({"name", "proto", "tags"}));
  EXPECT_EQ(s["properties"]["name"]["description"], "the name");
  EXPECT_EQ(s["properties"]["proto"]["enum"], nlohmann::json(kProtos));
  EXPECT_EQ(s["properties"]["tags"]["type"], "array");
  EXPECT_EQ(s["properties"]["stats"]["properties"]["flows"]["type"], "integer");
  // A map has no fixed property names, so its value type is described under additionalProperties.
  EXPECT_EQ(s["properties"]["used"]["additionalProperties"]["type"], "integer");
  // Only input schemas are closed to unknown keys.
  EXPECT_FALSE(jsonio::outputSchema<Item>().contains("additionalProperties"));
}


// std::vector may be declared with the still incomplete Node as its element, which is what lets
// the type contain itself.
struct Node {
  std::string name;
  std::vector<Node> children;
  static auto jsonFields() {
    using F = jsonio::Fields<Node>;
    return std::make_tuple(F::req("name", &Node::name), F::omit("children", &Node::children));
  }
};

TEST(Record, ListsDecodeTheSameWholeAndInPieces) {
  // Keys escaped, spaced from their colon, cut anywhere between pieces.
  const std::string text =
      R"([{"name":"a" , "Tags" :["x","y"],"stats":{"flows":1}}, {"name":"b\u00e9","port":5,"stats":null},)"
      R"( {"\u006eame" : "c","used":{"k":1}}, {"public":true,"pin":"p"}])";
  std::vector<Item> whole;
  jsonio::unmarshal(text, whole);
  ASSERT_EQ(whole.size(), 4u);
  EXPECT_EQ(whole[2].name, "c");
  EXPECT_EQ(whole[0].tags, (std::vector<std::string>{"x", "y"}));
  // The whole-text result is the reference for every piece size below.
  const std::string want = jsonio::encode(whole);
  for (size_t n : {1, 2, 3, 5, 7, 64}) {
    testkit::Pieces src(text, n);
    jsonio::Reader r(src);
    std::vector<Item> got;
    jsonio::readValue(r, got);
    EXPECT_EQ(jsonio::encode(got), want) << "pieces of " << n;
  }
}

TEST(Record, ListsLeaveNothingOfAnEarlierDecode) {
  // Records are decoded into reused ones: a field an earlier list (or a
  // failed one) set must not show up where the next list leaves it out.
  std::vector<Item> first;
  jsonio::unmarshal(R"([{"name":"a","port":1,"tags":["t"],"stats":{"flows":2},"pin":"x"},{"name":"b"}])", first);
  std::vector<Item> failed;
  // "public" is set before "port" fails, so a half-filled record is left behind by the failure.
  EXPECT_THROW(jsonio::unmarshal(R"([{"name":"x","public":true,"port":"bad"}])", failed), errs::Failure);
  std::vector<Item> next;
  // These records leave out nearly everything, so a port, pin, public or stats value kept from
  // before would show in the encoding.
  jsonio::unmarshal(R"([{"proto":"udp"},{},{"used":{}}])", next);
  ASSERT_EQ(next.size(), 3u);
  EXPECT_EQ(jsonio::encode(next), R"([{"name":"","proto":"udp","tags":[]},{"name":"","proto":"","tags":[]},)"
                                  R"({"name":"","proto":"","tags":[]}])");
  // The first list must keep its own contents after the later decodes.
  EXPECT_EQ(first[0].pin, std::optional<std::string>("x"));
  EXPECT_EQ(first[1].name, "b");
}

// The list holding "g" is decoded while the lists around "c1" and "r", of the same type, are still
// being filled, so inner decoding must not disturb the outer records.
TEST(Record, ListsOfRecordsHoldingListsOfTheirOwnKind) {
  const std::string text =
      R"([{"name":"r","children":[{"name":"c1","children":[{"name":"g"}]},{"name":"c2"}]},{"name":"s"}])";
  std::vector<Node> nodes;
  jsonio::unmarshal(text, nodes);
  // Childless nodes leave out "children", which is why the text can come back exactly.
  EXPECT_EQ(jsonio::encode(nodes), text);
}

}  // namespace

namespace {

TEST(Record, KeysCompareByEveryByte) {
  // Keys are compared a word at a time: a difference anywhere, in keys of
  // every length around the word sizes, must tell them apart.
  for (size_t n = 0; n <= 40; ++n) {
    std::string a(n, 'k');
    for (size_t i = 0; i < n; ++i) a[i] = static_cast<char>('a' + i % 26);
    // The copy has its own buffer, so the bytes and not the addresses have to match.
    EXPECT_TRUE(jsonio::detail::sameKey(a, std::string(a))) << n;
    EXPECT_FALSE(jsonio::detail::sameKey(a, a + "x")) << n;
    for (size_t i = 0; i < n; ++i) {
      std::string b = a;
      // Flipping this bit changes only the letter's case, 'a' (0x61) to 'A' (0x41), so sameKey has
      // to be exact and must not fold case.
      b[i] ^= 0x20;
      EXPECT_FALSE(jsonio::detail::sameKey(a, b)) << n << " at " << i;
    }
  }
}

}  // namespace
