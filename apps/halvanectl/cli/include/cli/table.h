// Tables: one upper-case header row, tab-separated cells, "-" for empty
// values, written through the elastic tab writer and flushed at the end.
#pragma once

#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tabwriter/writer.h"

namespace cli {

class Table {
public:
  Table(std::ostream& out, std::string_view header) : w_(out) {
    w_.write(header);
    w_.write("\n");
  }
  // One row; control characters in a cell (text from the Console, which
  // could break the columns or drive the terminal) are written as visible
  // escapes.
  void row(const std::vector<std::string>& cells);
  void row(std::initializer_list<std::string_view> cells);
  // Writes the table; a failed write is the command's error.
  void flush() { w_.flush(); }

private:
  // Writes cells_, escaping what needs it.
  void emitRow();

  tabwriter::Writer w_;
  // Reused by every row: escaped copies of the cells that need them, and
  // the cells as handed to the writer.
  std::vector<std::string> escaped_;
  std::vector<std::string_view> cells_;
};

// s, or "-" when it is empty.
inline std::string orDash(std::string_view s) { return s.empty() ? "-" : std::string(s); }

}  // namespace cli
