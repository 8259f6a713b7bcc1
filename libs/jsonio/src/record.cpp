/*
 * Raises the errors of decoding JSON into typed fields, and turns number text into integers and
 * doubles. A mismatch starts in typeError with an empty field path, and fieldError puts one more
 * key in front of it as the error passes outwards.
 */
#include "jsonio/record.h"

#include <cerrno>
#include <cstdlib>

namespace jsonio::detail {

namespace {
// The record decode error, so the outermost field can name where it failed.
class TypeError : public errs::Payload {
public:
  TypeError(std::string got, std::string want, std::string where)
      : got_(std::move(got)), want_(std::move(want)), where_(std::move(where)) {}
  std::string message() const override {
    std::string m = "json: cannot unmarshal " + got_ + " into ";
    m += where_.empty() ? "value" : "field " + where_;
    m += " of type " + want_;
    return m;
  }
  const std::string& where() const { return where_; }
  // Keys must be added from the innermost field outwards: "flows" first, then "stats", gives
  // "stats.flows".
  TypeError withField(std::string_view key) const {
    std::string w(key);
    if (!where_.empty()) w += "." + where_;
    return TypeError(got_, want_, w);
  }

private:
  std::string got_, want_, where_;
};
}  // namespace

void typeError(std::string_view got, std::string_view want) {
  errs::raise(errs::Error::withPayload(std::make_shared<TypeError>(std::string(got), std::string(want), "")));
}

void fieldError(const errs::Error& e, std::string_view key) {
  if (auto* t = dynamic_cast<const TypeError*>(e.payload())) {
    errs::raise(errs::Error::withPayload(std::make_shared<TypeError>(t->withField(key))));
  }
  // Errors of another kind, such as broken syntax, carry no path and go on unchanged.
  errs::raise(e);
}

void gotMismatch(Reader& r, std::string_view want) {
  Kind k = r.peek();
  std::string got = kindName(k);
  if (k == Kind::Number) got = "number " + std::string(r.readNumber());
  typeError(got, want);
}

// from_chars stops at the first byte it cannot use: for "1.5" it yields 1 with p at the dot, so
// the test on p refuses the text.
int64_t parseInt(std::string_view text, int64_t lo, int64_t hi, std::string_view want) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v < lo || v > hi) {
    typeError("number " + std::string(text), want);
  }
  return v;
}

// The unsigned from_chars takes no minus sign, so even "-0" is refused.
uint64_t parseUint(std::string_view text, uint64_t hi, std::string_view want) {
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v > hi) {
    typeError("number " + std::string(text), want);
  }
  return v;
}

double parseFloat(std::string_view text) {
  std::string s(text);
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // strtod may also set ERANGE for a result too small to represent; the test on v lets that
  // through and refuses only overflow.
  if (errno == ERANGE && (v > 1 || v < -1)) typeError("number " + s, "float64");
  return v;
}

}  // namespace jsonio::detail
