// Request bodies written from a handful of named values: an object whose
// keys come out sorted, whatever order the caller lists them in.
#pragma once

#include <map>
#include <string>

#include "jsonio/record.h"

namespace apiclient::detail {

using Dict = std::map<std::string, jsonio::Raw>;

template <class T>
jsonio::Raw value(const T& v) {
  return jsonio::Raw{jsonio::encode(v)};
}

}  // namespace apiclient::detail
