// One fuzz target per file under targets/. The same code is built two ways:
// with libFuzzer (clang, the fuzz tree) each target is its own executable;
// in the ordinary test build every target registers by name with the replay
// driver, which feeds it each file of the checked-in corpus, so an input
// that once crashed keeps being run by every compiler the tests use.
//
// A target returns 0. A fault is anything but that: a sanitizer report, an
// exception that is not errs::Failure (every refusal must be a clean error
// value), or a broken property, reported through HV_FUZZ_CHECK.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "errs/error.h"

namespace fuzz {

using TargetFn = int (*)(const uint8_t*, size_t);

struct Registration {
  Registration(const char* name, TargetFn fn);
};

// Prints what broke and aborts, so both drivers report the input.
[[noreturn]] void fault(const char* file, int line, std::string_view what, std::string_view detail = {});

// Runs f; true when it finished, false when it refused with errs::Failure.
// Anything else it throws escapes, which the drivers report as a fault.
template <class F>
bool accepts(F&& f) {
  try {
    f();
    return true;
  } catch (const errs::Failure& e) {
    if (e.error().message().empty()) fault(__FILE__, __LINE__, "a refusal without a message");
    return false;
  }
}

// The input cut into pieces: a reader of bytes for the choices a target
// makes (which record, which buffer size) ahead of the payload.
class Input {
public:
  Input(const uint8_t* data, size_t size) : s_(reinterpret_cast<const char*>(data), size) {}
  bool empty() const { return s_.empty(); }
  // One byte, 0 once the input is used up.
  uint8_t byte() {
    if (s_.empty()) return 0;
    uint8_t b = static_cast<uint8_t>(s_[0]);
    s_.remove_prefix(1);
    return b;
  }
  // Up to the next separator (consumed), or everything left.
  std::string_view until(char sep) {
    size_t p = s_.find(sep);
    std::string_view out = s_.substr(0, p);
    s_.remove_prefix(p == std::string_view::npos ? s_.size() : p + 1);
    return out;
  }
  std::string_view rest() {
    std::string_view out = s_;
    s_ = {};
    return out;
  }

private:
  std::string_view s_;
};

}  // namespace fuzz

#define HV_FUZZ_CHECK(cond, ...) \
  do {                                                                  \
    if (!(cond)) ::fuzz::fault(__FILE__, __LINE__, #cond, ##__VA_ARGS__); \
  } while (0)

#ifdef HV_LIBFUZZER
#define HV_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#else
#define HV_FUZZ_TARGET(name)                                                   \
  static int hvFuzz_##name(const uint8_t*, size_t);                           \
  static const ::fuzz::Registration hvFuzzReg_##name(#name, hvFuzz_##name); \
  static int hvFuzz_##name(const uint8_t* data, size_t size)
#endif
