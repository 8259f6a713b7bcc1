#include "cli/table.h"

#include "strs/escape.h"

namespace cli {

void Table::row(const std::vector<std::string>& cells) {
  // Built here rather than by the writer so each cell is checked as it is
  // copied: clean cells cost one scan and come out byte for byte.
  line_.clear();
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line_ += '\t';
    strs::appendEscapedControls(line_, cells[i]);
  }
  line_ += '\n';
  w_.write(line_);
}

}  // namespace cli
