// A JSON text handed to a streaming reader n bytes at a time, as a body
// arriving in pieces.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "jsonio/reader.h"

namespace testkit {

class Pieces : public jsonio::Source {
public:
  Pieces(std::string_view text, size_t n) : text_(text), n_(n) {}
  bool more(std::string& buf) override {
    if (text_.empty()) return false;
    size_t k = std::min(n_, text_.size());
    buf.append(text_.substr(0, k));
    text_.remove_prefix(k);
    return true;
  }

private:
  std::string_view text_;
  size_t n_;
};

}  // namespace testkit
