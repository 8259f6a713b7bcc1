#include "cli/table.h"

#include "strs/escape.h"

namespace cli {

void Table::row(const std::vector<std::string>& cells) {
  cells_.assign(cells.begin(), cells.end());
  emitRow();
}

void Table::row(std::initializer_list<std::string_view> cells) {
  cells_.assign(cells.begin(), cells.end());
  emitRow();
}

void Table::emitRow() {
  // Each cell is checked before it goes in: clean cells come out byte for
  // byte, the others with their control characters as visible escapes.
  if (escaped_.size() < cells_.size()) escaped_.resize(cells_.size());
  for (size_t i = 0; i < cells_.size(); ++i) {
    if (!strs::mayEscape(cells_[i])) continue;
    escaped_[i].clear();
    strs::appendEscapedControls(escaped_[i], cells_[i]);
    cells_[i] = escaped_[i];
  }
  w_.row(std::span<const std::string_view>(cells_));
}

}  // namespace cli
