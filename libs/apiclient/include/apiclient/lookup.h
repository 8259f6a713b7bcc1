// Finding a record by the reference a person or an agent types: its
// decimal id when the reference is one, else its exact name; and the rows
// of a filtered listing that really carry the value asked for.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace apiclient {

// The first record whose ID is ref (when ref is a decimal 64-bit number),
// else the first whose Name equals ref exactly; null when none. An id wins
// over another record named like it.
template <class R>
const R* findByRef(const std::vector<R>& list, std::string_view ref) {
  int64_t id = 0;
  auto [end, ec] = std::from_chars(ref.data(), ref.data() + ref.size(), id);
  if (!ref.empty() && ec == std::errc() && end == ref.data() + ref.size()) {
    for (const R& r : list) {
      if (r.ID == id) return &r;
    }
  }
  for (const R& r : list) {
    if (r.Name == ref) return &r;
  }
  return nullptr;
}

// A Console that answered a filter loosely (or not at all) must not make
// the program act on another record: a row of a listing filtered by a name
// is the answer only when its member equals that name exactly.
template <class R>
const R* findExact(const std::vector<R>& rows, std::string R::*member, std::string_view want) {
  for (const R& r : rows) {
    if (r.*member == want) return &r;
  }
  return nullptr;
}
template <class R>
std::vector<R> keepExact(std::vector<R> rows, std::string R::*member, std::string_view want) {
  std::erase_if(rows, [&](const R& r) { return r.*member != want; });
  return rows;
}

}  // namespace apiclient
