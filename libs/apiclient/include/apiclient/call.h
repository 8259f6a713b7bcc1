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

// GET path, a list whose elements are decoded one at a time into a reused
// record and handed to fn before the next is read, so a list of any length
// is never held. A null list hands over nothing. Elements handed over
// cannot be taken back: a transfer that breaks off after its first byte
// fails rather than starting over.
template <class T>
void getEach(const Client& c, const ctx::Context& cx, std::string_view path, const std::function<void(const T&)>& fn) {
  T v{};
  c.streamJSON(
      cx, "GET", path, std::nullopt,
      [&](jsonio::Reader& r) {
        if (r.emptyInput()) errs::raise("EOF");
        if (r.peek() == jsonio::Kind::Null) return r.readNull();
        if (r.peek() != jsonio::Kind::Array) jsonio::detail::gotMismatch(r, "array");
        r.beginArray();
        while (r.nextElement()) {
          jsonio::resetKeep(v);
          jsonio::readValue(r, v);
          fn(v);
        }
      },
      false);
}

}  // namespace apiclient
