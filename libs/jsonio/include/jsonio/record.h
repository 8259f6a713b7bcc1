// Records declared once. A record is a plain struct with a static
// jsonFields() listing its fields in wire order:
//
//   struct App {
//     std::string name;
//     int64_t localPort = 0;
//     static auto jsonFields() {
//       using F = jsonio::Fields<App>;
//       return std::make_tuple(F::req("name", &App::name, "the app's name"),
//                              F::omit("local_port", &App::localPort, "..."));
//     }
//   };
//
// Encoding (keys in record order, HTML-safe, [] never null), decoding
// (unknown keys ignored, null leaves the zero value, absent keys stay zero)
// and JSON Schema (schema.h) all derive from that one list.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "errs/error.h"
#include "jsonio/reader.h"
#include "jsonio/writer.h"
#include "strs/strs.h"

namespace jsonio {

// A JSON value kept as its text (compact as received); written back as is.
struct Raw {
  std::string text;
  bool operator==(const Raw&) const = default;
};

enum class Omit { Never, Empty };

template <class T, class M>
struct Field {
  const char* key;
  M T::*member;
  Omit omit;
  const char* description;
  const std::vector<std::string>* enumValues = nullptr;

  // The closed vocabulary of a text field, for schemas.
  Field withEnum(const std::vector<std::string>& values) const {
    Field f = *this;
    f.enumValues = &values;
    return f;
  }
};

template <class T>
struct Fields {
  // Always written; required in input schemas.
  template <class M>
  static Field<T, M> req(const char* key, M T::*m, const char* description = "") {
    return {key, m, Omit::Never, description};
  }
  // Left out when empty (or absent, for std::optional); not required.
  template <class M>
  static Field<T, M> omit(const char* key, M T::*m, const char* description = "") {
    return {key, m, Omit::Empty, description};
  }
};

template <class T>
concept Record = requires { T::jsonFields(); };

// Codec<T>: write, read (null already handled), empty.
template <class T, class = void>
struct Codec;

namespace detail {
[[noreturn]] void typeError(std::string_view got, std::string_view want);
[[noreturn]] void fieldError(const errs::Error& e, std::string_view key);
int64_t parseInt(std::string_view text, int64_t lo, int64_t hi, std::string_view want);
uint64_t parseUint(std::string_view text, uint64_t hi, std::string_view want);
double parseFloat(std::string_view text);
void gotMismatch(Reader& r, std::string_view want);  // throws for the next value

// a == b for keys, which are short: a few word compares instead of a call.
inline bool sameKey(std::string_view a, std::string_view b) {
  size_t n = a.size();
  if (n != b.size()) return false;
  const char *p = a.data(), *q = b.data();
  auto load8 = [](const char* x) {
    uint64_t w;
    std::memcpy(&w, x, 8);
    return w;
  };
  auto load4 = [](const char* x) {
    uint32_t w;
    std::memcpy(&w, x, 4);
    return w;
  };
  if (n >= 8) {
    for (; n > 8; n -= 8, p += 8, q += 8) {
      if (load8(p) != load8(q)) return false;
    }
    return load8(p + n - 8) == load8(q + n - 8);  // the last eight, overlapping
  }
  if (n >= 4) return load4(p) == load4(q) && load4(p + n - 4) == load4(q + n - 4);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}
}  // namespace detail

template <class T>
void readValue(Reader& r, T& v) {
  if (r.peek() == Kind::Null) {
    r.readNull();
    if constexpr (requires { v.reset(); }) v.reset();
    return;
  }
  Codec<T>::read(r, v);
}

template <class T>
void writeValue(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

template <>
struct Codec<std::string> {
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static void read(Reader& r, std::string& v) {
    if (r.peek() != Kind::String) detail::gotMismatch(r, "string");
    r.readStringInto(v);
  }
  static bool empty(const std::string& v) { return v.empty(); }
};

template <>
struct Codec<bool> {
  static void write(Writer& w, bool v) { w.boolean(v); }
  static void read(Reader& r, bool& v) {
    if (r.peek() != Kind::Bool) detail::gotMismatch(r, "bool");
    v = r.readBool();
  }
  static bool empty(bool v) { return !v; }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static void write(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>) {
      w.integer(v);
    } else {
      w.uinteger(v);
    }
  }
  static void read(Reader& r, T& v) {
    if (r.peek() != Kind::Number) detail::gotMismatch(r, std::is_signed_v<T> ? "int" : "uint");
    std::string_view t = r.readNumber();
    if constexpr (std::is_signed_v<T>) {
      v = static_cast<T>(detail::parseInt(t, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), "int"));
    } else {
      v = static_cast<T>(detail::parseUint(t, std::numeric_limits<T>::max(), "uint"));
    }
  }
  static bool empty(T v) { return v == 0; }
};

template <>
struct Codec<double> {
  static void write(Writer& w, double v) { w.number(v); }
  static void read(Reader& r, double& v) {
    if (r.peek() != Kind::Number) detail::gotMismatch(r, "float64");
    v = detail::parseFloat(r.readNumber());
  }
  static bool empty(double v) { return v == 0; }
};

template <>
struct Codec<Raw> {
  static void write(Writer& w, const Raw& v) {
    if (v.text.empty()) {
      w.null();
    } else {
      w.raw(v.text);
    }
  }
  static void read(Reader& r, Raw& v) { v.text.assign(r.rawValue()); }
  static bool empty(const Raw& v) { return v.text.empty(); }
};

template <class T>
struct Codec<std::vector<T>> {
  static void write(Writer& w, const std::vector<T>& v) {
    w.beginArray();
    for (const auto& e : v) writeValue(w, e);
    w.endArray();
  }
  static void read(Reader& r, std::vector<T>& v);
  static bool empty(const std::vector<T>& v) { return v.empty(); }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static void write(Writer& w, const std::map<std::string, T>& v) {
    w.beginObject();
    for (const auto& [k, e] : v) {
      w.key(k);
      writeValue(w, e);
    }
    w.endObject();
  }
  static void read(Reader& r, std::map<std::string, T>& v) {
    if (r.peek() != Kind::Object) detail::gotMismatch(r, "object");
    v.clear();
    r.beginObject();
    std::string k;
    while (r.nextKey(k)) readValue(r, v[k]);
  }
  static bool empty(const std::map<std::string, T>& v) { return v.empty(); }
};

template <class T>
struct Codec<std::optional<T>> {
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      writeValue(w, *v);
    } else {
      w.null();
    }
  }
  static void read(Reader& r, std::optional<T>& v) {
    v.emplace();
    Codec<T>::read(r, *v);
  }
  static bool empty(const std::optional<T>& v) { return !v.has_value(); }
};

template <Record T>
struct Codec<T> {
  using FieldList = decltype(T::jsonFields());
  static constexpr size_t N = std::tuple_size_v<FieldList>;

  static const FieldList& fields() {
    static const FieldList f = T::jsonFields();
    return f;
  }
  static const std::array<std::string_view, N>& keys() {
    static const std::array<std::string_view, N> k =
        std::apply([](const auto&... f) { return std::array<std::string_view, N>{std::string_view(f.key)...}; },
                   fields());
    return k;
  }
  template <size_t... I>
  static void readAt(Reader& r, T& v, [[maybe_unused]] size_t i, std::index_sequence<I...>) {
    (
        [&] {
          if (I != i) return;
          const auto& f = std::get<I>(fields());
          try {
            readValue(r, v.*(f.member));
          } catch (const errs::Failure& e) {
            detail::fieldError(e.error(), f.key);
          }
        }(),
        ...);
  }

  static void write(Writer& w, const T& v) {
    w.beginObject();
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                const auto& m = v.*(f.member);
                using M = std::decay_t<decltype(m)>;
                if (f.omit == Omit::Empty && Codec<M>::empty(m)) return;
                w.key(f.key);
                writeValue(w, m);
              }(),
              ...);
        },
        T::jsonFields());
    w.endObject();
  }

  static void read(Reader& r, T& v) {
    if (r.peek() != Kind::Object) detail::gotMismatch(r, "object");
    // One key buffer per record type and thread: a nested record's keys
    // are read only after this level is done with its own.
    static thread_local std::string buf;
    const auto& names = keys();
    r.beginObject();
    size_t next = 0;  // keys mostly come in declaration order
    std::string_view k;
    while (r.nextKey(buf, k)) {
      size_t i = N;
      if (next < N && detail::sameKey(names[next], k)) {
        i = next;
      } else {
        // Exact key first, then a case-insensitive match, as the Console's
        // own decoder accepts.
        for (size_t j = 0; j < N && i == N; ++j) {
          if (detail::sameKey(names[j], k)) i = j;
        }
        for (size_t j = 0; j < N && i == N; ++j) {
          if (strs::equalFold(k, names[j])) i = j;
        }
      }
      if (i == N) {
        r.skipValue();
        continue;
      }
      next = i + 1;
      readAt(r, v, i, std::make_index_sequence<N>{});
    }
  }

  static bool empty(const T&) { return false; }
};

// Empties a value for reuse, keeping what it allocated: decoding many
// records of one type into the same object then costs no allocations for
// the strings and lists that fit.
template <class T>
void resetKeep(T& v) {
  if constexpr (Record<T>) {
    std::apply([&](const auto&... f) { (resetKeep(v.*(f.member)), ...); }, T::jsonFields());
  } else if constexpr (requires { v.clear(); }) {
    v.clear();
  } else if constexpr (requires { v.reset(); }) {
    v.reset();
  } else {
    v = T{};
  }
}

// A new list is decoded into a per-thread list whose room is kept from
// call to call, then moved into v at its final size: growing v element by
// element moved every record several times and touched twice the memory,
// which cost more than the decoding itself. A list that already has room
// (a record decoded again and again) grows in place.
template <class T>
void Codec<std::vector<T>>::read(Reader& r, std::vector<T>& v) {
  if (r.peek() != Kind::Array) detail::gotMismatch(r, "array");
  struct Scratch {
    std::vector<T> items;
    bool busy = false;
  };
  static thread_local Scratch scratch;
  v.clear();
  r.beginArray();
  if (scratch.busy || v.capacity() > 0) {
    // In use further up (a record holding a list of its own kind), or not
    // needed.
    while (r.nextElement()) {
      v.emplace_back();
      readValue(r, v.back());
    }
    return;
  }
  struct Release {
    Scratch& s;
    ~Release() {
      s.items.clear();
      // Room for a large list is not kept for the thread's lifetime: each
      // record type has its own.
      constexpr size_t kKeep = 256 << 10;
      if (s.items.capacity() * sizeof(T) > kKeep) std::vector<T>().swap(s.items);
      s.busy = false;
    }
  } release{scratch};
  scratch.busy = true;
  std::vector<T>& items = scratch.items;
  while (r.nextElement()) {
    items.emplace_back();
    readValue(r, items.back());
  }
  v.reserve(items.size());
  for (T& e : items) v.push_back(std::move(e));
}

// Compact, HTML-safe JSON of v.
template <class T>
std::string encode(const T& v) {
  std::string out;
  Writer w(out);
  writeValue(w, v);
  return out;
}

// Two-space indented JSON of v, with no trailing newline.
template <class T>
std::string encodeIndent(const T& v) {
  std::string out;
  Writer w(out, "  ");
  writeValue(w, v);
  return out;
}

// Decodes the first JSON value of text into v; anything after it is not
// read. An empty text fails with "EOF".
template <class T>
void decode(std::string_view text, T& v) {
  Reader r(text);
  if (r.emptyInput()) errs::raise("EOF");
  readValue(r, v);
}

// Decodes text, which must hold exactly one JSON value, into v.
template <class T>
void unmarshal(std::string_view text, T& v) {
  Reader r(text);
  readValue(r, v);
  if (!r.atEnd()) r.failChar("after top-level value");
}

}  // namespace jsonio
