// Query strings and path segments of Console endpoints.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "errs/error.h"

namespace apiclient {

// Query parameters: each key holds one or more values; encoded as an HTML
// form with the keys in sorted order.
class Values {
public:
  Values() = default;
  Values(std::initializer_list<std::pair<const std::string, std::string>> init);

  void set(std::string key, std::string value);  // replaces every value of key
  void add(std::string key, std::string value);
  // The first value of key, or "".
  std::string get(std::string_view key) const;
  bool has(std::string_view key) const;
  bool empty() const { return m_.empty(); }

  // "k=v&k2=v2", keys sorted, values in insertion order.
  std::string encode() const;

private:
  std::map<std::string, std::vector<std::string>, std::less<>> m_;
};

// path, plus "?" and the encoded parameters when at least one is set.
std::string query(std::string_view path, const Values& params);
// The single parameter "owner" when user is non-empty.
Values ownerQuery(std::string_view user);

// Escapes s for a query component: unreserved bytes kept, space as "+",
// everything else as %XX.
std::string queryEscape(std::string_view s);
// Escapes s to be one path segment ("/" and "?" included), keeping what a
// segment may carry as it is. Every segment that carries user input is
// built here, and here only: "", "." and ".." would change the path itself
// (a URL parser resolves them, escaped or not), so they are refused with
// ErrBadSegment before any request is made.
std::string pathEscape(std::string_view s);

// The kind of the error pathEscape raises: an argument error of whoever
// passed the name (exit status 2 from a command).
extern const errs::Error ErrBadSegment;

}  // namespace apiclient
