// The flag parser fed arbitrary argv (words split at NUL bytes) in each of
// its three styles, and the value parsers the flags use. The leftover
// positionals must be the tail of what was given; numbers and durations
// that parse must print back to text that parses to the same value.
#include <cmath>
#include <sstream>
#include <vector>

#include "flags/flagset.h"
#include "flags/values.h"
#include "fuzz.h"

namespace {

using namespace std::chrono_literals;

void values(std::string_view w) {
  if (auto d = flags::parseDuration(w)) {
    auto back = flags::parseDuration(flags::formatDuration(*d));
    HV_FUZZ_CHECK(back && *back == *d, w);
  }
  int64_t i = 0;
  if (flags::parseInt(w, i) == flags::NumStatus::Ok) {
    int64_t j = 0;
    HV_FUZZ_CHECK(flags::parseInt(std::to_string(i), j) == flags::NumStatus::Ok && i == j, w);
  }
  uint64_t u = 0;
  if (flags::parseUint(w, u) == flags::NumStatus::Ok) {
    uint64_t v = 0;
    HV_FUZZ_CHECK(flags::parseUint(std::to_string(u), v) == flags::NumStatus::Ok && u == v, w);
  }
  double f = 0;
  if (flags::parseFloat(w, f) == flags::NumStatus::Ok && !std::isnan(f)) {
    double g = 0;
    HV_FUZZ_CHECK(flags::parseFloat(flags::formatFloat(f), g) == flags::NumStatus::Ok && f == g, w);
  }
  (void)flags::parseBool(w);
}

}  // namespace

HV_FUZZ_TARGET(flags) {
  fuzz::Input in(data, size);
  auto style = static_cast<flags::Style>(in.byte() % 3);
  bool leading = in.byte() & 1;
  std::vector<std::string> args;
  while (!in.empty()) args.emplace_back(in.until('\0'));
  for (const auto& a : args) values(a);

  std::ostringstream out;
  flags::FlagSet fs("fuzz", style, &out);
  std::string s;
  bool b = false;
  int64_t n = 0;
  uint64_t port = 0;
  std::chrono::nanoseconds d{};
  double ratio = 0;
  std::string seen;
  fs.stringVar(&s, "s", "def", "a `text`");
  fs.boolVar(&b, "b", false, "a switch");
  fs.intVar(&n, "n", 100, "a count");
  fs.uintVar(&port, "port", 0, "a port");
  fs.durationVar(&d, "ttl", 1h, "a lifetime");
  fs.floatVar(&ratio, "ratio", 0.5, "a share");
  fs.funcVar("mode", "ro or rw", [&](std::string_view v) {
    if (v != "ro" && v != "rw") errs::raisef("want ro or rw, got {}", v);
    seen = v;
  });
  try {
    if (leading) {
      auto got = flags::leadingPositionals(fs, args);
      if (got) HV_FUZZ_CHECK(got->size() <= args.size());
    } else {
      bool ok = false;
      if (fuzz::accepts([&] { ok = fs.parse(args); }) && ok) {
        const auto& rest = fs.args();
        HV_FUZZ_CHECK(rest.size() <= args.size());
        HV_FUZZ_CHECK(std::equal(rest.begin(), rest.end(), args.end() - long(rest.size())),
                      "leftover words are not the tail of the input");
      }
    }
  } catch (const errs::Failure&) {
  } catch (const flags::ExitRequest& r) {
    HV_FUZZ_CHECK(style == flags::Style::Exiting && (r.status == 0 || r.status == 2));
  }
  for (const auto& name : fs.given()) HV_FUZZ_CHECK(fs.isSet(name));
  return 0;
}
