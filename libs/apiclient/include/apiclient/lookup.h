// Finding a record by the reference a person or an agent types: its
// decimal id when the reference is one, else its exact name.
#pragma once

#include <charconv>
#include <cstdint>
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

}  // namespace apiclient
