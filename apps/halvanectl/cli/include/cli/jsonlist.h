// A listing's records as one indented JSON array, written as they are
// decoded.
#pragma once

#include <ostream>
#include <string>

#include "cli/output.h"
#include "jsonio/record.h"

namespace cli {

// The same array as writeJSONValue of a vector, one element at a time, for
// listings whose records are decoded as they go. The text is held until
// write, so a listing whose request fails halfway prints nothing.
class JSONList {
public:
  JSONList() : w_(text_, "  ") { w_.beginArray(); }
  JSONList(const JSONList&) = delete;
  JSONList& operator=(const JSONList&) = delete;
  template <class T>
  void add(const T& v) {
    jsonio::writeValue(w_, v);
  }
  void write(std::ostream& os) {
    w_.endArray();
    text_ += '\n';
    writeRaw(os, text_);
  }

private:
  std::string text_;
  jsonio::Writer w_;
};

}  // namespace cli
