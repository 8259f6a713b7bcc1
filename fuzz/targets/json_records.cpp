// Console answers decoded straight into the account records by the pull
// reader, the error envelope of a refusal, and the version the Console
// reports. A body that decodes must encode to a text that decodes back to
// the same encoding: the records never gain or lose what they carried.
#include "apiclient/errors.h"
#include "apiclient/fleet.h"
#include "apiclient/inventory.h"
#include "apiclient/publishing.h"
#include "apiclient/topology.h"
#include "apiclient/version.h"
#include "fuzz.h"
#include "jsonio/record.h"
#include "testkit/pieces.h"

namespace {

template <class T>
void roundTrip(std::string_view body) {
  // The body arriving in pieces decodes to the same record, or fails with
  // the same message, as the whole text: keys and strings read in place
  // from the window must survive every refill.
  T whole{}, pieced{};
  errs::Error wholeErr = errs::capture([&] { jsonio::unmarshal(body, whole); });
  testkit::Pieces src(body, 1 + body.size() % 7);
  errs::Error piecedErr = errs::capture([&] {
    jsonio::Reader r(src);
    jsonio::readValue(r, pieced);
    if (!r.atEnd()) r.failChar("after top-level value");
  });
  HV_FUZZ_CHECK(wholeErr.message() == piecedErr.message(), wholeErr.message() + "\n  " + piecedErr.message());
  if (!wholeErr) HV_FUZZ_CHECK(jsonio::encode(whole) == jsonio::encode(pieced), jsonio::encode(pieced));

  T v{};
  if (!fuzz::accepts([&] { jsonio::unmarshal(body, v); })) return;
  std::string once = jsonio::encode(v);
  T again{};
  bool ok = fuzz::accepts([&] { jsonio::unmarshal(once, again); });
  HV_FUZZ_CHECK(ok, once);
  std::string twice = jsonio::encode(again);
  HV_FUZZ_CHECK(once == twice, once + "\n  " + twice);
  HV_FUZZ_CHECK(jsonio::encodeIndent(again).size() >= twice.size());
}

// Reads whatever value is there with the generic reader calls, noting
// what it saw.
std::string walkWith(jsonio::Reader& r) {
  std::string seen;
  errs::Error e = errs::capture([&] {
    int depth = 0;
    auto one = [&](auto&& self) -> void {
      if (++depth > 64) {
        r.skipValue();
        seen += "skip;";
        --depth;
        return;
      }
      switch (r.peek()) {
        case jsonio::Kind::Object: {
          r.beginObject();
          std::string key;
          while (r.nextKey(key)) {
            seen += "key " + key + ";";
            self(self);
          }
          break;
        }
        case jsonio::Kind::Array:
          r.beginArray();
          while (r.nextElement()) self(self);
          break;
        case jsonio::Kind::String: seen += "str " + r.readString() + ";"; break;
        case jsonio::Kind::Number: seen += "num " + std::string(r.readNumber()) + ";"; break;
        case jsonio::Kind::Bool: seen += r.readBool() ? "true;" : "false;"; break;
        case jsonio::Kind::Null: r.readNull(); break;
      }
      --depth;
    };
    one(one);
    seen += r.atEnd() ? "end" : "more";
  });
  return seen + "|" + e.message();
}

void walk(std::string_view body) {
  jsonio::Reader r(body);
  const std::string whole = walkWith(r);
  // The same, with the body arriving in pieces.
  testkit::Pieces src(body, 1 + body.size() % 5);
  jsonio::Reader pr(src);
  const std::string pieced = walkWith(pr);
  HV_FUZZ_CHECK(whole == pieced, whole + "\n  " + pieced);
  jsonio::Reader raw(body);
  std::string_view text;
  if (fuzz::accepts([&] { text = raw.rawValue(); })) {
    // The raw text of a value is a value of its own.
    jsonio::Reader back(text);
    HV_FUZZ_CHECK(fuzz::accepts([&] { back.skipValue(); }) && back.atEnd(), text);
  }
}

}  // namespace

HV_FUZZ_TARGET(json_records) {
  fuzz::Input in(data, size);
  uint8_t which = in.byte();
  std::string_view body = in.rest();
  using namespace apiclient;
  switch (which % 20) {
    case 0: roundTrip<Topology>(body); break;
    case 1: roundTrip<Daemon>(body); break;
    case 2: roundTrip<App>(body); break;
    case 3: roundTrip<Info>(body); break;
    case 4: roundTrip<Limits>(body); break;
    case 5: roundTrip<std::vector<UserInfo>>(body); break;
    case 6: roundTrip<std::vector<Usage>>(body); break;
    case 7: roundTrip<AuditLog>(body); break;
    case 8: roundTrip<std::vector<Report>>(body); break;
    case 9: roundTrip<std::vector<Takedown>>(body); break;
    case 10: roundTrip<std::vector<Grant>>(body); break;
    case 11: roundTrip<std::vector<AppViewer>>(body); break;
    case 12: roundTrip<std::vector<HealthCheck>>(body); break;
    case 13: roundTrip<Uptime>(body); break;
    case 14: roundTrip<WebDefaultSite>(body); break;
    case 15: roundTrip<std::vector<Export>>(body); break;
    case 16: roundTrip<std::vector<Gateway>>(body); break;
    case 17: roundTrip<Updates>(body); break;
    case 18: roundTrip<TokenResult>(body); break;
    case 19: {
      int status = 400 + which % 200;
      errs::Error e = newAPIError("GET", "http://127.0.0.1:1/api/v1/topology",
                                  (which & 0x80) ? "text/html" : "application/json", status, body);
      HV_FUZZ_CHECK(bool(e) && !e.message().empty());
      (void)ScopeDenied(e);
      (void)looksHTML(body);
      auto [v, ok] = ParseVersion(body);
      if (ok) {
        auto [w, ok2] = ParseVersion(v.String());
        HV_FUZZ_CHECK(ok2 && w == v && w.CompareCore(v) == 0, v.String());
      }
      break;
    }
  }
  walk(body);
  return 0;
}
