// Typed JSON calls: a request record encoded by its declaration, the
// response decoded straight into the destination record.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "apiclient/client.h"
#include "jsonio/record.h"

namespace apiclient {

struct NoBody {};

// One JSON call through the client's retry rule and error model. body may be
// nullptr (no payload); into may be nullptr (the body is not read).
template <class Body = NoBody, class Into = NoBody>
void do_(const Client& c, const ctx::Context& cx, std::string_view method, std::string_view path,
         const Body* body = nullptr, Into* into = nullptr) {
  std::optional<std::string> payload;
  if constexpr (!std::is_same_v<Body, NoBody>) {
    if (body) payload = jsonio::encode(*body);
  }
  if constexpr (!std::is_same_v<Into, NoBody>) {
    if (into) {
      // Decoded as it arrives; a retry after a broken transfer starts again
      // from what the caller passed in.
      Into start = *into;
      bool again = false;
      c.streamJSON(
          cx, method, path, payload,
          [into, &start, &again](jsonio::Reader& r) {
            if (again) *into = start;
            again = true;
            if (r.emptyInput()) errs::raise("EOF");
            jsonio::readValue(r, *into);
          },
          true);
      return;
    }
  }
  c.doJSON(cx, method, path, payload, nullptr);
}

// GET path decoded as T.
template <class T>
T get(const Client& c, const ctx::Context& cx, std::string_view path) {
  T out{};
  do_<NoBody, T>(c, cx, "GET", path, nullptr, &out);
  return out;
}

}  // namespace apiclient
